// The batch command's pack layout, run as a separate process: frames of any
// size, trimmed, identical ones stored once, over several pages, and the
// bleeding of transparent pixels.
//
// Wherever the packer is free to choose, the sheet is read back the way an
// engine reads it: each frame cut out of its page by its "frame" rectangle
// and drawn at "spriteSourceSize" on a picture of "sourceSize" must be the
// frame file as drawn here. What the packer may not choose (the kept
// rectangles, which frames share one, the room around them) is compared
// with values worked out by hand.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

Names Concat(Names a, const Names& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Json ReadJson(const std::string& path)
{
    std::ifstream in(path);
    return Json::parse(in);
}

// A frame drawn as text, top row first: '.' is transparent black, a letter
// an opaque pixel of a colour of its own, a digit d a grey pixel of alpha d
// (1 to 9), for the trim threshold.
Rgba PixelOf(char c)
{
    if (c == '.')
        return {};
    if (c >= '1' && c <= '9')
        return {90, 90, 90, static_cast<std::uint8_t>(c - '0')};
    const auto v = static_cast<std::uint8_t>(c);
    return {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v * 7), 255};
}

Picture Draw(const std::vector<std::string>& rows)
{
    Picture picture(int(rows.front().size()), int(rows.size()));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.At(x, y) = PixelOf(rows[std::size_t(y)][std::size_t(x)]);
    return picture;
}

struct HandFrame {
    const char* file;
    std::vector<std::string> rows;
    // spriteSourceSize {x, y, w, h} once trimmed at alpha 0, worked out by hand.
    int kept[4];
};

// Frames of several sizes: margins on every side, an island of one pixel, a
// frame with nothing in it, one without margins, one equal to another, and
// one whose kept pixels equal another's at another place in its frame.
const std::vector<HandFrame> kFrames = {
    {"a.png", {"......", "..ab..", ".cdef.", "......"}, {1, 1, 4, 2}},
    {"b.png", {".....", ".....", "...g.", "....."}, {3, 2, 1, 1}},
    {"c.png", {"...", "...", "..."}, {0, 0, 1, 1}},
    {"d.png", {"hijk", "lmno"}, {0, 0, 4, 2}},
    {"e.png", {"......", "..ab..", ".cdef.", "......"}, {1, 1, 4, 2}},  // a's twin
    {"f.png", {".ab...", "cdef..", "......"}, {0, 0, 4, 2}},             // a's pixels, moved
    {"g.png", {"pq.......", ".........", ".......rs"}, {0, 0, 9, 3}},
    {"h.png", {"3.", ".t", "..", "7."}, {0, 0, 2, 4}},
};

class PackCli : public testing::Test {
protected:
    Names WriteHandFrames()
    {
        Names paths;
        for (const HandFrame& frame : kFrames) {
            const Picture picture = Draw(frame.rows);
            paths.push_back(frames_.Path(frame.file));
            WriteFile(paths.back(), MakePng32(picture.width, picture.height,
                                              [&](int x, int y) { return picture.At(x, y); }));
        }
        return paths;
    }

    TempDir frames_;
    TempDir out_;
};

Picture ReadPage(const std::string& path)
{
    const std::string extension = path.substr(path.size() - 3);
    if (extension == "tga")
        return ReadSheetTga(path, 32);
    return ReadSheetPng(path, PNG_COLOR_TYPE_RGBA);
}

struct Entry {
    std::string name;
    std::string image;  // the page's file
    Json frame;
    Json kept;  // spriteSourceSize
    Json source;
    bool trimmed = false;
};

