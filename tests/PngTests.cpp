// PNG output: the colour and alpha pictures of a sheet as WritePng writes
// them, and the RGBA picture as WritePngRgba writes it, read back with
// libpng's reader and zlib and checked chunk by chunk; plus the outcomes when
// the file cannot be created or written.

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Png.h"
#include "tests/support/PngReader.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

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
    TempDir dir;
    const std::string path = dir.Path("sheet.png");
    ASSERT_EQ(WritePng(path, sheet, PngImage::Colour), ErrorCode::Ok);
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
        const std::string path = dir.Path(std::string(c.name) + ".png");
        ASSERT_EQ(WritePng(path, sheet, c.image), ErrorCode::Ok);
        const std::optional<DecodedPng> png = ReadRgbPng(path, 4, 1);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->rows, c.rgb);
    }
}

TEST(PngWrite, LargerPictureReadsBackUpright)
{
    // Noise does not compress, so the data spans several IDAT chunks.
    const std::int32_t width = 211, height = 157;
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    Bytes rgb;  // the colour of the sheet, bottom row first
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        state = state * 1103515245u + 12345u;
        rgba[i] = static_cast<std::uint8_t>(state >> 24);
        if (i % 4 != 3)
            rgb.push_back(rgba[i]);
    }
    TempDir dir;
    const std::string path = dir.Path("noise.png");
    ASSERT_EQ(WritePng(path, MakeSheet(width, height, rgba), PngImage::Colour), ErrorCode::Ok);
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
    ASSERT_EQ(WritePng(path, MakeSheet(1, 1, {1, 2, 3, 4}), PngImage::Colour), ErrorCode::Ok);
    EXPECT_LT(ReadFile(path).size(), 20000u);
    const std::optional<DecodedPng> png = ReadRgbPng(path, 1, 1);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->rows, (Bytes{1, 2, 3}));
    EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{"old.png"});
}

TEST(PngWrite, PathThatCannotBeOpenedIsNotCreated)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.png"));
    const PixelBuffer sheet = MakeSheet(1, 1, {1, 2, 3, 4});
    for (const std::string& path : {dir.Path("no/such/folder/sheet.png"), dir.Path("folder.png")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WritePng(path, sheet, PngImage::Colour), ErrorCode::FileNotCreated);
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
    const PixelBuffer sheet = MakeSheet(64, 64, Bytes(64 * 64 * 4, 0x11));
    EXPECT_EQ(WritePng(path, sheet, PngImage::Colour), ErrorCode::FileNotWritten);
    EXPECT_EQ(WritePng("/dev/full", sheet, PngImage::Alpha), ErrorCode::FileNotWritten);
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link to the device stays";
}

// libpng's own limits: no side of 0, none above 1,000,000 (checked with
// every kind's in OutputKindsTests.cpp).
TEST(PngWrite, SizeRefusedByLibpngLeavesTheOldFile)
{
    struct Case {
        const char* name;
        std::int32_t width, height;
    };
    TempDir dir;
    for (const Case& c : {Case{"zero-width", 0, 1}, Case{"zero-height", 1, 0}, Case{"too-wide", 1000001, 1},
                          Case{"too-tall", 1, 1000001}}) {
        SCOPED_TRACE(c.name);
        PixelBuffer sheet;
        sheet.width = c.width;
        sheet.height = c.height;
        sheet.pixels = AllocateZeroedBytes(std::size_t{1000001} * 4);
        const std::string path = dir.Path(std::string(c.name) + ".png");
        WriteFile(path, Bytes(100, 0x5A));
        EXPECT_EQ(WritePng(path, sheet, PngImage::Colour), ErrorCode::FileNotWritten);
        EXPECT_EQ(ReadFile(path), Bytes(100, 0x5A)) << "the old file stays whole";
    }
    EXPECT_EQ(ListFiles(dir.Root()),
              (std::vector<std::string>{"too-tall.png", "too-wide.png", "zero-height.png", "zero-width.png"}))
        << "no new file is left behind";
}

// ---------------------------------------------------------------------------
// The RGBA PNG: one file with the sheet's alpha, compressed in bands.

