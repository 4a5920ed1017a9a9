// The main window offscreen, driven by clicks on its real controls: the form
// as laid out, start-up with and without frame files, what Glue hands to the
// sheet assembly, failures and exceptions, and when the preview runs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/StartUp.h"
#include "app/UnitMainForm.h"
#include "quiltrex/Version.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"
#include "tests/window/WindowFixture.h"

namespace quiltrex::window {
// Google Test looks up PrintTo in the parameter type's own namespace when it prints a parameter.
// Printing only the control's name keeps a failing ControlAsDescribed case readable, instead of
// showing the struct as raw bytes.
void PrintTo(const ControlDescription& described, std::ostream* out) { *out << described.name; }
}  // namespace quiltrex::window

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;
using vcl::DialogAnswer;

// Scans the form's components in order and returns the first whose Name matches. It gives nullptr
// when no component has that name, and also when the matching component is not a TControl, because
// the dynamic_cast then fails.
vcl::TControl* ControlNamed(const std::string& name)
{
    for (int i = 0; i < FormMain->ComponentCount(); ++i)
        if (FormMain->Components(i)->Name() == name)
            return dynamic_cast<vcl::TControl*>(FormMain->Components(i));
    return nullptr;
}

// The component of the window that widget is: FormMain or one of its controls.
vcl::TComponent* ComponentOf(const QWidget* widget)
{
    // The form's own widget maps to FormMain itself. Every other widget is matched by pointer
    // against the widgets of the form's controls, and components that are not controls drop out
    // through the failed cast. A widget that belongs to no component gives nullptr.
    if (widget == FormMain->Widget())
        return FormMain;
    for (int i = 0; i < FormMain->ComponentCount(); ++i)
        if (auto* control = dynamic_cast<vcl::TControl*>(FormMain->Components(i)); control && control->Widget() == widget)
            return control;
    return nullptr;
}

// The control (or FormMain) that a control's widget sits in.
vcl::TComponent* ParentOf(const vcl::TControl* control)
{
    // Starts at the parent widget, not the control's own widget, and climbs until a widget maps to
    // a component. Qt widgets that sit between a control and its container and belong to no
    // component are passed over. Reaching the top without a match gives nullptr.
    for (const QWidget* w = control->Widget()->parentWidget(); w; w = w->parentWidget())
        if (vcl::TComponent* parent = ComponentOf(w))
            return parent;
    return nullptr;
}

// A windowed control's place in the tab order: its position in Qt's focus
// chain among the windowed controls of its parent.
int TabOrderOf(const vcl::TWinControl* control)
{
    // Siblings are the windowed controls whose ParentOf is this same component, compared by
    // pointer.
    const vcl::TComponent* parent = ParentOf(control);
    int order = 0;
    // Qt's focus chain is circular, so the walk starts just after the form's widget and stops when
    // it comes back round to it, visiting each widget once. Only siblings met before the control
    // raise the count: a control preceded in the chain by two of its siblings gets 2.
    for (QWidget* w = FormMain->Widget()->nextInFocusChain(); w != FormMain->Widget(); w = w->nextInFocusChain()) {
        if (w == control->Widget())
            return order;
        if (auto* sibling = dynamic_cast<vcl::TWinControl*>(ComponentOf(w)); sibling && ParentOf(sibling) == parent)
            ++order;
    }
    // -1 when the control's widget is not in the form's focus chain at all.
    return -1;
}

// ---------------------------------------------------------------------------
// The form.

// The controls of the form description, with the two dialogs after
// ButtonGlue.
TEST_F(WindowTest, ComponentsInFormOrder)
{
    CreateWindow();
    // The expected order is built from the description table, with the two dialogs inserted right
    // after ButtonGlue.
    Strings expected;
    for (const window::ControlDescription& described : window::kFormMainControls) {
        expected.push_back(described.name);
        if (expected.back() == "ButtonGlue")
            expected.insert(expected.end(), {"OpenDialogImage", "SaveDialogImage"});
    }
    // Guards the table itself: with ButtonGlue present once, 20 names means 18 described controls
    // plus the two dialogs. A row dropped from or added to the table fails here, before the order
    // is compared.
    ASSERT_EQ(expected.size(), 20u);
    Strings names;
    for (int i = 0; i < FormMain->ComponentCount(); ++i)
        names.push_back(FormMain->Components(i)->Name());
    EXPECT_EQ(names, expected);
}

// Maps each described class to a dynamic_cast on the matching control type, and the pointer result
// converts to bool. The final return false covers an enum value outside the listed cases.
bool IsOfClass(const vcl::TControl* control, window::ControlClass kind)
{
    using enum window::ControlClass;
    switch (kind) {
    case ListBox: return dynamic_cast<const vcl::TListBox*>(control);
    case Button: return dynamic_cast<const vcl::TButton*>(control);
    case Label: return dynamic_cast<const vcl::TLabel*>(control);
    case ScrollBox: return dynamic_cast<const vcl::TScrollBox*>(control);
    case Image: return dynamic_cast<const vcl::TImage*>(control);
    case CheckBox: return dynamic_cast<const vcl::TCheckBox*>(control);
    case Panel: return dynamic_cast<const vcl::TPanel*>(control);
    case RadioButton: return dynamic_cast<const vcl::TRadioButton*>(control);
    }
    return false;
}

// Runs OnTheShownWindow once per row of kFormMainControls, each time on a fresh window from
// WindowTest.
class ControlAsDescribed : public WindowTest, public testing::WithParamInterface<window::ControlDescription> {};

