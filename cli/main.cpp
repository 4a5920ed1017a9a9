// quiltrex-cli: glues frame files into a sprite sheet from the command line,
// or builds the sheets of a project file. Usage() below gives the synopsis;
// each setting of a sheet is declared in the table of sheet/Settings.h, from
// which the options are made.
//
// Exit status: 0 when every sheet was written or found up to date, 1 when a
// glue or its frame data failed, 2 on a usage error.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/Memory.h"
#include "imaging/Messages.h"
#include "quiltrex/Version.h"
#include "sheet/BuildSheet.h"
#include "sheet/DataFormats.h"
#include "cli/Progress.h"
#include "cli/Project.h"
#include "sheet/SheetJob.h"
#include "sheet/FrameData.h"
#include "sheet/GlueFrames.h"
#include "sheet/OutputKinds.h"

namespace {

using quiltrex::OutputKindInfo;
using quiltrex::BuildFlags;
using quiltrex::BuildResult;
using quiltrex::Outcome;
using quiltrex::SheetJob;
using quiltrex::SheetRequest;
using quiltrex::Source;
using quiltrex::UsageProblem;
using quiltrex::ValueType;

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The kinds' --format names, "bmp|bmp-alpha|...".
std::string FormatNames(const char* separator)
{
    std::string names;
    for (const OutputKindInfo& kind : quiltrex::OutputKinds())
        names += (names.empty() ? "" : separator) + std::string(kind.name);
    return names;
}

// The frame data formats' names, "hash|array|...".
std::string DataFormatNames(const char* separator)
{
    std::string names;
    for (const quiltrex::DataFormatInfo& format : quiltrex::DataFormats())
        names += (names.empty() ? "" : separator) + std::string(format.name);
    return names;
}

std::string Usage()
{
    return "Usage: quiltrex-cli --output PATH [--kind 1.." + std::to_string(quiltrex::OutputKinds().size()) +
           " | --format " + FormatNames("|") +
           "]\n"
           "                    [--layout vertical|horizontal|square|rows|pack] [--pow2]\n"
           "                    [--trim] [--trim-threshold 0..255] [--keep-duplicates] [--max-size N|WxH]\n"
           "                    [--spacing N] [--border N] [--extrude N] [--bleed] [--png-level 0..9]\n"
           "                    [--data FILE.json] [--data-format " + DataFormatNames("|") +
           "] [--godot-root DIR]\n"
           "                    [--frame-name PATTERN]\n"
           "                    [--fps N | --duration MS] [--depfile FILE.d] [--force] [--dry-run] [-q | -v]\n"
           "                    FRAME... | (--animation NAME [--fps N | --duration MS] FRAME...)...\n"
           "       quiltrex-cli --project FILE.json [-j N] [--force] [--dry-run] [--depfile FILE.d] [-q | -v] [NAME...]\n"
           "Try 'quiltrex-cli --help' for more information.\n";
}

std::string Footer()
{
    std::string kinds = "Output kinds (--kind number, --format name):\n";
    std::string byExtension;
    for (const OutputKindInfo& kind : quiltrex::OutputKinds()) {
        std::string name = kind.name;
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        kinds += "  " + std::to_string(static_cast<int>(kind.kind)) + " " + name + " " + kind.summary + "\n";
        if (kind.fromExtension)
            byExtension += std::string(byExtension.empty() ? "" : ", ") + "." + kind.extension + " gives " +
                           std::to_string(static_cast<int>(kind.kind));
    }
    return kinds + "Without --kind or --format the kind follows the output's extension:\n" + byExtension +
           ".\n"
           "\n"
           "The RGBA PNG is compressed at --png-level, 0 (stored) to 9 (default 6): by\n"
           "zlib, or by libdeflate for the pages of --layout pack; the PNG pair is\n"
           "written with libpng's defaults.\n"
           "\n"
           "Frames are .bmp, .tga or .png files, glued in the order given, of one size\n"
           "but with --layout pack;\n"
           "PNG samples are taken as stored (gamma and colour profiles are ignored).\n"
           "A folder given as a frame stands for the .bmp, .tga and .png files directly\n"
           "inside it (names starting with \".\" and subfolders are skipped), in\n"
           "natural order: names are compared in runs of digits and runs of other\n"
           "bytes, digit runs as numbers (leading zeros ignored), other runs byte by\n"
           "byte, a digit run before any other; names equal that way (walk01, walk1)\n"
           "go in byte order. So walk2 comes before walk10, and walk1.png before\n"
           "walk1a.png. A folder that does not exist, or holds no frames, is a usage\n"
           "error.\n"
           "Each output file replaces any file of its name only once it is complete.\n"
           "\n"
           "Room around the frames (all 0 by default, the frames touching):\n"
           "  --extrude E  each frame's edge pixels are repeated E times outward, so a\n"
           "               frame of W x H fills a cell of (W + 2E) x (H + 2E);\n"
           "  --spacing S  S transparent pixels between neighbouring cells;\n"
           "  --border B   B transparent pixels around the whole sheet.\n"
           "A sheet of C columns and R rows of cells is then\n"
           "  2B + C(W + 2E) + (C - 1)S  wide and  2B + R(H + 2E) + (R - 1)S  high,\n"
           "and with --pow2 each side grows to the next power of two, the grown width\n"
           "taking as many columns as fit. Frame k's pixels start at\n"
           "  x = B + E + (k mod C)(W + 2E + S),  y = B + E + (k div C)(H + 2E + S)\n"
           "from the top left; the frame data gives these rectangles, the frames' own\n"
           "pixels, and meta.size the whole sheet. For example, 10 frames of 32 x 32\n"
           "with --layout square --spacing 2 --border 1 --extrude 1 make 4 columns and\n"
           "3 rows of 34 x 34 cells: 2 + 4 x 34 + 3 x 2 = 144 by 2 + 3 x 34 + 2 x 2 = 108\n"
           "pixels, frame 5 at (1 + 1 + 1 x 36, 1 + 1 + 1 x 36) = (38, 38); with --pow2\n"
           "the sheet is 256 x 128, which holds 7 columns and 2 rows.\n"
           "\n"
           "Packing: --layout pack places frames of any size on the smallest pages it\n"
           "finds, none larger than --max-size (default 4096; N or WxH). --trim cuts\n"
           "each frame's transparent margins (alpha up to --trim-threshold, default 0);\n"
           "the frame data then gives spriteSourceSize and sourceSize. Frames whose\n"
           "kept pixels are identical share one rectangle unless --keep-duplicates.\n"
           "When more than one page is needed, {n} in --output (and in --data, but\n"
           "for --data-format multiatlas, Phaser's one file for all pages) stands for\n"
           "the page number from 0; without it the run is refused. Each page's frame\n"
           "data lists the others in meta.related_multi_packs.\n"
           "--bleed (any layout) gives fully transparent pixels the colour of the\n"
           "nearest pixel that is not, alpha kept 0: no dark fringe when filtered.\n"
           "\n"
           "Animations: --animation NAME FRAME... (repeatable) makes the frames and\n"
           "folders after it, up to the next --animation, one animation; the animations\n"
           "follow one another in the sheet in the order given. Every frame then belongs\n"
           "to one: a frame before the first --animation is a usage error, and so are an\n"
           "empty or repeated NAME and an animation without frames. --layout rows puts\n"
           "each animation in a row of its own, as many columns as the longest has\n"
           "frames, the cells after a shorter one's frames transparent: with the room\n"
           "above, A animations of at most L frames make a sheet 2B + L(W + 2E) +\n"
           "(L - 1)S wide and 2B + A(H + 2E) + (A - 1)S high, and --pow2 grows both sides\n"
           "to powers of two (the grid stays). Frame i of animation a (both counted\n"
           "from 0) starts at x = B + E + i(W + 2E + S), y = B + E + a(H + 2E + S).\n"
           "Without --animation, rows is one row of all frames; the other layouts take\n"
           "the animations' frames in order.\n"
           "\n"
           "Timing: --fps N (N > 0, decimals allowed) gives each frame round(1000 / N)\n"
           "milliseconds, at least 1; --duration MS gives it MS (a whole number, 1 or\n"
           "more). Given before the first --animation, it applies to every frame; given\n"
           "after an --animation NAME (before, between or after its frames), to that\n"
           "animation alone, over the first. Without either a frame lasts 100 ms. Both\n"
           "options, or one twice, in one of these scopes is a usage error.\n"
           "For example: quiltrex-cli -o hero.png --layout rows --fps 12\n"
           "  --animation idle art/idle --animation walk art/walk\n"
           "writes hero.png and its frame data, hero.json.\n"
           "\n"
           "Frame data (--data FILE.json): once the sheet is written, FILE.json\n"
           "receives each frame's rectangle in the TexturePacker JSON layout that\n"
           "Phaser, PixiJS and others load. With --animation it is always written:\n"
           "without --data, beside the sheet, named as the sheet with .json for its\n"
           "extension (hero.png gives hero.json). --data-format hash (the default)\n"
           "keys \"frames\" by file name; array lists them in order, each with its\n"
           "\"filename\". A frame's name is the last part of its path; bytes that are\n"
           "not UTF-8 become U+FFFD. In hash form\n"
           "the n-th repeat of a name becomes NAME#n (walk.tga, walk.tga#1, walk.tga#2),\n"
           "or takes the next free number when NAME#n is another frame's name.\n"
           "Each frame carries its \"duration\" in milliseconds. With animations the\n"
           "frames are named by their index in the sheet (\"0\", \"1\", ...), meta.frameTags\n"
           "lists each animation as {name, from, to, direction \"forward\"} (frame\n"
           "indices, as Aseprite writes them) and \"animations\" maps each NAME to its\n"
           "frames' names in order. --frame-name PATTERN names every frame by PATTERN,\n"
           "with {animation} (its animation's NAME, empty without animations), {file}\n"
           "(its file name without the extension), {ext} (the extension without the\n"
           "dot) and {index} (its index in the sheet); any other {...} is a usage error.\n"
           "With animations or a PATTERN, the names are made unique as above in both\n"
           "forms, and \"animations\" uses the names so made.\n"
           "meta.image is the sheet's path relative to the folder of FILE.json.\n"
           "--data-format godot writes a Godot 4 SpriteFrames resource (.tres) instead,\n"
           "godot3 Godot 3's; without --data it goes beside the sheet as NAME.tres.\n"
           "Each distinct rectangle is an AtlasTexture (region, margin for the trim,\n"
           "filter_clip), each animation (or \"default\", of every frame) looped at\n"
           "1000 / its shortest duration frames a second; Godot 4 gives each frame its\n"
           "duration in those frames, Godot 3 repeats a longer frame as often as the\n"
           "shortest fits in it, rounded. Every page is in one file, so --data may not\n"
           "hold {n}. The sheet is res:// and its path from --godot-root DIR (default:\n"
           "the folder of the .tres), outside of which it may not lie. The PNG and BMP\n"
           "pairs are refused: Godot loads one picture a page.\n"
           "--data-format spine writes a libGDX / Spine texture atlas (.atlas, as libGDX\n"
           "1.10 and Spine 4 read it), beside the sheet as NAME.atlas without --data:\n"
           "every page with its size, each frame a region with its bounds and, when\n"
           "trimmed, its offsets (from the bottom left) and source size; an animation's\n"
           "frames are regions named after it with index 0, 1, ... Only the RGBA PNG is\n"
           "taken, and names with \":\", control characters or spaces at either end\n"
           "are refused. The atlas has no durations.\n"
           "No output (the sheet, its companion, FILE.json, the depfile) may be a frame\n"
           "or another output, under any name: links and other spellings are seen\n"
           "through.\n"
           "\n"
           "Smart update: the frame data keeps in meta.fingerprint what the sheet was\n"
           "made from: a hash of the settings, and the XXH3-128 hash (libxxhash) of each\n"
           "frame's content and of each picture written. A sheet whose files all exist\n"
           "and whose fingerprint still matches is not glued again (\"PATH: up to date\"\n"
           "on standard output); if a frame is newer than the sheet's files without\n"
           "being changed, their times are brought to the present. A sheet without frame\n"
           "data is always glued. --force glues anyway; --dry-run writes nothing and\n"
           "says what would be glued and why (\"would build (frame walk03.png\n"
           "changed)\", \"options changed\", \"output hero.png missing\").\n"
           "\n"
           "Depfile (--depfile FILE.d): once the sheet is written or found up to date,\n"
           "FILE.d receives a Makefile rule naming every output as a target and every\n"
           "frame file and folder read as a prerequisite, and an empty rule for each\n"
           "prerequisite (as gcc -MP writes), escaped as GCC escapes its own, for make,\n"
           "ninja (depfile = FILE.d, deps = gcc) and CMake's add_custom_command(...\n"
           "DEPFILE FILE.d). Paths may not hold ':', ';', '=', '|', '%', tabs or line\n"
           "breaks, which make reads as rule syntax.\n"
           "\n"
           "Projects: --project FILE.json builds every sheet the file describes, or the\n"
           "sheets NAMEd after it, -j N at a time (default: one per core), each with\n"
           "the smart update above. Every sheet's settings, and the frames and folders of\n"
           "the sheets to build, are checked before anything is written. Each sheet's\n"
           "lines come out whole, prefixed with its name: \"NAME: written (REASON)\" or\n"
           "\"NAME: up to date\" on standard output, its errors and \"NAME: failed\" on\n"
           "standard error; a failed sheet does not stop the others. --depfile then\n"
           "writes one rule for all the sheets built, the project file among the\n"
           "prerequisites. The README describes the file's keys. When standard error\n"
           "is a terminal, one status line there, \"[k/N] NAME\", shows the sheet\n"
           "started last, and is gone before the summary.\n"
           "\n"
           "-q (--quiet) prints only errors: no status line, no line for a sheet\n"
           "written or up to date, no summary. -v (--verbose) also prints, as each\n"
           "sheet starts to be glued, why (\"NAME: building (frame walk03.png\n"
           "changed)\"), and a sheet glued from the command line says\n"
           "\"PATH: written (REASON)\".\n"
           "\n"
           "Exit status: 0 every sheet written or up to date, 1 a glue or frame data\n"
           "failed, 2 usage error (nothing written).\n";
}

int UsageError(const std::string& message)
{
    std::cerr << "quiltrex-cli: " << message << "\n" << Usage();
    return kExitUsage;
}

using quiltrex::kMostDuration;
using quiltrex::Setting;
using quiltrex::SettingInfo;

// How the command line names a setting: "--fps".
std::string OptionName(Setting setting) { return quiltrex::SettingName(setting, Source::CommandLine); }

// A usage error found before the options are parsed.
struct ArgumentError {
    std::string message;
};

// The timing given in one scope: before the first --animation (every frame),
// or between an --animation and the next (that animation's frames).
struct TimingScope {
    std::string where;                  // "before the first --animation", "for animation 'walk'"
    std::optional<std::int64_t> duration;  // in milliseconds, when given
    std::string givenBy;                // the option that gave it

