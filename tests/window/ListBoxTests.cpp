// The list box: items, the selection that each operation leaves, that
// programmatic changes never raise OnClick, and the focus with its OnEnter
// event, on a form that is shown or not.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTest>
#include <QWidget>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/window/WindowFixture.h"
#include "vcl/Vcl.h"

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;

// An operation on a list built from items with selected applied. The expected items and index
// describe the list afterwards.
struct ListCase {
    const char* name;
    Strings items;
    int selected;
    std::function<void(vcl::TListBox&)> operation;
    Strings expectedItems;
    int expectedSelected;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class ListBoxOperation : public testing::TestWithParam<ListCase> {};

TEST_P(ListBoxOperation, LeavesItemsAndSelection)
{
    const ListCase& c = GetParam();
    // A list box with no owner and no parent, so it never takes the focus here.
    vcl::TListBox list(nullptr);
    for (const std::string& item : c.items)
        list.Items()->Add(item);
    list.SetItemIndex(c.selected);
    // Checks the starting selection took hold. An out-of-range value would read back as -1 and
    // make the case meaningless.
    ASSERT_EQ(list.ItemIndex(), c.selected);
    int clicks = 0;
    int enters = 0;
    // The counters must stay at 0. No operation in the table may raise OnClick or OnEnter.
    list.OnClick = [&](vcl::TObject*) { ++clicks; };
    list.OnEnter = [&](vcl::TObject*) { ++enters; };

    c.operation(list);

    EXPECT_EQ(list.Items()->ToVector(), c.expectedItems);
    EXPECT_EQ(list.Items()->Count(), static_cast<int>(c.expectedItems.size()));
    EXPECT_EQ(list.ItemIndex(), c.expectedSelected);
    EXPECT_EQ(clicks, 0) << "programmatic changes raise no OnClick";
    EXPECT_EQ(enters, 0);
}

const Strings kABC = {"a", "b", "c"};

// The selection follows its entry. Insert(0) before index 1 moves it to 2, and Exchange(0, 2)
// carries a selection at 0 to 2. Deleting the selected entry leaves -1 and does not move on to the
// next. Insert at Count appends. A SetItemIndex outside 0..Count-1 gives -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ListBoxOperation,
    testing::Values(
        ListCase{"WriteSelectedItemKeepsSelection", kABC, 1, [](auto& l) { l.Items()->Put(1, "X"); },
                 {"a", "X", "c"}, 1},
        ListCase{"WriteOtherItemKeepsSelection", kABC, 2, [](auto& l) { l.Items()->Put(0, "X"); },
                 {"X", "b", "c"}, 2},
        // Latin-1 bytes that are no UTF-8: the list keeps them as they are.
        ListCase{"WriteKeepsEveryByte", kABC, 0, [](auto& l) { l.Items()->Put(2, "caf\xe9\xff.tga"); },
                 {"a", "b", "caf\xe9\xff.tga"}, 0},
        ListCase{"AddAppendsWithoutSorting", {"b", "c"}, 0, [](auto& l) { l.Items()->Add("0"); }, {"b", "c", "0"}, 0},
        ListCase{"AddToEmptySelectsNothing", {}, -1, [](auto& l) { l.Items()->Add("a"); }, {"a"}, -1},
        ListCase{"InsertBeforeSelectedKeepsItsEntry", kABC, 1, [](auto& l) { l.Items()->Insert(0, "X"); },
                 {"X", "a", "b", "c"}, 2},
        ListCase{"InsertAfterSelectedKeepsIndex", kABC, 1, [](auto& l) { l.Items()->Insert(2, "X"); },
                 {"a", "b", "X", "c"}, 1},
        ListCase{"InsertAtTheEndAppends", kABC, -1, [](auto& l) { l.Items()->Insert(3, "X"); },
                 {"a", "b", "c", "X"}, -1},
        ListCase{"DeleteSelectedLeavesNone", kABC, 1, [](auto& l) { l.Items()->Delete(1); }, {"a", "c"}, -1},
        ListCase{"DeleteBeforeSelectedKeepsItsEntry", kABC, 2, [](auto& l) { l.Items()->Delete(0); }, {"b", "c"}, 1},
        ListCase{"DeleteAfterSelectedKeepsIndex", kABC, 0, [](auto& l) { l.Items()->Delete(2); }, {"a", "b"}, 0},
        ListCase{"DeleteLastSelected", kABC, 2, [](auto& l) { l.Items()->Delete(2); }, {"a", "b"}, -1},
        ListCase{"ExchangeMovesSelectionForward", kABC, 0, [](auto& l) { l.Items()->Exchange(0, 2); },
                 {"c", "b", "a"}, 2},
        ListCase{"ExchangeMovesSelectionBack", kABC, 2, [](auto& l) { l.Items()->Exchange(0, 2); },
                 {"c", "b", "a"}, 0},
        ListCase{"ExchangeElsewhereKeepsSelection", kABC, 1, [](auto& l) { l.Items()->Exchange(0, 2); },
                 {"c", "b", "a"}, 1},
        ListCase{"ExchangeWithNoneSelected", kABC, -1, [](auto& l) { l.Items()->Exchange(1, 2); },
                 {"a", "c", "b"}, -1},
        ListCase{"ClearLeavesNone", kABC, 1, [](auto& l) { l.Items()->Clear(); }, {}, -1},
        ListCase{"ItemIndexInRange", kABC, -1, [](auto& l) { l.SetItemIndex(2); }, kABC, 2},
        ListCase{"ItemIndexPastEnd", kABC, 1, [](auto& l) { l.SetItemIndex(3); }, kABC, -1},
        ListCase{"ItemIndexNegative", kABC, 1, [](auto& l) { l.SetItemIndex(-5); }, kABC, -1},
        ListCase{"ItemIndexOnEmpty", {}, -1, [](auto& l) { l.SetItemIndex(0); }, {}, -1}),
    [](const testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

// Every index is one past either end. For Insert that means 4 or -1, since Insert(3) on three
// entries appends.
TEST(ListBoxModel, IndexesOutsideTheListRaiseAndChangeNothing)
{
    const std::vector<std::function<void(vcl::TStrings&)>> operations = {
        [](vcl::TStrings& s) { (void)s.Get(3); },       [](vcl::TStrings& s) { (void)s.Get(-1); },
        [](vcl::TStrings& s) { s.Put(3, "x"); },        [](vcl::TStrings& s) { s.Delete(3); },
        [](vcl::TStrings& s) { s.Delete(-1); },         [](vcl::TStrings& s) { s.Exchange(0, 3); },
        [](vcl::TStrings& s) { s.Exchange(-1, 0); },    [](vcl::TStrings& s) { s.Insert(4, "x"); },
        [](vcl::TStrings& s) { s.Insert(-1, "x"); },
    };
    // A fresh list for each operation, so one failure cannot leave state for the next.
    for (std::size_t k = 0; k < operations.size(); ++k) {
        vcl::TListBox list(nullptr);
        for (const std::string& item : kABC)
            list.Items()->Add(item);
        list.SetItemIndex(1);
        EXPECT_THROW(operations[k](*list.Items()), vcl::EStringListError) << "operation " << k;
        // A rejected index must leave the items and the selection as they were.
        EXPECT_EQ(list.Items()->ToVector(), kABC) << "operation " << k;
        EXPECT_EQ(list.ItemIndex(), 1) << "operation " << k;
    }
}

// Two list boxes side by side on a form.
struct TwoLists {
    // Declared before the lists so the form exists when their initialisers call AddList.
    vcl::TForm form{nullptr};
    vcl::TListBox* first = AddList(0);
    vcl::TListBox* second = AddList(100);

    vcl::TListBox* AddList(int left)
    {
        // The form is passed as owner, and SetParent below puts the list's widget on the form.
        auto* list = new vcl::TListBox(&form);
        list->SetBounds(left, 0, 100, 100);
        list->SetParent(&form);
        return list;
    }
    // Shows the form; its first tab stop, first, gets the focus.
    void Show()
    {
        form.Show();
        // The focus only moves in an active window, so the tests must wait for activation before
        // checking it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    }
    // The window's focus widget, also while the window is not shown.
    QWidget* FocusWidget() const { return form.Widget()->focusWidget(); }
};

// SetFocus raises OnEnter only when the focus comes from another control:
// before the window is shown (the layer raises it) and in the active window
// (Qt reports the move).
TEST(ListBoxFocus, OnEnterOnlyWhenTheFocusComesFromElsewhere)
{
    // The same steps run on a hidden form and then on a shown one, and must give the same OnEnter
    // sequence.
    for (const bool shown : {false, true}) {
        TwoLists lists;
        if (shown)
            lists.Show();
        std::vector<std::string> entered;
        lists.first->OnEnter = [&](vcl::TObject* sender) {
            EXPECT_EQ(sender, lists.first);
            entered.push_back("first");
        };
        lists.second->OnEnter = [&](vcl::TObject*) { entered.push_back("second"); };

        lists.second->SetFocus();
        // The second call finds the focus already there and must not raise OnEnter again.
        lists.second->SetFocus();
        EXPECT_EQ(lists.FocusWidget(), lists.second->Widget()) << "shown " << shown;
        // The focus widget is set in both cases, but Focused() is true only in the shown window.
        EXPECT_EQ(lists.second->Focused(), shown);
        lists.first->SetFocus();
        lists.first->SetFocus();
        EXPECT_FALSE(lists.second->Focused());
        lists.second->SetFocus();
        // Six SetFocus calls give three entries, one for each change of control.
        EXPECT_EQ(entered, (Strings{"second", "first", "second"})) << "shown " << shown;
    }
}

TEST(ListBoxFocus, TheTabKeyEnters)
{
    TwoLists lists;
    lists.Show();
    int enters = 0;
    lists.second->OnEnter = [&](vcl::TObject*) { ++enters; };
    // Tab moves the focus from first to the next tab stop, second, and that counts as one entry.
    QTest::keyClick(lists.first->Widget(), Qt::Key_Tab);
    EXPECT_TRUE(lists.second->Focused());
    EXPECT_EQ(enters, 1);
}

// A window that gets the focus back from another window (a dialog, a
// message box) gives it to the control that had it, which is not entered
// again: an OnEnter that shows a message box must not run once more when the
// box closes.
TEST(ListBoxFocus, TheWindowGettingTheFocusBackEntersNothing)
{
    TwoLists lists;
    lists.Show();
    int enters = 0;
    lists.first->OnEnter = [&](vcl::TObject*) { ++enters; };
    {
        // A second top-level window takes the activation. It is destroyed when the block ends.
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        EXPECT_FALSE(lists.first->Focused());
    }
    // Reactivating the form hands the focus back to first without raising its OnEnter.
    lists.form.Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lists.form.Widget()));
    EXPECT_TRUE(lists.first->Focused());
    EXPECT_EQ(enters, 0);
}

// A failing OnEnter is shown like any failing handler; the focus has moved all the same.
TEST(ListBoxFocus, ExceptionInOnEnterIsShownAndTheFocusMoves)
{
    // Captures the message boxes that would otherwise be shown, with their text and whether they
    // came from an exception.
    ModalScript modal;
    TwoLists lists;
    lists.first->OnEnter = [](vcl::TObject*) { throw vcl::Exception("cannot preview"); };
    // The exception is caught inside SetFocus and shown as a box, not passed on to the caller.
    EXPECT_NO_THROW(lists.first->SetFocus());
    EXPECT_EQ(lists.FocusWidget(), lists.first->Widget());
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].text, "cannot preview");
    // The box is marked as coming from an exception.
    EXPECT_TRUE(modal.Boxes()[0].exception);
}

