// Godot's SpriteFrames (--data-format godot and godot3): the text for a
// small hand-built sheet (trimmed frames, aliases, two pages, animations of
// unequal durations) against text written out by hand; where the fingerprint
// goes and how it is read back; where res:// points; and the batch
// command's checks, smart update and depfile for these formats.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sheet/DataFormats.h"
#include "sheet/GodotFrames.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

// Two pages. Frame 0 keeps 2 x 1 of its 4 x 3 pixels; frame 1 keeps all of
// them; frame 2 is frame 0's alias (the same pixels at the same place in the
// frame); frame 3 lies on page 1; frame 4 shows frame 0's pixels but from
// another place in its frame, so it needs an atlas of its own.
SheetPlacements HandSheet()
{
    SheetPlacements sheet;
    // Page sizes are just large enough: frame 1 at x 3 with 4 kept columns ends at 8, and page 1's
    // 5 x 3 holds frame 3's kept 5 x 3.
    sheet.pages = {{8, 4}, {5, 3}};
    // kept is x, y, width and height within the source frame, and x, y is where those kept pixels
    // start on the page, as the expected regions show.
    sheet.frames = {
        {.source = {4, 3}, .kept = {1, 1, 2, 1}, .page = 0, .x = 0, .y = 0},
        {.source = {4, 3}, .kept = {0, 0, 4, 3}, .page = 0, .x = 3, .y = 0},
        {.source = {4, 3}, .kept = {1, 1, 2, 1}, .page = 0, .x = 0, .y = 0, .sharesWith = 0},
        {.source = {5, 5}, .kept = {0, 2, 5, 3}, .page = 1, .x = 0, .y = 0},
        {.source = {4, 3}, .kept = {2, 0, 2, 1}, .page = 0, .x = 0, .y = 0, .sharesWith = 0},
    };
    return sheet;
}

// One name per frame of HandSheet, and one sheet path per page, in page order.
const Names kFrames = {"a.png", "b.png", "c.png", "d.png", "e.png"};
const Names kSheets = {"/g/art/hero-0.png", "/g/art/hero-1.png"};

FrameDataOptions HandOptions(FrameDataFormat format)
{
    FrameDataOptions options;
    options.format = format;
    options.durations = {100, 250, 100, 50, 150};
    options.animations = {{"idle", 0, 2}, {"run", 2, 3}};
    options.godotRoot = "/g";
    return options;
}

TEST(GodotFrames, Godot4TextOfATrimmedAliasedSheetOfTwoPages)
{
    const std::string text = GodotFramesText(kFrames, HandSheet(), OutputKind::PngWithAlpha, kSheets,
                                             "/g/data/hero.tres", HandOptions(FrameDataFormat::Godot));
    // Frames 0 and 2 share AtlasTexture_0, while frame 4 gets AtlasTexture_3 even though it shares
    // frame 0's pixels, so five frames need four atlases; load_steps 7 is those four, the two
    // pages and one more. A margin is kept.x, kept.y, then the source size less the kept size:
    // frame 0 gives 1, 1, 4 - 2, 3 - 1. Frame 1 keeps everything and writes no margin. Speed is
    // 1000 over the animation's shortest duration, and each duration is divided by that shortest:
    // run's 100, 50 and 150 ms give 20.0 and 2.0, 1.0, 3.0.
    EXPECT_EQ(text, R"([gd_resource type="SpriteFrames" load_steps=7 format=3]

[ext_resource type="Texture2D" path="res://art/hero-0.png" id="1_page0"]
[ext_resource type="Texture2D" path="res://art/hero-1.png" id="2_page1"]

[sub_resource type="AtlasTexture" id="AtlasTexture_0"]
atlas = ExtResource("1_page0")
region = Rect2(0, 0, 2, 1)
margin = Rect2(1, 1, 2, 2)
filter_clip = true

[sub_resource type="AtlasTexture" id="AtlasTexture_1"]
atlas = ExtResource("1_page0")
region = Rect2(3, 0, 4, 3)
filter_clip = true

[sub_resource type="AtlasTexture" id="AtlasTexture_2"]
atlas = ExtResource("2_page1")
region = Rect2(0, 0, 5, 3)
margin = Rect2(0, 2, 0, 2)
filter_clip = true

[sub_resource type="AtlasTexture" id="AtlasTexture_3"]
atlas = ExtResource("1_page0")
region = Rect2(0, 0, 2, 1)
margin = Rect2(2, 0, 2, 2)
filter_clip = true

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_0")
}, {
"duration": 2.5,
"texture": SubResource("AtlasTexture_1")
}],
"loop": true,
"name": &"idle",
"speed": 10.0
}, {
"frames": [{
"duration": 2.0,
"texture": SubResource("AtlasTexture_0")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_2")
}, {
"duration": 3.0,
"texture": SubResource("AtlasTexture_3")
}],
"loop": true,
"name": &"run",
"speed": 20.0
}]
)");
}