// Every frame entry of the frame data at dataPath, in any of its forms, with
// the page it lies on, following related_multi_packs.
std::vector<Entry> EntriesOf(const std::string& dataPath)
{
    const std::filesystem::path folder = std::filesystem::path(dataPath).parent_path();
    std::vector<Entry> entries;
    const auto add = [&](const Json& frames, const std::string& image) {
        const auto one = [&](const std::string& name, const Json& f) {
            entries.push_back({name, (folder / image).string(), f["frame"], f["spriteSourceSize"], f["sourceSize"],
                               f["trimmed"].get<bool>()});
        };
        if (frames.is_array())
            for (const Json& f : frames)
                one(f["filename"], f);
        else
            for (const auto& [name, f] : frames.items())
                one(name, f);
    };
    const Json data = ReadJson(dataPath);
    if (data.contains("textures")) {
        for (const Json& texture : data["textures"])
            add(texture["frames"], texture["image"]);
        return entries;
    }
    add(data["frames"], data["meta"]["image"]);
    if (data["meta"].contains("related_multi_packs"))
        for (const Json& other : data["meta"]["related_multi_packs"]) {
            const Json page = ReadJson((folder / other.get<std::string>()).string());
            add(page["frames"], page["meta"]["image"]);
        }
    return entries;
}

// Draws each frame as an engine does and compares it with the frame file as
// drawn; pixels of at most threshold alpha may have been trimmed away.
void ExpectFramesComeBack(const std::vector<Entry>& entries, int threshold)
{
    std::map<std::string, Picture> pages;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (!pages.contains(entry.image))
            pages[entry.image] = ReadPage(entry.image);
        const Picture& page = pages[entry.image];
        const HandFrame* hand = nullptr;
        for (const HandFrame& frame : kFrames)
            if (entry.name == frame.file)
                hand = &frame;
        ASSERT_NE(hand, nullptr);
        const Picture expected = Draw(hand->rows);
        ASSERT_EQ(entry.source["w"], expected.width);
        ASSERT_EQ(entry.source["h"], expected.height);
        Picture drawn(expected.width, expected.height);
        const int fx = entry.frame["x"], fy = entry.frame["y"], w = entry.frame["w"], h = entry.frame["h"];
        ASSERT_EQ(entry.kept["w"], w);
        ASSERT_EQ(entry.kept["h"], h);
        ASSERT_LE(fx + w, page.width);
        ASSERT_LE(fy + h, page.height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                drawn.At(int(entry.kept["x"]) + x, int(entry.kept["y"]) + y) = page.At(fx + x, fy + y);
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x) {
                const Rgba want = expected.At(x, y).a <= threshold && threshold > 0 ? Rgba{} : expected.At(x, y);
                const bool inKept = x >= int(entry.kept["x"]) && x < int(entry.kept["x"]) + w &&
                                    y >= int(entry.kept["y"]) && y < int(entry.kept["y"]) + h;
                if (!inKept || want.a > threshold || threshold == 0)
                    EXPECT_EQ(drawn.At(x, y), want) << "at " << x << ", " << y;
            }
    }
}

struct PackCase {
    const char* name;
    Names options;
    std::string output = "sheet.png";
    std::string data = "sheet.json";
    bool trimmed = true;
    bool shared = true;  // identical frames share a rectangle
    int threshold = 0;
};

std::ostream& operator<<(std::ostream& out, const PackCase& c) { return out << c.name; }

class PackedFrames : public PackCli, public testing::WithParamInterface<PackCase> {};

