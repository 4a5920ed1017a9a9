// PNG output: the colour and alpha pictures built from a sheet, and the files
// WritePng makes of them, read back with libpng's reader and checked chunk by
// chunk; plus the outcomes when the file cannot be created or written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Png.h"
#include "tests/PngReader.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

Bytes FilledImage(const PixelBuffer& sheet, PngImage image)
{
    Bytes rgb(sheet.PixelCount() * 3, 0xCD);
    FillPngImage(sheet, image, rgb.data());
    return rgb;
}

// The file holds IHDR, one or more IDAT, then IEND, and nothing else.
::testing::AssertionResult HasOnlyHeaderDataAndEnd(const std::string& path)
{
    const std::optional<std::vector<std::string>> chunks = PngChunkTypes(ReadFile(path));
    if (!chunks)
        return ::testing::AssertionFailure() << "not a well-formed chunk sequence";
    std::string listed;
    for (const std::string& type : *chunks)
        listed += type + " ";
    const std::vector<std::string>& c = *chunks;
    bool ok = c.size() >= 3 && c.front() == "IHDR" && c.back() == "IEND";
    for (std::size_t i = 1; ok && i + 1 < c.size(); ++i)
        ok = c[i] == "IDAT";
    if (!ok)
        return ::testing::AssertionFailure() << "chunks: " << listed;
    return ::testing::AssertionSuccess();
}

// Reads the file back and checks the header the writer must set.
std::optional<DecodedPng> ReadRgbPng(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::optional<DecodedPng> png = ReadPng(path);
    EXPECT_TRUE(png.has_value());
    if (!png)
        return png;
    EXPECT_EQ(png->width, width);
    EXPECT_EQ(png->height, height);
    EXPECT_EQ(png->bitDepth, 8);
    EXPECT_EQ(png->colourType, 2);  // truecolour, no alpha, no palette
    EXPECT_EQ(png->interlace, 0);
    EXPECT_EQ(png->compression, 0);
    EXPECT_EQ(png->filter, 0);
    EXPECT_TRUE(HasOnlyHeaderDataAndEnd(path));
    if (png->colourType != 2 || png->bitDepth != 8)
        return std::nullopt;
    return png;
}

TEST(PngWrite, BottomRowOfTheSheetBecomesTheLastRowOfTheFile)
{
    // 1 x 2: bottom pixel red, top pixel blue.
    const PixelBuffer sheet = MakeSheet(1, 2, {255, 0, 0, 255, 0, 0, 255, 255});
    const Bytes rgb = FilledImage(sheet, PngImage::Colour);
    ASSERT_EQ(rgb, (Bytes{255, 0, 0, 0, 0, 255}));

    TempDir dir;
    const std::string path = dir.Path("sheet.png");
    ASSERT_EQ(WritePng(path, rgb.data(), 1, 2), WriteStatus::Written);
    const std::optional<DecodedPng> png = ReadRgbPng(path, 1, 2);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->rows, (Bytes{0, 0, 255, 255, 0, 0}));
}

