/*
 * Builds PNG datastreams byte for byte, using zlib for the CRC and the deflate stream. BuildPng
 * writes the eight-byte signature, then wraps the IHDR data from PngIhdr, each extra chunk in the
 * recipe's order, the raw rows passed through Deflated as a single IDAT, and an empty IEND, all in
 * PngChunk framing. Nothing is filtered or checked, so a recipe can describe a file that breaks
 * the format on purpose.
 */
#include "tests/support/PngBuilder.h"

#include <zlib.h>

namespace quiltrex::test {
namespace {

void PutBigEndian32(PngBytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Append(PngBytes& out, const PngBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

PngBytes PngChunk(const std::string& type, const PngBytes& data)
{
    PngBytes chunk;
    PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    Append(chunk, data);
    // The CRC covers the type and the data but not the length field, so it starts four bytes into
    // the chunk.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    PutBigEndian32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

PngBytes PngIhdr(std::uint32_t width, std::uint32_t height, unsigned bitDepth, unsigned colourType,
                 unsigned interlace)
{
    PngBytes data;
    PutBigEndian32(data, width);
    PutBigEndian32(data, height);
    // The two fixed zeros are the compression and filter methods, and 0 is the only value PNG
    // defines for either.
    for (unsigned v : {bitDepth, colourType, 0u, 0u, interlace})
        data.push_back(static_cast<std::uint8_t>(v));
    return data;
}

PngBytes Deflated(const PngBytes& raw)
{
    // compressBound gives the largest stream zlib can produce, and the resize afterwards trims the
    // buffer to the length compress2 reports.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    PngBytes out(length);
    compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    out.resize(length);
    return out;
}

PngBytes BuildPng(const PngRecipe& recipe)
{
    PngBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Append(file, PngChunk("IHDR", PngIhdr(recipe.width, recipe.height, recipe.bitDepth, recipe.colourType, recipe.interlace)));
    for (const auto& [type, data] : recipe.before)
        Append(file, PngChunk(type, data));
    Append(file, PngChunk("IDAT", Deflated(recipe.raw)));
    Append(file, PngChunk("IEND", {}));
    return file;
}

}  // namespace quiltrex::test