    void Set(const std::string& option, std::int64_t milliseconds)
    {
        if (!givenBy.empty())
            throw ArgumentError{givenBy == option ? option + " given twice " + where
                                                  : OptionName(Setting::Fps) + " and " +
                                                        OptionName(Setting::Duration) + " both given " + where};
        givenBy = option;
        duration = milliseconds;
    }
};

struct AnimationArguments {
    std::string name;
    std::vector<std::string> frames;  // as given: files and folders
    TimingScope timing;
};

// The command line with --animation, --fps and --duration taken out, and
// what they said. CLI11 2.1 could place them by where they stand (callbacks
// run as the options are parsed, and parse_order() for the frames, which
// trigger nothing as they are parsed), but it takes --animation=NAME for
// --animation NAME, which is refused here, and has its own words for a value
// missing at the end ("--fps: 1 required N missing", not "--fps needs a value").
struct SplitArguments {
    std::vector<std::string> rest;  // the program name and every other argument, for CLI11
    TimingScope timing{"before the first " + OptionName(Setting::Animation), std::nullopt, ""};
    std::vector<AnimationArguments> animations;
};

// Whether the pre-pass (SplitAnimations) takes a setting's option out of the
// command line: where it stands says which animation it belongs to.
bool TakenByPrePass(Setting setting)
{
    return setting == Setting::Animation || setting == Setting::Fps || setting == Setting::Duration;
}

// --fps N: N frames per second, N > 0 with decimals; round(1000 / N)
// milliseconds, at least 1.
std::int64_t FpsDuration(const std::string& text)
{
    const std::string option = OptionName(Setting::Fps);
    double fps = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, fps);
    const bool number = error == std::errc() && stop == end && !text.empty();
    if (!number || !std::isfinite(fps) || fps <= 0)
        throw ArgumentError{option + " '" + text + "' is not a positive number of frames per second"};
    const std::optional<std::int64_t> duration = quiltrex::FpsDuration(fps);
    if (!duration)
        throw ArgumentError{option + " '" + text + "' makes frames last longer than " + std::to_string(kMostDuration) +
                            " ms"};
    return *duration;
}

