#pragma once
// Standard controls: list box, buttons, check box, radio button, label.

#include <functional>
#include <string>

#include "vcl/Controls.h"

class QAbstractButton;

namespace vcl {

// Files dropped onto a control from a file manager, as local paths.
using TDropFilesEvent = std::function<void(TObject* sender, TStrings* files)>;

// A single-selection list of 8-bit strings, held by Qt: the items by the
// model that its QListView shows, the selection by the view's
// QItemSelectionModel.
//   - Items()->Put keeps the selected index;
//   - Items()->Insert and Add keep the selected entry selected;
//   - Items()->Delete of the selected entry leaves nothing selected; deleting
//     an entry before it keeps the same entry selected;
//   - Items()->Exchange moves the selection with its entry;
//   - Items()->Clear leaves nothing selected;
//   - SetItemIndex outside 0 .. Count-1 leaves nothing selected.
// None of these raises an event. OnClick is raised by the user only: a click
// on an entry, or moving the selection with the mouse or the keyboard.
class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner);

    TStrings* Items() const;

    // The selected index, -1 for none.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // The height of every entry in pixels.
    void SetItemHeight(int pixels);

    TNotifyEvent OnClick;
    // Files dropped onto the list; the list accepts drops only while set.
    TDropFilesEvent OnDropFiles;

private:
    class ListView;
    class ItemList;

    ListView* View() const;
};

// Push buttons, check boxes and radio buttons: the caption, the checked state
// (of the kinds that have one) and the click are their Qt button's.
class TButtonControl : public TWinControl {
public:
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);

    // Raised by the user's click only.
    TNotifyEvent OnClick;

protected:
    TButtonControl(TComponent* owner, QAbstractButton* button);
};

class TButton : public TButtonControl {
public:
    explicit TButton(TComponent* owner);
};

class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* owner);
};

// Radio buttons with the same parent form one group: choosing one releases
// the others (Qt's auto-exclusive buttons).
class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* owner);
};

// A line of text; the label takes the size of its text.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);

    std::string Caption() const;
    void SetCaption(const std::string& caption);
};

}  // namespace vcl
