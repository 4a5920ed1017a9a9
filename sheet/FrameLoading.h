#pragma once
// Loading the frames of a glue run. Every frame file is read and checked in
// list order, and each frame's kept pixels go to their placement on the
// sheet, wherever the sheet is held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/FrameFile.h"
#include "imaging/PixelTarget.h"
#include "sheet/Fingerprint.h"
#include "sheet/Placement.h"

namespace quiltrex {

struct HeaderCheck {
    std::vector<FrameSize> sizes;       // each frame's, up to the first whose header failed
    std::optional<std::size_t> failed;  // the first frame in list order whose header failed
    ErrorCode error = ErrorCode::Ok;    // how it failed
    int reason = 0;                     // CannotReadFile: why, as SystemReasonText tells it
    // The first frame whose size is not the first frame's, among those read.
    std::optional<std::size_t> otherSize;

    bool Passed() const { return !failed && !otherSize; }
};

// Checks every frame file in list order from its header alone, before any
// room is made for the sheet: that it exists, is a regular file that can be
// read, and has a header that its reader takes, and the size it gives. Stops at the first that fails, as loading it would
// fail at its header (with NotAFrameFileName for a name whose format is not
// among formats). Reads no more than the first bytes of each file.
HeaderCheck CheckFrameHeaders(std::span<const std::string> paths, FrameFormats formats);

// What a frame file held when it was loaded: the hash of the very bytes that
// were decoded, and the file's stamp from before they were read.
struct FrameContent {
    std::string hash;
    std::optional<FileStamp> stamp;
};

// Where the frames go: the pixels of each page of a sheet, and each frame's
// placement on them. Without pages, the frames are only checked. With
// contents (as many as the frames), each frame loaded also gets its content
// there, from the same read.
struct FrameTargets {
    std::vector<PixelTarget> pages;
    const SheetPlacements* placements = nullptr;
    std::vector<FrameContent>* contents = nullptr;
};

struct LoadReport {
    std::optional<std::size_t> failed;  // the first frame in list order that could not be loaded
    ErrorCode error = ErrorCode::Ok;    // what stopped it
    int reason = 0;                     // CannotReadFile: why, as SystemReasonText tells it
    bool sameSize = true;               // every frame read had the size of its placement
};

// Loads every frame in list order and stops at the first that cannot be
// loaded (a name whose format is not among formats included); the frames
// after it are not read. A frame of its placement's source size has its kept
// pixels put in place, and their edges extruded, unless it shares another
// frame's. Any other frame, and every frame when there are no pages, is decoded
// aside and dropped, so that a damaged file is found as it would be when
// kept. Reports exactly what loading one frame after the other would,
// however the work is shared out.
// With oneThread, no second thread helps.
LoadReport LoadFrames(std::span<const std::string> paths, const FrameTargets& targets, FrameFormats formats,
                      bool oneThread = false);

// Frames decoded each into a buffer of its own, for a layout that must see
// their pixels before it can place them: in list order, up to the first that
// could not be loaded, which report names as LoadFrames would. With contents,
// each frame loaded also gets its content there, from the same read.
// sizes, when given, are the frames' sizes as their headers were checked:
// the frames that still have them share one block, which the result keeps.
struct DecodedFrames {
    ByteBlock block;  // the pixels of the frames that share one, in list order
    std::vector<PixelBuffer> frames;
    LoadReport report;
};
DecodedFrames DecodeFrames(std::span<const std::string> paths, FrameFormats formats,
                           std::vector<FrameContent>* contents, bool oneThread = false,
                           std::span<const FrameSize> sizes = {});

// Copies the pixels of rectangle kept of a decoded frame to the target, in
// the target's order.
void CopyPixels(const PixelBuffer& frame, const PixelRect& kept, const PixelTarget& to);

// Puts the kept pixels of decoded frame k in their place on page (the page of
// its placement), and extrudes their edges as the placements say.
void PlaceDecodedFrame(const PixelBuffer& frame, const SheetPlacements& placements, std::size_t k,
                       const PixelTarget& page);

}  // namespace quiltrex
