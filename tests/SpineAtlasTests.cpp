// The libGDX / Spine texture atlas: its text for small sheets placed by hand,
// compared with text written out by hand from the format's rules (bounds
// from the page's top left, offsets from the frame's bottom left), the names
// it cannot carry, and its fingerprint line written and read back.
// tests/engines/spine.mjs checks atlases of real packed sheets in spine-core.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sheet/Fingerprint.h"
#include "sheet/FrameData.h"
#include "sheet/SpineAtlas.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

// The lines of a page entry as written for a page of the given size.
std::string PageHeader(const std::string& name, const std::string& size, const char* format = "RGBA8888")
{
    // Every page entry carries the same filter and repeat lines. Only the name, size and format
    // vary, so each test builds its expected text by joining this header with region lines written
    // by hand.
    return name + "\n\tsize: " + size + "\n\tformat: " + format + "\n\tfilter: Nearest, Nearest\n\trepeat: none\n";
}

// Reorders the arguments so that calls read frames, placements, page pictures, then atlas path.
// Options default to none and the kind to the RGBA PNG.
std::string Atlas(const Names& frames, const SheetPlacements& sheet, const Names& sheets, const std::string& data,
                  const FrameDataOptions& options = {}, OutputKind kind = OutputKind::PngWithAlpha)
{
    return SpineAtlasText(frames, sheet, kind, sheets, data, options);
}

// One page of plain frames: a.png trimmed (its kept pixels 2 rows from the
// top and 3 from the bottom of its 7), b.png whole, c.png fully transparent
// (the pack keeps its top-left pixel), and a second frame named b.png.
SheetPlacements OnePage()
{
    SheetPlacements sheet;
    sheet.pages = {{12, 5}};
    // Each kept rectangle reads x, y, width, height within its source frame, as the bounds and
    // offsets expected below bear out.
    sheet.frames = {
        {.source = {6, 7}, .kept = {1, 2, 3, 2}, .page = 0, .x = 0, .y = 0},
        {.source = {4, 4}, .kept = {0, 0, 4, 4}, .page = 0, .x = 4, .y = 0},
        {.source = {3, 2}, .kept = {0, 0, 1, 1}, .page = 0, .x = 9, .y = 0},
        {.source = {2, 1}, .kept = {0, 0, 2, 1}, .page = 0, .x = 9, .y = 3},
    };
    return sheet;
}

TEST(SpineAtlas, PlainFramesCarryTheirNamesAndOffsetsOnlyWhenTrimmed)
{
    const std::string text =
        Atlas({"/in/a.png", "/in/b.png", "/in/c.png", "/other/b.png"}, OnePage(), {"/out/walk.png"}, "/out/walk.atlas");
    // Trace for a.png: the bounds take its page spot 0, 0 and its kept size 3, 2. The offsets give
    // kept x 1, then the rows below the kept ones, 7 - 2 - 2 = 3, then the source size 6, 7. For
    // c.png that row count is 2 - 0 - 1 = 1. Names drop the folder, the second b.png gets #1 to
    // stay distinct, and a whole frame such as b.png gets no offsets line.
    EXPECT_EQ(text, PageHeader("walk.png", "12, 5") +
                        "a.png\n"
                        "\tbounds: 0, 0, 3, 2\n"
                        "\toffsets: 1, 3, 6, 7\n"
                        "b.png\n"
                        "\tbounds: 4, 0, 4, 4\n"
                        "c.png\n"
                        "\tbounds: 9, 0, 1, 1\n"
                        "\toffsets: 0, 1, 3, 2\n"
                        "b.png#1\n"
                        "\tbounds: 9, 3, 2, 1\n");
}

