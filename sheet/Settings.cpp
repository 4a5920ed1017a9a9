/*
 * Builds the table of settings once and answers lookups into it. MakeSettings takes the Kind
 * range, the Format choices and the DataFormat choices from the output-kind and data-format
 * tables, so adding a kind or format changes the options with no edit here. Settings keeps the
 * result in a function-local static and returns a span over it, which stays valid for the rest of
 * the program. SettingOf searches that span by enum value, and SettingName turns an entry into the
 * name a message gives it, as the command line or a project file spells it.
 */
#include "sheet/Settings.h"

#include <algorithm>
#include <stdexcept>

#include "sheet/DataFormats.h"
#include "sheet/OutputKinds.h"
#include "sheet/SheetJob.h"

namespace quiltrex {
namespace {

// The entries' order is the order Settings returns and --help shows. It is not the enum's order:
// Depfile comes last here, after Frames, Animation, Fps and Duration.
std::vector<SettingInfo> MakeSettings()
{
    // The kinds' names, in OutputKinds' order, become Format's choices, so messages that list the
    // choices follow that order.
    std::vector<std::string> formats;
    for (const OutputKindInfo& kind : OutputKinds())
        formats.emplace_back(kind.name);
    // The number of kinds bounds --kind. With three kinds, for example, Kind takes 1 to 3, and
    // both its value name and its help read "1..3" and "1 to 3".
    const auto kinds = static_cast<std::int64_t>(OutputKinds().size());
    // Data formats' names become DataFormat's choices. Later code depends on this: PrepareSheet
    // treats a name that FindDataFormat cannot find as a broken table, not as bad input.
    std::vector<std::string> dataFormats;
    for (const DataFormatInfo& format : DataFormats())
        dataFormats.emplace_back(format.name);
    using enum ValueType;
    // The padding is checked against the format's size limits once the kind
    // is known; its bound only keeps the layout's arithmetic far from overflow.
    return {
        {.setting = Setting::Output, .option = "-o,--output", .key = "output", .type = Path, .required = true,
         .valueName = "PATH", .help = "The sheet file to write"},
        {.setting = Setting::Kind, .option = "--kind", .key = "kind", .type = Whole, .least = 1, .most = kinds,
         .notWith = Setting::Format, .valueName = "1.." + std::to_string(kinds),
         .help = "Output kind by number, 1 to " + std::to_string(kinds)},
        {.setting = Setting::Format, .option = "--format", .key = "format", .type = Choice, .choices = formats,
         .valueName = "NAME", .help = "Output kind by name"},
        {.setting = Setting::Layout, .option = "--layout", .key = "layout", .type = Choice,
         .choices = {"vertical", "horizontal", "square", "rows", "pack"}, .valueName = "LAYOUT",
         .help = "vertical or horizontal strip, a near-square grid, one row per animation, or frames of any size "
                 "packed onto the smallest pages (default vertical)"},
        {.setting = Setting::Trim, .option = "--trim", .key = "trim", .type = Flag,
         .help = "With --layout pack: cut each frame's fully transparent margins"},
        {.setting = Setting::TrimThreshold, .option = "--trim-threshold", .key = "trimThreshold", .type = Whole,
         .least = 0, .most = 255, .valueName = "0..255",
         .help = "With --trim: count pixels of at most this alpha as transparent (default 0)"},
        {.setting = Setting::KeepDuplicates, .option = "--keep-duplicates", .key = "keepDuplicates", .type = Flag,
         .help = "With --layout pack: store identical frames each on their own, not once"},
        {.setting = Setting::MaxSize, .option = "--max-size", .key = "maxSize", .type = PageSize,
         .valueName = "N|WxH",
         .help = "With --layout pack: the largest page (default 4096); more pages need {n} in the names"},
        {.setting = Setting::Pow2, .option = "--pow2", .key = "pow2", .type = Flag,
         .help = "Square and rows layouts: grow the sheet's width and height to powers of two"},
        {.setting = Setting::Spacing, .option = "--spacing", .key = "spacing", .type = Whole, .least = 0,
         .most = kMostPadding, .valueName = "N", .help = "Transparent pixels between neighbouring cells (default 0)"},
        {.setting = Setting::Border, .option = "--border", .key = "border", .type = Whole, .least = 0,
         .most = kMostPadding, .valueName = "N", .help = "Transparent pixels around the whole sheet (default 0)"},
        {.setting = Setting::Extrude, .option = "--extrude", .key = "extrude", .type = Whole, .least = 0,
         .most = kMostPadding, .valueName = "N",
         .help = "Repeat each frame's edge pixels N times outward (default 0)"},
        {.setting = Setting::Bleed, .option = "--bleed", .key = "bleed", .type = Flag,
         .help = "Give fully transparent pixels the colour of the nearest pixel that is not, alpha kept 0"},
        {.setting = Setting::PngLevel, .option = "--png-level", .key = "pngLevel", .type = Whole, .least = 0,
         .most = 9, .valueName = "0..9", .help = "Compression of the RGBA PNG, 0 (none) to 9 (default 6)"},
        {.setting = Setting::Data, .option = "--data", .key = "data", .type = Path, .valueName = "FILE.json",
         .help = "Also write the frame data for game engines as JSON"},
        {.setting = Setting::DataFormat, .option = "--data-format", .key = "dataFormat", .type = Choice,
         .choices = dataFormats, .valueName = "FORMAT",
         .help = "Frame data layout: hash, array or multiatlas (Phaser's, every page in one file; default hash), "
                 "godot (a Godot 4 SpriteFrames .tres), godot3 (Godot 3's) or spine (a libGDX / Spine .atlas)"},
        {.setting = Setting::GodotRoot, .option = "--godot-root", .key = "godotRoot", .type = Path,
         .valueName = "DIR",
         .help = "With --data-format godot or godot3: the Godot project's folder, which res:// stands for "
                 "(default: the frame data's folder)"},
        {.setting = Setting::FrameName, .option = "--frame-name", .key = "frameName", .type = Text,
         .valueName = "PATTERN", .help = "Name frames by PATTERN with {animation}, {file}, {ext} and {index}"},
        {.setting = Setting::Frames, .option = "frames", .key = "frames", .type = Paths,
         .notWith = Setting::Animation, .inAnimation = true, .valueName = "FRAME",
         .help = "Frame files and folders, glued in this order (with --project: sheet names)"},
        {.setting = Setting::Animation, .option = "--animation", .key = "animations", .type = Animations,
         .valueName = "NAME FRAME...", .help = "An animation: its name, then its frames and folders; repeatable"},
        {.setting = Setting::Fps, .option = "--fps", .key = "fps", .type = Rate, .notWith = Setting::Duration,
         .inAnimation = true, .valueName = "N",
         .help = "Frames per second, decimals allowed (default: 100 ms a frame)"},
        {.setting = Setting::Duration, .option = "--duration", .key = "duration", .type = Whole, .least = 1,
         .most = kMostDuration, .inAnimation = true, .valueName = "MS", .help = "Milliseconds per frame (default 100)"},
        {.setting = Setting::Depfile, .option = "--depfile", .key = "depfile", .type = Path,
         .valueName = "FILE.d", .help = "Also write the files read and written as Makefile dependencies",
         .shapesOutput = false},
    };
}

}  // namespace

// The static is set up on the first call only. C++ makes that setup happen once even if several
// threads make the first call together.
std::span<const SettingInfo> Settings()
{
    static const std::vector<SettingInfo> settings = MakeSettings();
    return settings;
}

// This is a linear search, and the first entry with a matching setting wins. Every enumerator of
// Setting has exactly one entry in MakeSettings, so the search always finds one.
const SettingInfo& SettingOf(Setting setting)
{
    const std::span<const SettingInfo> settings = Settings();
    const auto found = std::find_if(settings.begin(), settings.end(),
                                    [setting](const SettingInfo& info) { return info.setting == setting; });
    // A setting with no entry means the enum and the table disagree. That is a program error, not
    // a user's, so it throws logic_error rather than giving a usage problem.
    if (found == settings.end())
        throw std::logic_error("a setting missing from the table of settings");
    return *found;
}

std::string SettingName(Setting setting, Source source)
{
    const SettingInfo& info = SettingOf(setting);
    // A project file names a setting by its key in quotes: PngLevel gives "pngLevel" with its
    // quotes.
    if (source == Source::Project)
        return "\"" + info.key + "\"";
    // The frames' option is the plain name "frames", which has no dash. Messages therefore name
    // the frames by their value name, "FRAME".
    if (!info.option.starts_with('-'))
        return info.valueName;  // the frames, named by what they are
    // Takes the long form after the last comma: "-o,--output" has its comma at index 2, so
    // substr(3) gives "--output". With no comma, rfind gives npos, npos + 1 wraps to 0, and the
    // whole option stays, as with "--kind".
    return info.option.substr(info.option.rfind(',') + 1);
}

}  // namespace quiltrex
