#include "vcl/StdCtrls.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QDropEvent>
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

#include "vcl/QtSupport.h"

namespace vcl {
namespace {

// Local files among the URLs of a drop, in the order given.
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> paths;
    for (const QUrl& url : mime ? mime->urls() : QList<QUrl>())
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
        if (event->button() == Qt::LeftButton)
            Handle([&] { QListView::mousePressEvent(event); }, indexAt(event->position().toPoint()).isValid());
    }
    void mouseMoveEvent(QMouseEvent* event) override { Handle([&] { QListView::mouseMoveEvent(event); }); }
    void keyPressEvent(QKeyEvent* event) override { Handle([&] { QListView::keyPressEvent(event); }); }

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
        if (!AcceptFiles(event))
            return;
        TStringList files(LocalFiles(event->mimeData()));
        InvokeHandler(box_.OnDropFiles, &box_, &files);
    }

private:
    // Runs Qt's handling of an event of the user's; OnClick follows when it
    // moved the selection, or in any case when click is set.
    void Handle(const std::function<void()>& handle, bool click = false)
    {
        const int before = box_.ItemIndex();
        handle();
        if (click || box_.ItemIndex() != before)
            InvokeHandler(box_.OnClick, &box_);
    }

    // Takes local files while the list accepts drops; whether it took them.
    bool AcceptFiles(QDropEvent* event)
    {
        const bool accept = box_.OnDropFiles && !LocalFiles(event->mimeData()).empty();
        if (accept)
            event->setDropAction(Qt::CopyAction);
        event->setAccepted(accept);
        return accept;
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
        return ToQString(ToVector()[index.row()]);
    }

protected:
    void Update(Change change, int row, int row2, const std::function<void()>& apply) override
    {
        switch (change) {
        case Change::Put:
            apply();
            emit dataChanged(index(row), index(row), {Qt::DisplayRole});
            break;
        case Change::Insert:
            beginInsertRows({}, row, row);
            apply();
            endInsertRows();
            break;
        case Change::Delete: {
            const bool selected = box_.ItemIndex() == row;
            beginRemoveRows({}, row, row);
            apply();
            endRemoveRows();
            if (selected)
                box_.SetItemIndex(-1);  // Qt's view selects the next entry instead
            break;
        }
        case Change::Exchange:
            // The selection, held by persistent indexes, moves with its entry.
            emit layoutAboutToBeChanged();
            apply();
            changePersistentIndexList({index(row), index(row2)}, {index(row2), index(row)});
            emit layoutChanged();
            break;
        case Change::Clear:
            beginResetModel();
            apply();
            endResetModel();
            break;
        }
    }

private:
    TListBox& box_;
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

TButtonControl::TButtonControl(TComponent* owner, QAbstractButton* button) : TWinControl(owner, button)
{
    QObject::connect(button, &QAbstractButton::clicked, button, [this] { InvokeHandler(OnClick, this); });
}

std::string TButtonControl::Caption() const { return FromQString(static_cast<QAbstractButton*>(Widget())->text()); }

void TButtonControl::SetCaption(const std::string& caption)
{
    static_cast<QAbstractButton*>(Widget())->setText(ToQString(caption));
}

bool TButtonControl::Checked() const { return static_cast<QAbstractButton*>(Widget())->isChecked(); }

void TButtonControl::SetChecked(bool checked) { static_cast<QAbstractButton*>(Widget())->setChecked(checked); }

TButton::TButton(TComponent* owner) : TButtonControl(owner, new QPushButton)
{
    static_cast<QPushButton*>(Widget())->setAutoDefault(false);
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
