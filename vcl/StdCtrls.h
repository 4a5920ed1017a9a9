#pragma once
// Standard controls: list box, button, label, check box, radio button.

#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"

namespace vcl {

// Files dropped onto a control from a file manager, as local paths.
using TDropFilesEvent = std::function<void(TObject* sender, TStrings* files)>;

// A single-selection list of 8-bit strings.
//
// The items and the selection live in the list box itself, so that it works
// the same with or without a widget:
//   - Items()->Put keeps the selected index;
//   - Items()->Add appends (the list never sorts by itself), Items()->Insert
//     puts an entry before an index; the selected entry stays selected;
//   - Items()->Delete of the selected entry leaves nothing selected; deleting
//     an entry before it keeps the same entry selected;
//   - Items()->Exchange moves the selection with its entry;
//   - Items()->Clear leaves nothing selected;
//   - SetItemIndex outside 0 .. Count-1 leaves nothing selected.
// None of these raises an event. OnClick is raised by the user only: a click
// on an entry, or moving the selection with the keyboard.
class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner);
    ~TListBox() override;

    TStrings* Items() const;

    // The selected index, -1 for none.
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int pixels);

    TNotifyEvent OnClick;
    // Files dropped onto the list; the list accepts drops only while set.
    TDropFilesEvent OnDropFiles;

    // Inside the layer: what the user did in the widget.
    void UserSelected(int row, bool clicked);
    void UserDroppedFiles(const std::vector<std::string>& paths);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    void InitWidget() override;

private:
    class ItemList;
    friend class ItemList;

    void PutItem(int index, const std::string& text);
    void InsertItem(int index, const std::string& text);
    void DeleteItem(int index);
    void ExchangeItems(int index1, int index2);
    void ClearItems();
    void ShowSelection() const;

    std::vector<std::string> items_;
    int itemIndex_ = -1;
    int itemHeight_ = 0;
    std::unique_ptr<ItemList> itemList_;
};

// What push buttons, check boxes and radio buttons share: a caption shown
// on a button widget, and a checked state for the kinds that have one.
class TButtonControl : public TWinControl {
public:
    explicit TButtonControl(TComponent* owner) : TWinControl(owner) {}

    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

protected:
    std::string caption_;
    bool checked_ = false;
};

class TButton : public TButtonControl {
public:
    explicit TButton(TComponent* owner);

    TNotifyEvent OnClick;

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
};

// A line of text. With AutoSize (on by default) its width follows the text.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);

    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    void InitWidget() override;

private:
    void FitText();

    std::string caption_;
    bool autoSize_ = true;
};

class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* owner);

    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
};

// Radio buttons with the same parent form one group: choosing one releases
// the others.
class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* owner);

    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
};

}  // namespace vcl
