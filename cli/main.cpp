// quiltrex-cli: glues frame files into a sprite sheet from the command line.
//
//   quiltrex-cli --output PATH [--kind 1..6 | --format NAME] [--layout L] [--pow2]
//                [--spacing N] [--border N] [--extrude N] [--png-level 0..9]
//                [--data FILE.json] [--data-format hash|array] [--frame-name PATTERN]
//                [--fps N | --duration MS] FRAME...
//                | [--animation NAME [--fps N | --duration MS] FRAME...]...
//
// Exit status: 0 when every output file was written, 1 when the glue or the
// frame data failed, 2 on a usage error.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/Messages.h"
#include "quiltrex/Version.h"
#include "sheet/FrameData.h"
#include "sheet/FrameFolders.h"
#include "sheet/GlueFrames.h"
#include "sheet/OutputKinds.h"

namespace {

using quiltrex::GlueOptions;
using quiltrex::OutputKind;
using quiltrex::OutputKindInfo;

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

std::string Usage()
{
    return "Usage: quiltrex-cli --output PATH [--kind 1.." + std::to_string(quiltrex::OutputKinds().size()) +
           " | --format " + FormatNames("|") +
           "]\n"
           "                    [--layout vertical|horizontal|square|rows] [--pow2]\n"
           "                    [--spacing N] [--border N] [--extrude N] [--png-level 0..9]\n"
           "                    [--data FILE.json] [--data-format hash|array] [--frame-name PATTERN]\n"
           "                    [--fps N | --duration MS]\n"
           "                    FRAME... | (--animation NAME [--fps N | --duration MS] FRAME...)...\n"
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
           "The RGBA PNG is compressed at --png-level, zlib's 0 (stored) to 9 (default\n"
           "6); the PNG pair is written with libpng's defaults.\n"
           "\n"
           "Frames are .bmp, .tga or .png files of one size, glued in the order given;\n"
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
           "No output (the sheet, its companion, FILE.json) may be a frame or another\n"
           "output, under any name: links and other spellings are seen through.\n"
           "\n"
           "Exit status: 0 all files written, 1 glue or frame data failed, 2 usage error.\n";
}

int UsageError(const std::string& message)
{
    std::cerr << "quiltrex-cli: " << message << "\n" << Usage();
    return kExitUsage;
}

// The longest frame duration taken, in milliseconds (about 24 days).
constexpr std::int64_t kMostDuration = 2147483647;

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
                                                  : "--fps and --duration both given " + where};
        givenBy = option;
        duration = milliseconds;
    }
};

struct AnimationArguments {
    std::string name;
    std::vector<std::string> frames;  // as given: files and folders
    TimingScope timing;
};

// The command line with --animation, --fps and --duration taken out (CLI11
// cannot tell which animation a frame or a timing belongs to by where it
// stands), and what they said.
struct SplitArguments {
    std::vector<std::string> rest;  // the program name and every other argument, for CLI11
    TimingScope timing{"before the first --animation", std::nullopt, ""};
    std::vector<AnimationArguments> animations;
};

// --fps N: N frames per second, N > 0 with decimals; round(1000 / N)
// milliseconds, at least 1.
std::int64_t FpsDuration(const std::string& text)
{
    double fps = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, fps);
    const bool number = error == std::errc() && stop == end && !text.empty();
    if (!number || !std::isfinite(fps) || fps <= 0)
        throw ArgumentError{"--fps '" + text + "' is not a positive number of frames per second"};
    const double milliseconds = std::round(1000.0 / fps);
    if (milliseconds > static_cast<double>(kMostDuration))
        throw ArgumentError{"--fps '" + text + "' makes frames last longer than " + std::to_string(kMostDuration) +
                            " ms"};
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(milliseconds));
}

