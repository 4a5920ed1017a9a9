#pragma once
// Building PNG file images by hand, for the tests and the fuzz seeds: chunks
// with their checksums, and image data deflated from raw rows written out in
// full (each row's filter-type byte included), so that every byte of the file
// is what the test says.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quiltrex::test {

using PngBytes = std::vector<std::uint8_t>;

// A chunk as it lies in the file: length, type, data and CRC.
PngBytes PngChunk(const std::string& type, const PngBytes& data);

// The data of an IHDR chunk.
PngBytes PngIhdr(std::uint32_t width, std::uint32_t height, unsigned bitDepth, unsigned colourType,
                 unsigned interlace = 0);

// The zlib stream of the bytes given.
PngBytes Deflated(const PngBytes& raw);

struct PngRecipe {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    unsigned bitDepth = 8;
    unsigned colourType = 6;
    unsigned interlace = 0;
    // Chunks between IHDR and the image data (PLTE, tRNS, gAMA...), in order.
    std::vector<std::pair<std::string, PngBytes>> before;
    // The image data before compression: every row of every pass, each
    // starting with its filter-type byte.
    PngBytes raw;
};

// The signature, IHDR, the chunks before, one IDAT chunk with the raw data
// deflated, and IEND.
PngBytes BuildPng(const PngRecipe& recipe);

}  // namespace quiltrex::test
