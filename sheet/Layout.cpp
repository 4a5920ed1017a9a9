#include "sheet/Layout.h"

#include <algorithm>
#include <cmath>

namespace quiltrex {
namespace {

// Both for a >= 1 and b >= 1, written so that nothing overflows.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a - 1) / b + 1; }

// The smallest c with c * c >= n, exact for every n >= 1. c * c >= n holds
// exactly when c >= ceil(n / c), which needs no product.
std::int64_t CeilSqrt(std::int64_t n)
{
    const auto covers = [n](std::int64_t c) { return c >= CeilDiv(n, c); };
    auto c = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(static_cast<double>(n))));
    while (!covers(c))
        ++c;
    while (c > 1 && covers(c - 1))
        --c;
    return c;
}

}  // namespace

SheetPlacements PlaceInGrid(const SheetLayout& layout, FrameSize frame, std::size_t count)
{
    const SheetPadding& pad = layout.padding;
    const std::int64_t columns = std::max<std::int64_t>(layout.columns, 1);
    const std::int64_t pitchX = frame.width + 2 * pad.extrude + pad.spacing;
    const std::int64_t pitchY = frame.height + 2 * pad.extrude + pad.spacing;
    const std::int64_t inset = pad.border + pad.extrude;
    SheetPlacements placed;
    placed.pages.push_back({layout.width, layout.height});
    placed.extrude = pad.extrude;
    placed.frames.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto cell = k < layout.cells.size() ? layout.cells[k] : static_cast<std::int64_t>(k);
        FramePlacement& at = placed.frames.emplace_back();
        at.source = frame;
        at.kept = {0, 0, frame.width, frame.height};
        at.x = inset + cell % columns * pitchX;
        at.y = inset + cell / columns * pitchY;
    }
    return placed;
}

std::int64_t GrowToPowerOfTwo(std::int64_t value)
{
    constexpr std::int64_t largest = std::int64_t{1} << 62;  // no sheet comes near; stops the shift overflowing
    std::int64_t power = 1;
    while (power < value && power < largest)
        power <<= 1;
    return power;
}

SheetShape ShapeOf(bool forcePow2, bool square, bool vertical)
{
    if (square)
        return forcePow2 ? SheetShape::SquarePow2 : SheetShape::Square;
    return vertical ? SheetShape::VerticalStrip : SheetShape::HorizontalStrip;
}

SheetLayout ComputeSheetLayout(std::int64_t frameCount, std::int64_t frameWidth, std::int64_t frameHeight,
                               SheetShape shape, SheetPadding padding, std::span<const std::int64_t> rowLengths)
{
    // The extent of n cells of the given size in a row or column, with the
    // border at both ends and the spacing between them.
    const auto extent = [&padding](std::int64_t n, std::int64_t frame) {
        return 2 * padding.border + n * (frame + 2 * padding.extrude) + (n - 1) * padding.spacing;
    };
    SheetLayout layout;
    layout.padding = padding;
    if (shape == SheetShape::VerticalStrip || shape == SheetShape::HorizontalStrip) {
        const bool vertical = shape == SheetShape::VerticalStrip;
        layout.columns = vertical ? 1 : frameCount;
        layout.rows = vertical ? frameCount : 1;
        layout.width = extent(layout.columns, frameWidth);
        layout.height = extent(layout.rows, frameHeight);
        return layout;
    }
    if (shape == SheetShape::Rows || shape == SheetShape::RowsPow2) {
        const std::int64_t oneRow[] = {frameCount};
        const std::span<const std::int64_t> lengths = rowLengths.empty() ? std::span(oneRow) : rowLengths;
        layout.columns = std::max<std::int64_t>(1, *std::max_element(lengths.begin(), lengths.end()));
        layout.rows = static_cast<std::int64_t>(lengths.size());
        if (!rowLengths.empty()) {
            layout.cells.reserve(static_cast<std::size_t>(frameCount));
            for (std::size_t row = 0; row < lengths.size(); ++row)
                for (std::int64_t i = 0; i < lengths[row]; ++i)
                    layout.cells.push_back(static_cast<std::int64_t>(row) * layout.columns + i);
        }
        layout.width = extent(layout.columns, frameWidth);
        layout.height = extent(layout.rows, frameHeight);
        if (shape == SheetShape::RowsPow2) {
            layout.width = GrowToPowerOfTwo(layout.width);
            layout.height = GrowToPowerOfTwo(layout.height);
        }
        return layout;
    }

    const bool forcePow2 = shape == SheetShape::SquarePow2;
    layout.columns = CeilSqrt(frameCount);
    layout.width = extent(layout.columns, frameWidth);
    if (forcePow2) {
        layout.width = GrowToPowerOfTwo(layout.width);
        // As many columns as the grown width holds: n cells need
        // extent(n) <= width, that is n * pitch <= width - 2 * border + spacing.
        const std::int64_t pitch = frameWidth + 2 * padding.extrude + padding.spacing;
        layout.columns = (layout.width - 2 * padding.border + padding.spacing) / pitch;
    }
    layout.rows = CeilDiv(frameCount, layout.columns);
    layout.height = extent(layout.rows, frameHeight);
    if (forcePow2)
        layout.height = GrowToPowerOfTwo(layout.height);
    return layout;
}

}  // namespace quiltrex