// --duration MS: a whole number of milliseconds, 1 or more.
std::int64_t Duration(const std::string& text)
{
    std::int64_t milliseconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, milliseconds);
    if (error != std::errc() || stop != end || text.empty() || milliseconds < 1 || milliseconds > kMostDuration)
        throw ArgumentError{"--duration '" + text + "' is not a whole number of milliseconds from 1 to " +
                            std::to_string(kMostDuration)};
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
        } else if (names("--animation")) {
            if (arg != "--animation")
                throw ArgumentError{"--animation takes a NAME and its frames, not '" + arg + "'"};
            if (i + 1 >= argc)
                throw ArgumentError{"--animation needs a NAME"};
            std::string name = argv[++i];
            split.animations.push_back(
                {name, {}, TimingScope{"for animation '" + name + "'", std::nullopt, ""}});
        } else if (names("--fps")) {
            scope.Set("--fps", FpsDuration(value("--fps")));
        } else if (names("--duration")) {
            scope.Set("--duration", Duration(value("--duration")));
        } else {
            split.rest.push_back(arg);
            if (TakesNextValue(app, arg) && i + 1 < argc)
                split.rest.emplace_back(argv[++i]);
        }
    }
    return split;
}

// The frame files that the frames given stand for: a folder stands for the
// frame files directly inside it, in natural order.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& given)
{
    std::vector<std::string> frames;
    for (const std::string& path : given) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            const quiltrex::FolderFrames listed = quiltrex::ListFrameFolder(path);
            if (listed.error)
                throw ArgumentError{"cannot list folder '" + path + "': " + listed.error.message()};
            if (listed.paths.empty())
                throw ArgumentError{"folder '" + path + "' holds no .bmp, .tga or .png frames"};
            frames.insert(frames.end(), listed.paths.begin(), listed.paths.end());
        } else if (!quiltrex::IsBatchFrameFileName(path)) {
            const bool exists = std::filesystem::symlink_status(path, error).type() !=
                                std::filesystem::file_type::not_found;
            throw ArgumentError{exists ? "frame '" + path + "' is not a .bmp, .tga or .png file"
                                       : "folder '" + path + "' does not exist"};
        } else {
            frames.push_back(path);
        }
    }
    return frames;
}

// Where the frame data goes when --data is not given: the sheet's path with
// its extension replaced by .json (hero.png -> hero.json), or .json appended
// when the file name has no extension.
std::string DataPathBeside(const std::string& output)
{
    const std::size_t slash = output.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = output.rfind('.');
    if (dot == std::string::npos || dot <= name)
        return output + ".json";
    return output.substr(0, dot) + ".json";
}

// Writes the frame data in one write; reports a failure like the sheet's writers.
bool WriteTextFile(const std::string& path, const std::string& text)
{
    const quiltrex::ErrorCode status =
        quiltrex::ReplaceFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (status == quiltrex::ErrorCode::Ok)
        return true;
    quiltrex::ShowErrorMessage(quiltrex::ErrorMessage(status, path));
    return false;
}

