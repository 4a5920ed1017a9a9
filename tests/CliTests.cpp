// The batch command, run as a separate process: its options, how it picks the
// output kind, its usage errors, what it prints and its exit status, and that
// it writes exactly what a direct glue run with the same options writes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    // Walks every level below root. Only regular files are listed, so folders (such as the empty
    // set.v2 made for one output) never show up. is_regular_file follows a link, so a link to a
    // file counts as a file. The iterator does not descend through a linked folder, so a link into
    // the frame folder adds no entries.
    Names names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), root).string());
    // The iterator gives no set order. Sorting makes two listings of the same files equal whatever
    // order the file system returned them in.
    std::sort(names.begin(), names.end());
    return names;
}

// Same files in both folders, with the same bytes.
void ExpectSameFiles(const TempDir& actual, const TempDir& expected)
{
    // The expected side gives the list of names. ASSERT_EQ stops the test when the two listings
    // differ, so the byte check below only runs on pairs of files that exist on both sides.
    const Names names = FilesUnder(expected.Root());
    ASSERT_EQ(FilesUnder(actual.Root()), names);
    for (const std::string& name : names)
        EXPECT_TRUE(ReadFile(actual.Path(name)) == ReadFile(expected.Path(name))) << name << " differs";
}

// The eight sample frames, bounce00.tga to bounce07.tga, in that order. k stays one digit, so "0"
// + k always makes two-digit names.
Names SampleFrames()
{
    Names frames;
    for (int k = 0; k < 8; ++k)
        frames.push_back(std::string(QUILTREX_SAMPLES_DIR) + "/bounce0" + std::to_string(k) + ".tga");
    return frames;
}

// Turns a layout name into the three flags. At most one flag is set: "square", "vertical" and
// "rows" each set their own, while "horizontal" and any other text leave all three false. Example:
// "rows" gives square false, vertical false, rows true, with forcePow2 taken from pow2.
GlueOptions Options(OutputKind kind, const std::string& layout = "vertical", bool pow2 = false)
{
    GlueOptions options;
    options.kind = kind;
    options.forcePow2 = pow2;
    options.square = layout == "square";
    options.vertical = layout == "vertical";
    options.rows = layout == "rows";
    return options;
}

