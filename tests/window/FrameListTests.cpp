// The frame list as a model: the main window created but not shown, its list
// operations called directly. Which names get in, how they are shown,
// where new entries land, the numbering, the selection, the Glue button, and
// when the list takes the focus (and so refreshes the preview).

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "app/UnitMain.h"
#include "tests/window/WindowFixture.h"
#include "vcl/Vcl.h"

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;

// Each test starts from a fresh FormMain made by the application's CreateForm and deletes it in
// TearDown, so no list contents, selection or focus carry over from one test to the next.
class FrameListTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty parameter list leaves ParamCount() at 0 (see SysUtils.CommandLine) while the
        // form is created, so the lists start empty unless a test adds files.
        vcl::SetCommandLine({});
        vcl::Application->CreateForm(FormMain);
        ASSERT_NE(FormMain, nullptr);
        // A hidden form still tracks its focus widget, but Focused() stays false there (see
        // ListBoxFocus), so the focus checks below go through FocusedControl().
        ASSERT_FALSE(FormMain->Widget()->isVisible()) << "the model tests run without showing the window";
    }
    // Deleting the form here lets the next test's CreateForm build a new one.
    void TearDown() override { delete FormMain; }

    // Passes the full count of the list, so every path is offered. With the default focus=false
    // the list is not entered and the preview log stays empty.
    static void Add(const Strings& paths, bool focus = false)
    {
        vcl::TStringList files(paths);
        FormMain->AddImageFiles(files.Count(), &files, focus);
    }
    // NameList holds the shown "NNN| name" entries and PathList the full paths. The tests expect
    // both to hold the same number of entries, in the same order.
    static Strings Names() { return FormMain->NameList->Items()->ToVector(); }
    static Strings Paths() { return FormMain->PathList->Items()->ToVector(); }
    static int Selected() { return FormMain->NameList->ItemIndex(); }
    // The Glue button is expected to be enabled exactly when the name list is not empty.
    static bool GlueEnabled() { return FormMain->ButtonGlue->Enabled(); }

    // These fixture members are built before SetUp and live for the whole test. PreviewLog::Runs()
    // records one index per preview run, which is the selection at that moment.
    ModalScript modal_;
    PreviewLog previews_;
    GlueCapture glue_;
};

// ---------------------------------------------------------------------------
// Adding files.

struct AddCase {
    const char* name;
    Strings before;      // added first, in one call
    int beforeSelected;  // then selected (-1: nothing)
    // Passed in a second Add call, also without the focus.
    Strings added;
    // Expected NameList and PathList after both calls, index by index.
    Strings names;
    Strings paths;
    // Expected ItemIndex after the second call, or -1.
    int selected;
};

// Prints only the case name, so failure messages name the case rather than dumping its vectors.
std::ostream& operator<<(std::ostream& out, const AddCase& c) { return out << c.name; }

class AddImageFilesCase : public FrameListTest, public testing::WithParamInterface<AddCase> {};

TEST_P(AddImageFilesCase, ListsSortsAndNumbers)
{
    const AddCase& c = GetParam();
    // With no earlier files the selection is not set, so the list starts empty with ItemIndex -1.
    if (!c.before.empty()) {
        Add(c.before);
        FormMain->NameList->SetItemIndex(c.beforeSelected);
    }
    Add(c.added);
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(Paths(), c.paths);
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_EQ(GlueEnabled(), !c.names.empty());
    // Add passes focus=false, so no preview may run even though the selection changes.
    EXPECT_TRUE(previews_.Runs().empty()) << "adding without the focus leaves the preview alone";
    EXPECT_EQ(FocusedControl(), nullptr);
}

