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

CellCorner CellOf(const SheetLayout& layout, std::int64_t frameWidth, std::int64_t frameHeight, std::size_t k)
{
    const std::int64_t columns = std::max<std::int64_t>(layout.columns, 1);
    const auto index = static_cast<std::int64_t>(k);
    return {index % columns * frameWidth, index / columns * frameHeight};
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
                               SheetShape shape)
{
    SheetLayout layout;
    if (shape == SheetShape::VerticalStrip || shape == SheetShape::HorizontalStrip) {
        const bool vertical = shape == SheetShape::VerticalStrip;
        layout.columns = vertical ? 1 : frameCount;
        layout.rows = vertical ? frameCount : 1;
        layout.width = layout.columns * frameWidth;
        layout.height = layout.rows * frameHeight;
        return layout;
    }

    const bool forcePow2 = shape == SheetShape::SquarePow2;
    layout.width = CeilSqrt(frameCount) * frameWidth;
    if (forcePow2)
        layout.width = GrowToPowerOfTwo(layout.width);
    layout.columns = layout.width / frameWidth;
    layout.rows = CeilDiv(frameCount, layout.columns);
    layout.height = layout.rows * frameHeight;
    if (forcePow2)
        layout.height = GrowToPowerOfTwo(layout.height);
    return layout;
}

}  // namespace quiltrex