TEST(PngWrite, ColourAndAlphaPicturesOfASheet)
{
    // Left to right: transparent but coloured, half transparent, opaque, and
    // a cell no frame covered.
    const PixelBuffer sheet =
        MakeSheet(4, 1, {200, 10, 30, 0, 1, 2, 3, 128, 40, 50, 60, 255, 0, 0, 0, 0});
    struct Case {
        const char* name;
        PngImage image;
        Bytes rgb;
    };
    const std::vector<Case> cases = {
        {"colour", PngImage::Colour, {200, 10, 30, 1, 2, 3, 40, 50, 60, 0, 0, 0}},
        {"alpha", PngImage::Alpha, {0, 0, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes rgb = FilledImage(sheet, c.image);
        EXPECT_EQ(rgb, c.rgb);

        const std::string path = dir.Path(std::string(c.name) + ".png");
        ASSERT_EQ(WritePng(path, rgb.data(), 4, 1), WriteStatus::Written);
        const std::optional<DecodedPng> png = ReadRgbPng(path, 4, 1);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->rows, c.rgb);
    }
}

TEST(PngWrite, LargerPictureReadsBackUpright)
{
    // Noise does not compress, so the data spans several IDAT chunks.
    const std::int32_t width = 211, height = 157;
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : rgb) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    TempDir dir;
    const std::string path = dir.Path("noise.png");
    ASSERT_EQ(WritePng(path, rgb.data(), width, height), WriteStatus::Written);
    const std::optional<DecodedPng> png = ReadRgbPng(path, width, height);
    ASSERT_TRUE(png.has_value());

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::int32_t k = 0; k < height; ++k) {
        SCOPED_TRACE("file row " + std::to_string(k));
        const auto bufferRow = rgb.begin() + static_cast<std::ptrdiff_t>((height - 1 - k) * rowBytes);
        const auto fileRow = png->rows.begin() + static_cast<std::ptrdiff_t>(k * rowBytes);
        ASSERT_TRUE(std::equal(bufferRow, bufferRow + static_cast<std::ptrdiff_t>(rowBytes), fileRow));
    }
}

TEST(PngWrite, ReplacesAnExistingFileCompletely)
{
    TempDir dir;
    const std::string path = dir.Path("old.png");
    WriteFile(path, Bytes(20000, 0x5A));
    const Bytes rgb = {1, 2, 3};
    ASSERT_EQ(WritePng(path, rgb.data(), 1, 1), WriteStatus::Written);
    EXPECT_LT(ReadFile(path).size(), 20000u);
    const std::optional<DecodedPng> png = ReadRgbPng(path, 1, 1);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->rows, rgb);
}

TEST(PngWrite, PathThatCannotBeOpenedIsNotCreated)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.png"));
    const Bytes rgb = {1, 2, 3};
    for (const std::string& path : {dir.Path("no/such/folder/sheet.png"), dir.Path("folder.png")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WritePng(path, rgb.data(), 1, 1), WriteStatus::NotCreated);
    }
    EXPECT_FALSE(FileExists(dir.Path("no")));
}

TEST(PngWrite, FailedWriteIsReportedAsNotWritten)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    const std::string path = dir.Path("full.png");
    std::filesystem::create_symlink("/dev/full", path);
    const Bytes rgb(64 * 64 * 3, 0x11);
    EXPECT_EQ(WritePng(path, rgb.data(), 64, 64), WriteStatus::NotWritten);
    EXPECT_EQ(WritePng("/dev/full", rgb.data(), 64, 64), WriteStatus::NotWritten);
}

TEST(PngWrite, SizeRefusedByLibpngLeavesAnEmptyFile)
{
    // libpng's own limits: no side of 0, none above 1,000,000.
    EXPECT_TRUE(PngCanHold(1, 1));
    EXPECT_TRUE(PngCanHold(1000000, 1000000));
    EXPECT_FALSE(PngCanHold(1000001, 1));
    EXPECT_FALSE(PngCanHold(1, 1000001));
    EXPECT_FALSE(PngCanHold(0, 1));
    EXPECT_FALSE(PngCanHold(1, 0));

    struct Case {
        const char* name;
        std::int32_t width, height;
    };
    const Bytes rgb(1000001 * 3, 0);
    TempDir dir;
    for (const Case& c : {Case{"zero-width", 0, 1}, Case{"zero-height", 1, 0}, Case{"too-wide", 1000001, 1},
                          Case{"too-tall", 1, 1000001}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".png");
        WriteFile(path, Bytes(100, 0x5A));  // an old file is truncated first
        EXPECT_EQ(WritePng(path, rgb.data(), c.width, c.height), WriteStatus::NotWritten);
        ASSERT_TRUE(FileExists(path));
        EXPECT_TRUE(ReadFile(path).empty());
    }
}

}  // namespace
}  // namespace quiltrex::test
