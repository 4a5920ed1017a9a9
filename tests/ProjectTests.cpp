// Project files: many sheets in one run of the batch command. Every mistake
// in the file is refused before anything is written, naming the sheet and the
// key; the sheets that can be built are built whatever befalls the others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

// Turns text into Bytes, one byte per char, so WriteFile can write a project file.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A project folder: frames in art/ (three 2 x 2 TGA) and art/walk/ (two),
// the project file written by each test, outputs going to out/.
class ProjectFile : public testing::Test {
protected:
    // Gives each test a fresh tree: art/ with frames f0 to f2 and art/walk/ with w0 and w1, all 2
    // x 2 TGA, plus an empty out/.
    void SetUp() override
    {
        // create_directories also makes art/, which the loop below needs for its frames.
        std::filesystem::create_directories(dir_.Path("art/walk"));
        // Outputs in the projects point here, and the tests list this folder to show that nothing
        // was written.
        std::filesystem::create_directories(dir_.Path("out"));
        // FramePixel is given the frame's index, so f0, f1 and f2 hold different pixels.
        for (int k = 0; k < 3; ++k)
            WriteFile(dir_.Path("art/f" + std::to_string(k) + ".tga"),
                      MakeTga32(2, 2, [k](int x, int y) { return FramePixel(k, x, y); }));
        // Indexes 3 and 4 follow on from art's 0 to 2, so the walk frames differ from the art
        // frames.
        for (int k = 0; k < 2; ++k)
            WriteFile(dir_.Path("art/walk/w" + std::to_string(k) + ".tga"),
                      MakeTga32(2, 2, [k](int x, int y) { return FramePixel(k + 3, x, y); }));
    }

    // Writes the project text to sheets.json, replacing the previous one, and runs the CLI with
    // "--project" and that file, then the extra arguments (sheet names, -j, --depfile).
    CliRun Run(const std::string& project, Names extra = {})
    {
        // The file sits at the root of dir_, so relative paths in it such as "out/a.png" land in
        // dir_/out.
        WriteFile(dir_.Path("sheets.json"), Text(project));
        // The project path is given in full, so the run does not depend on the working directory.
        Names args{"--project", dir_.Path("sheets.json")};
        // Extra arguments go after the project file, where sheet names such as "s1" are read.
        args.insert(args.end(), extra.begin(), extra.end());
        // Returns the exit status and the captured stdout and stderr.
        return RunCli(args);
    }

    // Each test's own folder. dir_.Path("") is its path with a trailing separator, which stands in
    // for "DIR/" in the expected messages.
    TempDir dir_;
};

// A good sheet beside the one at fault: it must not be written either.
const std::string kGood = R"({"name": "good", "output": "out/good.png", "frames": ["art"], "data": "out/good.json"})";

// One case of a project the CLI must refuse.
struct Mistake {
    // Printed for the case in gtest's output, in place of the long project text.
    const char* name;
    // Only the first "GOOD" is replaced. Cases without it, such as NoSheets-free variants, are
    // used as written.
    std::string project;  // the text of the file; GOOD stands for kGood
    // Every "DIR/" is replaced, because one message can name two paths.
    std::string says;     // after "quiltrex-cli: "
};

// gtest prints a failing parameter with this, so a failure shows the case name only.
std::ostream& operator<<(std::ostream& out, const Mistake& m) { return out << m.name; }

// Each parameter runs on a fresh ProjectFile fixture, so every case sees the same art/ and an
// empty out/.
class ProjectMistake : public ProjectFile, public testing::WithParamInterface<Mistake> {};

