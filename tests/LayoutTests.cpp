// The sheet layout: grid and pixel size for a frame count, a frame size and
// the layout options. All expected numbers are worked out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sheet/Layout.h"

namespace quiltrex {
namespace {

// A frame's top-left corner on the sheet, worked out by hand.
struct Corner {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

constexpr bool kPow2 = true;
constexpr bool kNoPow2 = false;

enum class Shape { Vertical, Horizontal, Square };

struct LayoutCase {
    const char* name;
    std::int64_t frames;
    std::int64_t frameWidth;
    std::int64_t frameHeight;
    Shape shape;
    bool pow2;
    std::int64_t columns;
    std::int64_t rows;
    std::int64_t width;
    std::int64_t height;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, GridAndSheetSize)
{
    const LayoutCase& c = GetParam();
    // The window's three options, through the shape they stand for.
    const SheetShape shape = ShapeOf(c.pow2, c.shape == Shape::Square, c.shape == Shape::Vertical);
    const SheetLayout layout = ComputeSheetLayout(c.frames, c.frameWidth, c.frameHeight, shape);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
}

constexpr std::int64_t kMax32 = 2147483647;  // the largest frame side

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layout, LayoutTable, testing::Values(
    // One frame: the sheet is the frame, except for power-of-two growth in a square.
    LayoutCase{"OneFrameVertical",            1, 100, 60, Shape::Vertical,   kNoPow2, 1, 1, 100, 60},
    LayoutCase{"OneFrameVerticalPow2",        1, 100, 60, Shape::Vertical,   kPow2,   1, 1, 100, 60},
    LayoutCase{"OneFrameHorizontal",          1, 100, 60, Shape::Horizontal, kNoPow2, 1, 1, 100, 60},
    LayoutCase{"OneFrameHorizontalPow2",      1, 100, 60, Shape::Horizontal, kPow2,   1, 1, 100, 60},
    LayoutCase{"OneFrameSquare",              1, 100, 60, Shape::Square,     kNoPow2, 1, 1, 100, 60},
    LayoutCase{"OneFrameSquarePow2",          1, 100, 60, Shape::Square,     kPow2,   1, 1, 128, 64},
    LayoutCase{"PowerOfTwoFrameStays",        1, 64, 32,  Shape::Square,     kPow2,   1, 1, 64, 32},
    LayoutCase{"TwoFramesSideBySide",         2, 100, 60, Shape::Square,     kNoPow2, 2, 1, 200, 60},
    LayoutCase{"FiveSquare",                  5, 100, 100, Shape::Square,    kNoPow2, 3, 2, 300, 200},
    LayoutCase{"FiveSquarePow2",              5, 100, 100, Shape::Square,    kPow2,   5, 1, 512, 128},
    LayoutCase{"NineSquare",                  9, 100, 100, Shape::Square,    kNoPow2, 3, 3, 300, 300},
    LayoutCase{"NineSquarePow2",              9, 100, 100, Shape::Square,    kPow2,   5, 2, 512, 256},
    LayoutCase{"SixteenSquare",               16, 10, 10,  Shape::Square,    kNoPow2, 4, 4, 40, 40},
    LayoutCase{"SeventeenSquare",             17, 10, 10,  Shape::Square,    kNoPow2, 5, 4, 50, 40},
    LayoutCase{"ThreeVertical",               3, 30, 20,  Shape::Vertical,   kNoPow2, 1, 3, 30, 60},
    LayoutCase{"ThreeVerticalPow2Ignored",    3, 30, 20,  Shape::Vertical,   kPow2,   1, 3, 30, 60},
    LayoutCase{"ThreeHorizontal",             3, 30, 20,  Shape::Horizontal, kNoPow2, 3, 1, 90, 20},
    LayoutCase{"ThreeHorizontalPow2Ignored",  3, 30, 20,  Shape::Horizontal, kPow2,   3, 1, 90, 20},
    // More than 1024 frames: exact ceilings of the square root and of the rows.
    LayoutCase{"Frames1025",                  1025, 1, 1, Shape::Square,     kNoPow2, 33, 32, 33, 32},
    LayoutCase{"Frames1089PerfectSquare",     1089, 1, 1, Shape::Square,     kNoPow2, 33, 33, 33, 33},
    LayoutCase{"Frames1090",                  1090, 1, 1, Shape::Square,     kNoPow2, 34, 33, 34, 33},
    LayoutCase{"Frames1100",                  1100, 2, 3, Shape::Square,     kNoPow2, 34, 33, 68, 99},
    LayoutCase{"Frames1100Pow2",              1100, 1, 1, Shape::Square,     kPow2,   64, 18, 64, 32},
    LayoutCase{"Frames1100Vertical",          1100, 2, 3, Shape::Vertical,   kNoPow2, 1, 1100, 2, 3300},
    LayoutCase{"Frames1100Horizontal",        1100, 2, 3, Shape::Horizontal, kNoPow2, 1100, 1, 2200, 3},
    // 2^24 + 1 rounds to 2^24 in single precision; its root still needs 4097 columns.
    LayoutCase{"SquareRootBeyondFloat",       16777217, 1, 1, Shape::Square, kNoPow2, 4097, 4096, 4097, 4096},
    // 4097 * 4096 + 1 frames: 4096.0002 rows, which single precision rounds down.
    LayoutCase{"RowsBeyondFloat",             16781313, 1, 1, Shape::Square, kNoPow2, 4097, 4097, 4097, 4097},
    // 10^16 + 1 has a root that double precision rounds to exactly 10^8.
    LayoutCase{"PerfectSquareInDouble",       10000000000000000, 1, 1, Shape::Square, kNoPow2,
               100000000, 100000000, 100000000, 100000000},
    LayoutCase{"SquareRootBeyondDouble",      10000000000000001, 1, 1, Shape::Square, kNoPow2,
               100000001, 100000000, 100000001, 100000000},
    // Sizes beyond 32 bits come out exact, without wrapping.
    LayoutCase{"LargestFrameSquare",          1, kMax32, kMax32, Shape::Square, kNoPow2, 1, 1, kMax32, kMax32},
    LayoutCase{"LargestFrameSquarePow2",      1, kMax32, kMax32, Shape::Square, kPow2,
               1, 1, 2147483648, 2147483648},
    LayoutCase{"TwoLargestFramesPow2",        2, kMax32, 5, Shape::Square, kPow2, 2, 1, 4294967296, 8},
    LayoutCase{"HugeHorizontal",              4294967296, kMax32, kMax32, Shape::Horizontal, kNoPow2,
               4294967296, 1, 9223372032559808512, kMax32},
    LayoutCase{"HugeVertical",                4294967296, kMax32, kMax32, Shape::Vertical, kNoPow2,
               1, 4294967296, kMax32, 9223372032559808512},
    LayoutCase{"HugeSquare",                  4294967296, kMax32, kMax32, Shape::Square, kNoPow2,
               65536, 65536, 140737488289792, 140737488289792},
    LayoutCase{"HugeSquarePow2",              4294967296, kMax32, kMax32, Shape::Square, kPow2,
               65536, 65536, 140737488355328, 140737488355328},
    LayoutCase{"CountOf2To62",                4611686018427387904, 1, 1, Shape::Square, kNoPow2,
               2147483648, 2147483648, 2147483648, 2147483648},
    LayoutCase{"CountOf2To62PlusOne",         4611686018427387905, 1, 1, Shape::Square, kNoPow2,
               2147483649, 2147483648, 2147483649, 2147483648}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });
// clang-format on

// Spacing, border and extrusion: the sheet's size and where a frame's own
// pixels begin, worked out by hand from the cell sizes.
struct PaddedCase {
    const char* name;
    std::int64_t frames;
    std::int64_t frameWidth;
    std::int64_t frameHeight;
    SheetShape shape;
    SheetPadding padding;  // spacing, border, extrude
    std::int64_t columns;
    std::int64_t rows;
    std::int64_t width;
    std::int64_t height;
    std::size_t frame;  // the frame whose corner is checked
    Corner corner;
};

std::ostream& operator<<(std::ostream& out, const PaddedCase& c) { return out << c.name; }

class PaddedLayoutTable : public testing::TestWithParam<PaddedCase> {};

TEST_P(PaddedLayoutTable, SheetSizeAndFrameCorner)
{
    const PaddedCase& c = GetParam();
    const SheetLayout layout = ComputeSheetLayout(c.frames, c.frameWidth, c.frameHeight, c.shape, c.padding);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    const SheetPlacements placed = PlaceInGrid(layout, {std::int32_t(c.frameWidth), std::int32_t(c.frameHeight)},
                                               std::size_t(c.frames));
    const FramePlacement& corner = placed.frames.at(c.frame);
    EXPECT_EQ(corner.x, c.corner.x);
    EXPECT_EQ(corner.y, c.corner.y);
    EXPECT_EQ(corner.OnPage(), (PixelRect{c.corner.x, c.corner.y, c.frameWidth, c.frameHeight}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layout, PaddedLayoutTable, testing::Values(
    // 3 + 1 + 30 + 1 + 3 = 38 wide; 3 + 3 x (1 + 20 + 1) + 2 x 2 + 3 = 76 high;
    // frame 2 below two cells of 22 and two gaps of 2.
    PaddedCase{"VerticalAll",       3, 30, 20, SheetShape::VerticalStrip,   {2, 3, 1}, 1, 3, 38, 76, 2, {4, 52}},
    PaddedCase{"HorizontalSpacing", 3, 30, 20, SheetShape::HorizontalStrip, {2, 0, 0}, 3, 1, 94, 20, 2, {64, 0}},
    PaddedCase{"HorizontalExtrude", 2, 2, 2,   SheetShape::HorizontalStrip, {0, 0, 1}, 2, 1, 8, 4, 1, {5, 1}},
    PaddedCase{"BorderOnly",        1, 5, 4,   SheetShape::Square,          {7, 2, 0}, 1, 1, 9, 8, 0, {2, 2}},
    // Cells of 34, pitch 36: 2 + 4 x 34 + 3 x 2 = 144 by 2 + 3 x 34 + 2 x 2 = 108.
    PaddedCase{"SquareAll",         10, 32, 32, SheetShape::Square,         {2, 1, 1}, 4, 3, 144, 108, 5, {38, 38}},
    // 144 grows to 256, which holds 7 cells of pitch 36 (2 + 7 x 34 + 6 x 2 = 252);
    // 2 rows: 2 + 2 x 34 + 2 = 72 grows to 128. Frame 9 is in column 2 of row 1.
    PaddedCase{"SquareAllPow2",     10, 32, 32, SheetShape::SquarePow2,     {2, 1, 1}, 7, 2, 256, 128, 9, {74, 38}},
    // The border alone pushes 64 to 66, which grows to 128 and still holds one cell.
    PaddedCase{"BorderPastPow2",    1, 64, 64,  SheetShape::SquarePow2,     {0, 1, 0}, 1, 1, 128, 128, 0, {1, 1}}),
    [](const testing::TestParamInfo<PaddedCase>& test) { return std::string(test.param.name); });
// clang-format on

// The rows layout: one row of cells per animation, as many columns as the
// longest has frames; the grid, the sheet's size and several frames' corners
// worked out by hand.
struct RowsCase {
    const char* name;
    std::int64_t frames;
    std::vector<std::int64_t> rowLengths;
    std::int64_t frameWidth;
    std::int64_t frameHeight;
    bool pow2;
    SheetPadding padding;  // spacing, border, extrude
    std::int64_t columns;
    std::int64_t rows;
    std::int64_t width;
    std::int64_t height;
    std::vector<std::pair<std::size_t, Corner>> corners;  // frame, its top-left corner
};

std::ostream& operator<<(std::ostream& out, const RowsCase& c) { return out << c.name; }

class RowsLayoutTable : public testing::TestWithParam<RowsCase> {};

TEST_P(RowsLayoutTable, GridSizeAndCorners)
{
    const RowsCase& c = GetParam();
    const SheetLayout layout = ComputeSheetLayout(c.frames, c.frameWidth, c.frameHeight,
                                                  c.pow2 ? SheetShape::RowsPow2 : SheetShape::Rows, c.padding,
                                                  c.rowLengths);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    const SheetPlacements placed =
        PlaceInGrid(layout, {std::int32_t(c.frameWidth), std::int32_t(c.frameHeight)}, std::size_t(c.frames));
    for (const auto& [frame, corner] : c.corners) {
        const FramePlacement& found = placed.frames.at(frame);
        EXPECT_EQ(found.x, corner.x) << "frame " << frame;
        EXPECT_EQ(found.y, corner.y) << "frame " << frame;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layout, RowsLayoutTable, testing::Values(
    // Rows of 2, 4 and 1 frames of 10 x 6: 4 columns, 3 rows, 40 x 18. Frame 2
    // starts the second row, frame 6 the third.
    RowsCase{"Uneven", 7, {2, 4, 1}, 10, 6, false, {},
             4, 3, 40, 18, {{0, {0, 0}}, {1, {10, 0}}, {2, {0, 6}}, {5, {30, 6}}, {6, {0, 12}}}},
    // The longest row last: 5 columns; frame 1 opens row 2.
    RowsCase{"LongestLast", 6, {1, 5}, 3, 3, false, {},
             5, 2, 15, 6, {{0, {0, 0}}, {1, {0, 3}}, {5, {12, 3}}}},
    // Cells of 7 x 6 at a pitch of 9 x 8: 2 + 3 x 7 + 2 x 2 = 27 wide,
    // 2 + 2 x 6 + 2 = 16 high; the frames' pixels start 1 + 1 in.
    RowsCase{"UnevenPadded", 4, {3, 1}, 5, 4, false, {2, 1, 1},
             3, 2, 27, 16, {{0, {2, 2}}, {2, {20, 2}}, {3, {2, 10}}}},
    // The same grown to 32 x 16: the grid and the corners stay.
    RowsCase{"UnevenPaddedPow2", 4, {3, 1}, 5, 4, true, {2, 1, 1},
             3, 2, 32, 16, {{0, {2, 2}}, {2, {20, 2}}, {3, {2, 10}}}},
    // Three rows of one 10 x 10 frame: 10 x 30 grows to 16 x 32.
    RowsCase{"OneFrameRowsPow2", 3, {1, 1, 1}, 10, 10, true, {},
             1, 3, 16, 32, {{2, {0, 20}}}},
    // No lengths: one row of all frames, as a horizontal strip.
    RowsCase{"WithoutLengths", 3, {}, 4, 2, false, {},
             3, 1, 12, 2, {{0, {0, 0}}, {2, {8, 0}}}},
    RowsCase{"WithoutLengthsPow2", 3, {}, 5, 3, true, {},
             3, 1, 16, 4, {{2, {10, 0}}}},
    RowsCase{"OneLengthGiven", 3, {3}, 4, 2, false, {1, 0, 0},
             3, 1, 14, 2, {{1, {5, 0}}, {2, {10, 0}}}}),
    [](const testing::TestParamInfo<RowsCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(GrowToPowerOfTwo, SmallestPowerNotBelow)
{
    struct Case {
        std::int64_t value;
        std::int64_t grown;
    };
    const Case cases[] = {
        {1, 1},
        {2, 2},
        {3, 4},
        {64, 64},
        {65, 128},
        {100, 128},
        {300, 512},
        {1024, 1024},
        {1025, 2048},
        {2147483647, 2147483648},
        {2147483648, 2147483648},
        {1099511627777, 2199023255552},  // 2^40 + 1
        {4611686018427387904, 4611686018427387904},  // 2^62
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrowToPowerOfTwo(c.value), c.grown) << c.value;
}

}  // namespace
}  // namespace quiltrex