// The live widgets of the shown window against the form description.
TEST_P(ControlAsDescribed, OnTheShownWindow)
{
    const window::ControlDescription& d = GetParam();
    CreateWindow();
    ShowWindow();
    vcl::TControl* control = ControlNamed(d.name);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(IsOfClass(control, d.kind));
    // The parent is compared by name with the described parent, so a control placed in the wrong
    // panel fails even when its coordinates are right.
    ASSERT_NE(ParentOf(control), nullptr);
    EXPECT_EQ(ParentOf(control)->Name(), d.parent);

    QWidget* widget = control->Widget();
    // Position is read both from the Qt widget and through the control's Left and Top, so the two
    // views cannot drift apart; height and width get the same double check.
    EXPECT_EQ(widget->pos(), QPoint(d.left, d.top));
    EXPECT_EQ(QPoint(control->Left(), control->Top()), QPoint(d.left, d.top));
    EXPECT_EQ(widget->height(), d.height);
    EXPECT_EQ(control->Height(), d.height);
    // Labels size themselves to their caption. Their width is therefore only bounded from below by
    // the caption's advance in the label's own font, and is not compared with the described width.
    if (d.kind == window::ControlClass::Label) {
        EXPECT_GE(widget->width(), widget->fontMetrics().horizontalAdvance(widget->property("text").toString()))
            << "a label takes the width of its caption";
    } else {
        EXPECT_EQ(widget->width(), d.width);
        EXPECT_EQ(control->Width(), d.width);
    }
    if (d.caption) {
        EXPECT_EQ(widget->property("text").toString().toStdString(), d.caption);
    }
    // A described fontHeight of zero or less means the control keeps the form's font, so the
    // expected pixel size is then the form's.
    EXPECT_EQ(widget->font().pixelSize(), d.fontHeight > 0 ? d.fontHeight : FormMain->Widget()->font().pixelSize());
    // Only check boxes and radio buttons have a checked state to compare; for other classes the
    // kChecked bit is not looked at.
    if (d.kind == window::ControlClass::CheckBox || d.kind == window::ControlClass::RadioButton) {
        EXPECT_EQ(widget->property("checked").toBool(), bool(d.state & window::kChecked));
    }
    EXPECT_EQ(widget->isEnabled(), !(d.state & window::kDisabled));
    EXPECT_EQ(widget->isHidden(), bool(d.state & window::kHidden));

    auto* winControl = dynamic_cast<vcl::TWinControl*>(control);
    // In the description, a negative tabOrder marks a control that is not windowed. A control is
    // windowed exactly when it is a TWinControl, so the two must agree.
    EXPECT_EQ(winControl != nullptr, d.tabOrder >= 0);
    if (winControl) {
        EXPECT_EQ(TabOrderOf(winControl), d.tabOrder);
        EXPECT_EQ(winControl->TabStop(), d.tabStop);
        // TabStop must agree with Qt's TabFocus bit, which decides whether the Tab key reaches the
        // widget.
        EXPECT_EQ(bool(widget->focusPolicy() & Qt::TabFocus), d.tabStop);
    }
}

// Each case is named after its control, so a failure reads as the control's name under
// Table/ControlAsDescribed.
INSTANTIATE_TEST_SUITE_P(Table, ControlAsDescribed, testing::ValuesIn(window::kFormMainControls),
                         [](const testing::TestParamInfo<window::ControlDescription>& p) {
                             return std::string(p.param.name);
                         });

// Figures of the design held apart from the form description, so that a
// wrong description still fails.
TEST_F(WindowTest, PlacesAsDesigned)
{
    CreateWindow();
    ShowWindow();
    EXPECT_EQ(FormMain->NameList->Widget()->geometry(), QRect(8, 8, 401, 545));
    EXPECT_EQ(FormMain->ButtonGlue->Widget()->geometry(), QRect(552, 40, 57, 25));
    EXPECT_EQ(FormMain->ScrollBoxPreview->Widget()->geometry(), QRect(416, 128, 185, 177));
    EXPECT_EQ(FormMain->RadioButtonHorizontal->Widget()->geometry(), QRect(10, 24, 113, 17));
    // The radio button's rectangle is relative to PanelArrangement, its parent widget, which is
    // why its coordinates are so small.
    EXPECT_EQ(FormMain->RadioButtonHorizontal->Widget()->parentWidget(), FormMain->PanelArrangement->Widget());
}

TEST_F(WindowTest, WindowSettings)
{
    CreateWindow();
    ShowWindow();
    QWidget* window = FormMain->Widget();
    // The caption is built from kVersion, and the expectation below pins the resulting text, so
    // changing kVersion also makes this test fail.
    const std::string caption = std::string("Quiltrex ") + kVersion;
    EXPECT_EQ(FormMain->Caption(), caption);
    EXPECT_EQ(window->windowTitle().toStdString(), caption);
    EXPECT_EQ(caption, "Quiltrex 1.26") << "the caption the window is designed with";
    EXPECT_EQ(window->size(), QSize(615, 562));
    EXPECT_EQ(window->minimumSize(), QSize(615, 562)) << "not resizable";
    EXPECT_EQ(window->maximumSize(), QSize(615, 562)) << "not resizable";
    EXPECT_EQ(window->pos(), QPoint(259, 263));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Minimize is offered but maximize is not, in line with the fixed size.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowSystemMenuHint);
    // The window background uses the palette's button colour.
    EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    EXPECT_EQ(window->font().pixelSize(), 13);
    EXPECT_EQ(FormMain->ButtonAdd->Widget()->font().pixelSize(), 13);
    // The list and the image information label use 17-pixel text, against the form's 13.
    EXPECT_EQ(FormMain->NameList->Widget()->font().pixelSize(), 17);
    EXPECT_EQ(FormMain->ImgInfo->Widget()->font().pixelSize(), 17);
    // The pixmap is requested at 32 by 32. A null pixmap would mean the window has no icon at all.
    const QPixmap icon = window->windowIcon().pixmap(QSize(32, 32));
    ASSERT_FALSE(icon.isNull()) << "the icon is built into the program";
    EXPECT_EQ(icon.size(), QSize(32, 32));

    // Rows of 20 pixels in the visible list.
    modal_.Answer(DialogAnswer::Confirm({"a.tga", "b.tga"}));
    Click(FormMain->ButtonAdd);
    auto* list = static_cast<QAbstractItemView*>(FormMain->NameList->Widget());
    const QRect first = list->visualRect(list->model()->index(0, 0));
    EXPECT_EQ(first.height(), 20);
    // The second row starts exactly 20 pixels below the first, so there is no spacing between
    // rows.
    EXPECT_EQ(list->visualRect(list->model()->index(1, 0)).top(), first.top() + 20);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
}