// Only .bmp and .tga are accepted, in any letter case. A name without a dot is its own extension,
// so "bmp" is kept while "tga." and "xtga" are not. The shown name is the text after the last '\'
// or ':' ("D:\a:b\c:d.bmp" gives "d.bmp"), and '/' does not cut it. New entries are sorted by that
// name as unsigned bytes, so "C" comes before "a" and "f10" before "f2". Entries with equal names
// keep their order, and all new entries go before the old ones, with the selection following its
// entry.
INSTANTIATE_TEST_SUITE_P(
    Table, AddImageFilesCase,
    testing::Values(
        AddCase{"OneFrame", {}, -1, {"C:\\frames\\Walk01.TGA"}, {"000| Walk01.TGA"}, {"C:\\frames\\Walk01.TGA"}, 0},
        AddCase{"OnlyOtherExtensions", {}, -1, {"a.png", "b.bmp.zip", "C:\\my.frames\\walk"}, {}, {}, -1},
        AddCase{"AnyLetterCase", {}, -1, {"x.Bmp", "y.tGa"}, {"000| x.Bmp", "001| y.tGa"}, {"x.Bmp", "y.tGa"}, 0},
        AddCase{"NameWithoutDotIsItsOwnExtension", {}, -1, {"bmp", "tga.", "xtga"}, {"000| bmp"}, {"bmp"}, 0},
        AddCase{"OthersSkippedFramesKept", {}, -1, {"a.png", "b.tga", "c.jpg"}, {"000| b.tga"}, {"b.tga"}, 0},
        AddCase{"DriveColonSeparates", {}, -1, {"C:walk.tga"}, {"000| walk.tga"}, {"C:walk.tga"}, 0},
        AddCase{"SlashDoesNotSeparate", {}, -1, {"frames/walk.tga"}, {"000| frames/walk.tga"}, {"frames/walk.tga"}, 0},
        AddCase{"LastBackslashOrColon", {}, -1, {"D:\\a:b\\c:d.bmp"}, {"000| d.bmp"}, {"D:\\a:b\\c:d.bmp"}, 0},
        AddCase{"UpperCaseBeforeLowerCase",
                {},
                -1,
                {"b.tga", "a.tga", "C.tga"},
                {"000| C.tga", "001| a.tga", "002| b.tga"},
                {"C.tga", "a.tga", "b.tga"},
                0},
        AddCase{"ByteOrderNotNumberOrder",
                {},
                -1,
                {"f10.tga", "f2.tga", "f1.tga"},
                {"000| f1.tga", "001| f10.tga", "002| f2.tga"},
                {"f1.tga", "f10.tga", "f2.tga"},
                0},
        // "\xC3\xA9" is UTF-8 e-acute: its bytes compare as unsigned, above "z".
        AddCase{"BytesCompareUnsigned",
                {},
                -1,
                {"\xC3\xA9.tga", "z.tga"},
                {"000| z.tga", "001| \xC3\xA9.tga"},
                {"z.tga", "\xC3\xA9.tga"},
                0},
        AddCase{"NameOrderNotFolderOrder",
                {},
                -1,
                {"A:\\z\\b.tga", "Z:\\a\\a.tga"},
                {"000| a.tga", "001| b.tga"},
                {"Z:\\a\\a.tga", "A:\\z\\b.tga"},
                0},
        AddCase{"EqualNamesKeepTheirOrder",
                {},
                -1,
                {"E:\\two\\w.tga", "D:\\one\\w.tga"},
                {"000| w.tga", "001| w.tga"},
                {"E:\\two\\w.tga", "D:\\one\\w.tga"},
                0},
        AddCase{"NewEntriesGoFirstSelectionMoves",
                {"x.tga", "y.tga"},
                1,
                {"q.tga"},
                {"000| q.tga", "001| x.tga", "002| y.tga"},
                {"q.tga", "x.tga", "y.tga"},
                2},
        AddCase{"NewBeforeOldWhateverTheName",
                {"a.tga", "b.tga"},
                0,
                {"z.tga", "y.tga"},
                {"000| y.tga", "001| z.tga", "002| a.tga", "003| b.tga"},
                {"y.tga", "z.tga", "a.tga", "b.tga"},
                2},
        AddCase{"SameFileAgainStandsBeforeTheOlder",
                {"C:\\old\\walk.tga"},
                0,
                {"D:\\new\\walk.tga", "C:\\old\\walk.tga"},
                {"000| walk.tga", "001| walk.tga", "002| walk.tga"},
                {"D:\\new\\walk.tga", "C:\\old\\walk.tga", "C:\\old\\walk.tga"},
                2},
        AddCase{"NothingSelectedSelectsFirst",
                {"b.tga"},
                -1,
                {"c.tga"},
                {"000| c.tga", "001| b.tga"},
                {"c.tga", "b.tga"},
                0},
        AddCase{"NothingAcceptableKeepsListAndSelection",
                {"a.tga", "b.tga"},
                1,
                {"n.png"},
                {"000| a.tga", "001| b.tga"},
                {"a.tga", "b.tga"},
                1}),
    [](const testing::TestParamInfo<AddCase>& p) { return std::string(p.param.name); });

