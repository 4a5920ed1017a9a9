// The glue run end to end: hand-made frame files in, sheet files out, read
// back by hand. Covers where each frame lands, the files of each output kind,
// the companion names, and every way a run refuses or fails.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/SpeedSwitches.h"
#include "sheet/FrameLoading.h"
#include "sheet/GlueFrames.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;
using Cells = std::vector<std::vector<int>>;

enum class Shape { Vertical, Horizontal, Square };

GlueOptions Options(OutputKind kind, Shape shape = Shape::Vertical, bool pow2 = false)
{
    GlueOptions options;
    options.kind = kind;
    options.forcePow2 = pow2;
    options.square = shape == Shape::Square;
    options.vertical = shape == Shape::Vertical;
    return options;
}

// Frames in one folder, the sheet files in another that starts empty, and a
// recorder for the messages of the run.
class GlueTest : public testing::Test {
protected:
    std::string Out(const std::string& name) const { return out_.Path(name); }
    Names OutFiles() const { return ListFiles(out_.Root()); }

    TempDir frameDir_;
    TempDir out_;
    MessageRecorder messages_;
};

// Reads back the main file of a sheet of the given kind and compares it with
// the expected sheet in every channel that the kind keeps.
void ExpectMainFile(const std::string& path, OutputKind kind, const Picture& expected, const std::string& what)
{
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
    case OutputKind::BmpSeparateAlpha:
        ExpectPicture(ReadSheetBmp(path), expected, Channels::Colour, what);
        return;
    case OutputKind::TgaWithAlpha:
        ExpectPicture(ReadSheetTga(path, 32), expected, Channels::Rgba, what);
        return;
    case OutputKind::TgaWithoutAlpha:
        ExpectPicture(ReadSheetTga(path, 24), expected, Channels::Colour, what);
        return;
    case OutputKind::PngSeparateAlpha:
        ExpectPicture(ReadSheetPng(path), expected, Channels::Colour, what);
        return;
    }
}

// ---------------------------------------------------------------------------
// Placement: every frame in its cell, first at the top left, left to right and
// then top to bottom; everything else zero. Written as 32-bit TGA, which keeps
// all four channels.

struct PlacementCase {
    const char* name;
    int frames;
    int frameWidth;
    int frameHeight;
    Shape shape;
    bool pow2;
    int width;
    int height;
    Cells cells;
};

std::ostream& operator<<(std::ostream& out, const PlacementCase& c) { return out << c.name; }

class Placement : public GlueTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, FramesLandInTheirCells)
{
    const PlacementCase& c = GetParam();
    const Names frames = WriteFrames(frameDir_, c.frames, c.frameWidth, c.frameHeight);