// The Tab key walks NameList, the check box and the radio buttons; the
// buttons are reached by the mouse only, the hidden list not at all.
TEST_F(WindowTest, TabOrder)
{
    CreateWindow();
    ShowWindow();
    // The tab chain expected from NameList onward.
    const std::vector<vcl::TControl*> expected = {
        FormMain->NameList,          FormMain->CheckBoxForcePow2,   FormMain->RadioButtonRectangle,
        FormMain->RadioButtonSquare, FormMain->RadioButtonVertical, FormMain->RadioButtonHorizontal};
    std::vector<vcl::TControl*> chain;
    QWidget* start = FormMain->NameList->Widget();
    QWidget* w = start;
    do {
        // Keeps only widgets the Tab key would focus: those with the TabFocus bit, visible within
        // the form, and enabled. The hidden PathList fails the visibility test. Widgets outside
        // the expected six are skipped, so only the order of these six is compared.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(FormMain->Widget()) && w->isEnabled())
            for (vcl::TControl* c : expected)
                if (c->Widget() == w)
                    chain.push_back(c);
        // The chain is circular, so stepping until the start comes round again visits each widget
        // once.
        w = w->nextInFocusChain();
    } while (w != start);
    EXPECT_EQ(chain, expected);
    // ClickFocus lacks the TabFocus bit, which is why the buttons drop out of the walk above.
    for (vcl::TControl* c : {static_cast<vcl::TControl*>(FormMain->ButtonNew), static_cast<vcl::TControl*>(FormMain->ButtonGlue)})
        EXPECT_EQ(c->Widget()->focusPolicy(), Qt::ClickFocus) << "buttons take the focus when clicked";
}

TEST_F(WindowTest, DialogSettings)
{
    CreateWindow();
    // The dialogs are checked as created, without showing the window.
    const vcl::TOpenDialog& open = *FormMain->OpenDialogImage;
    EXPECT_FALSE(open.IsSaveDialog());
    EXPECT_EQ(open.Title(), "Add image");
    EXPECT_EQ(open.Filter(),
              "Windows bitmap (*.bmp)|*.bmp|Targa image (*.tga)|*.tga|Any supported file (*.bmp, *.tga)|*.bmp;*.tga");
    // FilterIndex counts the filter's description|pattern pairs from 1, so 3 selects the "Any
    // supported file" entry.
    EXPECT_EQ(open.FilterIndex(), 3);
    EXPECT_EQ(open.DefaultExt(), "tga");
    EXPECT_EQ(open.InitialDir(), ".");
    EXPECT_TRUE(open.Options().contains(vcl::ofAllowMultiSelect));
    EXPECT_TRUE(open.Options().contains(vcl::ofEnableSizing));

    const vcl::TSaveDialog& save = *FormMain->SaveDialogImage;
    EXPECT_TRUE(save.IsSaveDialog());
    EXPECT_EQ(save.Title(), "Save glued image");
    EXPECT_EQ(save.Filter(),
              "Windows bitmap without alpha (*.bmp)|*.bmp|Windows bitmap with separate alpha (*.bmp)|*.bmp|"
              "Targa image with alpha (*.tga)|*.tga|Targa image without alpha (*.tga)|*.tga|"
              "True color PNG with separate alpha (.png)|*.png");
    // Entry 5 is the last pair, the PNG with separate alpha.
    EXPECT_EQ(save.FilterIndex(), 5);
    EXPECT_EQ(save.DefaultExt(), "tga");
    EXPECT_TRUE(save.Options().contains(vcl::ofOverwritePrompt));
    EXPECT_TRUE(save.Options().contains(vcl::ofEnableSizing));
}

// ---------------------------------------------------------------------------
// Start-up.

TEST_F(WindowTest, StartedWithoutArguments)
{
    CreateWindow();
    // With no command-line arguments, nothing modal opens during creation and both lists start
    // empty.
    EXPECT_TRUE(modal_.Dialogs().empty());
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(Paths().empty());
    EXPECT_FALSE(FormMain->ButtonGlue->Enabled());
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "No image loaded");
    EXPECT_TRUE(FormMain->RadioButtonRectangle->Checked());
    EXPECT_FALSE(FormMain->RadioButtonSquare->Checked());
    EXPECT_TRUE(FormMain->RadioButtonVertical->Checked());
    EXPECT_FALSE(FormMain->RadioButtonHorizontal->Checked());
    EXPECT_FALSE(FormMain->CheckBoxForcePow2->Checked());
    EXPECT_TRUE(FormMain->PathList->Widget()->isHidden());
    // Creating the window does not run the preview yet.
    EXPECT_TRUE(previews_.Runs().empty());

    ShowWindow();
    EXPECT_EQ(FocusedControl(), FormMain->NameList) << "the first tab stop gets the focus";
    EXPECT_TRUE(FormMain->NameList->Widget()->hasFocus());
    // Showing the window runs the preview exactly once. The -1 is the selection index at that
    // moment: no entry is selected.
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{-1}));
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "No image loaded");
    // With nothing selected, the preview bitmap stays empty.
    EXPECT_EQ(FormMain->ImagePreview->Bitmap()->Width(), 0);
    EXPECT_TRUE(modal_.Dialogs().empty());
}

