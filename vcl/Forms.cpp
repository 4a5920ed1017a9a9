#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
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

class FormWidget : public QWidget {
public:
    FormWidget() : QWidget(nullptr) {}

    // Qt's choice of the next tab stop, open to the form.
    using QWidget::focusNextPrevChild;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (auto* form = static_cast<TForm*>(detail::ControlOf(this)))
            InvokeGuarded([form] { form->Closed(); });
    }
};

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook previous = std::move(TheMessageBoxHook());
    TheMessageBoxHook() = std::move(hook);
    return previous;
}

// ---------------------------------------------------------------------------

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner) { SetTabStop(false); }

QWidget* TScrollBox::CreateWidget(QWidget* parentWidget)
{
    auto* area = new QScrollArea(parentWidget);
    area->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    area->setWidgetResizable(true);
    return area;
}

QWidget* TScrollBox::ClientWidget() const
{
    auto* area = static_cast<QScrollArea*>(Widget());
    return area ? area->viewport() : nullptr;
}

void TScrollBox::ChildRealized(TControl* child)
{
    // A control aligned to the client area is what the box scrolls: it fills
    // the box, and grows beyond it with its minimum size.
    if (child->Align() == TAlign::alClient && child->Widget())
        static_cast<QScrollArea*>(Widget())->setWidget(child->Widget());
}

// ---------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    SetTabStop(false);
    RealizeWindow();
}

TForm::~TForm()
{
    // The controls go before the window, so that none outlives its widget.
    DestroyComponents();
    if (Application)
        Application->FormDestroyed(this);
}

QWidget* TForm::CreateWidget(QWidget*)
{
    auto* widget = new FormWidget;
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    return widget;
}

void TForm::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (QWidget* widget = Widget())
        widget->setWindowTitle(ToQString(caption));
}

void TForm::SetClientSize(int width, int height)
{
    clientWidth_ = width;
    clientHeight_ = height;
    ApplyWindowSettings();
}

void TForm::SetPosition(int left, int top)
{
    SetBounds(left, top, clientWidth_, clientHeight_);
    if (QWidget* widget = Widget())
        widget->move(left, top);
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    borderStyle_ = style;
    ApplyWindowSettings();
}

void TForm::SetTitleButtons(bool minimize, bool maximize)
{
    minimizeButton_ = minimize;
    maximizeButton_ = maximize;
    ApplyWindowSettings();
}

void TForm::ApplyWindowSettings()
{
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (borderStyle_ == bsSingle) {
        widget->setFixedSize(clientWidth_, clientHeight_);
    } else {
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        widget->resize(clientWidth_, clientHeight_);
    }
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (minimizeButton_)
        flags |= Qt::WindowMinimizeButtonHint;
    if (maximizeButton_ && borderStyle_ == bsSizeable)
        flags |= Qt::WindowMaximizeButtonHint;
    if (widget->windowFlags() != flags)
        widget->setWindowFlags(flags);
}

void TForm::SetFont(const std::string& families, int pixels)
{
    fontName_ = families;
    SetFontHeight(pixels);
    QWidget* widget = Widget();
    if (!widget)
        return;
    QStringList wanted;
    for (const QString& family : ToQString(families).split(u',', Qt::SkipEmptyParts))
        wanted << family.trimmed();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    QString chosen;
    for (const QString& family : wanted)
        if (QFontDatabase::hasFamily(family)) {
            chosen = family;
            break;
        }
    font.setFamily(chosen.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() : chosen);
    font.setPixelSize(pixels);
    widget->setFont(font);
}

void TForm::UseButtonFaceColor()
{
    QWidget* widget = Widget();
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void TForm::SetIcon(const std::string& path)
{
    if (QWidget* widget = Widget())
        widget->setWindowIcon(QIcon(ToQString(path)));
}

void TForm::Show()
{
    SetVisible(true);
    auto* widget = static_cast<FormWidget*>(Widget());
    QWidget* previous = nullptr;
    ApplyTabOrder(previous);
    // Qt gives a window that has never had the focus its first tab stop when
    // the window becomes active. The form has Qt choose it now, so that the
    // control is entered before the shown window handles its first events.
    if (!widget->focusWidget() && widget->focusNextPrevChild(true))
        for (int i = 0; i < ComponentCount(); ++i)
            if (auto* control = dynamic_cast<TWinControl*>(Components(i));
                control && control->Widget() == widget->focusWidget())
                InvokeHandler(control->OnEnter, control);
    widget->move(Left(), Top());
    widget->show();
    widget->activateWindow();
}

void TForm::Close()
{
    if (QWidget* widget = Widget())
        widget->close();
    else
        Closed();
}

void TForm::AfterConstruction() { InvokeHandler(OnCreate, this); }

void TForm::Closed()
{
    TControl::SetVisible(false);
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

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
    if (QCoreApplication::instance() && mainForm_ && mainForm_->Widget())
        QCoreApplication::exec();
}

void TApplication::Terminate()
{
    if (QCoreApplication::instance())
        QCoreApplication::quit();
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
    QWidget* parent = mainForm_ && mainForm_->Widget() && mainForm_->Widget()->isVisible() ? mainForm_->Widget()
                                                                                           : nullptr;
    QMessageBox message(box.exception ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(box.caption),
                        ToQString(box.text), QMessageBox::Ok, parent);
    message.setTextFormat(Qt::PlainText);
    message.setWindowModality(Qt::ApplicationModal);
    message.exec();
}

}  // namespace vcl
