/*
 * Installs hooks that stand in for the window layer's dialogs, message boxes, glue function and
 * preview observer. Each hook saves the one it replaced and puts it back in its destructor, so the
 * hooks last exactly as long as the fixture members that own them. WindowTest resets the command
 * line around each test, creates FormMain through the application object, and drives it with Qt
 * test input. Answers must be queued before the click that opens a dialog, because the dialog
 * opens inside the click handler.
 */
#include "tests/window/WindowFixture.h"

#include <QAbstractItemView>
#include <QTest>
#include <QWidget>

namespace quiltrex::test {

ModalScript::ModalScript()
{
    // The dialog is recorded first and onDialog runs next, so both happen even when no answer is
    // queued.
    previousDialogHook_ = vcl::SetDialogHook([this](const vcl::TOpenDialog& dialog) {
        dialogs_.push_back(SeenDialog{dialog.IsSaveDialog(), dialog.Title(), dialog.Filter(), dialog.FilterIndex(),
                                      dialog.InitialDir(), dialog.FileName(), dialog.DefaultExt()});
        if (onDialog)
            onDialog();
        // With an empty queue the test is marked failed but carries on, because the dialog is
        // answered with Cancel.
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected dialog \"" << dialog.Title() << "\"";
            return vcl::DialogAnswer::Cancel();
        }
        // Answers are used in the order they were queued, one for each dialog.
        vcl::DialogAnswer answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    });
    // Message boxes need no answer, so they are only recorded.
    previousBoxHook_ = vcl::SetMessageBoxHook([this](const vcl::MessageBoxRecord& box) { boxes_.push_back(box); });
}

ModalScript::~ModalScript()
{
    vcl::SetDialogHook(std::move(previousDialogHook_));
    vcl::SetMessageBoxHook(std::move(previousBoxHook_));
}

GlueCapture::GlueCapture()
{
    previous_ = window::SetGlueFramesFunction(
        [this](const std::string& path, const GlueOptions& options, std::span<const std::string> frames) {
            calls_.push_back(GlueCall{path, options, {frames.begin(), frames.end()}});
            if (onCall)
                onCall();
            // When glueForReal is false nothing is written, and the window gets a
            // default-constructed result.
            return glueForReal ? GlueFrames(path, options, frames) : GlueResult{};
        });
}

GlueCapture::~GlueCapture() { window::SetGlueFramesFunction(std::move(previous_)); }

PreviewLog::PreviewLog()
{
    // -2 marks a run made while FormMain did not exist, which keeps it apart from -1, the index
    // with no selection.
    previous_ = window::SetPreviewObserver([this] { runs_.push_back(FormMain ? FormMain->NameList->ItemIndex() : -2); });
}

PreviewLog::~PreviewLog() { window::SetPreviewObserver(std::move(previous_)); }

vcl::TWinControl* FocusedControl()
{
    const QWidget* focus = FormMain->Widget()->focusWidget();
    // A null focus widget skips the scan. Only components owned directly by FormMain are compared,
    // by widget identity.
    for (int i = 0; focus && i < FormMain->ComponentCount(); ++i)
        if (auto* control = dynamic_cast<vcl::TWinControl*>(FormMain->Components(i)); control && control->Widget() == focus)
            return control;
    return nullptr;
}

void WindowTest::SetUp() { vcl::SetCommandLine({}); }

void WindowTest::TearDown()
{
    delete FormMain;
    // Deleting the form is expected to reset the global pointer, and the assertion checks that it
    // does.
    ASSERT_EQ(FormMain, nullptr);
    vcl::SetCommandLine({});
}

void WindowTest::CreateWindow(std::vector<std::string> args)
{
    // The command line is set before CreateForm, so FormCreate sees these arguments.
    vcl::SetCommandLine(std::move(args));
    vcl::Application->CreateForm(FormMain);
}

void WindowTest::ShowWindow()
{
    FormMain->Show();
    QWidget* window = FormMain->Widget();
    // The test waits for the window to be active as well as exposed, so later clicks and focus
    // changes reach it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

void WindowTest::OpenWithFrames(const std::vector<std::string>& frames)
{
    glue_.glueForReal = true;
    CreateWindow();
    ShowWindow();
    modal_.Answer(vcl::DialogAnswer::Confirm(frames));
    Click(FormMain->ButtonAdd);
}

void WindowTest::GlueTo(const std::string& output, int kind)
{
    modal_.Answer(vcl::DialogAnswer::Confirm({output}, kind));
    Click(FormMain->ButtonGlue);
}

void WindowTest::Click(const vcl::TControl* control)
{
    QWidget* widget = control->Widget();
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void WindowTest::ClickEntry(const vcl::TListBox* list, int row)
{
    auto* widget = static_cast<QAbstractItemView*>(list->Widget());
    ASSERT_NE(widget, nullptr);
    // The row's rectangle is in viewport coordinates, and the item view takes its mouse input on
    // the viewport.
    const QRect place = widget->visualRect(widget->model()->index(row, 0));
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, place.center());
}

void WindowTest::ClickMark(const vcl::TControl* control)
{
    QWidget* widget = control->Widget();
    ASSERT_NE(widget, nullptr);
    // x = 6 lands on the mark at the left edge, not on the caption.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

void WindowTest::PressKey(const vcl::TControl* control, int key)
{
    QTest::keyClick(control->Widget(), static_cast<Qt::Key>(key));
}

std::vector<std::string> WindowTest::Names() { return FormMain->NameList->Items()->ToVector(); }
std::vector<std::string> WindowTest::Paths() { return FormMain->PathList->Items()->ToVector(); }

}  // namespace quiltrex::test