// Frames sharing their pixels with an earlier one: each keeps a region of
// its own with the shared rectangle, and in an animation its own index.
TEST(SpineAtlas, AliasesAreRegionsOfOneRectangle)
{
    SheetPlacements sheet;
    sheet.pages = {{5, 4}};
    // The third frame's sharesWith points at frame 0 and repeats its placement. Their offsets come
    // to kept x 0 and 4 - 1 - 3 = 0 rows below, hence 0, 0, 5, 4.
    sheet.frames = {
        {.source = {5, 4}, .kept = {0, 1, 3, 3}, .page = 0, .x = 2, .y = 1},
        {.source = {3, 3}, .kept = {0, 0, 3, 3}, .page = 0, .x = 0, .y = 0},
        {.source = {5, 4}, .kept = {0, 1, 3, 3}, .page = 0, .x = 2, .y = 1, .sharesWith = 0},
    };
    FrameDataOptions options;
    // An animation is a name, its first frame and a count, so blink spans all three frames and the
    // regions are blink with index 0, 1 and 2.
    options.animations = {{"blink", 0, 3}};
    EXPECT_EQ(Atlas({"a.png", "b.png", "c.png"}, sheet, {"eyes.png"}, "eyes.atlas", options),
              PageHeader("eyes.png", "5, 4") +
                  "blink\n"
                  "\tindex: 0\n"
                  "\tbounds: 2, 1, 3, 3\n"
                  "\toffsets: 0, 0, 5, 4\n"
                  "blink\n"
                  "\tindex: 1\n"
                  "\tbounds: 0, 0, 3, 3\n"
                  "blink\n"
                  "\tindex: 2\n"
                  "\tbounds: 2, 1, 3, 3\n"
                  "\toffsets: 0, 0, 5, 4\n");

    FrameDataOptions plain;
    // Without animations, the same placements give regions named by file, and the alias is still
    // written as a region of its own.
    EXPECT_EQ(Atlas({"a.png", "b.png", "c.png"}, sheet, {"eyes.png"}, "eyes.atlas", plain),
              PageHeader("eyes.png", "5, 4") +
                  "a.png\n"
                  "\tbounds: 2, 1, 3, 3\n"
                  "\toffsets: 0, 0, 5, 4\n"
                  "b.png\n"
                  "\tbounds: 0, 0, 3, 3\n"
                  "c.png\n"
                  "\tbounds: 2, 1, 3, 3\n"
                  "\toffsets: 0, 0, 5, 4\n");
}

// Two animations over two pages, the second page's picture in a folder
// below the atlas's: each page lists its own frames, pages apart by a blank
// line; every animation counts its frames from 0, whichever page they lie on.
TEST(SpineAtlas, PagesListTheirOwnFramesAndAnimationsCountFromZero)
{
    SheetPlacements sheet;
    sheet.pages = {{8, 4}, {6, 3}};
    sheet.frames = {
        {.source = {4, 4}, .kept = {0, 0, 4, 4}, .page = 0, .x = 0, .y = 0},
        {.source = {4, 4}, .kept = {0, 0, 4, 4}, .page = 0, .x = 4, .y = 0},
        {.source = {3, 3}, .kept = {0, 0, 3, 3}, .page = 1, .x = 0, .y = 0},
        {.source = {3, 3}, .kept = {0, 1, 3, 2}, .page = 1, .x = 3, .y = 0},
        {.source = {8, 9}, .kept = {2, 0, 2, 4}, .page = 0, .x = 6, .y = 0},
    };
    FrameDataOptions options;
    // walk takes frames 0 and 1, and jump takes frames 2 to 4. j2 lies on the first page, so it is
    // listed there with jump index 2, and its offsets come to kept x 2 and 9 - 0 - 4 = 5 rows
    // below. j0 and j1 follow on the second page.
    options.animations = {{"walk", 0, 2}, {"jump", 2, 3}};
    options.durations = {10, 20, 30, 40, 50};  // the atlas has no place for them
    // Page names are written relative to the atlas's folder, so /out/img/s-1.png beside
    // /out/s.atlas becomes img/s-1.png.
    EXPECT_EQ(Atlas({"w0.png", "w1.png", "j0.png", "j1.png", "j2.png"}, sheet, {"/out/s-0.png", "/out/img/s-1.png"},
                    "/out/s.atlas", options),
              PageHeader("s-0.png", "8, 4") +
                  "walk\n"
                  "\tindex: 0\n"
                  "\tbounds: 0, 0, 4, 4\n"
                  "walk\n"
                  "\tindex: 1\n"
                  "\tbounds: 4, 0, 4, 4\n"
                  "jump\n"
                  "\tindex: 2\n"
                  "\tbounds: 6, 0, 2, 4\n"
                  "\toffsets: 2, 5, 8, 9\n"
                  "\n" +
                  PageHeader("img/s-1.png", "6, 3") +
                  "jump\n"
                  "\tindex: 0\n"
                  "\tbounds: 0, 0, 3, 3\n"
                  "jump\n"
                  "\tindex: 1\n"
                  "\tbounds: 3, 0, 3, 2\n"
                  "\toffsets: 0, 0, 3, 3\n");
}