// Each case, whichever sheet and key it names, must be refused before any sheet is built.
TEST_P(ProjectMistake, RefusedBeforeAnythingIsWritten)
{
    // A copy, because GetParam() returns a const reference.
    std::string project = GetParam().project;
    // 4 is the length of "GOOD". The good sheet goes first, so a mistake in the second sheet is
    // caught even though the first is valid.
    if (const std::size_t at = project.find("GOOD"); at != std::string::npos)
        project.replace(at, 4, kGood);
    // The expected message with DIR/ expanded to the real folder.
    std::string says = GetParam().says;
    // Each search restarts from the beginning, so every occurrence is replaced, including both
    // paths in "SameOutput".
    for (std::size_t at = says.find("DIR/"); at != std::string::npos; at = says.find("DIR/"))
        says.replace(at, 4, dir_.Path(""));
    // Runs the project with no extra arguments.
    const CliRun run = Run(project);
    // 2 is the status for a refused project. A sheet that fails while being built gives 1 instead.
    EXPECT_EQ(run.status, 2);
    // No sheet line and no summary, because no sheet started.
    EXPECT_EQ(run.out, "");
    // The message may come after other text on stderr, but the trailing "\n" means it must match
    // whole, not merely as a prefix of a longer line.
    EXPECT_NE(run.err.find("quiltrex-cli: " + says + "\n"), std::string::npos) << run.err;
    // Even the good sheet's output and data are absent: every sheet is checked before any is
    // written.
    EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Project, ProjectMistake, testing::Values(
    Mistake{"NotJson", R"({"sheets": [GOOD,]})", "project file 'DIR/sheets.json' is not JSON: parse error at line 1, column 100: syntax error while parsing "
            "value - unexpected ']'; expected '[', '{', or a literal"},
    Mistake{"NoSheets", R"({"sheet": [GOOD]})", "\"sheet\" is not a key of a project file (it has \"sheets\")"},
    Mistake{"SheetsEmpty", R"({"sheets": []})",
            "project file 'DIR/sheets.json' must have \"sheets\", a list of sheets, not empty"},
    Mistake{"UnknownKey", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "fsp": 12}]})",
            "sheet \"a\": \"fsp\" is not a key of a sheet"},
    Mistake{"UnknownAnimationKey",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "animations": [{"name": "w", "frame": ["art"]}]}]})",
            "sheet \"a\": animation 1: \"frame\" is not a key of an animation"},
    Mistake{"KeyTwice", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "output": "out/b.png"}]})",
            "sheet \"a\": \"output\" given twice"},
    Mistake{"AnimationKeyTwice",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "animations": [{"name": "w", "frames": ["art"]}, {"name": "v", "frames": ["art"], "name": "u"}]}]})",
            "sheet \"a\": animation 2: \"name\" given twice"},
    Mistake{"NameMissing", R"({"sheets": [GOOD, {"output": "out/a.png", "frames": ["art"]}]})",
            "sheet 2: \"name\" is missing"},
    Mistake{"NameTwice", R"({"sheets": [GOOD, {"name": "good", "output": "out/a.png", "frames": ["art"]}]})",
            "sheet \"good\": \"name\" is also the name of sheet 1"},
    Mistake{"OutputMissing", R"({"sheets": [GOOD, {"name": "a", "frames": ["art"]}]})",
            "sheet \"a\": \"output\" is missing"},
    Mistake{"SpacingAString", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "spacing": "2"}]})",
            "sheet \"a\": \"spacing\" must be a whole number from 0 to 1073741824"},
    Mistake{"BorderNegative", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "border": -1}]})",
            "sheet \"a\": \"border\" must be a whole number from 0 to 1073741824"},
    Mistake{"ExtrudeFraction", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "extrude": 1.5}]})",
            "sheet \"a\": \"extrude\" must be a whole number from 0 to 1073741824"},
    Mistake{"Pow2NotABoolean", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "pow2": 1}]})",
            "sheet \"a\": \"pow2\" must be true or false"},
    Mistake{"LayoutUnknown", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "layout": "diagonal"}]})",
            "sheet \"a\": \"layout\" must be one of vertical, horizontal, square, rows, pack, not \"diagonal\""},
    Mistake{"FormatUnknown", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "format": "jpg"}]})",
            "sheet \"a\": \"format\" must be one of bmp, bmp-alpha, tga, tga24, png-pair, png, not \"jpg\""},
    Mistake{"KindSeven", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "kind": 7}]})",
            "sheet \"a\": \"kind\" must be a whole number from 1 to 6"},
    Mistake{"PngLevelForTga", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.tga", "frames": ["art"], "pngLevel": 9}]})",
            "sheet \"a\": \"pngLevel\" applies to the RGBA PNG (\"format\": \"png\"), not to \"format\": \"tga\""},
    Mistake{"FpsZero", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "fps": 0}]})",
            "sheet \"a\": \"fps\" must be a positive number of frames per second"},
    Mistake{"FpsAndDuration",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "animations": [{"name": "w", "frames": ["art"], "fps": 8, "duration": 100}]}]})",
            "sheet \"a\": animation 1: \"fps\" and \"duration\" both given"},
    Mistake{"FramesAString", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": "art"}]})",
            "sheet \"a\": \"frames\" must be a list of frame files and folders, not empty"},
    Mistake{"FramesAndAnimations",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "animations": [{"name": "w", "frames": ["art"]}]}]})",
            "sheet \"a\": give \"frames\" or \"animations\", not both"},
    Mistake{"AnimationNameTwice",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "animations": [{"name": "w", "frames": ["art"]}, {"name": "w", "frames": ["art/walk"]}]}]})",
            "sheet \"a\": animation 'w' given twice"},
    Mistake{"FolderMissing", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art/run"]}]})",
            "sheet \"a\": folder 'DIR/art/run' does not exist"},
    Mistake{"FrameNameWithoutData", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "frameName": "{index}"}]})",
            "sheet \"a\": \"frameName\" needs \"data\", or \"animations\""},
    Mistake{"SameOutput", R"({"sheets": [GOOD, {"name": "a", "output": "out/./good.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" writes 'DIR/out/./good.png', which sheet \"good\" writes too"},
    Mistake{"DataIsAnotherSheet", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art/walk"], "data": "out/good.png"}]})",
            "sheet \"a\": \"data\" writes 'DIR/out/good.png', which sheet \"good\" writes too"},
    Mistake{"CompanionIsAnotherSheet",
            R"({"sheets": [GOOD, {"name": "pair", "output": "out/good.bmp", "format": "bmp-alpha", "frames": ["art/walk"]}, {"name": "a", "output": "out/good_a.bmp", "frames": ["art"]}]})",
            "sheet \"a\": \"output\" writes 'DIR/out/good_a.bmp', which sheet \"pair\" writes too"},
    Mistake{"OutputIsAnotherSheetsFrame",
            R"({"sheets": [{"name": "b", "output": "out/b.png", "frames": ["art/f1.tga"]}, {"name": "a", "output": "art/f1.tga", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/art/f1.tga' would overwrite 'DIR/art/f1.tga', a frame that sheet \"b\" reads"},
    Mistake{"OutputIsItsOwnFrame",
            R"({"sheets": [GOOD, {"name": "a", "output": "art/walk/w1.tga", "frames": ["art/walk/w1.tga"]}]})",
            "sheet \"a\": \"output\" 'DIR/art/walk/w1.tga' would overwrite 'DIR/art/walk/w1.tga'"},
    // A packed sheet's name with {n} stands for the name of each page it may
    // have (no more pages than frames: three in art, two in art/walk), by
    // the number as the page's name gives it.
    Mistake{"OutputIsAnotherSheetsPage",
            R"({"sheets": [{"name": "p", "output": "out/p-{n}.png", "layout": "pack", "frames": ["art"]}, {"name": "a", "output": "out/p-2.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/out/p-2.png' would overwrite 'DIR/out/p-{n}.png' (page 2)"},
    Mistake{"PageIsAnotherSheetsOutput",
            R"({"sheets": [{"name": "a", "output": "out/p-1.png", "frames": ["art/walk"]}, {"name": "p", "output": "out/p-{n}.png", "layout": "pack", "frames": ["art"]}]})",
            "sheet \"p\": \"output\" 'DIR/out/p-{n}.png' (page 1) would overwrite 'DIR/out/p-1.png'"},
    Mistake{"PageIsAnotherSheetsCompanion",
            R"({"sheets": [{"name": "p", "output": "out/p-{n}.bmp", "format": "bmp-alpha", "layout": "pack", "frames": ["art"]}, {"name": "a", "output": "out/p-0_a.bmp", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/out/p-0_a.bmp' would overwrite 'DIR/out/p-{n}_a.bmp' (page 0)"},
    Mistake{"TwoPatternsMeet",
            R"({"sheets": [{"name": "p", "output": "out/p-{n}.png", "layout": "pack", "frames": ["art"], "data": "out/x{n}1.json"}, {"name": "q", "output": "out/q-{n}.png", "layout": "pack", "frames": ["art/walk"], "data": "out/x1{n}.json"}]})",
            "sheet \"q\": \"data\" 'DIR/out/x1{n}.json' (page 1) would overwrite 'DIR/out/x{n}1.json' (page 1)"},
    Mistake{"PageIsAnotherSheetsFrame",
            R"({"sheets": [{"name": "b", "output": "out/b.png", "frames": ["art/f1.tga"]}, {"name": "a", "output": "art/f{n}.tga", "layout": "pack", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/art/f{n}.tga' (page 1) would overwrite 'DIR/art/f1.tga', a frame that sheet \"b\" reads"},
    // A sheet that writes into a folder another sheet reads is refused from
    // the first run on, naming both: it was built once, and from then on the
    // reader took the writer's sheet for one of its frames.
    Mistake{"OutputInAFolderAnotherSheetReads",
            R"({"sheets": [GOOD, {"name": "a", "output": "art/a.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/art/a.png' lies in 'DIR/art', a folder that sheet \"good\" reads"},
    Mistake{"DataInAFolderAnotherSheetReads",
            R"({"sheets": [{"name": "a", "output": "out/a.png", "frames": ["art"], "data": "art/walk/a.json"}, {"name": "walk", "output": "out/walk.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"data\" 'DIR/art/walk/a.json' lies in 'DIR/art/walk', a folder that sheet \"walk\" reads"},
    Mistake{"CompanionInAFolderAnotherSheetReads",
            R"({"sheets": [{"name": "a", "output": "art/walk/../walk/a.bmp", "format": "bmp-alpha", "frames": ["art"]}, {"name": "walk", "output": "out/walk.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" 'DIR/art/walk/../walk/a.bmp' lies in 'DIR/art/walk', a folder that sheet \"walk\" reads"},
    Mistake{"DepfileIsAnotherSheetsData",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art/walk"], "depfile": "out/../out/good.json"}]})",
            "sheet \"a\": \"depfile\" writes 'DIR/out/../out/good.json', which sheet \"good\" writes too"},
    // The system opens a name only up to a NUL: "out/a\u0000.png" was checked
    // as itself and written as "out/a", with the frame data there too.
    Mistake{"NulInOutput", R"({"sheets": [GOOD, {"name": "a", "output": "out/a\u0000.png", "frames": ["art/walk"]}]})",
            "sheet \"a\": \"output\" must not hold a NUL character"},
    Mistake{"NulInDepfile", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art/walk"], "depfile": "out/a\u0000.d"}]})",
            "sheet \"a\": \"depfile\" must not hold a NUL character"},
    Mistake{"NulInAFrame", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art/f1.tga\u0000x"]}]})",
            "sheet \"a\": \"frames\" must not hold a NUL character"},
    // A name is printed on the terminal: an escape sequence or a line break
    // in it could forge a line of the run's output.
    Mistake{"EscapeInSheetName", R"({"sheets": [GOOD, {"name": "a\u001b[2Kb", "output": "out/a.png", "frames": ["art/walk"]}]})",
            "sheet 2: \"name\" must not hold control characters"},
    Mistake{"LineBreakInAnimationName",
            R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "animations": [{"name": "w\nb: written", "frames": ["art"]}]}]})",
            "sheet \"a\": animation 1: \"name\" must not hold control characters"},
    Mistake{"NumberTooLarge", R"({"sheets": [GOOD, {"name": "a", "output": "out/a.png", "frames": ["art"], "pngLevel": 1e400}]})",
            "project file 'DIR/sheets.json' is not JSON: number overflow parsing '1e400'"}));