// One start-up case: whether the save dialog shown during start-up is confirmed or cancelled.
struct CommandLineCase {
    const char* name;
    bool confirm;
};

// Lets Google Test print the case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const CommandLineCase& c) { return out << c.name; }

class StartedWithFrames : public WindowTest, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(StartedWithFrames, SaveDialogFirstThenTheWindow)
{
    // Starts true, so the EXPECT_FALSE below also fails if onDialog is never called.
    bool windowShownAtDialog = true;
    Strings namesAtDialog;
    // Runs while the dialog is open, capturing the window's visibility and the list contents at
    // that moment.
    modal_.onDialog = [&] {
        windowShownAtDialog = FormMain->Widget()->isVisible();
        namesAtDialog = Names();
    };
    // The answer is queued before CreateWindow, because the save dialog opens during creation when
    // frames are given.
    modal_.Answer(GetParam().confirm ? DialogAnswer::Confirm({"sheet.png"}) : DialogAnswer::Cancel());
    // The frames are given in reverse order, to show they are sorted by the time the dialog
    // appears.
    CreateWindow({"b.tga", "a.tga"});

    ASSERT_EQ(modal_.Dialogs().size(), 1u);
    const SeenDialog& dialog = modal_.Dialogs()[0];
    EXPECT_TRUE(dialog.save);
    EXPECT_EQ(dialog.title, "Save glued image");
    EXPECT_EQ(dialog.filterIndex, 5);
    const std::string program = vcl::ParamStr(0);
    // The expected folder is the program path up to and including its last '/'. For a path with no
    // '/', rfind gives npos, npos + 1 wraps to 0, and substr(0, 0) is empty.
    EXPECT_EQ(dialog.initialDir, program.substr(0, program.rfind('/') + 1)) << "the program's own folder";
    EXPECT_FALSE(windowShownAtDialog);
    // Entries are numbered from 000 and sorted by name before the dialog opens.
    EXPECT_EQ(namesAtDialog, (Strings{"000| a.tga", "001| b.tga"}));
    EXPECT_TRUE(previews_.Runs().empty()) << "not previewed before the window is shown";

    if (GetParam().confirm) {
        ASSERT_EQ(glue_.Calls().size(), 1u);
        const GlueCall& call = glue_.Calls()[0];
        EXPECT_EQ(call.path, "sheet.png");
        // Confirm is given no filter index here, and the call ends with the
        // PNG-with-separate-alpha kind, entry 5, the save dialog's opening choice.
        EXPECT_EQ(call.options.kind, OutputKind::PngSeparateAlpha);
        // The remaining options are the form's start-up states: pow2 unchecked, rectangle,
        // vertical.
        EXPECT_FALSE(call.options.forcePow2);
        EXPECT_FALSE(call.options.square);
        EXPECT_TRUE(call.options.vertical);
        // The frames reach the glue call in the list's sorted order.
        EXPECT_EQ(call.frames, (Strings{"a.tga", "b.tga"}));
    } else {
        EXPECT_TRUE(glue_.Calls().empty());
    }

    ShowWindow();
    EXPECT_EQ(Names(), (Strings{"000| a.tga", "001| b.tga"}));
    EXPECT_EQ(Paths(), (Strings{"a.tga", "b.tga"}));
    // The first entry is selected once the window is shown.
    EXPECT_EQ(FormMain->NameList->ItemIndex(), 0);
    EXPECT_TRUE(FormMain->ButtonGlue->Enabled());
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{0})) << "the first entry is previewed when the window is shown";
    auto* list = static_cast<QAbstractItemView*>(FormMain->NameList->Widget());
    // Also checked through the Qt model, so the row text in the live view carries the same
    // numbering.
    EXPECT_EQ(list->model()->index(1, 0).data().toString().toStdString(), "001| b.tga");
    EXPECT_TRUE(list->selectionModel()->isSelected(list->model()->index(0, 0)));
}

// Both outcomes run the same checks; only the expectations on the glue call differ.
INSTANTIATE_TEST_SUITE_P(Table, StartedWithFrames,
                         testing::Values(CommandLineCase{"Confirmed", true}, CommandLineCase{"Cancelled", false}),
                         [](const testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.name); });

TEST_F(WindowTest, StartedWithNoFrameFiles)
{
    // None of these names ends in .bmp or .tga, and all three are dropped. No frames are loaded,
    // so the save dialog is skipped.
    CreateWindow({"notes.txt", "a.png", "walk"});
    EXPECT_TRUE(modal_.Dialogs().empty()) << "no dialog";
    EXPECT_TRUE(glue_.Calls().empty());
    ShowWindow();
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(FormMain->ButtonGlue->Enabled());
}

struct FolderCase {
    // The path set as the program's own, and the initial folder the save dialog is expected to get
    // from it.
    const char* program;
    const char* folder;
};

TEST_F(WindowTest, SaveDialogStartsInTheProgramsFolder)
{
    // The folder is everything through the last separator, whether '\\' or '/'. The mixed case
    // ends at the later backslash, and a bare name gives an empty folder.
    const std::vector<FolderCase> cases = {
        {"C:\\Tools\\q.exe", "C:\\Tools\\"},
        {"/usr/local/bin/quiltrex", "/usr/local/bin/"},
        {"/quiltrex", "/"},
        {"C:\\a/b\\q", "C:\\a/b\\"},
        {"q.exe", ""},
    };
    for (const FolderCase& c : cases) {
        // The argument list is empty, so no start-up dialog opens and only the program path
        // changes between cases.
        vcl::SetCommandLine({}, c.program);
        vcl::Application->CreateForm(FormMain);
        EXPECT_EQ(FormMain->SaveDialogImage->InitialDir(), c.folder) << c.program;
        // The open dialog keeps "." whatever the program path.
        EXPECT_EQ(FormMain->OpenDialogImage->InitialDir(), ".") << c.program;
        // Deleted so that the next case creates a fresh form from its own program path.
        delete FormMain;
    }
}