// --duration MS: a whole number of milliseconds, in the table's range.
std::int64_t Duration(const std::string& text)
{
    const SettingInfo& info = quiltrex::SettingOf(Setting::Duration);
    std::int64_t milliseconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, milliseconds);
    if (error != std::errc() || stop != end || text.empty() || milliseconds < info.least || milliseconds > info.most)
        throw ArgumentError{OptionName(Setting::Duration) + " '" + text +
                            "' is not a whole number of milliseconds from " + std::to_string(info.least) + " to " +
                            std::to_string(info.most)};
    return milliseconds;
}

// Whether the option an argument names takes the next argument as its value:
// an option of app that is not a flag, written without "=value" (or a short
// one without its value attached).
bool TakesNextValue(const CLI::App& app, const std::string& arg)
{
    const bool longForm = arg.starts_with("--");
    if ((longForm && arg.find('=') != std::string::npos) || (!longForm && arg.size() > 2))
        return false;
    const CLI::Option* option = app.get_option_no_throw(arg);
    return option && option->get_items_expected_min() > 0;  // a flag expects none
}

// Splits the command line (see SplitArguments). After the first --animation,
// every argument that is neither an option nor an option's value is a frame
// of the latest animation; so is every argument after "--".
SplitArguments SplitAnimations(const CLI::App& app, int argc, char** argv)
{
    const std::string animationOption = OptionName(Setting::Animation);
    const std::string fpsOption = OptionName(Setting::Fps);
    const std::string durationOption = OptionName(Setting::Duration);
    SplitArguments split;
    split.rest.emplace_back(argc > 0 ? argv[0] : "quiltrex-cli");
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        TimingScope& scope = split.animations.empty() ? split.timing : split.animations.back().timing;
        const auto value = [&](const std::string& option) {
            if (arg.size() > option.size())
                return arg.substr(option.size() + 1);  // --option=value
            if (i + 1 >= argc)
                throw ArgumentError{option + " needs a value"};
            return std::string(argv[++i]);
        };
        const auto names = [&arg](const std::string& option) {
            return arg == option || arg.starts_with(option + "=");
        };
        if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
            if (split.animations.empty())
                split.rest.push_back(arg);
            else
                split.animations.back().frames.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
            if (split.animations.empty())
                split.rest.push_back(arg);
        } else if (names(animationOption)) {
            if (arg != animationOption)
                throw ArgumentError{animationOption + " takes a NAME and its frames, not '" + arg + "'"};
            if (i + 1 >= argc)
                throw ArgumentError{animationOption + " needs a NAME"};
            std::string name = argv[++i];
            split.animations.push_back({name, {}, TimingScope{"for animation '" + name + "'", std::nullopt, ""}});
        } else if (names(fpsOption)) {
            scope.Set(fpsOption, FpsDuration(value(fpsOption)));
        } else if (names(durationOption)) {
            scope.Set(durationOption, Duration(value(durationOption)));
        } else {
            split.rest.push_back(arg);
            if (TakesNextValue(app, arg) && i + 1 < argc)
                split.rest.emplace_back(argv[++i]);
        }
    }
    return split;
}

