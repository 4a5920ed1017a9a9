/*
 * Reads uncompressed BMP file images and writes 24-bit ones. ReadBmpHeader checks the header and
 * where the rows lie against the file's length. DecodeBmpPixels then converts each stored row into
 * a target of any pixel order, or BmpStoredRows gives the rows' place for a straight copy.
 * DecodeBmp chains the check, the allocation and the decoding. To write, AllocateBmpFile makes the
 * zeroed file with its header, EncodeBmp fills the rows through BmpFile::Pixels, and WriteBmp
 * writes the result to a path or to a FileReplacement.
 */
#include "imaging/Bmp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "imaging/ByteReader.h"
#include "imaging/PixelFormats.h"

namespace quiltrex {
namespace {

// The 14-byte file header and the 40-byte information header; files written here keep their pixels
// right after them.
constexpr std::uint64_t kHeaderBytes = 54;
constexpr std::uint64_t kColourTableStart = 54;

// Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3) & ~3
// gives 16.
std::uint64_t RowStride(std::uint64_t width, std::uint64_t bitsPerPixel)
{
    return (width * (bitsPerPixel / 8) + 3) & ~std::uint64_t{3};
}

// The colour table always lies at byte 54, whatever the information header's
// size says. Entries that would lie outside the file are not usable.
struct ColourTable {
    std::array<std::array<std::uint8_t, 4>, 256> pixel{};  // in the target's order
    unsigned usable = 0;  // entries 0 .. usable-1 lie inside the file
};

template <PixelOrder Order>
ColourTable ReadColourTable(const ByteReader& in)
{
    ColourTable table;
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint64_t at = kColourTableStart + 4 * i;
        // Only the three colour bytes of an entry must lie inside the file. The loop stops at the
        // first entry that does not, so usable counts the whole entries before it.
        if (!in.Has(at, 3))
            break;
        pixels::FromBgr<Order>(in.At(at), table.pixel[i].data());
        table.usable = i + 1;
    }
    return table;
}

// Converts one stored row. False when an 8-bit index refers to a colour-table
// entry outside the file.
template <PixelOrder Order>
bool ConvertRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, unsigned bitsPerPixel,
                const ColourTable& table)
{
    constexpr std::size_t outBytes = BytesPerPixel(Order);
    const auto count = static_cast<std::size_t>(width);
    switch (bitsPerPixel) {
    case 8:
        for (std::size_t x = 0; x < count; ++x, dst += outBytes) {
            const unsigned index = src[x];
            // An index into a missing entry fails the row instead of reading the zero-filled
            // table.
            if (index >= table.usable)
                return false;
            std::memcpy(dst, table.pixel[index].data(), outBytes);
        }
        return true;
    case 16:
        // Each 2-byte pixel goes through From555.
        for (std::size_t x = 0; x < count; ++x, src += 2, dst += outBytes)
            pixels::From555<Order>(src, dst);
        return true;
    case 24:
        pixels::FromBgrRow<Order>(src, dst, count);
        return true;
    // Only 32 bits reaches here, since ReadBmpHeader takes no depth but 8, 16, 24 and 32.
    default:
        pixels::FromBgraRow<Order>(src, dst, count);
        return true;
    }
}

void PutHeader(std::uint8_t* out, std::uint32_t width, std::uint32_t height, std::uint32_t dataBytes)
{
    // Compression and every field not set below stay zero. The positive height makes the file
    // bottom-up, and the pixels start at byte 54.
    std::memset(out, 0, kHeaderBytes);
    out[0] = 0x42;
    out[1] = 0x4D;
    pixels::PutU32(out + 2, static_cast<std::uint32_t>(kHeaderBytes) + dataBytes);
    pixels::PutU32(out + 10, kHeaderBytes);
    pixels::PutU32(out + 14, 40);
    pixels::PutU32(out + 18, width);
    pixels::PutU32(out + 22, height);
    pixels::PutU16(out + 26, 1);
    pixels::PutU16(out + 28, 24);
    pixels::PutU32(out + 34, dataBytes);
}

}  // namespace

