// The table of settings: each setting once, every place that lists them held
// to it, and the smart update rebuilding a sheet when any setting that shapes
// its files changes, on the command line and in a project file, into exactly
// the files a fresh build with that setting writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sheet/Settings.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(SettingsTable, EachSettingOnceUnderNamesOfItsOwn)
{
    std::set<std::string> options;
    std::set<std::string> keys;
    for (const SettingInfo& info : Settings()) {
        EXPECT_TRUE(options.insert(info.option).second) << info.option;
        EXPECT_TRUE(keys.insert(info.key).second) << info.key;
        EXPECT_EQ(&SettingOf(info.setting), &info) << info.key << " is in the table twice";
    }
    EXPECT_FALSE(keys.contains(kAnimationNameKey)) << "an animation's name is no setting";
    for (int k = 0; k <= static_cast<int>(Setting::Duration); ++k)
        EXPECT_NO_THROW(SettingOf(static_cast<Setting>(k))) << "setting " << k << " is not in the table";

    // How messages name them, as each front-end spells them.
    EXPECT_EQ(SettingName(Setting::Output, Source::CommandLine), "--output");
    EXPECT_EQ(SettingName(Setting::PngLevel, Source::CommandLine), "--png-level");
    EXPECT_EQ(SettingName(Setting::Frames, Source::CommandLine), "FRAME");
    EXPECT_EQ(SettingName(Setting::PngLevel, Source::Project), "\"pngLevel\"");
    EXPECT_EQ(SettingName(Setting::Animation, Source::Project), "\"animations\"");
}

// The long name of an option as CLI11 takes it ("-o,--output" gives "--output").
std::string LongName(const SettingInfo& info) { return info.option.substr(info.option.rfind(',') + 1); }

std::string Joined(const Names& names, const std::string& separator)
{
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : separator) + name;
    return joined;
}

// --help lists every setting's option with its value and help line, and the
// usage shown with each usage error (written by hand) mentions each one.
TEST(SettingsTable, HelpAndUsageShowEverySetting)
{
    const CliRun help = RunCli({"--help"});
    ASSERT_EQ(help.status, 0);
    const CliRun usage = RunCli({});
    ASSERT_EQ(usage.status, 2);
    for (const SettingInfo& info : Settings()) {
        SCOPED_TRACE(info.option);
        EXPECT_NE(help.out.find(info.option + (info.valueName.empty() ? "" : " " + info.valueName)),
                  std::string::npos);
        EXPECT_NE(help.out.find(info.help), std::string::npos);
        std::string shown;
        if (!info.option.starts_with('-'))
            shown = info.valueName + "...";  // the frames
        else if (info.type == ValueType::Flag)
            shown = "[" + LongName(info) + "]";
        else if (!info.choices.empty())
            shown = LongName(info) + " " + Joined(info.choices, "|");
        else
            shown = LongName(info) + " " + info.valueName.substr(0, info.valueName.find(' '));
        EXPECT_NE(usage.err.find(shown), std::string::npos) << "the usage lacks " << shown;
    }
}

// The README's table of a sheet's keys lists the keys of the table, and the
// sheet's name, and no other.
TEST(SettingsTable, ReadmeListsEveryProjectKey)
{
    std::ifstream in(std::string(QUILTREX_SAMPLES_DIR) + "/../README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = readme.find("| key | type | command line |");
    ASSERT_NE(at, std::string::npos);
    at = readme.find('\n', readme.find('\n', at) + 1) + 1;  // past the header and its rule
    std::set<std::string> listed;
    while (readme.compare(at, 2, "| ") == 0) {
        const std::size_t end = readme.find('\n', at);
        // The first cell: "`spacing`, `border`, `extrude`".
        const std::string cell = readme.substr(at + 2, readme.find(" |", at) - at - 2);
        for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
            const std::size_t close = cell.find('`', open + 1);
            listed.insert(cell.substr(open + 1, close - open - 1));
            open = close;
        }
        at = end + 1;
    }
    std::set<std::string> keys{"name"};
    for (const SettingInfo& info : Settings())
        keys.insert(info.key);
    EXPECT_EQ(listed, keys);
}