// a is taken by value, so the caller's list is not changed. Used to put options in front of a
// frame list, or -o and its path in front of frames.
Names Concat(Names a, const Names& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets three empty temporary folders: frameDir_ for the frames it writes, out_ for what
// the command writes, and reference_ for what a direct glue run writes.
class CliTest : public testing::Test {
protected:
    // Writes what a direct glue run gives into reference_.
    void GlueDirectly(const std::string& name, const GlueOptions& options, const Names& frames)
    {
        // Kept alive for the whole glue call. Its texts are never checked here; only the result of
        // GlueShown matters.
        MessageRecorder quiet;
        // Writes under reference_ with the same relative name the command got in out_, so
        // ExpectSameFiles can pair the files by name. A failed reference run stops the test before
        // any comparison.
        ASSERT_TRUE(GlueShown(reference_.Path(name), options, frames));
    }

    void ExpectQuietSuccess(const CliRun& run)
    {
        // A successful run exits with 0 and prints nothing on either stream.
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
    // Both spellings must behave the same: status 0, nothing on standard error, and a text that
    // names every option and layout word listed below.
    for (const char* help : {"--help", "-h"}) {
        const CliRun run = RunCli({help});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.err, "") << help;
        for (const char* option : {"--output", "--kind", "--format", "--layout", "--pow2", "--data", "--data-format",
                                   "--animation", "--fps", "--duration", "--frame-name", "rows", "natural order"})
            EXPECT_NE(run.out.find(option), std::string::npos) << help << " does not mention " << option;
    }
    // --version also succeeds quietly on standard error and prints its text on standard output,
    // which must hold the version string checked below.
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
    // The gtest case name, also printed by operator<< below.
    const char* name;
    Names args;
    // When empty, only the status, the usage text and the empty output folder are checked, not a
    // particular message.
    std::string says = {};  // a part of the message, the offender named in it ("@..." as in args)
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class UsageError : public CliTest, public testing::WithParamInterface<UsageCase> {};

// "@dir" is a folder holding a good frame, "@emptydir" one whose entries are
// no frames (a text file, a hidden frame, a subfolder named and holding like
// frames), "@nodir" a folder that does not exist.
TEST_P(UsageError, ExitsWithStatusTwoAndWritesNothing)
{
    // One good 2 x 2 frame. Every token in the cases is built from its bytes.
    const std::string frame = WriteFrames(frameDir_, 1, 2, 2).front();
    // A valid TGA under a .gif name, so a refusal can only come from the name and not from the
    // contents.
    const std::string gif = frameDir_.Path("frame.gif");
    WriteFile(gif, ReadFile(frame));
    // dir holds one good frame. emptyDir holds three entries that each look like a frame in one
    // way only: notes.txt has frame bytes under another extension, .hidden.tga is hidden, and
    // sub.tga is a folder that holds a frame. Creating emptyDir/sub.tga also creates emptyDir.
    const std::string dir = frameDir_.Path("dir");
    const std::string emptyDir = frameDir_.Path("emptydir");
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(emptyDir + "/sub.tga");
    WriteFile(dir + "/f1.tga", ReadFile(frame));
    WriteFile(emptyDir + "/notes.txt", ReadFile(frame));
    WriteFile(emptyDir + "/.hidden.tga", ReadFile(frame));
    WriteFile(emptyDir + "/sub.tga/f1.tga", ReadFile(frame));
    // Replaces each token with a real path and passes any other argument through. rfind(…, 0) == 0
    // is a prefix test, so "@out/sheet.tga" becomes sheet.tga inside out_.
    const auto expand = [&](const std::string& arg) {
        if (arg == "@frame")
            return frame;
        if (arg == "@gif")
            return gif;
        if (arg == "@dir")
            return dir;
        if (arg == "@emptydir")
            return emptyDir;
        if (arg == "@nodir")
            return frameDir_.Path("nodir");
        if (arg.rfind("@out/", 0) == 0)
            return out_.Path(arg.substr(5));
        return arg;
    };
    Names args;
    for (const std::string& arg : GetParam().args)
        args.push_back(expand(arg));

    // Standard input is /dev/null, so the command cannot wait for input. Both output streams are
    // captured.
    const CliRun run = RunCli(args);
    // Every usage error must give status 2, keep standard output empty and print the usage text on
    // standard error.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: quiltrex-cli"), std::string::npos) << run.err;
    if (!GetParam().says.empty()) {
        // Only the first occurrence of each token is replaced. That is enough because each
        // expected message names its offender once. "@dir" is not part of "@emptydir" or "@nodir",
        // so the order of tokens does not matter.
        std::string says = GetParam().says;
        for (const char* token : {"@frame", "@gif", "@emptydir", "@nodir", "@dir"})
            if (const std::size_t at = says.find(token); at != std::string::npos)
                says.replace(at, std::strlen(token), expand(token));
        // The message must carry the command's own prefix, which separates it from the usage text.
        EXPECT_NE(run.err.find("quiltrex-cli: " + says), std::string::npos) << run.err;
    }
    // A line starting with "Error" would mean a frame was loaded. Usage errors must be found
    // before that happens.
    for (const std::string& line : Lines(run.err))
        EXPECT_FALSE(line.starts_with("Error")) << "no frame may be loaded: " << line;
    // Nothing may be written for a refused command line, not even a partial sheet.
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
    UsageCase{"GifFrameAfterMissingOne", {"-o", "@out/sheet.tga", "@out/missing.tga", "@gif"}},
    // Folders and animations.
    UsageCase{"MissingFolder", {"-o", "@out/sheet.png", "@nodir"}, "folder '@nodir' does not exist"},
    UsageCase{"MissingFolderInAnimation", {"-o", "@out/sheet.png", "--animation", "walk", "@dir", "@nodir"},
              "folder '@nodir' does not exist"},
    UsageCase{"FolderWithoutFrames", {"-o", "@out/sheet.png", "@emptydir"},
              "folder '@emptydir' holds no .bmp, .tga or .png frames"},
    UsageCase{"FolderWithoutFramesInAnimation", {"-o", "@out/sheet.png", "--animation", "walk", "@emptydir"},
              "folder '@emptydir' holds no"},
    UsageCase{"GifFrameInAnimation", {"-o", "@out/sheet.png", "--animation", "walk", "@frame", "@gif"},
              "frame '@gif' is not a .bmp, .tga or .png file"},
    UsageCase{"AnimationWithoutFrames", {"-o", "@out/sheet.png", "--animation", "idle", "--animation", "walk", "@dir"},
              "animation 'idle' has no frames"},
    UsageCase{"LastAnimationWithoutFrames",
              {"-o", "@out/sheet.png", "--animation", "idle", "@dir", "--animation", "walk", "--fps", "4"},
              "animation 'walk' has no frames"},
    UsageCase{"AnimationWithoutName", {"-o", "@out/sheet.png", "@frame", "--animation"}, "--animation needs a NAME"},
    UsageCase{"AnimationNameEmpty", {"-o", "@out/sheet.png", "--animation", "", "@frame"}, "an animation needs a name"},
    UsageCase{"AnimationRepeated",
              {"-o", "@out/sheet.png", "--animation", "walk", "@frame", "--animation", "walk", "@dir"},
              "animation 'walk' given twice"},
    // Different bytes, but the same name once made UTF-8 in the frame data.
    UsageCase{"AnimationRepeatedOnceMadeUtf8",
              {"-o", "@out/sheet.png", "--animation", "\xFF", "@frame", "--animation", "\xFE", "@dir"},
              "animation '\xFE' given twice"},
    UsageCase{"FrameBeforeFirstAnimation", {"-o", "@out/sheet.png", "@frame", "--animation", "walk", "@dir"},
              "frame '@frame' comes before the first --animation"},
    UsageCase{"FolderBeforeFirstAnimation", {"-o", "@out/sheet.png", "@dir", "--animation", "walk", "@frame"},
              "frame '@dir' comes before the first --animation"},
    UsageCase{"AnimationWithValue", {"-o", "@out/sheet.png", "--animation=walk", "@frame"}, "--animation takes"},
    // Timing.
    UsageCase{"FpsZero", {"-o", "@out/sheet.png", "--fps", "0", "@frame"}, "--fps '0' is not a positive"},
    UsageCase{"FpsNegative", {"-o", "@out/sheet.png", "--fps", "-12", "@frame"}, "--fps '-12'"},
    UsageCase{"FpsNotANumber", {"-o", "@out/sheet.png", "--fps", "fast", "@frame"}, "--fps 'fast'"},
    UsageCase{"FpsTrailingText", {"-o", "@out/sheet.png", "--fps", "12fps", "@frame"}, "--fps '12fps'"},
    UsageCase{"FpsInfinite", {"-o", "@out/sheet.png", "--fps", "inf", "@frame"}, "--fps 'inf'"},
    UsageCase{"FpsTooSlow", {"-o", "@out/sheet.png", "--fps", "0.0000001", "@frame"}, "--fps '0.0000001' makes frames last longer than 2147483647 ms"},
    UsageCase{"FpsWithoutValue", {"-o", "@out/sheet.png", "@frame", "--fps"}, "--fps needs a value"},
    UsageCase{"FpsZeroInAnimation", {"-o", "@out/sheet.png", "--animation", "walk", "@frame", "--fps=0"},
              "--fps '0'"},
    UsageCase{"DurationZero", {"-o", "@out/sheet.png", "--duration", "0", "@frame"}, "--duration '0'"},
    UsageCase{"DurationNegative", {"-o", "@out/sheet.png", "--duration", "-5", "@frame"}, "--duration '-5'"},
    UsageCase{"DurationDecimal", {"-o", "@out/sheet.png", "--duration", "12.5", "@frame"}, "--duration '12.5'"},
    UsageCase{"DurationBeyondLimit", {"-o", "@out/sheet.png", "--duration", "2147483648", "@frame"},
              "--duration '2147483648'"},
    UsageCase{"FpsAndDuration", {"-o", "@out/sheet.png", "--fps", "12", "--duration", "40", "@frame"},
              "--fps and --duration both given before the first --animation"},
    UsageCase{"FpsTwice", {"-o", "@out/sheet.png", "--fps", "12", "@frame", "--fps", "12"},
              "--fps given twice before the first --animation"},
    UsageCase{"FpsTwiceBeforeAnimations",
              {"-o", "@out/sheet.png", "--fps", "12", "--fps", "8", "--animation", "walk", "@frame"},
              "--fps given twice before the first --animation"},
    UsageCase{"FpsAndDurationInAnimation",
              {"-o", "@out/sheet.png", "--animation", "walk", "--fps", "12", "@frame", "--duration", "40"},
              "--fps and --duration both given for animation 'walk'"},
    UsageCase{"DurationTwiceInAnimation",
              {"-o", "@out/sheet.png", "--duration", "10", "--animation", "idle", "@frame", "--animation", "walk",
               "--duration", "5", "@frame", "--duration", "5"},
              "--duration given twice for animation 'walk'"},
    // Frame names.
    UsageCase{"FrameNameUnknownField",
              {"-o", "@out/sheet.png", "--data", "@out/sheet.json", "--frame-name", "{file}-{frame}", "@frame"},
              "--frame-name '{file}-{frame}' has an unknown field {frame}"},
    UsageCase{"FrameNameUnclosedField",
              {"-o", "@out/sheet.png", "--data", "@out/sheet.json", "--frame-name", "x{index", "@frame"},
              "--frame-name 'x{index' has an unknown field {index"},
    UsageCase{"FrameNameEmpty", {"-o", "@out/sheet.png", "--data", "@out/sheet.json", "--frame-name", "", "@frame"},
              "--frame-name needs a pattern"},
    UsageCase{"FrameNameWithoutData", {"-o", "@out/sheet.png", "--frame-name", "{file}", "@frame"},
              "--frame-name needs --data FILE.json, or --animation"},
    // The frame data of animations goes beside the sheet, under the sheet's name.
    UsageCase{"AnimationDataWouldBeTheSheet",
              {"--format", "png", "-o", "@out/hero.json", "--animation", "idle", "@frame"},
              "the frame data '"},
    UsageCase{"LayoutRowsPaddingBeyondTga",
              {"--layout", "rows", "--spacing", "65534", "-o", "@out/sheet.tga", "--animation", "a", "@frame",
               "--animation", "b", "@frame"}},
    // The pack layout's own options.
    UsageCase{"TrimWithoutPack", {"--trim", "-o", "@out/sheet.png", "@frame"}, "--trim needs --layout pack"},
    UsageCase{"TrimWithSquare", {"--layout", "square", "--trim", "-o", "@out/sheet.png", "@frame"},
              "--trim needs --layout pack"},
    UsageCase{"KeepDuplicatesWithoutPack", {"--keep-duplicates", "-o", "@out/sheet.png", "@frame"},
              "--keep-duplicates needs --layout pack"},
    UsageCase{"MaxSizeWithoutPack", {"--max-size", "64", "-o", "@out/sheet.png", "@frame"},
              "--max-size needs --layout pack"},
    UsageCase{"TrimThresholdWithoutTrim",
              {"--layout", "pack", "--trim-threshold", "3", "-o", "@out/sheet.png", "@frame"},
              "--trim-threshold needs --trim"},
    UsageCase{"TrimThresholdBeyond255",
              {"--layout", "pack", "--trim", "--trim-threshold", "256", "-o", "@out/sheet.png", "@frame"}},
    UsageCase{"MaxSizeZero", {"--layout", "pack", "--max-size", "0", "-o", "@out/sheet.png", "@frame"},
              "--max-size must be N or WxH, each from 1 to 1048576, not '0'"},
    UsageCase{"MaxSizeHalf", {"--layout", "pack", "--max-size", "64x", "-o", "@out/sheet.png", "@frame"},
              "--max-size must be N or WxH"},
    UsageCase{"MaxSizeWords", {"--layout", "pack", "--max-size", "big", "-o", "@out/sheet.png", "@frame"},
              "--max-size must be N or WxH"},
    UsageCase{"MaxSizeSigned", {"--layout", "pack", "--max-size", "+64x-3", "-o", "@out/sheet.png", "@frame"},
              "--max-size must be N or WxH"},
    UsageCase{"MaxSizeBeyondLimit",
              {"--layout", "pack", "--max-size", "2000000", "-o", "@out/sheet.png", "@frame"},
              "--max-size must be N or WxH"},
    UsageCase{"PackRoomLeavesNoPage",
              {"--layout", "pack", "--max-size", "8", "--border", "3", "--extrude", "1", "-o", "@out/sheet.png",
               "@frame"},
              "--border and --extrude leave no room for a frame on a page of at most 8 x 8 pixels"},
    UsageCase{"MultiatlasWithPageNames",
              {"--layout", "pack", "--data-format", "multiatlas", "--data", "@out/sheet-{n}.json", "-o",
               "@out/sheet-{n}.png", "@frame"},
              "--data-format multiatlas writes every page into one file: take {n} out of --data"},
    UsageCase{"LayoutPackMisspelt", {"--layout", "packed", "-o", "@out/sheet.png", "@frame"}}),
    [](const testing::TestParamInfo<UsageCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(CliTest, UsageErrorNamesTheRefusedFrame)
{
    // One good frame goes first. Each refused name after it holds the same TGA bytes, so only its
    // name can be the reason for the refusal.
    const std::string frame = WriteFrames(frameDir_, 1, 2, 2).front();
    // The names cover a wrong extension, a text extension, no extension at all, a double extension
    // ending in .txt, and "png" with no dot before it.
    for (const std::string name : {"frame.gif", "notes.txt", "frame", "frame.png.txt", "framepng"}) {
        const std::string refused = frameDir_.Path(name);
        WriteFile(refused, ReadFile(frame));
        const CliRun run = RunCli({"-o", out_.Path("sheet.tga"), frame, refused});
        EXPECT_EQ(run.status, 2) << name;
        // The refused file's full path must appear on standard error, so the user can tell which
        // argument was wrong.
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
        // The earlier names stay in frameDir_, but only the named one is passed. The output folder
        // must stay empty every time.
        EXPECT_TRUE(ListFiles(out_.Root()).empty()) << name;
    }
}

TEST_F(CliTest, FrameExtensionsAreTakenInAnyCase)
{
    // Three 3 x 2 frames, one per reader: a 32-bit TGA, a 24-bit BMP and a 32-bit PNG. The last
    // argument differs so each frame has its own pixels, 0, 1 and 2.
    const Names frames{WriteFrames(frameDir_, 1, 3, 2, FrameFile::Tga32, 0).front(),
                       WriteFrames(frameDir_, 1, 3, 2, FrameFile::Bmp24, 1).front(),
                       WriteFrames(frameDir_, 1, 3, 2, FrameFile::Png32, 2).front()};
    Names upper;
    for (const std::string& frame : frames) {
        // Replaces the three-letter extension with a mixed- or upper-case spelling. substr keeps
        // the dot, so "f.tga" becomes "f.TgA".
        const std::string ending = frame.ends_with("tga") ? "TgA" : frame.ends_with("bmp") ? "BMP" : "Png";
        std::string renamed = frame.substr(0, frame.size() - 3) + ending;
        std::filesystem::rename(frame, renamed);
        upper.push_back(renamed);
    }
    // The default vertical layout stacks the three frames into a 3 x 6 sheet. The flags in the
    // expected sheet mark frame 1, the 24-bit BMP, as opaque.
    ExpectQuietSuccess(RunCli(Concat({"-o", out_.Path("sheet.tga")}, upper)));
    ExpectPicture(ReadSheetTga(out_.Path("sheet.tga"), 32),
                  ExpectedSheet(3, 6, 3, 2, {{0}, {1}, {2}}, {false, true, false}), Channels::Rgba, "sheet.tga");
}

TEST_F(CliTest, ReadsItsOwnRgbaPngBackAsAFrame)
{
    // The RGBA PNG chooses a filter per row and compresses in bands; glued
    // again as the one frame of a TGA sheet, it gives the frames back.
    const Names frames = WriteFrames(frameDir_, 3, 5, 4);
    // Three 5 x 4 frames stacked vertically make a 5 x 12 RGBA PNG.
    ExpectQuietSuccess(RunCli(Concat({"-o", out_.Path("first.png")}, frames)));
    // That PNG is now the only frame of a TGA sheet. The result must equal the three original
    // frames stacked, which shows the PNG reader gets back every pixel and alpha the writer
    // stored.
    ExpectQuietSuccess(RunCli({"-o", out_.Path("again.tga"), out_.Path("first.png")}));
    ExpectPicture(ReadSheetTga(out_.Path("again.tga"), 32), ExpectedSheet(5, 12, 5, 4, {{0}, {1}, {2}}),
                  Channels::Rgba, "again.tga");
}

TEST_F(CliTest, GluesFramesOfMixedFormats)
{
    // Frame k is written as a TGA, a BMP or a PNG file in turn; the 24-bit
    // BMP frames come out opaque.
    Names frames;
    // k % 3 picks PNG, TGA, BMP, PNG, TGA for k = 0 to 4, so only frame 2 is a BMP. That is why
    // only the third opacity flag below is true.
    const FrameFile types[] = {FrameFile::Png32, FrameFile::Tga32, FrameFile::Bmp24};
    for (int k = 0; k < 5; ++k)
        frames.push_back(WriteFrames(frameDir_, 1, 3, 2, types[k % 3], k).front());
    // Five 3 x 2 frames in the square layout make 3 columns and 2 rows: 3 x 3 = 9 wide and 2 x 2 =
    // 4 high. Frames 3 and 4 fill the second row, and its third cell stays empty.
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
    // Options that pick the kind, placed before -o. Some cases leave them empty so the extension
    // alone decides.
    Names options;       // before -o
    // Sometimes has no extension, or one that disagrees with --kind or --format, to show which of
    // the two wins.
    const char* output;  // in the output folder
    // The kind a direct run must use to give the same bytes as the command.
    OutputKind kind;
};

std::ostream& operator<<(std::ostream& out, const KindChoiceCase& c) { return out << c.name; }

class KindChoice : public CliTest, public testing::WithParamInterface<KindChoiceCase> {};

TEST_P(KindChoice, WritesWhatADirectRunOfThatKindWrites)
{
    const KindChoiceCase& c = GetParam();
    const Names frames = SampleFrames();
    // The folder is made in both roots so "set.v2/sheet.png" can be written. Since FilesUnder
    // lists files only, the empty folder does not upset the other cases.
    std::filesystem::create_directory(out_.Path("set.v2"));
    std::filesystem::create_directory(reference_.Path("set.v2"));

    // The run must be quiet. The comparison that follows covers every file the kind writes,
    // companions included.
    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"-o", out_.Path(c.output)}), frames)));
    GlueDirectly(c.output, Options(c.kind), frames);
    // Byte-for-byte equality with the direct run shows the command chose the same kind and passed
    // the same options.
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
    // The layout name given to Options for the direct reference run. It must agree with what the
    // command-line options select.
    const char* layout;
    bool pow2;
    // Sheet size expected in the TGA header. For eight 48 x 48 frames, square is 3 columns by 3
    // rows, 144 x 144, and horizontal is 384 x 48.
    int width;
    int height;
};

