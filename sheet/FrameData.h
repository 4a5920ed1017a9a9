#pragma once
// Frame data for game engines: where each frame of a glued sheet lies, as JSON
// in the TexturePacker layout that Phaser, PixiJS and many others read beside
// the sheet ("JSON (Hash)", or "JSON (Array)" for Phaser's array loader).

#include <span>
#include <string>

#include "sheet/GlueFrames.h"

namespace quiltrex {

enum class FrameDataFormat {
    Hash,   // "frames" is an object keyed by frame name
    Array,  // "frames" is an array; each entry carries its name as "filename"
};

// The JSON text, ending in a newline, for the sheet that GlueFrames wrote at
// sheetPath from framePaths with the given kind, and reported through info.
// dataPath is where the JSON is going to be written; meta.image names the
// sheet relative to its folder (see SheetPathFromData).
//
// A frame's name is the last component of its path (after the last "/").
// Bytes that are not valid UTF-8 become U+FFFD, each maximal invalid run one
// replacement character, so the text is always valid UTF-8.
//
// Hash keys stay unique and keep the frames' order: the first frame of a name
// keeps it, the n-th repeat of it becomes "NAME#n" ("walk.tga", "walk.tga#1",
// "walk.tga#2"), taking the next free number instead when "NAME#n" is the
// name of some frame in the list or already a key. The array format keeps
// every name unchanged.
//
// Builds everything with nlohmann::json; exceptions come only from running
// out of memory.
std::string FrameDataJson(std::span<const std::string> framePaths, const SheetInfo& info, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, FrameDataFormat format);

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