// The program as a whole: it runs until the window is closed, and ends with 0.
TEST_F(WindowTest, StartUpRunsUntilTheWindowIsClosed)
{
    // Two frames on the command line make StartUp open the save dialog, which is answered here
    // with Cancel.
    vcl::SetCommandLine({"a.tga", "b.tga"});
    modal_.Answer(DialogAnswer::Cancel());
    bool visible = false;
    std::vector<int> runsWhenShown;
    // A zero-delay single shot fires only once StartUp's event loop is running. It therefore sees
    // the window as shown, records the preview runs, and closes the window, which ends the loop
    // and lets StartUp return.
    QTimer::singleShot(0, [&] {
        visible = FormMain && FormMain->Widget()->isVisible();
        runsWhenShown = previews_.Runs();
        FormMain->Close();
    });
    EXPECT_EQ(StartUp(), 0);
    EXPECT_TRUE(visible);
    // By then exactly one preview has run, for entry 0.
    EXPECT_EQ(runsWhenShown, (std::vector<int>{0}));
    EXPECT_EQ(modal_.Dialogs().size(), 1u);
    // After closing, FormMain is still the application's main form, now hidden.
    EXPECT_EQ(vcl::Application->MainForm(), FormMain);
    EXPECT_FALSE(FormMain->Widget()->isVisible());
}

// ---------------------------------------------------------------------------
// Glue.

struct OptionsCase {
    // square picks the square radio button, vertical the vertical one, and pow2 ticks the check
    // box.
    bool square;
    bool vertical;
    bool pow2;
};

// Prints, for example, "square horizontal pow2" as the case's description.
std::ostream& operator<<(std::ostream& out, const OptionsCase& c)
{
    return out << (c.square ? "square" : "rectangle") << (c.vertical ? " vertical" : " horizontal")
               << (c.pow2 ? " pow2" : "");
}

class GlueOptionsCase : public WindowTest, public testing::WithParamInterface<OptionsCase> {};

TEST_P(GlueOptionsCase, PassesTheCheckedStates)
{
    const OptionsCase& c = GetParam();
    CreateWindow();
    ShowWindow();
    // Two frames, out of order and as full paths.
    modal_.Answer(DialogAnswer::Confirm({"/frames/w2.bmp", "/frames/w1.bmp"}));
    Click(FormMain->ButtonAdd);
    // ClickMark clicks the chosen radio button of each pair, and the expectations below check that
    // its partner is unchecked afterwards.
    ClickMark(c.square ? static_cast<vcl::TControl*>(FormMain->RadioButtonSquare) : FormMain->RadioButtonRectangle);
    ClickMark(c.vertical ? static_cast<vcl::TControl*>(FormMain->RadioButtonVertical) : FormMain->RadioButtonHorizontal);
    if (c.pow2)
        ClickMark(FormMain->CheckBoxForcePow2);
    EXPECT_EQ(FormMain->RadioButtonRectangle->Checked(), !c.square);
    EXPECT_EQ(FormMain->RadioButtonHorizontal->Checked(), !c.vertical);

    // Save filter entry 3 is the Targa with alpha, hence TgaWithAlpha.
    modal_.Answer(DialogAnswer::Confirm({"/out/sheet.tga"}, 3));
    Click(FormMain->ButtonGlue);

    ASSERT_EQ(glue_.Calls().size(), 1u);
    const GlueCall& call = glue_.Calls()[0];
    EXPECT_EQ(call.path, "/out/sheet.tga");
    EXPECT_EQ(call.options.kind, OutputKind::TgaWithAlpha);
    EXPECT_EQ(call.options.square, c.square);
    EXPECT_EQ(call.options.vertical, c.vertical);
    EXPECT_EQ(call.options.forcePow2, c.pow2);
    EXPECT_EQ(call.frames, (Strings{"/frames/w1.bmp", "/frames/w2.bmp"}));
    // One open dialog for the frames, then the save dialog.
    ASSERT_EQ(modal_.Dialogs().size(), 2u);
    EXPECT_EQ(modal_.Dialogs()[1].title, "Save glued image");
}

// All eight combinations of the three options.
INSTANTIATE_TEST_SUITE_P(Table, GlueOptionsCase,
                         testing::Values(OptionsCase{false, true, false}, OptionsCase{false, false, false},
                                         OptionsCase{true, true, false}, OptionsCase{true, false, false},
                                         OptionsCase{false, true, true}, OptionsCase{false, false, true},
                                         OptionsCase{true, true, true}, OptionsCase{true, false, true}));

// The kind is the filter entry, whatever the name's extension says.
TEST_F(WindowTest, FilterEntryDecidesTheKind)
{
    // Cancel answers the save dialog that start-up opens because a frame is passed.
    modal_.Answer(DialogAnswer::Cancel());
    CreateWindow({"walk.tga"});
    ShowWindow();
    // Entry 1 is the bitmap without alpha while the name ends in .tga; the path is passed through
    // unchanged.
    modal_.Answer(DialogAnswer::Confirm({"sheet.tga"}, 1));
    Click(FormMain->ButtonGlue);
    ASSERT_EQ(glue_.Calls().size(), 1u);
    EXPECT_EQ(glue_.Calls()[0].path, "sheet.tga");
    EXPECT_EQ(glue_.Calls()[0].options.kind, OutputKind::BmpWithoutAlpha);
}