TEST(GodotFrames, Godot3TextRepeatsFramesForTheirDurations)
{
    // The same four atlases in the older syntax: integer ids counted from 1, spaces inside
    // parentheses, Texture in place of Texture2D, and a plain string for the name; a frame's
    // length survives only as the number of times it is listed.
    const std::string text = Godot3FramesText(kFrames, HandSheet(), OutputKind::PngWithAlpha, kSheets,
                                              "/g/data/hero.tres", HandOptions(FrameDataFormat::Godot3));
    // idle: 100 and 250 ms at 10 frames a second, 2.5 frames rounded up to
    // 3; run: 100, 50 and 150 ms at 20 a second.
    EXPECT_EQ(text, R"([gd_resource type="SpriteFrames" load_steps=7 format=2]

[ext_resource path="res://art/hero-0.png" type="Texture" id=1]
[ext_resource path="res://art/hero-1.png" type="Texture" id=2]

[sub_resource type="AtlasTexture" id=1]
atlas = ExtResource( 1 )
region = Rect2( 0, 0, 2, 1 )
margin = Rect2( 1, 1, 2, 2 )
filter_clip = true

[sub_resource type="AtlasTexture" id=2]
atlas = ExtResource( 1 )
region = Rect2( 3, 0, 4, 3 )
filter_clip = true

[sub_resource type="AtlasTexture" id=3]
atlas = ExtResource( 2 )
region = Rect2( 0, 0, 5, 3 )
margin = Rect2( 0, 2, 0, 2 )
filter_clip = true

[sub_resource type="AtlasTexture" id=4]
atlas = ExtResource( 1 )
region = Rect2( 0, 0, 2, 1 )
margin = Rect2( 2, 0, 2, 2 )
filter_clip = true

[resource]
animations = [ {
"frames": [ SubResource( 1 ), SubResource( 2 ), SubResource( 2 ), SubResource( 2 ) ],
"loop": true,
"name": "idle",
"speed": 10.0
}, {
"frames": [ SubResource( 1 ), SubResource( 1 ), SubResource( 3 ), SubResource( 4 ), SubResource( 4 ), SubResource( 4 ) ],
"loop": true,
"name": "run",
"speed": 20.0
} ]
)");
}

// Without animations, one "default" of every frame; names are escaped as
// Godot's parser reads them; speeds that are no whole number keep every
// digit a double needs.
TEST(GodotFrames, DefaultAnimationEscapesAndUnevenSpeeds)
{
    SheetPlacements sheet;
    sheet.pages = {{2, 1}};
    sheet.frames = {{.source = {1, 1}, .kept = {0, 0, 1, 1}, .page = 0, .x = 0, .y = 0},
                    {.source = {1, 1}, .kept = {0, 0, 1, 1}, .page = 0, .x = 1, .y = 0}};
    const Names frames = {"x.png", "y.png"};
    const Names sheets = {"/p/s.png"};
    FrameDataOptions options;
    // The shortest duration of 30 ms gives a speed of 1000 / 30 and a second frame of 100 / 30
    // units; Godot 3 lists that frame 3 times, since 3.33 rounds to 3.
    options.durations = {30, 100};
    options.format = FrameDataFormat::Godot;
    const std::string tail4 = R"([resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_0")
}, {
"duration": 3.3333333333333335,
"texture": SubResource("AtlasTexture_1")
}],
"loop": true,
"name": &"default",
"speed": 33.333333333333336
}]
)";
    const std::string godot4 = GodotFramesText(frames, sheet, OutputKind::PngWithAlpha, sheets, "/p/s.tres", options);
    // load_steps 4 is one page, two atlases and one more, the same count that gave 7 above.
    EXPECT_TRUE(godot4.starts_with("[gd_resource type=\"SpriteFrames\" load_steps=4 format=3]\n\n"
                                   "[ext_resource type=\"Texture2D\" path=\"res://s.png\" id=\"1_page0\"]\n\n"))
        << godot4;
    EXPECT_TRUE(godot4.ends_with(tail4)) << godot4;

    // Only the format changes between the two calls; the sheet, the names and the durations stay
    // the same.
    options.format = FrameDataFormat::Godot3;
    const std::string godot3 = Godot3FramesText(frames, sheet, OutputKind::PngWithAlpha, sheets, "/p/s.tres", options);
    EXPECT_TRUE(godot3.ends_with(R"("frames": [ SubResource( 1 ), SubResource( 2 ), SubResource( 2 ), SubResource( 2 ) ],
"loop": true,
"name": "default",
"speed": 33.333333333333336
} ]
)")) << godot3;

    // The name holds a quote, a backslash and a newline, and each is written back as a backslash
    // escape; Godot 4 puts & before the opening quote and Godot 3 does not.
    options.animations = {{"say \"hi\"\\now\n", 0, 2}};
    EXPECT_NE(GodotFramesText(frames, sheet, OutputKind::PngWithAlpha, sheets, "/p/s.tres", options)
                  .find("\"name\": &\"say \\\"hi\\\"\\\\now\\n\",\n"),
              std::string::npos);
    EXPECT_NE(Godot3FramesText(frames, sheet, OutputKind::PngWithAlpha, sheets, "/p/s.tres", options)
                  .find("\"name\": \"say \\\"hi\\\"\\\\now\\n\",\n"),
              std::string::npos);
}