// One line of what became of a sheet: "written (frame walk03.png changed)".
std::string OutcomeText(const BuildResult& result)
{
    switch (result.outcome) {
    case Outcome::Written:
        return "written (" + result.reason + ")";
    case Outcome::UpToDate:
        return "up to date";
    case Outcome::WouldBuild:
        return "would build (" + result.reason + ")";
    case Outcome::Failed:
        break;
    }
    return "failed";
}

void PrintWhole(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The texts of failures as the batch command tells them: each failure's
// texts, then what more it knows of it, and the system's reason on a line of
// its own.
std::vector<std::string> BatchTexts(std::span<const quiltrex::SheetFailure> failures)
{
    std::vector<std::string> texts;
    for (const quiltrex::SheetFailure& failure : failures) {
        for (std::string& text : quiltrex::FailureTexts(failure))
            texts.push_back(std::move(text));
        if (std::optional<std::string> detail = quiltrex::FailureDetail(failure))
            texts.push_back(std::move(*detail));
        if (std::optional<std::string> reason = quiltrex::FailureReason(failure))
            texts.push_back(std::move(*reason));
    }
    return texts;
}

// The texts of a failure on standard error, "Error: TEXT" each.
void PrintFailures(const quiltrex::SheetFailure& failure)
{
    std::string lines;
    for (const std::string& text : BatchTexts({&failure, 1}))
        lines += std::string(quiltrex::kErrorCaption) + ": " + text + "\n";
    PrintWhole(stderr, lines);
}

// One sheet of a run, built on the calling thread with its messages kept
// apart from other threads' ones: the messages, each prefixed with label,
// and what became of it.
struct SheetReport {
    BuildResult result;
    std::string messages;
};

SheetReport BuildReported(const SheetJob& job, const BuildFlags& flags, const std::vector<std::string>& extraInputs,
                          const std::string& label)
{
    SheetReport report;
    try {
        report.result = quiltrex::BuildSheet(job, flags, extraInputs);
    } catch (const std::exception& e) {
        report.messages += label + quiltrex::kErrorCaption + ": " + e.what() + "\n";
        report.result.outcome = Outcome::Failed;
    }
    for (const std::string& text : BatchTexts(report.result.failures))
        report.messages += label + quiltrex::kErrorCaption + ": " + text + "\n";
    return report;
}

// What a run that builds several sheets does with the flags and -j, and
// which sheets it builds.
struct ProjectRun {
    std::string path;
    std::vector<std::string> names;
    int jobs = 0;  // 0: one per core
    BuildFlags flags;
    std::optional<std::string> depfile;
    quiltrex::batch::Verbosity verbosity = quiltrex::batch::Verbosity::Normal;
};

// The sheets of project to build: those run names, each once in the order
// first named, or every sheet when it names none.
std::vector<std::size_t> ChooseSheets(const quiltrex::Project& project, const ProjectRun& run)
{
    std::vector<std::size_t> chosen;
    for (const std::string& name : run.names) {
        std::size_t k = 0;
        while (k < project.sheets.size() && project.sheets[k].name != name)
            ++k;
        if (k == project.sheets.size())
            throw UsageProblem{"no sheet \"" + name + "\" in project file '" + run.path + "'"};
        if (std::find(chosen.begin(), chosen.end(), k) == chosen.end())
            chosen.push_back(k);
    }
    if (run.names.empty())
        for (std::size_t k = 0; k < project.sheets.size(); ++k)
            chosen.push_back(k);
    return chosen;
}

// Each chosen sheet checked as the command line checks one, or the first
// mistake, naming its sheet.
std::vector<SheetJob> PrepareSheets(const quiltrex::Project& project, const std::vector<std::size_t>& chosen)
{
    std::vector<SheetJob> jobs;
    for (const std::size_t k : chosen) {
        quiltrex::Checked<SheetJob> job = quiltrex::PrepareSheet(project.sheets[k].request, Source::Project);
        if (!job)
            throw UsageProblem{quiltrex::SheetLabel(project, k) + ": " + job.problem().message};
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

// Every depfile names the project file, and the run's one every sheet's
// paths: none may hold what make reads as rule syntax.
void CheckDepfilePaths(const ProjectRun& run, const quiltrex::Project& project, const std::vector<std::size_t>& chosen,
                       const std::vector<SheetJob>& jobs)
{
    std::optional<std::string> depfileSetting;
    if (run.depfile)
        depfileSetting = OptionName(Setting::Depfile);
    for (const SheetJob& job : jobs)
        if (!depfileSetting && job.depfile)
            depfileSetting = quiltrex::SettingName(Setting::Depfile, Source::Project);
    if (depfileSetting)
        if (std::optional<UsageProblem> problem = quiltrex::CheckDepfilePath(project.path, *depfileSetting))
            throw *problem;
    if (run.depfile)
        for (std::size_t j = 0; j < jobs.size(); ++j)
            if (const std::optional<UsageProblem> problem =
                    quiltrex::CheckDepfilePaths(jobs[j], OptionName(Setting::Depfile)))
                throw UsageProblem{quiltrex::SheetLabel(project, chosen[j]) + ": " + problem->message};
}

// No sheet may write another's file or frame, or its own, under any name;
// nor may the run's depfile be any of them.
void CheckWriteClashes(const ProjectRun& run, const quiltrex::Project& project, const std::vector<std::size_t>& chosen,
                       std::vector<SheetJob>& jobs)
{
    if (const std::optional<quiltrex::WriteClash> clash = quiltrex::FindWriteClash(jobs))
        throw UsageProblem{quiltrex::SheetLabel(project, chosen[clash->job]) + ": " + clash->message +
                           (clash->reader ? " " + quiltrex::SheetLabel(project, chosen[*clash->reader]) + " reads"
                                          : "")};
    if (!run.depfile)
        return;
    for (const SheetJob& job : jobs) {
        std::vector<std::string> files = job.outputs;
        files.insert(files.end(), job.frames.begin(), job.frames.end());
        if (job.depfile)
            files.push_back(*job.depfile);
        if (const std::optional<quiltrex::OutputClash> clash =
                quiltrex::FindOutputClash(std::vector<std::string>{*run.depfile}, files))
            throw UsageProblem{OptionName(Setting::Depfile) + " '" + *run.depfile + "' would overwrite '" +
                               clash->other + "'"};
    }
}

// Builds the sheets of jobs, named by names, over a pool of threads, -j at a
// time. Each sheet's lines come out whole once it is done: on standard output
// when it was written or found up to date, on standard error when it failed.
std::vector<BuildResult> BuildSheets(const std::vector<SheetJob>& jobs, const std::vector<std::string>& names,
                                     const ProjectRun& run, const std::vector<std::string>& extraInputs,
                                     quiltrex::batch::RunReport& voice)
{
    std::vector<BuildResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
            const std::string& name = names[j];
            voice.Starting(name);
            BuildFlags flags = run.flags;
            flags.onBuild = [&voice, &name](const std::string& reason) { voice.Building(name, reason); };
            SheetReport report = BuildReported(jobs[j], flags, extraInputs, name + ": ");
            report.messages += name + ": " + OutcomeText(report.result) + "\n";
            voice.Finished(report.result.outcome == Outcome::Failed, report.messages);
            results[j] = report.result;
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>(run.jobs > 0 ? static_cast<std::size_t>(run.jobs) : cores, jobs.size());
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads: the others and this one take the sheets
            }
        }
        work();
    }
    return results;
}

