#pragma once
// Forms, the scroll box, and the application object.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "vcl/Controls.h"

class QApplication;

namespace vcl {

// A box whose control fills it, with scroll bars when the control needs more
// room than the box has. Never takes the focus.
class TScrollBox : public TWinControl {
public:
    explicit TScrollBox(TComponent* owner);
};

enum class TFormBorderStyle { bsSizeable, bsSingle };
using enum TFormBorderStyle;

// A top-level window.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // The size of the client area in pixels.
    void SetClientSize(int width, int height);
    void SetPosition(int left, int top);
    // bsSingle: the size is fixed.
    void SetBorderStyle(TFormBorderStyle style);
    // Title-bar buttons besides the system menu and close.
    void SetTitleButtons(bool minimize, bool maximize);

    // The font of the form, taken by every control that sets none of its own:
    // the first installed family of a comma-separated list (else the
    // system's sans-serif), with a character height in pixels that does not
    // change with the screen's resolution.
    void SetFont(const std::string& families, int pixels);

    // The system's button-face colour as background.
    void UseButtonFaceColor();

    // The window's icon, from a file or a Qt resource path.
    void SetIcon(const std::string& path);

    // Shows the window. The first time, the keyboard focus goes to the first
    // tab stop (and OnEnter is raised), unless a control of the form has it
    // already.
    void Show();
    void Close();

    // Raised by the application object once the form is constructed.
    TNotifyEvent OnCreate;
};

// A modal message box as it was asked for.
struct MessageBoxRecord {
    std::string text;
    std::string caption;
    bool exception = false;  // the exception display, with its error icon
};

// While set, modal message boxes are not shown but handed to the hook, which
// answers them (every box has an OK button only). For tests.
using MessageBoxHook = std::function<void(const MessageBoxRecord& box)>;
// Installs a hook and returns the previous one; an empty hook shows the real boxes.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Starts the window system once (a second call does nothing). Screen
    // scaling is off, so that windows keep their sizes in pixels.
    void Initialize();

    // The caption of the exception display.
    void SetTitle(const std::string& title) { title_ = title; }

    // Creates a form owned by the application, stores it in reference and
    // runs its OnCreate.
    template <class T>
    void CreateForm(T*& reference)
    {
        reference = new T(this);
        InvokeHandler(reference->OnCreate, reference);
    }

    // The first form the application owns.
    TForm* MainForm() const;

    // Shows the main form and handles events until it is closed.
    void Run();

    // The exception display: a modal box with the exception's message, an
    // error icon and the title as caption.
    void ShowException(const std::exception& e);

    // A modal box with a text, a caption and an OK button.
    void MessageBox(const std::string& text, const std::string& caption);

    // Ends the window system: destroys the forms, then Qt's application
    // object if Initialize made it.
    void Finalize();

private:
    void ShowBox(const MessageBoxRecord& box);

    std::string title_;
    std::unique_ptr<QApplication> qt_;
};

extern TApplication* const Application;

}  // namespace vcl
