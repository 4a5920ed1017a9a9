#pragma once
// A second, deliberately plain reading of BMP and TGA file images, for the
// fuzz targets to hold the readers to: one byte at a time, every byte looked
// up with its own bounds check, no header pre-checks, no fast paths. A file
// is refused exactly when some byte the picture needs lies outside it, or
// when its header asks for something the readers never accept.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quiltrex::fuzz {

// A decoded picture: R, G, B, A per pixel, bottom row first.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> rgba;
};

std::optional<Picture> ReferenceBmp(std::span<const std::uint8_t> file);
std::optional<Picture> ReferenceTga(std::span<const std::uint8_t> file);

// A plain reading of a PNG file image with zlib's inflate and nothing of
// libpng: chunks taken as they come (no checksums, no order rules), the image
// data inflated whole, unfiltered and de-interlaced by the book. It is lenient
// where the reader is strict, so it accepts every file the reader should, and
// more; nothing when the picture cannot be had from the bytes at all.
std::optional<Picture> ReferencePng(std::span<const std::uint8_t> file);

}  // namespace quiltrex::fuzz