// clang-format on

// A project file that is no file to read: each a usage error that names it,
// however long the thing would take to read.
TEST_F(ProjectFile, NoFileToRead)
{
    // A file that opens with "{" and is padded to 64 MiB and one byte; resize_file fills the rest
    // with zero bytes.
    const std::string big = dir_.Path("big.json");
    WriteFile(big, Text("{"));
    // 64 << 20 is 64 MiB, so this is exactly one byte over the limit the message names.
    std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);
    // Each path given as a project file, with the message it must produce.
    const struct {
        std::string path;
        // Follows "quiltrex-cli: " on stderr.
        std::string says;
    } cases[] = {
        {dir_.Path("art"), "project file '" + dir_.Path("art") + "' is a folder"},
        {"/dev/zero", "project file '/dev/zero' is not a regular file or a pipe"},
        {big, "project file '" + big + "' is larger than 64 MiB"},
        {dir_.Path("none.json"), "cannot read project file '" + dir_.Path("none.json") + "': No such file or directory"},
    };
    // RunCli is called directly rather than through Run, so no sheets.json is written and the path
    // under test is the only project.
    for (const auto& c : cases) {
        // /dev/zero never ends and the big file is large, but both are refused with their own
        // messages instead of being read as JSON.
        const CliRun run = RunCli({"--project", c.path});
        // Each case is a usage error, status 2.
        EXPECT_EQ(run.status, 2) << c.path;
        // The trailing newline makes the message match whole.
        EXPECT_NE(run.err.find("quiltrex-cli: " + c.says + "\n"), std::string::npos) << run.err;
        // Nothing is written for any of them.
        EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());
    }
}