// ---------------------------------------------------------------------------
// Each setting changed in turn from a base sheet: a setting that shapes the
// files must have the smart update build the sheet again, into the very files
// that a fresh build with that setting writes; one that does not must leave
// the sheet up to date. A setting of the table without a change below fails
// the test, so that a new one is covered as soon as it is added.

// Three frames of 3 x 2 in art/; a sheet built into a/ (changed) or b/
// (fresh), both beside art/, so that the frame data names each file alike.
class SettingChange : public ThreeFramesInArt {
protected:
    // Empties the folders a/ and b/.
    void FreshFolders()
    {
        for (const char* folder : {"a", "b"}) {
            std::filesystem::remove_all(dir_.Path(folder));
            std::filesystem::create_directory(dir_.Path(folder));
        }
    }

    // The files in a/ after the change are those of b/, byte for byte, and
    // those the base build left; what b/ holds differs from the base build.
    void ExpectAsFresh(const std::vector<std::pair<std::string, Bytes>>& base)
    {
        const Names changed = ListFiles(dir_.Path("a"));
        const Names fresh = ListFiles(dir_.Path("b"));
        bool differs = false;
        for (const std::string& name : fresh) {
            ASSERT_TRUE(std::find(changed.begin(), changed.end(), name) != changed.end()) << name << " not written";
            const Bytes bytes = ReadFile(dir_.Path("b/" + name));
            EXPECT_TRUE(ReadFile(dir_.Path("a/" + name)) == bytes) << name << " differs from a fresh build's";
            differs = differs || std::find(base.begin(), base.end(), std::pair(name, bytes)) == base.end();
        }
        EXPECT_TRUE(differs) << "the files are those of the base sheet";
        for (const std::string& name : changed)
            EXPECT_TRUE(std::find(fresh.begin(), fresh.end(), name) != fresh.end() ||
                        std::find_if(base.begin(), base.end(), [&](const auto& file) { return file.first == name; }) !=
                            base.end())
                << name << " is neither the base's nor the fresh build's";
    }

    std::vector<std::pair<std::string, Bytes>> FilesOf(const std::string& folder)
    {
        std::vector<std::pair<std::string, Bytes>> files;
        for (const std::string& name : ListFiles(dir_.Path(folder)))
            files.emplace_back(name, ReadFile(dir_.Path(folder + "/" + name)));
        return files;
    }
};

// A setting changed: the arguments (or the project file's value) that take
// the place of the base sheet's own for this setting and for replaces, or that
// are added when the base has none. "@/" stands for the sheet's folder, "@art"
// for the frames' folder.
template <typename Given>
struct Change {
    Setting setting;
    Given given;
    std::optional<Setting> replaces = {};
};

template <typename Given>
const Change<Given>* FindChange(const std::vector<Change<Given>>& changes, Setting setting)
{
    const auto found = std::find_if(changes.begin(), changes.end(),
                                    [setting](const Change<Given>& change) { return change.setting == setting; });
    return found == changes.end() ? nullptr : &*found;
}

// The base sheet: three frames in a square grid, with frame data.
const std::vector<std::pair<Setting, Names>> kBaseArguments = {
    {Setting::Output, {"-o", "@/s.png"}},
    {Setting::Data, {"--data", "@/s.json"}},
    {Setting::Layout, {"--layout", "square"}},
    {Setting::Frames, {"@art"}},
};