std::ostream& operator<<(std::ostream& out, const LayoutChoiceCase& c) { return out << c.name; }

class LayoutChoice : public CliTest, public testing::WithParamInterface<LayoutChoiceCase> {};

TEST_P(LayoutChoice, GivesTheSheetOfThatLayout)
{
    const LayoutChoiceCase& c = GetParam();
    const Names frames = SampleFrames();
    // Uses the long --output spelling, where the other tests use -o.
    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"--output", out_.Path("sheet.tga")}), frames)));

    const Bytes sheet = ReadFile(out_.Path("sheet.tga"));
    // 18 bytes is the fixed TGA header. Width is at bytes 12–13 and height at 14–15, both
    // little-endian.
    ASSERT_GE(sheet.size(), 18u);
    EXPECT_EQ(LittleEndian(sheet, 12, 2), unsigned(c.width));
    EXPECT_EQ(LittleEndian(sheet, 14, 2), unsigned(c.height));
    // The sheet is then checked byte for byte against a direct run with the same layout and --pow2
    // setting.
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
    LayoutChoiceCase{"SquarePow2FlagFirst", {"--pow2", "--layout", "square"}, "square", true, 256, 128},
    // Without --animation, rows is one row of all frames; --pow2 grows both sides.
    LayoutChoiceCase{"RowsWithoutAnimations", {"--layout", "rows"}, "rows", false, 384, 48},
    LayoutChoiceCase{"RowsPow2WithoutAnimations", {"--layout", "rows", "--pow2"}, "rows", true, 512, 64}),
    [](const testing::TestParamInfo<LayoutChoiceCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(CliTest, GluesFramesInTheOrderGiven)
{
    const Names f = WriteFrames(frameDir_, 3, 3, 2);
    // The order given is 2, 0, 1, 0 with frame 0 repeated. A horizontal strip of four 3 x 2 cells
    // is 12 x 2 and must show the frames in exactly that order, the repeated one included.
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
    // Pixel i goes to (i % 2, i / 2): 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. Red
    // is first + i and green is 200 minus that. Blue is i × 60. Alpha is 255, 185, 115 and then 0
    // for pixel 3, which keeps its colour although it is fully transparent.
    Picture frame(2, 2);
    for (int i = 0; i < 4; ++i) {
        // Example: HandFrame('a') has red 97, 98, 99, 100 and green 103, 102, 101, 100, since 'a'
        // is 97.
        const auto v = static_cast<std::uint8_t>(first + i);
        frame.At(i % 2, i / 2) = {v, static_cast<std::uint8_t>(200 - v), static_cast<std::uint8_t>(i * 60),
                                  static_cast<std::uint8_t>(i == 3 ? 0 : 255 - i * 70)};
    }
    return frame;
}

// A picture drawn as text: one letter per pixel, '.' transparent black; a to
// d are frame A's pixels, e to h frame B's, i to l frame C's (HandFrame('i')).
Picture Drawn(const std::vector<std::string>& rows)
{
    // Letters a–d, e–h and i–l index these three frames in turn.
    const Picture frames[] = {HandFrame('a'), HandFrame('e'), HandFrame('i')};
    // The width comes from the first row, so every row of a drawing must be that long.
    Picture picture(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Example: 'g' is 6 past 'a', so it takes frame 6 / 4 = 1 (B) and pixel 6 % 4 = 2, B's
            // bottom-left.
            const char c = rows[std::size_t(y)][std::size_t(x)];
            // A '.' leaves the Picture's initial pixel, which is transparent black.
            if (c != '.')
                picture.At(x, y) = frames[(c - 'a') / 4].pixels[std::size_t((c - 'a') % 4)];
        }
    return picture;
}

struct PaddingCase {
    const char* name;
    const char* output;
    Names options;
    // The expected sheet as a drawing for Drawn, top row first.
    std::vector<std::string> sheet;
};

class Padding : public CliTest, public testing::WithParamInterface<PaddingCase> {};

TEST_P(Padding, SheetIsAsDrawnByHand)
{
    const PaddingCase& c = GetParam();
    Names frames;
    // Writes frames a.tga and e.tga as 32-bit TGA files from HandFrame. These two become A and B
    // in the drawings.
    for (const char first : {'a', 'e'}) {
        const Picture frame = HandFrame(first);
        frames.push_back(frameDir_.Path(std::string(1, first) + ".tga"));
        WriteFile(frames.back(), MakeTga32(2, 2, [&](int x, int y) { return frame.At(x, y); }));
    }
    const std::string sheet = out_.Path(c.output);
    ExpectQuietSuccess(RunCli(Concat(Concat(c.options, {"-o", sheet}), frames)));
    const Picture expected = Drawn(c.sheet);
    // The last three letters of the output choose the reader. The BMP sheet is compared on colour
    // only, because a BMP sheet carries no alpha.
    const std::string extension = sheet.substr(sheet.size() - 3);
    if (extension == "png")
        ExpectPicture(ReadSheetPng(sheet, PNG_COLOR_TYPE_RGBA), expected, Channels::Rgba, c.output);
    else if (extension == "tga")
        ExpectPicture(ReadSheetTga(sheet, 32), expected, Channels::Rgba, c.output);
    else
        ExpectPicture(ReadSheetBmp(sheet), expected, Channels::Colour, c.output);
}

// Border 1 and extrusion 1 make each 2 x 2 frame a 4 x 4 cell, drawn as doubled letters, with one
// gap column between the cells. Width is 1 + 4 + 1 + 4 + 1 = 11 and height is 1 + 4 + 1 = 6.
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
    // Each frame starts 1 border + 1 extrusion = 2 pixels into its cell. Columns are 7 apart, so
    // the second frame sits at x 2 + 7 = 9, and the third, in row two, at y 9.
    const int expected[][2] = {{2, 2}, {9, 2}, {2, 9}};
    // The array data format gives "frames" as a list in input order, so index k is frame k.
    ASSERT_EQ(json["frames"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const nlohmann::json& frame = json["frames"][k]["frame"];
        EXPECT_EQ(frame["x"], expected[k][0]);
        EXPECT_EQ(frame["y"], expected[k][1]);
        // The rect is the frame's own 2 x 2 pixels, without the extruded edge or the spacing.
        EXPECT_EQ(frame["w"], 2);
        EXPECT_EQ(frame["h"], 2);
    }
    // The size is after growing: 13 becomes 16 on both sides.
    EXPECT_EQ(json["meta"]["size"]["w"], 16);
    EXPECT_EQ(json["meta"]["size"]["h"], 16);
    EXPECT_EQ(json["meta"]["format"], "RGBA8888");
}

// ---------------------------------------------------------------------------
// Animations on a sheet: the rows layout and the others, against sheets drawn
// by hand. "@A", "@B" and "@C" stand for the 2 x 2 frames a, e and i of
// Drawn.

struct AnimationSheetCase {
    const char* name;
    const char* output;
    // "@A", "@B" and "@C" are turned into frame files. Every other argument is passed as it
    // stands, after -o.
    Names args;
    std::vector<std::string> sheet;
};

std::ostream& operator<<(std::ostream& out, const AnimationSheetCase& c) { return out << c.name; }

class AnimationSheet : public CliTest, public testing::WithParamInterface<AnimationSheetCase> {};

TEST_P(AnimationSheet, IsAsDrawnByHand)
{
    const AnimationSheetCase& c = GetParam();
    // -o comes first, so the case's own arguments decide where every --animation and frame goes.
    Names args{"-o", out_.Path(c.output)};
    for (const std::string& arg : c.args) {
        // Any two-character argument starting with '@' is a frame token. A letter other than A or
        // B gives frame C. A repeated token writes the same file again and passes the same path.
        if (arg.size() == 2 && arg[0] == '@') {
            const char first = arg[1] == 'A' ? 'a' : arg[1] == 'B' ? 'e' : 'i';
            const Picture frame = HandFrame(first);
            args.push_back(frameDir_.Path(std::string(1, first) + ".tga"));
            WriteFile(args.back(), MakeTga32(2, 2, [&](int x, int y) { return frame.At(x, y); }));
        } else {
            args.push_back(arg);
        }
    }
    ExpectQuietSuccess(RunCli(args));
    const std::string sheet = out_.Path(c.output);
    const Picture expected = Drawn(c.sheet);
    // The reader follows the output's extension. BMP sheets are compared on colour only.
    if (sheet.ends_with(".png"))
        ExpectPicture(ReadSheetPng(sheet, PNG_COLOR_TYPE_RGBA), expected, Channels::Rgba, c.output);
    else if (sheet.ends_with(".tga"))
        ExpectPicture(ReadSheetTga(sheet, 32), expected, Channels::Rgba, c.output);
    else
        ExpectPicture(ReadSheetBmp(sheet), expected, Channels::Colour, c.output);
}

// Two animations of uneven length: "one" with A, B, C and "two" with C, A. C and A appear in both.
const Names kUneven = {"--animation", "one", "@A", "@B", "@C", "--animation", "two", "@C", "@A"};

// Puts --layout rows in front of the case's extra options, then appends the two animations.
Names Rows(Names options)
{
    options.insert(options.begin(), {"--layout", "rows"});
    return Concat(options, kUneven);
}

// Cells of 4 x 4 (extruded by 1), 1 apart, a border of 1: 3 columns and 2
// rows make 2 + 3 x 4 + 2 = 16 by 2 + 2 x 4 + 1 = 11 pixels.
const std::vector<std::string> kUnevenAllPadding = {
    "................",
    ".aabb.eeff.iijj.",
    ".aabb.eeff.iijj.",
    ".ccdd.gghh.kkll.",
    ".ccdd.gghh.kkll.",
    "................",
    ".iijj.aabb......",
    ".iijj.aabb......",
    ".kkll.ccdd......",
    ".kkll.ccdd......",
    "................",
};

// Adds transparent rows of the same width at the bottom until the drawing has height rows. Used
// where --pow2 grows only the height, as 11 to 16.
std::vector<std::string> GrownTo(std::vector<std::string> rows, std::size_t height)
{
    rows.resize(height, std::string(rows[0].size(), '.'));
    return rows;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, AnimationSheet, testing::Values(
    AnimationSheetCase{"RowsUneven", "sheet.png", Rows({}),
                       {"abefij", "cdghkl", "ijab..", "klcd.."}},
    AnimationSheetCase{"RowsShorterFirst", "sheet.png",
                       {"--layout", "rows", "--animation", "one", "@C", "--animation", "two", "@A", "@B", "@C"},
                       {"ij....", "kl....", "abefij", "cdghkl"}},
    AnimationSheetCase{"RowsThree", "sheet.png",
                       {"--layout", "rows", "--animation", "x", "@B", "--animation", "y", "@A", "@C",
                        "--animation", "z", "@C"},
                       {"ef..", "gh..", "abij", "cdkl", "ij..", "kl.."}},
    // 6 wide grows to 8; 4 high stays.
    AnimationSheetCase{"RowsUnevenPow2", "sheet.png", Rows({"--pow2"}),
                       {"abefij..", "cdghkl..", "ijab....", "klcd...."}},
    AnimationSheetCase{"RowsAllPadding", "sheet.png", Rows({"--spacing", "1", "--border", "1", "--extrude", "1"}),
                       kUnevenAllPadding},
    // 16 wide stays; 11 high grows to 16.
    AnimationSheetCase{"RowsAllPaddingPow2", "sheet.png",
                       Rows({"--pow2", "--spacing", "1", "--border", "1", "--extrude", "1"}),
                       GrownTo(kUnevenAllPadding, 16)},
    AnimationSheetCase{"RowsAllPaddingTga", "sheet.tga",
                       Rows({"--spacing", "1", "--border", "1", "--extrude", "1"}), kUnevenAllPadding},
    AnimationSheetCase{"RowsAllPaddingBmp", "sheet.bmp",
                       Rows({"--spacing", "1", "--border", "1", "--extrude", "1"}), kUnevenAllPadding},
    // The other layouts take the animations' frames one after the other.
    AnimationSheetCase{"Horizontal", "sheet.png", Concat({"--layout", "horizontal"}, kUneven),
                       {"abefijijab", "cdghklklcd"}},
    AnimationSheetCase{"Square", "sheet.png", Concat({"--layout", "square"}, kUneven),
                       {"abefij", "cdghkl", "ijab..", "klcd.."}},
    AnimationSheetCase{"Vertical", "sheet.png", {"--animation", "one", "@C", "--animation", "two", "@A"},
                       {"ij", "kl", "ab", "cd"}}),
    [](const testing::TestParamInfo<AnimationSheetCase>& test) { return std::string(test.param.name); });
// clang-format on

// Rows with uneven animations, room around the frames and --pow2: every rect
// of the frame data holds its frame's pixels, and the cell after the shorter
// row stays transparent.
TEST_F(CliTest, RowsFrameDataMatchesTheSheet)
{
    TempDir idle;
    TempDir walk;
    // idle has two 3 x 5 frames. walk has three PNG frames numbered from 2, so the five frames on
    // the sheet are 0 to 4 in argument order.
    const Names i = WriteFrames(idle, 2, 3, 5);
    const Names w = WriteFrames(walk, 3, 3, 5, FrameFile::Png32, 2);
    const std::string data = out_.Path("hero.json");
    // Each folder is given as a whole after its --animation. The frames inside are taken from the
    // folder.
    ExpectQuietSuccess(RunCli({"-o", out_.Path("hero.png"), "--data", data, "--layout", "rows", "--pow2", "--spacing",
                               "1", "--border", "2", "--extrude", "1", "--animation", "idle", idle.Root().string(),
                               "--animation", "walk", walk.Root().string()}));
    // Cells of 5 x 7 at a pitch of 6 x 8, 3 columns and 2 rows: 4 + 15 + 2 = 21
    // by 4 + 14 + 1 = 19, both growing to 32; the frames start 2 + 1 in.
    const Picture sheet = ReadSheetPng(out_.Path("hero.png"), PNG_COLOR_TYPE_RGBA);
    ASSERT_EQ(sheet.width, 32);
    ASSERT_EQ(sheet.height, 32);
    const nlohmann::json json = nlohmann::json::parse(ReadFile(data));
    // x is 2 (border) + 1 (extrusion) + column × 6 (pitch), giving 3, 9 and 15. y is 3 + row × 8,
    // giving 3 for idle and 11 for walk. Idle has two frames, so its row uses only the first two
    // corners.
    const int corners[][2] = {{3, 3}, {9, 3}, {3, 11}, {9, 11}, {15, 11}};
    ASSERT_EQ(json["frames"].size(), 5u);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        // In the default hash format, "frames" is keyed by name, and with animations the names are
        // the indices "0" to "4".
        const nlohmann::json& frame = json["frames"][std::to_string(k)]["frame"];
        // The whole rect object must match, so no extra keys may appear in it.
        EXPECT_EQ(frame, (nlohmann::json{{"x", corners[k][0]}, {"y", corners[k][1]}, {"w", 3}, {"h", 5}}));
        // Every pixel inside the rect must be frame k's own pixel at that offset.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(sheet.At(corners[k][0] + x, corners[k][1] + y), FramePixel(k, x, y)) << x << "," << y;
        // The extruded edge: the pixel left of the frame repeats its first column.
        EXPECT_EQ(sheet.At(corners[k][0] - 1, corners[k][1]), FramePixel(k, 0, 0));
    }
    // The empty cell: x 14 to 18, y 2 to 8.
    for (int y = 2; y <= 8; ++y)
        for (int x = 14; x <= 18; ++x)
            ASSERT_EQ(sheet.At(x, y), Rgba{}) << x << "," << y;
    // Each animation lists its frames' names in order.
    EXPECT_EQ(json["animations"], nlohmann::json::parse(R"({"idle": ["0", "1"], "walk": ["2", "3", "4"]})"));
    // frameTags give each animation's first and last frame index. Walk's 2 to 4 follow directly
    // after idle's 0 to 1.
    EXPECT_EQ(json["meta"]["frameTags"], nlohmann::json::parse(R"([
        {"name": "idle", "from": 0, "to": 1, "direction": "forward"},
        {"name": "walk", "from": 2, "to": 4, "direction": "forward"}])"));
}