std::uint32_t BigEndian(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// The IDAT payloads of a PNG file joined: its one zlib stream.
Bytes ZlibStreamOf(const Bytes& file)
{
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = BigEndian(file, at);
        if (std::string(file.begin() + std::ptrdiff_t(at + 4), file.begin() + std::ptrdiff_t(at + 8)) == "IDAT")
            stream.insert(stream.end(), file.begin() + std::ptrdiff_t(at + 8),
                          file.begin() + std::ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// A sheet whose rows alternate between noise, long runs and repeats of the
// row before, so that both ways of compressing a band win somewhere.
PixelBuffer MixedSheet(std::int32_t width, std::int32_t height)
{
    Bytes rgba(std::size_t(width) * std::size_t(height) * 4);
    std::uint32_t state = 99;
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            state = state * 1103515245u + 12345u;
            std::uint8_t& byte = rgba[y * rowBytes + i];
            switch (y % 3) {
            case 0:
                byte = static_cast<std::uint8_t>(state >> 24);
                break;
            case 1:
                byte = static_cast<std::uint8_t>(i / 4 / 37 * 11);
                break;
            default:
                byte = rgba[(y - 1) * rowBytes + i];
            }
        }
    return MakeSheet(width, height, rgba);
}

TEST(PngRgbaWrite, SmallSheetReadsBackWithItsAlpha)
{
    // 2 x 2, bottom row first: transparent but coloured, half transparent;
    // then opaque, and a pixel no frame covered.
    const PixelBuffer sheet = MakeSheet(2, 2, {200, 10, 30, 0, 1, 2, 3, 128, 40, 50, 60, 255, 0, 0, 0, 0});
    TempDir dir;
    const std::string path = dir.Path("sheet.png");
    ASSERT_EQ(WritePngRgba(path, sheet), ErrorCode::Ok);
    const std::optional<DecodedPng> png = ReadPng(path);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->colourType, 6);
    EXPECT_EQ(png->bitDepth, 8);
    EXPECT_EQ(png->interlace, 0);
    EXPECT_EQ(png->rows, (Bytes{40, 50, 60, 255, 0, 0, 0, 0, 200, 10, 30, 0, 1, 2, 3, 128}));
    EXPECT_TRUE(HasOnlyHeaderDataAndEnd(path));
}

// Both ways of deflating, the bands of zlib and libdeflate's one stream (in
// pieces, for the larger pictures).
TEST(PngRgbaWrite, EverySizeAndLevelReadsBackExactly)
{
    struct Size {
        std::int32_t width, height;
    };
    // One pixel; one row; rows of 4 KB in three bands; narrow rows in two
    // bands; rows longer than a band, one row to a band.
    const Size sizes[] = {{1, 1}, {5, 1}, {1000, 700}, {3, 90000}, {300000, 2}};
    TempDir dir;
    for (const Size size : sizes) {
        const PixelBuffer sheet = MixedSheet(size.width, size.height);
        const std::size_t rowBytes = sheet.RowBytes();
        for (const int level : {0, 1, 6, 9})
        for (const PngDeflate deflate : {PngDeflate::Bands, PngDeflate::Whole}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " at level " +
                         std::to_string(level) + (deflate == PngDeflate::Whole ? ", whole" : ", in bands"));
            const std::string path = dir.Path("sheet.png");
            ASSERT_EQ(WritePngRgba(path, sheet, level, false, deflate), ErrorCode::Ok);
            EXPECT_TRUE(HasOnlyHeaderDataAndEnd(path));

            // zlib's own check of the joined stream: its header, every block,
            // the end and the Adler-32 sum, and exactly the filtered rows' length.
            const Bytes stream = ZlibStreamOf(ReadFile(path));
            Bytes inflated(std::size_t(size.height) * (rowBytes + 1) + 1);
            uLongf length = inflated.size();
            EXPECT_EQ(uncompress(inflated.data(), &length, stream.data(), stream.size()), Z_OK);
            EXPECT_EQ(length, inflated.size() - 1);

            // The same file on one thread: a large picture deflated whole
            // goes in pieces, as many whatever the threads.
            const std::string alone = dir.Path("alone.png");
            ASSERT_EQ(WritePngRgba(alone, sheet, level, true, deflate), ErrorCode::Ok);
            EXPECT_EQ(ReadFile(alone), ReadFile(path));

            const std::optional<DecodedPng> png = ReadPng(path);
            ASSERT_TRUE(png.has_value());
            ASSERT_EQ(png->width, std::uint32_t(size.width));
            ASSERT_EQ(png->height, std::uint32_t(size.height));
            ASSERT_EQ(png->colourType, 6);
            for (std::int32_t k = 0; k < size.height; ++k) {
                const std::uint8_t* expected = sheet.Row(size.height - 1 - k);
                ASSERT_TRUE(std::equal(expected, expected + rowBytes, png->rows.begin() + std::ptrdiff_t(k * rowBytes)))
                    << "file row " << k;
            }
        }
    }
}

