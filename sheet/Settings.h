#pragma once
// The settings of a sheet, each declared once: the command-line option and the
// project-file key that give it, the values it takes, how --help shows it, and
// whether it shapes the files written. The batch command's options, its
// --help, the checks of a project file's keys and the names that messages give
// settings are all made from this table; the tests hold the smart update's
// fingerprint, the usage text and the README to it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quiltrex {

enum class Setting {
    Output, Kind, Format, Layout, Trim, TrimThreshold, KeepDuplicates, MaxSize, Pow2, Spacing, Border, Extrude,
    Bleed, PngLevel, Data, DataFormat, GodotRoot, FrameName, Depfile, Frames, Animation, Fps, Duration,
};

// Which front-end asked: messages name a setting as it does.
enum class Source { CommandLine, Project };

// The values a setting takes, as a project file writes them.
enum class ValueType {
    Path,        // a string that is not empty, from the project file's folder
    Text,        // any string
    Choice,      // one of choices
    Whole,       // a whole number from least to most
    Rate,        // a number of frames per second, more than 0
    Flag,        // true or false
    PageSize,    // a page's largest size: "N" (N x N) or "WxH"; a project file may give N as a number
    Paths,       // a list of paths, not empty
    Animations,  // a list of animations, not empty: objects with kAnimationNameKey and the settings inAnimation
};

struct SettingInfo {
    Setting setting;
    std::string option;  // on the command line, as CLI11 takes it ("-o,--output"); a plain name for the frames
    std::string key;     // in a project file
    ValueType type;
    std::int64_t least = 0;  // Whole: the range
    std::int64_t most = 0;
    std::vector<std::string> choices;  // Choice: in the order messages list them
    std::optional<Setting> notWith;    // may not be given together with this later one
    bool required = false;             // every sheet gives it
    bool inAnimation = false;          // also a key of each animation of a project file
    std::string valueName;             // --help's name for the value: "0..9"
    std::string help;                  // --help's line
    // Whether it changes the files written (the sheet, its companion, the
    // frame data): the smart update must then build the sheet again.
    bool shapesOutput = true;
};

// Every setting once, in the order --help lists the options.
std::span<const SettingInfo> Settings();

const SettingInfo& SettingOf(Setting setting);

// "--png-level" on the command line, "\"pngLevel\"" (quoted) in a project file.
std::string SettingName(Setting setting, Source source);

// The key of an animation's name in a project file.
inline constexpr const char* kAnimationNameKey = "name";

}  // namespace quiltrex
