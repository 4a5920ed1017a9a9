#pragma once
// Where the frames of a sheet go.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sheet/Placement.h"

namespace quiltrex {

// How the frames are arranged: one column, one row, or a near-square grid
// whose width and height may grow to powers of two; or one row per
// animation (the batch command's), whose width and height may grow too.
enum class SheetShape { VerticalStrip, HorizontalStrip, Square, SquarePow2, Rows, RowsPow2 };

// The shape that the window's three options stand for. forcePow2 grows only
// the square layout; in a strip it has no effect.
SheetShape ShapeOf(bool forcePow2, bool square, bool vertical);

// Room around the frames, in pixels (each at least 0). Every frame sits in a
// cell of its size grown by extrude on each side, where its edge pixels are
// repeated outward; spacing separates neighbouring cells, and border runs
// around the whole sheet. All zero, the frames touch, as in the window.
struct SheetPadding {
    std::int64_t spacing = 0;
    std::int64_t border = 0;
    std::int64_t extrude = 0;
};

struct SheetLayout {
    std::int64_t columns = 0;  // cells per row of the sheet
    std::int64_t rows = 0;     // rows of cells that hold all frames
    std::int64_t width = 0;    // sheet width in pixels
    std::int64_t height = 0;   // sheet height in pixels
    SheetPadding padding;
    // The cell of each frame, counted left to right, then top to bottom, when
    // frames do not simply take one cell after the other (the rows layout);
    // empty: frame k is in cell k.
    std::vector<std::int64_t> cells;
};

// Computes the sheet for frameCount frames of frameWidth x frameHeight pixels
// (all three at least 1). Computed in 64 bits: the caller keeps the padding
// and the frame size within what it can write, and checks that the result
// fits what it wants to allocate and write.
//
// With C columns of cells the sheet is 2 * border + C * (frameWidth + 2 *
// extrude) + (C - 1) * spacing wide, and likewise high with its R rows.
// Square: C = ceil(sqrt(N)) and R = ceil(N / C); SquarePow2 then grows the
// width and the height each to the next power of two, and the grown width
// takes as many columns as fit. The strips are one column or one row of
// exactly N frames.
//
// Rows: one row of cells for each entry of rowLengths, which gives the frames
// of each row in order (the animations' lengths, which add up to frameCount),
// and as many columns as the longest row has frames; the frames of a row fill
// it from the left, and the cells after a shorter row's frames stay empty.
// Without rowLengths, one row of all frames. RowsPow2 then grows the width
// and the height each to the next power of two; the grid stays as it is.
SheetLayout ComputeSheetLayout(std::int64_t frameCount, std::int64_t frameWidth, std::int64_t frameHeight,
                               SheetShape shape, SheetPadding padding = {},
                               std::span<const std::int64_t> rowLengths = {});

// The placements of count frames of one size in the grid of layout: one page
// of the layout's size, and frame k whole in its cell (cell k unless the layout
// says otherwise), cells counted left to right, then top to bottom, columns
// cells to a row. A frame's pixels start extrude pixels into its cell.
SheetPlacements PlaceInGrid(const SheetLayout& layout, FrameSize frame, std::size_t count);

// The smallest power of two not below value (value itself when it is one).
std::int64_t GrowToPowerOfTwo(std::int64_t value);

}  // namespace quiltrex