TEST_P(PackedFrames, ComeBackAsDrawnWithTheirKeptRectangles)
{
    const PackCase& c = GetParam();
    const Names frames = WriteHandFrames();
    const std::string output = out_.Path(c.output);
    const std::string data = out_.Path(c.data);
    const CliRun run =
        RunCli(Concat(Concat({"--layout", "pack", "-o", output, "--data", data}, c.options), frames));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string first = data.find("{n}") == std::string::npos ? data : out_.Path("sheet-0.json");
    const std::vector<Entry> entries = EntriesOf(first);
    ASSERT_EQ(entries.size(), kFrames.size());
    ExpectFramesComeBack(entries, c.threshold);

    std::map<std::string, const Entry*> byName;
    for (const Entry& entry : entries)
        byName[entry.name] = &entry;
    for (const HandFrame& frame : kFrames) {
        SCOPED_TRACE(frame.file);
        const Entry& entry = *byName.at(frame.file);
        const int w = int(frame.rows.front().size()), h = int(frame.rows.size());
        const Json whole = {{"x", 0}, {"y", 0}, {"w", w}, {"h", h}};
        const Json kept = {{"x", frame.kept[0]}, {"y", frame.kept[1]}, {"w", frame.kept[2]}, {"h", frame.kept[3]}};
        if (c.threshold == 0)
            EXPECT_EQ(entry.kept, c.trimmed ? kept : whole);
        EXPECT_EQ(entry.trimmed, c.trimmed && entry.kept != whole);
    }
    // a and e are the same picture; f holds a's kept pixels elsewhere in its
    // frame: with trimming all three share one rectangle.
    const auto same = [&](const char* x, const char* y) {
        return byName.at(x)->frame == byName.at(y)->frame && byName.at(x)->image == byName.at(y)->image;
    };
    EXPECT_EQ(same("a.png", "e.png"), c.shared);
    EXPECT_EQ(same("a.png", "f.png"), c.shared && c.trimmed);
    // No two rectangles of their own overlap.
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Entry& a = entries[i];
            const Entry& b = entries[j];
            if (a.image != b.image || a.frame == b.frame)
                continue;
            const bool apart = int(a.frame["x"]) + int(a.frame["w"]) <= int(b.frame["x"]) ||
                               int(b.frame["x"]) + int(b.frame["w"]) <= int(a.frame["x"]) ||
                               int(a.frame["y"]) + int(a.frame["h"]) <= int(b.frame["y"]) ||
                               int(b.frame["y"]) + int(b.frame["h"]) <= int(a.frame["y"]);
            EXPECT_TRUE(apart) << a.name << " and " << b.name;
        }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, PackedFrames, testing::Values(
    PackCase{"Whole", {}, "sheet.png", "sheet.json", false},
    PackCase{"Trimmed", {"--trim"}},
    PackCase{"TrimmedArray", {"--trim", "--data-format", "array"}},
    PackCase{"TrimmedKeepingDuplicates", {"--trim", "--keep-duplicates"}, "sheet.png", "sheet.json", true, false},
    PackCase{"TrimmedWithRoom", {"--trim", "--spacing", "2", "--border", "3", "--extrude", "2"}},
    PackCase{"TrimmedPow2", {"--trim", "--pow2"}},
    PackCase{"TrimmedTga", {"--trim"}, "sheet.tga"},
    PackCase{"TrimmedThreshold", {"--trim", "--trim-threshold", "5"}, "sheet.png", "sheet.json", true, true, 5},
    PackCase{"Pages", {"--trim", "--max-size", "12"}, "sheet-{n}.png", "sheet-{n}.json"},
    PackCase{"PagesWithRoom", {"--trim", "--max-size", "16x14", "--extrude", "1", "--spacing", "1"},
             "sheet-{n}.png", "sheet-{n}.json"},
    PackCase{"Multiatlas", {"--trim", "--max-size", "12", "--data-format", "multiatlas"}, "sheet-{n}.png"}),
    [](const testing::TestParamInfo<PackCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(PackCli, ExtrusionRepeatsTheKeptEdgeAndNothingElse)
{
    const Names frames = WriteHandFrames();
    const std::string output = out_.Path("sheet.png");
    const std::string data = out_.Path("sheet.json");
    ASSERT_EQ(RunCli(Concat({"--layout", "pack", "--trim", "--extrude", "2", "--spacing", "1", "-o", output,
                              "--data", data},
                             frames))
                  .status,
              0);
    const Picture page = ReadPage(output);
    for (const Entry& entry : EntriesOf(data)) {
        SCOPED_TRACE(entry.name);
        const int fx = entry.frame["x"], fy = entry.frame["y"], w = entry.frame["w"], h = entry.frame["h"];
        ASSERT_GE(fx, 2);
        ASSERT_GE(fy, 2);
        for (int y = -2; y < h + 2; ++y)
            for (int x = -2; x < w + 2; ++x) {
                const int edgeX = std::clamp(x, 0, w - 1), edgeY = std::clamp(y, 0, h - 1);
                EXPECT_EQ(page.At(fx + x, fy + y), page.At(fx + edgeX, fy + edgeY)) << x << ", " << y;
            }
    }
}

TEST_F(PackCli, PagesTellEachOtherAndTheDepfileNamesThemAll)
{
    const Names frames = WriteHandFrames();
    const std::string depfile = out_.Path("sheet.d");
    const CliRun run = RunCli(Concat({"--layout", "pack", "--max-size", "10", "-o", out_.Path("s-{n}.png"), "--data",
                                      out_.Path("s-{n}.json"), "--depfile", depfile},
                                     frames));
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t pages = 0;
    while (FileExists(out_.Path("s-" + std::to_string(pages) + ".png")))
        ++pages;
    ASSERT_GE(pages, 2u);
    for (std::size_t n = 0; n < pages; ++n) {
        const Json data = ReadJson(out_.Path("s-" + std::to_string(n) + ".json"));
        EXPECT_EQ(data["meta"]["image"], "s-" + std::to_string(n) + ".png");
        Json others = Json::array();
        for (std::size_t m = 0; m < pages; ++m)
            if (m != n)
                others.push_back("s-" + std::to_string(m) + ".json");
        EXPECT_EQ(data["meta"]["related_multi_packs"], others) << n;
        EXPECT_EQ(data["meta"].contains("fingerprint"), n == 0);
    }
    std::ifstream in(depfile);
    const std::string rule((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string targets = rule.substr(0, rule.find(':'));
    for (std::size_t n = 0; n < pages; ++n)
        for (const char* extension : {".png", ".json"})
            EXPECT_NE(targets.find("s-" + std::to_string(n) + extension), std::string::npos) << targets;

    // Up to date as written; a page's frame data edited or gone means a new build.
    const Names again = Concat({"--layout", "pack", "--max-size", "10", "-o", out_.Path("s-{n}.png"), "--data",
                                out_.Path("s-{n}.json"), "--dry-run"},
                               frames);
    EXPECT_NE(RunCli(again).out.find("up to date"), std::string::npos);
    WriteFile(out_.Path("s-1.json"), Bytes{'{', '}'});
    EXPECT_NE(RunCli(again).out.find("changed since it was written"), std::string::npos);
    std::filesystem::remove(out_.Path("s-1.png"));
    EXPECT_NE(RunCli(again).out.find("missing"), std::string::npos);
}

// {n} may stand in a folder's name: each page and its frame data in a folder
// of its own, the fingerprint naming files from page 0's folder.
TEST_F(PackCli, PagesInFoldersOfTheirOwnAreUpToDateOnTheNextRun)
{
    const Names frames = WriteHandFrames();
    for (int n = 0; n < 10; ++n)
        std::filesystem::create_directory(out_.Path("p" + std::to_string(n)));
    const Names args = Concat({"--layout", "pack", "--max-size", "10", "-o", out_.Path("p{n}/s.png"), "--data",
                               out_.Path("p{n}/s.json")},
                              frames);
    const CliRun first = RunCli(args);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(FileExists(out_.Path("p1/s.png")));
    EXPECT_EQ(ReadJson(out_.Path("p1/s.json"))["meta"]["image"], "s.png");
    const CliRun again = RunCli(Concat(args, {"--dry-run"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, out_.Path("p{n}/s.png") + ": up to date\n");
}

TEST_F(PackCli, RefusalsNameWhatIsWrongAndWriteNothing)
{
    const Names frames = WriteHandFrames();
    const std::string big = frames_.Path("big.png");
    WriteFile(big, MakePng32(11, 3, [](int x, int) { return Rgba{9, 9, 9, static_cast<std::uint8_t>(x == 5 ? 0 : 255)}; }));
    // Two frames of 5 x 5 share no page of 8 x 8.
    const Names five = {frames_.Path("five0.png"), frames_.Path("five1.png")};
    for (std::size_t i = 0; i < five.size(); ++i)
        WriteFile(five[i], MakePng32(5, 5, [i](int, int) { return PixelOf(i == 0 ? 'A' : 'B'); }));
    struct Case {
        const char* name;
        Names args;
        Names messages;
    };
    const Case cases[] = {
        {"PagesWithoutNumberInOutput",
         Concat({"--layout", "pack", "--max-size", "10", "-o", out_.Path("s.png")}, frames),
         {"The frames need "}},
        {"PagesWithoutNumberInData",
         Concat({"--layout", "pack", "--max-size", "10", "-o", out_.Path("s-{n}.png"), "--data", out_.Path("s.json")},
                frames),
         {"pages of at most 10 x 10 pixels: put {n} where the page number goes in " + out_.Path("s.json") + "!"}},
        {"FrameOverAPage",
         {"--layout", "pack", "--max-size", "12", "--border", "1", "-o", out_.Path("s.png"), frames[0], big},
         {"Frame " + big + " keeps 11 x 3 pixels, too many for a page of at most 12 x 12 pixels with its room "
          "around!"}},
        {"AnimationOverAPage",
         {"--layout", "pack", "--max-size", "8", "-o", out_.Path("s-{n}.png"), "--animation", "walk", frames[0],
          "--animation", "run on", five[0], five[1]},
         {"Animation 'run on' does not fit on one page of at most 8 x 8 pixels, and the hash and array frame data "
          "list an animation only with its page: write the multiatlas form (--data-format multiatlas), whose "
          "animations run across pages, or give larger pages (--max-size)!"}},
        {"AnimationOverAPageInArrayForm",
         {"--layout", "pack", "--max-size", "8", "-o", out_.Path("s-{n}.png"), "--data", out_.Path("s-{n}.json"),
          "--data-format", "array", "--animation", "run", five[0], five[1]},
         {"Animation 'run' does not fit on one page of at most 8 x 8 pixels"}},
        {"OtherSizeInAStrip",
         {"-o", out_.Path("s.png"), frames[0], frames[4], frames[1]},
         {"All images must be same size!",
          "frame " + frames[1] + " is 5 x 4 pixels, the first frame 6 x 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        ExpectErrorLines(run.err, c.messages);
        EXPECT_TRUE(ListFiles(out_.Root()).empty());
    }
    // In the multiatlas form such an animation is listed whatever its pages.
    const CliRun atlas = RunCli({"--layout", "pack", "--max-size", "8", "-o", out_.Path("s-{n}.png"), "--data",
                                 out_.Path("s.json"), "--data-format", "multiatlas", "--animation", "run", five[0],
                                 five[1]});
    EXPECT_EQ(atlas.status, 0) << atlas.err;
    EXPECT_EQ(ReadJson(out_.Path("s.json"))["animations"], Json({{"run", {"0", "1"}}}));
}

// Animations whose frames the packer, filling one page before the next,
// would spread over two pages: each is kept on one page, listed in that
// page's frame data, its frames' pixels where the data says. Every frame is
// of one colour, so that where it lies is told by a look at its rectangle.
struct SolidFrame {
    int width;
    int height;
    char colour;  // as PixelOf draws it
};

struct WholeAnimationCase {
    const char* name;
    std::vector<SolidFrame> frames;
    std::vector<std::pair<std::string, int>> animations;  // name, frames
    const char* maxSize;
    std::vector<int> pages;  // each frame's page, worked out by hand
};

class WholeAnimations : public PackCli, public testing::WithParamInterface<WholeAnimationCase> {};

std::ostream& operator<<(std::ostream& out, const WholeAnimationCase& c) { return out << c.name; }

TEST_P(WholeAnimations, EachOnOnePageAndListedThere)
{
    const WholeAnimationCase& c = GetParam();
    Names args = {"--layout", "pack", "--max-size", c.maxSize, "-o", out_.Path("s-{n}.png"), "--data",
                  out_.Path("s-{n}.json")};
    std::size_t k = 0;
    for (const auto& [name, count] : c.animations) {
        args.insert(args.end(), {"--animation", name});
        for (int i = 0; i < count; ++i, ++k) {
            const SolidFrame& f = c.frames[k];
            const std::string path = frames_.Path("f" + std::to_string(k) + ".png");
            WriteFile(path, MakePng32(f.width, f.height, [&](int, int) { return PixelOf(f.colour); }));
            args.push_back(path);
        }
    }
    const CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const int pages = *std::max_element(c.pages.begin(), c.pages.end()) + 1;
    std::map<std::string, int> pageOfFrame;
    for (int n = 0; n < pages; ++n) {
        const std::string file = out_.Path("s-" + std::to_string(n) + ".json");
        const Json data = ReadJson(file);
        const Picture page = ReadPage(out_.Path("s-" + std::to_string(n) + ".png"));
        for (const auto& [name, entry] : data["frames"].items()) {
            SCOPED_TRACE(name);
            pageOfFrame[name] = n;
            const SolidFrame& f = c.frames[std::stoul(name)];
            const Json& r = entry["frame"];
            ASSERT_EQ(r["w"], f.width);
            ASSERT_EQ(r["h"], f.height);
            for (int y = 0; y < f.height; ++y)
                for (int x = 0; x < f.width; ++x)
                    ASSERT_EQ(page.At(int(r["x"]) + x, int(r["y"]) + y), PixelOf(f.colour)) << x << ", " << y;
        }
        // The animations of the frames on this page, all of them, and no other.
        Json animations = Json::object();
        Json tags = Json::array();
        int first = 0;
        for (const auto& [name, count] : c.animations) {
            if (c.pages[std::size_t(first)] == n) {
                Json names = Json::array();
                for (int i = first; i < first + count; ++i)
                    names.push_back(std::to_string(i));
                animations[name] = names;
                tags.push_back({{"name", name}, {"from", first}, {"to", first + count - 1}, {"direction", "forward"}});
            }
            first += count;
        }
        EXPECT_EQ(data["animations"], animations) << n;
        EXPECT_EQ(data["meta"]["frameTags"], tags) << n;
    }
    ASSERT_EQ(pageOfFrame.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(pageOfFrame[std::to_string(i)], c.pages[i]) << "frame " << i;
    EXPECT_FALSE(FileExists(out_.Path("s-" + std::to_string(pages) + ".png")));

    // The multiatlas form lists an animation whatever pages its frames are
    // on, and its frames are packed as they come: these frames spread over
    // pages as before.
    Names multiatlas = args;
    multiatlas[7] = out_.Path("m.json");
    multiatlas[5] = out_.Path("m-{n}.png");
    multiatlas.insert(multiatlas.begin() + 8, {"--data-format", "multiatlas"});
    ASSERT_EQ(RunCli(multiatlas).status, 0);
    const Json atlas = ReadJson(out_.Path("m.json"));
    std::set<std::size_t> pagesOfFirst;
    for (std::size_t n = 0; n < atlas["textures"].size(); ++n)
        for (const Json& frame : atlas["textures"][n]["frames"])
            if (std::stoi(frame["filename"].get<std::string>()) < c.animations.front().second)
                pagesOfFirst.insert(n);
    EXPECT_EQ(pagesOfFirst.size(), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cli, WholeAnimations, testing::Values(
    // Filled first, page 0 would take both 4 x 8 frames, and both 4 x 4
    // frames would go on page 1; kept whole, each animation fills a page.
    WholeAnimationCase{"Spread", {{4, 8, 'A'}, {4, 4, 'B'}, {4, 8, 'C'}, {4, 4, 'D'}}, {{"a", 2}, {"b", 2}}, "8",
                       {0, 0, 1, 1}},
    // The same, both animations ending in the same picture, which they
    // would share on page 1: each page holds a copy.
    WholeAnimationCase{"SharedPicture", {{4, 8, 'A'}, {4, 4, 'Z'}, {4, 8, 'C'}, {4, 4, 'Z'}}, {{"a", 2}, {"b", 2}},
                       "8", {0, 0, 1, 1}},
    // A third animation of one small frame, which would go on page 1 with
    // the 4 x 4 frames: it fills the corner left on page 0 by the first.
    WholeAnimationCase{"SmallOneFillsIn", {{4, 8, 'A'}, {4, 4, 'B'}, {4, 8, 'C'}, {4, 4, 'D'}, {2, 2, 'E'}},
                       {{"a", 2}, {"b", 2}, {"c", 1}}, "8", {0, 0, 1, 1, 0}}),
    [](const testing::TestParamInfo<WholeAnimationCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(PackCli, SameBytesOnOneThreadAsOnTwo)
{
    // A project's sheets are glued on one thread each; a sheet of its own
    // loads its frames on two.
    const Names frames = WriteHandFrames();
    Json project = {{"sheets",
                     {{{"name", "s"},
                       {"output", out_.Path("p.png")},
                       {"data", out_.Path("p.json")},
                       {"layout", "pack"},
                       {"trim", true},
                       {"maxSize", 16},
                       {"frames", frames}}}}};
    WriteFile(out_.Path("project.json"), [&] {
        const std::string text = project.dump();
        return Bytes(text.begin(), text.end());
    }());
    ASSERT_EQ(RunCli({"--project", out_.Path("project.json"), "-q"}).status, 0);
    ASSERT_EQ(RunCli(Concat({"--layout", "pack", "--trim", "--max-size", "16", "-o", out_.Path("c.png"), "--data",
                              out_.Path("c.json")},
                             frames))
                  .status,
              0);
    EXPECT_EQ(ReadFile(out_.Path("p.png")), ReadFile(out_.Path("c.png")));
    Json a = ReadJson(out_.Path("p.json"));
    Json b = ReadJson(out_.Path("c.json"));
    a["meta"].erase("fingerprint");
    b["meta"].erase("fingerprint");
    a["meta"].erase("image");
    b["meta"].erase("image");
    EXPECT_EQ(a, b);
}

// --bleed, in a strip, where every pixel's place is known: transparent pixels
// take the colour of the nearest pixel that shows, by steps to any of the
// eight neighbours, and keep alpha 0.
TEST_F(PackCli, BleedColoursTransparentPixelsFromTheNearestShown)
{
    const std::string frame = frames_.Path("f.png");
    // A at the left, B at the right of the top row; the rest transparent,
    // some of it with a colour of its own that bleeding must replace.
    const Picture drawn = Draw({"A..B", "...."});
    WriteFile(frame, MakePng32(4, 2, [&](int x, int y) {
                  Rgba pixel = drawn.At(x, y);
                  if (pixel.a == 0)
                      pixel = {200, 0, 200, 0};
                  return pixel;
              }));
    const std::string output = out_.Path("sheet.png");
    ASSERT_EQ(RunCli({"--bleed", "-o", output, frame}).status, 0);
    const Rgba a = PixelOf('A'), b = PixelOf('B');
    const Rgba a0{a.r, a.g, a.b, 0}, b0{b.r, b.g, b.b, 0};
    Picture expected(4, 2);
    const Rgba rows[2][4] = {{a, a0, b0, b}, {a0, a0, b0, b0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            expected.At(x, y) = rows[y][x];
    ExpectPicture(ReadSheetPng(output, PNG_COLOR_TYPE_RGBA), expected, Channels::Rgba, "bled");
}

}  // namespace
}  // namespace quiltrex::test