TEST(SpineAtlas, FramesOutsideEveryAnimationStayPlainFrames)
{
    SheetPlacements sheet;
    sheet.pages = {{4, 1}};
    sheet.frames = {
        {.source = {2, 1}, .kept = {0, 0, 2, 1}, .page = 0, .x = 0, .y = 0},
        {.source = {2, 1}, .kept = {0, 0, 2, 1}, .page = 0, .x = 2, .y = 0},
    };
    FrameDataOptions options;
    // Only frame 0 belongs to idle, so frame 1's region is headed 1 rather than b.png.
    options.animations = {{"idle", 0, 1}};
    // With animations the JSON names frames by their index in the sheet.
    EXPECT_EQ(Atlas({"a.png", "b.png"}, sheet, {"s.png"}, "s.atlas", options),
              PageHeader("s.png", "4, 1") + "idle\n\tindex: 0\n\tbounds: 0, 0, 2, 1\n1\n\tbounds: 2, 0, 2, 1\n");
}

TEST(SpineAtlas, TheFormatLineSaysWhetherThePictureHasAlpha)
{
    SheetPlacements sheet;
    sheet.pages = {{1, 1}};
    sheet.frames = {{.source = {1, 1}, .kept = {0, 0, 1, 1}, .page = 0, .x = 0, .y = 0}};
    // The text writer itself takes any kind: an alpha-less BMP gets RGB888, while TGA with alpha
    // keeps RGBA8888. Whether Spine accepts a kind is asked separately, in the next test.
    EXPECT_EQ(Atlas({"a.bmp"}, sheet, {"s.bmp"}, "s.atlas", {}, OutputKind::BmpWithoutAlpha),
              PageHeader("s.bmp", "1, 1", "RGB888") + "a.bmp\n\tbounds: 0, 0, 1, 1\n");
    EXPECT_EQ(Atlas({"a.tga"}, sheet, {"s.tga"}, "s.atlas", {}, OutputKind::TgaWithAlpha),
              PageHeader("s.tga", "1, 1") + "a.tga\n\tbounds: 0, 0, 1, 1\n");
}

TEST(SpineAtlas, OnlyTheRgbaPngIsTaken)
{
    const struct {
        OutputKind kind;
        bool taken;
    } cases[] = {
        {OutputKind::BmpWithoutAlpha, false}, {OutputKind::BmpSeparateAlpha, false},
        {OutputKind::TgaWithAlpha, false},    {OutputKind::TgaWithoutAlpha, false},
        {OutputKind::PngSeparateAlpha, false}, {OutputKind::PngWithAlpha, true},
    };
    // The kind is streamed as its number so that a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(SpineAtlasTakesKind(c.kind), c.taken) << static_cast<int>(c.kind);
}