// With animations the frame data is written even without --data: beside the
// sheet, the sheet's extension replaced by .json, or .json appended.
TEST_F(CliTest, AnimationsWriteTheirFrameDataBesideTheSheet)
{
    const std::string frame = WriteFrames(frameDir_, 1, 2, 2).front();
    struct Case {
        Names options;       // "@out/" as in the usage cases
        std::string folder;  // where the outputs land, in the output folder
        Names written;       // the files there afterwards
        std::string data;    // which of them is the frame data
    };
    // Three ways to get the frame data: beside hero.png with .json in place of .png; beside the
    // extensionless "hero" with .json appended, where the dot in the folder v1.2 is not taken as
    // an extension; and at an explicit --data path.
    const Case cases[] = {
        {{"-o", "@out/hero.png"}, "", {"hero.json", "hero.png"}, "hero.json"},
        {{"-o", "@out/v1.2/hero", "--format", "tga"}, "v1.2", {"hero", "hero.json"}, "hero.json"},
        {{"-o", "@out/hero.tga", "--data", "@out/hero.data"}, "", {"hero.data", "hero.tga"}, "hero.data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.back());
        // Each case starts from an empty output folder, so the listing below shows only that run's
        // files.
        std::filesystem::remove_all(out_.Root());
        std::filesystem::create_directories(out_.Root() / c.folder);
        Names args;
        for (const std::string& option : c.options)
            args.push_back(option.rfind("@out/", 0) == 0 ? out_.Path(option.substr(5)) : option);
        // --fps 8 before the animation gives every frame 1000 / 8 = 125 ms, checked below.
        for (const char* more : {"--fps", "8", "--animation", "idle"})
            args.emplace_back(more);
        args.push_back(frame);
        ExpectQuietSuccess(RunCli(args));
        const std::filesystem::path folder = out_.Root() / c.folder;
        // When the outputs go into a subfolder, nothing may be written beside it at the top.
        if (!c.folder.empty())
            EXPECT_EQ(ListFiles(out_.Root()), Names{c.folder});
        EXPECT_EQ(ListFiles(folder), c.written);
        const nlohmann::json json = nlohmann::json::parse(ReadFile((folder / c.data).string()));
        EXPECT_EQ(json["animations"], nlohmann::json::parse(R"({"idle": ["0"]})"));
        EXPECT_EQ(json["frames"]["0"]["duration"], 125);
    }
}

// A folder stands for its frame files in natural order; hidden files, other
// names and subfolders are left out.
TEST_F(CliTest, FolderFramesGoInNaturalOrder)
{
    TempDir walk;
    // The array is in the order the folder must give. walk2 comes before walk10, walk01 before
    // walk1, and the capitalised Walk3.TGA comes first. Frame k's pixels go into names[k], so the
    // sheet shows the order the folder produced.
    const char* names[] = {"Walk3.TGA", "walk01.tga", "walk1.tga", "walk1a.png", "walk2.tga", "walk10.tga"};
    // Written out of order, so the order in which the files were created cannot produce the
    // expected order by chance.
    for (const int k : {5, 2, 0, 4, 1, 3}) {  // written out of order
        const PixelSource pixel = [k](int x, int y) { return FramePixel(k, x, y); };
        const std::string name = names[k];
        // The .png name must hold PNG bytes. The others get TGA bytes, even Walk3.TGA.
        WriteFile(walk.Path(name), name.ends_with(".png") ? MakePng32(2, 1, pixel) : MakeTga32(2, 1, pixel));
    }
    const PixelSource other = [](int x, int y) { return FramePixel(9, x, y); };
    // Three decoys with frame 9's pixels: a hidden file, a .txt name, and a folder named walk0.tga
    // that holds a frame. Any of them showing up would add a seventh cell or shift the six.
    WriteFile(walk.Path(".walk0.tga"), MakeTga32(2, 1, other));
    WriteFile(walk.Path("walk0.txt"), MakeTga32(2, 1, other));
    std::filesystem::create_directory(walk.Path("walk0.tga"));
    WriteFile(walk.Path("walk0.tga/walk0.tga"), MakeTga32(2, 1, other));

    const Names expectedNames(std::begin(names), std::end(names));
    const std::string folder = walk.Root().string();
    // The folder must give the same six frames both as plain frames and as the one animation's
    // frames.
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        const std::string data = out_.Path("sheet.json");
        Names args{"--layout", "horizontal", "-o", out_.Path("sheet.tga"), "--data", data, "--data-format", "array"};
        if (animated)
            args.insert(args.end(), {"--animation", "walk"});
        args.push_back(folder);
        ExpectQuietSuccess(RunCli(args));
        // Six 2 x 1 frames in a horizontal row make 12 x 1, in the order of names.
        ExpectPicture(ReadSheetTga(out_.Path("sheet.tga"), 32), ExpectedSheet(12, 1, 2, 1, {{0, 1, 2, 3, 4, 5}}),
                      Channels::Rgba, "sheet.tga");
        const nlohmann::json json = nlohmann::json::parse(ReadFile(data));
        Names found;
        for (const nlohmann::json& frame : json["frames"])
            found.push_back(frame["filename"]);
        // Plain frames are named by their file names, extension included. Frames of an animation
        // are named by their index.
        EXPECT_EQ(found, animated ? (Names{"0", "1", "2", "3", "4", "5"}) : expectedNames);
    }

    // The same as naming the files one by one.
    ExpectQuietSuccess(RunCli({"-o", out_.Path("sheet.tga"), folder + "/"}));
    Names listed;
    for (const char* name : names)
        listed.push_back(walk.Path(name));
    GlueOptions options = Options(OutputKind::TgaWithAlpha);
    // The direct run lists the files one by one, in the same order, with frameFormats set to
    // FrameFormats::Batch. The two sheets must then match byte for byte.
    options.frameFormats = FrameFormats::Batch;
    GlueDirectly("sheet.tga", options, listed);
    EXPECT_TRUE(ReadFile(out_.Path("sheet.tga")) == ReadFile(reference_.Path("sheet.tga")));
}