Result<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength)
{
    const ByteReader in(head);
    // The signature is checked before the length, so that a short file of another kind is reported
    // as the wrong format.
    if (in.Size() < 2 || in.U8(0) != 0x42 || in.U8(1) != 0x4D)
        return ErrorCode::BmpWrongFormat;
    // The 54 header bytes must be in head and also within fileLength.
    if (!in.Has(0, kHeaderBytes) || !RangeWithin(fileLength, 0, kHeaderBytes))
        return ErrorCode::BmpTruncated;

    const std::uint32_t dataOffset = in.U32(10);
    const std::int32_t width = in.I32(18);
    const std::int32_t storedHeight = in.I32(22);
    const unsigned bitsPerPixel = in.U16(28);
    const std::uint32_t compression = in.U32(30);

    if (compression != 0)
        return ErrorCode::BmpCompressed;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return ErrorCode::BmpUnsupportedDepth;

    // A negative height marks a top-down file; its magnitude is the height.
    const bool topDown = storedHeight < 0;
    // Taken in 64 bits so that INT32_MIN can be negated. It becomes 2147483648, which the next
    // check refuses.
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(storedHeight) : storedHeight;
    // Width and height are each below 2^32 here, so their product times kPixelBytes cannot wrap 64
    // bits.
    if (width <= 0 || height <= 0 || height > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kPixelBytes > kMaxImageBytes)
        return ErrorCode::BmpInvalidSize;

    // Every row must lie inside the file, the last one up to its last pixel.
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bitsPerPixel);
    // The last row counts only up to its last pixel, not its padding: 2 rows of 5 pixels at 24
    // bits span 16 + 15 = 31 bytes.
    const std::uint64_t pixelSpan = static_cast<std::uint64_t>(height - 1) * stride +
                                    static_cast<std::uint64_t>(width) * (bitsPerPixel / 8);
    // dataOffset comes straight from the file, so it may point anywhere, even past the end.
    if (!RangeWithin(fileLength, dataOffset, pixelSpan))
        return ErrorCode::BmpTruncated;

    BmpHeader header;
    header.width = width;
    header.height = static_cast<std::int32_t>(height);
    header.bitsPerPixel = bitsPerPixel;
    header.topDown = topDown;
    header.dataOffset = dataOffset;
    header.stride = stride;
    header.fileLength = fileLength;
    // The rows, and for 8 bits the colour table as far as the file holds it.
    const std::uint64_t tableEnd = bitsPerPixel == 8 ? std::min(fileLength, kColourTableStart + 256 * 4) : 0;
    header.usedLength = std::max(dataOffset + pixelSpan, tableEnd);
    return header;
}

ErrorCode DecodeBmpPixels(std::span<const std::uint8_t> file, const BmpHeader& header, const PixelTarget& target)
{
    // Every check was made against the file's length: hold the caller to it.
    if (file.size() < header.usedLength || file.size() > header.fileLength)
        return ErrorCode::BmpTruncated;
    const ByteReader in(file);
    // WithOrder turns the run-time order into a compile-time one for the templates. The lambda
    // fails only when ConvertRow does.
    const bool decoded = pixels::WithOrder(target.order, [&](auto order) {
        constexpr PixelOrder Order = decltype(order)::value;
        ColourTable table;
        if (header.bitsPerPixel == 8)
            table = ReadColourTable<Order>(in);
        // ReadBmpHeader checked that every row lies inside the file.
        for (std::int64_t row = 0; row < header.height; ++row) {
            // Target row 0 always takes the bottom row of the picture. In a top-down file 3 rows
            // high, it takes stored row 2.
            const std::int64_t storedRow = header.topDown ? header.height - 1 - row : row;
            const std::uint8_t* src = in.At(header.dataOffset + static_cast<std::uint64_t>(storedRow) * header.stride);
            if (!ConvertRow<Order>(src, target.Row(static_cast<std::size_t>(row)), header.width, header.bitsPerPixel,
                                   table))
                return false;
        }
        return true;
    });
    // A bad colour index is the only failure left, and it is reported as truncation.
    return decoded ? ErrorCode::Ok : ErrorCode::BmpTruncated;
}

std::optional<StoredRows> BmpStoredRows(const BmpHeader& header, PixelOrder order)
{
    // Only when the stored bytes already are the target's pixels. The row length excludes the
    // padding.
    if (!StoredAsTargetHolds(header.bitsPerPixel, order))
        return std::nullopt;
    // ReadBmpHeader checked that every row lies inside the file.
    return StoredRows{header.dataOffset, header.stride,
                      static_cast<std::size_t>(header.width) * (header.bitsPerPixel / 8),
                      static_cast<std::size_t>(header.height), header.topDown};
}

