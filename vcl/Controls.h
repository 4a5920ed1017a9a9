#pragma once
// Controls: the visible parts of a window, and the keyboard focus, which is
// Qt's.
//
// A control holds its state itself. It gets a Qt widget when it is put on a
// parent that has one, which forms always have.

#include <vector>

#include "vcl/Classes.h"

class QWidget;

namespace vcl {

class TWinControl;

enum class TAlign { alNone, alClient };

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    // Puts the control on parent (null: takes it off). The control gets its
    // widget now if parent has one.
    void SetParent(TWinControl* parent);

    // Position and size in pixels, relative to the parent's client area. An
    // aligned control reports the place its parent gave it.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int left, int top, int width, int height);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Character height of the control's font in pixels; 0 takes the parent's font.
    int FontHeight() const { return fontHeight_; }
    void SetFontHeight(int pixels);

    // The control's widget, or null while it has none.
    QWidget* Widget() const { return widget_; }

protected:
    // Builds the widget, a child of parentWidget.
    virtual QWidget* CreateWidget(QWidget* parentWidget) = 0;
    // Brings a newly built widget up to the control's state.
    virtual void InitWidget() {}
    // The size changed (an aligned or auto-sized control).
    void NoteSize(int width, int height);

    // Builds the widget (and those of the children) when the parent has one.
    virtual void Realize();
    // Builds the widget as a child of parentWidget, or as a window when null.
    void BuildWidget(QWidget* parentWidget);
    void ApplyGeometry();

private:
    friend class TWinControl;

    // Destroys the widget, after cutting it off from the control.
    void DropWidget();

    TWinControl* parent_ = nullptr;
    QWidget* widget_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    TAlign align_ = TAlign::alNone;
    bool visible_ = true;
    bool enabled_ = true;
    int fontHeight_ = 0;
};

// A control that can hold other controls and take the keyboard focus.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;

    // Position in the tab order among the controls of the same parent.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    // Whether the Tab key stops at the control. Controls that are no tab stop
    // still take the focus when clicked.
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);

    // Gives the control the keyboard focus. When the focus comes from another
    // control, OnEnter is raised. Raises Exception for a control that is
    // hidden or disabled.
    void SetFocus();
    // Whether the control has the keyboard focus.
    bool Focused() const;

    // Raised when the focus arrives at the control from another control of
    // its window: by SetFocus, a click or the Tab key, and when the window is
    // first shown. Not raised when the window gets the focus back from
    // another window.
    TNotifyEvent OnEnter;

    // The widget that the children's widgets are built in.
    virtual QWidget* ClientWidget() const { return Widget(); }

protected:
    // A child got its widget; aligned children are placed here.
    virtual void ChildRealized(TControl* child);
    // Qt's focus policy from TabStop and the control's kind.
    virtual bool TakesFocus() const { return true; }
    void ApplyFocusPolicy();
    void Realize() override;
    // Builds the control's widget as a top-level window, and its children's.
    void RealizeWindow();
    // Orders Qt's tab chain inside this control by TabOrder, depth first.
    void ApplyTabOrder(QWidget*& previous);
    // Raises OnEnter on Qt's reports of the focus arriving.
    void WatchFocus();

private:
    friend class TControl;

    std::vector<TControl*> controls_;
    int tabOrder_ = 0;
    bool tabStop_ = true;
};

}  // namespace vcl
