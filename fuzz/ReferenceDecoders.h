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

}  // namespace quiltrex::fuzz