TEST(GodotFrames, RepeatsRoundHalvesUp)
{
    struct Case {
        std::int64_t duration, shortest, repeats;
    };
    // Repeats are the duration over the shortest, rounded to the nearest whole number with halves
    // going up: 250 / 100 = 2.5 gives 3, but 249 gives 2, 150 gives 2 and 149 gives 1; 167 / 83 is
    // about 2.01, so 2. A duration far below the shortest still gives 1, as 1 / 7 shows.
    for (const Case& c : {Case{100, 100, 1}, Case{250, 100, 3}, Case{249, 100, 2}, Case{150, 100, 2},
                          Case{149, 100, 1}, Case{83, 83, 1}, Case{167, 83, 2}, Case{1, 7, 1}})
        EXPECT_EQ(Godot3Repeats(c.duration, c.shortest), c.repeats) << c.duration << " / " << c.shortest;
}

TEST(GodotFrames, ResourcePathFromTheRoot)
{
    struct Case {
        const char* sheet;
        const char* data;
        const char* root;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/g/s.png", "/g/s.tres", "", "res://s.png"},
        {"/g/img/s.png", "/g/s.tres", "", "res://img/s.png"},
        {"/g/s.png", "/g/data/s.tres", "", std::nullopt},  // above the data's folder
        {"/g/s.png", "/g/data/s.tres", "/g", "res://s.png"},
        {"/g/art/s{n}.png", "/g/data/s.tres", "/g/", "res://art/s{n}.png"},
        {"/h/s.png", "/g/s.tres", "/g", std::nullopt},
        {"/g/a b/s.png", "/x/s.tres", "/g", "res://a b/s.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GodotResourcePath(c.sheet, c.data, c.root), c.path) << c.sheet << " " << c.data << " " << c.root;
}

Fingerprint SomeFingerprint()
{
    // The settings and the frame and output digests only need to survive the round trip; data is
    // the hash of exactly the text this test wraps, so reading back the unedited file matches it.
    Fingerprint fingerprint;
    fingerprint.settings = "0123456789abcdef0123456789abcdef";
    fingerprint.frames = {{"art/a.png", "00000000000000000000000000000001"}};
    fingerprint.outputs = {{"s.png", "00000000000000000000000000000002"}};
    fingerprint.data = HashText("[resource]\n");
    return fingerprint;
}

TEST(GodotFrames, FingerprintIsTheLastLineAComment)
{
    const Fingerprint fingerprint = SomeFingerprint();
    // The fingerprint follows the text as one comment line starting with '; quiltrex-fingerprint:
    // '. Its JSON names the hash, then gives the settings, the frames and outputs as name and
    // digest pairs, and the data hash, and ends with a newline.
    const std::string written = GodotWithFingerprint("[resource]\n", fingerprint);
    EXPECT_EQ(written,
              "[resource]\n; quiltrex-fingerprint: {\"hash\":\"xxh3-128\",\"settings\":"
              "\"0123456789abcdef0123456789abcdef\",\"frames\":[[\"art/a.png\",\"00000000000000000000000000000001\"]],"
              "\"outputs\":[[\"s.png\",\"00000000000000000000000000000002\"]],\"data\":\"" +
                  HashText("[resource]\n") + "\"}\n");
    // Reading back splits off that last line: fingerprint is what the line recorded, and data is
    // the hash of the text above it.
    const std::optional<FrameDataRead> read = ReadGodotFrames(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fingerprint, fingerprint);
    EXPECT_EQ(read->data, HashText("[resource]\n"));

    // The text edited: the data no longer matches the fingerprint's.
    const std::optional<FrameDataRead> edited = ReadGodotFrames("[resource] \n" + written.substr(11));
    // substr(11) drops the 11 characters of '[resource]\n', so the text gains a single space; the
    // fingerprint still parses, but data now differs from the recorded hash.
    ASSERT_TRUE(edited);
    EXPECT_NE(edited->data, fingerprint.data);

    // Anything else in the last line is no fingerprint.
    for (const std::string& text : Names{written + "\n", written + "; more\n", written.substr(0, written.size() - 1),
                                    "[resource]\n;quiltrex-fingerprint: {}\n",
                                    "[resource]\n; quiltrex-fingerprint: {\"hash\":\"md5\"}\n",
                                    "[resource]\n; quiltrex-fingerprint: not json\n", std::string()})
        EXPECT_EQ(ReadGodotFrames(text), std::nullopt) << text;
}

TEST(DataFormatsTable, EachFormatOnceAndNamedAsTheHelpNamesIt)
{
    std::vector<std::string> names;
    for (const DataFormatInfo& format : DataFormats()) {
        names.emplace_back(format.name);
        // DataFormatOf must return the table's own entry rather than a copy, and FindDataFormat
        // must return that same entry by name; an unknown name such as spine-json gives nullptr.
        EXPECT_EQ(&DataFormatOf(format.format), &format) << format.name;
        EXPECT_EQ(FindDataFormat(format.name), &format) << format.name;
        // A format of its own writes its own text, and has its own place
        // for the fingerprint.
        EXPECT_EQ(format.text != nullptr, format.withFingerprint != nullptr) << format.name;
        // read comes with them too: a format without a text function of its own has no reader
        // either.
        EXPECT_EQ(format.text != nullptr, format.read != nullptr) << format.name;
    }
    // The table's order is fixed by this list, with godot and godot3 between multiatlas and spine.
    EXPECT_EQ(names, (Names{"hash", "array", "multiatlas", "godot", "godot3", "spine"}));
    EXPECT_EQ(FindDataFormat("spine-json"), nullptr);
}

// ---------------------------------------------------------------------------
// The batch command.

class GodotCli : public ThreeFramesInArt {};

// args is taken by value so the caller's list stays unchanged, letting one run add --dry-run while
// the next does not.
Names With(Names args, const std::string& more)
{
    args.push_back(more);
    return args;
}

TEST_F(GodotCli, RefusesWhatTheFormatCannotCarry)
{
    struct Case {
        Names args;
        std::string message;
    };
    const std::string sheet = P("s.png");
    const std::string art = P("art");
    const Case cases[] = {
        {{"-o", sheet, "--format", "png-pair", "--data", P("s.tres"), "--data-format", "godot", art},
         "--data-format godot cannot use --format png-pair: Godot loads one picture a page"},
        {{"-o", P("s.bmp"), "--format", "bmp-alpha", "--data", P("s.tres"), "--data-format", "godot3", art},
         "--data-format godot3 cannot use --format bmp-alpha: Godot 3 loads one picture a page"},
        {{"-o", sheet, "--data", P("s.json"), "--godot-root", P(""), art},
         "--godot-root needs --data-format godot or --data-format godot3"},
        {{"-o", sheet, "--godot-root", P(""), art}, "--godot-root needs --data FILE.json, or --animation"},
        {{"-o", P("s{n}.png"), "--layout", "pack", "--data", P("s{n}.tres"), "--data-format", "godot", art},
         "--data-format godot writes every page into one file: take {n} out of --data"},
        {{"-o", sheet, "--data", P("data/s.tres"), "--data-format", "godot", art},
         "the sheet '" + sheet + "' lies outside the folder of the frame data '" + P("data/s.tres") +
             "', which res:// stands for; give --godot-root the Godot project's folder"},
        {{"-o", sheet, "--data", P("s.tres"), "--data-format", "godot3", "--godot-root", P("art"), art},
         "the sheet '" + sheet + "' lies outside --godot-root '" + P("art") + "'"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(sheet)) << c.message;
    }
}

TEST_F(GodotCli, WritesBesideTheSheetAndKeepsItUpToDate)
{
    for (const char* format : {"godot", "godot3"}) {
        SCOPED_TRACE(format);
        // Without --data the frame data is named after the sheet with .tres; --animation walk is
        // what asks for frame data here, and the depfile must list the .tres.
        const Names args = {"-o", P("s.png"), "--data-format", format, "--depfile", P("s.d"),
                            "--animation", "walk", P("art")};
        const CliRun first = RunCli(args);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string text = AsText(ReadFile(P("s.tres")));
        EXPECT_TRUE(text.starts_with("[gd_resource type=\"SpriteFrames\" load_steps=5 format=")) << text;
        EXPECT_NE(text.find("res://s.png"), std::string::npos) << text;
        EXPECT_FALSE(FileExists(P("s.json")));
        EXPECT_NE(AsText(ReadFile(P("s.d"))).find(P("s.tres")), std::string::npos);

        // A second run and a dry run both find the fingerprint in s.tres matching, so nothing is
        // built.
        EXPECT_EQ(RunCli(args).out, P("s.png") + ": up to date\n");
        EXPECT_EQ(RunCli(With(args, "--dry-run")).out, P("s.png") + ": up to date\n");

        // An edit by hand is undone; a frame changed builds the sheet again.
        std::string edited = text;
        // 12 is the length of "loop": true. The edit keeps the fingerprint line, so the data hash
        // no longer matches and the dry run names s.tres as the reason.
        edited.replace(edited.find("\"loop\": true"), 12, "\"loop\": false");
        WriteFile(P("s.tres"), Bytes(edited.begin(), edited.end()));
        EXPECT_EQ(RunCli(With(args, "--dry-run")).out,
                  P("s.png") + ": would build (frame data " + P("s.tres") + " changed since it was written)\n");
        // The real run writes back byte for byte the text of the first run.
        ASSERT_EQ(RunCli(args).status, 0);
        EXPECT_EQ(AsText(ReadFile(P("s.tres"))), text);
        // Both files are removed so the second format's first run cannot find them up to date.
        std::filesystem::remove(P("s.tres"));
        std::filesystem::remove(P("s.png"));
    }
}

// Every page in one file, a page of its own for each; a later run that
// needs fewer pages takes the old ones away, as with Phaser's multiatlas.
TEST_F(GodotCli, PagesInOneFile)
{
    // --max-size 3x2 forces several pages, and the test expects three, s0 to s2, all as
    // ext_resources of the one s.tres, with ids that count from 1 and carry the page index.
    const Names args = {"-o", P("s{n}.png"), "--layout", "pack", "--max-size", "3x2", "--data", P("s.tres"),
                        "--data-format", "godot", P("art")};
    const CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = AsText(ReadFile(P("s.tres")));
    for (const char* page : {"res://s0.png\" id=\"1_page0\"", "res://s1.png\" id=\"2_page1\"",
                             "res://s2.png\" id=\"3_page2\"", "atlas = ExtResource(\"3_page2\")"})
        EXPECT_NE(text.find(page), std::string::npos) << page << " in\n" << text;
    EXPECT_EQ(RunCli(args).out, P("s{n}.png") + ": up to date\n");

    // larger[5] is the value after --max-size; at 6x2 only two pages are needed, so s2.png is
    // deleted and s.tres no longer names it.
    Names larger = args;
    larger[5] = "6x2";
    ASSERT_EQ(RunCli(larger).status, 0);
    EXPECT_TRUE(FileExists(P("s0.png")));
    EXPECT_TRUE(FileExists(P("s1.png")));
    EXPECT_FALSE(FileExists(P("s2.png")));
    EXPECT_EQ(AsText(ReadFile(P("s.tres"))).find("s2.png"), std::string::npos);
}

// --godot-root names the sheet from the Godot project's folder, from the
// project file's folder in a project file.
TEST_F(GodotCli, RootFromTheCommandLineAndFromAProject)
{
    std::filesystem::create_directories(P("game/sprites"));
    std::filesystem::create_directories(P("game/data"));
    const CliRun run = RunCli({"-o", P("game/sprites/s.png"), "--data", P("game/data/s.tres"), "--data-format",
                               "godot3", "--godot-root", P("game"), P("art")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(AsText(ReadFile(P("game/data/s.tres")))
                  .find("[ext_resource path=\"res://sprites/s.png\" type=\"Texture\" id=1]\n"),
              std::string::npos);

    const std::string project = R"({"sheets": [{"name": "s", "output": "game/sprites/p.png",
        "data": "game/data/p.tres", "dataFormat": "godot", "godotRoot": "game", "frames": ["art"]}]})";
    WriteFile(P("sheets.json"), Bytes(project.begin(), project.end()));
    const CliRun built = RunCli({"--project", P("sheets.json")});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(AsText(ReadFile(P("game/data/p.tres"))).find("path=\"res://sprites/p.png\""), std::string::npos);
}

}  // namespace
}  // namespace quiltrex::test