    ASSERT_TRUE(GlueShown(Out("sheet.tga"), Options(OutputKind::TgaWithAlpha, c.shape, c.pow2), frames));
    EXPECT_TRUE(messages_.Texts().empty());
    EXPECT_EQ(OutFiles(), Names{"sheet.tga"});
    ExpectPicture(ReadSheetTga(Out("sheet.tga"), 32),
                  ExpectedSheet(c.width, c.height, c.frameWidth, c.frameHeight, c.cells), Channels::Rgba, "sheet");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, Placement, testing::Values(
    PlacementCase{"OneFrameVertical",   1, 5, 3, Shape::Vertical,   false, 5, 3, {{0}}},
    PlacementCase{"OneFrameHorizontal", 1, 5, 3, Shape::Horizontal, true,  5, 3, {{0}}},
    PlacementCase{"OneFrameSquare",     1, 5, 3, Shape::Square,     false, 5, 3, {{0}}},
    PlacementCase{"OneFrameSquarePow2", 1, 100, 60, Shape::Square,  true,  128, 64, {{0}}},
    PlacementCase{"TwoFramesSquare",    2, 7, 5, Shape::Square,     false, 14, 5, {{0, 1}}},
    PlacementCase{"FiveSquare",         5, 100, 100, Shape::Square, false, 300, 200, {{0, 1, 2}, {3, 4, -1}}},
    PlacementCase{"FiveSquarePow2",     5, 100, 100, Shape::Square, true,  512, 128, {{0, 1, 2, 3, 4}}},
    PlacementCase{"NineSquarePow2",     9, 100, 100, Shape::Square, true,  512, 256,
                  {{0, 1, 2, 3, 4}, {5, 6, 7, 8, -1}}},
    // 7 frames of 3 x 5: 9 grows to 16 (5 columns), 10 grows to 16.
    PlacementCase{"SevenSquarePow2",    7, 3, 5, Shape::Square,     true,  16, 16, {{0, 1, 2, 3, 4}, {5, 6}}},
    PlacementCase{"SixteenSquare",      16, 3, 2, Shape::Square,    false, 12, 8,
                  {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}},
    PlacementCase{"SeventeenSquare",    17, 3, 2, Shape::Square,    false, 15, 8,
                  {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13, 14}, {15, 16, -1, -1, -1}}},
    PlacementCase{"ThreeVertical",      3, 30, 20, Shape::Vertical,   false, 30, 60, {{0}, {1}, {2}}},
    PlacementCase{"ThreeVerticalPow2",  3, 30, 20, Shape::Vertical,   true,  30, 60, {{0}, {1}, {2}}},
    PlacementCase{"ThreeHorizontal",    3, 30, 20, Shape::Horizontal, false, 90, 20, {{0, 1, 2}}},
    PlacementCase{"ThreeHorizontalPow2", 3, 30, 20, Shape::Horizontal, true, 90, 20, {{0, 1, 2}}}),
    [](const testing::TestParamInfo<PlacementCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(GlueTest, TakesAnyNumberOfFrames)
{
    // 1100 frames of 1 x 1: 34 columns and 33 rows, the last row holding
    // frames 1088 to 1099 and 22 empty cells.
    const Names frames = WriteFrames(frameDir_, 1100, 1, 1);
    ASSERT_TRUE(GlueShown(Out("many.tga"), Options(OutputKind::TgaWithAlpha, Shape::Square), frames));
    EXPECT_TRUE(messages_.Texts().empty());
    Cells cells(33);
    for (int k = 0; k < 1100; ++k)
        cells[std::size_t(k / 34)].push_back(k);
    ASSERT_EQ(cells[32].size(), 12u);
    ExpectPicture(ReadSheetTga(Out("many.tga"), 32), ExpectedSheet(34, 33, 1, 1, cells), Channels::Rgba, "many");
}

TEST_F(GlueTest, TakesTheSameFrameListedManyTimes)
{
    const Names one = WriteFrames(frameDir_, 1, 2, 1);
    const Names frames(1100, one.front());
    ASSERT_TRUE(GlueShown(Out("strip.tga"), Options(OutputKind::TgaWithAlpha, Shape::Vertical), frames));
    EXPECT_TRUE(messages_.Texts().empty());
    ExpectPicture(ReadSheetTga(Out("strip.tga"), 32), ExpectedSheet(2, 1100, 2, 1, Cells(1100, {0})),
                  Channels::Rgba, "strip");
}

// The rows layout: each row its own length, the cells after a shorter row's
// frames empty. Eight frames of 200 x 200 (160 KB each as 32-bit TGA) take
// the road of large frames and the second loading thread.
TEST_F(GlueTest, RowsOfUnevenLengthsPlaceEveryFrame)
{
    const Names frames = WriteFrames(frameDir_, 8, 200, 200);
    for (const OutputKind kind :
         {OutputKind::TgaWithAlpha, OutputKind::BmpWithoutAlpha, OutputKind::PngSeparateAlpha}) {
        GlueOptions options = Options(kind);
        options.frameFormats = FrameFormats::Batch;
        options.rows = true;
        options.rowLengths = {3, 1, 4};
        const std::string name = std::string("rows.") + (kind == OutputKind::TgaWithAlpha    ? "tga"
                                                         : kind == OutputKind::PngSeparateAlpha ? "png"
                                                                                            : "bmp");
        ASSERT_TRUE(GlueShown(Out(name), options, frames)) << name;
        ExpectMainFile(Out(name), kind, ExpectedSheet(800, 600, 200, 200, {{0, 1, 2}, {3}, {4, 5, 6, 7}}), name);
    }
    EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(GlueTest, RowsThatDoNotHoldTheFramesAreRefused)
{
    const Names frames = WriteFrames(frameDir_, 3, 2, 2);
    GlueOptions options = Options(OutputKind::TgaWithAlpha);
    options.rows = true;
    options.rowLengths = {2, 2};
    EXPECT_FALSE(GlueShown(Out("rows.tga"), options, frames));
    options.rowLengths = {4, -1};
    EXPECT_FALSE(GlueShown(Out("rows.tga"), options, frames));
    EXPECT_EQ(messages_.Texts(), (Names{"The rows hold 4 frames, not 3!", "The rows hold 3 frames, not 3!"}));
    EXPECT_TRUE(OutFiles().empty());
}

// Frames above 128 KiB take another road: the header is read first, and rows
// stored as the output holds them are read straight into their cells; other
// rows are read with the rest of the file and converted. Each kind below meets
// that road with matching and with converted rows, with BMP rows that carry
// padding (255 pixels of 3 bytes pad to 768), and in either row order.
TEST_F(GlueTest, LargeFramesLandInTheirCells)
{
    struct Case {
        const char* name;
        FrameFile frames;
        int width;
        int height;
        OutputKind kind;
    };
    const Case cases[] = {
        {"tga frames to tga", FrameFile::Tga32, 256, 200, OutputKind::TgaWithAlpha},
        {"tga frames to bmp", FrameFile::Tga32, 256, 200, OutputKind::BmpWithoutAlpha},
        {"bmp frames to bmp", FrameFile::Bmp24, 255, 200, OutputKind::BmpWithoutAlpha},
        {"bmp frames to tga24", FrameFile::Bmp24, 255, 200, OutputKind::TgaWithoutAlpha},
        {"taller tga frames to bmp", FrameFile::Tga32, 256, 300, OutputKind::BmpWithoutAlpha},
        {"padded bmp frames to tga", FrameFile::Bmp24, 255, 400, OutputKind::TgaWithAlpha},
        {"top-down bmp frames to tga24", FrameFile::Bmp32TopDown, 256, 600,
         OutputKind::TgaWithoutAlpha},
        {"png frames to tga", FrameFile::Png32, 256, 600, OutputKind::TgaWithAlpha},
        {"png frames to bmp", FrameFile::Png32, 255, 200, OutputKind::BmpWithoutAlpha},
        {"png frames to tga24", FrameFile::Png32, 255, 300, OutputKind::TgaWithoutAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir frameDir;
        const Names frames = WriteFrames(frameDir, 3, c.width, c.height, c.frames);
        const std::string sheet = Out(std::string(c.name) + ".out");
        GlueOptions options = Options(c.kind, Shape::Square);
        options.frameFormats = FrameFormats::Batch;
        ASSERT_TRUE(GlueShown(sheet, options, frames));
        EXPECT_TRUE(messages_.Texts().empty());
        // Three frames in a square: 2 columns, 2 rows, the bottom-right cell empty.
        const bool opaque = c.frames == FrameFile::Bmp24;
        const Picture expected = ExpectedSheet(2 * c.width, 2 * c.height, c.width, c.height, {{0, 1}, {2}},
                                               std::vector<bool>(3, opaque));
        ExpectMainFile(sheet, c.kind, expected, c.name);
    }
}

// A PNG frame past the size that is read with one read: its header comes
// first, then the rest of the file, decoded into the cell.
TEST_F(GlueTest, LargePngFramesLandInTheirCells)
{
    Names frames;
    for (int k = 0; k < 2; ++k) {
        PngRecipe recipe;
        recipe.width = 3;
        recipe.height = 2;
        recipe.before = {{"tEXt", Bytes(200'000, 'x')}};
        for (int y = 0; y < 2; ++y) {
            recipe.raw.push_back(0);
            for (int x = 0; x < 3; ++x) {
                const Rgba p = FramePixel(k, x, y);
                recipe.raw.insert(recipe.raw.end(), {p.r, p.g, p.b, p.a});
            }
        }
        frames.push_back(frameDir_.Path("large" + std::to_string(k) + ".png"));
        WriteFile(frames.back(), BuildPng(recipe));
    }
    GlueOptions options = Options(OutputKind::TgaWithAlpha);
    options.frameFormats = FrameFormats::Batch;
    ASSERT_TRUE(GlueShown(Out("sheet.tga"), options, frames));
    EXPECT_TRUE(messages_.Texts().empty());
    ExpectMainFile(Out("sheet.tga"), OutputKind::TgaWithAlpha, ExpectedSheet(3, 4, 3, 2, {{0}, {1}}), "sheet.tga");

    // The window reads no PNG frames: the first is not found.
    ASSERT_FALSE(GlueShown(Out("window.tga"), Options(OutputKind::TgaWithAlpha), frames));
    EXPECT_EQ(messages_.Texts(), (Names{"File " + frames[0] + " not found!"}));
}

TEST_F(GlueTest, TruncatedLargeFrameWritesNothing)
{
    Names frames = WriteFrames(frameDir_, 2, 256, 200);
    Bytes last = ReadFile(frames.back());
    last.pop_back();
    WriteFile(frames.back(), last);
    EXPECT_FALSE(GlueShown(Out("sheet.tga"), Options(OutputKind::TgaWithAlpha, Shape::Horizontal), frames));
    EXPECT_EQ(messages_.Texts(), (Names{"Truncated TGA file", "File " + frames.back() + " not found!"}));
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(GlueTest, PathsOfAnyLengthWork)
{
    // Frames and outputs more than a thousand characters deep, far past the
    // 260 characters that a fixed path buffer would hold.
    std::filesystem::path deep = out_.Root();
    for (int level = 0; level < 8; ++level)
        deep /= std::string(150, static_cast<char>('a' + level));
    std::filesystem::create_directories(deep);
    const std::string frame = (deep / "frame.tga").string();
    WriteFile(frame, MakeTga32(2, 2, [](int x, int y) { return FramePixel(0, x, y); }));
    const std::string sheet = (deep / "sheet.bmp").string();
    ASSERT_GT(sheet.size(), 1200u);

    ASSERT_TRUE(GlueShown(sheet, Options(OutputKind::BmpSeparateAlpha, Shape::Vertical), Names{frame, frame}));
    EXPECT_TRUE(messages_.Texts().empty());
    ExpectPicture(ReadSheetBmp(sheet), ExpectedSheet(2, 4, 2, 2, {{0}, {0}}), Channels::Colour, "colour");
    EXPECT_TRUE(FileExists((deep / "sheet_a.bmp").string()));
}

// ---------------------------------------------------------------------------
// Output kinds: the exact set of files, each in its format, with the colour or
// the alpha of the sheet. Five frames of 3 x 2 in a square give a 9 x 4 sheet
// with one empty cell; its BMP rows of 27 bytes need a byte of padding. Frames
// 1 and 3 come from 24-bit BMP files and so are opaque.

struct OutputFileCheck {
    const char* name;
    Decoder decoder;
    Channels channels;
};

struct KindCase {
    const char* name;
    OutputKind kind;
    const char* output;
    std::vector<OutputFileCheck> files;  // sorted by name
};

std::ostream& operator<<(std::ostream& out, const KindCase& c) { return out << c.name; }

Names MixedFrames(const TempDir& folder)
{
    Names frames;
    for (int k = 0; k < 5; ++k)
        frames.push_back(WriteFrames(folder, 1, 3, 2, k % 2 == 1 ? FrameFile::Bmp24 : FrameFile::Tga32, k).front());
    return frames;
}

const std::vector<bool> kMixedOpaque = {false, true, false, true, false};

class Kinds : public GlueTest, public testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, WriteExactlyTheirFiles)
{
    const KindCase& c = GetParam();
    const Names frames = MixedFrames(frameDir_);
    // Longer files already under the output names must be replaced whole.
    for (const OutputFileCheck& file : c.files)
        WriteFile(Out(file.name), Bytes(5000, 0xEE));

    ASSERT_TRUE(GlueShown(Out(c.output), Options(c.kind, Shape::Square), frames));
    EXPECT_TRUE(messages_.Texts().empty());

    Names expectedNames;
    for (const OutputFileCheck& file : c.files)
        expectedNames.push_back(file.name);
    EXPECT_EQ(OutFiles(), expectedNames);

    const Picture expected = ExpectedSheet(9, 4, 3, 2, {{0, 1, 2}, {3, 4, -1}}, kMixedOpaque);
    for (const OutputFileCheck& file : c.files)
        ExpectPicture(Decode(Out(file.name), file.decoder), expected, file.channels, file.name);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, Kinds, testing::Values(
    KindCase{"Bmp", OutputKind::BmpWithoutAlpha, "sheet.bmp",
             {{"sheet.bmp", Decoder::Bmp, Channels::Colour}}},
    KindCase{"BmpWithAlphaCompanion", OutputKind::BmpSeparateAlpha, "sheet.bmp",
             {{"sheet.bmp", Decoder::Bmp, Channels::Colour}, {"sheet_a.bmp", Decoder::Bmp, Channels::AlphaAsGrey}}},
    KindCase{"Tga32", OutputKind::TgaWithAlpha, "sheet.tga",
             {{"sheet.tga", Decoder::Tga32, Channels::Rgba}}},
    KindCase{"Tga24", OutputKind::TgaWithoutAlpha, "sheet.tga",
             {{"sheet.tga", Decoder::Tga24, Channels::Colour}}},
    KindCase{"PngWithAlphaCompanion", OutputKind::PngSeparateAlpha, "sheet.png",
             {{"sheet.png", Decoder::Png, Channels::Colour}, {"sheet_a.png", Decoder::Png, Channels::AlphaAsGrey}}},
    // The output name is used as it stands, whatever the kind.
    KindCase{"TgaUnderBmpName", OutputKind::TgaWithAlpha, "sheet.bmp",
             {{"sheet.bmp", Decoder::Tga32, Channels::Rgba}}},
    KindCase{"BmpUnderPngName", OutputKind::BmpWithoutAlpha, "sheet.png",
             {{"sheet.png", Decoder::Bmp, Channels::Colour}}},
    KindCase{"UpperCaseExtensionCompanion", OutputKind::PngSeparateAlpha, "sheet.PNG",
             {{"sheet.PNG", Decoder::Png, Channels::Colour}, {"sheet_a.png", Decoder::Png, Channels::AlphaAsGrey}}},
    // Four characters are cut from a name without an extension too.
    KindCase{"BmpCompanionOfNameWithoutExtension", OutputKind::BmpSeparateAlpha, "sheet",
             {{"s_a.bmp", Decoder::Bmp, Channels::AlphaAsGrey}, {"sheet", Decoder::Bmp, Channels::Colour}}},
    KindCase{"PngCompanionOfNameWithoutExtension", OutputKind::PngSeparateAlpha, "sheet",
             {{"s_a.png", Decoder::Png, Channels::AlphaAsGrey}, {"sheet", Decoder::Png, Channels::Colour}}},
    // Names shorter than four characters keep their name and gain the suffix.
    KindCase{"BmpCompanionOfShortName", OutputKind::BmpSeparateAlpha, "abc",
             {{"abc", Decoder::Bmp, Channels::Colour}, {"abc_a.bmp", Decoder::Bmp, Channels::AlphaAsGrey}}},
    KindCase{"PngCompanionOfShortName", OutputKind::PngSeparateAlpha, "ab",
             {{"ab", Decoder::Png, Channels::Colour}, {"ab_a.png", Decoder::Png, Channels::AlphaAsGrey}}}),
    [](const testing::TestParamInfo<KindCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(CompanionPath, NamesTheAlphaImageBesideTheOutput)
{
    struct Case {
        const char* path;
        const char* suffix;
        const char* companion;
    };
    const Case cases[] = {
        {"sheet.bmp", "_a.bmp", "sheet_a.bmp"},
        {"/tmp/out/walk.png", "_a.png", "/tmp/out/walk_a.png"},
        {"sheet.PNG", "_a.png", "sheet_a.png"},
        {"sheet", "_a.bmp", "s_a.bmp"},
        {"dir/abcd", "_a.bmp", "dir/_a.bmp"},
        {"abc", "_a.bmp", "abc_a.bmp"},
        {"dir/ab", "_a.bmp", "dir/ab_a.bmp"},
        {"a.b/c", "_a.png", "a.b/c_a.png"},
        {"dir.png/x", "_a.png", "dir.png/x_a.png"},
        {"", "_a.png", "_a.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompanionPath(c.path, c.suffix), c.companion) << c.path;
}

// ---------------------------------------------------------------------------
// Refusals before anything is written: exactly the messages given, no file.

TEST_F(GlueTest, MissingThirdFrameStopsTheRunThere)
{
    Names frames = WriteFrames(frameDir_, 2, 4, 3);
    frames.push_back(frameDir_.Path("missing.tga"));
    // A later frame that its decoder would reject must not even be opened.
    const std::string bad = frameDir_.Path("bad.bmp");
    WriteFile(bad, ByteBuilder().Raw({'B', 'A'}).Fill(60, 0).Get());
    frames.push_back(bad);

    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(OutputKind::PngSeparateAlpha), frames));
    EXPECT_EQ(messages_.Texts(), Names{"File " + frameDir_.Path("missing.tga") + " not found!"});
    EXPECT_EQ(messages_.Captions(), Names{"Error"});
    EXPECT_TRUE(OutFiles().empty());
}

// What lies under a bad frame's name.
enum class Entry { File, Folder, Pipe };

struct BadFrameCase {
    const char* name;
    const char* fileName;
    Bytes content;  // for Entry::File
    Entry entry;
    Names decoderMessages;
};

std::ostream& operator<<(std::ostream& out, const BadFrameCase& c) { return out << c.name; }

class BadFrame : public GlueTest, public testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrame, IsReportedAfterItsDecodersMessage)
{
    const BadFrameCase& c = GetParam();
    Names frames = WriteFrames(frameDir_, 1, 2, 2);
    const std::string path = frameDir_.Path(c.fileName);
    if (c.entry == Entry::Folder)
        std::filesystem::create_directory(path);
    else if (c.entry == Entry::Pipe)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else
        WriteFile(path, c.content);
    frames.push_back(path);
    frames.push_back(frames.front());

    EXPECT_FALSE(GlueShown(Out("sheet.bmp"), Options(OutputKind::BmpSeparateAlpha), frames));
    Names expected = c.decoderMessages;
    expected.push_back("File " + path + " not found!");
    EXPECT_EQ(messages_.Texts(), expected);
    EXPECT_EQ(messages_.Captions(), Names(expected.size(), "Error"));
    EXPECT_TRUE(OutFiles().empty());
}

const Bytes kTga2x2 = MakeTga32(2, 2, [](int x, int y) { return FramePixel(0, x, y); });

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, BadFrame, testing::Values(
    BadFrameCase{"BmpWithoutSignature", "bad.bmp", ByteBuilder().Raw({'B', 'A'}).Fill(60, 0).Get(), Entry::File,
                 {"Wrond BMP format"}},
    BadFrameCase{"CompressedBmp", "packed.bmp",
                 ByteBuilder().Raw({'B', 'M'}).U32(70).U32(0).U32(54).U32(40).I32(2).I32(2).U16(1).U16(24)
                     .U32(1).Fill(36, 0).Get(), Entry::File,
                 {"Packer BMP not supported"}},
    BadFrameCase{"TgaOf15Bits", "odd.tga",
                 ByteBuilder().Raw({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(2).U16(2).Raw({15, 0}).Fill(8, 0).Get(),
                 Entry::File, {"Unsupported TGA format"}},
    // No decoder is involved: no message before the run's own.
    BadFrameCase{"NameWithoutFrameExtension", "frame.png", kTga2x2, Entry::File, {}},
    BadFrameCase{"FolderUnderFrameName", "folder.tga", {}, Entry::Folder, {}},
    // Nothing ever writes to the pipe: the run must not wait for it.
    BadFrameCase{"PipeUnderFrameName", "pipe.tga", {}, Entry::Pipe, {}}),
    [](const testing::TestParamInfo<BadFrameCase>& test) { return std::string(test.param.name); });
// clang-format on

struct MismatchCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
};

std::ostream& operator<<(std::ostream& out, const MismatchCase& c) { return out << c.name; }

class SizeMismatch : public GlueTest, public testing::WithParamInterface<MismatchCase> {};

TEST_P(SizeMismatch, IsReportedOnceAndNothingIsWritten)
{
    const MismatchCase& c = GetParam();
    Names frames;
    for (std::size_t k = 0; k < c.sizes.size(); ++k)
        frames.push_back(WriteFrames(frameDir_, 1, c.sizes[k].first, c.sizes[k].second, FrameFile::Tga32,
                                     int(k)).front());
    // An existing file under the output name stays as it was.
    WriteFile(Out("sheet.png"), Bytes{1, 2, 3});

    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(OutputKind::PngSeparateAlpha, Shape::Square), frames));
    EXPECT_EQ(messages_.Texts(), Names{"All images must be same size!"});
    EXPECT_EQ(messages_.Captions(), Names{"Error"});
    EXPECT_EQ(OutFiles(), Names{"sheet.png"});
    EXPECT_EQ(ReadFile(Out("sheet.png")), (Bytes{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Glue, SizeMismatch,
                         testing::Values(MismatchCase{"LastFrameWider", {{4, 3}, {4, 3}, {4, 3}, {5, 3}}},
                                         MismatchCase{"HeightOnly", {{4, 3}, {4, 4}, {4, 3}}},
                                         MismatchCase{"ManyDiffer", {{4, 3}, {2, 2}, {3, 4}, {4, 2}}},
                                         MismatchCase{"SwappedSides", {{4, 3}, {3, 4}}}),
                         [](const testing::TestParamInfo<MismatchCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Long runs: with a megabyte and more of pixels after the first frame, a
// second thread loads frames alongside the first. Sheet and messages must be
// exactly those of a run that loads one frame after the other.

// 16 frames of 256 x 128: 128 KiB of pixels each.
constexpr int kLongRun = 16;
constexpr int kLongWidth = 256;
constexpr int kLongHeight = 128;

TEST_F(GlueTest, LongRunsPlaceEveryFrame)
{
    struct Case {
        const char* name;
        FrameFile frames;
        int width;
        OutputKind kind;
        Shape shape;
    };
    // Rows read straight into their cells, rows converted, and padded BMP rows
    // decoded into the sheet of a two-picture kind.
    const Case cases[] = {
        {"tga frames to tga, square", FrameFile::Tga32, kLongWidth, OutputKind::TgaWithAlpha, Shape::Square},
        {"tga frames to bmp, horizontal", FrameFile::Tga32, kLongWidth, OutputKind::BmpWithoutAlpha,
         Shape::Horizontal},
        {"bmp frames to png, vertical", FrameFile::Bmp24, kLongWidth - 1, OutputKind::PngSeparateAlpha,
         Shape::Vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir frameDir;
        TempDir outDir;
        const Names frames = WriteFrames(frameDir, kLongRun, c.width, kLongHeight, c.frames);
        const std::string sheet = outDir.Path("sheet.out");
        ASSERT_TRUE(GlueShown(sheet, Options(c.kind, c.shape), frames));
        EXPECT_TRUE(messages_.Texts().empty());

        Cells cells;
        if (c.shape == Shape::Square)
            cells = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
        else if (c.shape == Shape::Horizontal)
            cells = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        else
            for (int k = 0; k < kLongRun; ++k)
                cells.push_back({k});
        const int columns = int(cells.front().size());
        const int rows = int(cells.size());
        const std::vector<bool> opaque(kLongRun, c.frames == FrameFile::Bmp24);
        const Picture expected =
            ExpectedSheet(columns * c.width, rows * kLongHeight, c.width, kLongHeight, cells, opaque);
        ExpectMainFile(sheet, c.kind, expected, c.name);
    }
}

enum class Damage {
    Missing,      // no file under the name
    Unsupported,  // a 15-bit TGA header
    Truncated,    // the last byte cut off
    OtherSize,    // a good 4 x 4 frame
    CutBody,      // run-length data that ends halfway: its header is good
};

// A run-length frame of the long run's size in raw packets of 128 pixels, of
// which only the first half are there.
Bytes HalfARunLengthFrame(int k)
{
    ByteBuilder b;
    b.Raw({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(kLongWidth).U16(kLongHeight).Raw({32, 0});
    for (int packet = 0; packet < kLongWidth * kLongHeight / 128 / 2; ++packet) {
        b.U8(127);
        for (int i = 0; i < 128; ++i)
            b.Raw({unsigned(k), 1, 2, 255});
    }
    return b.Get();
}

struct LongRunFailureCase {
    const char* name;
    std::vector<std::pair<int, Damage>> damage;
    int reported;            // the frame named in the messages; -1: the size message
    const char* decoderMessage;  // shown before "File ... not found!", or null
};

std::ostream& operator<<(std::ostream& out, const LongRunFailureCase& c) { return out << c.name; }

class LongRunFailure : public GlueTest, public testing::WithParamInterface<LongRunFailureCase> {};

TEST_P(LongRunFailure, ReportsWhatOneFrameAfterTheOtherWould)
{
    const LongRunFailureCase& c = GetParam();
    const Names frames = WriteFrames(frameDir_, kLongRun, kLongWidth, kLongHeight);
    for (const auto& [k, damage] : c.damage) {
        const std::string& path = frames[std::size_t(k)];
        switch (damage) {
        case Damage::Missing:
            std::filesystem::remove(path);
            break;
        case Damage::Unsupported:
            WriteFile(path, ByteBuilder().Raw({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(kLongWidth)
                                .U16(kLongHeight).Raw({15, 0}).Fill(64, 0).Get());
            break;
        case Damage::Truncated: {
            Bytes bytes = ReadFile(path);
            bytes.pop_back();
            WriteFile(path, bytes);
            break;
        }
        case Damage::OtherSize:
            WriteFile(path, MakeTga32(4, 4, [k = k](int x, int y) { return FramePixel(k, x, y); }));
            break;
        case Damage::CutBody:
            WriteFile(path, HalfARunLengthFrame(k));
            break;
        }
    }

    EXPECT_FALSE(GlueShown(Out("sheet.tga"), Options(OutputKind::TgaWithAlpha, Shape::Square), frames));
    Names expected;
    if (c.reported < 0) {
        expected.push_back("All images must be same size!");
    } else {
        if (c.decoderMessage)
            expected.push_back(c.decoderMessage);
        expected.push_back("File " + frames[std::size_t(c.reported)] + " not found!");
    }
    EXPECT_EQ(messages_.Texts(), expected);
    EXPECT_TRUE(OutFiles().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, LongRunFailure, testing::Values(
    LongRunFailureCase{"LaterFrameTruncated", {{12, Damage::Truncated}}, 12, "Truncated TGA file"},
    LongRunFailureCase{"LastFrameMissing", {{15, Damage::Missing}}, 15, nullptr},
    LongRunFailureCase{"LaterFrameUnsupported", {{9, Damage::Unsupported}}, 9, "Unsupported TGA format"},
    // Only the first failure in list order is reported, wherever it was found.
    LongRunFailureCase{"EarlyAndLateFramesFail", {{3, Damage::Missing}, {12, Damage::Unsupported}}, 3, nullptr},
    LongRunFailureCase{"TwoLateFramesFail", {{10, Damage::Unsupported}, {11, Damage::Truncated}}, 10,
                       "Unsupported TGA format"},
    LongRunFailureCase{"FirstFrameFailsAndALateOne", {{0, Damage::Truncated}, {13, Damage::Missing}}, 0,
                       "Truncated TGA file"},
    LongRunFailureCase{"LaterFrameOfOtherSize", {{14, Damage::OtherSize}}, -1, nullptr},
    // A frame that cannot be read outweighs a size found wrong before it.
    LongRunFailureCase{"OtherSizeThenMissing", {{2, Damage::OtherSize}, {13, Damage::Missing}}, 13, nullptr},
    // Every header is checked before any frame is decoded; still the first
    // bad frame in list order is reported, though only its pixels are bad.
    LongRunFailureCase{"BodyCutBeforeAMissingFrame", {{4, Damage::CutBody}, {12, Damage::Missing}}, 4,
                       "Truncated TGA file"},
    LongRunFailureCase{"BodyCutAfterOtherSize", {{2, Damage::OtherSize}, {9, Damage::CutBody}}, 9,
                       "Truncated TGA file"}),
    [](const testing::TestParamInfo<LongRunFailureCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(GlueTest, RefusesAnEmptyFrameList)
{
    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(OutputKind::PngSeparateAlpha), {}));
    EXPECT_EQ(messages_.Texts(), Names{"No frames to glue!"});
    EXPECT_EQ(messages_.Captions(), Names{"Error"});
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(GlueTest, RefusesAnUnknownKind)
{
    const Names frames = WriteFrames(frameDir_, 1, 2, 2);
    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(static_cast<OutputKind>(7)), frames));
    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(static_cast<OutputKind>(0)), frames));
    EXPECT_EQ(messages_.Texts(), (Names{"Unknown output kind 7!", "Unknown output kind 0!"}));
    EXPECT_TRUE(OutFiles().empty());
}

// Sheets beyond what a format can describe are refused before any file is
// created or truncated.
struct TooLargeCase {
    const char* name;
    OutputKind kind;
    int frameWidth;
    int frameHeight;
    int copies;  // the one frame (a 24-bit BMP: its width field has 32 bits), listed this many times
    Shape shape;
    bool pow2;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const TooLargeCase& c) { return out << c.name; }

class TooLarge : public GlueTest, public testing::WithParamInterface<TooLargeCase> {};

TEST_P(TooLarge, IsRefusedBeforeAnyFileIsTouched)
{
    const TooLargeCase& c = GetParam();
    const Names frames(std::size_t(c.copies),
                       WriteFrames(frameDir_, 1, c.frameWidth, c.frameHeight, FrameFile::Bmp24).front());
    WriteFile(Out("sheet"), Bytes{7});

    EXPECT_FALSE(GlueShown(Out("sheet"), Options(c.kind, c.shape, c.pow2), frames));
    EXPECT_EQ(messages_.Texts(), Names{c.message});
    EXPECT_EQ(OutFiles(), Names{"sheet"});
    EXPECT_EQ(ReadFile(Out("sheet")), Bytes{7});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, TooLarge, testing::Values(
    TooLargeCase{"TgaTooWide", OutputKind::TgaWithAlpha, 32768, 1, 2, Shape::Horizontal, false,
                 "Sheet of 65536 x 1 pixels is too large for TGA!"},
    TooLargeCase{"Tga24TooTall", OutputKind::TgaWithoutAlpha, 1, 32768, 2, Shape::Vertical, false,
                 "Sheet of 1 x 65536 pixels is too large for TGA!"},
    // 32769 would fit; its power-of-two growth does not.
    TooLargeCase{"TgaTooWideAfterGrowth", OutputKind::TgaWithAlpha, 32769, 1, 1, Shape::Square, true,
                 "Sheet of 65536 x 1 pixels is too large for TGA!"},
    TooLargeCase{"PngTooWide", OutputKind::PngSeparateAlpha, 500001, 1, 2, Shape::Horizontal, false,
                 "Sheet of 1000002 x 1 pixels is too large for PNG!"}),
    [](const testing::TestParamInfo<TooLargeCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(GlueTest, SheetsAtTheFormatLimitsAreWritten)
{
    // 3 x 21845 = 65535 pixels, the widest TGA.
    const Names tgaFrame = WriteFrames(frameDir_, 1, 21845, 1);
    ASSERT_TRUE(GlueShown(Out("wide.tga"), Options(OutputKind::TgaWithoutAlpha, Shape::Horizontal),
                           Names(3, tgaFrame.front())));
    ExpectPicture(ReadSheetTga(Out("wide.tga"), 24), ExpectedSheet(65535, 1, 21845, 1, {{0, 0, 0}}),
                  Channels::Colour, "wide.tga");

    // 2 x 500000 = 1,000,000 pixels, the widest PNG.
    const Names pngFrame = WriteFrames(frameDir_, 1, 500000, 1, FrameFile::Bmp24, 1);
    ASSERT_TRUE(GlueShown(Out("wide.png"), Options(OutputKind::PngSeparateAlpha, Shape::Horizontal),
                           Names(2, pngFrame.front())));
    const Picture expected = ExpectedSheet(1000000, 1, 500000, 1, {{1, 1}}, {false, true});
    ExpectPicture(ReadSheetPng(Out("wide.png")), expected, Channels::Colour, "wide.png");
    ExpectPicture(ReadSheetPng(Out("wide_a.png")), expected, Channels::AlphaAsGrey, "wide_a.png");
    EXPECT_TRUE(messages_.Texts().empty());
}

// ---------------------------------------------------------------------------
// Output files that cannot be created or written: each is reported with its
// path, the run gives false, and the other file of a pair follows the rules
// of its kind.

struct UnwritableCase {
    const char* name;
    OutputKind kind;
    const char* output;
    const char* companion;  // nullptr: none attempted
};

std::ostream& operator<<(std::ostream& out, const UnwritableCase& c) { return out << c.name; }

class UnwritableFolder : public GlueTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableFolder, ReportsEveryFileItCouldNotCreate)
{
    const UnwritableCase& c = GetParam();
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    // One folder that does not exist, one whose "folder" is a regular file.
    WriteFile(Out("plain"), Bytes{9});
    for (const std::string& folder : {Out("missing"), Out("plain")}) {
        SCOPED_TRACE(folder);
        MessageRecorder messages;
        const std::string output = folder + "/" + c.output;
        EXPECT_FALSE(GlueShown(output, Options(c.kind), frames));
        Names expected{"Cannot create file " + output + "!"};
        if (c.companion)
            expected.push_back("Cannot create file " + folder + "/" + c.companion + "!");
        EXPECT_EQ(messages.Texts(), expected);
        EXPECT_EQ(messages.Captions(), Names(expected.size(), "Error"));
        EXPECT_EQ(OutFiles(), Names{"plain"});
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Glue, UnwritableFolder, testing::Values(
    UnwritableCase{"Bmp", OutputKind::BmpWithoutAlpha, "sheet.bmp", nullptr},
    // Without its main file a BMP pair gets no companion either.
    UnwritableCase{"BmpPair", OutputKind::BmpSeparateAlpha, "sheet.bmp", nullptr},
    UnwritableCase{"Tga32", OutputKind::TgaWithAlpha, "sheet.tga", nullptr},
    UnwritableCase{"Tga24", OutputKind::TgaWithoutAlpha, "sheet.tga", nullptr},
    // The companion PNG is attempted whatever became of the main file.
    UnwritableCase{"PngPair", OutputKind::PngSeparateAlpha, "sheet.png", "sheet_a.png"}),
    [](const testing::TestParamInfo<UnwritableCase>& test) { return std::string(test.param.name); });
// clang-format on

// A file that opens but cannot take its bytes: a link to /dev/full.
bool MakeFullLink(const std::string& path)
{
    return FileExists("/dev/full") && symlink("/dev/full", path.c_str()) == 0;
}

const Picture kTwoFrameSheet = ExpectedSheet(3, 4, 3, 2, {{0}, {1}});

TEST_F(GlueTest, FailedWritesAreReported)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    for (const OutputKind kind : {OutputKind::BmpWithoutAlpha, OutputKind::TgaWithAlpha, OutputKind::TgaWithoutAlpha}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir folder;
        MessageRecorder messages;
        const std::string output = folder.Path("sheet.out");
        if (!MakeFullLink(output))
            GTEST_SKIP() << "no /dev/full to write to";
        EXPECT_FALSE(GlueShown(output, Options(kind), frames));
        EXPECT_EQ(messages.Texts(), Names{"Cannot write file " + output + "!"});
        EXPECT_EQ(ListFiles(folder.Root()), Names{"sheet.out"});
    }
}

// A write that fails on the way (here at the file-size limit, as on a full
// disk) leaves the files that were there whole: no output name ever holds a
// partial file, for any kind, main file and companion alike.
TEST_F(GlueTest, WritesThatFailOnTheWayLeaveTheOldFilesWhole)
{
    const Names frames = WriteFrames(frameDir_, 2, 64, 64);
    const Bytes oldMain = {1, 2, 3};
    const Bytes oldCompanion = {4, 5, 6};
    for (const OutputKind kind : {OutputKind::BmpWithoutAlpha, OutputKind::BmpSeparateAlpha, OutputKind::TgaWithAlpha,
                                  OutputKind::TgaWithoutAlpha, OutputKind::PngSeparateAlpha}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir folder;
        MessageRecorder messages;
        const std::string output = folder.Path("sheet.out");
        const std::string companion = folder.Path(kind == OutputKind::BmpSeparateAlpha ? "sheet_a.bmp" : "sheet_a.png");
        const bool pair = kind == OutputKind::BmpSeparateAlpha || kind == OutputKind::PngSeparateAlpha;
        WriteFile(output, oldMain);
        if (pair)
            WriteFile(companion, oldCompanion);
        {
            const FileSizeLimit full(100);  // below every file of these frames, PNG included
            EXPECT_FALSE(GlueShown(output, Options(kind), frames));
        }
        Names expected{"Cannot write file " + output + "!"};
        if (pair)
            expected.push_back("Cannot write file " + companion + "!");
        EXPECT_EQ(messages.Texts(), expected);
        EXPECT_EQ(ReadFile(output), oldMain);
        if (pair)
            EXPECT_EQ(ReadFile(companion), oldCompanion);
        EXPECT_EQ(ListFiles(folder.Root()).size(), pair ? 2u : 1u) << "no new file is left behind";
    }
}

TEST_F(GlueTest, BmpCompanionFollowsAMainFileWhoseWriteFailed)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    if (!MakeFullLink(Out("sheet.bmp")))
        GTEST_SKIP() << "no /dev/full to write to";
    EXPECT_FALSE(GlueShown(Out("sheet.bmp"), Options(OutputKind::BmpSeparateAlpha), frames));
    EXPECT_EQ(messages_.Texts(), Names{"Cannot write file " + Out("sheet.bmp") + "!"});
    ExpectPicture(ReadSheetBmp(Out("sheet_a.bmp")), kTwoFrameSheet, Channels::AlphaAsGrey, "sheet_a.bmp");
}

TEST_F(GlueTest, PngCompanionFollowsAMainFileWhoseWriteFailed)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    if (!MakeFullLink(Out("sheet.png")))
        GTEST_SKIP() << "no /dev/full to write to";
    EXPECT_FALSE(GlueShown(Out("sheet.png"), Options(OutputKind::PngSeparateAlpha), frames));
    EXPECT_EQ(messages_.Texts(), Names{"Cannot write file " + Out("sheet.png") + "!"});
    ExpectPicture(ReadSheetPng(Out("sheet_a.png")), kTwoFrameSheet, Channels::AlphaAsGrey, "sheet_a.png");
}

// A folder under the output's name takes no sheet, and no companion is made
// beside it from its name (kind 5 with "adirectory" once made "adirec_a.png").
TEST_F(GlueTest, AFolderAsOutputGetsNoCompanion)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    std::filesystem::create_directory(Out("adirectory"));
    for (const OutputKind kind : {OutputKind::BmpSeparateAlpha, OutputKind::PngSeparateAlpha}) {
        SCOPED_TRACE(static_cast<int>(kind));
        MessageRecorder messages;
        EXPECT_FALSE(GlueShown(Out("adirectory"), Options(kind), frames));
        EXPECT_EQ(messages.Texts(), Names{"Cannot create file " + Out("adirectory") + "!"});
        EXPECT_EQ(OutFiles(), Names{"adirectory"});  // the folder alone
        EXPECT_TRUE(ListFiles(Out("adirectory")).empty());
    }
}

// A main file that cannot be made for any other reason (here a socket under
// its name) does not stop the PNG companion.
TEST_F(GlueTest, PngCompanionFollowsAMainFileThatCannotBeCreated)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Out("sheet.png");
    if (socketPath.size() >= sizeof address.sun_path)
        GTEST_SKIP() << "the temporary folder's path is too long for a socket";
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    EXPECT_FALSE(GlueShown(socketPath, Options(OutputKind::PngSeparateAlpha), frames));
    close(socketFd);
    EXPECT_EQ(messages_.Texts(), Names{"Cannot create file " + socketPath + "!"});
    ExpectPicture(ReadSheetPng(Out("sheet_a.png")), kTwoFrameSheet, Channels::AlphaAsGrey, "sheet_a.png");
}

// A companion that cannot be made stops the run before any file is written:
// the old main file stays, and no main file is left without its companion.
TEST_F(GlueTest, ACompanionThatCannotBeCreatedStopsTheRunBeforeAnyFileIsWritten)
{
    const Names frames = WriteFrames(frameDir_, 2, 3, 2);
    const Bytes oldMain = {1, 2, 3};
    // 251 characters: the main file's name fits (at most 255), its
    // companion's, two characters longer, does too; 254 leaves the
    // companion at 256, one too many.
    const std::string longName = std::string(250, 'n') + ".png";
    struct Case {
        const char* name;
        OutputKind kind;
        std::string output;
        std::string companion;
    };
    const Case cases[] = {
        {"folder under the BMP companion's name", OutputKind::BmpSeparateAlpha, "sheet.bmp", "sheet_a.bmp"},
        {"folder under the PNG companion's name", OutputKind::PngSeparateAlpha, "sheet.png", "sheet_a.png"},
        {"PNG companion's name too long", OutputKind::PngSeparateAlpha, longName,
         longName.substr(0, longName.size() - 4) + "_a.png"},
        {"BMP companion's name too long", OutputKind::BmpSeparateAlpha, longName,
         longName.substr(0, longName.size() - 4) + "_a.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        MessageRecorder messages;
        WriteFile(folder.Path(c.output), oldMain);
        if (c.companion.size() <= 255)
            std::filesystem::create_directory(folder.Path(c.companion));
        EXPECT_FALSE(GlueShown(folder.Path(c.output), Options(c.kind), frames));
        EXPECT_EQ(messages.Texts(), Names{"Cannot create file " + folder.Path(c.companion) + "!"});
        EXPECT_EQ(ReadFile(folder.Path(c.output)), oldMain);
        EXPECT_EQ(ListFiles(folder.Root()).size(), c.companion.size() <= 255 ? 2u : 1u) << "nothing new is left";
    }
}

// ---------------------------------------------------------------------------
// No output may be a frame, nor the other output, however the names are
// spelt: the run shows which file would replace which, and touches nothing.

TEST_F(GlueTest, OutputsThatAreFramesOrEachOtherAreRefused)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    std::filesystem::create_directory_symlink(frameDir_.Root(), Out("frames"));
    std::filesystem::create_hard_link(f[1], Out("hard.tga"));
    WriteFile(Out("old.png"), Bytes{1});
    std::filesystem::create_symlink("old.png", Out("old_a.png"));
    const std::string f0Name = std::filesystem::path(f[0]).filename().string();
    const std::string f1Name = std::filesystem::path(f[1]).filename().string();

    struct Case {
        const char* name;
        OutputKind kind;
        std::string output;
        std::string clashing;  // the output or companion named first in the message
        std::string other;     // what it would replace
    };
    const Case cases[] = {
        {"sheet is a frame", OutputKind::TgaWithAlpha, f[0], f[0], f[0]},
        {"sheet is a frame through a linked folder", OutputKind::TgaWithAlpha, Out("frames/" + f0Name),
         Out("frames/" + f0Name), f[0]},
        {"sheet is a hard link to a frame", OutputKind::TgaWithAlpha, Out("hard.tga"), Out("hard.tga"), f[1]},
        {"sheet is a frame spelt with . and ..", OutputKind::TgaWithAlpha,
         frameDir_.Path("./../" + frameDir_.Root().filename().string() + "/" + f1Name),
         frameDir_.Path("./../" + frameDir_.Root().filename().string() + "/" + f1Name), f[1]},
        // Kind 2 to "frame.tga" writes its companion to "frame_a.bmp".
        {"companion is a frame", OutputKind::BmpSeparateAlpha, frameDir_.Path("frame.tga"),
         frameDir_.Path("frame_a.bmp"), frameDir_.Path("frame_a.bmp")},
        {"companion is a link to the sheet", OutputKind::PngSeparateAlpha, Out("old.png"), Out("old_a.png"),
         Out("old.png")},
    };
    WriteFile(frameDir_.Path("frame_a.bmp"), MakeBmp24(3, 2, [](int x, int y) { return FramePixel(5, x, y); }));
    const Names withBmp = {f[0], f[1], frameDir_.Path("frame_a.bmp")};

    const Names framesBefore = ListFiles(frameDir_.Root());
    const Names outBefore = ListFiles(out_.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        EXPECT_FALSE(GlueShown(c.output, Options(c.kind), withBmp));
        EXPECT_EQ(messages.Texts(), Names{"File " + c.clashing + " would overwrite " + c.other + "!"});
        EXPECT_EQ(ListFiles(frameDir_.Root()), framesBefore);
        EXPECT_EQ(ListFiles(out_.Root()), outBefore);
    }
    EXPECT_EQ(ReadFile(Out("old.png")), Bytes{1});
    EXPECT_EQ(ReadFile(f[0]), MakeTga32(3, 2, [](int x, int y) { return FramePixel(0, x, y); }));
}

// The frames decoded aside for packing share one block when they still have
// the sizes their headers were checked at; a frame whose file changed size
// in between gets a buffer of its own. Either way each holds its pixels.
TEST_F(GlueTest, DecodedFramesShareABlockUnlessTheirSizeChanged)
{
    for (const FrameFile type : {FrameFile::Png32, FrameFile::Tga32}) {
        SCOPED_TRACE(ExtensionOf(type));
        TempDir folder;
        const Names frames = WriteFrames(folder, 4, 5, 3, type);
        const HeaderCheck checked = CheckFrameHeaders(frames, FrameFormats::Batch);
        ASSERT_TRUE(checked.Passed());
        // Frame 2 is 2 x 6 by the time it is decoded.
        const Names changed = WriteFrames(folder, 1, 2, 6, type, 2);
        ASSERT_EQ(changed.front(), frames[2]);

        const DecodedFrames decoded = DecodeFrames(frames, FrameFormats::Batch, nullptr, false, checked.sizes);
        ASSERT_FALSE(decoded.report.failed);
        ASSERT_EQ(decoded.frames.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const PixelBuffer& frame = decoded.frames[std::size_t(k)];
            const int w = k == 2 ? 2 : 5, h = k == 2 ? 6 : 3;
            ASSERT_EQ(frame.width, w);
            ASSERT_EQ(frame.height, h);
            Bytes expected;  // bottom row first
            for (int y = h - 1; y >= 0; --y)
                for (int x = 0; x < w; ++x) {
                    const Rgba p = FramePixel(k, x, y);
                    expected.insert(expected.end(), {p.r, p.g, p.b, p.a});
                }
            EXPECT_EQ(PixelsOf(frame), expected);
            EXPECT_TRUE(frame.hasAlpha);
            const bool inBlock = decoded.block && frame.pixels.get() >= decoded.block.get() &&
                                 frame.pixels.get() < decoded.block.get() + 4 * 5 * 3 * 4;
            EXPECT_EQ(inBlock, k != 2 && speed::kOneFrameBlock);
        }
    }
}

}  // namespace
}  // namespace quiltrex::test