TEST(ListBoxFocus, HiddenControlCannotTakeTheFocus)
{
    TwoLists lists;
    // Hidden before any focus call, so only the explicit SetFocus below can reach it.
    lists.second->SetVisible(false);
    int enters = 0;
    lists.second->OnEnter = [&](vcl::TObject*) { ++enters; };

    lists.first->SetFocus();
    // SetFocus on the hidden list throws. The focus stays on first and no OnEnter runs.
    EXPECT_THROW(lists.second->SetFocus(), vcl::Exception);
    EXPECT_EQ(lists.FocusWidget(), lists.first->Widget());
    EXPECT_EQ(enters, 0);
}

// The same list box drives a visible list: what it shows follows the model.
TEST(ListBoxModel, WidgetShowsItemsAndSelection)
{
    vcl::TForm form(nullptr);
    auto* list = new vcl::TListBox(&form);
    list->SetBounds(0, 0, 100, 100);
    list->SetParent(&form);
    ASSERT_NE(list->Widget(), nullptr);
    for (const std::string& item : kABC)
        list->Items()->Add(item);
    // Trace: a, b, c with index 2. Exchange(0, 2) gives c, b, a with index 0. Put(1, "B") gives c,
    // B, a. Delete(2) gives c, B with the selection still 0.
    list->SetItemIndex(2);
    list->Items()->Exchange(0, 2);
    list->Items()->Put(1, "B");
    list->Items()->Delete(2);

    // The test treats the list's widget as an item view, so the rows, current index and selection
    // can be read from Qt.
    auto* view = static_cast<QAbstractItemView*>(list->Widget());
    const QAbstractItemModel* shown = view->model();
    ASSERT_EQ(shown->rowCount(), 2);
    EXPECT_EQ(shown->index(0, 0).data().toString().toStdString(), "c");
    EXPECT_EQ(shown->index(1, 0).data().toString().toStdString(), "B");
    EXPECT_EQ(view->currentIndex().row(), 0);
    ASSERT_EQ(view->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedIndexes()[0].row(), 0);

    // -1 must clear Qt's selection too, not only ItemIndex.
    list->SetItemIndex(-1);
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    list->Items()->Clear();
    EXPECT_EQ(shown->rowCount(), 0);
}

