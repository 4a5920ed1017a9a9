#pragma once
// Where the frames of a sheet go.

#include <cstdint>

namespace quiltrex {

struct SheetLayout {
    std::int64_t columns = 0;  // frames per row of the sheet
    std::int64_t rows = 0;     // rows of frames that hold all frames
    std::int64_t width = 0;    // sheet width in pixels
    std::int64_t height = 0;   // sheet height in pixels
};

// Computes the sheet for frameCount frames of frameWidth x frameHeight pixels
// (all three at least 1). Computed in 64 bits: the caller checks that the
// result fits what it wants to allocate and write.
//
// Square layout: ceil(sqrt(N)) columns and ceil(N / columns) rows; with
// forcePow2 the width and the height each grow to the next power of two, and
// the grown width takes as many columns as fit. Rectangle layout: one column
// (vertical) or one row (horizontal) of exactly N frames; forcePow2 has no
// effect there.
SheetLayout ComputeSheetLayout(std::int64_t frameCount, std::int64_t frameWidth, std::int64_t frameHeight,
                               bool forcePow2, bool square, bool vertical);

// The smallest power of two not below value (value itself when it is one).
std::int64_t GrowToPowerOfTwo(std::int64_t value);

}  // namespace quiltrex
