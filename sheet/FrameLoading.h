#pragma once
// Loading the frames of a glue run. Every frame file is read and checked in
// list order, and each frame of the sheet's frame size is decoded straight
// into its cell of the sheet, wherever the sheet is held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/Errors.h"
#include "imaging/FrameFile.h"
#include "imaging/PixelTarget.h"
#include "sheet/Layout.h"

namespace quiltrex {

struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct HeaderCheck {
    FrameSize size;                     // the first frame's, when its header was read
    std::optional<std::size_t> failed;  // the first frame in list order whose header failed
    ErrorCode error = ErrorCode::Ok;    // how it failed
    bool sameSize = true;               // every header read before it gave the first frame's size

    bool Passed() const { return !failed && sameSize; }
};

// Checks every frame file in list order from its header alone, before any
// room is made for the sheet: that it exists, is a regular file that can be
// read, and has a header that its reader takes, and which frames have the
// first frame's size. Stops at the first that fails, as loading it would
// fail at its header (with NotAFrameFileName for a name whose format is not
// among formats). Reads no more than the first bytes of each file.
HeaderCheck CheckFrameHeaders(std::span<const std::string> paths, FrameFormats formats);

// Where the frames go: the pixels of a sheet of the layout's size, frame k in
// the cell that CellOf gives, counted from the top left of the picture.
struct FrameCells {
    PixelTarget sheet;
    SheetLayout layout;
};

struct LoadReport {
    std::optional<std::size_t> failed;  // the first frame in list order that could not be loaded
    ErrorCode error = ErrorCode::Ok;    // what stopped it
    bool sameSize = true;               // every frame read had the size given
};

// Loads every frame in list order and stops at the first that cannot be
// loaded (a name whose format is not among formats included); the frames
// after it are not read. A frame of the given size goes
// into its cell. Any other frame, and every frame when cells is null, is
// decoded aside and dropped, so that a damaged file is found as it would be
// when kept. Reports exactly what loading one frame after the other would,
// however the work is shared out.
// With oneThread, no second thread helps.
LoadReport LoadFrames(std::span<const std::string> paths, FrameSize size, const FrameCells* cells,
                      FrameFormats formats, bool oneThread = false);

}  // namespace quiltrex