// The run's last line: "3 sheets: 1 written, 1 up to date, 1 failed".
std::string Summary(const std::vector<BuildResult>& results, bool dryRun)
{
    std::size_t counts[4] = {};
    for (const BuildResult& result : results)
        ++counts[static_cast<int>(result.outcome)];
    const std::size_t failed = counts[static_cast<int>(Outcome::Failed)];
    std::string summary = std::to_string(results.size()) + (results.size() == 1 ? " sheet: " : " sheets: ");
    if (dryRun)
        summary += std::to_string(counts[static_cast<int>(Outcome::WouldBuild)]) + " to build, ";
    else
        summary += std::to_string(counts[static_cast<int>(Outcome::Written)]) + " written, ";
    summary += std::to_string(counts[static_cast<int>(Outcome::UpToDate)]) + " up to date";
    if (failed > 0)
        summary += ", " + std::to_string(failed) + " failed";
    return summary + "\n";
}

// Builds the sheets of a project: every sheet, and the frames and folders of
// those to build, are checked before anything is written; then the sheets
// are built (BuildSheets), and the run's depfile written once all were.
int RunProject(const ProjectRun& run)
{
    quiltrex::Project project;
    std::vector<std::size_t> chosen;
    std::vector<SheetJob> jobs;
    try {
        project = quiltrex::ReadProject(run.path);
        chosen = ChooseSheets(project, run);
        jobs = PrepareSheets(project, chosen);
        CheckDepfilePaths(run, project, chosen, jobs);
        CheckWriteClashes(run, project, chosen, jobs);
    } catch (const UsageProblem& problem) {
        return UsageError(problem.message);
    }

    // Each sheet is built on its worker's thread alone: -j N uses N cores.
    for (SheetJob& job : jobs)
        job.options.oneThread = true;
    std::vector<std::string> names;
    for (const std::size_t k : chosen)
        names.push_back(project.sheets[k].name);
    const std::vector<std::string> extraInputs{project.path};
    quiltrex::batch::RunReport voice(jobs.size(), run.verbosity, quiltrex::batch::TakesStatusLine(fileno(stderr)));
    const std::vector<BuildResult> results = BuildSheets(jobs, names, run, extraInputs, voice);
    voice.Summary(Summary(results, run.flags.dryRun));
    if (std::any_of(results.begin(), results.end(),
                    [](const BuildResult& result) { return result.outcome == Outcome::Failed; }))
        return kExitFailed;

    // One depfile for the whole run: every sheet's outputs, made from every
    // frame and folder and the project file.
    if (run.depfile && !run.flags.dryRun)
        if (const std::optional<quiltrex::SheetFailure> failure = quiltrex::WriteDepfile(*run.depfile, jobs, results, extraInputs)) {
            PrintFailures(*failure);
            return kExitFailed;
        }
    return kExitWritten;
}

