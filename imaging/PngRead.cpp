// Reading PNG frames. The file image is checked twice over: first by a walk
// over its chunks (lengths, checksums, IDAT present, nothing after IEND, and
// enough compressed data for the picture announced), then by libpng, which
// inflates the rows straight into the target. libpng reads from the file
// image in memory through a callback that never passes its end.

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>

#include "imaging/ByteReader.h"
#include "imaging/Png.h"

namespace quiltrex {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kSignatureBytes = 8;
constexpr std::uint64_t kChunkOverhead = 12;  // length, type and CRC around a chunk's data
constexpr std::uint64_t kIhdrDataBytes = 13;
constexpr std::uint64_t kHeaderBytes = kSignatureBytes + kChunkOverhead + kIhdrDataBytes;  // 33
// The least a complete file holds besides its image data: the signature, IHDR,
// the framing of one IDAT chunk and IEND.
constexpr std::uint64_t kLeastOverhead = kHeaderBytes + kChunkOverhead + kChunkOverhead;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// Deflate expands its input at most about 1032 times (a 258-byte match coded
// in two bits and change), so image data of n compressed bytes inflates to no
// more than this many bytes. A picture that needs more cannot be in the file.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 1024;

bool CanInflateTo(std::uint64_t compressed, std::uint64_t inflated)
{
    return inflated <= kMaxInflateRatio * compressed + kInflateSlack;
}

// Limits handed to libpng besides the picture's size: the largest chunk it may
// allocate for (the palette and tRNS are far smaller; every other ancillary
// chunk is skipped unread) and how many chunks it may keep.
constexpr png_alloc_size_t kChunkMallocMax = std::size_t{1} << 20;
constexpr png_uint_32 kChunkCacheMax = 32;

std::uint32_t BigEndian32(const ByteReader& in, std::uint64_t at)
{
    const std::uint8_t* p = in.At(at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool IsType(const ByteReader& in, std::uint64_t at, const char* type)
{
    return std::memcmp(in.At(at), type, 4) == 0;
}

// Whether the stored CRC of the chunk at `at`, whose bytes all lie in the
// file, matches its type and data.
bool ChecksumMatches(const ByteReader& in, std::uint64_t at, std::uint32_t length)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), in.At(at + 4), static_cast<uInt>(length + 4));
    return crc == BigEndian32(in, at + 8 + length);
}