// The count argument limits how many entries are taken from the front of the list.
TEST_F(FrameListTest, TakesTheFirstCountFiles)
{
    vcl::TStringList files(Strings{"b.tga", "a.tga", "c.tga"});
    // Only "b.tga" and "a.tga" are taken, then sorted, so "c.tga" never appears.
    FormMain->AddImageFiles(2, &files, false);
    EXPECT_EQ(Names(), (Strings{"000| a.tga", "001| b.tga"}));
    // A count beyond the list takes the whole list.
    vcl::TStringList more(Strings{"d.tga"});
    // A count of 5 with one entry takes just "d.tga", which goes before the two older entries.
    FormMain->AddImageFiles(5, &more, false);
    EXPECT_EQ(Names(), (Strings{"000| d.tga", "001| a.tga", "002| b.tga"}));
}

// The focus starts on another control, so that moving it to the list is a real entry, which runs
// one preview for selection 0.
TEST_F(FrameListTest, AddWithFocusRefreshesThePreviewOnce)
{
    // Without this the list might count as already focused, and no entry would happen.
    FormMain->ButtonAdd->SetFocus();  // where a click on Add leaves it
    Add({"b.tga", "a.tga"}, true);
    EXPECT_EQ(FocusedControl(), FormMain->NameList);
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{0}));
    // The list has the focus already: a further Add does not enter it again.
    Add({"c.tga"}, true);
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{0}));
}

// Index 7 is past the end and clears the selection. Neither call may run the preview, because only
// entering the list does.
TEST_F(FrameListTest, SelectingByItemIndexDoesNotRefreshThePreview)
{
    Add({"a.tga", "b.tga"});
    FormMain->NameList->SetItemIndex(1);
    FormMain->NameList->SetItemIndex(7);
    EXPECT_TRUE(previews_.Runs().empty());
}

// ---------------------------------------------------------------------------
// Del, Up, Down and New.

enum class Button { Del, Up, Down, New };

struct EditCase {
    const char* name;
    // Upper-case names already in byte order, so the list keeps this order after sorting.
    Strings frames;  // added in this order, so they keep it when already sorted
    // Index selected before the click, or -1 for none.
    int selected;
    Button button;
    Strings names;
    Strings paths;
    int selectedAfter;
    bool changes;  // false: returns early, the focus stays on the button
};

std::ostream& operator<<(std::ostream& out, const EditCase& c) { return out << c.name; }

// The Edit fixture with an EditCase parameter.
class EditCaseTest : public FrameListTest, public testing::WithParamInterface<EditCase> {};

// Already in byte order, so Add keeps A, B, C at indexes 0 to 2.
const Strings kABC = {"A.bmp", "B.bmp", "C.bmp"};
const Strings kNamesABC = {"000| A.bmp", "001| B.bmp", "002| C.bmp"};

TEST_P(EditCaseTest, EditsBothListsAndMovesTheFocus)
{
    const EditCase& c = GetParam();
    Add(c.frames);
    FormMain->NameList->SetItemIndex(c.selected);
    // The same button is focused and then passed as Sender to its click handler.
    vcl::TButton* button = nullptr;
    switch (c.button) {
    case Button::Del: button = FormMain->ButtonDel; break;
    case Button::Up: button = FormMain->ButtonUp; break;
    case Button::Down: button = FormMain->ButtonDown; break;
    case Button::New: button = FormMain->ButtonNew; break;
    }
    button->SetFocus();  // a click gives the button the focus first
    // Drops any runs from setting up, so only the click's preview is counted.
    previews_.Clear();

    switch (c.button) {
    case Button::Del: FormMain->ButtonDelClick(button); break;
    case Button::Up: FormMain->ButtonUpClick(button); break;
    case Button::Down: FormMain->ButtonDownClick(button); break;
    case Button::New: FormMain->ButtonNewClick(button); break;
    }

    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(Paths(), c.paths);
    EXPECT_EQ(Selected(), c.selectedAfter);
    EXPECT_EQ(GlueEnabled(), !c.names.empty());
    // A change moves the focus from the button into the list, and that one entry runs the preview
    // with the new selection. For DelLastSelectsNothing this gives Runs() == {-1}.
    if (c.changes) {
        EXPECT_EQ(FocusedControl(), FormMain->NameList);
        EXPECT_EQ(previews_.Runs(), (std::vector<int>{c.selectedAfter})) << "one preview, for the new selection";
    } else {
        EXPECT_EQ(FocusedControl(), button) << "an early return leaves the focus alone";
        EXPECT_TRUE(previews_.Runs().empty());
    }
}