// Timing scopes: each frame's duration in the frame data, worked out by hand.
// "@0" to "@2" stand for three frames.
struct TimingCase {
    const char* name;
    Names args;
    // The expected duration in milliseconds of each frame, in output order.
    std::vector<int> durations;
};

std::ostream& operator<<(std::ostream& out, const TimingCase& c) { return out << c.name; }

class Timing : public CliTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, GivesEachFrameItsDuration)
{
    const Names f = WriteFrames(frameDir_, 3, 1, 1);
    const std::string data = out_.Path("sheet.json");
    Names args{"-o", out_.Path("sheet.png"), "--data", data, "--data-format", "array"};
    for (const std::string& arg : GetParam().args)
        args.push_back(arg.size() == 2 && arg[0] == '@' ? f[std::size_t(arg[1] - '0')] : arg);
    ExpectQuietSuccess(RunCli(args));
    const nlohmann::json json = nlohmann::json::parse(ReadFile(data));
    std::vector<int> durations;
    for (const nlohmann::json& frame : json["frames"]) {
        // A duration must be written as a whole number, never as a fraction such as 83.33.
        EXPECT_TRUE(frame["duration"].is_number_integer()) << frame;
        durations.push_back(frame["duration"]);
    }
    // Durations come from the cases: 1000 / fps rounded to the nearest millisecond with halves
    // going up, and never below 1. For example, fps 12 gives 83.33 → 83, fps 400 gives 2.5 → 3,
    // and fps 3000 gives 0.33 → 1.
    EXPECT_EQ(durations, GetParam().durations);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, Timing, testing::Values(
    TimingCase{"Default", {"@0", "@1"}, {100, 100}},
    TimingCase{"Fps12", {"--fps", "12", "@0", "@1"}, {83, 83}},            // 83.33
    TimingCase{"Fps60", {"--fps", "60", "@0"}, {17}},                      // 16.67
    TimingCase{"FpsDecimal", {"--fps", "7.5", "@0"}, {133}},               // 133.33
    TimingCase{"FpsBelowOne", {"--fps", "0.5", "@0"}, {2000}},
    TimingCase{"FpsHalfRoundsUp", {"--fps", "400", "@0"}, {3}},            // 2.5
    TimingCase{"FpsAtLeastOneMillisecond", {"--fps", "3000", "@0"}, {1}},  // 0.33
    TimingCase{"FpsEqualsForm", {"--fps=25", "@0"}, {40}},
    TimingCase{"Duration", {"--duration", "40", "@0", "@1"}, {40, 40}},
    TimingCase{"DurationEqualsForm", {"@0", "--duration=7"}, {7}},
    // Before the first --animation, wherever it stands among plain frames.
    TimingCase{"PlainFramesAroundIt", {"@0", "--fps", "25", "@1"}, {40, 40}},
    TimingCase{"AnimationsDefault", {"--animation", "a", "@0", "--animation", "b", "@1"}, {100, 100}},
    TimingCase{"GlobalForEveryAnimation", {"--fps", "20", "--animation", "a", "@0", "--animation", "b", "@1", "@2"},
               {50, 50, 50}},
    TimingCase{"GlobalAmongOtherOptions",
               {"--duration", "70", "--layout", "rows", "--animation", "a", "@0", "--animation", "b", "@1"}, {70, 70}},
    TimingCase{"AnimationOverGlobal",
               {"--fps", "20", "--animation", "a", "@0", "--animation", "b", "--duration", "30", "@1", "@2"},
               {50, 30, 30}},
    TimingCase{"AnimationAfterItsFrames", {"--animation", "a", "@0", "@1", "--fps", "4", "--animation", "b", "@2"},
               {250, 250, 100}},
    TimingCase{"AnimationBetweenItsFrames", {"--animation", "a", "@0", "--duration", "7", "@1"}, {7, 7}},
    TimingCase{"EachAnimationItsOwn",
               {"--animation", "a", "--fps", "8", "@0", "--animation", "b", "@1", "--duration", "1"}, {125, 1}}),
    [](const testing::TestParamInfo<TimingCase>& test) { return std::string(test.param.name); });