bool KnownDepth(unsigned colourType, unsigned depth)
{
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

unsigned SamplesPerPixel(unsigned colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// What the walk over the chunks found.
struct ChunkWalk {
    std::uint64_t imageDataBytes = 0;  // the data of every IDAT chunk together
};

// Walks over every chunk after IHDR up to IEND. Each must lie inside the file
// and carry the right CRC; the file must end right after IEND and hold at
// least one IDAT chunk, with enough data for the picture.
ErrorCode WalkChunks(const ByteReader& in, const PngHeader& header, ChunkWalk& walk)
{
    bool seenImageData = false;
    for (std::uint64_t at = kHeaderBytes;;) {
        if (!in.Has(at, 8))
            return ErrorCode::PngTruncated;
        const std::uint32_t length = BigEndian32(in, at);
        if (length > kMaxChunkLength)
            return ErrorCode::PngDamaged;
        if (!in.Has(at, kChunkOverhead + length))
            return ErrorCode::PngTruncated;
        if (!ChecksumMatches(in, at, length))
            return ErrorCode::PngBadChecksum;
        if (IsType(in, at + 4, "IDAT")) {
            seenImageData = true;
            walk.imageDataBytes += length;
        } else if (IsType(in, at + 4, "IEND")) {
            if (at + kChunkOverhead + length != in.Size())
                return ErrorCode::PngTrailingData;
            if (!seenImageData)
                return ErrorCode::PngNoImageData;
            break;
        }
        at += kChunkOverhead + length;
    }
    return CanInflateTo(walk.imageDataBytes, header.InflatedBytes()) ? ErrorCode::Ok : ErrorCode::PngTruncated;
}

// ---------------------------------------------------------------------------
// libpng. It reports errors by longjmp to the recovery point, so the functions
// below hold no C++ objects with destructors; everything they must release is
// reachable from plain locals set before the recovery point.

// The file image that libpng reads, and how far it has read.
struct Source {
    const png_byte* bytes = nullptr;
    std::size_t length = 0;
    std::size_t at = 0;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t count)
{
    Source& source = *static_cast<Source*>(png_get_io_ptr(png));
    if (count > source.length - source.at)
        png_error(png, "read past the end of the file");
    std::memcpy(out, source.bytes + source.at, count);
    source.at += count;
}

// Errors return to the recovery point without a word; warnings are dropped.
// The caller reports what went wrong.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// How far the decoding got when an error arrived, which tells what it was:
// before the rows, the chunks (their order, the palette, tRNS); from the first
// row on, the image data (the compressed stream, the filters, the palette
// indices, data left over at the end).
enum class Stage { Chunks, ImageData };

ErrorCode FailureAt(Stage stage)
{
    return stage == Stage::ImageData ? ErrorCode::PngBadImageData : ErrorCode::PngDamaged;
}

// Sets libpng up to hand out rows of 8-bit samples in the target's order.
void ChooseTransformations(png_structp png, PixelOrder order)
{
    png_set_expand(png);          // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);        // 16-bit samples keep their high byte
    png_set_gray_to_rgb(png);
    if (order == PixelOrder::Bgr)
        png_set_strip_alpha(png);
    else
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
    if (order != PixelOrder::Rgba)
        png_set_bgr(png);
}

ErrorCode InflateRows(std::span<const std::uint8_t> file, const PngHeader& header, const PixelTarget& target,
                      bool* hasAlpha)
{
    Source source{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png)
        return ErrorCode::PngNoMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return ErrorCode::PngNoMemory;
    }
    volatile Stage stage = Stage::Chunks;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return FailureAt(stage);
    }

    png_set_read_fn(png, &source, ReadFromSource);
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    // Whatever libpng would only warn about refuses the file (a bad Adler-32
    // checksum, data after the end of the compressed stream, a tRNS chunk that
    // does not fit the picture). Palette indices past the palette give
    // opaque black, as libpng expands them.
    png_set_benign_errors(png, 0);
    // Pixels are taken as stored: every ancillary chunk but tRNS (gAMA, sRGB,
    // iCCP, cHRM, text...) is skipped without being read, and no gamma or
    // colour transformation is asked for.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

    png_read_info(png, info);
    if (png_get_image_width(png, info) != static_cast<png_uint_32>(header.width) ||
        png_get_image_height(png, info) != static_cast<png_uint_32>(header.height))
        png_error(png, "not the header that was checked");
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    ChooseTransformations(png, target.order);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(header.width) * BytesPerPixel(target.order))
        png_error(png, "rows are not the target's");

    // PNG rows run from the top of the picture; the target's from the bottom.
    // Each pass of an interlaced picture adds its pixels to the rows in place.
    stage = Stage::ImageData;
    const auto height = static_cast<std::size_t>(header.height);
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t y = 0; y < height; ++y)
            png_read_row(png, target.Row(height - 1 - y), nullptr);
    png_read_end(png, nullptr);

    png_destroy_read_struct(&png, &info, nullptr);
    if (hasAlpha)
        *hasAlpha = alpha;
    return ErrorCode::Ok;
}

}  // namespace

unsigned PngHeader::BitsPerPixel() const { return bitDepth * SamplesPerPixel(colourType); }

