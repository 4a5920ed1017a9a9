// A long seeded run of random edits on the frame list, checked after every
// step against a plain model of what the list must hold: each display name
// stays with its path, carries its own index, the selection is valid, and
// Glue is enabled exactly while the list holds an entry. The run includes
// lists of more than 1000 entries.
//
// QUILTREX_STRESS_SEED picks another seed; a failure names the seed and the
// step, so the run can be repeated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/UnitMain.h"
#include "imaging/PathSplit.h"
#include "tests/window/WindowFixture.h"
#include "vcl/Vcl.h"

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;

// What the list must hold: the paths in order and the selected index.
struct ExpectedList {
    Strings paths;
    int selected = -1;
};

bool Accepted(const std::string& path)
{
    // The last dot's extension, or a path without any dot whole.
    std::string extension;
    if (HasExtension(path, LeadingDot::StartsExtension))
        extension = ExtensionOf(path, LeadingDot::StartsExtension);
    else if (FolderOf(path).empty())
        extension = path;
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "bmp" || extension == "tga";
}

std::string NamePart(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string Prefix(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "%3.3i| ", index);
    return text;
}

// The frame files among the first count paths go first, in byte order of
// their names (equal names in the order given); the older entries follow.
void ExpectAdd(ExpectedList& list, const Strings& files, int count)
{
    Strings added;
    for (int k = 0; k < count; ++k)
        if (Accepted(files[std::size_t(k)]))
            added.push_back(files[std::size_t(k)]);
    std::stable_sort(added.begin(), added.end(), [](const std::string& a, const std::string& b) {
        const std::string x = NamePart(a), y = NamePart(b);
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](char p, char q) { return (unsigned char)p < (unsigned char)q; });
    });
    if (list.selected >= 0)
        list.selected += static_cast<int>(added.size());
    list.paths.insert(list.paths.begin(), added.begin(), added.end());
    if (list.selected < 0 && !list.paths.empty())
        list.selected = 0;
}

class RandomFrames {
public:
    explicit RandomFrames(unsigned seed) : random_(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }

    // A path of mixed folders, names, letter cases and endings; drawn from
    // a small pool, so that the same path and the same name come back often.
    std::string Path()
    {
        static const char* const folders[] = {"", "C:\\art\\", "C:", "frames/", "/home/ann/walk/", "D:\\x.y\\",
                                              "..\\up\\", "a:b\\", "art|x\\"};
        static const char* const names[] = {"walk01", "walk02", "Walk10", "walk2", "f1", "f10", "f2", "Run",
                                            "jump_a", "Z", "x| y", "---", "\xc3\xa4pfel", "bmp", "tga", ""};
        static const char* const endings[] = {".tga", ".TGA", ".bmp", ".Bmp", ".tGa", "", ".png",
                                              ".tga.zip", ".bmp.", ".jpg", ".tga", ".bmp"};
        return std::string(folders[Below(std::size(folders))]) + names[Below(std::size(names))] +
               endings[Below(std::size(endings))];
    }

    Strings Batch(int size)
    {
        Strings batch;
        for (int i = 0; i < size; ++i)
            batch.push_back(Path());
        return batch;
    }

private:
    std::mt19937 random_;
};

unsigned Seed()
{
    if (const char* text = std::getenv("QUILTREX_STRESS_SEED"))
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return 20261216u;
}

class FrameListStressTest : public testing::Test {
protected:
    void SetUp() override
    {
        vcl::SetCommandLine({});
        vcl::Application->CreateForm(FormMain);
        ASSERT_NE(FormMain, nullptr);
    }
    void TearDown() override { delete FormMain; }

    ModalScript modal_;
    PreviewLog previews_;
    GlueCapture glue_;
};

