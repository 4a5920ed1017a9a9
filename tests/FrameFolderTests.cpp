// Frames given as a folder: the natural order of names, and which entries of
// a folder are its frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sheet/FrameFolders.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

struct OrderCase {
    const char* name;
    std::string before;
    std::string after;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

class NaturalOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(NaturalOrder, FirstComesBeforeSecond)
{
    const OrderCase& c = GetParam();
    EXPECT_TRUE(NaturalLess(c.before, c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(NaturalLess(c.after, c.before)) << c.after << " < " << c.before;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FrameFolders, NaturalOrder, testing::Values(
    OrderCase{"NumbersByValue",          "walk2.png", "walk10.png"},
    OrderCase{"NumbersOfManyDigits",     "walk999.png", "walk1000.png"},
    // Wider than 64 bits: compared by their digits, never overflowing.
    OrderCase{"NumbersBeyond64Bits",     "f99999999999999999999", "f100000000000000000000"},
    OrderCase{"LeadingZerosIgnored",     "walk9.png", "walk010.png"},
    // Equal as numbers: the bytes decide ('0' before '1', shorter first).
    OrderCase{"TieBrokenByBytes",        "walk01.png", "walk1.png"},
    OrderCase{"TieOfZeros",              "f0", "f00"},
    OrderCase{"ZerosThenDotBeforeLetter", "walk1.png", "walk001a.png"},
    OrderCase{"DotBeforeLetter",         "walk1.png", "walk1a.png"},
    OrderCase{"DigitRunBeforeOtherRun",  "1a", "a1"},
    // '-' is a smaller byte than '9', but a digit run comes first.
    OrderCase{"DigitRunFirstWhateverTheBytes", "9.png", "-a.png"},
    // The text run "walk" ends before "walk.png": in byte order '.' < '1'.
    OrderCase{"TextRunEndingFirst",      "walk1", "walk.png"},
    OrderCase{"PrefixFirst",             "walk", "walk1"},
    OrderCase{"ShorterTextRunFirst",     "a1", "ab1"},
    OrderCase{"LaterNumberDecides",      "a1b2", "a1b10"},
    // Names alike up to a point are still cut into runs from the start: the
    // shared "x1" belongs to the numbers 1 and 12, the shared "ab" to the
    // runs "ab" and "abc", the shared "f00" to 009 and 010.
    OrderCase{"SharedDigitsStayInTheirNumber", "x1a", "x12"},
    OrderCase{"SharedLettersStayInTheirRun", "ab1", "abc"},
    OrderCase{"SharedZerosStayInTheirNumber", "f009.png", "f010.png"},
    OrderCase{"SharedPrefixThenLongerNumber", "frame99.png", "frame100.png"},
    // Other runs by bytes: capitals before small letters, bytes above 127 last.
    OrderCase{"CapitalsFirst",           "Walk3.png", "walk1.png"},
    OrderCase{"ExtensionCase",           "walk1.PNG", "walk1.png"},
    OrderCase{"HighBytesLast",           "aZ", "a\xC3\xA9"},
    OrderCase{"EmptyFirst",              "", "a"}),
    [](const testing::TestParamInfo<OrderCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(NaturalOrder, NoNameBeforeItself)
{
    for (const char* name : {"", "walk", "walk01.png", "007"})
        EXPECT_FALSE(NaturalLess(name, name)) << name;
}

class FrameFolder : public testing::Test {
protected:
    void Touch(const std::string& name) { WriteFile(dir_.Path(name), Bytes{1}); }

    TempDir dir_;
};

TEST_F(FrameFolder, ListsFrameFilesInNaturalOrder)
{
    for (const char* name : {"walk10.tga", "walk2.png", "walk1.bmp", "walk01.tga", "Walk3.TGA", "walk1a.Png"})
        Touch(name);
    // Not frames: hidden names, other extensions, and subfolders, even with a
    // frame's name or frames inside.
    for (const char* name : {".walk0.png", ".hidden", "notes.txt", "walk.gif", "walkpng"})
        Touch(name);
    std::filesystem::create_directory(dir_.Path("sub.png"));
    std::filesystem::create_directory(dir_.Path("deeper"));
    WriteFile(dir_.Path("deeper/walk0.png"), Bytes{1});

    const FolderFrames listed = ListFrameFolder(dir_.Root().string());
    EXPECT_FALSE(listed.error);
    const std::string d = dir_.Root().string() + "/";
    // walk1.bmp and walk01.tga differ in their last runs, so the tie-break
    // does not come into play: .bmp goes before .tga.
    EXPECT_EQ(listed.paths, (Names{d + "Walk3.TGA", d + "walk1.bmp", d + "walk01.tga", d + "walk1a.Png",
                                   d + "walk2.png", d + "walk10.tga"}));
}

TEST_F(FrameFolder, PathsJoinTheFolderAsGiven)
{
    Touch("a.png");
    const std::string root = dir_.Root().string();
    EXPECT_EQ(ListFrameFolder(root + "/").paths, Names{root + "/a.png"});
    EXPECT_EQ(ListFrameFolder(root + "/.").paths, Names{root + "/./a.png"});
}

TEST_F(FrameFolder, LinksAreFollowed)
{
    Touch("real.png");
    std::filesystem::create_directory(dir_.Path("folder"));
    std::filesystem::create_symlink("real.png", dir_.Path("link.png"));
    std::filesystem::create_directory_symlink("folder", dir_.Path("linked.png"));
    const std::string d = dir_.Root().string() + "/";
    EXPECT_EQ(ListFrameFolder(dir_.Root().string()).paths, (Names{d + "link.png", d + "real.png"}));
}

TEST_F(FrameFolder, EmptyAndMissingFolders)
{
    Touch("readme.txt");
    const FolderFrames empty = ListFrameFolder(dir_.Root().string());
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.paths.empty());

    const FolderFrames missing = ListFrameFolder(dir_.Path("missing"));
    EXPECT_TRUE(missing.error);
    EXPECT_TRUE(missing.paths.empty());
    const FolderFrames file = ListFrameFolder(dir_.Path("readme.txt"));
    EXPECT_TRUE(file.error);
}

}  // namespace
}  // namespace quiltrex::test