TEST(PngRgbaWrite, FailuresAreReportedAndLeaveNoFile)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.png"));
    const PixelBuffer sheet = MixedSheet(64, 64);
    EXPECT_EQ(WritePngRgba(dir.Path("no/such/sheet.png"), sheet), ErrorCode::FileNotCreated);
    EXPECT_EQ(WritePngRgba(dir.Path("folder.png"), sheet), ErrorCode::FileNotCreated);
    EXPECT_EQ(WritePngRgba(dir.Path("level.png"), sheet, 10), ErrorCode::FileNotCreated);
    EXPECT_EQ(WritePngRgba(dir.Path("level.png"), sheet, -1), ErrorCode::FileNotCreated);
    if (FileExists("/dev/full"))
        EXPECT_EQ(WritePngRgba("/dev/full", sheet), ErrorCode::FileNotWritten);
    EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{"folder.png"});
}

// Rows of more than kWholeDeflateBytes are deflated in bands even when the
// whole is asked for: the same bytes as the bands give.
TEST(PngRgbaWrite, PictureTooLargeToDeflateWholeGoesInBands)
{
    const std::int32_t side = 2897;  // 2897 rows of 11,589 filtered bytes: just over 32 MiB
    ASSERT_GT((std::size_t(side) * 4 + 1) * side, kWholeDeflateBytes);
    Bytes rgba(std::size_t(side) * side * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 7 / 13);
    const PixelBuffer sheet = MakeSheet(side, side, rgba);
    TempDir dir;
    ASSERT_EQ(WritePngRgba(dir.Path("bands.png"), sheet, 1, false, PngDeflate::Bands), ErrorCode::Ok);
    ASSERT_EQ(WritePngRgba(dir.Path("whole.png"), sheet, 1, false, PngDeflate::Whole), ErrorCode::Ok);
    EXPECT_EQ(ReadFile(dir.Path("whole.png")), ReadFile(dir.Path("bands.png")));

    // Two rows fewer fit, and are deflated whole: another stream.
    ASSERT_LE((std::size_t(side) * 4 + 1) * (side - 2), kWholeDeflateBytes);
    const PixelBuffer fewer = MakeSheet(side, side - 2, Bytes(rgba.begin(), rgba.end() - 2 * side * 4));
    ASSERT_EQ(WritePngRgba(dir.Path("bands.png"), fewer, 1, false, PngDeflate::Bands), ErrorCode::Ok);
    ASSERT_EQ(WritePngRgba(dir.Path("whole.png"), fewer, 1, false, PngDeflate::Whole), ErrorCode::Ok);
    EXPECT_NE(ReadFile(dir.Path("whole.png")), ReadFile(dir.Path("bands.png")));
}

// WritePngRgba refuses levels out of range before anything is made; written
// into a file made beforehand, the level goes to zlib as it stands. zlib
// refusing it is a failure of its own, not a shortage of memory.
TEST(PngRgbaWrite, LevelThatZlibRefusesFailsAsCompressionNotAsMemory)
{
    TempDir dir;
    const PixelBuffer sheet = MixedSheet(64, 64);
    for (const int level : {10, -2}) {
        for (const bool oneThread : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (oneThread ? ", one thread" : ""));
            Result<FileReplacement> file = FileReplacement::Create(dir.Path("sheet.png"));
            ASSERT_TRUE(file);
            EXPECT_EQ(WritePngRgba(*file, sheet, level, oneThread), ErrorCode::CompressionFailed);
        }
    }
    // libdeflate takes levels up to 12.
    for (const int level : {13, -2}) {
        SCOPED_TRACE("whole, level " + std::to_string(level));
        Result<FileReplacement> file = FileReplacement::Create(dir.Path("sheet.png"));
        ASSERT_TRUE(file);
        EXPECT_EQ(WritePngRgba(*file, sheet, level, false, PngDeflate::Whole), ErrorCode::CompressionFailed);
    }
    EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{}) << "each new file went with its replacement";
    EXPECT_EQ(ErrorMessage(ErrorCode::CompressionFailed, "sheet.png"), "Cannot compress file sheet.png!");

    // A level zlib takes gives the bytes of the writer that makes its own file.
    Result<FileReplacement> file = FileReplacement::Create(dir.Path("made.png"));
    ASSERT_TRUE(file);
    ASSERT_EQ(WritePngRgba(*file, sheet, 9), ErrorCode::Ok);
    ASSERT_EQ(file->Commit(), ErrorCode::Ok);
    ASSERT_EQ(WritePngRgba(dir.Path("direct.png"), sheet, 9), ErrorCode::Ok);
    EXPECT_EQ(ReadFile(dir.Path("made.png")), ReadFile(dir.Path("direct.png")));
}

}  // namespace
}  // namespace quiltrex::test