// Compares the list with the model; returns false after the first mismatch.
testing::AssertionResult Matches(const ExpectedList& expected)
{
    const Strings names = FormMain->NameList->Items()->ToVector();
    const Strings paths = FormMain->PathList->Items()->ToVector();
    if (names.size() != paths.size())
        return testing::AssertionFailure() << names.size() << " names but " << paths.size() << " paths";
    if (paths.size() != expected.paths.size())
        return testing::AssertionFailure() << paths.size() << " entries, expected " << expected.paths.size();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] != expected.paths[i])
            return testing::AssertionFailure()
                   << "entry " << i << " has path '" << paths[i] << "', expected '" << expected.paths[i] << "'";
        const std::string name = Prefix(static_cast<int>(i)) + NamePart(paths[i]);
        if (names[i] != name)
            return testing::AssertionFailure()
                   << "entry " << i << " is shown as '" << names[i] << "', expected '" << name << "'";
    }
    const int selected = FormMain->NameList->ItemIndex();
    if (selected != expected.selected)
        return testing::AssertionFailure() << "selected " << selected << ", expected " << expected.selected;
    if (selected < -1 || selected >= static_cast<int>(paths.size()))
        return testing::AssertionFailure() << "selection " << selected << " outside the list";
    if (FormMain->ButtonGlue->Enabled() != !paths.empty())
        return testing::AssertionFailure() << "Glue is " << (FormMain->ButtonGlue->Enabled() ? "enabled" : "disabled")
                                           << " with " << paths.size() << " entries";
    return testing::AssertionSuccess();
}

TEST_F(FrameListStressTest, TenThousandRandomEditsKeepNamesPathsAndSelectionInStep)
{
    const unsigned seed = Seed();
    RandomFrames random(seed);
    ExpectedList expected;
    std::size_t longest = 0;
    int adds = 0, dels = 0, ups = 0, downs = 0, news = 0, selections = 0;

    constexpr int kSteps = 10000;
    for (int step = 0; step < kSteps; ++step) {
        const int n = static_cast<int>(expected.paths.size());
        const int roll = random.Below(1000);
        if (roll < 330) {
            // A batch of names; now and then a large one, so that the list
            // grows past 1000 entries between the rare New.
            Strings files = random.Batch(random.Chance(4) ? 100 + random.Below(300) : 1 + random.Below(6));
            const int count = random.Chance(10) ? random.Below(static_cast<int>(files.size()) + 1)
                                                : static_cast<int>(files.size());
            vcl::TStringList list(files);
            FormMain->AddImageFiles(count, &list, random.Chance(50));
            ExpectAdd(expected, files, count);
            ++adds;
        } else if (roll < 530) {
            FormMain->ButtonDelClick(nullptr);
            if (expected.selected >= 0) {
                expected.paths.erase(expected.paths.begin() + expected.selected);
                if (expected.selected >= static_cast<int>(expected.paths.size()))
                    expected.selected = -1;
            }
            ++dels;
        } else if (roll < 680) {
            FormMain->ButtonUpClick(nullptr);
            if (n >= 2 && expected.selected >= 1) {
                std::swap(expected.paths[std::size_t(expected.selected - 1)],
                          expected.paths[std::size_t(expected.selected)]);
                --expected.selected;
            }
            ++ups;
        } else if (roll < 830) {
            FormMain->ButtonDownClick(nullptr);
            if (n >= 2 && expected.selected >= 0 && expected.selected <= n - 2) {
                std::swap(expected.paths[std::size_t(expected.selected)],
                          expected.paths[std::size_t(expected.selected + 1)]);
                ++expected.selected;
            }
            ++downs;
        } else if (roll < 832) {
            FormMain->ButtonNewClick(nullptr);
            expected = ExpectedList{};
            ++news;
        } else {
            // A click on an entry, or a selection set from outside the
            // list's range, which leaves nothing selected.
            const int index = random.Below(n + 3) - 1;
            FormMain->NameList->SetItemIndex(index);
            expected.selected = index >= 0 && index < n ? index : -1;
            ++selections;
        }
        longest = std::max(longest, expected.paths.size());
        ASSERT_TRUE(Matches(expected)) << "seed " << seed << ", step " << step;
    }

    // The run covered every operation, and lists past 1000 entries.
    EXPECT_GT(longest, 1000u) << "seed " << seed;
    for (int count : {adds, dels, ups, downs, news, selections})
        EXPECT_GT(count, 0) << "seed " << seed;
}

}  // namespace
}  // namespace quiltrex::test
