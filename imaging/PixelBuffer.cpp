/*
 * Checks the requested size before allocating, so that neither the int32 sides nor the size_t byte
 * count can overflow.
 */
#include "imaging/PixelBuffer.h"

#include <cstdint>
#include <limits>

namespace quiltrex {

std::optional<PixelBuffer> AllocatePixelBuffer(std::int64_t width, std::int64_t height, bool zeroed)
{
    constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return std::nullopt;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // Both sides are below 2^31, so w * h * 4 stays below 2^64.
    const std::uint64_t bytes = w * h * kPixelBytes;
    // Refuses counts beyond half of size_t's range, the same bound MapBytes keeps, so a 32-bit
    // build stays below 2 GiB.
    if (bytes > std::numeric_limits<std::size_t>::max() / 2)
        return std::nullopt;

    PixelBuffer buffer;
    buffer.width = static_cast<std::int32_t>(width);
    buffer.height = static_cast<std::int32_t>(height);
    buffer.pixels = zeroed ? AllocateZeroedBytes(bytes) : AllocateBytes(bytes);
    // A failed allocation arrives as a null block, not an exception, and becomes nullopt.
    if (!buffer.pixels)
        return std::nullopt;
    return buffer;
}

}  // namespace quiltrex