// What the command line says: a sheet's settings (request) and the run's own
// options. Its options are bound to its members, so it stays where it is made.
struct CommandLine {
    CLI::App app{"Glues BMP, TGA or PNG frames into sprite sheets.", "quiltrex-cli"};
    SheetRequest request;
    std::map<Setting, CLI::Option*> settings;  // the option of each setting of the table
    std::string listedOnly;                    // the value of the options that the pre-pass takes out
    BuildFlags flags;
    bool quiet = false;
    bool verbose = false;
    std::string project;
    int jobs = 0;
    CLI::Option* projectOption = nullptr;
    CLI::Option* jobsOption = nullptr;

    CommandLine() = default;
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
};

// The option of a setting, made from its line of the table, putting what it
// is given into request. The options that the pre-pass takes out are only
// listed by --help, with listedOnly for their value.
CLI::Option* AddSettingOption(CLI::App& app, const SettingInfo& info, SheetRequest& request, std::string& listedOnly)
{
    if (TakenByPrePass(info.setting))
        return app.add_option(info.option, listedOnly, info.help)->type_name(info.valueName);
    const auto set = [&request, setting = info.setting](auto value) {
        quiltrex::SetRequest(request, setting, std::move(value));
    };
    CLI::Option* option = nullptr;
    switch (info.type) {
    case ValueType::Flag:
        return app.add_flag_callback(info.option, [set] { set(true); }, info.help);
    case ValueType::Whole:
        option = app.add_option_function<std::int64_t>(info.option, set, info.help)
                     ->check(CLI::Range(info.least, info.most));
        break;
    case ValueType::Path:
    case ValueType::Text:
    case ValueType::Choice:
    case ValueType::PageSize:
        option = app.add_option_function<std::string>(info.option, set, info.help);
        if (!info.choices.empty())
            option->check(CLI::IsMember(info.choices));
        break;
    case ValueType::Paths:
        option = app.add_option_function<std::vector<std::string>>(info.option, set, info.help);
        break;
    case ValueType::Rate:
    case ValueType::Animations:
        throw std::logic_error(info.option + " has no option of its own");
    }
    return option->type_name(info.valueName);
}

