#pragma once
// The in-memory raster shared by the readers, the sheet assembly and the writers.
//
// width x height pixels of 4 bytes (red, green, blue, alpha in memory), rows
// without gaps, the bottom row of the picture first. The buffer owns its
// pixels; it is move-only, so there is exactly one owner at a time.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imaging/Memory.h"

namespace quiltrex {

// Bytes per pixel of a PixelBuffer.
inline constexpr std::size_t kPixelBytes = 4;

// Largest decoded frame: its pixel bytes must fit in 32 bits.
inline constexpr std::uint64_t kMaxImageBytes = 0xFFFFFFFFull;

struct PixelBuffer {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool hasAlpha = false;
    ByteBlock pixels;

    std::size_t PixelCount() const { return std::size_t(width) * std::size_t(height); }
    std::size_t ByteCount() const { return PixelCount() * kPixelBytes; }
    std::size_t RowBytes() const { return std::size_t(width) * kPixelBytes; }

    // Row y counted from the bottom of the picture.
    std::uint8_t* Row(std::int32_t y) { return pixels.get() + std::size_t(y) * RowBytes(); }
    const std::uint8_t* Row(std::int32_t y) const { return pixels.get() + std::size_t(y) * RowBytes(); }
};

// A buffer of width x height pixels, or nothing when the size is not
// positive, does not fit in memory arithmetic, or cannot be allocated.
std::optional<PixelBuffer> AllocatePixelBuffer(std::int64_t width, std::int64_t height, bool zeroed);

}  // namespace quiltrex