// clang-format off
const std::vector<Change<Names>> kCommandLineChanges = {
    {Setting::Output, {"-o", "@/t.png"}},
    {Setting::Kind, {"--kind", "3"}},
    {Setting::Format, {"--format", "png-pair"}},
    {Setting::Layout, {"--layout", "horizontal"}},
    {Setting::Trim, {"--layout", "pack", "--trim"}, Setting::Layout},
    {Setting::TrimThreshold, {"--layout", "pack", "--trim", "--trim-threshold", "9"}, Setting::Layout},
    {Setting::KeepDuplicates, {"--layout", "pack", "--keep-duplicates"}, Setting::Layout},
    {Setting::MaxSize, {"--layout", "pack", "--max-size", "64x32"}, Setting::Layout},
    {Setting::Bleed, {"--bleed"}},
    {Setting::Pow2, {"--pow2"}},  // 6 x 4 grows to 8 x 4
    {Setting::Spacing, {"--spacing", "1"}},
    {Setting::Border, {"--border", "1"}},
    {Setting::Extrude, {"--extrude", "1"}},
    {Setting::PngLevel, {"--png-level", "0"}},
    {Setting::Data, {"--data", "@/t.json"}},
    {Setting::DataFormat, {"--data-format", "array"}},
    {Setting::GodotRoot, {"--data-format", "godot", "--godot-root", "@/"}},
    {Setting::FrameName, {"--frame-name", "{index}"}},
    {Setting::Frames, {"@art/f2.tga", "@art/f0.tga", "@art/f1.tga"}},
    {Setting::Animation, {"--animation", "walk", "@art"}, Setting::Frames},
    {Setting::Fps, {"--fps", "12"}},
    {Setting::Duration, {"--duration", "40"}},
    {Setting::Depfile, {"--depfile", "@/s.d"}},
};
// clang-format on

std::string Expand(const std::string& arg, const std::string& folder, const std::string& art)
{
    if (arg.starts_with("@/"))
        return folder + arg.substr(1);
    if (arg.starts_with("@art"))
        return art + arg.substr(4);
    return arg;
}

// The command line of the base sheet into folder, with change made.
Names Arguments(const Change<Names>* change, const std::string& folder, const std::string& art)
{
    Names args;
    for (const auto& [setting, given] : kBaseArguments)
        if (!change || (setting != change->setting && setting != change->replaces))
            args.insert(args.end(), given.begin(), given.end());
    if (change)
        args.insert(args.end(), change->given.begin(), change->given.end());
    for (std::string& arg : args)
        arg = Expand(arg, folder, art);
    return args;
}

Names With(Names args, const std::string& more)
{
    args.push_back(more);
    return args;
}

TEST_F(SettingChange, OnTheCommandLine)
{
    const std::string art = dir_.Path("art");
    for (const SettingInfo& info : Settings()) {
        const std::string name = SettingName(info.setting, Source::CommandLine);
        SCOPED_TRACE(name);
        const Change<Names>* change = FindChange(kCommandLineChanges, info.setting);
        if (!change) {
            ADD_FAILURE() << name << " has no change in kCommandLineChanges";
            continue;
        }
        FreshFolders();
        const CliRun base = RunCli(Arguments(nullptr, dir_.Path("a"), art));
        ASSERT_EQ(base.status, 0) << base.err;
        const auto baseFiles = FilesOf("a");

        const Names changed = Arguments(change, dir_.Path("a"), art);
        const std::string sheet = changed[std::find(changed.begin(), changed.end(), "-o") - changed.begin() + 1];
        const CliRun dryRun = RunCli(With(changed, "--dry-run"));
        EXPECT_EQ(dryRun.status, 0) << dryRun.err;
        if (!info.shapesOutput) {
            EXPECT_EQ(dryRun.out, sheet + ": up to date\n");
            const CliRun run = RunCli(changed);
            EXPECT_EQ(run.out, sheet + ": up to date\n");
            for (const auto& [file, bytes] : baseFiles)
                EXPECT_TRUE(ReadFile(dir_.Path("a/" + file)) == bytes) << file;
            continue;
        }
        EXPECT_TRUE(dryRun.out.starts_with(sheet + ": would build (")) << dryRun.out;
        const CliRun run = RunCli(changed);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");  // a sheet written says nothing; one up to date says so

        const CliRun fresh = RunCli(With(Arguments(change, dir_.Path("b"), art), "--force"));
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        ExpectAsFresh(baseFiles);
    }
}

// The same sheet in a project file (sheets.json beside art/), each key
// changed in turn; the key comes from the table, the value from here.
const std::vector<std::pair<Setting, std::string>> kBaseKeys = {
    {Setting::Output, R"("@/s.png")"},
    {Setting::Data, R"("@/s.json")"},
    {Setting::Layout, R"("square")"},
    {Setting::Frames, R"(["art"])"},
};

