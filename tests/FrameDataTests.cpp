// Frame data for game engines (--data): the JSON is parsed back with
// nlohmann::json and checked against the sheet actually written, read with the
// tests' own readers. Covers the rectangles of every layout, both formats,
// names that need escaping or are not UTF-8, repeated names, the meta block,
// where meta.image points, and the failures of the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quiltrex/Version.h"
#include "sheet/FrameData.h"
#include "sheet/Layout.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Json = nlohmann::ordered_json;
using Names = std::vector<std::string>;

// Each maximal invalid run of bytes in a name is expected to come back as one copy of this
// three-byte sequence, never dropped and never passed through raw.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// A three-byte sequence in which no leading part can start a valid character gives one replacement
// per byte. The Surrogate and SurrogatesSameOnceReplaced cases expect exactly this.
const std::string kThreeReplacements = std::string(kReplacement) + kReplacement + kReplacement;

// Builds the rectangle object in the x, y, w, h key order that PlainTextAsWritten shows the writer
// using. Frame, spriteSourceSize and expected rects are all compared through it.
Json Rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// The frames of either format in file order, with the name each is known by:
// the key (hash) or "filename" (array).
std::vector<std::pair<std::string, Json>> Entries(const Json& data)
{
    // Pairs of (name, frame object) in the order the file lists them, so index k can be matched
    // against frame k in either format.
    std::vector<std::pair<std::string, Json>> entries;
    const Json& frames = data.at("frames");
    // Hash form: frames is an object keyed by name. Because Json is ordered_json, items() walks
    // the keys in document order rather than sorted order.
    if (frames.is_object()) {
        for (const auto& [key, value] : frames.items())
            entries.emplace_back(key, value);
    } else {
        // Array form: each element carries its own "filename". at() throws if one is missing,
        // which fails the calling test instead of giving a blank name.
        for (const Json& value : frames)
            entries.emplace_back(value.at("filename").get<std::string>(), value);
    }
    return entries;
}

// Every field of one frame besides its name.
void ExpectFrame(const Json& frame, int x, int y, int w, int h, const std::string& what)
{
    // Frames from these tests are neither trimmed nor rotated. So spriteSourceSize starts at 0, 0
    // with the frame's own size, sourceSize equals that size, and the duration is the default of
    // 100 (see MissingDurationsAreTheDefault).
    EXPECT_EQ(frame.at("frame"), Rect(x, y, w, h)) << what;
    EXPECT_EQ(frame.at("rotated"), false) << what;
    EXPECT_EQ(frame.at("trimmed"), false) << what;
    EXPECT_EQ(frame.at("spriteSourceSize"), Rect(0, 0, w, h)) << what;
    EXPECT_EQ(frame.at("sourceSize"), (Json{{"w", w}, {"h", h}})) << what;
    EXPECT_EQ(frame.at("duration"), 100) << what;
}

// The whole file is read as text and parsed. Malformed JSON or invalid UTF-8 makes nlohmann::json
// throw, which fails the test.
Json ParseFile(const std::string& path) { return Json::parse(AsText(ReadFile(path))); }

// A sheet laid out as a horizontal strip of count frames of 2 x 1 pixels.
SheetPlacements StripOf(std::int64_t count)
{
    // Layout fields are columns, rows, sheet width, sheet height, matching RowsOf2And3 and
    // MetaForEveryKind. With count 3 this gives 3 columns, 1 row and a 6 x 1 sheet, with frame k
    // at x = 2k.
    return PlaceInGrid(SheetLayout{count, 1, 2 * count, 1}, {2, 1}, static_cast<std::size_t>(count));
}

// Sheet and data share the folder /sheets, so meta.image is just "walk.tga" and only the frame
// names and the format vary between calls.
Json DataFor(const Names& paths, FrameDataFormat format)
{
    // The strip gets as many frames as there are paths, so every name has a rect.
    return Json::parse(FrameDataJson(paths, StripOf(std::int64_t(paths.size())), OutputKind::TgaWithAlpha,
                                     "/sheets/walk.tga", "/sheets/walk.json", format));
}

// Frames go in one scratch folder and outputs in another. ListFiles on out_ then sees only what
// the command wrote, including any leftover temporary files.
class FrameDataCli : public testing::Test {
protected:
    TempDir frameDir_;
    TempDir out_;
};

// ---------------------------------------------------------------------------
// Rectangles against the written sheet: seven frames of 3 x 5 pixels, so that
// a swapped x and y, a wrong column count or a bottom-up row shows up as the
// wrong pixels. The origins and sheet sizes are worked out by hand.

