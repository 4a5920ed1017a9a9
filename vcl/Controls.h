#pragma once
// Controls: the visible parts of a window. A control is a handle on its Qt
// widget, which holds all of its state: place and size, visibility, enabled
// state, font and the keyboard focus.

#include <QPointer>
#include <QWidget>

#include "vcl/Classes.h"

namespace vcl {

class TWinControl;

class TControl : public TComponent {
public:
    // Destroys the widget; a control goes before the control it is put on.
    ~TControl() override;

    // Puts the control on parent's client area (a scroll box's control fills
    // the box), where it shows with its parent unless it is hidden.
    void SetParent(TWinControl* parent);

    // Position and size in pixels, relative to the parent's client area.
    int Left() const { return widget_->x(); }
    int Top() const { return widget_->y(); }
    int Width() const { return widget_->width(); }
    int Height() const { return widget_->height(); }
    void SetBounds(int left, int top, int width, int height) { widget_->setGeometry(left, top, width, height); }

    void SetVisible(bool visible) { widget_->setVisible(visible); }
    bool Enabled() const { return widget_->isEnabled(); }
    void SetEnabled(bool enabled) { widget_->setEnabled(enabled); }

    // The character height of the control's font in pixels; the rest of the
    // font is its parent's.
    void SetFontHeight(int pixels);

    QWidget* Widget() const { return widget_; }

protected:
    // The control owns widget.
    TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {}

private:
    QPointer<QWidget> widget_;
};

// A control that can hold other controls and take the keyboard focus. Qt's
// tab order is the order in which the controls are put on their window.
class TWinControl : public TControl {
public:
    // Whether the Tab key stops at the control. Controls that are no tab stop
    // still take the focus when clicked; panels and scroll boxes never do.
    bool TabStop() const { return Widget()->focusPolicy() & Qt::TabFocus; }
    void SetTabStop(bool tabStop);

    // Gives the control the keyboard focus. Raises Exception for a control
    // that is hidden or disabled.
    void SetFocus();
    bool Focused() const { return Widget()->hasFocus(); }

    // Raised once when the focus arrives at the control from another control
    // of its window: by SetFocus, a click or the Tab key, and when the window
    // is first shown. Not raised when the window gets the focus back from
    // another window.
    TNotifyEvent OnEnter;

protected:
    TWinControl(TComponent* owner, QWidget* widget);
};

}  // namespace vcl