// clang-format off
const std::vector<Change<std::string>> kProjectChanges = {
    {Setting::Output, R"("@/t.png")"},
    {Setting::Kind, "3"},
    {Setting::Format, R"("png-pair")"},
    {Setting::Layout, R"("horizontal")"},
    {Setting::Trim, R"(true, "layout": "pack")", Setting::Layout},
    {Setting::TrimThreshold, R"(9, "trim": true, "layout": "pack")", Setting::Layout},
    {Setting::KeepDuplicates, R"(true, "layout": "pack")", Setting::Layout},
    {Setting::MaxSize, R"("64x32", "layout": "pack")", Setting::Layout},
    {Setting::Bleed, "true"},
    {Setting::Pow2, "true"},
    {Setting::Spacing, "1"},
    {Setting::Border, "1"},
    {Setting::Extrude, "1"},
    {Setting::PngLevel, "0"},
    {Setting::Data, R"("@/t.json")"},
    {Setting::DataFormat, R"("array")"},
    {Setting::GodotRoot, R"("@/", "dataFormat": "godot")"},
    {Setting::FrameName, R"("{index}")"},
    {Setting::Frames, R"(["art/f2.tga", "art/f0.tga", "art/f1.tga"])"},
    {Setting::Animation, R"([{"name": "walk", "frames": ["art"], "fps": 8}])", Setting::Frames},
    {Setting::Fps, "12"},
    {Setting::Duration, "40"},
    {Setting::Depfile, R"("@/s.d")"},
};
// clang-format on

// The project file of the base sheet "s" into folder (a or b), with change made.
std::string ProjectText(const Change<std::string>* change, const std::string& folder)
{
    std::string sheet = R"("name": "s")";
    const auto add = [&sheet](Setting setting, const std::string& value) {
        sheet += ", \"" + SettingOf(setting).key + "\": " + value;
    };
    for (const auto& [setting, value] : kBaseKeys)
        if (!change || (setting != change->setting && setting != change->replaces))
            add(setting, value);
    if (change)
        add(change->setting, change->given);
    for (std::size_t at = sheet.find("@/"); at != std::string::npos; at = sheet.find("@/"))
        sheet.replace(at, 1, folder);
    return R"({"sheets": [{)" + sheet + "}]}";
}

TEST_F(SettingChange, InAProjectFile)
{
    const std::string project = dir_.Path("sheets.json");
    for (const SettingInfo& info : Settings()) {
        const std::string name = SettingName(info.setting, Source::Project);
        SCOPED_TRACE(name);
        const Change<std::string>* change = FindChange(kProjectChanges, info.setting);
        if (!change) {
            ADD_FAILURE() << name << " has no change in kProjectChanges";
            continue;
        }
        FreshFolders();
        WriteFile(project, Text(ProjectText(nullptr, "a")));
        const CliRun base = RunCli({"--project", project});
        ASSERT_EQ(base.status, 0) << base.err;
        const auto baseFiles = FilesOf("a");

        WriteFile(project, Text(ProjectText(change, "a")));
        const CliRun dryRun = RunCli({"--project", project, "--dry-run"});
        EXPECT_EQ(dryRun.status, 0) << dryRun.err;
        if (!info.shapesOutput) {
            EXPECT_EQ(dryRun.out, "s: up to date\n1 sheet: 0 to build, 1 up to date\n");
            const CliRun run = RunCli({"--project", project});
            EXPECT_EQ(run.out, "s: up to date\n1 sheet: 0 written, 1 up to date\n");
            for (const auto& [file, bytes] : baseFiles)
                EXPECT_TRUE(ReadFile(dir_.Path("a/" + file)) == bytes) << file;
            continue;
        }
        EXPECT_TRUE(dryRun.out.starts_with("s: would build (")) << dryRun.out;
        const CliRun run = RunCli({"--project", project});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("s: written (")) << run.out;

        WriteFile(project, Text(ProjectText(change, "b")));
        const CliRun fresh = RunCli({"--project", project, "--force"});
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        ExpectAsFresh(baseFiles);
    }
}

}  // namespace
}  // namespace quiltrex::test