int Run(int argc, char** argv)
{
    CLI::App app{"Glues same-sized BMP, TGA or PNG frames into one sprite sheet.", "quiltrex-cli"};
    app.footer(Footer());
    app.set_version_flag("--version", std::string("quiltrex-cli ") + quiltrex::kVersion);

    std::string output;
    int kind = 0;
    std::string format;
    std::string layout = "vertical";
    bool forcePow2 = false;
    std::vector<std::string> frames;
    std::string data;
    std::string dataFormat = "hash";
    std::string framePattern;
    // Listed by --help; the pre-pass takes them out of the command line.
    std::string animationHelp;
    std::string timingHelp;
    std::int64_t spacing = 0;
    std::int64_t border = 0;
    std::int64_t extrude = 0;
    int pngLevel = quiltrex::kPngDefaultLevel;

    app.add_option("-o,--output", output, "The sheet file to write")->required()->type_name("PATH");
    const int kindCount = static_cast<int>(quiltrex::OutputKinds().size());
    std::vector<std::string> formatNames;
    for (const OutputKindInfo& info : quiltrex::OutputKinds())
        formatNames.emplace_back(info.name);
    CLI::Option* kindOption = app.add_option("--kind", kind, "Output kind by number, 1 to " + std::to_string(kindCount))
                                  ->check(CLI::Range(1, kindCount))
                                  ->type_name("1.." + std::to_string(kindCount));
    app.add_option("--format", format, "Output kind by name")
        ->check(CLI::IsMember(formatNames))
        ->excludes(kindOption)
        ->type_name("NAME");
    app.add_option("--layout", layout,
                   "vertical or horizontal strip, a near-square grid, or one row per animation (default vertical)")
        ->check(CLI::IsMember({"vertical", "horizontal", "square", "rows"}))
        ->type_name("LAYOUT");
    app.add_flag("--pow2", forcePow2,
                 "Square and rows layouts: grow the sheet's width and height to powers of two");
    // The padding is checked against the format's size limits once the kind
    // is known; this bound only keeps the layout's arithmetic far from overflow.
    constexpr std::int64_t kMostPadding = std::int64_t{1} << 30;
    app.add_option("--spacing", spacing, "Transparent pixels between neighbouring cells (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    app.add_option("--border", border, "Transparent pixels around the whole sheet (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    app.add_option("--extrude", extrude, "Repeat each frame's edge pixels N times outward (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    CLI::Option* levelOption =
        app.add_option("--png-level", pngLevel, "Compression of the RGBA PNG, 0 (none) to 9 (default 6)")
            ->check(CLI::Range(0, 9))
            ->type_name("0..9");
    CLI::Option* dataOption =
        app.add_option("--data", data, "Also write the frame data for game engines as JSON")->type_name("FILE.json");
    CLI::Option* dataFormatOption =
        app.add_option("--data-format", dataFormat, "Frame data layout: hash or array (default hash)")
            ->check(CLI::IsMember({"hash", "array"}))
            ->type_name("FORMAT");
    CLI::Option* patternOption =
        app.add_option("--frame-name", framePattern,
                       "Name frames by PATTERN with {animation}, {file}, {ext} and {index}")
            ->type_name("PATTERN");
    app.add_option("--animation", animationHelp,
                   "An animation: its name, then its frames and folders; repeatable")
        ->type_name("NAME FRAME...");
    app.add_option("--fps", timingHelp, "Frames per second, decimals allowed (default: 100 ms a frame)")->type_name("N");
    app.add_option("--duration", timingHelp, "Milliseconds per frame (default 100)")->type_name("MS");
    app.add_option("frames", frames, "Frame files and folders, glued in this order")->type_name("FRAME");

    SplitArguments split;
    try {
        split = SplitAnimations(app, argc, argv);
    } catch (const ArgumentError& e) {
        return UsageError(e.message);
    }
    try {
        std::vector<char*> rest;
        for (std::string& arg : split.rest)
            rest.push_back(arg.data());
        app.parse(static_cast<int>(rest.size()), rest.data());
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help or --version, printed to standard output
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }

    if (frames.empty() && split.animations.empty())
        return UsageError("no frames: name frame files or folders, or give --animation NAME FRAME...");
    // Animations are there to be played, so their frame data is always
    // written: beside the sheet unless --data names another file.
    const bool writeData = dataOption->count() > 0 || !split.animations.empty();
    if (!writeData && (dataFormatOption->count() > 0 || patternOption->count() > 0))
        return UsageError(std::string(dataFormatOption->count() > 0 ? "--data-format" : "--frame-name") +
                          " needs --data FILE.json, or --animation");
    if (dataOption->count() == 0 && writeData)
        data = DataPathBeside(output);

    // The frames, folders expanded, and the animations they make up.
    std::vector<quiltrex::FrameDataAnimation> animations;
    std::vector<std::int64_t> durations;
    try {
        if (!split.animations.empty() && !frames.empty())
            throw ArgumentError{"frame '" + frames.front() + "' comes before the first --animation"};
        const std::int64_t everyFrame = split.timing.duration.value_or(quiltrex::kDefaultFrameDuration);
        if (split.animations.empty()) {
            frames = ExpandFolders(frames);
            durations.assign(frames.size(), everyFrame);
        }
        std::set<std::string> names;
        for (const AnimationArguments& animation : split.animations) {
            if (animation.name.empty())
                throw ArgumentError{"an animation needs a name that is not empty"};
            // Names are compared as the frame data will give them.
            if (!names.insert(quiltrex::ValidUtf8(animation.name)).second)
                throw ArgumentError{"animation '" + animation.name + "' given twice"};
            if (animation.frames.empty())
                throw ArgumentError{"animation '" + animation.name + "' has no frames"};
            const std::vector<std::string> own = ExpandFolders(animation.frames);
            animations.push_back({animation.name, frames.size(), own.size()});
            frames.insert(frames.end(), own.begin(), own.end());
            durations.insert(durations.end(), own.size(), animation.timing.duration.value_or(everyFrame));
        }
        if (const std::optional<std::string> field = quiltrex::UnknownPatternField(framePattern))
            throw ArgumentError{"--frame-name '" + framePattern + "' has an unknown field " + *field};
    } catch (const ArgumentError& e) {
        return UsageError(e.message);
    }
    if (patternOption->count() > 0 && framePattern.empty())
        return UsageError("--frame-name needs a pattern that is not empty");

    const OutputKindInfo* chosen = !format.empty() ? quiltrex::FindOutputKind(format)
                                   : kind != 0     ? quiltrex::FindOutputKind(static_cast<OutputKind>(kind))
                                                   : quiltrex::OutputKindFromExtension(output);
    if (!chosen)
        return UsageError("cannot tell the output format from '" + output +
                          "'; name a .bmp, .tga or .png file, or give --kind or --format");

    if (levelOption->count() > 0 && chosen->kind != OutputKind::PngWithAlpha)
        return UsageError(std::string("--png-level applies to the RGBA PNG (--format png), not to --format ") +
                          chosen->name);

    // No output may replace a frame or another output: the sheet, its
    // companion and the frame data are told apart by the files they are.
    std::vector<std::string> outputs{output};
    std::vector<std::string> roles{"--output"};
    if (chosen->HasCompanion()) {
        outputs.push_back(quiltrex::CompanionPath(output, chosen->companionSuffix));
        roles.emplace_back("the companion");
    }
    if (writeData) {
        outputs.push_back(data);
        roles.emplace_back(dataOption->count() > 0 ? "--data" : "the frame data");
    }
    if (const std::optional<quiltrex::OutputClash> clash = quiltrex::FindOutputClash(outputs, frames))
        return UsageError(roles[clash->output] + " '" + outputs[clash->output] + "' would overwrite '" + clash->other +
                          "'");

    GlueOptions options;
    options.kind = chosen->kind;
    options.forcePow2 = forcePow2;
    options.square = layout == "square";
    options.vertical = layout != "horizontal";
    options.rows = layout == "rows";
    if (options.rows)
        for (const quiltrex::FrameDataAnimation& animation : animations)
            options.rowLengths.push_back(static_cast<std::int64_t>(animation.count));
    options.padding = {spacing, border, extrude};
    options.pngLevel = pngLevel;
    options.frameFormats = quiltrex::FrameFormats::Batch;

    // The room around the frames must leave the format room for frames of
    // even 1 x 1 pixels; the frames' own size is checked once they are read.
    const quiltrex::SheetLayout least = quiltrex::ComputeSheetLayout(
        static_cast<std::int64_t>(frames.size()), 1, 1, options.Shape(), options.padding, options.rowLengths);
    if (!chosen->canHold(least.width, least.height))
        return UsageError("--spacing, --border and --extrude make a sheet of at least " + std::to_string(least.width) +
                          " x " + std::to_string(least.height) + " pixels, too large for " + chosen->formatName);

    quiltrex::ScopedMessageSink toStandardError([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    });
    quiltrex::SheetInfo info;
    if (!quiltrex::GlueFrames(output, options, frames, &info))
        return kExitFailed;
    if (!writeData)
        return kExitWritten;

    quiltrex::FrameDataOptions dataOptions;
    dataOptions.format = dataFormat == "array" ? quiltrex::FrameDataFormat::Array : quiltrex::FrameDataFormat::Hash;
    dataOptions.durations = std::move(durations);
    dataOptions.animations = std::move(animations);
    dataOptions.namePattern = framePattern;
    const std::string json = quiltrex::FrameDataJson(frames, info, options.kind, output, data, dataOptions);
    return WriteTextFile(data, json) ? kExitWritten : kExitFailed;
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
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", quiltrex::kErrorCaption, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", quiltrex::kErrorCaption);
    }
    return kExitFailed;
}
