#pragma once
// Frame data for game engines: where each frame of a glued sheet lies, as JSON
// in the TexturePacker layout that Phaser, PixiJS and many others read beside
// the sheet ("JSON (Hash)", or "JSON (Array)" for Phaser's array loader).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sheet/Fingerprint.h"
#include "sheet/OutputKinds.h"
#include "sheet/Placement.h"

namespace quiltrex {

enum class FrameDataFormat {
    Hash,   // "frames" is an object keyed by frame name
    Array,  // "frames" is an array; each entry carries its name as "filename"
    // One file for every page (Phaser's multiatlas): "textures" holds each
    // page's image, size and frames, as an array in the form above.
    Multiatlas,
    Godot,   // a Godot 4 SpriteFrames resource (sheet/GodotFrames.h)
    Godot3,  // the same for Godot 3
    Spine,   // a libGDX / Spine texture atlas (sheet/SpineAtlas.h)
    // Formats that are no JSON follow here, each a row of DataFormats().
};

// A frame's time on screen when nothing else is said, in milliseconds.
inline constexpr std::int64_t kDefaultFrameDuration = 100;

// One animation of the sheet: a run of frames that follow one another.
struct FrameDataAnimation {
    std::string name;
    std::size_t first = 0;  // the index of its first frame in the sheet
    std::size_t count = 0;  // how many frames it has, at least 1
};

struct FrameDataOptions {
    FrameDataFormat format = FrameDataFormat::Hash;
    // Each frame's duration in milliseconds, in frame order; a frame past the
    // end has kDefaultFrameDuration.
    std::vector<std::int64_t> durations;
    // The animations in the order given, their frames one after the other
    // from frame 0 on; empty for a sheet of plain frames.
    std::vector<FrameDataAnimation> animations;
    // How frames are named (see FrameNamePattern); empty for the default names.
    std::string namePattern;
    // What the sheet was made from, for meta.fingerprint; none when null.
    const Fingerprint* fingerprint = nullptr;
    // The Godot formats: the folder that res:// stands for; empty for the
    // data file's own folder.
    std::string godotRoot;
};

// The JSON text, ending in a newline, for the sheet that GlueFrames wrote at
// sheetPath from framePaths with the given kind, with its placements: each
// frame's rectangle on the sheet, the place of its kept pixels in the frame
// ("spriteSourceSize", "trimmed" when they are not the whole frame) and the
// frame's own size ("sourceSize").
// dataPath is where the JSON is going to be written; meta.image names the
// sheet relative to its folder (see SheetPathFromData).
//
// Every frame entry ends with its "duration" in milliseconds. With
// animations, meta.frameTags lists each as {name, from, to, direction:
// "forward"} (Aseprite's form: the indices of its first and last frames), and
// the top-level "animations" maps each name to its frames' names in order
// (PixiJS's form).
//
// The frames' names are those of FrameDataNames. Builds everything with
// nlohmann::json; exceptions come only from running out of memory.
std::string FrameDataJson(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, const FrameDataOptions& options);

// One file of frame data, and its text.
struct FrameDataFile {
    std::string path;
    std::string text;
};

// The frame data of a sheet of one or more pages, page n's picture at
// sheetPaths[n]: in hash and array form a file for each page, page n's at
// dataPaths[n], each listing the frames on its page in frame order, and,
// with more than one page, the other pages' files (as paths from its folder)
// in meta.related_multi_packs, which PixiJS follows; an animation is listed
// in the file of the page that holds all its frames (an engine finds the
// frames of an animation in one file), its frameTags counting the frames of
// the whole sheet, as the default names of frames in animations do. In multiatlas form one file, at dataPaths[0], with each page in
// "textures" and the animations at the top level. A format that is no JSON
// writes one file, at dataPaths[0], by its own writer (DataFormats). The
// fingerprint goes in the first file. For one page in hash or array form,
// this is FrameDataJson.
std::vector<FrameDataFile> FrameDataFiles(std::span<const std::string> framePaths, const SheetPlacements& sheet,
                                          OutputKind kind, std::span<const std::string> sheetPaths,
                                          std::span<const std::string> dataPaths, const FrameDataOptions& options);

// The first file's text of FrameDataFiles, as written without a fingerprint,
// with fingerprint in it: byte for byte the text that FrameDataFiles writes
// with options.fingerprint, without making the frame data again.
std::string WithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint);

// The same for plain frames of the default duration, named by their files.
std::string FrameDataJson(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, FrameDataFormat format);

// The frames' names in the frame data, in frame order: the keys of "frames"
// in hash form, the "filename"s in array form, the names in "animations".
//
// By default a frame's name is the last component of its path (after the last
// "/"), or with animations its index in the sheet ("0", "1", ...). A name
// pattern gives each frame the pattern with its fields filled in. Bytes that
// are not valid UTF-8 become U+FFFD, each maximal invalid run one
// replacement character, so the names are always valid UTF-8.
//
// Names stay unique and keep the frames' order: the first frame of a name
// keeps it, the n-th repeat of it becomes "NAME#n" ("walk.tga", "walk.tga#1",
// "walk.tga#2"), taking the next free number instead when "NAME#n" is the
// name of some frame in the list or already taken. That holds in hash form
// always, and in array form with animations or a pattern; plain array data
// keeps every file name unchanged.
std::vector<std::string> FrameDataNames(std::span<const std::string> framePaths, const FrameDataOptions& options);

// The text as the frame data gives it: every maximal run of bytes that does
// not begin a well-formed UTF-8 sequence replaced by U+FFFD ("\xE2\x82" is
// one run, "\xFF\xFE" two). Overlong forms, surrogates and code points above
// U+10FFFF are refused. Two texts that differ only in such runs come out
// equal.
std::string ValidUtf8(const std::string& text);

// A frame-name pattern: text in which {animation} stands for the frame's
// animation ("" without animations), {file} for its file name without the
// extension, {ext} for the extension without the dot ("" when the name has no
// dot), {index} for the frame's index in the sheet. Any other "{" opens an
// unknown field: UnknownPatternField gives the first, from its "{" up to and
// with its "}" (or to the end of the pattern when none follows), and nothing
// when every field is known. A "}" outside a field stands for itself.
std::optional<std::string> UnknownPatternField(const std::string& pattern);

// The pattern with the fields of one frame filled in; unknown fields are
// kept as written.
std::string ExpandFrameName(const std::string& pattern, const std::string& animation, const std::string& framePath,
                            std::size_t index);

// How the JSON written at dataPath names the sheet at sheetPath: a path
// relative to the JSON's folder, "/" separated, as engines resolve it against
// the JSON's own location.
//
// When the sheet lies in that folder or below it, the path is worked out from
// the names alone ("walk.png", "img/walk.png"), so that symbolic links inside
// the folder stay as they were named. Otherwise, or when either path holds a
// ".." component (whose meaning depends on symbolic links), it is
// std::filesystem::relative from the JSON's folder, which resolves links as
// the file system does ("../walk.png"). When no relative path can be had, it
// is the sheet's absolute path.
std::string SheetPathFromData(const std::string& sheetPath, const std::string& dataPath);

}  // namespace quiltrex
