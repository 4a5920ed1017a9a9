#include "vcl/Forms.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QScrollArea>
#include <QWidget>

#include <cstdio>
#include <string>

#include "vcl/QtSupport.h"
#include "vcl/SysUtils.h"

namespace vcl {
namespace {

MessageBoxHook& TheMessageBoxHook()
{
    static MessageBoxHook hook;
    return hook;
}

// Exceptions never leave an event: whatever one throws is shown and the
// program carries on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ShowCurrentException();
            return false;
        }
    }
};

// The form's window, with Qt's choice of the next tab stop open to the form.
class FormWidget : public QWidget {
public:
    using QWidget::focusNextPrevChild;
};

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook previous = std::move(TheMessageBoxHook());
    TheMessageBoxHook() = std::move(hook);
    return previous;
}

// ---------------------------------------------------------------------------

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner, new QScrollArea)
{
    auto* area = static_cast<QScrollArea*>(Widget());
    area->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
}

void TScrollBox::InsertWidget(QWidget* child) { static_cast<QScrollArea*>(Widget())->setWidget(child); }

// ---------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWidget) {}

TForm::~TForm()
{
    // The controls go before the window.
    DestroyComponents();
    if (Application)
        Application->FormDestroyed(this);
}

std::string TForm::Caption() const { return FromQString(Widget()->windowTitle()); }

void TForm::SetCaption(const std::string& caption) { Widget()->setWindowTitle(ToQString(caption)); }

void TForm::SetClientSize(int width, int height)
{
    QWidget* widget = Widget();
    if (widget->minimumSize() == widget->maximumSize())
        widget->setFixedSize(width, height);
    else
        widget->resize(width, height);
}

void TForm::SetPosition(int left, int top) { Widget()->move(left, top); }

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    QWidget* widget = Widget();
    if (style == bsSingle) {
        widget->setFixedSize(widget->size());
    } else {
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::SetTitleButtons(bool minimize, bool maximize)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    flags.setFlag(Qt::WindowMinimizeButtonHint, minimize);
    flags.setFlag(Qt::WindowMaximizeButtonHint, maximize);
    Widget()->setWindowFlags(flags);
}

void TForm::SetFont(const std::string& families, int pixels)
{
    QStringList wanted;
    for (const QString& family : ToQString(families).split(u',', Qt::SkipEmptyParts))
        wanted << family.trimmed();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setFamilies(wanted);
    font.setPixelSize(pixels);
    Widget()->setFont(font);
}

void TForm::UseButtonFaceColor()
{
    QWidget* widget = Widget();
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void TForm::SetIcon(const std::string& path) { Widget()->setWindowIcon(QIcon(ToQString(path))); }

void TForm::Show()
{
    auto* widget = static_cast<FormWidget*>(Widget());
    // Qt gives a window that has never had the focus its first tab stop when
    // the window becomes active. The form has Qt choose it as soon as the
    // window shows, so that the control is entered (and what OnEnter shows
    // sits on the window) before the window handles its first events.
    const bool firstFocus = !widget->focusWidget();
    widget->show();
    if (firstFocus && (widget->focusWidget() || widget->focusNextPrevChild(true)))
        for (int i = 0; i < ComponentCount(); ++i)
            if (auto* control = dynamic_cast<TWinControl*>(Components(i));
                control && control->Widget() == widget->focusWidget())
                InvokeHandler(control->OnEnter, control);
    widget->activateWindow();
}

void TForm::Close() { Widget()->close(); }

void TForm::AfterConstruction() { InvokeHandler(OnCreate, this); }

// ---------------------------------------------------------------------------

struct TApplication::QtState {
    int argc = 1;
    std::string program;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<GuardedApplication> application;
};

TApplication* const Application = new TApplication;

TApplication::TApplication() : TComponent(nullptr), qt_(std::make_unique<QtState>()) {}

TApplication::~TApplication() { Finalize(); }

void TApplication::Initialize()
{
    if (QCoreApplication::instance())
        return;
    // Sizes are pixels, as the forms give them, whatever the screen's resolution.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt sees the program's name only: every argument on the command line is
    // the program's, none an option of the window system.
    qt_->program = ParamStr(0);
    if (qt_->program.empty())
        qt_->program = "application";
    qt_->argv[0] = qt_->program.data();
    qt_->application = std::make_unique<GuardedApplication>(qt_->argc, qt_->argv);
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
}

void TApplication::Finalize()
{
    DestroyComponents();
    mainForm_ = nullptr;
    qt_->application.reset();
}

void TApplication::FormCreated(TForm* form)
{
    if (!mainForm_)
        mainForm_ = form;
    form->AfterConstruction();
}

void TApplication::FormDestroyed(TForm* form)
{
    if (mainForm_ == form)
        mainForm_ = nullptr;
}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    mainForm_->Show();
    // Qt ends the loop when its last window, the main form, is closed.
    QCoreApplication::exec();
}

void TApplication::ShowException(const std::exception& e)
{
    ShowBox(MessageBoxRecord{e.what(), title_.empty() ? std::string("Error") : title_, true});
}

void TApplication::MessageBox(const std::string& text, const std::string& caption)
{
    ShowBox(MessageBoxRecord{text, caption, false});
}

void TApplication::ShowBox(const MessageBoxRecord& box)
{
    if (const MessageBoxHook& hook = TheMessageBoxHook()) {
        hook(box);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
        return;
    }
    QWidget* parent = mainForm_ && mainForm_->Widget()->isVisible() ? mainForm_->Widget() : nullptr;
    QMessageBox message(box.exception ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(box.caption),
                        ToQString(box.text), QMessageBox::Ok, parent);
    message.setTextFormat(Qt::PlainText);
    message.setWindowModality(Qt::ApplicationModal);
    message.exec();
}

}  // namespace vcl
