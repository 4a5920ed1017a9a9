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

TWinControl* g_focused = nullptr;

std::unordered_map<const QObject*, TControl*>& Registry()
{
    static std::unordered_map<const QObject*, TControl*> registry;
    return registry;
}

// Turns Qt's focus events into the layer's focus record, and lets a mouse
// press that gives a control the focus count as its arrival at once, without
// waiting for the window to become active.
class FocusWatcher : public QObject {
public:
    static FocusWatcher& Instance()
    {
        static FocusWatcher* watcher = new FocusWatcher;  // lives as long as the program
        return *watcher;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::FocusIn && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        auto* control = dynamic_cast<TWinControl*>(detail::ControlOf(watched));
        if (!control)
            return false;
        if (type != QEvent::FocusIn) {
            const auto* widget = static_cast<const QWidget*>(watched);
            if (!widget->isEnabled() || !(widget->focusPolicy() & Qt::ClickFocus))
                return false;
        }
        InvokeGuarded([control] { control->FocusArrived(); });
        return false;
    }
};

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

TWinControl* FocusedControl() { return g_focused; }

// ---------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    if (g_focused == this)
        g_focused = nullptr;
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
    Widget()->installEventFilter(&FocusWatcher::Instance());
    for (TControl* child : controls_)
        child->Realize();
}

void TWinControl::RealizeWindow()
{
    if (Widget())
        return;
    BuildWidget(nullptr);
    ApplyFocusPolicy();
    Widget()->installEventFilter(&FocusWatcher::Instance());
    for (TControl* child : controls_)
        child->Realize();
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

bool TWinControl::Focused() const { return g_focused == this; }

void TWinControl::SetFocus()
{
    if (!VisibleAndEnabled(this))
        throw Exception("Cannot focus a disabled or invisible window");
    const bool arriving = g_focused != this;
    g_focused = this;  // first, so that Qt's own focus event finds it done
    if (QWidget* widget = Widget())
        widget->setFocus(Qt::OtherFocusReason);
    if (arriving)
        InvokeHandler(OnEnter, this);
}

void TWinControl::FocusArrived()
{
    if (g_focused == this)
        return;
    g_focused = this;
    InvokeHandler(OnEnter, this);
}

}  // namespace vcl