// Del keeps the selection at the same index, which is now the next entry, or -1 when the last
// entry went. Up and Down swap the entry with its neighbour and the selection follows it. Doing
// nothing returns early: no selection, Up on the first entry, Down on the last. New empties both
// lists even when they are already empty and still takes the focus.
INSTANTIATE_TEST_SUITE_P(
    Table, EditCaseTest,
    testing::Values(
        EditCase{"DelMiddleSelectsTheNext", kABC, 1, Button::Del, {"000| A.bmp", "001| C.bmp"}, {"A.bmp", "C.bmp"}, 1,
                 true},
        EditCase{"DelFirst", kABC, 0, Button::Del, {"000| B.bmp", "001| C.bmp"}, {"B.bmp", "C.bmp"}, 0, true},
        EditCase{"DelLastSelectsNothing", kABC, 2, Button::Del, {"000| A.bmp", "001| B.bmp"}, {"A.bmp", "B.bmp"}, -1,
                 true},
        EditCase{"DelOnlyEntryEmptiesTheList", {"A.bmp"}, 0, Button::Del, {}, {}, -1, true},
        EditCase{"DelWithoutSelection", kABC, -1, Button::Del, kNamesABC, kABC, -1, false},
        EditCase{"DelOnEmptyList", {}, -1, Button::Del, {}, {}, -1, false},
        EditCase{"UpLast", kABC, 2, Button::Up, {"000| A.bmp", "001| C.bmp", "002| B.bmp"},
                 {"A.bmp", "C.bmp", "B.bmp"}, 1, true},
        EditCase{"UpSecond", kABC, 1, Button::Up, {"000| B.bmp", "001| A.bmp", "002| C.bmp"},
                 {"B.bmp", "A.bmp", "C.bmp"}, 0, true},
        EditCase{"UpFirst", kABC, 0, Button::Up, kNamesABC, kABC, 0, false},
        EditCase{"UpWithoutSelection", kABC, -1, Button::Up, kNamesABC, kABC, -1, false},
        EditCase{"UpSingleEntry", {"A.bmp"}, 0, Button::Up, {"000| A.bmp"}, {"A.bmp"}, 0, false},
        EditCase{"DownFirst", kABC, 0, Button::Down, {"000| B.bmp", "001| A.bmp", "002| C.bmp"},
                 {"B.bmp", "A.bmp", "C.bmp"}, 1, true},
        EditCase{"DownSecond", kABC, 1, Button::Down, {"000| A.bmp", "001| C.bmp", "002| B.bmp"},
                 {"A.bmp", "C.bmp", "B.bmp"}, 2, true},
        EditCase{"DownLast", kABC, 2, Button::Down, kNamesABC, kABC, 2, false},
        EditCase{"DownWithoutSelection", kABC, -1, Button::Down, kNamesABC, kABC, -1, false},
        EditCase{"DownSingleEntry", {"A.bmp"}, 0, Button::Down, {"000| A.bmp"}, {"A.bmp"}, 0, false},
        EditCase{"NewEmptiesBothLists", kABC, 1, Button::New, {}, {}, -1, true},
        EditCase{"NewOnEmptyListStillTakesTheFocus", {}, -1, Button::New, {}, {}, -1, true}),
    [](const testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

TEST_F(FrameListTest, UpAndDownKeepPathsWithTheirNames)
{
    // Names that sort differently from their folders, so a path left behind shows.
    Add({"Z:\\1\\a.tga", "Y:\\2\\b.tga", "X:\\3\\c.tga"});
    // After sorting by name the order is a, b, c with paths Z:, Y:, X:. Two Downs carry "a" to the
    // end, and its path must go with it.
    FormMain->NameList->SetItemIndex(0);
    // A nullptr Sender is accepted.
    FormMain->ButtonDownClick(nullptr);
    FormMain->ButtonDownClick(nullptr);
    EXPECT_EQ(Names(), (Strings{"000| b.tga", "001| c.tga", "002| a.tga"}));
    EXPECT_EQ(Paths(), (Strings{"Y:\\2\\b.tga", "X:\\3\\c.tga", "Z:\\1\\a.tga"}));
    EXPECT_EQ(Selected(), 2);
    // Up from index 2 swaps "a" back with "c", and the selection follows it to 1.
    FormMain->ButtonUpClick(nullptr);
    EXPECT_EQ(Paths(), (Strings{"Y:\\2\\b.tga", "Z:\\1\\a.tga", "X:\\3\\c.tga"}));
    EXPECT_EQ(Selected(), 1);
}

// ---------------------------------------------------------------------------
// Numbering.

TEST_F(FrameListTest, RenumberNamesReplacesEachPrefix)
{
    // Only NameList is rewritten below. PathList keeps its two paths, since RenumberNames is
    // expected to touch the names alone.
    Add({"a.tga", "b.tga"});
    vcl::TStrings* names = FormMain->NameList->Items();
    names->Clear();
    // Malformed prefixes, a second "| " inside a name, and names shorter than a prefix.
    for (const char* name : {"---| a.tga", "017| b| c.tga", "xyz", "12345", "123456", "1000| d.tga"})
        names->Add(name);
    FormMain->NameList->SetItemIndex(3);
    // The expected names show the rule: the number is replaced and the text after the first "| "
    // is kept. With no "| " the first five characters are dropped, so "xyz" and "12345" leave
    // nothing and "123456" leaves "6".
    RenumberNames();
    EXPECT_EQ(Names(), (Strings{"000| a.tga", "001| b| c.tga", "002| ", "003| ", "004| 6", "005| d.tga"}));
    // Renumbering keeps the selected index.
    EXPECT_EQ(Selected(), 3);
}

// From index 1000 on the prefix has more than three digits. The list keeps
// its order and every name stays with its path.
TEST_F(FrameListTest, ListsOfAThousandEntriesAndMore)
{
    Strings frames;
    // The zero-padded frame numbers make byte order match number order, so the list keeps this
    // order.
    for (int k = 0; k < 1002; ++k) {
        char path[32];
        std::snprintf(path, sizeof path, "D:\\f\\w%04d.tga", k);
        frames.push_back(path);
    }
    Add(frames);
    Strings names = Names();
    ASSERT_EQ(names.size(), 1002u);
    // The prefix uses at least three digits and grows to four at index 1000.
    EXPECT_EQ(names[999], "999| w0999.tga");
    EXPECT_EQ(names[1000], "1000| w1000.tga");
    EXPECT_EQ(names[1001], "1001| w1001.tga");

    // A new entry still goes first and the older ones keep their order,
    // though '1000| ' sorts before '101| ' byte by byte.
    FormMain->NameList->SetItemIndex(1001);
    Add({"a.tga"});
    names = Names();
    const Strings paths = Paths();
    ASSERT_EQ(names.size(), 1003u);
    EXPECT_EQ(names[0], "000| a.tga");
    // Every old entry moves down by one, so index 101 holds frame w0100.
    EXPECT_EQ(names[101], "101| w0100.tga");
    EXPECT_EQ(names[1001], "1001| w1000.tga");
    EXPECT_EQ(names[1002], "1002| w1001.tga");
    EXPECT_EQ(Selected(), 1002);
    // Each entry i must be numbered i and hold frame i-1, and its path must end in the name after
    // "| ".
    for (int i = 1; i < 1003; ++i) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%03d| w%04d.tga", i, i - 1);
        ASSERT_EQ(names[std::size_t(i)], expected);
        ASSERT_EQ(paths[std::size_t(i)], "D:\\f\\" + names[std::size_t(i)].substr(names[std::size_t(i)].find("| ") + 2));
    }

    // Deleting and moving renumber past 1000 the same way.
    FormMain->NameList->SetItemIndex(0);
    // Deletes "a.tga" at index 0, so every entry moves back and w1000 is at 1000 again.
    FormMain->ButtonDelClick(nullptr);
    EXPECT_EQ(Names()[1000], "1000| w1000.tga");
    FormMain->NameList->SetItemIndex(1001);
    // Swaps w1001 at 1001 with w1000 at 1000. The selection follows to 1000 and the path moves
    // with its name.
    FormMain->ButtonUpClick(nullptr);
    EXPECT_EQ(Names()[1000], "1000| w1001.tga");
    EXPECT_EQ(Names()[1001], "1001| w1000.tga");
    EXPECT_EQ(Paths()[1000], "D:\\f\\w1001.tga");
    EXPECT_EQ(Selected(), 1000);
}

}  // namespace
}  // namespace quiltrex::test
