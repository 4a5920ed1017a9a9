#pragma once
// Failures of a glue run and of building a sheet, as values: what went wrong,
// with the frame or file it concerns. One table (FailureTexts) turns a
// failure into the texts the user reads; only the front-ends show them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Errors.h"
#include "sheet/Placement.h"

namespace quiltrex {

enum class SheetError {
    NoFrames,        // nothing to glue
    RowsMismatch,    // the rows hold count frames, not frames
    UnknownKind,     // no output kind numbered count
    WouldOverwrite,  // the output at path is the file other
    FrameNotLoaded,  // frame (at path) could not be loaded; cause says why when its reader can
    OtherSize,       // frame (at path) is not of the first frame's size
    TooLarge,        // a page of size is more than format can hold
    NoMemory,        // no room for a page of size
    FileFailed,      // the file at path could not be written (cause), or read
    FrameTooLarge,   // frame (at path) keeps size pixels, which fit on no page of at most limit
    PagesNeedName,   // the frames need count pages of at most limit, and the name path has no {n}
    AnimationTooLarge,  // the animation named path fits on no page of at most limit, and must lie on one
};

struct SheetFailure {
    SheetError code = SheetError::FileFailed;
    ErrorCode cause = ErrorCode::Ok;
    std::optional<std::size_t> frame;  // the frame concerned, counted from 0 in sheet order
    std::string path;                  // the frame's or the file's path
    std::string other;                 // WouldOverwrite: the file that would be overwritten
    std::int64_t count = 0;            // RowsMismatch: frames in rows; UnknownKind: the number
    std::int64_t frames = 0;           // RowsMismatch: frames given
    SheetPage size;                    // TooLarge, NoMemory, FrameTooLarge; OtherSize: the frame's
    SheetPage limit;                   // FrameTooLarge, PagesNeedName, AnimationTooLarge: the largest page; OtherSize: the first frame's size
    const char* format = "";           // TooLarge: the format as messages name it
    int reason = 0;                    // why the system refused the file, as SystemReasonText tells it
};

// The texts of a failure, in the order they are shown: most give one, a
// frame that its reader refused gives the reader's text first.
std::vector<std::string> FailureTexts(const SheetFailure& failure);

// The system's reason for a failure, for a line after its texts where the
// batch command shows them ("art/a.png: Permission denied"); nothing when
// none is known, or when the texts already say it ("File … not found!" for
// a file that is not there). The window shows the texts alone.
std::optional<std::string> FailureReason(const SheetFailure& failure);

// The texts of every failure, in order.
std::vector<std::string> FailureTexts(const std::vector<SheetFailure>& failures);

// What the batch command tells on a further line, after a failure's texts,
// where those leave out what it knows: which frame is of another size.
std::optional<std::string> FailureDetail(const SheetFailure& failure);

}  // namespace quiltrex