TEST(SpineAtlas, NamesTheReadersWouldChangeAreFound)
{
    struct Case {
        const char* frame;
        const char* pattern;
        const char* sheet;
        std::optional<std::string> found;
    };
    // The result is the first name that cannot be written, or nullopt when all pass. The sheet's
    // file name and the pattern's expansion are checked as well as frame names. A colon, tab, line
    // feed or carriage return in a name is flagged, and so is a space at either end, including
    // no-break and ideographic spaces. A plain or no-break space inside a name passes, and so do
    // non-ASCII letters.
    const Case cases[] = {
        {"/in/a b.png", "", "/out/s.png", std::nullopt},
        {"/in/\xE6\x97\xA5.png", "", "/out/s.png", std::nullopt},  // 日, not ASCII but fine
        {"/in/a.png", "#{index}", "/out/s.png", std::nullopt},
        {"/in/a:b.png", "", "/out/s.png", "a:b.png"},
        {"/in/a.png", "", "/out/x:y.png", "x:y.png"},
        {"/in/ a.png", "", "/out/s.png", " a.png"},
        {"/in/a.png ", "", "/out/s.png", "a.png "},
        {"/in/a\tb.png", "", "/out/s.png", "a\tb.png"},
        {"/in/a\nb.png", "", "/out/s.png", "a\nb.png"},
        {"/in/a\rb.png", "", "/out/s.png", "a\rb.png"},
        {"/in/a.png\xC2\xA0", "", "/out/s.png", "a.png\xC2\xA0"},      // a no-break space at the end
        {"/in/\xE3\x80\x80" "a.png", "", "/out/s.png", "\xE3\x80\x80" "a.png"},  // an ideographic space first
        {"/in/a\xC2\xA0" "b.png", "", "/out/s.png", std::nullopt},  // inside a name it stays
        {"/in/a.png", "{animation}", "/out/s.png", ""},             // no animation: an empty name
    };
    for (const Case& c : cases) {
        FrameDataOptions options;
        options.namePattern = c.pattern;
        const std::string sheet = c.sheet;
        // The empty-name case expects an engaged empty string, so a found empty name is told apart
        // from no name found. {&sheet, 1} is a one-element span over the local string.
        EXPECT_EQ(SpineAtlasUnwritableName(Names{c.frame}, {&sheet, 1}, "/out/s.atlas", options), c.found)
            << c.frame << " " << c.sheet;
    }
}

TEST(SpineAtlas, AnimationNamesAreCheckedToo)
{
    FrameDataOptions options;
    options.animations = {{"walk", 0, 1}, {"run:fast", 1, 1}};
    const std::string sheet = "/out/s.png";
    // Both frame names pass, so the reported name can only come from the animation list.
    EXPECT_EQ(SpineAtlasUnwritableName(Names{"a.png", "b.png"}, {&sheet, 1}, "/out/s.atlas", options), "run:fast");
}

// Holds the settings hash, each input path with its hash, each output with its hash, and the data
// hash.
const Fingerprint kFingerprint{"5e771285", {{"in/a.png", "0a"}, {"in/b.png", "0b"}}, {{"walk.png", "0c"}}, "da7a"};
// The exact form the writer produces: the lead with one space, compact JSON with its members in
// this order and the hash member fixed as xxh3-128, then a bare line feed.
const std::string kFingerprintLine =
    R"(quiltrex-fingerprint: {"hash":"xxh3-128","settings":"5e771285","frames":[["in/a.png","0a"],["in/b.png","0b"]],)"
    R"("outputs":[["walk.png","0c"]],"data":"da7a"})"
    "\n";
const std::string kBody = PageHeader("walk.png", "4, 4") + "a.png\n\tbounds: 0, 0, 4, 4\n";

TEST(SpineAtlasFingerprint, IsTheFirstLineAndReadsBack)
{
    const std::string text = SpineAtlasWithFingerprint(kBody, kFingerprint);
    EXPECT_EQ(text, kFingerprintLine + kBody);
    // Reading gives back the fingerprint. As data it gives the hash of the text after the first
    // line, recomputed rather than the stored da7a, which is how a later edit shows up.
    const std::optional<FrameDataRead> read = ReadSpineAtlas(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fingerprint, kFingerprint);
    EXPECT_EQ(read->data, HashText(kBody));

    // Names that JSON escapes come back as they were.
    Fingerprint odd = kFingerprint;
    // A quote, a backslash and non-ASCII bytes exercise JSON escaping in both directions.
    odd.frames[0].path = "in/\"quoted\" \\ \xE6\x97\xA5.png";
    const std::optional<FrameDataRead> oddRead = ReadSpineAtlas(SpineAtlasWithFingerprint(kBody, odd));
    ASSERT_TRUE(oddRead);
    EXPECT_EQ(oddRead->fingerprint, odd);
}