// Arguments that cannot go with --project, or a sheet name the project lacks, are refused before
// anything is built.
TEST_F(ProjectFile, CommandLineMistakes)
{
    // A valid project of the good sheet alone, so only the arguments are at fault.
    const std::string project = std::string(R"({"sheets": [)") + kGood + "]}";
    // The arguments after the project file and the start of the message they produce.
    const struct {
        Names args;
        // Matched with no trailing newline, since the -j text comes from the option parser and may
        // go on.
        std::string says;
    } cases[] = {
        {{"nobody"}, "no sheet \"nobody\" in project file '" + dir_.Path("sheets.json") + "'"},
        {{"-o", dir_.Path("out/x.png")}, "--output cannot be given with --project"},
        {{"--layout", "square"}, "--layout cannot be given with --project"},
        {{"--fps", "12"}, "--fps and --duration cannot be given with --project"},
        {{"-j", "0"}, "--jobs: Value 0 not in range"},
    };
    // Each case runs through Run, so the arguments follow the project file.
    for (const auto& c : cases) {
        const CliRun run = Run(project, c.args);
        // The expected text also names the failing case.
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find("quiltrex-cli: " + c.says), std::string::npos) << run.err;
        // No case builds the good sheet.
        EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());
    }
    // Without --project, -j is refused too; this single-sheet run would otherwise write out/x.png.
    const CliRun jobs = RunCli({"-j", "2", "-o", dir_.Path("out/x.png"), dir_.Path("art")});
    EXPECT_EQ(jobs.status, 2);
    // The message says -j works only with a project.
    EXPECT_NE(jobs.err.find("quiltrex-cli: -j applies to --project only"), std::string::npos) << jobs.err;
}

