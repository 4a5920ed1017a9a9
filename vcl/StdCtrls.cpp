#include "vcl/StdCtrls.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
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

}  // namespace

// The list box's view: what the user does here raises its events.
class TListBox::ListView : public QListView {
public:
    ListView(TListBox& box, QAbstractItemModel* items) : box_(box), delegate_(new ItemHeightDelegate(this))
    {
        items->setParent(this);
        setModel(items);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setUniformItemSizes(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        setDragDropMode(QAbstractItemView::DropOnly);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setItemDelegate(delegate_);
    }

    void SetItemHeight(int pixels)
    {
        delegate_->height = pixels;
        doItemsLayout();
    }

protected:
    // A click on an entry raises OnClick, also on the selected one. The
    // right button selects nothing.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const int before = box_.ItemIndex();
        QListView::mousePressEvent(event);
        if (indexAt(event->position().toPoint()).isValid() || box_.ItemIndex() != before)
            InvokeHandler(box_.OnClick, &box_);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int before = box_.ItemIndex();
        QListView::mouseMoveEvent(event);
        if (box_.ItemIndex() != before)
            InvokeHandler(box_.OnClick, &box_);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int before = box_.ItemIndex();
        QListView::keyPressEvent(event);
        if (box_.ItemIndex() != before)
            InvokeHandler(box_.OnClick, &box_);
    }

    // Qt makes the first entry current when the list gets the focus without a
    // current entry; a list without a selection keeps none, so that the keys
    // start from the top.
    void focusInEvent(QFocusEvent* event) override
    {
        QListView::focusInEvent(event);
        if (box_.ItemIndex() < 0)
            selectionModel()->clearCurrentIndex();
    }

    // The chosen entry stays chosen: Qt would let Ctrl, or a click beside the
    // entries, release it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
        if (!index.isValid())
            return QItemSelectionModel::NoUpdate;
        return flags & QItemSelectionModel::Deselect ? QItemSelectionModel::ClearAndSelect : flags;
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
        InvokeGuarded([&] {
            TStringList files(paths);
            box_.OnDropFiles(&box_, &files);
        });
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
    ItemHeightDelegate* delegate_;
};

// The list box's items: the Qt model that the view shows. It keeps the
// 8-bit strings byte for byte (a path that is not valid UTF-8 comes back as
// it went in) and gives Qt their text for display.
class TListBox::ItemList : public QAbstractListModel, public TStrings {
public:
    explicit ItemList(TListBox& box) : box_(box) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Count(); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return ToQString(items_[static_cast<std::size_t>(index.row())]);
    }

    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Get(int row) const override
    {
        CheckIndex(row);
        return items_[static_cast<std::size_t>(row)];
    }
    void Put(int row, const std::string& text) override
    {
        CheckIndex(row);
        items_[static_cast<std::size_t>(row)] = text;
        emit dataChanged(index(row), index(row), {Qt::DisplayRole});
    }
    void Insert(int row, const std::string& text) override
    {
        if (row != Count())
            CheckIndex(row);
        beginInsertRows({}, row, row);
        items_.insert(items_.begin() + row, text);
        endInsertRows();
    }
    void Delete(int row) override
    {
        CheckIndex(row);
        const bool selected = box_.ItemIndex() == row;
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
        if (selected)
            box_.SetItemIndex(-1);  // Qt's view selects the next entry instead
    }
    void Exchange(int row1, int row2) override
    {
        CheckIndex(row1);
        CheckIndex(row2);
        const int selected = box_.ItemIndex();
        std::swap(items_[static_cast<std::size_t>(row1)], items_[static_cast<std::size_t>(row2)]);
        emit dataChanged(index(std::min(row1, row2)), index(std::max(row1, row2)), {Qt::DisplayRole});
        if (selected == row1 || selected == row2)
            box_.SetItemIndex(selected == row1 ? row2 : row1);
    }
    void Clear() override
    {
        beginResetModel();
        items_.clear();
        endResetModel();
    }
    std::vector<std::string> ToVector() const override { return items_; }

private:
    TListBox& box_;
    std::vector<std::string> items_;
};

TListBox::TListBox(TComponent* owner) : TWinControl(owner, new ListView(*this, new ItemList(*this))) {}

TStrings* TListBox::Items() const { return static_cast<ItemList*>(View()->model()); }

TListBox::ListView* TListBox::View() const { return static_cast<ListView*>(Widget()); }

int TListBox::ItemIndex() const
{
    const QItemSelectionModel* selection = View()->selectionModel();
    const QModelIndex current = selection->currentIndex();
    return selection->isSelected(current) ? current.row() : -1;
}

void TListBox::SetItemIndex(int index)
{
    QItemSelectionModel* selection = View()->selectionModel();
    if (index >= 0 && index < Items()->Count())
        selection->setCurrentIndex(View()->model()->index(index, 0), QItemSelectionModel::ClearAndSelect);
    else
        selection->clear();
}

void TListBox::SetItemHeight(int pixels) { View()->SetItemHeight(pixels); }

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
