#pragma once
// Frame data as a libGDX / Spine texture atlas (".atlas" text, the form that
// libGDX 1.10 and Spine 4 read and write): a page entry for every page of the
// sheet, and under it a region for every frame on that page.
//
//     walk.png                       the page's picture, from the atlas's folder
//     \tsize: 64, 32
//     \tformat: RGBA8888
//     \tfilter: Nearest, Nearest
//     \trepeat: none
//     walk                           a frame: its animation's name, or its own
//     \tindex: 0                     its place in the animation (none for plain frames)
//     \tbounds: 0, 0, 20, 30         its kept pixels on the page, from the top left
//     \toffsets: 2, 1, 24, 32        only when trimmed: left, bottom, source size
//
// Lines are indented with a tab, values separated by ", ", pages by a blank
// line, as libGDX's own packer writes them. The readers (libGDX's
// TextureAtlasData, spine-core's TextureAtlas) take the bottom offset as the
// rows of the source below the kept pixels, an absent "offsets" as "not
// trimmed" and an absent "index" as a plain frame, so that findRegion(name)
// finds a plain frame and findRegions(animation) an animation's frames in
// order.
//
// What the atlas cannot carry: durations (the format has no time; an engine
// plays the regions at a rate it is given), the animations' order among
// themselves, and frame names within an animation (its regions all carry the
// animation's name). Frames that share their pixels (aliases) become
// regions with the same bounds, as libGDX writes its aliases.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sheet/Fingerprint.h"
#include "sheet/FrameData.h"
#include "sheet/OutputKinds.h"
#include "sheet/Placement.h"

namespace quiltrex {

// The header entry that holds the fingerprint: the atlas's first line is
// kSpineFingerprintLead and the fingerprint as one line of JSON. Readers of
// the format skip header entries ("key: value" lines) before the first
// page's name.
inline constexpr std::string_view kSpineFingerprintLead = "quiltrex-fingerprint: ";

// Whether the atlas can name a sheet of this kind as its pages' pictures.
// Only the RGBA PNG: libGDX and the Spine runtimes load PNG (and JPEG) with
// the alpha in it; a BMP or TGA, or a PNG whose alpha lies in a companion
// file, would load without its transparency or not at all.
bool SpineAtlasTakesKind(OutputKind kind);

// The atlas's text for a sheet of one or more pages, page n's picture at
// sheetPaths[n] (named relative to dataPath's folder, as SheetPathFromData
// does), without a fingerprint. Regions are named as described above, plain
// frames by FrameDataNames; the text ends with a newline.
std::string SpineAtlasText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                           std::span<const std::string> sheetPaths, const std::string& dataPath,
                           const FrameDataOptions& options);

// The first name (a page's picture, a region) that the atlas cannot carry as
// it is: an empty one, one that holds ":" (the readers would take its line
// for an entry of the line before), a control character (a line break would
// split it) or begins or ends with a space (the readers trim it away);
// nothing when every name is fine. The batch command refuses such a run.
std::optional<std::string> SpineAtlasUnwritableName(std::span<const std::string> framePaths,
                                                    std::span<const std::string> sheetPaths,
                                                    const std::string& dataPath, const FrameDataOptions& options);

// The text with the fingerprint's header line put before it: byte for byte
// what SpineAtlasText's readers accept.
std::string SpineAtlasWithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint);

// The fingerprint read back from an atlas as SpineAtlasWithFingerprint wrote
// it, with `data` the HashText of the text after the fingerprint's line;
// nothing when the first line is no such fingerprint, or one of another hash
// or shape (anything but what FingerprintJson writes for it).
std::optional<FrameDataRead> ReadSpineAtlas(std::string_view text);

}  // namespace quiltrex