TEST_F(WindowTest, GlueWithAnEmptyListDoesNothing)
{
    CreateWindow();
    ShowWindow();
    // The button is disabled while the list is empty, so Qt ignores the click.
    EXPECT_FALSE(FormMain->ButtonGlue->Widget()->isEnabled());
    Click(FormMain->ButtonGlue);
    FormMain->ButtonGlueClick(nullptr);  // as start-up calls it, whatever the button's state
    // Even when called directly, the handler opens no dialog while the list is empty.
    EXPECT_TRUE(modal_.Dialogs().empty());
    EXPECT_TRUE(glue_.Calls().empty());
}

// Each dialog opens again with the name and filter confirmed last time; a
// cancelled one changes nothing.
TEST_F(WindowTest, DialogsRememberTheLastConfirmedChoice)
{
    CreateWindow();
    ShowWindow();
    // Trace: the first open dialog shows no name and filter 3. It is confirmed with x and y under
    // filter 1, so the second open dialog shows /f/x.bmp and filter 1. The first save dialog shows
    // no name and filter 5. Confirming /out/s.bmp under filter 2 makes the next save dialog show
    // that, and cancelling it leaves the last one the same.
    modal_.Answer(DialogAnswer::Confirm({"/f/x.bmp", "/f/y.bmp"}, 1));
    Click(FormMain->ButtonAdd);
    modal_.Answer(DialogAnswer::Cancel());
    Click(FormMain->ButtonAdd);
    modal_.Answer(DialogAnswer::Confirm({"/out/s.bmp"}, 2));
    Click(FormMain->ButtonGlue);
    modal_.Answer(DialogAnswer::Cancel());
    Click(FormMain->ButtonGlue);
    modal_.Answer(DialogAnswer::Cancel());
    Click(FormMain->ButtonGlue);

    const std::vector<SeenDialog>& seen = modal_.Dialogs();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].fileName, "");
    EXPECT_EQ(seen[0].filterIndex, 3);
    EXPECT_EQ(seen[1].fileName, "/f/x.bmp");
    EXPECT_EQ(seen[1].filterIndex, 1);
    EXPECT_EQ(seen[2].fileName, "");
    EXPECT_EQ(seen[2].filterIndex, 5);
    EXPECT_EQ(seen[3].fileName, "/out/s.bmp");
    EXPECT_EQ(seen[3].filterIndex, 2);
    EXPECT_EQ(seen[4].fileName, "/out/s.bmp");
    EXPECT_EQ(seen[4].filterIndex, 2);
    // Only the confirmed save glued, and the cancelled add added nothing.
    EXPECT_EQ(glue_.Calls().size(), 1u);
    EXPECT_EQ(Names().size(), 2u);
}