TEST(SpineAtlasFingerprint, AnEditedAtlasReadsWithOtherData)
{
    // Changed bounds, an extra blank line and dropped regions all leave the first line intact. The
    // fingerprint still reads, but the data hash follows the edited body.
    const std::string edits[] = {
        kFingerprintLine + PageHeader("walk.png", "4, 4") + "a.png\n\tbounds: 0, 0, 4, 3\n",
        kFingerprintLine + PageHeader("walk.png", "4, 4") + "a.png\n\tbounds: 0, 0, 4, 4\n\n",
        kFingerprintLine + PageHeader("walk.png", "4, 4"),
    };
    for (const std::string& edited : edits) {
        const std::optional<FrameDataRead> read = ReadSpineAtlas(edited);
        ASSERT_TRUE(read) << edited;
        EXPECT_EQ(read->fingerprint, kFingerprint);
        EXPECT_NE(read->data, HashText(kBody)) << edited;
        // The body starts right after the fingerprint line's line feed.
        EXPECT_EQ(read->data, HashText(edited.substr(kFingerprintLine.size())));
    }
}

TEST(SpineAtlasFingerprint, OnlyItsOwnLineIsRead)
{
    const std::string lead = "quiltrex-fingerprint: ";
    // The JSON alone, without the lead or the closing line feed, so that the cases below can
    // respace it or cut it.
    const std::string json = kFingerprintLine.substr(lead.size(), kFingerprintLine.size() - lead.size() - 1);
    // Only the exact first line in the writer's form is accepted. Any other spacing, line ending,
    // lead, member set, member order, member type, array shape or escaping makes the whole read
    // fail.
    const std::string refused[] = {
        kBody,                                          // no fingerprint
        "",                                             // nothing
        lead + json,                                    // the line alone, cut before its end
        "\n" + kFingerprintLine + kBody,                // not the first line
        kBody + kFingerprintLine,                       // at the end
        "quiltrex-fingerprint:" + json + "\n" + kBody,  // spaced otherwise
        lead + " " + json + "\n" + kBody,
        lead + json + " \n" + kBody,
        lead + json + "\r\n" + kBody,
        "other-fingerprint: " + json + "\n" + kBody,
        lead + json.substr(0, json.size() - 1) + "\n" + kBody,  // damaged JSON
        lead + "[]\n" + kBody,
        // Another hash, a member more, one missing, another order, another type.
        lead + R"({"hash":"md5","settings":"5e771285","frames":[],"outputs":[],"data":"da7a"})" + "\n" + kBody,
        lead + R"({"hash":"xxh3-128","settings":"5e771285","frames":[],"outputs":[],"data":"da7a","x":1})" + "\n" +
            kBody,
        lead + R"({"hash":"xxh3-128","settings":"5e771285","frames":[],"outputs":[]})" + "\n" + kBody,
        lead + R"({"settings":"5e771285","hash":"xxh3-128","frames":[],"outputs":[],"data":"da7a"})" + "\n" + kBody,
        lead + R"({"hash":"xxh3-128","settings":5,"frames":[],"outputs":[],"data":"da7a"})" + "\n" + kBody,
        lead + R"({"hash":"xxh3-128","settings":"s","frames":[["a.png"]],"outputs":[],"data":"da7a"})" + "\n" +
            kBody,
        lead + R"({"hash":"xxh3-128","settings":"s","frames":{},"outputs":[],"data":"da7a"})" + "\n" + kBody,
        // Escaped where the writer writes the character itself.
        lead + R"({"hash":"xxh3-128","settings":"\u0035","frames":[],"outputs":[],"data":"da7a"})" + "\n" + kBody,
    };
    for (const std::string& text : refused)
        EXPECT_EQ(ReadSpineAtlas(text), std::nullopt) << text;

    // The same shapes written as the writer writes them are read.
    const std::string empty = R"({"hash":"xxh3-128","settings":"5e771285","frames":[],"outputs":[],"data":"da7a"})";
    // Empty frame and output lists pass here. So each refusal above comes from its named
    // difference, not from the empty lists.
    EXPECT_TRUE(ReadSpineAtlas(lead + empty + "\n" + kBody));
}

// ---------------------------------------------------------------------------
// The batch command.

class SpineCli : public ThreeFramesInArt {};

