#pragma once
// Frame data for Godot: a SpriteFrames resource in Godot's text resource
// form (.tres), which an AnimatedSprite2D (Godot 4) or AnimatedSprite
// (Godot 3) plays as it is loaded.
//
// Each distinct rectangle of a page, with the place of its kept pixels in
// the frame, is one AtlasTexture: region the rectangle, margin the kept
// pixels' offset in the frame and how much smaller than the frame they are,
// filter_clip on, so that filtering samples nothing outside the region.
// Frames that share both (aliases of one picture at one place) share one.
// Each page is an external texture, res:// and its path from the Godot root.
//
// Every animation is one of SpriteFrames' animations, looped; without
// animations there is one, "default", of every frame. Its speed is 1000 / the
// shortest duration of its frames, in frames per second. Godot 4 gives each
// frame its duration as a multiple of 1 / speed (its milliseconds / the
// shortest). Godot 3 has no duration of a frame: a frame is listed
// round(duration / shortest) times, so that a duration that is no whole
// multiple of the shortest comes out rounded to one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sheet/Fingerprint.h"
#include "sheet/FrameData.h"
#include "sheet/OutputKinds.h"
#include "sheet/Placement.h"

namespace quiltrex {

// Godot 4 (format=3): Texture2D and AtlasTexture ids written as strings,
// StringName animation names, "duration" per frame.
std::string GodotFramesText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                            std::span<const std::string> sheetPaths, const std::string& dataPath,
                            const FrameDataOptions& options);

// Godot 3 (format=2): whole-number ids, frames repeated for their duration.
std::string Godot3FramesText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                             std::span<const std::string> sheetPaths, const std::string& dataPath,
                             const FrameDataOptions& options);

// The fingerprint is the file's last line, a comment (Godot skips them):
// kGodotFingerprintLead, then FingerprintLine.
inline constexpr std::string_view kGodotFingerprintLead = "; quiltrex-fingerprint: ";
std::string GodotWithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint);

// The fingerprint of a file as written, with data the HashText of the text
// before its line; nothing when its last line holds none.
std::optional<FrameDataRead> ReadGodotFrames(std::string_view text);

// The res:// path of the sheet at sheetPath for frame data at dataPath, with
// godotRoot the folder that res:// stands for ("" for the data's folder);
// nothing when the sheet lies outside that folder.
std::optional<std::string> GodotResourcePath(const std::string& sheetPath, const std::string& dataPath,
                                             const std::string& godotRoot);

// How often Godot 3 lists a frame of duration milliseconds in an animation
// whose shortest frame lasts shortest: round(duration / shortest), halves up.
std::int64_t Godot3Repeats(std::int64_t duration, std::int64_t shortest);

}  // namespace quiltrex
