#include "vcl/StdCtrls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QUrl>

#include <utility>

#include "vcl/QtSupport.h"

namespace vcl {
namespace {

// Local files among the URLs of a drop, in the order given.
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths.push_back(FromQString(url.toLocalFile()));
    return paths;
}

// Gives every row the list box's item height.
class ItemHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int height = 0;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (height > 0)
            size.setHeight(height);
        return size;
    }
};

// The list box's widget. The list box keeps the items and the selection;
// the widget shows them and reports what the user does.
class ListBoxWidget : public QListWidget {
public:
    explicit ListBoxWidget(TListBox& box) : box_(box)
    {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setUniformItemSizes(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        setDragDropMode(QAbstractItemView::DropOnly);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        delegate_ = new ItemHeightDelegate(this);
        setItemDelegate(delegate_);
    }

    void SetItemHeight(int pixels)
    {
        delegate_->height = pixels;
        doItemsLayout();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        QListWidget::mousePressEvent(event);
        const bool onEntry = indexAt(event->position().toPoint()).isValid();
        box_.UserSelected(currentRow(), onEntry);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        QListWidget::mouseMoveEvent(event);
        if (event->buttons() & Qt::LeftButton)
            box_.UserSelected(currentRow(), false);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        QListWidget::keyPressEvent(event);
        box_.UserSelected(currentRow(), false);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QListWidget::focusInEvent(event);
        // Qt makes the first row current on focus when none is; the list
        // box's selection stands.
        ShowIndex(box_.ItemIndex());
    }

    void dragEnterEvent(QDragEnterEvent* event) override { AcceptFiles(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { AcceptFiles(event); }

    void dropEvent(QDropEvent* event) override
    {
        const std::vector<std::string> paths = LocalFiles(event->mimeData());
        if (!box_.OnDropFiles || paths.empty()) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
        box_.UserDroppedFiles(paths);
    }

public:
    void ShowIndex(int index)
    {
        setCurrentRow(index);  // -1 clears the current row and the selection
        if (index >= 0 && item(index))
            item(index)->setSelected(true);
    }

private:
    void AcceptFiles(QDropEvent* event)
    {
        if (box_.OnDropFiles && !LocalFiles(event->mimeData()).empty()) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    TListBox& box_;
    ItemHeightDelegate* delegate_ = nullptr;
};

ListBoxWidget* ListOf(const TListBox* box) { return static_cast<ListBoxWidget*>(box->Widget()); }

}  // namespace

// ---------------------------------------------------------------------------

class TListBox::ItemList : public TStrings {
public:
    explicit ItemList(TListBox& box) : box_(box) {}

    int Count() const override { return static_cast<int>(box_.items_.size()); }
    const std::string& Get(int index) const override
    {
        CheckIndex(index);
        return box_.items_[static_cast<std::size_t>(index)];
    }
    void Put(int index, const std::string& text) override
    {
        CheckIndex(index);
        box_.PutItem(index, text);
    }
    void Insert(int index, const std::string& text) override
    {
        if (index != Count())
            CheckIndex(index);
        box_.InsertItem(index, text);
    }
    void Delete(int index) override
    {
        CheckIndex(index);
        box_.DeleteItem(index);
    }
    void Exchange(int index1, int index2) override
    {
        CheckIndex(index1);
        CheckIndex(index2);
        box_.ExchangeItems(index1, index2);
    }
    void Clear() override { box_.ClearItems(); }

private:
    TListBox& box_;
};

TListBox::TListBox(TComponent* owner)
    : TWinControl(owner, new ListBoxWidget(*this)), itemList_(std::make_unique<ItemList>(*this))
{
}

TListBox::~TListBox() = default;

TStrings* TListBox::Items() const { return itemList_.get(); }

void TListBox::SetItemHeight(int pixels)
{
    ListOf(this)->SetItemHeight(pixels);
}

void TListBox::SetItemIndex(int index)
{
    itemIndex_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
    ShowSelection();
}

void TListBox::ShowSelection() const
{
    ListOf(this)->ShowIndex(itemIndex_);
}

void TListBox::PutItem(int index, const std::string& text)
{
    items_[static_cast<std::size_t>(index)] = text;
    ListOf(this)->item(index)->setText(ToQString(text));
}

void TListBox::InsertItem(int index, const std::string& text)
{
    items_.insert(items_.begin() + index, text);
    if (itemIndex_ >= index)
        ++itemIndex_;  // the selected entry stays selected
    ListBoxWidget* list = ListOf(this);
    list->insertItem(index, ToQString(text));
    ShowSelection();
}

void TListBox::DeleteItem(int index)
{
    items_.erase(items_.begin() + index);
    if (itemIndex_ == index)
        itemIndex_ = -1;
    else if (itemIndex_ > index)
        --itemIndex_;  // the selected entry stays selected
    ListBoxWidget* list = ListOf(this);
    delete list->takeItem(index);
    ShowSelection();
}

void TListBox::ExchangeItems(int index1, int index2)
{
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
    if (itemIndex_ == index1)
        itemIndex_ = index2;
    else if (itemIndex_ == index2)
        itemIndex_ = index1;
    ListBoxWidget* list = ListOf(this);
    list->item(index1)->setText(ToQString(items_[static_cast<std::size_t>(index1)]));
    list->item(index2)->setText(ToQString(items_[static_cast<std::size_t>(index2)]));
    ShowSelection();
}

void TListBox::ClearItems()
{
    items_.clear();
    itemIndex_ = -1;
    ListOf(this)->clear();
}

void TListBox::UserSelected(int row, bool clicked)
{
    const int index = row >= 0 && row < static_cast<int>(items_.size()) ? row : itemIndex_;
    const bool changed = index != itemIndex_;
    itemIndex_ = index;
    ShowSelection();  // a single-selection list keeps its entry selected
    if ((clicked && index >= 0) || changed)
        InvokeHandler(OnClick, this);
}

void TListBox::UserDroppedFiles(const std::vector<std::string>& paths)
{
    if (!OnDropFiles)
        return;
    InvokeGuarded([&] {
        TStringList files(paths);
        OnDropFiles(this, &files);
    });
}

// ---------------------------------------------------------------------------

TButtonControl::TButtonControl(TComponent* owner, QAbstractButton* button) : TWinControl(owner, button) {}

QAbstractButton* TButtonControl::Button() const { return static_cast<QAbstractButton*>(Widget()); }

std::string TButtonControl::Caption() const { return FromQString(Button()->text()); }

void TButtonControl::SetCaption(const std::string& caption) { Button()->setText(ToQString(caption)); }

bool TButtonControl::Checked() const { return Button()->isChecked(); }

void TButtonControl::SetChecked(bool checked) { Button()->setChecked(checked); }

// ---------------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TButtonControl(owner, new QPushButton)
{
    auto* button = static_cast<QPushButton*>(Widget());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] { InvokeHandler(OnClick, this); });
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner, new QCheckBox) {}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner, new QRadioButton) {}

// ---------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel)
{
    auto* label = static_cast<QLabel*>(Widget());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

std::string TLabel::Caption() const { return FromQString(static_cast<QLabel*>(Widget())->text()); }

void TLabel::SetCaption(const std::string& caption)
{
    auto* label = static_cast<QLabel*>(Widget());
    label->setText(ToQString(caption));
    label->adjustSize();
}

}  // namespace vcl