// Names spelt apart may still be one file: a linked folder is seen through.
TEST_F(ProjectFile, SheetsWritingOneFileThroughALink)
{
    // The link's target "out" is relative, so it resolves inside dir_: same/ and out/ are one
    // folder.
    std::filesystem::create_directory_symlink("out", dir_.Path("same"));
    // Sheet "a" writes same/good.json, which through the link is out/good.json, the good sheet's
    // data file. "format": "png" is given so the .json name is not read as a format.
    const std::string project = std::string(R"({"sheets": [)") + kGood +
                                R"(, {"name": "a", "output": "same/good.json", "format": "png", "frames": ["art/walk"]}]})";
    // Refused even though the two spellings differ.
    const CliRun run = Run(project);
    EXPECT_EQ(run.status, 2);
    // The message names both spellings of the one file.
    EXPECT_NE(run.err.find("quiltrex-cli: sheet \"a\": \"output\" '" + dir_.Path("same/good.json") +
                           "' would overwrite '" + dir_.Path("out/good.json") + "'\n"),
              std::string::npos)
        << run.err;
    // Neither sheet is written.
    EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());
}

// Each sheet of a project comes out as the same sheet glued on its own, with
// its paths taken from the project file's folder.
TEST_F(ProjectFile, SheetsAsTheCommandLineMakesThem)
{
    // Three sheets that together cover most keys: spacing, border, data and its format, pow2,
    // extrude, fps, pngLevel, frameName, animations with their own duration, and kind.
    const std::string project = R"({"sheets": [
      {"name": "strip", "output": "out/strip.tga", "layout": "horizontal", "spacing": 1, "border": 2,
       "frames": ["art/f2.tga", "art/walk", "art/f0.tga"], "data": "out/strip.json", "dataFormat": "array"},
      {"name": "hero", "output": "out/hero.png", "layout": "rows", "pow2": true, "extrude": 1, "fps": 12,
       "pngLevel": 9, "frameName": "{animation}-{index}",
       "animations": [{"name": "idle", "frames": ["art"]}, {"name": "walk", "frames": ["art/walk"], "duration": 250}]},
      {"name": "pair", "output": "out/pair.bmp", "kind": 2, "layout": "square", "frames": ["art"]}
    ]})";
    // With -j 3 the three sheets can be built at once; the outputs must still match the single
    // runs byte for byte.
    const CliRun run = Run(project, {"-j", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A clean build prints nothing on stderr.
    EXPECT_EQ(run.err, "");

    // A separate folder for the single-sheet runs, so their files do not meet the project's.
    TempDir alone;
    const std::string art = dir_.Path("art");
    // For each sheet, the command line that builds it alone and the files to compare.
    const struct {
        Names args;
        // Kind 2 writes a second file beside pair.bmp, named pair_a.bmp.
        Names files;
    } same[] = {
        {{"-o", alone.Path("strip.tga"), "--layout", "horizontal", "--spacing", "1", "--border", "2", "--data",
          alone.Path("strip.json"), "--data-format", "array", art + "/f2.tga", art + "/walk", art + "/f0.tga"},
         {"strip.tga"}},
        {{"-o", alone.Path("hero.png"), "--layout", "rows", "--pow2", "--extrude", "1", "--fps", "12", "--png-level",
          "9", "--frame-name", "{animation}-{index}", "--animation", "idle", art, "--animation", "walk", "--duration",
          "250", art + "/walk"},
         {"hero.png"}},
        {{"-o", alone.Path("pair.bmp"), "--kind", "2", "--layout", "square", art}, {"pair.bmp", "pair_a.bmp"}},
    };
    // Each command runs with absolute paths, so it does not depend on the working directory.
    for (const auto& c : same) {
        // The single run must succeed before its files are compared.
        ASSERT_EQ(RunCli(c.args).status, 0);
        // Files are compared byte for byte.
        for (const std::string& file : c.files)
            EXPECT_EQ(ReadFile(dir_.Path("out/" + file)), ReadFile(alone.Path(file))) << file;
    }
    // The frame data differs only where it names its own files' folder.
    std::string strip = AsText(ReadFile(dir_.Path("out/strip.json")));
    // The strip data names the frame by its bare file name "f2.tga".
    EXPECT_NE(strip.find("\"filename\": \"f2.tga\""), std::string::npos);
    // hero has no "data" key, yet hero.json is written, and the walk animation's duration of 250
    // reaches it.
    EXPECT_NE(AsText(ReadFile(dir_.Path("out/hero.json"))).find("\"duration\": 250"), std::string::npos);
    // Exactly these six files: nothing else is left in out/.
    EXPECT_EQ(ListFiles(dir_.Path("out")),
              (Names{"hero.json", "hero.png", "pair.bmp", "pair_a.bmp", "strip.json", "strip.tga"}));
}

// One sheet failing does not stop the others; each sheet's lines come out
// together, prefixed with its name.
TEST_F(ProjectFile, FailedSheetReportedOthersBuilt)
{
    // A frame that cannot be decoded ("Truncated TGA file").
    WriteFile(dir_.Path("art/bad.tga"), Text("not a TGA at all"));
    // Eight sheets: six good ones (s0 to s5, each with its own data file), one with a bad frame
    // and one with a missing frame.
    std::string project = R"({"sheets": [)";
    for (int k = 0; k < 6; ++k)
        project += R"({"name": "s)" + std::to_string(k) + R"(", "output": "out/s)" + std::to_string(k) +
                   R"(.png", "frames": ["art/walk"], "data": "out/s)" + std::to_string(k) + R"(.json"},)";
    // "bad" mixes a good frame with the bad one.
    project += R"({"name": "bad", "output": "out/bad.png", "frames": ["art/f0.tga", "art/bad.tga"]},)";
    // "worse" names a frame that is not there.
    project += R"({"name": "worse", "output": "out/worse.png", "frames": ["art/nothere.tga"]}]})";

    // With four jobs, sheets finish in no fixed order, so the lines are sorted and grouped below
    // instead of compared in sequence.
    const CliRun run = Run(project, {"-j", "4"});
    // 1 means some sheets failed to build, unlike 2 for a refused project.
    EXPECT_EQ(run.status, 1);
    // The split lines of stdout.
    Names out = Lines(run.out);
    // Seven lines: one per written sheet plus the summary. Failed sheets report only on stderr.
    ASSERT_EQ(out.size(), 7u) << run.out;
    // The summary always comes last and counts the sheets by outcome.
    EXPECT_EQ(out.back(), "8 sheets: 6 written, 0 up to date, 2 failed");
    // Removes the summary before the rest are sorted.
    out.pop_back();
    // Sorting puts s0 to s5 in order, whatever order they finished in.
    std::sort(out.begin(), out.end());
    // A first build reports "written" with the reason that its output was missing.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], "s" + std::to_string(k) + ": written (output " + dir_.Path("out/s" + std::to_string(k)) +
                              ".png missing)");
    // Each failed sheet's lines together, ending with its last one.
    std::map<std::string, Names> bySheet;
    // The sheet whose block of stderr lines is open; empty between blocks.
    std::string current;
    // The stderr lines, split.
    for (const std::string& line : Lines(run.err)) {
        // The sheet name is the text before the first ':'; these test names hold none.
        const std::string name = line.substr(0, line.find(':'));
        // A line from a different sheet while a block is open means two sheets' lines were
        // interleaved.
        EXPECT_TRUE(current.empty() || name == current) << run.err;
        // A "name: failed" line closes its sheet's block.
        current = line == name + ": failed" ? "" : name;
        // Keeps every line, in order, per sheet.
        bySheet[name].push_back(line);
    }
    // Every block was closed by its "failed" line.
    EXPECT_EQ(current, "");
    // The full path to the bad frame, which the messages name.
    const std::string bad = dir_.Path("art/bad.tga");
    // The two error lines for bad.tga come in this order, then "failed".
    EXPECT_EQ(bySheet["bad"],
              (Names{"bad: Error: Truncated TGA file", "bad: Error: File " + bad + " not found!", "bad: failed"}));
    // The missing frame is reported once, then "failed".
    EXPECT_EQ(bySheet["worse"],
              (Names{"worse: Error: File " + dir_.Path("art/nothere.tga") + " not found!", "worse: failed"}));
    // A failed sheet leaves no output, even though one of its frames was good.
    EXPECT_FALSE(FileExists(dir_.Path("out/bad.png")));

    // Named sheets alone, now up to date.
    const CliRun named = Run(project, {"s1", "s4", "s1"});
    // The outputs from the first run are still current, so nothing is rebuilt. s1 is named twice
    // but counted once: "2 sheets".
    EXPECT_EQ(named.status, 0) << named.err;
    // The split lines of the second run's stdout.
    Names lines = Lines(named.out);
    // Sorted, since order is not fixed.
    std::sort(lines.begin(), lines.end());
    // No "failed" count appears when none failed.
    EXPECT_EQ(lines, (Names{"2 sheets: 0 written, 2 up to date", "s1: up to date", "s4: up to date"}));
}

