#pragma once
// Where a reader puts the pixels it decodes: a PixelBuffer, or the pixel area
// of an output file image, so that frames can be decoded straight into their
// place in the sheet.

#include <cstddef>
#include <cstdint>

#include "imaging/PixelBuffer.h"

namespace quiltrex {

// The bytes of one pixel at the target, in memory order.
enum class PixelOrder {
    Rgba,  // PixelBuffer
    Bgra,  // 32-bit TGA file
    Bgr,   // 24-bit TGA and BMP files (alpha dropped)
};

constexpr std::size_t BytesPerPixel(PixelOrder order) { return order == PixelOrder::Bgr ? 3 : 4; }

// Whether file pixels of this depth (blue, green, red and, at 32 bits, alpha)
// are byte for byte what a target in this order holds.
constexpr bool StoredAsTargetHolds(unsigned bitsPerPixel, PixelOrder order)
{
    return (bitsPerPixel == 32 && order == PixelOrder::Bgra) || (bitsPerPixel == 24 && order == PixelOrder::Bgr);
}

// A width x height block of pixels inside a larger one: row y, counted from
// the bottom of the picture, begins at bottomRow + y * rowStride.
struct PixelTarget {
    std::uint8_t* bottomRow = nullptr;
    std::size_t rowStride = 0;
    PixelOrder order = PixelOrder::Rgba;

    std::uint8_t* Row(std::size_t y) const { return bottomRow + y * rowStride; }

    // The part of this target whose bottom-left pixel is (x, y).
    PixelTarget At(std::size_t x, std::size_t y) const
    {
        return {Row(y) + x * BytesPerPixel(order), rowStride, order};
    }
};

inline PixelTarget TargetOf(PixelBuffer& buffer) { return {buffer.pixels.get(), buffer.RowBytes(), PixelOrder::Rgba}; }

}  // namespace quiltrex
