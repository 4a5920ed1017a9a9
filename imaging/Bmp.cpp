#include "imaging/Bmp.h"

#include <array>
#include <cstring>
#include <limits>

#include "imaging/ByteReader.h"
#include "imaging/Messages.h"
#include "imaging/PixelFormats.h"

namespace quiltrex {
namespace {

constexpr std::uint64_t kHeaderBytes = 54;
constexpr std::uint64_t kColourTableStart = 54;

std::optional<PixelBuffer> Fail(const char* message)
{
    ShowErrorMessage(message);
    return std::nullopt;
}

std::uint64_t RowStride(std::uint64_t width, std::uint64_t bitsPerPixel)
{
    return (width * (bitsPerPixel / 8) + 3) & ~std::uint64_t{3};
}

// The colour table always lies at byte 54, whatever the information header's
// size says. Entries that would lie outside the file are not usable.
struct ColourTable {
    std::array<std::array<std::uint8_t, 4>, 256> rgba{};
    unsigned usable = 0;  // entries 0 .. usable-1 lie inside the file
};

ColourTable ReadColourTable(const ByteReader& in)
{
    ColourTable table;
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint64_t at = kColourTableStart + 4 * i;
        if (!in.Has(at, 3))
            break;
        pixels::FromBgr(in.At(at), table.rgba[i].data());
        table.usable = i + 1;
    }
    return table;
}

// Converts one stored row. False when an 8-bit index refers to a colour-table
// entry outside the file.
bool ConvertRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, unsigned bitsPerPixel,
                const ColourTable& table)
{
    switch (bitsPerPixel) {
    case 8:
        for (std::int32_t x = 0; x < width; ++x, dst += 4) {
            const unsigned index = src[x];
            if (index >= table.usable)
                return false;
            std::memcpy(dst, table.rgba[index].data(), 4);
        }
        return true;
    case 16:
        for (std::int32_t x = 0; x < width; ++x, src += 2, dst += 4)
            pixels::From555(src, dst);
        return true;
    case 24:
        for (std::int32_t x = 0; x < width; ++x, src += 3, dst += 4)
            pixels::FromBgr(src, dst);
        return true;
    default:
        for (std::int32_t x = 0; x < width; ++x, src += 4, dst += 4)
            pixels::FromBgra(src, dst);
        return true;
    }
}

}  // namespace

std::optional<PixelBuffer> DecodeBmp(std::span<const std::uint8_t> file)
{
    const ByteReader in(file);
    if (in.Size() < 2 || in.U8(0) != 0x42 || in.U8(1) != 0x4D)
        return Fail("Wrond BMP format");
    if (!in.Has(0, kHeaderBytes))
        return Fail("Truncated BMP file");

    const std::uint32_t dataOffset = in.U32(10);
    const std::int32_t width = in.I32(18);
    const std::int32_t storedHeight = in.I32(22);
    const unsigned bitsPerPixel = in.U16(28);
    const std::uint32_t compression = in.U32(30);

    if (compression != 0)
        return Fail("Packer BMP not supported");
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return Fail("Unsupported BMP color depth");

    // A negative height marks a top-down file; its magnitude is the height.
    const bool topDown = storedHeight < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(storedHeight) : storedHeight;
    if (width <= 0 || height <= 0 || height > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kPixelBytes > kMaxImageBytes)
        return Fail("Invalid BMP image size");

    // Every row must lie inside the file, the last one up to its last pixel.
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bitsPerPixel);
    const std::uint64_t pixelSpan = static_cast<std::uint64_t>(height - 1) * stride +
                                    static_cast<std::uint64_t>(width) * (bitsPerPixel / 8);
    if (!in.Has(dataOffset, pixelSpan))
        return Fail("Truncated BMP file");

    ColourTable table;
    if (bitsPerPixel == 8)
        table = ReadColourTable(in);

    std::optional<PixelBuffer> image = AllocatePixelBuffer(width, height, false);
    if (!image)
        return Fail("Not enough memory to read BMP image");

    for (std::int64_t row = 0; row < height; ++row) {
        const std::int64_t storedRow = topDown ? height - 1 - row : row;
        const std::uint8_t* src = in.At(dataOffset + static_cast<std::uint64_t>(storedRow) * stride);
        if (!ConvertRow(src, image->Row(static_cast<std::int32_t>(row)), width, bitsPerPixel, table))
            return Fail("Truncated BMP file");
    }
    image->hasAlpha = bitsPerPixel == 32;
    return image;
}

bool BmpCanHold(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max())
        return false;
    const std::uint64_t fileSize =
        kHeaderBytes + RowStride(static_cast<std::uint64_t>(width), 24) * static_cast<std::uint64_t>(height);
    return fileSize <= std::numeric_limits<std::uint32_t>::max();
}

std::optional<FileImage> EncodeBmp(const PixelBuffer& sheet, BmpImage image)
{
    if (!sheet.pixels || !BmpCanHold(sheet.width, sheet.height))
        return std::nullopt;
    const std::size_t width = static_cast<std::size_t>(sheet.width);
    const std::size_t height = static_cast<std::size_t>(sheet.height);
    const std::size_t stride = RowStride(width, 24);
    const std::size_t dataBytes = stride * height;

    FileImage file;
    file.length = kHeaderBytes + dataBytes;
    file.bytes = AllocateBytes(file.length);
    if (!file.bytes)
        return std::nullopt;

    std::uint8_t* out = file.bytes.get();
    std::memset(out, 0, kHeaderBytes);
    out[0] = 0x42;
    out[1] = 0x4D;
    pixels::PutU32(out + 2, static_cast<std::uint32_t>(file.length));
    pixels::PutU32(out + 10, kHeaderBytes);
    pixels::PutU32(out + 14, 40);
    pixels::PutU32(out + 18, static_cast<std::uint32_t>(sheet.width));
    pixels::PutU32(out + 22, static_cast<std::uint32_t>(sheet.height));
    pixels::PutU16(out + 26, 1);
    pixels::PutU16(out + 28, 24);
    pixels::PutU32(out + 34, static_cast<std::uint32_t>(dataBytes));

    const std::size_t padding = stride - 3 * width;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = sheet.Row(static_cast<std::int32_t>(y));
        std::uint8_t* dst = out + kHeaderBytes + y * stride;
        if (image == BmpImage::Colour) {
            for (std::size_t x = 0; x < width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            for (std::size_t x = 0; x < width; ++x, src += 4, dst += 3)
                dst[0] = dst[1] = dst[2] = src[3];
        }
        std::memset(dst, 0, padding);
    }
    return file;
}

bool WriteBmp(std::FILE* stream, const PixelBuffer& sheet, BmpImage image)
{
    const std::optional<FileImage> file = EncodeBmp(sheet, image);
    return file && std::fwrite(file->bytes.get(), 1, file->length, stream) == file->length;
}

}  // namespace quiltrex