// clang-format on

// Two folders holding the same file names, named by {file}: the second pair
// is renumbered in both forms, and "animations" uses the names so made.
TEST_F(CliTest, FrameNameClashesAreNumbered)
{
    TempDir idle;
    TempDir walk;
    // Both folders hold f1.tga and f2.tga. idle's pixels are frames 0 and 1, walk's are frames 2
    // and 3, so each position shows where it came from.
    for (const TempDir* folder : {&idle, &walk}) {
        const int first = folder == &idle ? 0 : 2;
        for (int k = 0; k < 2; ++k)
            WriteFile(folder->Path("f" + std::to_string(k + 1) + ".tga"),
                      MakeTga32(2, 1, [&](int x, int y) { return FramePixel(first + k, x, y); }));
    }
    for (const char* format : {"hash", "array"}) {
        SCOPED_TRACE(format);
        const std::string data = out_.Path("hero.json");
        ExpectQuietSuccess(RunCli({"-o", out_.Path("hero.png"), "--data", data, "--data-format", format,
                                   "--layout", "rows", "--frame-name", "{file}", "--animation", "idle",
                                   idle.Root().string(), "--animation", "walk", walk.Root().string()}));
        const nlohmann::json json = nlohmann::json::parse(ReadFile(data));
        // With {file} both folders give "f1" and "f2". The second pair becomes "f1#1" and "f2#1",
        // and the same names must appear in both data formats.
        const Names names{"f1", "f2", "f1#1", "f2#1"};
        // The rows layout puts idle at y 0 and walk at y 1. Each 2 x 1 frame steps x by 2.
        const int corners[][2] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}};
        for (std::size_t k = 0; k < names.size(); ++k) {
            // The array format is read by position and the hash format by name, so the same checks
            // cover both.
            const nlohmann::json& entry = json["frames"].is_array() ? json["frames"][k] : json["frames"][names[k]];
            if (json["frames"].is_array())
                EXPECT_EQ(entry["filename"], names[k]);
            EXPECT_EQ(entry["frame"]["x"], corners[k][0]) << names[k];
            EXPECT_EQ(entry["frame"]["y"], corners[k][1]) << names[k];
        }
        EXPECT_EQ(json["animations"], nlohmann::json::parse(R"({"idle": ["f1", "f2"], "walk": ["f1#1", "f2#1"]})"));
    }
}