std::uint64_t PngHeader::InflatedBytes() const
{
    const auto rowsBytes = [this](std::uint64_t columns, std::uint64_t rows) -> std::uint64_t {
        if (columns == 0 || rows == 0)
            return 0;
        return rows * (1 + (columns * BitsPerPixel() + 7) / 8);
    };
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (!interlaced)
        return rowsBytes(w, h);
    // Adam7: each pass takes every step-th column and row from its start.
    constexpr unsigned xStart[7] = {0, 4, 0, 2, 0, 1, 0}, xStep[7] = {8, 8, 4, 4, 2, 2, 1};
    constexpr unsigned yStart[7] = {0, 0, 4, 0, 2, 0, 1}, yStep[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const std::uint64_t columns = w > xStart[p] ? (w - xStart[p] + xStep[p] - 1) / xStep[p] : 0;
        const std::uint64_t rows = h > yStart[p] ? (h - yStart[p] + yStep[p] - 1) / yStep[p] : 0;
        total += rowsBytes(columns, rows);
    }
    return total;
}

Result<PngHeader> ReadPngHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength)
{
    const ByteReader in(head);
    const std::uint64_t known = std::min<std::uint64_t>({head.size(), fileLength, kSignatureBytes});
    if (known > 0 && std::memcmp(head.data(), kSignature, known) != 0)
        return ErrorCode::PngWrongFormat;
    if (!in.Has(0, kHeaderBytes) || fileLength < kHeaderBytes)
        return ErrorCode::PngTruncated;
    if (BigEndian32(in, 8) != kIhdrDataBytes || !IsType(in, 12, "IHDR"))
        return ErrorCode::PngBadHeader;
    if (!ChecksumMatches(in, 8, kIhdrDataBytes))
        return ErrorCode::PngBadChecksum;

    const std::uint32_t width = BigEndian32(in, 16);
    const std::uint32_t height = BigEndian32(in, 20);
    PngHeader header;
    header.bitDepth = in.U8(24);
    header.colourType = in.U8(25);
    const std::uint8_t compression = in.U8(26), filter = in.U8(27), interlace = in.U8(28);
    if (!KnownDepth(header.colourType, header.bitDepth) || compression != 0 || filter != 0 || interlace > 1)
        return ErrorCode::PngBadHeader;
    if (width == 0 || height == 0 || width > std::uint32_t(kPngMaxSide) || height > std::uint32_t(kPngMaxSide) ||
        std::uint64_t(width) * height * kPixelBytes > kMaxImageBytes)
        return ErrorCode::PngInvalidSize;
    header.width = static_cast<std::int32_t>(width);
    header.height = static_cast<std::int32_t>(height);
    header.interlaced = interlace == 1;
    header.fileLength = fileLength;

    // Never allocate more than the file could fill.
    const std::uint64_t mostImageData = fileLength > kLeastOverhead ? fileLength - kLeastOverhead : 0;
    if (!CanInflateTo(mostImageData, header.InflatedBytes()))
        return ErrorCode::PngTruncated;
    return header;
}

ErrorCode DecodePngPixels(std::span<const std::uint8_t> file, const PngHeader& header, const PixelTarget& target,
                          bool* hasAlpha)
{
    // Every check was made against the file's length: hold the caller to it.
    if (file.size() != header.fileLength)
        return ErrorCode::PngTruncated;
    ChunkWalk walk;
    if (const ErrorCode error = WalkChunks(ByteReader(file), header, walk); error != ErrorCode::Ok)
        return error;
    return InflateRows(file, header, target, hasAlpha);
}

Result<PixelBuffer> DecodePng(std::span<const std::uint8_t> file)
{
    const Result<PngHeader> header = ReadPngHeader(file, file.size());
    if (!header)
        return header.error();
    // The chunks are checked before the buffer is allocated, so that a file
    // that cannot hold its picture costs nothing.
    ChunkWalk walk;
    if (const ErrorCode error = WalkChunks(ByteReader(file), *header, walk); error != ErrorCode::Ok)
        return error;
    std::optional<PixelBuffer> image = AllocatePixelBuffer(header->width, header->height, false);
    if (!image)
        return ErrorCode::PngNoMemory;
    bool hasAlpha = false;
    if (const ErrorCode error = InflateRows(file, *header, TargetOf(*image), &hasAlpha); error != ErrorCode::Ok)
        return error;
    image->hasAlpha = hasAlpha;
    return std::move(*image);
}

}  // namespace quiltrex
