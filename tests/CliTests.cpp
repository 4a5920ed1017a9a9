// The batch command, run as a separate process: its options, how it picks the
// output kind, its usage errors, what it prints and its exit status, and that
// it writes exactly what a direct glue run with the same options writes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sheet/GlueFrames.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

// The files under a folder and its subfolders, relative to it, sorted.
Names FilesUnder(const std::filesystem::path& root)
{
    Names names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Same files in both folders, with the same bytes.
void ExpectSameFiles(const TempDir& actual, const TempDir& expected)
{
    const Names names = FilesUnder(expected.Root());
    ASSERT_EQ(FilesUnder(actual.Root()), names);
    for (const std::string& name : names)
        EXPECT_TRUE(ReadFile(actual.Path(name)) == ReadFile(expected.Path(name))) << name << " differs";
}

Names SampleFrames()
{
    Names frames;
    for (int k = 0; k < 8; ++k)
        frames.push_back(std::string(QUILTREX_SAMPLES_DIR) + "/bounce0" + std::to_string(k) + ".tga");
    return frames;
}

GlueOptions Options(OutputKind kind, const std::string& layout = "vertical", bool pow2 = false)
{
    GlueOptions options;
    options.kind = kind;
    options.forcePow2 = pow2;
    options.square = layout == "square";
    options.vertical = layout == "vertical";
    return options;
}

Names Concat(Names a, const Names& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CliTest : public testing::Test {
protected:
    // Writes what a direct glue run gives into reference_.
    void GlueDirectly(const std::string& name, const GlueOptions& options, const Names& frames)
    {
        MessageRecorder quiet;
        ASSERT_TRUE(GlueFrames(reference_.Path(name), options, frames));
    }

    void ExpectQuietSuccess(const CliRun& run)
    {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }

    TempDir frameDir_;
    TempDir out_;
    TempDir reference_;
};

TEST_F(CliTest, HelpAndVersionGoToStandardOutput)
{
    for (const char* help : {"--help", "-h"}) {
        const CliRun run = RunCli({help});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.err, "") << help;
        for (const char* option : {"--output", "--kind", "--format", "--layout", "--pow2", "--data", "--data-format"})
            EXPECT_NE(run.out.find(option), std::string::npos) << help << " does not mention " << option;
    }
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_NE(version.out.find("1.26"), std::string::npos) << version.out;
}

// ---------------------------------------------------------------------------
// Usage errors: status 2, the usage text on standard error, nothing written.
// "@frame" stands for a good frame file, "@gif" for a good TGA image under a
// .gif name, "@out/" for the output folder.

struct UsageCase {
    const char* name;
    Names args;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class UsageError : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageError, ExitsWithStatusTwoAndWritesNothing)
{
    const std::string frame = WriteFrames(frameDir_, 1, 2, 2).front();
    const std::string gif = frameDir_.Path("frame.gif");
    WriteFile(gif, ReadFile(frame));
    Names args;
    for (const std::string& arg : GetParam().args) {
        if (arg == "@frame")
            args.push_back(frame);
        else if (arg == "@gif")
            args.push_back(gif);
        else if (arg.rfind("@out/", 0) == 0)
            args.push_back(out_.Path(arg.substr(5)));
        else
            args.push_back(arg);
    }

    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: quiltrex-cli"), std::string::npos) << run.err;
    for (const std::string& line : Lines(run.err))
        EXPECT_FALSE(line.starts_with("Error")) << "no frame may be loaded: " << line;
    EXPECT_TRUE(ListFiles(out_.Root()).empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, UsageError, testing::Values(
    UsageCase{"NoArguments", {}},
    UsageCase{"NoOutput", {"@frame"}},
    UsageCase{"NoFrames", {"-o", "@out/sheet.tga"}},
    UsageCase{"OutputExtensionUnknown", {"-o", "@out/sheet.gif", "@frame"}},
    UsageCase{"OutputWithoutExtension", {"-o", "@out/sheet", "@frame"}},
    UsageCase{"OutputExtensionOnlyInFolder", {"-o", "@out/set.png/sheet", "@frame"}},
    UsageCase{"KindZero", {"--kind", "0", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"KindSeven", {"--kind", "7", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"KindNotANumber", {"--kind", "two", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"FormatUnknown", {"--format", "jpg", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"KindAndFormat", {"--kind", "3", "--format", "tga", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"FormatAndKind", {"--format", "png", "--kind", "5", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"LayoutUnknown", {"--layout", "diagonal", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"SpacingNegative", {"--spacing", "-1", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"BorderNegative", {"--border", "-2", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"ExtrudeNotANumber", {"--extrude", "wide", "-o", "@out/sheet.png", "@frame"}},
    // A TGA side holds 65535 pixels at most, a PNG side 1,000,000.
    UsageCase{"BorderBeyondTga", {"--border", "32768", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"ExtrudeBeyondPng", {"--extrude", "500000", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"SpacingBeyondTga",
              {"--layout", "horizontal", "--spacing", "65534", "-o", "@out/sheet.tga", "@frame", "@frame"}},
    UsageCase{"PngLevelTen", {"--png-level", "10", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"PngLevelNegative", {"--png-level", "-1", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"PngLevelForTga", {"--png-level", "9", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"PngLevelForPngPair", {"--png-level", "9", "--format", "png-pair", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"OptionUnknown", {"--fast", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"GifFrame", {"-o", "@out/sheet.tga", "@frame", "@gif"}},
    UsageCase{"DataFormatWithoutData", {"--data-format", "array", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"DataFormatUnknown",
              {"--data", "@out/sheet.json", "--data-format", "xml", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"DataWithoutFile", {"-o", "@out/sheet.tga", "@frame", "--data"}},
    // The frame data must not replace the sheet, its companion or a frame.
    UsageCase{"DataIsOutput", {"--data", "@out/sheet.tga", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"DataIsOutputSpelledOtherwise", {"--data", "@out/./sheet.tga", "-o", "@out/sheet.tga", "@frame"}},
    UsageCase{"DataIsCompanion", {"--data", "@out/sheet_a.png", "--format", "png-pair", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"DataIsAFrame", {"--data", "@frame", "-o", "@out/sheet.png", "@frame"}},
    // Frame names are checked before any frame is loaded: a missing frame
    // earlier in the list does not turn this into a glue failure.
    UsageCase{"GifFrameAfterMissingOne", {"-o", "@out/sheet.tga", "@out/missing.tga", "@gif"}}),
    [](const testing::TestParamInfo<UsageCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(CliTest, UsageErrorNamesTheRefusedFrame)
{
    const std::string frame = WriteFrames(frameDir_, 1, 2, 2).front();
    for (const std::string name : {"frame.gif", "notes.txt", "frame", "frame.png.txt", "framepng"}) {
        const std::string refused = frameDir_.Path(name);
        WriteFile(refused, ReadFile(frame));
        const CliRun run = RunCli({"-o", out_.Path("sheet.tga"), frame, refused});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
        EXPECT_TRUE(ListFiles(out_.Root()).empty()) << name;
    }
}

TEST_F(CliTest, FrameExtensionsAreTakenInAnyCase)
{
    const Names frames{WriteFrames(frameDir_, 1, 3, 2, FrameFile::Tga32, 0).front(),
                       WriteFrames(frameDir_, 1, 3, 2, FrameFile::Bmp24, 1).front(),
                       WriteFrames(frameDir_, 1, 3, 2, FrameFile::Png32, 2).front()};
    Names upper;
    for (const std::string& frame : frames) {
        const std::string ending = frame.ends_with("tga") ? "TgA" : frame.ends_with("bmp") ? "BMP" : "Png";
        std::string renamed = frame.substr(0, frame.size() - 3) + ending;
        std::filesystem::rename(frame, renamed);
        upper.push_back(renamed);
    }
    ExpectQuietSuccess(RunCli(Concat({"-o", out_.Path("sheet.tga")}, upper)));
    ExpectPicture(ReadSheetTga(out_.Path("sheet.tga"), 32),
                  ExpectedSheet(3, 6, 3, 2, {{0}, {1}, {2}}, {false, true, false}), Channels::Rgba, "sheet.tga");
}

TEST_F(CliTest, ReadsItsOwnRgbaPngBackAsAFrame)
{
    // The RGBA PNG chooses a filter per row and compresses in bands; glued
    // again as the one frame of a TGA sheet, it gives the frames back.
    const Names frames = WriteFrames(frameDir_, 3, 5, 4);
    ExpectQuietSuccess(RunCli(Concat({"-o", out_.Path("first.png")}, frames)));
    ExpectQuietSuccess(RunCli({"-o", out_.Path("again.tga"), out_.Path("first.png")}));
    ExpectPicture(ReadSheetTga(out_.Path("again.tga"), 32), ExpectedSheet(5, 12, 5, 4, {{0}, {1}, {2}}),
                  Channels::Rgba, "again.tga");
}

TEST_F(CliTest, GluesFramesOfMixedFormats)
{
    // Frame k is written as a TGA, a BMP or a PNG file in turn; the 24-bit
    // BMP frames come out opaque.
    Names frames;
    const FrameFile types[] = {FrameFile::Png32, FrameFile::Tga32, FrameFile::Bmp24};
    for (int k = 0; k < 5; ++k)
        frames.push_back(WriteFrames(frameDir_, 1, 3, 2, types[k % 3], k).front());
    ExpectQuietSuccess(RunCli(Concat({"--layout", "square", "-o", out_.Path("sheet.tga")}, frames)));
    ExpectPicture(ReadSheetTga(out_.Path("sheet.tga"), 32),
                  ExpectedSheet(9, 4, 3, 2, {{0, 1, 2}, {3, 4}}, {false, false, true, false, false}),
                  Channels::Rgba, "sheet.tga");
}

// ---------------------------------------------------------------------------
// The output kind, from the output's extension or from --kind / --format: the
// command writes byte for byte what a direct glue run of that kind writes.

struct KindChoiceCase {
    const char* name;
    Names options;       // before -o
    const char* output;  // in the output folder
    OutputKind kind;
};

std::ostream& operator<<(std::ostream& out, const KindChoiceCase& c) { return out << c.name; }

class KindChoice : public CliTest, public testing::WithParamInterface<KindChoiceCase> {};

TEST_P(KindChoice, WritesWhatADirectRunOfThatKindWrites)
{
    const KindChoiceCase& c = GetParam();
    const Names frames = SampleFrames();
    std::filesystem::create_directory(out_.Path("set.v2"));
    std::filesystem::create_directory(reference_.Path("set.v2"));

    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"-o", out_.Path(c.output)}), frames)));
    GlueDirectly(c.output, Options(c.kind), frames);
    ExpectSameFiles(out_, reference_);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, KindChoice, testing::Values(
    KindChoiceCase{"BmpExtension", {}, "sheet.bmp", OutputKind::BmpWithoutAlpha},
    KindChoiceCase{"BmpExtensionUpperCase", {}, "sheet.BMP", OutputKind::BmpWithoutAlpha},
    KindChoiceCase{"TgaExtension", {}, "sheet.tga", OutputKind::TgaWithAlpha},
    KindChoiceCase{"TgaExtensionMixedCase", {}, "sheet.TgA", OutputKind::TgaWithAlpha},
    KindChoiceCase{"PngExtension", {}, "sheet.png", OutputKind::PngWithAlpha},
    KindChoiceCase{"PngExtensionUpperCase", {}, "sheet.PNG", OutputKind::PngWithAlpha},
    KindChoiceCase{"ExtensionAfterDottedFolder", {}, "set.v2/sheet.png", OutputKind::PngWithAlpha},
    KindChoiceCase{"Kind1", {"--kind", "1"}, "sheet.png", OutputKind::BmpWithoutAlpha},
    KindChoiceCase{"Kind2", {"--kind", "2"}, "sheet.png", OutputKind::BmpSeparateAlpha},
    KindChoiceCase{"Kind3", {"--kind", "3"}, "sheet.bmp", OutputKind::TgaWithAlpha},
    KindChoiceCase{"Kind4WithoutExtension", {"--kind", "4"}, "sheet", OutputKind::TgaWithoutAlpha},
    KindChoiceCase{"Kind5", {"--kind", "5"}, "sheet.tga", OutputKind::PngSeparateAlpha},
    KindChoiceCase{"FormatBmp", {"--format", "bmp"}, "sheet.tga", OutputKind::BmpWithoutAlpha},
    KindChoiceCase{"FormatBmpAlpha", {"--format", "bmp-alpha"}, "sheet", OutputKind::BmpSeparateAlpha},
    KindChoiceCase{"FormatTga", {"--format", "tga"}, "sheet.png", OutputKind::TgaWithAlpha},
    KindChoiceCase{"FormatTga24", {"--format", "tga24"}, "sheet.tga", OutputKind::TgaWithoutAlpha},
    KindChoiceCase{"Kind6", {"--kind", "6"}, "sheet.tga", OutputKind::PngWithAlpha},
    KindChoiceCase{"FormatPng", {"--format", "png"}, "sheet.bmp", OutputKind::PngWithAlpha},
    KindChoiceCase{"FormatPngPair", {"--format", "png-pair"}, "sheet.png", OutputKind::PngSeparateAlpha}),
    [](const testing::TestParamInfo<KindChoiceCase>& test) { return std::string(test.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// Layouts on the eight 48 x 48 sample frames.

struct LayoutChoiceCase {
    const char* name;
    Names options;
    const char* layout;
    bool pow2;
    int width;
    int height;
};

std::ostream& operator<<(std::ostream& out, const LayoutChoiceCase& c) { return out << c.name; }

class LayoutChoice : public CliTest, public testing::WithParamInterface<LayoutChoiceCase> {};

TEST_P(LayoutChoice, GivesTheSheetOfThatLayout)
{
    const LayoutChoiceCase& c = GetParam();
    const Names frames = SampleFrames();
    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"--output", out_.Path("sheet.tga")}), frames)));

    const Bytes sheet = ReadFile(out_.Path("sheet.tga"));
    ASSERT_GE(sheet.size(), 18u);
    EXPECT_EQ(LittleEndian(sheet, 12, 2), unsigned(c.width));
    EXPECT_EQ(LittleEndian(sheet, 14, 2), unsigned(c.height));
    GlueDirectly("sheet.tga", Options(OutputKind::TgaWithAlpha, c.layout, c.pow2), frames);
    ExpectSameFiles(out_, reference_);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, LayoutChoice, testing::Values(
    LayoutChoiceCase{"DefaultIsVertical", {}, "vertical", false, 48, 384},
    LayoutChoiceCase{"Vertical", {"--layout", "vertical"}, "vertical", false, 48, 384},
    LayoutChoiceCase{"VerticalPow2", {"--layout", "vertical", "--pow2"}, "vertical", true, 48, 384},
    LayoutChoiceCase{"Horizontal", {"--layout", "horizontal"}, "horizontal", false, 384, 48},
    LayoutChoiceCase{"HorizontalPow2", {"--pow2", "--layout", "horizontal"}, "horizontal", true, 384, 48},
    LayoutChoiceCase{"Square", {"--layout", "square"}, "square", false, 144, 144},
    // 144 grows to 256, which takes 5 columns: 2 rows, 96 growing to 128.
    LayoutChoiceCase{"SquarePow2", {"--layout", "square", "--pow2"}, "square", true, 256, 128},
    LayoutChoiceCase{"SquarePow2FlagFirst", {"--pow2", "--layout", "square"}, "square", true, 256, 128}),
    [](const testing::TestParamInfo<LayoutChoiceCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(CliTest, GluesFramesInTheOrderGiven)
{
    const Names f = WriteFrames(frameDir_, 3, 3, 2);
    ExpectQuietSuccess(RunCli({"--layout", "horizontal", "-o", out_.Path("sheet.tga"), f[2], f[0], f[1], f[0]}));
    ExpectPicture(ReadSheetTga(out_.Path("sheet.tga"), 32), ExpectedSheet(12, 2, 3, 2, {{2, 0, 1, 0}}),
                  Channels::Rgba, "sheet.tga");
}

// ---------------------------------------------------------------------------
// Spacing, border and extrusion, against sheets drawn by hand.

// Two frames of 2 x 2: A holds a b / c d, B holds e f / g h (top row first).
// Every pixel differs from its neighbours, and the alphas differ too.
Picture HandFrame(char first)
{
    Picture frame(2, 2);
    for (int i = 0; i < 4; ++i) {
        const auto v = static_cast<std::uint8_t>(first + i);
        frame.At(i % 2, i / 2) = {v, static_cast<std::uint8_t>(200 - v), static_cast<std::uint8_t>(i * 60),
                                  static_cast<std::uint8_t>(i == 3 ? 0 : 255 - i * 70)};
    }
    return frame;
}

// A picture drawn as text: one letter per pixel, '.' transparent black.
Picture Drawn(const std::vector<std::string>& rows)
{
    const Picture a = HandFrame('a');
    const Picture e = HandFrame('e');
    Picture picture(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const char c = rows[std::size_t(y)][std::size_t(x)];
            if (c != '.')
                picture.At(x, y) = c < 'e' ? a.pixels[std::size_t(c - 'a')] : e.pixels[std::size_t(c - 'e')];
        }
    return picture;
}

struct PaddingCase {
    const char* name;
    const char* output;
    Names options;
    std::vector<std::string> sheet;
};

class Padding : public CliTest, public testing::WithParamInterface<PaddingCase> {};

TEST_P(Padding, SheetIsAsDrawnByHand)
{
    const PaddingCase& c = GetParam();
    Names frames;
    for (const char first : {'a', 'e'}) {
        const Picture frame = HandFrame(first);
        frames.push_back(frameDir_.Path(std::string(1, first) + ".tga"));
        WriteFile(frames.back(), MakeTga32(2, 2, [&](int x, int y) { return frame.At(x, y); }));
    }
    const std::string sheet = out_.Path(c.output);
    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"-o", sheet}), frames)));
    const Picture expected = Drawn(c.sheet);
    const std::string extension = sheet.substr(sheet.size() - 3);
    if (extension == "png")
        ExpectPicture(ReadSheetPng(sheet, PNG_COLOR_TYPE_RGBA), expected, Channels::Rgba, c.output);
    else if (extension == "tga")
        ExpectPicture(ReadSheetTga(sheet, 32), expected, Channels::Rgba, c.output);
    else
        ExpectPicture(ReadSheetBmp(sheet), expected, Channels::Colour, c.output);
}

const std::vector<std::string> kAllPadding = {
    "...........",
    ".aabb.eeff.",
    ".aabb.eeff.",
    ".ccdd.gghh.",
    ".ccdd.gghh.",
    "...........",
};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, Padding, testing::Values(
    PaddingCase{"AllRgbaPng", "sheet.png",
                {"--layout", "horizontal", "--spacing", "1", "--border", "1", "--extrude", "1"}, kAllPadding},
    PaddingCase{"AllTga", "sheet.tga",
                {"--layout", "horizontal", "--spacing", "1", "--border", "1", "--extrude", "1"}, kAllPadding},
    PaddingCase{"AllBmp", "sheet.bmp",
                {"--layout", "horizontal", "--spacing", "1", "--border", "1", "--extrude", "1"}, kAllPadding},
    PaddingCase{"ExtrudeTwoVertical", "sheet.png", {"--extrude", "2"},
                {"aaabbb", "aaabbb", "aaabbb", "cccddd", "cccddd", "cccddd",
                 "eeefff", "eeefff", "eeefff", "ggghhh", "ggghhh", "ggghhh"}},
    PaddingCase{"SpacingVertical", "sheet.png", {"--spacing", "3"},
                {"ab", "cd", "..", "..", "..", "ef", "gh"}},
    // Two cells of 2 with a gap of 1: 5 wide, grown to 8; 2 high stays 2.
    PaddingCase{"SpacingSquarePow2", "sheet.png", {"--layout", "square", "--pow2", "--spacing", "1"},
                {"ab.ef...", "cd.gh..."}},
    PaddingCase{"BorderSquarePow2", "sheet.png", {"--layout", "square", "--pow2", "--border", "2"},
                {"........", "........", "..abef..", "..cdgh..", "........", "........", "........", "........"}}),
    [](const testing::TestParamInfo<PaddingCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(CliTest, FrameDataGivesTheFramesOwnPixels)
{
    const Names f = WriteFrames(frameDir_, 3, 2, 2);
    const std::string data = out_.Path("sheet.json");
    ExpectQuietSuccess(RunCli({"--layout", "square", "--pow2", "--spacing", "3", "--border", "1", "--extrude", "1",
                               "--data-format", "array", "--data", data, "-o", out_.Path("sheet.png"), f[0], f[1],
                               f[2]}));
    // Cells of 4 at a pitch of 7: 2 + 2 x 4 + 3 = 13 grows to 16, which holds
    // two cells (2 + 3 x 4 + 2 x 3 = 20 does not fit); 2 rows: 13 grows to 16.
    const nlohmann::json json = nlohmann::json::parse(ReadFile(data));
    const int expected[][2] = {{2, 2}, {9, 2}, {2, 9}};
    ASSERT_EQ(json["frames"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const nlohmann::json& frame = json["frames"][k]["frame"];
        EXPECT_EQ(frame["x"], expected[k][0]);
        EXPECT_EQ(frame["y"], expected[k][1]);
        EXPECT_EQ(frame["w"], 2);
        EXPECT_EQ(frame["h"], 2);
    }
    EXPECT_EQ(json["meta"]["size"]["w"], 16);
    EXPECT_EQ(json["meta"]["size"]["h"], 16);
    EXPECT_EQ(json["meta"]["format"], "RGBA8888");
}

TEST_F(CliTest, TakesMoreThan1024Frames)
{
    const Names one = WriteFrames(frameDir_, 1, 1, 1);
    ExpectQuietSuccess(RunCli(Concat({"--layout", "horizontal", "-o", out_.Path("strip.tga")}, Names(1100, one[0]))));
    std::vector<int> row(1100, 0);
    ExpectPicture(ReadSheetTga(out_.Path("strip.tga"), 32), ExpectedSheet(1100, 1, 1, 1, {row}), Channels::Rgba,
                  "strip.tga");
}

// ---------------------------------------------------------------------------
// Glue failures: status 1, each message on its own line of standard error,
// nothing on standard output.

TEST_F(CliTest, GlueFailuresExitWithStatusOne)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    const std::string other = WriteFrames(frameDir_, 1, 3, 3, FrameFile::Tga32, 2).front();
    const std::string missing = frameDir_.Path("missing.tga");
    const std::string bad = frameDir_.Path("bad.bmp");
    WriteFile(bad, ByteBuilder().Raw({'B', 'A'}).Fill(60, 0).Get());
    const std::string wide = WriteFrames(frameDir_, 1, 32768, 1, FrameFile::Tga32, 3).front();
    const std::string otherPng = WriteFrames(frameDir_, 1, 2, 3, FrameFile::Png32, 4).front();
    const std::string goodPng = WriteFrames(frameDir_, 1, 3, 2, FrameFile::Png32, 5).front();
    // A PNG frame cut short in its image data.
    const std::string cutPng = frameDir_.Path("cut.png");
    const Bytes whole = ReadFile(goodPng);
    WriteFile(cutPng, Bytes(whole.begin(), whole.end() - 20));
    // A PNG frame that announces 20000 x 20000 pixels in under a hundred bytes.
    const std::string hugePng = frameDir_.Path("huge.png");
    PngSpec huge;
    huge.width = huge.height = 20000;
    huge.raw = Bytes(64, 0);
    WriteFile(hugePng, BuildPng(huge));
    const std::string lost = out_.Path("missing/sheet.png");

    struct Case {
        const char* name;
        Names args;
        Names messages;
    };
    const Case cases[] = {
        {"MissingFrame", {"-o", out_.Path("sheet.png"), f[0], missing, f[1]}, {"File " + missing + " not found!"}},
        {"RejectedFrame",
         {"-o", out_.Path("sheet.png"), f[0], bad},
         {"Wrond BMP format", "File " + bad + " not found!"}},
        {"SizeMismatch", {"-o", out_.Path("sheet.png"), f[0], f[1], other}, {"All images must be same size!"}},
        {"PngSizeMismatch", {"-o", out_.Path("sheet.png"), f[0], goodPng, otherPng}, {"All images must be same size!"}},
        {"DamagedPng",
         {"-o", out_.Path("sheet.png"), f[0], goodPng, cutPng, f[1]},
         {"Truncated PNG file " + cutPng, "File " + cutPng + " not found!"}},
        {"HugePngFirst",
         {"-o", out_.Path("sheet.tga"), hugePng, f[0]},
         {"Truncated PNG file " + hugePng, "File " + hugePng + " not found!"}},
        {"TooLarge",
         {"--layout", "horizontal", "-o", out_.Path("sheet.tga"), wide, wide},
         {"Sheet of 65536 x 1 pixels is too large for TGA!"}},
        {"OutputFolderMissing",
         {"--format", "png-pair", "-o", lost, f[0], f[1]},
         {"Cannot create file " + lost + "!", "Cannot create file " + out_.Path("missing/sheet_a.png") + "!"}},
        {"RgbaPngFolderMissing", {"-o", lost, f[0], f[1]}, {"Cannot create file " + lost + "!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        ExpectErrorLines(run.err, c.messages);
        EXPECT_TRUE(ListFiles(out_.Root()).empty());
    }
}

TEST_F(CliTest, CompanionThatCannotBeCreatedFailsTheRunBeforeAnyFileIsWritten)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    std::filesystem::create_directory(out_.Path("sheet_a.bmp"));
    const CliRun run = RunCli({"--format", "bmp-alpha", "-o", out_.Path("sheet.bmp"), f[0], f[1]});
    EXPECT_EQ(run.status, 1);
    ExpectErrorLines(run.err, {"Cannot create file " + out_.Path("sheet_a.bmp") + "!"});
    EXPECT_EQ(ListFiles(out_.Root()), Names{"sheet_a.bmp"});  // the folder alone
}

// ---------------------------------------------------------------------------
// No output may be a frame or another output, whatever the names: compared
// by the files they are. A usage error that names both, and nothing written.

TEST_F(CliTest, OutputsThatAreFramesOrEachOtherAreUsageErrors)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    const Bytes frame0 = ReadFile(f[0]);
    const std::string f0Name = std::filesystem::path(f[0]).filename().string();
    std::filesystem::create_symlink(f[0], out_.Path("link.json"));
    std::filesystem::create_hard_link(f[0], out_.Path("hard.json"));
    std::filesystem::create_directory_symlink(frameDir_.Root(), out_.Path("frames"));
    const std::string viaProc =
        "/proc/self/cwd/" + std::filesystem::relative(f[0], std::filesystem::current_path()).string();
    // -o s.bmp --kind 2 s.bmp s_a.bmp: the sheet and its companion are frames.
    WriteFile(out_.Path("s.bmp"), MakeBmp24(3, 2, [](int x, int y) { return FramePixel(0, x, y); }));
    WriteFile(out_.Path("s_a.bmp"), MakeBmp24(3, 2, [](int x, int y) { return FramePixel(1, x, y); }));
    WriteFile(out_.Path("old.png"), Bytes{1});
    std::filesystem::create_symlink("old.png", out_.Path("old_a.png"));

    struct Case {
        const char* name;
        Names args;
        std::string message;
    };
    const std::string png = out_.Path("sheet.png");
    const Case cases[] = {
        {"data through a link", {"-o", png, "--data", out_.Path("link.json"), f[0]},
         "--data '" + out_.Path("link.json") + "' would overwrite '" + f[0] + "'"},
        {"data as a hard link", {"-o", png, "--data", out_.Path("hard.json"), f[0]},
         "--data '" + out_.Path("hard.json") + "' would overwrite '" + f[0] + "'"},
        {"data through /proc/self/cwd", {"-o", png, "--data", viaProc, f[0]},
         "--data '" + viaProc + "' would overwrite '" + f[0] + "'"},
        {"data through a linked folder", {"-o", png, "--data", out_.Path("frames/" + f0Name), f[1], f[0]},
         "--data '" + out_.Path("frames/" + f0Name) + "' would overwrite '" + f[0] + "'"},
        {"data is the sheet through a linked folder",
         {"-o", frameDir_.Path("sheet.tga"), "--data", out_.Path("frames/sheet.tga"), f[0]},
         "--data '" + out_.Path("frames/sheet.tga") + "' would overwrite '" + frameDir_.Path("sheet.tga") + "'"},
        {"sheet through a link", {"-o", out_.Path("link.json"), "--kind", "3", f[0]},
         "--output '" + out_.Path("link.json") + "' would overwrite '" + f[0] + "'"},
        {"sheet is the first frame", {"-o", out_.Path("s.bmp"), "--kind", "2", out_.Path("s.bmp"), out_.Path("s_a.bmp")},
         "--output '" + out_.Path("s.bmp") + "' would overwrite '" + out_.Path("s.bmp") + "'"},
        {"companion is the second frame",
         {"-o", out_.Path("s.out"), "--kind", "2", out_.Path("s.bmp"), out_.Path("s_a.bmp")},
         "the companion '" + out_.Path("s_a.bmp") + "' would overwrite '" + out_.Path("s_a.bmp") + "'"},
        {"companion is a link to the sheet", {"--kind", "5", "-o", out_.Path("old.png"), f[0]},
         "the companion '" + out_.Path("old_a.png") + "' would overwrite '" + out_.Path("old.png") + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Names before = FilesUnder(out_.Root());
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("quiltrex-cli: " + c.message + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(FilesUnder(out_.Root()), before);
        EXPECT_EQ(ReadFile(f[0]), frame0);
        EXPECT_EQ(ReadFile(out_.Path("old.png")), Bytes{1});
    }
}

// ---------------------------------------------------------------------------
// A reader that went away and the file-size limit fail the write that met
// them, with the message of any failed write, instead of ending the command
// without a word.

TEST_F(CliTest, AReaderThatWentAwayFailsTheWrite)
{
    const Names f = WriteFrames(frameDir_, 2, 64, 64);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // nobody reads
    const CliRun run = RunCli({"--kind", "3", "-o", "/dev/stdout", f[0], f[1]}, ends[1]);
    close(ends[1]);
    EXPECT_EQ(run.status, 1) << "ended by a signal";
    ExpectErrorLines(run.err, {"Cannot write file /dev/stdout!"});
}

TEST_F(CliTest, TheFileSizeLimitFailsTheWriteAndLeavesTheOldFiles)
{
    // Frames of noise, alpha too: every output file, PNG included, is far
    // longer than the limit, and the two lines of messages are not.
    const PixelSource noise = [](int x, int y) {
        const auto v = static_cast<std::uint8_t>((x * 2654435761u + y * 40503u) >> 13);
        return Rgba{v, static_cast<std::uint8_t>(v * 7), static_cast<std::uint8_t>(v ^ 0x5A), static_cast<std::uint8_t>(v * 3)};
    };
    const Names f = {frameDir_.Path("a.tga"), frameDir_.Path("b.tga")};
    for (const std::string& frame : f)
        WriteFile(frame, MakeTga32(64, 64, noise));
    for (const char* kind : {"1", "2", "3", "5", "6"}) {
        SCOPED_TRACE(kind);
        TempDir out;
        const std::string sheet = out.Path("sheet.out");
        const std::string companion = out.Path(std::string(kind) == "2" ? "sheet_a.bmp" : "sheet_a.png");
        const bool pair = std::string(kind) == "2" || std::string(kind) == "5";
        WriteFile(sheet, Bytes{1, 2, 3});
        CliRun run;
        {
            const FileSizeLimit limit(400);  // as `ulimit -f` would; it holds for the captured messages too
            run = RunCli({"--kind", kind, "-o", sheet, f[0], f[1]});
        }
        EXPECT_EQ(run.status, 1) << "ended by a signal";
        Names messages{"Cannot write file " + sheet + "!"};
        if (pair)
            messages.push_back("Cannot write file " + companion + "!");
        ExpectErrorLines(run.err, messages);
        EXPECT_EQ(ReadFile(sheet), (Bytes{1, 2, 3}));
        EXPECT_EQ(ListFiles(out.Root()), Names{"sheet.out"}) << "no new file is left behind";
    }
}

}  // namespace
}  // namespace quiltrex::test