// Every option: the settings of the table, in its order, then the run's own.
void AddOptions(CommandLine& line)
{
    CLI::App& app = line.app;
    app.footer(Footer());
    app.set_version_flag("--version", std::string("quiltrex-cli ") + quiltrex::kVersion);
    for (const SettingInfo& info : quiltrex::Settings())
        line.settings[info.setting] = AddSettingOption(app, info, line.request, line.listedOnly);
    for (const SettingInfo& info : quiltrex::Settings())
        if (info.notWith && !TakenByPrePass(info.setting) && !TakenByPrePass(*info.notWith))
            line.settings[info.setting]->excludes(line.settings[*info.notWith]);

    app.add_flag("--force", line.flags.force, "Build even the sheets that are up to date");
    app.add_flag("--dry-run", line.flags.dryRun, "Only say which sheets would be built, and why");
    app.add_flag("-q,--quiet", line.quiet, "Print only errors: no status line, no lines of sheets built, no summary");
    app.add_flag("-v,--verbose", line.verbose, "Also say why each sheet is glued, as it starts");
    line.projectOption =
        app.add_option("--project", line.project, "Build the sheets of a project file, or the ones NAMEd")
            ->type_name("FILE.json");
    line.jobsOption = app.add_option("-j,--jobs", line.jobs, "With --project: sheets built at once (default: cores)")
                          ->check(CLI::Range(1, 1024))
                          ->type_name("N");
}

