#pragma once
// Packing rectangles of any size onto as few and as small pages as it can:
// the layout of frames that differ in size (trimmed frames, say). A pure
// function: sizes in, pages and places out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sheet/Layout.h"
#include "sheet/Placement.h"

namespace quiltrex {

struct PackOptions {
    // As in the grid layouts: each rectangle sits in a cell grown by extrude on
    // every side; cells are at least spacing apart; border runs around each page.
    SheetPadding padding;
    FrameSize maxPage{4096, 4096};  // the largest page, border included
    bool pow2 = false;              // page width and height each a power of two (and still within maxPage)
    bool threads = true;            // the search may take a second thread; the result is the same without
};

struct PackedRect {
    std::size_t page = 0;
    std::int64_t x = 0;  // where the rectangle's own pixels start on its page (inside its extrusion), from the top left
    std::int64_t y = 0;
};

struct PackResult {
    std::vector<SheetPage> pages;         // each page's size
    std::vector<PackedRect> places;       // one per size given, in the order given
    std::optional<std::size_t> tooLarge;  // the first rectangle (in the order given) that cannot fit on a page even alone; then pages and places are empty
};

// Places every rectangle of sizes (each at least 1 x 1) on pages of at most
// options.maxPage. A page is filled as full as the packer can make it before
// the next one is begun, and the last page is the smallest that the packer
// finds for the rectangles left for it; a single page is the smallest it
// finds for all of them. Rectangles are never turned.
//
// MaxRects (free space kept as the maximal empty rectangles, each rectangle
// put where a rule such as best short side fit scores it best), run over
// several sort orders, rules and bin sizes: the size of a page is part of the
// search. The search is bounded by a fixed amount of work, counted, not
// timed, so the result is the same on every machine: the same sizes and
// options always give the same result, and a reordering of the sizes gives
// the same pages.
PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options);

// A rectangle of no group (see below).
inline constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

// The same, keeping groups of rectangles together: groups[i] is the group of
// rectangle i (any number), or kNoGroup; rectangles past its end are of none.
// The rectangles of a group that fits on a page by itself all go on one
// page: where filling a page would leave part of such a group for the next,
// the page is filled again without that group, which goes whole onto a later
// page. A group that fits on no page by itself is placed as if it were none.
// Still the same sizes, groups and options always give the same result.
PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options,
                          std::span<const std::size_t> groups);

}  // namespace quiltrex