TEST_F(CliTest, TakesMoreThan1024Frames)
{
    const Names one = WriteFrames(frameDir_, 1, 1, 1);
    // 1100 copies of the same path, one frame file given over and over. The strip must be 1100 x 1
    // pixels, each cell frame 0.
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
    // Two good 3 x 2 frames, a 3 x 3 one that does not match them, a missing path, and a BMP whose
    // signature is "BA" followed by 60 zero bytes.
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    const std::string other = WriteFrames(frameDir_, 1, 3, 3, FrameFile::Tga32, 2).front();
    const std::string missing = frameDir_.Path("missing.tga");
    const std::string bad = frameDir_.Path("bad.bmp");
    WriteFile(bad, ByteBuilder().Raw({'B', 'A'}).Fill(60, 0).Get());
    // 32768 pixels wide: two side by side make 65536, one more than a TGA side can hold.
    const std::string wide = WriteFrames(frameDir_, 1, 32768, 1, FrameFile::Tga32, 3).front();
    // A 2 x 3 PNG, the same area as the 3 x 2 frames but turned, to show the size check compares
    // width and height and not just the pixel count.
    const std::string otherPng = WriteFrames(frameDir_, 1, 2, 3, FrameFile::Png32, 4).front();
    const std::string goodPng = WriteFrames(frameDir_, 1, 3, 2, FrameFile::Png32, 5).front();
    // A PNG frame cut short in its image data.
    const std::string cutPng = frameDir_.Path("cut.png");
    const Bytes whole = ReadFile(goodPng);
    // Drops the last 20 bytes of a good PNG, which the reader must refuse as truncated.
    WriteFile(cutPng, Bytes(whole.begin(), whole.end() - 20));
    // A PNG frame that announces 20000 x 20000 pixels in under a hundred bytes.
    const std::string hugePng = frameDir_.Path("huge.png");
    PngRecipe huge;
    // 20000 × 20000 pixels would need about 1.6 GB at 4 bytes each. The 64 bytes of image data
    // cannot fill that, and the command must refuse it as truncated, not try to allocate for it.
    huge.width = huge.height = 20000;
    huge.raw = Bytes(64, 0);
    WriteFile(hugePng, BuildPng(huge));
    // Its folder does not exist, so creating the sheet must fail. With png-pair, the companion
    // sheet_a.png fails the same way.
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
        {"SizeMismatch",
         {"-o", out_.Path("sheet.png"), f[0], f[1], other},
         {"All images must be same size!", "frame " + other + " is 3 x 3 pixels, the first frame 3 x 2"}},
        {"PngSizeMismatch",
         {"-o", out_.Path("sheet.png"), f[0], goodPng, otherPng},
         {"All images must be same size!", "frame " + otherPng + " is 2 x 3 pixels, the first frame 3 x 2"}},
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
         {"Cannot create file " + lost + "!", lost + ": No such file or directory",
          "Cannot create file " + out_.Path("missing/sheet_a.png") + "!",
          out_.Path("missing/sheet_a.png") + ": No such file or directory"}},
        {"RgbaPngFolderMissing",
         {"-o", lost, f[0], f[1]},
         {"Cannot create file " + lost + "!", lost + ": No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        // A glue failure gives status 1, not the usage error's 2, with nothing on standard output.
        // Each message must be on its own line, in order, with no other line.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        ExpectErrorLines(run.err, c.messages);
        // Even when only the output fails, no partial file may be left in out_.
        EXPECT_TRUE(ListFiles(out_.Root()).empty());
    }
}