TEST(StringList, KeepsOrderAndRejectsBadIndexes)
{
    vcl::TStringList list;
    // Add returns the index of the new entry.
    EXPECT_EQ(list.Add("z"), 0);
    EXPECT_EQ(list.Add("a"), 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list.ToVector(), (Strings{"a", "z"}));
    // Put only overwrites. Index 2 on a two-entry list throws, even though Insert would accept it.
    EXPECT_THROW(list.Put(2, "x"), vcl::EStringListError);
}

TEST(SysUtils, CommandLine)
{
    // The second argument sets ParamStr(0). The empty third argument still counts, so ParamCount
    // is 3.
    vcl::SetCommandLine({"a.tga", "-platform", ""}, "/opt/q/quiltrex");
    EXPECT_EQ(vcl::ParamCount(), 3);
    EXPECT_EQ(vcl::ParamStr(0), "/opt/q/quiltrex");
    EXPECT_EQ(vcl::ParamStr(1), "a.tga");
    EXPECT_EQ(vcl::ParamStr(2), "-platform");
    EXPECT_EQ(vcl::ParamStr(3), "");
    // An index past ParamCount gives an empty string.
    EXPECT_EQ(vcl::ParamStr(4), "");

    // Without a path given, ParamStr(0) is the running program's own file.
    vcl::SetCommandLine({});
    EXPECT_EQ(vcl::ParamCount(), 0);
    const std::string self = vcl::ParamStr(0);
    ASSERT_FALSE(self.empty());
    // The program's own path is expected to be absolute and to name the test binary.
    EXPECT_EQ(self.front(), '/');
    EXPECT_NE(self.find("quiltrex_window_tests"), std::string::npos) << self;
}

}  // namespace
}  // namespace quiltrex::test