// Each run must fail with status 2, print its reason to stderr, and write neither sheet nor atlas,
// so every check has to come before any output.
TEST_F(SpineCli, RefusesWhatTheAtlasCannotCarry)
{
    struct Case {
        Names args;
        std::string message;
    };
    const std::string art = P("art");
    std::filesystem::create_directory(P("odd"));
    // A frame whose file name holds a colon. It sits in a folder of its own so the shared art
    // frames stay writable.
    WriteFile(P("odd/a:b.tga"), MakeTga32(3, 2, [](int x, int y) { return FramePixel(0, x, y); }));
    // The first case gives no --format, so the tga kind comes from the -o extension. The pattern '
    // {file}' gives the name a leading space.
    const Case cases[] = {
        {{"-o", P("s.tga"), "--data", P("s.atlas"), "--data-format", "spine", art},
         "--data-format spine cannot use --format tga: Spine loads the RGBA PNG only; give --format png\n"},
        {{"-o", P("s.png"), "--format", "png-pair", "--data", P("s.atlas"), "--data-format", "spine", art},
         "--data-format spine cannot use --format png-pair: Spine loads the RGBA PNG only; give --format png\n"},
        {{"-o", P("s{n}.png"), "--layout", "pack", "--data", P("s{n}.atlas"), "--data-format", "spine", art},
         "--data-format spine writes every page into one file: take {n} out of --data"},
        {{"-o", P("s.png"), "--data", P("s.atlas"), "--data-format", "spine", P("odd/a:b.tga")},
         "--data-format spine cannot name 'a:b.tga' in the atlas"},
        {{"-o", P("s.png"), "--data", P("s.atlas"), "--data-format", "spine", "--frame-name", " {file}", art},
         "--data-format spine cannot name ' f0' in the atlas"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(P("s.png"))) << c.message;
        EXPECT_FALSE(FileExists(P("s.atlas"))) << c.message;
    }
}

TEST_F(SpineCli, WritesBesideTheSheetAndKeepsItUpToDate)
{
    // No --data is given, so the atlas is expected beside the sheet as s.atlas, and no JSON file
    // is written.
    const Names args = {"-o", P("s.png"), "--data-format", "spine", "--depfile", P("s.d"), "--animation", "walk",
                        P("art")};
    const CliRun first = RunCli(args);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string text = AsText(ReadFile(P("s.atlas")));
    EXPECT_TRUE(text.starts_with(std::string(kSpineFingerprintLead))) << text;
    // The frames are 3 x 2 and placed one below the other.
    const std::size_t page = text.find("\ns.png\n\tsize: 3, 6\n");
    ASSERT_NE(page, std::string::npos) << text;
    EXPECT_NE(text.find("walk\n\tindex: 2\n\tbounds: 0, 4, 3, 2\n", page), std::string::npos) << text;
    EXPECT_FALSE(FileExists(P("s.json")));
    // The depfile mentions the atlas path.
    EXPECT_NE(AsText(ReadFile(P("s.d"))).find(P("s.atlas")), std::string::npos);

    // A second identical run finds sheet and atlas matching their fingerprint and builds nothing.
    EXPECT_EQ(RunCli(args).out, P("s.png") + ": up to date\n");

    // An edit by hand is undone.
    std::string edited = text;
    // Both strings are 12 characters, so the edit keeps the text's length and only the data hash
    // can reveal it.
    edited.replace(edited.find("bounds: 0, 4"), 12, "bounds: 0, 3");
    WriteFile(P("s.atlas"), Bytes(edited.begin(), edited.end()));
    // --dry-run only reports, and it names the changed atlas as the reason to build.
    EXPECT_EQ(RunCli({"-o", P("s.png"), "--data-format", "spine", "--depfile", P("s.d"), "--animation", "walk",
                      P("art"), "--dry-run"})
                  .out,
              P("s.png") + ": would build (frame data " + P("s.atlas") + " changed since it was written)\n");
    ASSERT_EQ(RunCli(args).status, 0);
    // A real run rewrites the atlas to its earlier text byte for byte.
    EXPECT_EQ(AsText(ReadFile(P("s.atlas"))), text);
}

}  // namespace
}  // namespace quiltrex::test