struct LayoutCase {
    const char* name;
    // Layout options placed before -o; empty leaves the default layout, which the Vertical case
    // shows to be vertical.
    Names options;
    const char* output;      // sheet file name: .tga, .png or .bmp
    const char* dataFormat;  // "" leaves the default, hash
    // Expected sheet width in pixels; checked both in meta.size and against the image actually
    // read back.
    int width;
    // Expected sheet height in pixels, checked the same two ways as the width.
    int height;
    std::vector<std::pair<int, int>> origins;  // top-left corner of frame k
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

// Combines the two scratch folders of FrameDataCli with the LayoutCase parameter.
class RectsMatchTheSheet : public FrameDataCli, public testing::WithParamInterface<LayoutCase> {};

TEST_P(RectsMatchTheSheet, EveryRectHoldsItsFramesPixels)
{
    const LayoutCase& c = GetParam();
    const Names frames = WriteFrames(frameDir_, 7, 3, 5);
    const std::string sheetPath = out_.Path(c.output);
    const std::string dataPath = out_.Path("sheet.json");
    // Argument order: layout options, then output and data paths, then the optional format, and
    // the frame files last.
    Names args = c.options;
    for (const std::string& arg : Names{"-o", sheetPath, "--data", dataPath})
        args.push_back(arg);
    // An empty dataFormat adds no --data-format at all, which tests the default; the array flag
    // below is then false, as the default is hash.
    if (*c.dataFormat)
        args.insert(args.end(), {"--data-format", c.dataFormat});
    args.insert(args.end(), frames.begin(), frames.end());

    const CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful run prints nothing on either stream.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const Json data = ParseFile(dataPath);
    const bool array = std::string(c.dataFormat) == "array";
    EXPECT_EQ(data.at("frames").is_array(), array);
    const std::string output = c.output;
    // Only a 32-bit TGA and a PNG without png-pair carry alpha in the sheet. BMP and png-pair do
    // not, and meta.format must say RGB888 for them.
    const bool tga = output.ends_with(".tga");
    const bool pngPair = std::find(c.options.begin(), c.options.end(), "png-pair") != c.options.end();
    const bool rgbaPng = output.ends_with(".png") && !pngPair;
    const bool alpha = tga || rgbaPng;
    EXPECT_EQ(data.at("meta").at("size"), (Json{{"w", c.width}, {"h", c.height}}));
    EXPECT_EQ(data.at("meta").at("image"), output);
    EXPECT_EQ(data.at("meta").at("format"), alpha ? "RGBA8888" : "RGB888");

    // The reader is picked to match what was written. A TGA is read as 32-bit, a plain PNG as
    // RGBA, and a png-pair colour sheet with the reader's default. Anything else is read as BMP.
    const Picture sheet = tga       ? ReadSheetTga(sheetPath, 32)
                          : rgbaPng ? ReadSheetPng(sheetPath, PNG_COLOR_TYPE_RGBA)
                          : pngPair ? ReadSheetPng(sheetPath)
                                    : ReadSheetBmp(sheetPath);
    // ASSERT rather than EXPECT: a wrong size stops here, before sheet.At could read outside the
    // picture.
    ASSERT_EQ(sheet.width, c.width);
    ASSERT_EQ(sheet.height, c.height);

    const auto entries = Entries(data);
    ASSERT_EQ(entries.size(), c.origins.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& [name, frame] = entries[k];
        const auto [x0, y0] = c.origins[k];
        const std::string what = "frame " + std::to_string(k);
        // Names are the last path component of each frame file, in frame order.
        EXPECT_EQ(name, "frame000" + std::to_string(k) + ".tga") << what;
        ExpectFrame(frame, x0, y0, 3, 5, what);
        // The rect must lie inside the sheet before its pixels are read. For example, a Square
        // origin of (6, 10) needs 6 + 3 <= 9 and 10 + 5 <= 15.
        ASSERT_LE(x0 + 3, sheet.width) << what;
        ASSERT_LE(y0 + 5, sheet.height) << what;
        // Counts mismatching pixels of this frame. Only the first three are reported, so one
        // misplaced rect does not flood the log with fifteen failures.
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x) {
                // Expected colour of pixel (x, y) of frame k, the same helper that drew the frame
                // files.
                Rgba want = FramePixel(int(k), x, y);
                if (!alpha)
                    want.a = 0;  // the readers give alpha only for 32-bit TGA and the RGBA PNG
                if (sheet.At(x0 + x, y0 + y) != want && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") of its rect is "
                                  << sheet.At(x0 + x, y0 + y) << ", expected " << want;
            }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FrameData, RectsMatchTheSheet, testing::Values(
    LayoutCase{"Vertical", {}, "sheet.tga", "", 3, 35,
               {{0, 0}, {0, 5}, {0, 10}, {0, 15}, {0, 20}, {0, 25}, {0, 30}}},
    LayoutCase{"VerticalArrayBmp", {"--layout", "vertical"}, "sheet.bmp", "array", 3, 35,
               {{0, 0}, {0, 5}, {0, 10}, {0, 15}, {0, 20}, {0, 25}, {0, 30}}},
    LayoutCase{"Horizontal", {"--layout", "horizontal"}, "sheet.tga", "hash", 21, 5,
               {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {15, 0}, {18, 0}}},
    // --pow2 leaves strips alone.
    LayoutCase{"HorizontalPow2Array", {"--layout", "horizontal", "--pow2"}, "sheet.tga", "array", 21, 5,
               {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {15, 0}, {18, 0}}},
    // 3 columns (3 * 3 >= 7), 3 rows.
    LayoutCase{"Square", {"--layout", "square"}, "sheet.tga", "", 9, 15,
               {{0, 0}, {3, 0}, {6, 0}, {0, 5}, {3, 5}, {6, 5}, {0, 10}}},
    // 9 grows to 16, which takes 5 columns; 2 rows of 5 make 10, growing to 16.
    LayoutCase{"SquarePow2", {"--layout", "square", "--pow2"}, "sheet.tga", "hash", 16, 16,
               {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {0, 5}, {3, 5}}},
    LayoutCase{"SquarePow2ArrayPng", {"--layout", "square", "--pow2"}, "sheet.png", "array", 16, 16,
               {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {0, 5}, {3, 5}}},
    LayoutCase{"SquarePow2ArrayPngPair", {"--layout", "square", "--pow2", "--format", "png-pair"}, "sheet.png",
               "array", 16, 16, {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {0, 5}, {3, 5}}}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// Names: escaped where JSON needs it, kept as UTF-8 where they are UTF-8, and
// each maximal invalid run replaced by one U+FFFD. Checked after parsing, in
// both formats.

struct NameCase {
    // Case name, used by operator<< and the test-name generator.
    const char* name;
    // Path handed to FrameDataJson; any folder part is expected to be dropped.
    std::string path;
    // Name expected after the JSON is parsed back, so escapes are already undone here.
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

class FrameNames : public testing::TestWithParam<NameCase> {};

// Both formats must give the same name, once as the hash key and once as "filename".
TEST_P(FrameNames, ComeBackAsWritten)
{
    const NameCase& c = GetParam();
    for (const FrameDataFormat format : {FrameDataFormat::Hash, FrameDataFormat::Array}) {
        Json data;
        // Parsing fails on invalid UTF-8 or bad escapes in the output, so getting past this line
        // already shows the text is valid JSON.
        ASSERT_NO_THROW(data = DataFor({c.path}, format));
        const auto entries = Entries(data);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, c.shown);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FrameData, FrameNames, testing::Values(
    NameCase{"NoFolder", "walk.tga", "walk.tga"},
    NameCase{"LastComponentOnly", "../art/hero.v2/walk.tga", "walk.tga"},
    NameCase{"Quotes", "in/say \"hi\".tga", "say \"hi\".tga"},
    NameCase{"Backslashes", "in/back\\slash\\.tga", "back\\slash\\.tga"},
    NameCase{"ControlCharacter", "in/tab\there.tga", "tab\there.tga"},
    NameCase{"TwoByteUtf8", "in/caf\xC3\xA9.tga", "caf\xC3\xA9.tga"},
    NameCase{"FourByteUtf8", "in/\xF0\x9F\x90\xB1.tga", "\xF0\x9F\x90\xB1.tga"},
    NameCase{"InvalidByte", "in/bad\xFF.tga", std::string("bad") + kReplacement + ".tga"},
    NameCase{"CutSequence", "in/cut\xE2\x82.tga", std::string("cut") + kReplacement + ".tga"},
    NameCase{"Overlong", "in/\xC0\xAF.tga", std::string(kReplacement) + kReplacement + ".tga"},
    NameCase{"Surrogate", "in/\xED\xA0\x80.tga", kThreeReplacements + ".tga"},
    NameCase{"AboveUnicode", "in/\xF4\x90\x80\x80.tga",
             std::string(kReplacement) + kReplacement + kReplacement + kReplacement + ".tga"}),
    [](const testing::TestParamInfo<NameCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(FrameData, SheetNameThatIsNotUtf8IsReplacedToo)
{
    // The sheet path itself holds a byte that is not UTF-8; meta.image must get the same
    // replacement as frame names do.
    const Json data = Json::parse(FrameDataJson(Names{"walk.tga"}, StripOf(1), OutputKind::TgaWithAlpha,
                                                "/sheets/w\xFF.tga", "/sheets/walk.json", FrameDataFormat::Hash));
    EXPECT_EQ(data.at("meta").at("image"), std::string("w") + kReplacement + ".tga");
}

TEST_F(FrameDataCli, FrameFileWithAnAwkwardNameGoesThrough)
{
    // One real frame file is written and then renamed, so the command has to open a file whose
    // name holds a quote, backslash, space and an invalid byte.
    const std::string source = WriteFrames(frameDir_, 1, 3, 5).front();
    const std::string awkward = frameDir_.Path("say \"hi\" \\ \xFF.tga");
    std::filesystem::rename(source, awkward);
    const CliRun run = RunCli({"-o", out_.Path("sheet.tga"), "--data", out_.Path("sheet.json"), awkward});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto entries = Entries(ParseFile(out_.Path("sheet.json")));
    ASSERT_EQ(entries.size(), 1u);
    // Only the last component is shown. Quote and backslash come back literally after parsing; the
    // invalid byte becomes one replacement character.
    EXPECT_EQ(entries[0].first, std::string("say \"hi\" \\ ") + kReplacement + ".tga");
}

// ---------------------------------------------------------------------------
// Repeated names: unique hash keys in frame order, array names unchanged.
// Frame k of the 2 x 1 strip starts at x = 0, 2, 4, ...

struct RepeatCase {
    // Case name for messages and the generated test name.
    const char* name;
    // Input paths, in frame order.
    Names paths;
    Names keys;   // hash
    Names names;  // array
};

std::ostream& operator<<(std::ostream& out, const RepeatCase& c) { return out << c.name; }

class RepeatedNames : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedNames, KeepTheirOrderAndGetUniqueKeys)
{
    const RepeatCase& c = GetParam();
    // x origin of frame k on the 2 x 1 strip, 2k. Five entries cover the longest case, which the
    // ASSERT below guards before indexing.
    constexpr int kX[] = {0, 2, 4, 6, 8};
    ASSERT_LE(c.paths.size(), std::size(kX));
    // Each format is paired with the name list it should produce. The lists are pointed to so both
    // come from the same case without copying.
    const std::pair<FrameDataFormat, const Names*> runs[] = {{FrameDataFormat::Hash, &c.keys},
                                                             {FrameDataFormat::Array, &c.names}};
    for (const auto& [format, expected] : runs) {
        // Renaming must not move frames: entry k still has the rect of strip frame k, so a key
        // made unique stays attached to its own frame.
        const auto entries = Entries(DataFor(c.paths, format));
        ASSERT_EQ(entries.size(), expected->size());
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].first, (*expected)[k]) << "frame " << k;
            EXPECT_EQ(entries[k].second.at("frame"), Rect(kX[k], 0, 2, 1)) << "frame " << k;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FrameData, RepeatedNames, testing::Values(
    RepeatCase{"SameFileThreeTimes", {"a/walk.tga", "a/walk.tga", "a/walk.tga"},
               {"walk.tga", "walk.tga#1", "walk.tga#2"}, {"walk.tga", "walk.tga", "walk.tga"}},
    RepeatCase{"SameNameInOtherFolders", {"left/walk.tga", "right/walk.tga", "walk.tga"},
               {"walk.tga", "walk.tga#1", "walk.tga#2"}, {"walk.tga", "walk.tga", "walk.tga"}},
    RepeatCase{"Interleaved", {"a.tga", "b.tga", "a.tga", "b.tga", "a.tga"},
               {"a.tga", "b.tga", "a.tga#1", "b.tga#1", "a.tga#2"}, {"a.tga", "b.tga", "a.tga", "b.tga", "a.tga"}},
    // A made-up key never takes a real frame's name, whether it comes later
    // or earlier in the list.
    RepeatCase{"RealNameLater", {"walk.tga", "walk.tga", "walk.tga#1"},
               {"walk.tga", "walk.tga#2", "walk.tga#1"}, {"walk.tga", "walk.tga", "walk.tga#1"}},
    RepeatCase{"RealNameEarlier", {"walk.tga#1", "walk.tga", "walk.tga", "walk.tga"},
               {"walk.tga#1", "walk.tga", "walk.tga#2", "walk.tga#3"},
               {"walk.tga#1", "walk.tga", "walk.tga", "walk.tga"}},
    RepeatCase{"RepeatedRealNameWithMark", {"walk.tga#1", "walk.tga#1", "walk.tga"},
               {"walk.tga#1", "walk.tga#1#1", "walk.tga"}, {"walk.tga#1", "walk.tga#1", "walk.tga"}},
    // Different bytes, but the same name once made UTF-8.
    RepeatCase{"SameOnceReplaced", {"\xFF.tga", "\xFE.tga"},
               {std::string(kReplacement) + ".tga", std::string(kReplacement) + ".tga#1"},
               {std::string(kReplacement) + ".tga", std::string(kReplacement) + ".tga"}},
    // Encoded surrogates are not UTF-8 either: three replacements each.
    RepeatCase{"SurrogatesSameOnceReplaced", {"\xED\xA0\x80.tga", "\xED\xBF\xBF.tga"},
               {kThreeReplacements + ".tga", kThreeReplacements + ".tga#1"},
               {kThreeReplacements + ".tga", kThreeReplacements + ".tga"}}),
    [](const testing::TestParamInfo<RepeatCase>& test) { return std::string(test.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// meta: the whole block for every kind, on the 16 x 16 power-of-two sheet of
// seven 3 x 5 frames (5 columns, 2 rows, padded on both sides).

TEST(FrameData, MetaForEveryKind)
{
    // 5 columns and 2 rows on a 16 x 16 sheet; seven 3 x 5 frames fill 15 x 10, so the sheet is
    // padded on both sides.
    const SheetPlacements info = PlaceInGrid(SheetLayout{5, 2, 16, 16}, {3, 5}, 7);
    // Only TgaWithAlpha and PngWithAlpha give RGBA8888. Kinds with a separate alpha file report
    // RGB888, the format of the colour sheet the data points to.
    const std::pair<OutputKind, const char*> kinds[] = {
        {OutputKind::BmpWithoutAlpha, "RGB888"}, {OutputKind::BmpSeparateAlpha, "RGB888"},
        {OutputKind::TgaWithAlpha, "RGBA8888"},  {OutputKind::TgaWithoutAlpha, "RGB888"},
        {OutputKind::PngSeparateAlpha, "RGB888"}, {OutputKind::PngWithAlpha, "RGBA8888"},
    };
    for (const auto& [kind, format] : kinds) {
        // Seven identical names are used because meta does not depend on frame names; the repeats
        // only affect frame keys.
        const Json data = Json::parse(FrameDataJson(Names(7, "f.tga"), info, kind, "/art/walk.png",
                                                    "/art/walk.json", FrameDataFormat::Hash));
        // The whole expected meta block. scale is the string "1", not a number, and image is the
        // bare sheet name since sheet and data share /art.
        const Json expected{{"app", "quiltrex"}, {"version", kVersion},      {"image", "walk.png"},
                            {"format", format},  {"size", {{"w", 16}, {"h", 16}}}, {"scale", "1"}};
        EXPECT_EQ(data.at("meta"), expected) << static_cast<int>(kind);
        // Without animations the top level holds only frames and meta, so any extra key fails
        // here.
        EXPECT_EQ(data.size(), 2u) << "only frames and meta";
    }
}

// Where meta.image points, with the paths given relative to the current folder
// and as absolute paths. In the scratch folder, link is a symbolic link to
// real/deep.

class CurrentFolder {
public:
    // Switches the process's current folder for the lifetime of this object, remembering the
    // previous one so relative paths in a test resolve inside the scratch folder.
    explicit CurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder()
    {
        // The non-throwing overload keeps the destructor from throwing if the previous folder can
        // no longer be entered.
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    // Copies are deleted so only one object restores the folder.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(FrameData, ImageIsTheSheetRelativeToTheDataFolder)
{
    TempDir root;
    std::filesystem::create_directories(root.Root() / "real" / "deep");
    std::filesystem::create_directories(root.Root() / "img");
    std::filesystem::create_directories(root.Root() / "data");
    // link points to real/deep, so link/.. resolves to real, as the last two cases rely on.
    std::filesystem::create_directory_symlink(root.Root() / "real" / "deep", root.Root() / "link");

    struct Case {
        const char* sheet;
        const char* data;
        const char* image;
    };
    // Each case gives sheet and data as typed and the expected meta.image. For "walk.png" from
    // "data/walk.json": the data folder is data, so the sheet is one level up, "../walk.png".
    const Case cases[] = {
        {"walk.png", "walk.json", "walk.png"},
        {"img/walk.png", "walk.json", "img/walk.png"},
        {"./img//walk.png", "./walk.json", "img/walk.png"},
        {"walk.png", "data/walk.json", "../walk.png"},
        {"img/walk.png", "data/walk.json", "../img/walk.png"},
        {"img/../walk.png", "walk.json", "walk.png"},
        {"walk.png", "data/../walk.json", "walk.png"},
        // A link inside the data folder is kept as named...
        {"link/walk.png", "walk.json", "link/walk.png"},
        // ...but a way out of a linked folder follows the link, as the file
        // system does: link/.. is real, not the scratch folder.
        {"real/walk.png", "link/walk.json", "../walk.png"},
        {"link/../walk.png", "walk.json", "real/walk.png"},
    };
    // Must stay alive through the loop: the relative cases resolve against the scratch folder, and
    // the destructor restores the old folder at the end of the test.
    CurrentFolder inRoot(root.Root());
    for (const Case& c : cases) {
        // The same case is checked once with relative paths and once with absolute ones; both must
        // give the same relative image path.
        EXPECT_EQ(SheetPathFromData(c.sheet, c.data), c.image) << c.sheet << " from " << c.data;
        EXPECT_EQ(SheetPathFromData(root.Path(c.sheet), root.Path(c.data)), c.image)
            << c.sheet << " from " << c.data << ", absolute";
    }
}

// ---------------------------------------------------------------------------
// The whole text of a plain run, byte for byte: the fields in their order, two
// spaces of indent, a closing newline; every frame ends with its duration.

TEST(FrameData, PlainTextAsWritten)
{
    // Expected text of a one-frame hash run, byte for byte, with the version spliced in from
    // kVersion.
    const std::string hash = R"({
  "frames": {
    "a.tga": {
      "frame": {
        "x": 0,
        "y": 0,
        "w": 2,
        "h": 1
      },
      "rotated": false,
      "trimmed": false,
      "spriteSourceSize": {
        "x": 0,
        "y": 0,
        "w": 2,
        "h": 1
      },
      "sourceSize": {
        "w": 2,
        "h": 1
      },
      "duration": 100
    }
  },
  "meta": {
    "app": "quiltrex",
    "version": ")" + std::string(kVersion) + R"(",
    "image": "walk.tga",
    "format": "RGBA8888",
    "size": {
      "w": 2,
      "h": 1
    },
    "scale": "1"
  }
}
)";
    // The frame name is taken from "in/a.tga", so only "a.tga" appears as the key.
    EXPECT_EQ(FrameDataJson(Names{"in/a.tga"}, StripOf(1), OutputKind::TgaWithAlpha, "/sheets/walk.tga",
                            "/sheets/walk.json", FrameDataFormat::Hash),
              hash);
    // The array form is checked only at its start: the filename field comes first in each frame,
    // before "frame".
    const std::string arrayStart = R"({
  "frames": [
    {
      "filename": "a.tga",
      "frame": {)";
    const std::string array = FrameDataJson(Names{"in/a.tga"}, StripOf(1), OutputKind::TgaWithAlpha,
                                            "/sheets/walk.tga", "/sheets/walk.json", FrameDataFormat::Array);
    EXPECT_TRUE(array.starts_with(arrayStart)) << array;
    // The tail of the last frame: its duration ends the object, the frames array closes, and a
    // comma follows because meta comes next.
    EXPECT_NE(array.find("\"h\": 1\n      },\n      \"duration\": 100\n    }\n  ],\n"), std::string::npos) << array;
}

// ---------------------------------------------------------------------------
// Animations: durations, meta.frameTags and "animations", in both forms. Two
// animations on a rows sheet of 2 x 1 frames: idle (frames 0 and 1, 50 ms)
// in row 0 and walk (frames 2 to 4, 83 ms) in row 1, three columns.

SheetPlacements RowsOf2And3()
{
    // 3 columns and 2 rows on a 6 x 2 sheet of 2 x 1 cells.
    SheetLayout layout{3, 2, 6, 2};
    // Cell c sits at column c % 3 and row c / 3. Cells 0 and 1 hold idle in row 0, cell 2 stays
    // empty, and 3, 4, 5 hold walk in row 1. For example, frame 4 goes to cell 5 at (4, 1).
    layout.cells = {0, 1, 3, 4, 5};
    return PlaceInGrid(layout, {2, 1}, 5);
}

FrameDataOptions IdleAndWalk(FrameDataFormat format)
{
    FrameDataOptions options;
    options.format = format;
    // One duration in milliseconds per frame, in frame order.
    options.durations = {50, 50, 83, 83, 83};
    // Each animation is a name, its first frame and its frame count: idle is frames 0 and 1, walk
    // frames 2 to 4.
    options.animations = {{"idle", 0, 2}, {"walk", 2, 3}};
    return options;
}

// With animations and no pattern, frames are named by index, so these paths never show up in the
// output.
const Names kIdleAndWalk = {"art/idle/i1.png", "art/idle/i2.png", "art/walk/w1.png", "art/walk/w2.png",
                            "art/walk/w10.png"};

TEST(FrameData, AnimationsInHashForm)
{
    const Json data = Json::parse(FrameDataJson(kIdleAndWalk, RowsOf2And3(), OutputKind::PngWithAlpha,
                                                "/s/hero.png", "/s/hero.json", IdleAndWalk(FrameDataFormat::Hash)));
    Names keys;
    // Top-level keys in document order; animations must sit between frames and meta.
    for (const auto& [key, value] : data.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (Names{"frames", "animations", "meta"}));

    const int corners[][2] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {4, 1}};
    const int durations[] = {50, 50, 83, 83, 83};
    const auto entries = Entries(data);
    ASSERT_EQ(entries.size(), 5u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Keys are the indices "0" to "4" because animations are given without a name pattern.
        EXPECT_EQ(entries[k].first, std::to_string(k));
        EXPECT_EQ(entries[k].second.at("frame"), Rect(corners[k][0], corners[k][1], 2, 1)) << k;
        EXPECT_EQ(entries[k].second.at("duration"), durations[k]) << k;
    }
    EXPECT_EQ(data.at("animations"), Json::parse(R"({"idle": ["0", "1"], "walk": ["2", "3", "4"]})"));
    // from and to are inclusive frame indices: walk starts at 2 with 3 frames, so to = 2 + 3 - 1 =
    // 4.
    EXPECT_EQ(data.at("meta").at("frameTags"), Json::parse(R"([
        {"name": "idle", "from": 0, "to": 1, "direction": "forward"},
        {"name": "walk", "from": 2, "to": 4, "direction": "forward"}])"));
    EXPECT_EQ(data.at("meta").at("size"), (Json{{"w", 6}, {"h", 2}}));
}

TEST(FrameData, AnimationsInArrayForm)
{
    const Json data = Json::parse(FrameDataJson(kIdleAndWalk, RowsOf2And3(), OutputKind::PngWithAlpha,
                                                "/s/hero.png", "/s/hero.json", IdleAndWalk(FrameDataFormat::Array)));
    const Json& frames = data.at("frames");
    ASSERT_TRUE(frames.is_array());
    ASSERT_EQ(frames.size(), 5u);
    // Frame 3 is walk's second frame, in cell 4, at column 1 of row 1: x = 2, y = 1.
    EXPECT_EQ(frames[3].at("filename"), "3");
    EXPECT_EQ(frames[3].at("frame"), Rect(2, 1, 2, 1));
    EXPECT_EQ(frames[3].at("duration"), 83);
    EXPECT_EQ(frames[1].at("duration"), 50);
    EXPECT_EQ(data.at("animations").at("walk"), (Json{"2", "3", "4"}));
    EXPECT_EQ(data.at("meta").at("frameTags").size(), 2u);
    EXPECT_EQ(data.at("meta").at("frameTags")[1].at("from"), 2);
}

// Frames past the end of the durations get the default.
TEST(FrameData, MissingDurationsAreTheDefault)
{
    FrameDataOptions options;
    // Only frame 0 gets a duration; frame 1 lies past the end of the list and falls back to 100.
    options.durations = {40};
    const auto entries = Entries(Json::parse(FrameDataJson(Names{"a.tga", "b.tga"}, StripOf(2),
                                                           OutputKind::TgaWithAlpha, "/s/w.tga", "/s/w.json", options)));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second.at("duration"), 40);
    EXPECT_EQ(entries[1].second.at("duration"), 100);
}

// ---------------------------------------------------------------------------
// Frame names with animations and patterns: unique in both forms, and the
// same names in "animations".

struct PatternCase {
    // Case name for messages and the generated test name.
    const char* name;
    Names paths;
    // Animations given to the options; they also change the default names to indices.
    std::vector<FrameDataAnimation> animations;
    // Name pattern, where "{...}" fields are filled in per frame; empty uses the default naming.
    std::string pattern;
    // Expected names in frame order, the same for hash keys and array filenames.
    Names names;  // hash and array alike
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) { return out << c.name; }

class NamesByPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(NamesByPattern, AreUniqueInBothForms)
{
    const PatternCase& c = GetParam();
    for (const FrameDataFormat format : {FrameDataFormat::Hash, FrameDataFormat::Array}) {
        FrameDataOptions options;
        options.format = format;
        options.animations = c.animations;
        options.namePattern = c.pattern;
        // The names are checked directly and then again inside the written JSON, so both paths
        // must agree.
        EXPECT_EQ(FrameDataNames(c.paths, options), c.names);

        const SheetPlacements info = StripOf(std::int64_t(c.paths.size()));
        const Json data =
            Json::parse(FrameDataJson(c.paths, info, OutputKind::TgaWithAlpha, "/s/w.tga", "/s/w.json", options));
        const auto entries = Entries(data);
        ASSERT_EQ(entries.size(), c.names.size());
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].first, c.names[k]) << k;
            // Names do not affect placement: frame k of the strip still starts at x = 2k.
            EXPECT_EQ(entries[k].second.at("frame"), Rect(2 * int(k), 0, 2, 1)) << k;
        }
        for (const FrameDataAnimation& animation : c.animations) {
            // An animation's frames are the slice [first, first + count) of the final names, and
            // "animations" must list exactly those, renumbered ones included.
            const Names listed(c.names.begin() + std::ptrdiff_t(animation.first),
                               c.names.begin() + std::ptrdiff_t(animation.first + animation.count));
            EXPECT_EQ(data.at("animations").at(animation.name), Json(listed)) << animation.name;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FrameData, NamesByPattern, testing::Values(
    // With animations the default name is the index in the sheet.
    PatternCase{"AnimationsByIndex", {"a/x.png", "a/x.png", "b/x.png"}, {{"a", 0, 2}, {"b", 2, 1}}, "",
                {"0", "1", "2"}},
    PatternCase{"EveryField", {"art/walk/w01.png", "art/walk/w2.TGA"}, {{"walk", 0, 2}},
                "{animation}-{file}.{ext}@{index}", {"walk-w01.png@0", "walk-w2.TGA@1"}},
    // Two folders holding the same file names: the second pair is renumbered.
    PatternCase{"FileClash", {"idle/f1.png", "idle/f2.png", "walk/f1.png", "walk/f2.png"},
                {{"idle", 0, 2}, {"walk", 2, 2}}, "{file}", {"f1", "f2", "f1#1", "f2#1"}},
    // A made-up name never takes a real frame's name.
    PatternCase{"ClashWithMarkedName", {"a/f.png", "b/f.png", "c/f#1.png"}, {{"x", 0, 3}}, "{file}",
                {"f", "f#2", "f#1"}},
    PatternCase{"AnimationOnly", {"a.png", "b.png", "c.png"}, {{"run", 0, 3}}, "{animation}",
                {"run", "run#1", "run#2"}},
    // Without animations {animation} is empty; a pattern makes array names unique too.
    PatternCase{"PlainFrames", {"in/a.png", "out/a.png"}, {}, "{animation}{file}", {"a", "a#1"}},
    PatternCase{"NoDot", {"dir/png"}, {}, "[{file}|{ext}]", {"[png|]"}},
    PatternCase{"DotInFolderOnly", {"v1.2/png"}, {}, "{file}.{ext}", {"png."}},
    PatternCase{"LiteralText", {"a.png"}, {}, "sprite}", {"sprite}"}},
    PatternCase{"NotUtf8", {"in/\xFF.png"}, {}, "{file}", {"\xEF\xBF\xBD"}}),
    [](const testing::TestParamInfo<PatternCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(FrameData, UnknownPatternFields)
{
    // nullopt when every field is known. Otherwise the first unknown field, reading from the left,
    // is returned as written. Fields are case-sensitive ("{File}"), an unclosed brace yields the
    // rest of the text ("{file"), and a lone closing brace is plain text ("plain}").
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"{file}", std::nullopt},
        {"{animation}_{index}.{ext}", std::nullopt},
        {"plain}", std::nullopt},
        {"", std::nullopt},
        {"{name}", "{name}"},
        {"{file}{File}", "{File}"},
        {"{}", "{}"},
        {"{file", "{file"},
        {"a{{file}}", "{{file}"},
        {"{index}-{frame}-{size}", "{frame}"},
    };
    for (const auto& [pattern, unknown] : cases)
        EXPECT_EQ(UnknownPatternField(pattern), unknown) << pattern;
}

// ---------------------------------------------------------------------------
// Failures of the command.

TEST_F(FrameDataCli, NotWrittenWhenTheGlueFails)
{
    // Two real frames; each case spoils one input or the output folder.
    const Names f = WriteFrames(frameDir_, 2, 3, 5);
    const std::string data = out_.Path("sheet.json");
    // The first case names a frame file that does not exist; the second puts the sheet in a folder
    // that does not exist.
    const Names cases[] = {
        {"-o", out_.Path("sheet.tga"), "--data", data, f[0], frameDir_.Path("missing.tga")},
        {"-o", out_.Path("missing/sheet.tga"), "--data", data, f[0], f[1]},
    };
    for (const Names& args : cases) {
        const CliRun run = RunCli(args);
        // Exit status 1, with neither the data file nor any temporary file left in out_.
        EXPECT_EQ(run.status, 1) << args[1];
        EXPECT_FALSE(FileExists(data)) << args[1];
        EXPECT_TRUE(ListFiles(out_.Root()).empty()) << args[1];
    }
}

TEST_F(FrameDataCli, DataFileThatCannotBeWrittenLeavesTheOldSheet)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 5);
    struct Case {
        std::string data;
        std::string message;
    };
    // A data path inside a folder that does not exist.
    const std::string lost = out_.Path("missing/sheet.json");
    // Expected stderr: the program's own line naming the file, then the system's reason on a
    // second line prefixed with the path.
    std::vector<Case> cases = {
        {lost, "Error: Cannot create file " + lost + "!\nError: " + lost + ": No such file or directory"},
        {frameDir_.Root().string(), "Error: Cannot create file " + frameDir_.Root().string() + "!\nError: " +
                                        frameDir_.Root().string() + ": Is a directory"},
    };
    if (FileExists("/dev/full"))  // opens, but takes no byte
        cases.push_back({"/dev/full", "Error: Cannot write file /dev/full!\nError: /dev/full: No space left on device"});
    // The sheet and its frame data are renamed into place together, once
    // both were written: the sheet there before stays as it was.
    const Bytes old{'o', 'l', 'd'};
    for (const Case& c : cases) {
        // The old sheet is rewritten before each case, so every run starts from the same three
        // bytes.
        WriteFile(out_.Path("sheet.tga"), old);
        const CliRun run = RunCli({"-o", out_.Path("sheet.tga"), "--data", c.data, f[0], f[1]});
        EXPECT_EQ(run.status, 1) << c.data;
        EXPECT_EQ(run.out, "") << c.data;
        // The message is followed by exactly one closing newline.
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_EQ(ReadFile(out_.Path("sheet.tga")), old) << c.data;
        // Nothing but the old sheet remains: no new sheet and no temporary file beside it.
        EXPECT_EQ(ListFiles(out_.Root()), std::vector<std::string>{"sheet.tga"}) << c.data;
    }
}

}  // namespace
}  // namespace quiltrex::test

namespace quiltrex::test {
namespace {

// Four frames over two pages, drawn by hand: frames 0 and 1 on page 0, frame
// 2 on page 1, frame 3 on page 0 again, trimmed, sharing frame 0's pixels.
SheetPlacements TwoPages()
{
    // Page 0 is 8 x 4 and page 1 is 5 x 3.
    SheetPlacements sheet;
    sheet.pages = {{8, 4}, {5, 3}};
    // Frame 3 comes from a 6 x 6 source of which the 4 x 4 part starting at (1, 2) is kept. It is
    // drawn at (0, 0) on page 0, where frame 0 already holds the same pixels.
    sheet.frames = {
        {.source = {4, 4}, .kept = {0, 0, 4, 4}, .page = 0, .x = 0, .y = 0},
        {.source = {4, 2}, .kept = {0, 0, 4, 2}, .page = 0, .x = 4, .y = 0},
        {.source = {5, 3}, .kept = {0, 0, 5, 3}, .page = 1, .x = 0, .y = 0},
        {.source = {6, 6}, .kept = {1, 2, 4, 4}, .page = 0, .x = 0, .y = 0, .sharesWith = 0},
    };
    return sheet;
}

TEST(FrameDataPages, EachPageListsItsFramesAndTheAnimationsItHoldsWhole)
{
    FrameDataOptions options;
    options.durations = {10, 20, 30, 40};
    // "stand" lies on page 0, "jump" on page 1, "walk" on both.
    options.animations = {{"stand", 0, 2}, {"jump", 2, 1}, {"walk", 3, 1}};
    const Names frames{"a.png", "b.png", "c.png", "d.png"};
    const Names sheets{"/out/s-0.png", "/out/s-1.png"};
    const Names data{"/out/s-0.json", "/out/s-1.json"};
    // One data file per page, each paired with its sheet by index.
    const std::vector<FrameDataFile> files =
        FrameDataFiles(frames, TwoPages(), OutputKind::PngWithAlpha, sheets, data, options);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "/out/s-0.json");
    const Json first = Json::parse(files[0].text);
    const Json second = Json::parse(files[1].text);

    // Page 0 holds frames 0, 1 and 3; names are indices because animations are set.
    EXPECT_EQ(first["frames"].size(), 3u);
    // frame is where the kept pixels lie on the page, (0, 0) as shared with frame 0.
    // spriteSourceSize is where they came from in the 6 x 6 source.
    EXPECT_EQ(first["frames"]["3"]["frame"], Rect(0, 0, 4, 4));
    EXPECT_EQ(first["frames"]["3"]["spriteSourceSize"], Rect(1, 2, 4, 4));
    EXPECT_EQ(first["frames"]["3"]["trimmed"], true);
    EXPECT_EQ(first["frames"]["3"]["duration"], 40);
    EXPECT_EQ(second["frames"].size(), 1u);
    EXPECT_EQ(second["frames"]["2"]["frame"], Rect(0, 0, 5, 3));

    // Each page lists only the animations whose frames all lie on it.
    EXPECT_EQ(first["animations"], (Json{{"stand", {"0", "1"}}, {"walk", {"3"}}}));
    EXPECT_EQ(second["animations"], (Json{{"jump", {"2"}}}));
    // Tags count the frames of the whole sheet, as Phaser takes them for the
    // frames' names ("3" is walk's frame, though page 0's third).
    EXPECT_EQ(first["meta"]["frameTags"],
              (Json{{{"name", "stand"}, {"from", 0}, {"to", 1}, {"direction", "forward"}},
                    {{"name", "walk"}, {"from", 3}, {"to", 3}, {"direction", "forward"}}}));
    EXPECT_EQ(second["meta"]["frameTags"],
              (Json{{{"name", "jump"}, {"from", 2}, {"to", 2}, {"direction", "forward"}}}));

    EXPECT_EQ(first["meta"]["image"], "s-0.png");
    EXPECT_EQ(second["meta"]["image"], "s-1.png");
    EXPECT_EQ(first["meta"]["size"], (Json{{"w", 8}, {"h", 4}}));
    EXPECT_EQ(second["meta"]["size"], (Json{{"w", 5}, {"h", 3}}));
    // Each page names the data files of the other pages, as bare names relative to its own folder.
    EXPECT_EQ(first["meta"]["related_multi_packs"], Json::array({"s-1.json"}));
    EXPECT_EQ(second["meta"]["related_multi_packs"], Json::array({"s-0.json"}));
}

TEST(FrameDataPages, MultiatlasHoldsEveryPageInOneFile)
{
    FrameDataOptions options;
    options.format = FrameDataFormat::Multiatlas;
    options.animations = {{"all", 0, 4}};
    const Names frames{"a.png", "b.png", "c.png", "d.png"};
    const std::vector<FrameDataFile> files = FrameDataFiles(frames, TwoPages(), OutputKind::PngWithAlpha,
                                                            Names{"/out/s-0.png", "/out/s-1.png"},
                                                            Names{"/out/atlas.json"}, options);
    ASSERT_EQ(files.size(), 1u);
    const Json data = Json::parse(files[0].text);
    // Multiatlas holds one textures entry per page, in page order.
    ASSERT_EQ(data["textures"].size(), 2u);
    const Json& page0 = data["textures"][0];
    const Json& page1 = data["textures"][1];
    EXPECT_EQ(page0["image"], "s-0.png");
    EXPECT_EQ(page0["format"], "RGBA8888");
    EXPECT_EQ(page0["size"], (Json{{"w", 8}, {"h", 4}}));
    // Here scale is the number 1, unlike the string "1" in hash and array meta.
    EXPECT_EQ(page0["scale"], 1);
    ASSERT_EQ(page0["frames"].size(), 3u);
    // Page 0 lists frames 0, 1, 3 in that order, so its third entry is "3" and keeps the trim
    // offset (1, 2).
    EXPECT_EQ(page0["frames"][2]["filename"], "3");
    EXPECT_EQ(page0["frames"][2]["spriteSourceSize"], Rect(1, 2, 4, 4));
    EXPECT_EQ(page1["image"], "s-1.png");
    ASSERT_EQ(page1["frames"].size(), 1u);
    EXPECT_EQ(page1["frames"][0]["filename"], "2");
    // Animations sit once at the top level, across all pages, not per texture.
    EXPECT_EQ(data["animations"], (Json{{"all", {"0", "1", "2", "3"}}}));
    // No top-level frames key: every frame is inside its texture.
    EXPECT_FALSE(data.contains("frames"));
}

// The fingerprint put into frame data written without one gives the very
// text written with it, in every form, for one page or several, whatever
// the names hold.
TEST(FrameDataPages, FingerprintAddedGivesTheTextWrittenWithIt)
{
    Fingerprint fingerprint;
    fingerprint.settings = "5c1b";
    // Frame paths hold a quote, non-ASCII bytes and a newline, so the inserted text must escape
    // them the way the writer does.
    fingerprint.frames = {{"../art/a \"quoted\".png", "0f3e"}, {"art/\xC3\xA9t\xC3\xA9\n.png", "77c0"}};
    fingerprint.outputs = {{"s-0.png", "9a41"}, {"s-1.png", "9a42"}};
    fingerprint.data = "d00d";
    // A fingerprint with no fields filled.
    Fingerprint empty;
    struct Case {
        const char* name;
        FrameDataFormat format;
        bool twoPages;
        bool animations;
        const Fingerprint* fingerprint;
    };
    const Case cases[] = {
        {"hash", FrameDataFormat::Hash, false, false, &fingerprint},
        {"array", FrameDataFormat::Array, false, true, &fingerprint},
        {"hash over pages", FrameDataFormat::Hash, true, true, &fingerprint},
        {"array over pages", FrameDataFormat::Array, true, false, &fingerprint},
        {"multiatlas", FrameDataFormat::Multiatlas, true, true, &fingerprint},
        {"no files in it", FrameDataFormat::Hash, false, false, &empty},
    };
    const Names frames{"a \"b\".png", "b\n.png", "c.png", "d.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetPlacements sheet = TwoPages();
        // Single-page variant: page 1 is dropped and frame 2 moved onto page 0, so every frame
        // still refers to an existing page.
        if (!c.twoPages) {
            sheet.pages.pop_back();
            sheet.frames[2].page = 0;
        }
        FrameDataOptions options;
        options.format = c.format;
        if (c.animations)
            options.animations = {{"stand \"x\"", 0, 2}, {"jump", 2, 2}};
        const Names sheets{"/out/s-0.png", "/out/s-1.png"};
        const Names data{"/out/s-0.json", "/out/s-1.json"};
        // Only the first file is compared; with two pages it is page 0's data.
        const std::string without =
            FrameDataFiles(frames, sheet, OutputKind::PngWithAlpha, sheets, data, options).front().text;
        options.fingerprint = c.fingerprint;
        const std::string with =
            FrameDataFiles(frames, sheet, OutputKind::PngWithAlpha, sheets, data, options).front().text;
        // Inserting the fingerprint afterwards must give exactly the text that writing with it
        // gives, whatever the format and page count.
        EXPECT_EQ(WithFingerprint(without, *c.fingerprint), with);
    }
    // The end of one, as written by hand.
    FrameDataOptions options;
    // A single 1 x 1 page holding one untouched 1 x 1 frame.
    const std::string text = FrameDataJson(Names{"a.png"}, SheetPlacements{{{1, 1}}, {{.source = {1, 1}, .kept = {0, 0, 1, 1}}}},
                                           OutputKind::PngWithAlpha, "/out/s.png", "/out/s.json", options);
    Fingerprint one;
    one.settings = "5";
    one.frames = {{"a.png", "f"}};
    one.data = "d";
    // The fingerprint is the last field of meta, after scale. It holds the hash name, then the
    // settings, frame pairs of name and value, an empty outputs list and data, at the same
    // two-space indent.
    const std::string end = "    \"scale\": \"1\",\n"
                            "    \"fingerprint\": {\n"
                            "      \"hash\": \"xxh3-128\",\n"
                            "      \"settings\": \"5\",\n"
                            "      \"frames\": [\n"
                            "        [\n"
                            "          \"a.png\",\n"
                            "          \"f\"\n"
                            "        ]\n"
                            "      ],\n"
                            "      \"outputs\": [],\n"
                            "      \"data\": \"d\"\n"
                            "    }\n"
                            "  }\n"
                            "}\n";
    const std::string added = WithFingerprint(text, one);
    // Guards the substr below, which would throw if added were shorter than end.
    ASSERT_GE(added.size(), end.size());
    EXPECT_EQ(added.substr(added.size() - end.size()), end);
    // The last 7 characters of text are the newline, two spaces and brace closing meta, then the
    // closing brace and newline. Everything before them, up to "scale": "1", must be unchanged;
    // the insertion only adds a comma and the fingerprint after it.
    EXPECT_EQ(added.substr(0, text.size() - 7), text.substr(0, text.size() - 7));
}

}  // namespace
}  // namespace quiltrex::test
