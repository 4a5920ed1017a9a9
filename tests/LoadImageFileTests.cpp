// Loading frame files by name: which names reach which reader, the failures
// without a text of their own (unknown endings, missing or unreadable files)
// and the reader's codes for bad content.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/FrameFile.h"
#include "imaging/LoadImageFile.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

// 2 x 2, 24 bits: bottom row (10,20,30) (40,50,60), top row (70,80,90)
// (100,110,120).
Bytes SmallBmp()
{
    ByteBuilder b;
    b.Raw({'B', 'M'}).U32(70).U32(0).U32(54).U32(40).I32(2).I32(2).U16(1).U16(24).U32(0);
    b.U32(16).U32(0).U32(0).U32(0).U32(0);
    b.Raw({30, 20, 10, 60, 50, 40, 0, 0, 90, 80, 70, 120, 110, 100, 0, 0});
    return b.Get();
}

const Bytes kSmallBmpPixels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};

// 1 x 1, 32 bits: blue 1, green 2, red 3, alpha 4.
Bytes SmallTga()
{
    ByteBuilder b;
    b.Raw({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(1).U16(1).U8(32).U8(0);
    b.Raw({1, 2, 3, 4});
    return b.Get();
}

// Runs a test body in another working folder and returns to the old one.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(LoadImageFile, ReadsBmpBottomLeftPixelFirst)
{
    TempDir dir;
    WriteFile(dir.Path("frame.bmp"), SmallBmp());
    MessageRecorder messages;
    const Result<PixelBuffer> image = LoadImageFile(dir.Path("frame.bmp"));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_FALSE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), kSmallBmpPixels);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST(LoadImageFile, ReadsThirtyTwoBitTgaWithAlpha)
{
    TempDir dir;
    WriteFile(dir.Path("frame.tga"), SmallTga());
    const Result<PixelBuffer> image = LoadImageFile(dir.Path("frame.tga"));
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{3, 2, 1, 4}));
}

TEST(LoadImageFile, ReaderIsChosenByTheLastThreeCharactersOfTheName)
{
    enum class Content { Bmp, Tga };
    struct Case {
        std::string name;
        Content content;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"upper.BMP", Content::Bmp, true},
        {"mixed.Bmp", Content::Bmp, true},
        {"odd.bMp", Content::Bmp, true},
        {"upper.TGA", Content::Tga, true},
        {"mixed.Tga", Content::Tga, true},
        // No dot is needed, and nothing before the three characters counts.
        {"framebmp", Content::Bmp, true},
        {"frame.xbmp", Content::Bmp, true},
        {"frametga", Content::Tga, true},
        {"frame.png.tga", Content::Tga, true},
        // Other endings give nothing, without a message, whatever the content.
        {"frame.png", Content::Bmp, false},
        {"frame.jpg", Content::Tga, false},
        {"frame.bmp.zip", Content::Bmp, false},
        {"frame.bm", Content::Bmp, false},
        {"frame.bmp ", Content::Bmp, false},
        {"frame.tg", Content::Tga, false},
        // Only A..Z are folded: 0xE2 is not 'b' with the top bit set, and
        // 0xC2 is not 'B'.
        {"frame.\xE2mp", Content::Bmp, false},
        {"frame.\xC2MP", Content::Bmp, false},
    };

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        WriteFile(path, c.content == Content::Bmp ? SmallBmp() : SmallTga());
        MessageRecorder messages;
        const Result<PixelBuffer> image = LoadImageFile(path);
        EXPECT_EQ(image.has_value(), c.loads);
        if (image) {
            EXPECT_EQ(image->width, c.content == Content::Bmp ? 2 : 1);
        } else {
            EXPECT_EQ(image.error(), ErrorCode::NotAFrameFileName);
            EXPECT_FALSE(HasText(image.error()));
        }
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(LoadImageFile, ThreeCharacterPathIsEnough)
{
    TempDir dir;
    WriteFile(dir.Path("bmp"), SmallBmp());
    WriteFile(dir.Path("TGA"), SmallTga());
    WorkingFolder here(dir.Root());
    EXPECT_TRUE(LoadImageFile("bmp").has_value());
    EXPECT_TRUE(LoadImageFile("TGA").has_value());
}

TEST(LoadImageFile, PathsShorterThanThreeCharactersGiveNothing)
{
    TempDir dir;
    WriteFile(dir.Path("mp"), SmallBmp());
    WorkingFolder here(dir.Root());
    for (const char* path : {"", "p", "mp"}) {
        SCOPED_TRACE(path);
        MessageRecorder messages;
        EXPECT_EQ(LoadImageFile(path).error(), ErrorCode::NotAFrameFileName);
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(LoadImageFile, FilesThatCannotBeReadFailWithoutAText)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.bmp"));
    std::filesystem::create_directory(dir.Path("folder.tga"));
    for (const std::string& path : {dir.Path("missing.bmp"), dir.Path("missing.tga"), dir.Path("no/such/x.bmp"),
                                    dir.Path("folder.bmp"), dir.Path("folder.tga")}) {
        SCOPED_TRACE(path);
        MessageRecorder messages;
        const Result<PixelBuffer> image = LoadImageFile(path);
        EXPECT_EQ(image.error(), ErrorCode::CannotReadFile);
        EXPECT_FALSE(HasText(image.error()));
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(LoadImageFile, BadContentFailsWithTheReadersCode)
{
    struct Case {
        std::string name;
        Bytes content;
        std::string message;
    };
    Bytes twoLetters = SmallBmp();
    twoLetters[1] = 'A';
    const std::vector<Case> cases = {
        // A Targa image under a bitmap name goes to the BMP reader.
        {"frame.bmp", SmallTga(), "Wrond BMP format"},
        {"frame.bmp", twoLetters, "Wrond BMP format"},
        // An empty file reaches its reader with length 0.
        {"empty.bmp", {}, "Wrond BMP format"},
        {"empty.tga", {}, "Truncated TGA file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " expecting " + c.message);
        const std::string path = dir.Path(c.name);
        WriteFile(path, c.content);
        MessageRecorder messages;
        const Result<PixelBuffer> image = LoadImageFile(path);
        EXPECT_FALSE(image.has_value());
        EXPECT_EQ(ErrorText(image.error()), c.message);
        EXPECT_TRUE(messages.Texts().empty()) << "loading shows nothing itself";
    }
}

// The frame-list rule: the text after the last "." (or the whole path) must
// be bmp or tga in any letter case. Stricter than the loader's three-letter
// ending, so every name it accepts can also be loaded.
TEST(IsFrameFileName, AcceptsOnlyBmpAndTgaExtensions)
{
    struct Case {
        std::string path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"C:\\frames\\Walk01.TGA", true},
        {"x.Bmp", true},
        {"y.tGa", true},
        {"bmp", true},  // no dot: the whole name is the extension
        {"frames/walk.tga", true},
        {"a.png", false},
        {"b.bmp.zip", false},
        {"C:\\my.frames\\walk", false},
        {"xbmp", false},  // loadable, but not a frame name for the list
        {"walk.", false},
        {"", false},
        {".tga", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsFrameFileName(c.path), c.accepted);
    }
}

}  // namespace
}  // namespace quiltrex::test
