/*
 * Decodes PNG files with libpng into a DecodedPng and lists chunk types straight from a byte
 * buffer. ReadPng opens the file, creates the read and info structs, reads the header, allocates
 * one buffer for every row and points a row table into it, then reads the image and the trailing
 * chunks. Each libpng stage runs in its own function with its own setjmp point, and the structs
 * and the file are released on every path after the first fopen. PngChunkTypes walks the length
 * fields only and does not look at data or CRCs.
 */
#include "tests/support/PngReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace quiltrex::test {
namespace {

// What a read holds across its two stages. Plain data only: libpng reports
// errors by longjmp, which must not skip any destructor.
struct ReadState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    std::size_t rowBytes = 0;
};

bool ReadHeader(ReadState& state, Header& header)
{
    // setjmp returns nonzero when libpng longjmps here on an error, which turns the error into
    // false. The jump point has to be set in a frame that is still active when libpng jumps, so
    // ReadRows sets its own.
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_init_io(state.png, state.file);
    png_read_info(state.png, state.info);
    png_get_IHDR(state.png, state.info, &header.width, &header.height, &header.bitDepth, &header.colourType,
                 &header.interlace, &header.compression, &header.filter);
    header.rowBytes = png_get_rowbytes(state.png, state.info);
    return true;
}

bool ReadRows(ReadState& state, png_bytepp table)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_read_image(state.png, table);
    png_read_end(state.png, nullptr);
    return true;
}

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<DecodedPng> ReadPng(const std::string& path)
{
    ReadState state;
    state.file = std::fopen(path.c_str(), "rb");
    if (!state.file)
        return std::nullopt;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state.png)
        state.info = png_create_info_struct(state.png);

    std::optional<DecodedPng> result;
    Header header;
    // Test images are small; anything huge is a broken file.
    if (state.info && ReadHeader(state, header) && header.rowBytes > 0 && header.height > 0 &&
        header.rowBytes * header.height <= (std::size_t{64} << 20)) {
        DecodedPng png;
        png.width = header.width;
        png.height = header.height;
        png.bitDepth = header.bitDepth;
        png.colourType = header.colourType;
        png.interlace = header.interlace;
        png.compression = header.compression;
        png.filter = header.filter;
        png.rowBytes = header.rowBytes;
        // All rows share one contiguous buffer of height × rowBytes bytes, and table[y] points at
        // row y inside it, so png_read_image writes straight into png.rows.
        png.rows.resize(header.rowBytes * header.height);
        std::vector<png_bytep> table(header.height);
        for (png_uint_32 y = 0; y < header.height; ++y)
            table[y] = png.rows.data() + y * header.rowBytes;
        if (ReadRows(state, table.data()))
            result = std::move(png);
    }

    // libpng takes the addresses of the struct pointers and accepts null for a struct that was
    // never created, so this single call handles a failed png_create_read_struct as well.
    png_destroy_read_struct(state.png ? &state.png : nullptr, state.info ? &state.info : nullptr, nullptr);
    std::fclose(state.file);
    return result;
}

std::optional<std::vector<std::string>> PngChunkTypes(const std::vector<std::uint8_t>& file)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
        return std::nullopt;

    std::vector<std::string> types;
    std::size_t at = 8;
    while (at < file.size()) {
        // length, type, data, CRC
        if (file.size() - at < 12)
            return std::nullopt;
        const std::uint64_t length = BigEndian32(file.data() + at);
        // Because the length is checked against what remains after the framing, the step below
        // never moves past the end. For example, an IHDR with length 13 takes 25 bytes, and the
        // loop ends exactly at file.size() when the last chunk fits.
        if (length > file.size() - at - 12)
            return std::nullopt;
        // Only the four type bytes are copied, as they stand, with no check that they are letters.
        types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

}  // namespace quiltrex::test