// Parses the command line into line and split; the exit status when the run
// ends there: after --help or --version, or on a usage error.
std::optional<int> Parse(CommandLine& line, SplitArguments& split, int argc, char** argv)
{
    try {
        split = SplitAnimations(line.app, argc, argv);
    } catch (const ArgumentError& e) {
        return UsageError(e.message);
    }
    try {
        std::vector<char*> rest;
        for (std::string& arg : split.rest)
            rest.push_back(arg.data());
        line.app.parse(static_cast<int>(rest.size()), rest.data());
    } catch (const CLI::Success& e) {
        return line.app.exit(e);  // --help or --version, printed to standard output
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    return std::nullopt;
}

// The first option given that a project file sets for each of its sheets
// itself ("--layout"), if any. A project run takes FRAMEs as the NAMEs of its
// sheets, and --depfile as its own.
std::optional<std::string> SheetOptionGiven(const CommandLine& line, const SplitArguments& split)
{
    for (const SettingInfo& info : quiltrex::Settings()) {
        if (TakenByPrePass(info.setting) || info.setting == Setting::Frames || info.setting == Setting::Depfile)
            continue;
        if (const CLI::Option* option = line.settings.at(info.setting); option->count() > 0)
            return option->get_name(false, false);
    }
    if (!split.animations.empty())
        return OptionName(Setting::Animation);
    if (split.timing.duration)
        return OptionName(Setting::Fps) + " and " + OptionName(Setting::Duration);
    return std::nullopt;
}

// Builds the one sheet that the command line asks for.
int RunSheet(SheetRequest request, const SplitArguments& split, const BuildFlags& flags, bool quiet, bool verbose)
{
    request.duration = split.timing.duration;
    for (const AnimationArguments& animation : split.animations)
        request.animations.push_back({animation.name, animation.frames, animation.timing.duration});

    std::vector<SheetJob> sheet;
    quiltrex::Checked<SheetJob> prepared = quiltrex::PrepareSheet(request, Source::CommandLine);
    if (!prepared)
        return UsageError(prepared.problem().message);
    sheet.push_back(std::move(*prepared));
    // No output may replace a frame or another output, under any name.
    if (const std::optional<quiltrex::WriteClash> clash = quiltrex::FindWriteClash(sheet))
        return UsageError(clash->message);
    const SheetJob& job = sheet.front();

    const BuildResult result = quiltrex::BuildSheet(job, flags, {});
    for (const quiltrex::SheetFailure& failure : result.failures)
        PrintFailures(failure);
    // A sheet written says nothing, as before there were fingerprints, unless asked.
    if ((result.outcome == Outcome::UpToDate || result.outcome == Outcome::WouldBuild ||
         (result.outcome == Outcome::Written && verbose)) && !quiet)
        PrintWhole(stdout, job.output + ": " + OutcomeText(result) + "\n");
    return result.outcome == Outcome::Failed ? kExitFailed : kExitWritten;
}

int Run(int argc, char** argv)
{
    CommandLine line;
    AddOptions(line);
    SplitArguments split;
    if (const std::optional<int> status = Parse(line, split, argc, argv))
        return *status;

    if (line.quiet && (line.verbose || line.flags.dryRun))
        return UsageError(std::string("--quiet cannot be given with ") + (line.verbose ? "--verbose" : "--dry-run"));
    if (line.projectOption->count() > 0) {
        // The sheets' settings come from the project file alone.
        if (const std::optional<std::string> given = SheetOptionGiven(line, split))
            return UsageError(*given + " cannot be given with --project: the project file sets each sheet's options");
        using quiltrex::batch::Verbosity;
        const Verbosity verbosity = line.quiet ? Verbosity::Quiet : line.verbose ? Verbosity::Verbose : Verbosity::Normal;
        return RunProject(
            ProjectRun{line.project, line.request.frames, line.jobs, line.flags, line.request.depfile, verbosity});
    }
    if (line.jobsOption->count() > 0)
        return UsageError("-j applies to --project only");
    for (const SettingInfo& info : quiltrex::Settings())
        if (info.required && line.settings.at(info.setting)->count() == 0)
            return UsageError(OptionName(info.setting) + " is required");
    return RunSheet(line.request, split, line.flags, line.quiet, line.verbose);
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that went away (SIGPIPE) or the file-size limit (SIGXFSZ)
    // fails the write that met it, reported like any failed write, instead of
    // ending the run without a word. An interrupted run removes its new files.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    quiltrex::RemoveTemporaryFilesOnSignals();
    quiltrex::KeepFreedMemory();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", quiltrex::kErrorCaption, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", quiltrex::kErrorCaption);
    }
    return kExitFailed;
}
