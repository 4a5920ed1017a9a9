#pragma once
// The pack layout: each frame's kept pixels (its margins trimmed, when asked),
// identical ones stored once, packed onto pages of any size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "sheet/Pack.h"
#include "sheet/Placement.h"

namespace quiltrex {

struct PackLayoutOptions {
    PackOptions pack;
    bool trim = false;         // cut each frame's transparent margins
    int trimThreshold = 0;     // pixels of at most this alpha count as transparent when trimming
    bool keepDuplicates = false;  // store every frame, even one whose kept pixels another frame has
    // Runs of frames to keep on one page (the animations): the length of
    // each, one after the other from frame 0 on.
    std::vector<std::size_t> together;
};

struct PackedSheet {
    SheetPlacements placements;
    // The first frame, in list order, whose kept pixels fit on no page even
    // alone; the placements then have no pages, and each frame only its
    // source size, its kept rectangle and the frame it shares pixels with.
    std::optional<std::size_t> tooLarge;
    // The first run of together whose frames lie on more than one page: one
    // that fits on no page by itself.
    std::optional<std::size_t> split;
};

// The rectangle of a frame that the sheet keeps: the whole frame, or with
// trim the smallest rectangle that holds every pixel of more than threshold
// alpha. A frame with no such pixel keeps its top-left pixel, so that
// engines still show it at its size.
PixelRect KeptPixels(const PixelBuffer& frame, bool trim, int threshold);

// Lays out the frames, decoded in list order. A frame whose kept pixels are
// byte for byte those of an earlier frame shares that frame's place
// (sharesWith the first of them) unless keepDuplicates.
//
// Where the frames take more than one page and that would put the frames of
// a run of together on several pages, they are packed again with each run
// that fits on a page by itself kept on one page. The kept pixels that
// frames of several runs share are then stored once on each page that one
// of those runs lies on (sharesWith the first frame on that page), so that
// each run is whole on its page. Frames packed the first way are left as
// they are: a run spread only when it must be.
PackedSheet LayOutPacked(std::span<const PixelBuffer> frames, const PackLayoutOptions& options);

}  // namespace quiltrex
