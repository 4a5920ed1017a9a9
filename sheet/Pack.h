#pragma once
// Packing rectangles of any size onto as few and as small pages as can be.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sheet/Layout.h"
#include "sheet/Placement.h"

namespace quiltrex {

struct PackOptions {
    // As in the grid layouts: each rectangle sits in a cell grown by extrude
    // on every side; cells are at least spacing apart; border runs around
    // each page.
    SheetPadding padding;
    FrameSize maxPage{4096, 4096};  // the largest page, border included
    bool pow2 = false;              // page width and height each a power of two
};

struct PackedRect {
    std::size_t page = 0;
    std::int64_t x = 0;  // where the rectangle's own pixels start on its page, from the top left
    std::int64_t y = 0;
};

struct PackResult {
    std::vector<SheetPage> pages;
    std::vector<PackedRect> places;  // one per size given, in the order given
    // The first rectangle that cannot fit on a page even alone; pages and
    // places are then empty.
    std::optional<std::size_t> tooLarge;
};

// Every size is at least 1 x 1. The same sizes and options always give the
// same result.
PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options);

}  // namespace quiltrex
