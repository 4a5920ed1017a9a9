#pragma once
// Reads back PNG files in the tests, independently of the writer: the pixels
// and header through libpng's reading side, the chunk layout straight from
// the file bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quiltrex::test {

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    // The rows as stored, top row of the picture first, each row
    // width x channels bytes without gaps (no transformations applied).
    std::vector<std::uint8_t> rows;
    std::size_t rowBytes = 0;

    // Samples of the pixel in column x of row y counted from the top.
    const std::uint8_t* At(std::uint32_t x, std::uint32_t yFromTop) const
    {
        return rows.data() + yFromTop * rowBytes + x * 3;
    }
};

// Nothing when libpng refuses the file.
std::optional<DecodedPng> ReadPng(const std::string& path);

// The chunk types of a PNG datastream in file order ("IHDR", "IDAT", ...).
// Nothing when the signature is wrong or a chunk runs past the end.
std::optional<std::vector<std::string>> PngChunkTypes(const std::vector<std::uint8_t>& file);

}  // namespace quiltrex::test