struct FailureCase {
    // name labels the case, secondFrameMissing leaves the second frame unwritten, and message is
    // the expected Error box text.
    const char* name;
    bool secondFrameMissing;
    const char* message;  // "%s" stands for the second frame's path
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class FailingGlue : public WindowTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailingGlue, ShowsTheMessageInTheErrorBox)
{
    const FailureCase& c = GetParam();
    // frames holds the input, and out is the output folder, which must stay empty.
    TempDir frames;
    TempDir out;
    const PixelSource grey = [](int, int) { return Rgba{9, 9, 9, 255}; };
    const std::string first = frames.Path("f1.tga");
    const std::string second = frames.Path("f2.tga");
    // The first frame is 4 by 4. The second, when it is written, is 4 by 5, so the sizes differ.
    WriteFile(first, MakeTga32(4, 4, grey));
    if (!c.secondFrameMissing)
        WriteFile(second, MakeTga32(4, 5, grey));
    OpenWithFrames({first, second});
    // Kind 5 is the PNG with separate alpha.
    GlueTo(out.Path("sheet.png"), 5);

    std::string expected = c.message;
    // Replaces the %s placeholder with the second frame's full path; messages without one stay as
    // they are.
    if (const std::size_t at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, second);
    ASSERT_EQ(modal_.Boxes().size(), 1u);
    EXPECT_EQ(modal_.Boxes()[0].caption, "Error");
    EXPECT_EQ(modal_.Boxes()[0].text, expected);
    // A failure reported by the glue step appears as a plain Error box, not as an exception box.
    EXPECT_FALSE(modal_.Boxes()[0].exception);
    // Nothing is written when the glue fails.
    EXPECT_TRUE(ListFiles(out.Root()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FailingGlue,
                         testing::Values(FailureCase{"MissingFrame", true, "File %s not found!"},
                                         FailureCase{"SizesDiffer", false, "All images must be same size!"}),
                         [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// An output that is a frame, under whatever name, is refused in the Error
// box before anything is written: here the companion of "f.tga" under kind
// 2, "f_a.bmp", reached through a linked folder.
TEST_F(WindowTest, GlueOverAFrameShowsWhichFileAndWritesNothing)
{
    TempDir frames;
    const PixelSource grey = [](int, int) { return Rgba{9, 9, 9, 255}; };
    const std::string first = frames.Path("f1.tga");
    // The second frame has the name kind 2 gives the companion of an output called f.tga.
    const std::string second = frames.Path("f_a.bmp");
    WriteFile(first, MakeTga32(4, 4, grey));
    WriteFile(second, MakeBmp24(4, 4, grey));
    // A link inside the frames folder pointing back to the folder itself. The output path thus
    // differs in text from the frame's path but names the same file.
    std::filesystem::create_directory_symlink(frames.Root(), frames.Path("linked"));
    OpenWithFrames({first, second});
    GlueTo(frames.Path("linked/f.tga"), 2);

    ASSERT_EQ(modal_.Boxes().size(), 1u);
    EXPECT_EQ(modal_.Boxes()[0].caption, "Error");
    // The message names the companion path as it would be written and the frame it would
    // overwrite.
    EXPECT_EQ(modal_.Boxes()[0].text, "File " + frames.Path("linked/f_a.bmp") + " would overwrite " + second + "!");
    // The folder holds the two frames and the link, and nothing more.
    EXPECT_EQ(ListFiles(frames.Root()), (Strings{"f1.tga", "f_a.bmp", "linked"}));
    EXPECT_EQ(ReadFile(second), MakeBmp24(4, 4, grey));
}

// The window and the batch command write the same bytes for the same frames
// and options.
struct SameBytesCase {
    // The save filter entry chosen in the window, passed to the command as --kind.
    int kind;
    const char* layout;  // the batch command's --layout
    bool pow2;
    const char* outName;
};

std::ostream& operator<<(std::ostream& out, const SameBytesCase& c)
{
    return out << "kind " << c.kind << " " << c.layout << (c.pow2 ? " pow2" : "");
}

class SameBytesAsTheBatchCommand : public WindowTest, public testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytesAsTheBatchCommand, ForTheSameFramesAndOptions)
{
    const SameBytesCase& c = GetParam();
    TempDir frameDir;
    TempDir byWindow;
    TempDir byCommand;
    const Strings frames = WriteFrames(frameDir, 5, 6, 4);
    OpenWithFrames(frames);
    const std::string layout = c.layout;
    // "square" selects the square radio button and leaves vertical, "horizontal" selects rectangle
    // and horizontal, and "vertical" selects rectangle and vertical.
    ClickMark(layout == "square" ? static_cast<vcl::TControl*>(FormMain->RadioButtonSquare)
                                 : FormMain->RadioButtonRectangle);
    ClickMark(layout == "horizontal" ? static_cast<vcl::TControl*>(FormMain->RadioButtonHorizontal)
                                     : FormMain->RadioButtonVertical);
    if (c.pow2)
        ClickMark(FormMain->CheckBoxForcePow2);
    GlueTo(byWindow.Path(c.outName), c.kind);
    // Google Test evaluates the streamed message only when the assertion fails, so Boxes()[0] is
    // read only when a box exists.
    ASSERT_TRUE(modal_.Boxes().empty()) << modal_.Boxes()[0].text;

    // The command gets the same output name and options, and the frames in the order Paths()
    // reports them from the window, so both glue the same sequence.
    Strings args = {"--output", byCommand.Path(c.outName), "--kind", std::to_string(c.kind), "--layout", layout};
    if (c.pow2)
        args.push_back("--pow2");
    for (const std::string& frame : Paths())
        args.push_back(frame);
    const CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;

    // The names are compared first, so a companion file written by only one side fails; then each
    // file's bytes are compared.
    const Strings written = ListFiles(byWindow.Root());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written, ListFiles(byCommand.Root()));
    for (const std::string& name : written)
        EXPECT_TRUE(ReadFile(byWindow.Path(name)) == ReadFile(byCommand.Path(name))) << name << " differs";
}

// Together the cases cover filter entries 1 to 5, all three layouts and the pow2 option.
INSTANTIATE_TEST_SUITE_P(Table, SameBytesAsTheBatchCommand,
                         testing::Values(SameBytesCase{1, "vertical", false, "sheet.bmp"},
                                         SameBytesCase{2, "horizontal", false, "sheet.bmp"},
                                         SameBytesCase{3, "square", true, "sheet.tga"},
                                         SameBytesCase{4, "square", false, "sheet.tga"},
                                         SameBytesCase{5, "vertical", false, "sheet.png"},
                                         SameBytesCase{5, "square", true, "sheet.png"}));

// ---------------------------------------------------------------------------
// Exceptions never leave a handler.

TEST_F(WindowTest, ExceptionInAHandlerIsShownAndTheProgramCarriesOn)
{
    CreateWindow();
    ShowWindow();
    // Two entries, so the list can be checked as still working after the failures.
    modal_.Answer(DialogAnswer::Confirm({"a.tga", "b.tga"}));
    Click(FormMain->ButtonAdd);

    // The what() text of a std::exception appears in an exception box captioned Quiltrex.
    glue_.onCall = [] { throw std::runtime_error("disk on fire"); };
    modal_.Answer(DialogAnswer::Confirm({"s.png"}, 5));
    Click(FormMain->ButtonGlue);
    // A thrown int is not a std::exception, so its box has no text.
    glue_.onCall = [] { throw 42; };
    modal_.Answer(DialogAnswer::Confirm({"s.png"}, 5));
    Click(FormMain->ButtonGlue);

    ASSERT_EQ(modal_.Boxes().size(), 2u);
    EXPECT_EQ(modal_.Boxes()[0].text, "disk on fire");
    EXPECT_EQ(modal_.Boxes()[0].caption, "Quiltrex");
    EXPECT_TRUE(modal_.Boxes()[0].exception);
    EXPECT_EQ(modal_.Boxes()[1].text, "") << "other exceptions show without a message";
    EXPECT_TRUE(modal_.Boxes()[1].exception);

    // The window still works.
    Click(FormMain->ButtonDel);
    EXPECT_EQ(Names(), (Strings{"000| b.tga"}));
}

TEST_F(WindowTest, ExceptionInFormCreateIsShownAndTheWindowComesUp)
{
    // The glue call made during start-up throws a vcl::Exception.
    glue_.onCall = [] { throw vcl::Exception("cannot glue now"); };
    // The single frame passed brings up the save dialog, confirmed so that glue runs and throws.
    modal_.Answer(DialogAnswer::Confirm({"s.png"}));
    CreateWindow({"a.tga"});
    // Creation still completes, with FormMain set.
    ASSERT_NE(FormMain, nullptr);
    ASSERT_EQ(modal_.Boxes().size(), 1u);
    EXPECT_EQ(modal_.Boxes()[0].text, "cannot glue now");
    EXPECT_TRUE(modal_.Boxes()[0].exception);
    ShowWindow();
    EXPECT_EQ(Names(), (Strings{"000| a.tga"}));
}

// The last line of defence: an exception from any event at all.
class ThrowingObject : public QObject {
protected:
    // Throws only for QEvent::User; every other event goes to QObject's handler.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("from an event");
        return QObject::event(e);
    }
};

TEST_F(WindowTest, ExceptionFromAnyEventIsShown)
{
    ThrowingObject object;
    // postEvent takes ownership of the heap-allocated event, and processEvents delivers it here.
    // The exception leaves the object's own handler, and the test expects it caught during
    // delivery and shown in a single box.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(modal_.Boxes().size(), 1u);
    EXPECT_EQ(modal_.Boxes()[0].text, "from an event");
    EXPECT_TRUE(modal_.Boxes()[0].exception);
}

// ---------------------------------------------------------------------------
// When the preview runs: the list's OnEnter (a button that ends by giving it
// the focus, the first showing) and OnClick (a click on an entry, a key that
// moves the selection); never a programmatic change of the selection.

TEST_F(WindowTest, ButtonsThatEndWithTheFocusRefreshThePreview)
{
    CreateWindow();
    ShowWindow();
    struct Step {
        const char* what;
        vcl::TButton* button;
        std::vector<int> runs;  // the preview runs it causes, each with the selection then
        vcl::TWinControl* focused;
    };
    modal_.Answer(DialogAnswer::Confirm({"c.tga", "b.tga", "a.tga"}));
    // Trace: Add sorts the three into a, b, c and previews 0. Down moves the selected entry to 1,
    // then 2. At the end nothing moves, no preview runs, and the focus stays on the button. Up
    // returns to 1, and Del keeps index 1. Deleting the entry at the end leaves no selection, -1.
    // With no selection, Up and Del do nothing and keep the focus. New empties the list and
    // previews -1 each time.
    const std::vector<Step> steps = {
        {"Add", FormMain->ButtonAdd, {0}, FormMain->NameList},
        {"Down", FormMain->ButtonDown, {1}, FormMain->NameList},
        {"Down again", FormMain->ButtonDown, {2}, FormMain->NameList},
        {"Down at the end", FormMain->ButtonDown, {}, FormMain->ButtonDown},
        {"Up", FormMain->ButtonUp, {1}, FormMain->NameList},
        {"Del", FormMain->ButtonDel, {1}, FormMain->NameList},
        {"Del the last", FormMain->ButtonDel, {-1}, FormMain->NameList},
        {"Up without selection", FormMain->ButtonUp, {}, FormMain->ButtonUp},
        {"Del without selection", FormMain->ButtonDel, {}, FormMain->ButtonDel},
        {"New", FormMain->ButtonNew, {-1}, FormMain->NameList},
        {"New again", FormMain->ButtonNew, {-1}, FormMain->NameList},
    };
    for (const Step& step : steps) {
        // The runs are cleared before each step, so each expectation covers only that step's runs.
        previews_.Clear();
        Click(step.button);
        EXPECT_EQ(previews_.Runs(), step.runs) << step.what;
        EXPECT_EQ(FocusedControl(), step.focused) << step.what;
    }
}

TEST_F(WindowTest, ClicksAndKeysOnTheList)
{
    CreateWindow();
    ShowWindow();
    modal_.Answer(DialogAnswer::Confirm({"a.tga", "b.tga", "c.tga"}));
    Click(FormMain->ButtonAdd);
    vcl::TListBox* list = FormMain->NameList;

    struct Step {
        const char* what;
        // action performs the step, runs are the previews it causes, and selected is the index
        // afterwards.
        std::function<void()> action;
        std::vector<int> runs;
        int selected;
    };
    const std::vector<Step> steps = {
        {"click an entry", [&] { ClickEntry(list, 2); }, {2}, 2},
        {"click it again", [&] { ClickEntry(list, 2); }, {2}, 2},
        {"ctrl-click on it",
         [&] {
             auto* view = static_cast<QAbstractItemView*>(list->Widget());
             QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                               view->visualRect(view->model()->index(2, 0)).center());
         },
         {2},
         2},
        {"key up", [&] { PressKey(list, Qt::Key_Up); }, {1}, 1},
        {"key home", [&] { PressKey(list, Qt::Key_Home); }, {0}, 0},
        {"key up at the top", [&] { PressKey(list, Qt::Key_Up); }, {}, 0},
        {"ItemIndex", [&] { list->SetItemIndex(2); }, {}, 2},
        {"click below the entries",
         [&] {
             QWidget* viewport = static_cast<QAbstractItemView*>(list->Widget())->viewport();
             QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(50, 300));
         },
         {},
         2},
        // From another control the list enters with the old selection, then
        // the click selects.
        {"click an entry coming from the check box",
         [&] {
             // Clicking the check box takes the focus away from the list, so the next click first
             // enters the list with entry 2 still selected, and only then selects entry 0.
             Click(FormMain->CheckBoxForcePow2);
             ClickEntry(list, 0);
         },
         {2, 0},
         0},
        {"key down", [&] { PressKey(list, Qt::Key_Down); }, {1}, 1},
    };
    for (const Step& step : steps) {
        previews_.Clear();
        step.action();
        EXPECT_EQ(previews_.Runs(), step.runs) << step.what;
        EXPECT_EQ(list->ItemIndex(), step.selected) << step.what;
        // The Qt view's current row must match ItemIndex after every step.
        auto* widget = static_cast<QAbstractItemView*>(list->Widget());
        EXPECT_EQ(widget->currentIndex().row(), step.selected) << step.what;
    }
}

}  // namespace
}  // namespace quiltrex::test