TEST_F(ProjectFile, OneDepfileForTheRun)
{
    // Sheet a writes its own depfile; sheet b writes none but has a data file.
    const std::string project = R"({"sheets": [
      {"name": "a", "output": "out/a.png", "frames": ["art/walk"], "depfile": "out/a.d"},
      {"name": "b", "output": "out/b.tga", "frames": ["art/f1.tga"], "data": "out/b.json"}]})";
    // --depfile writes one depfile covering every sheet of the run.
    const CliRun run = Run(project, {"--depfile", dir_.Path("out/all.d")});
    // Both depfiles are checked only after a clean build.
    ASSERT_EQ(run.status, 0) << run.err;
    // The folder with a trailing separator, so d + "out/a.png" is a full path.
    const std::string d = dir_.Path("");
    // a.d: a's output as the target, then its frames, their folder and the project file as
    // prerequisites, each then given an empty rule of its own so make does not stop when one is
    // removed.
    EXPECT_EQ(AsText(ReadFile(dir_.Path("out/a.d"))),
              d + "out/a.png: \\\n  " + d + "art/walk/w0.tga \\\n  " + d + "art/walk/w1.tga \\\n  " + d +
                  "art/walk \\\n  " + d + "sheets.json\n" +
                  "\n" + d + "art/walk/w0.tga:\n\n" + d + "art/walk/w1.tga:\n\n" + d + "art/walk:\n\n" + d +
                  "sheets.json:\n");
    // all.d: every output of both sheets (a.png, b.tga, b.json) as targets; the prerequisites of
    // both in sheet order, with sheets.json once.
    EXPECT_EQ(AsText(ReadFile(dir_.Path("out/all.d"))),
              d + "out/a.png " + d + "out/b.tga " + d + "out/b.json: \\\n  " + d + "art/walk/w0.tga \\\n  " + d +
                  "art/walk/w1.tga \\\n  " + d + "art/walk \\\n  " + d + "art/f1.tga \\\n  " + d +
                  "sheets.json\n" +
                  "\n" + d + "art/walk/w0.tga:\n\n" + d + "art/walk/w1.tga:\n\n" + d + "art/walk:\n\n" + d +
                  "art/f1.tga:\n\n" + d + "sheets.json:\n");
}