// A file that exists but cannot be read or written is not "not found": the
// batch command adds the system's reason on a line of its own, after the
// texts the window shows too.
TEST_F(CliTest, FailuresSayTheSystemsReason)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    const std::string fifo = frameDir_.Path("pipe.tga");
    // A named pipe, a link to a device and a file without permissions. All three exist, so the
    // messages must say why each cannot be read instead of only "not found".
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string zero = frameDir_.Path("zero.tga");
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string locked = frameDir_.Path("locked.tga");
    std::filesystem::copy_file(f[0], locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // With an effective user id of 0 the locked file stays readable. That case is skipped because
    // it would not fail.
    const bool root = geteuid() == 0;  // reads whatever the permissions say
    const std::string folder = out_.Path("folder.png");
    // A 300-character file name, longer than file systems usually allow for one name, so creating
    // it fails with the system's "File name too long".
    const std::string longName = out_.Path(std::string(300, 'n') + ".png");
    const std::string sheet = out_.Path("sheet.png");

    struct Case {
        const char* name;
        Names args;
        Names messages;
        bool skip = false;
    };
    const Case cases[] = {
        {"a pipe as a frame", {"-o", sheet, f[0], fifo}, {"File " + fifo + " not found!", fifo + ": Not a regular file"}},
        {"a device as a frame",
         {"-o", sheet, zero, f[0]},
         {"File " + zero + " not found!", zero + ": Not a regular file"}},
        {"an unreadable frame",
         {"-o", sheet, f[0], locked},
         {"File " + locked + " not found!", locked + ": Permission denied"},
         root},
        {"a folder as the sheet",
         {"-o", folder, f[0], f[1]},
         {"Cannot create file " + folder + "!", folder + ": Is a directory"}},
        {"a folder as the frame data",
         {"-o", sheet, "--data", folder, f[0], f[1]},
         {"Cannot create file " + folder + "!", folder + ": Is a directory"}},
        {"a name too long",
         {"-o", longName, f[0], f[1]},
         {"Cannot create file " + longName + "!", longName + ": File name too long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip)
            continue;
        // Made again before every case (create_directory does not fail if it exists), so
        // folder.png is always a folder when it is the sheet or the frame data.
        std::filesystem::create_directory(folder);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        // Each failure gives the window's text and then the system's reason, each on its own line.
        ExpectErrorLines(run.err, c.messages);
        // Removes any sheet a case left, so the next case starts without one.
        std::filesystem::remove(sheet);
    }
    // Gives the owner its rights back once all cases have run.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(CliTest, CompanionThatCannotBeCreatedFailsTheRunBeforeAnyFileIsWritten)
{
    const Names f = WriteFrames(frameDir_, 2, 3, 2);
    // A folder stands where the bmp-alpha companion must go, so only that file can fail.
    std::filesystem::create_directory(out_.Path("sheet_a.bmp"));
    const CliRun run = RunCli({"--format", "bmp-alpha", "-o", out_.Path("sheet.bmp"), f[0], f[1]});
    EXPECT_EQ(run.status, 1);
    ExpectErrorLines(run.err, {"Cannot create file " + out_.Path("sheet_a.bmp") + "!",
                               out_.Path("sheet_a.bmp") + ": Is a directory"});
    // The companion is checked before anything is written: the sheet sheet.bmp must not exist
    // after the failed run.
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
    // A symbolic link, a hard link and a linked folder, each reaching frame 0 under another name.
    // The check must compare the files themselves, not their spellings.
    std::filesystem::create_symlink(f[0], out_.Path("link.json"));
    std::filesystem::create_hard_link(f[0], out_.Path("hard.json"));
    std::filesystem::create_directory_symlink(frameDir_.Root(), out_.Path("frames"));
    // /proc/self/cwd in the command's process names the same folder as here, because the spawned
    // command keeps this process's working directory.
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
        // A packed sheet's {n} stands for each page it may have: two frames,
        // pages 0 and 1, whatever they would need.
        {"a page is a frame", {"--layout", "pack", "-o", frameDir_.Path("frame000{n}.tga"), f[1], f[0]},
         "--output '" + frameDir_.Path("frame000{n}.tga") + "' (page 0) would overwrite '" + f[0] + "'"},
        {"a page's data is a frame through a linked folder",
         {"--layout", "pack", "-o", out_.Path("s-{n}.png"), "--data", out_.Path("frames/frame000{n}.tga"), f[1], f[0]},
         "--data '" + out_.Path("frames/frame000{n}.tga") + "' (page 0) would overwrite '" + f[0] + "'"},
        {"the data is a page", {"--layout", "pack", "-o", out_.Path("a-{n}.png"), "--data", out_.Path("a-1.png"), f[0], f[1]},
         "--data '" + out_.Path("a-1.png") + "' would overwrite '" + out_.Path("a-{n}.png") + "' (page 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listing before the run, which must be the same afterwards: a refused command creates
        // and changes nothing.
        const Names before = FilesUnder(out_.Root());
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        // The message must name both the output as given and the file it would overwrite, and end
        // its line.
        EXPECT_NE(run.err.find("quiltrex-cli: " + c.message + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(FilesUnder(out_.Root()), before);
        // Frame 0 and old.png keep their bytes, even though several cases reach them through
        // links.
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
    // The read end is closed before the command starts, so its first write to standard output
    // meets a pipe nobody reads.
    close(ends[0]);  // nobody reads
    // /dev/stdout is the pipe's write end, given as the command's standard output. SpawnCli
    // restores every signal's default action, so a status of 1 and not -1 shows the command did
    // not end on SIGPIPE.
    const CliRun run = RunCli({"--kind", "3", "-o", "/dev/stdout", f[0], f[1]}, ends[1]);
    // Closes this process's copy of the write end once the command is done.
    close(ends[1]);
    EXPECT_EQ(run.status, 1) << "ended by a signal";
    // The broken pipe is reported like any failed write, with the system's reason on the second
    // line.
    ExpectErrorLines(run.err, {"Cannot write file /dev/stdout!", "/dev/stdout: Broken pipe"});
}

TEST_F(CliTest, TheFileSizeLimitFailsTheWriteAndLeavesTheOldFiles)
{
    // Frames of noise, alpha too: every output file, PNG included, is far
    // longer than the limit, and the two lines of messages are not.
    const PixelSource noise = [](int x, int y) {
        // A pixel pattern with no long runs, so even PNG cannot compress the output below the
        // 400-byte limit.
        const auto v = static_cast<std::uint8_t>((x * 2654435761u + y * 40503u) >> 13);
        return Rgba{v, static_cast<std::uint8_t>(v * 7), static_cast<std::uint8_t>(v ^ 0x5A), static_cast<std::uint8_t>(v * 3)};
    };
    const Names f = {frameDir_.Path("a.tga"), frameDir_.Path("b.tga")};
    for (const std::string& frame : f)
        WriteFile(frame, MakeTga32(64, 64, noise));
    // Every kind from the usage cases except 4. The paired kinds 2 and 5 also write a companion,
    // which must fail the same way.
    for (const char* kind : {"1", "2", "3", "5", "6"}) {
        SCOPED_TRACE(kind);
        TempDir out;
        const std::string sheet = out.Path("sheet.out");
        // Kind 2's companion is a BMP and kind 5's a PNG. For the other kinds the name is built
        // but never used.
        const std::string companion = out.Path(std::string(kind) == "2" ? "sheet_a.bmp" : "sheet_a.png");
        const bool pair = std::string(kind) == "2" || std::string(kind) == "5";
        // An old file in place of the sheet must keep its bytes after the failed write.
        WriteFile(sheet, Bytes{1, 2, 3});
        CliRun run;
        {
            // The limit holds only inside this block, during the run, so the test's own writes
            // before and after are not affected.
            const FileSizeLimit limit(400);  // as `ulimit -f` would; it holds for the captured messages too
            run = RunCli({"--kind", kind, "-o", sheet, f[0], f[1]});
        }
        // Reaching the limit must fail the write with status 1, not end the command on a signal.
        EXPECT_EQ(run.status, 1) << "ended by a signal";
        Names messages{"Cannot write file " + sheet + "!", sheet + ": File too large"};
        if (pair)
            messages.insert(messages.end(), {"Cannot write file " + companion + "!", companion + ": File too large"});
        ExpectErrorLines(run.err, messages);
        EXPECT_EQ(ReadFile(sheet), (Bytes{1, 2, 3}));
        // No companion or temporary file may be left, only the old sheet.out.
        EXPECT_EQ(ListFiles(out.Root()), Names{"sheet.out"}) << "no new file is left behind";
    }
}

}  // namespace
}  // namespace quiltrex::test