Result<PixelBuffer> DecodeBmp(std::span<const std::uint8_t> file)
{
    const Result<BmpHeader> header = ReadBmpHeader(file, file.size());
    if (!header)
        return header.error();
    std::optional<PixelBuffer> image = AllocatePixelBuffer(header->width, header->height, false);
    if (!image)
        return ErrorCode::BmpNoMemory;
    if (const ErrorCode error = DecodeBmpPixels(file, *header, TargetOf(*image)); error != ErrorCode::Ok)
        return error;
    // Only 32-bit files are marked as having alpha.
    image->hasAlpha = header->HasAlpha();
    return std::move(*image);
}

bool BmpCanHold(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max())
        return false;
    // Taken in 64 bits with 24-bit rows. The total must fit the header's 32-bit size field.
    const std::uint64_t fileSize =
        kHeaderBytes + RowStride(static_cast<std::uint64_t>(width), 24) * static_cast<std::uint64_t>(height);
    return fileSize <= std::numeric_limits<std::uint32_t>::max();
}

std::optional<BmpFile> AllocateBmpFile(std::int64_t width, std::int64_t height)
{
    if (!BmpCanHold(width, height))
        return std::nullopt;
    // The same sum that BmpCanHold accepted, so it fits the 32-bit casts below.
    const std::size_t dataBytes =
        RowStride(static_cast<std::uint64_t>(width), 24) * static_cast<std::size_t>(height);
    BmpFile file;
    file.width = static_cast<std::int32_t>(width);
    file.image.length = kHeaderBytes + dataBytes;
    // Zero-filled: the padding at the end of each row stays zero.
    file.image.bytes = AllocateZeroedBytes(file.image.length);
    if (!file.image.bytes)
        return std::nullopt;
    PutHeader(file.image.bytes.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
              static_cast<std::uint32_t>(dataBytes));
    return file;
}

PixelTarget BmpFile::Pixels() const
{
    // The rows start after the header, RowStride apart, in blue, green, red order. The target's
    // row y is the file's y-th stored row.
    return {image.bytes.get() + kHeaderBytes, RowStride(static_cast<std::uint64_t>(width), 24), PixelOrder::Bgr};
}

Result<BmpFile> EncodeBmp(const PixelBuffer& sheet, BmpImage image)
{
    std::optional<BmpFile> file = AllocateBmpFile(sheet.width, sheet.height);
    // A sheet with no pixels is reported as NoMemoryToWrite as well.
    if (!file || !sheet.pixels)
        return ErrorCode::NoMemoryToWrite;
    const PixelTarget out = file->Pixels();
    const auto width = static_cast<std::size_t>(sheet.width);
    // Sheet row y goes to stored row y, the same order that DecodeBmpPixels reads back.
    for (std::int32_t y = 0; y < sheet.height; ++y) {
        if (image == BmpImage::Colour)
            pixels::PackRow<true>(sheet.Row(y), out.Row(static_cast<std::size_t>(y)), width);
        else
            pixels::AlphaAsGreyRow(sheet.Row(y), out.Row(static_cast<std::size_t>(y)), width);
    }
    return std::move(*file);
}

ErrorCode WriteBmp(const std::string& path, const BmpFile& file) { return ReplaceFile(path, file.image.Span()); }

ErrorCode WriteBmp(const std::string& path, const PixelBuffer& sheet, BmpImage image)
{
    const Result<BmpFile> file = EncodeBmp(sheet, image);
    return file ? WriteBmp(path, *file) : file.error();
}

ErrorCode WriteBmp(FileReplacement& out, const BmpFile& file)
{
    // Finish runs even after a failed write, so the file is always closed; the write's failure
    // takes precedence over Finish's result.
    const bool written = out.Write(file.image.Span());
    const ErrorCode finished = out.Finish();
    return written ? finished : ErrorCode::FileNotWritten;
}

ErrorCode WriteBmp(FileReplacement& out, const PixelBuffer& sheet, BmpImage image)
{
    const Result<BmpFile> file = EncodeBmp(sheet, image);
    return file ? WriteBmp(out, *file) : file.error();
}

}  // namespace quiltrex