// Every depfile of a project names the project file, and the run's --depfile
// every sheet's paths, whether or not the sheet writes a depfile of its own:
// what make would read as rule syntax is refused there too.
TEST_F(ProjectFile, DepfilesRefuseWhatTheyCannotCarry)
{
    // A copy of f0 whose name holds '='.
    WriteFile(dir_.Path("art/a=b.tga"), ReadFile(dir_.Path("art/f0.tga")));
    // The sheet has no depfile of its own; only the run's --depfile has to carry the frame path.
    const CliRun run = Run(R"({"sheets": [{"name": "s", "output": "out/s.png", "frames": ["art/a=b.tga"]}]})",
                           {"--depfile", dir_.Path("out/all.d")});
    // Refused as a usage error before building.
    EXPECT_EQ(run.status, 2);
    // The message names the sheet, the path and the character, and says which depfile cannot carry
    // it.
    EXPECT_NE(run.err.find("quiltrex-cli: sheet \"s\": '" + dir_.Path("art/a=b.tga") +
                           "' holds '=', which --depfile cannot carry\n"),
              std::string::npos)
        << run.err;
    // Nothing is written.
    EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());

    // Only the project file's path holds the ':', the sheet's paths being whole.
    const std::string folder = dir_.Path("x:y");
    // The project file goes in this folder rather than in dir_.
    std::filesystem::create_directories(folder);
    // Every path in the project is absolute and lies outside x:y, so the ':' is only in the
    // project file's own path, which the depfile must name.
    WriteFile(folder + "/sheets.json",
              Text(R"({"sheets": [{"name": "s", "output": ")" + dir_.Path("out/s.png") + R"(", "frames": [")" +
                   dir_.Path("art/f0.tga") + R"("], "depfile": ")" + dir_.Path("out/s.d") + R"("}]})"));
    // RunCli is used directly, since the project file is not dir_/sheets.json.
    const CliRun inFolder = RunCli({"--project", folder + "/sheets.json"});
    // Refused before building, status 2.
    EXPECT_EQ(inFolder.status, 2);
    // The message names the "depfile" key of the sheet, not the --depfile option.
    EXPECT_NE(inFolder.err.find("quiltrex-cli: '" + folder + "/sheets.json' holds ':', which \"depfile\" cannot carry\n"),
              std::string::npos)
        << inFolder.err;
    // The sheet's output is not written either.
    EXPECT_TRUE(ListFiles(dir_.Path("out")).empty());
}

