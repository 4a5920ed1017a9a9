#include "vcl/Controls.h"

#include <QApplication>
#include <QFont>
#include <QScrollArea>

namespace vcl {

TControl::~TControl() { delete widget_; }

void TControl::SetParent(TWinControl* parent)
{
    // Qt shows a child with its parent unless it was hidden on purpose.
    const bool hidden = widget_->isHidden() && widget_->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (auto* box = qobject_cast<QScrollArea*>(parent->Widget()))
        box->setWidget(widget_);
    else
        widget_->setParent(parent->Widget());
    widget_->setVisible(!hidden);
}

void TControl::SetFontHeight(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    widget_->setFont(font);
}

// ---------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget)
{
    // Qt reports every move of the focus. One from another widget of the same
    // window enters the control. When a window gets the focus back, the
    // report comes from nothing or from another window (a dialog, a message
    // box): the control had it already, and is not entered again.
    QObject::connect(qApp, &QApplication::focusChanged, widget, [this, widget](QWidget* old, QWidget* now) {
        if (now == widget && old && old->window() == widget->window())
            InvokeHandler(OnEnter, this);
    });
}

void TWinControl::SetTabStop(bool tabStop)
{
    if (Widget()->focusPolicy() != Qt::NoFocus)
        Widget()->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetFocus()
{
    QWidget* widget = Widget();
    if ((!widget->isWindow() && !widget->isVisibleTo(widget->window())) || !widget->isEnabled())
        throw Exception("Cannot focus a disabled or invisible window");
    // Inside the active window Qt reports the move, and the report enters
    // the control; otherwise (the window is not shown or not active) it is
    // entered here when it was not its window's focus widget.
    const bool arriving = widget->window()->focusWidget() != widget;
    const QWidget* before = QApplication::focusWidget();
    const bool reported = before && before->window() == widget->window();
    widget->setFocus(Qt::OtherFocusReason);
    if (arriving && !reported)
        InvokeHandler(OnEnter, this);
}

}  // namespace vcl
