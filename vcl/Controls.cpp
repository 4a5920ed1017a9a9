#include "vcl/Controls.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <unordered_map>

#include "vcl/QtSupport.h"

namespace vcl {
namespace {


std::unordered_map<const QObject*, TControl*>& Registry()
{
    static std::unordered_map<const QObject*, TControl*> registry;
    return registry;
}

bool VisibleAndEnabled(const TControl* control)
{
    for (const TControl* c = control; c; c = c->Parent()) {
        if (!c->Parent())
            break;  // the window itself: it may still be about to be shown
        if (!c->Visible() || !c->Enabled())
            return false;
    }
    return true;
}

}  // namespace

namespace detail {

TControl* ControlOf(const QObject* widget)
{
    const auto& registry = Registry();
    const auto found = registry.find(widget);
    return found == registry.end() ? nullptr : found->second;
}

}  // namespace detail

// ---------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    DropWidget();
    SetParent(nullptr);
}

void TControl::DropWidget()
{
    if (!widget_)
        return;
    // Qt takes the children's widgets down with this one.
    if (auto* winControl = dynamic_cast<TWinControl*>(this))
        for (TControl* child : winControl->controls_)
            child->DropWidget();
    // Cut the widget off first: nothing it does while it goes may reach a
    // control that is half destroyed.
    Registry().erase(widget_);
    QObject::disconnect(widget_, nullptr, nullptr, nullptr);
    QWidget* widget = widget_;
    widget_ = nullptr;
    delete widget;
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) {
        parent_->controls_.push_back(this);
        if (widget_ && parent_->ClientWidget())
            widget_->setParent(parent_->ClientWidget());
        Realize();
    }
}

void TControl::Realize()
{
    if (widget_ || !parent_ || !parent_->ClientWidget())
        return;
    BuildWidget(parent_->ClientWidget());
}

void TControl::BuildWidget(QWidget* parentWidget)
{
    widget_ = CreateWidget(parentWidget);
    Registry()[widget_] = this;
    if (fontHeight_ > 0) {
        QFont font = widget_->font();
        font.setPixelSize(fontHeight_);
        widget_->setFont(font);
    }
    widget_->setEnabled(enabled_);
    ApplyGeometry();
    InitWidget();
    if (parent_) {
        parent_->ChildRealized(this);
        widget_->setVisible(visible_);
    }
}

void TControl::ApplyGeometry()
{
    if (widget_ && widget_->parentWidget() && align_ == TAlign::alNone)
        widget_->setGeometry(left_, top_, width_, height_);
}

int TControl::Left() const { return widget_ && align_ != TAlign::alNone ? widget_->x() : left_; }
int TControl::Top() const { return widget_ && align_ != TAlign::alNone ? widget_->y() : top_; }
int TControl::Width() const { return widget_ && align_ != TAlign::alNone ? widget_->width() : width_; }
int TControl::Height() const { return widget_ && align_ != TAlign::alNone ? widget_->height() : height_; }

void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    ApplyGeometry();
}

void TControl::NoteSize(int width, int height)
{
    width_ = width;
    height_ = height;
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    if (widget_ && parent_)
        parent_->ChildRealized(this);
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    if (widget_)
        widget_->setVisible(visible);
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    if (widget_)
        widget_->setEnabled(enabled);
}

void TControl::SetFontHeight(int pixels)
{
    fontHeight_ = pixels;
    if (widget_ && pixels > 0) {
        QFont font = widget_->font();
        font.setPixelSize(pixels);
        widget_->setFont(font);
    }
}

// ---------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl()
{
    // Children that outlive their parent lose their place and their widget
    // (Qt would take the widget down with the parent's), not their state.
    while (!controls_.empty()) {
        TControl* child = controls_.back();
        child->DropWidget();
        child->SetParent(nullptr);
    }
}

TControl* TWinControl::Controls(int index) const
{
    if (index < 0 || index >= ControlCount())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return controls_[static_cast<std::size_t>(index)];
}

void TWinControl::SetTabOrder(int order) { tabOrder_ = order; }

void TWinControl::SetTabStop(bool tabStop)
{
    tabStop_ = tabStop;
    ApplyFocusPolicy();
}

void TWinControl::ApplyFocusPolicy()
{
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (!TakesFocus())
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::Realize()
{
    if (Widget())
        return;
    TControl::Realize();
    if (!Widget())
        return;
    ApplyFocusPolicy();
    WatchFocus();
    for (TControl* child : controls_)
        child->Realize();
}

void TWinControl::RealizeWindow()
{
    if (Widget())
        return;
    BuildWidget(nullptr);
    ApplyFocusPolicy();
    WatchFocus();
    for (TControl* child : controls_)
        child->Realize();
}

void TWinControl::WatchFocus()
{
    // Qt reports every move of the focus. One from another widget of the same
    // window enters the control. When a window gets the focus back, the
    // report comes from nothing or from another window (a dialog, a message
    // box): the control had it already, and is not entered again.
    QWidget* widget = Widget();
    QObject::connect(qApp, &QApplication::focusChanged, widget, [this, widget](QWidget* old, QWidget* now) {
        if (now == widget && old && old->window() == widget->window())
            InvokeHandler(OnEnter, this);
    });
}

void TWinControl::ChildRealized(TControl* child)
{
    QWidget* client = ClientWidget();
    if (child->Align() == TAlign::alClient && client && child->Widget())
        child->Widget()->setGeometry(client->rect());
}

void TWinControl::ApplyTabOrder(QWidget*& previous)
{
    std::vector<TWinControl*> ordered;
    for (TControl* child : controls_)
        if (auto* winControl = dynamic_cast<TWinControl*>(child))
            ordered.push_back(winControl);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TWinControl* a, const TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TWinControl* child : ordered) {
        if (QWidget* widget = child->Widget()) {
            if (previous)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
        child->ApplyTabOrder(previous);
    }
}

bool TWinControl::Focused() const { return Widget() && Widget()->hasFocus(); }

void TWinControl::SetFocus()
{
    if (!VisibleAndEnabled(this))
        throw Exception("Cannot focus a disabled or invisible window");
    QWidget* widget = Widget();
    if (!widget)
        return;
    // Inside the active window Qt reports the move at once, and the report
    // enters the control; otherwise (the window is not shown or not active)
    // it is entered here when it was not its window's focus widget.
    const bool arriving = widget->window()->focusWidget() != widget;
    const QWidget* before = QApplication::focusWidget();
    const bool reported = before && before->window() == widget->window();
    widget->setFocus(Qt::OtherFocusReason);
    if (arriving && !reported)
        InvokeHandler(OnEnter, this);
}

}  // namespace vcl