// The project file that the README shows builds as it stands, from frames
// laid out where it names them.
TEST(ProjectReadme, ExampleBuilds)
{
    // README.md is found one folder above QUILTREX_SAMPLES_DIR.
    std::ifstream in(std::string(QUILTREX_SAMPLES_DIR) + "/../README.md");
    // Reads the whole README into one string.
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The example is the first JSON block after this heading.
    const std::size_t section = readme.find("### Project files");
    ASSERT_NE(section, std::string::npos);
    // The block's opening fence, searched from the heading on.
    const std::size_t start = readme.find("```json\n", section);
    ASSERT_NE(start, std::string::npos);
    // Its closing fence. start + 8 skips the 8 characters of "```json\n".
    const std::size_t end = readme.find("```", start + 8);
    // The text between the fences, with the fences left out.
    const std::string project = readme.substr(start + 8, end - start - 8);

    // A fresh folder laid out as the example expects.
    TempDir dir;
    // Makes the folder and count 4 x 4 TGA frames f0, f1, ... in it.
    const auto frames = [&](const std::string& folder, int count) {
        // create_directories also makes the parents, such as art/hero.
        std::filesystem::create_directories(dir.Path(folder));
        // FramePixel is given each frame's index, so the frames differ.
        for (int k = 0; k < count; ++k)
            WriteFile(dir.Path(folder + "/f" + std::to_string(k) + ".tga"),
                      MakeTga32(4, 4, [k](int x, int y) { return FramePixel(k, x, y); }));
    };
    // The frame folders the example names and how many frames each holds.
    frames("art/hero/idle", 2);
    frames("art/hero/walk", 3);
    frames("art/coin", 5);
    frames("art/legacy", 2);
    std::filesystem::create_directories(dir.Path("art/extra"));
    // This frame is a PNG, not a TGA.
    WriteFile(dir.Path("art/extra/sparkle.png"), MakePng32(4, 4, [](int x, int y) { return FramePixel(9, x, y); }));
    // The example's outputs go here.
    std::filesystem::create_directories(dir.Path("out"));
    // Written beside art/ and out/, so the example's relative paths resolve.
    WriteFile(dir.Path("sheets.json"), Bytes(project.begin(), project.end()));

    // The example builds with no extra arguments.
    const CliRun run = RunCli({"--project", dir.Path("sheets.json")});
    // The stderr text is printed if the build fails.
    EXPECT_EQ(run.status, 0) << run.err;
    // Exactly these files come out, among them a depfile, a frame-data file with its own name, and
    // the bmp pair.
    EXPECT_EQ(ListFiles(dir.Path("out")), (Names{"coin-frames.json", "coin.png", "hero.d", "hero.json", "hero.png",
                                                 "legacy.bmp", "legacy_a.bmp"}));
    // Naming two sheets on a second run rebuilds neither.
    const CliRun again = RunCli({"--project", dir.Path("sheets.json"), "hero", "coin"});
    // Only the summary line is checked.
    EXPECT_EQ(Lines(again.out).back(), "2 sheets: 0 written, 2 up to date");
}

}  // namespace
}  // namespace quiltrex::test
