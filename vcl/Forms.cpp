#include "vcl/Forms.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollArea>
#include <QWidget>

#include <string>
#include <utility>

#include "vcl/QtSupport.h"
#include "vcl/SysUtils.h"

namespace vcl {
namespace {

MessageBoxHook theMessageBoxHook;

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

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(theMessageBoxHook, std::move(hook)); }

// ---------------------------------------------------------------------------

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner, new QScrollArea)
{
    auto* area = static_cast<QScrollArea*>(Widget());
    area->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
}

// ---------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWidget) {}

TForm::~TForm()
{
    // The controls go before the window.
    DestroyComponents();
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
    widget->setMinimumSize(style == bsSingle ? widget->size() : QSize(0, 0));
    widget->setMaximumSize(style == bsSingle ? widget->size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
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
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setFamilies(ToQString(families).split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts));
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

// ---------------------------------------------------------------------------

TApplication* const Application = new TApplication;

TApplication::TApplication() : TComponent(nullptr) {}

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
    static std::string program = ParamStr(0).empty() ? "application" : ParamStr(0);
    static char* argv[] = {program.data(), nullptr};
    static int argc = 1;
    qt_ = std::make_unique<GuardedApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
}

void TApplication::Finalize()
{
    DestroyComponents();
    qt_.reset();
}

TForm* TApplication::MainForm() const { return ComponentCount() > 0 ? dynamic_cast<TForm*>(Components(0)) : nullptr; }

void TApplication::Run()
{
    if (!MainForm())
        return;
    MainForm()->Show();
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
    if (theMessageBoxHook) {
        theMessageBoxHook(box);
        return;
    }
    QWidget* parent = MainForm() && MainForm()->Widget()->isVisible() ? MainForm()->Widget() : nullptr;
    QMessageBox message(box.exception ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(box.caption),
                        ToQString(box.text), QMessageBox::Ok, parent);
    message.setTextFormat(Qt::PlainText);
    message.setWindowModality(Qt::ApplicationModal);
    message.exec();
}

}  // namespace vcl
