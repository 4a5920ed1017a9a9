#include "imaging/Tga.h"

#include <algorithm>
#include <cstring>

#include "imaging/ByteReader.h"
#include "imaging/Messages.h"
#include "imaging/PixelFormats.h"

namespace quiltrex {
namespace {

constexpr std::uint64_t kHeaderBytes = 18;
constexpr std::uint64_t kColourMapBytes = 256 * 3;
constexpr std::uint8_t kRunLengthThreshold = 9;  // image types 9 and above are run-length encoded
constexpr std::uint64_t kMaxPixelsPerByte = 128; // one packet byte announces at most 128 pixels

constexpr const char* kTruncated = "Truncated TGA file";

std::optional<PixelBuffer> Fail(const char* message)
{
    ShowErrorMessage(message);
    return std::nullopt;
}

// Turns one stored pixel of the file's depth into R, G, B, A.
class StoredPixel {
public:
    StoredPixel(unsigned bitsPerPixel, const std::uint8_t* colourMap)
        : bytes_(bitsPerPixel / 8), colourMap_(colourMap)
    {
    }

    std::uint64_t Bytes() const { return bytes_; }

    void Convert(const std::uint8_t* in, std::uint8_t* out) const
    {
        switch (bytes_) {
        case 1:
            if (colourMap_)
                pixels::FromBgr(colourMap_ + 3 * in[0], out);
            else
                pixels::StoreRgba(out, in[0], in[0], in[0], 255);
            break;
        case 2:
            pixels::From555(in, out);
            break;
        case 3:
            pixels::FromBgr(in, out);
            break;
        default:
            pixels::FromBgra(in, out);
            break;
        }
    }

    // Converts count stored pixels in a row.
    void ConvertRun(const std::uint8_t* in, std::uint8_t* out, std::uint64_t count) const
    {
        switch (bytes_) {  // the depth is fixed per file: keep the switch out of the loop
        case 3:
            for (std::uint64_t i = 0; i < count; ++i, in += 3, out += 4)
                pixels::FromBgr(in, out);
            break;
        case 4:
            for (std::uint64_t i = 0; i < count; ++i, in += 4, out += 4)
                pixels::FromBgra(in, out);
            break;
        default:
            for (std::uint64_t i = 0; i < count; ++i, in += bytes_, out += 4)
                Convert(in, out);
            break;
        }
    }

private:
    std::uint64_t bytes_;
    const std::uint8_t* colourMap_;
};

// Decodes run-length packets from `at` until `total` pixels are produced. A
// packet may run on from one row into the next; one that runs past the end of
// the image is cut there. False when the data ends first.
bool DecodePackets(const ByteReader& in, std::uint64_t at, const StoredPixel& stored, std::uint8_t* out,
                   std::uint64_t total)
{
    std::uint64_t produced = 0;
    while (produced < total) {
        if (!in.Has(at, 1))
            return false;
        const std::uint8_t header = *in.At(at++);
        const std::uint64_t count = std::min<std::uint64_t>((header & 127u) + 1u, total - produced);
        std::uint8_t* dst = out + produced * kPixelBytes;
        if (header & 128u) {
            if (!in.Has(at, stored.Bytes()))
                return false;
            stored.Convert(in.At(at), dst);
            for (std::uint64_t i = 1; i < count; ++i)
                std::memcpy(dst + i * kPixelBytes, dst, kPixelBytes);
            at += stored.Bytes();
        } else {
            if (!in.Has(at, count * stored.Bytes()))
                return false;
            stored.ConvertRun(in.At(at), dst, count);
            at += count * stored.Bytes();
        }
        produced += count;
    }
    return true;
}

}  // namespace

std::optional<PixelBuffer> DecodeTga(std::span<const std::uint8_t> file)
{
    const ByteReader in(file);
    if (!in.Has(0, kHeaderBytes))
        return Fail(kTruncated);

    const std::uint8_t idLength = in.U8(0);
    const bool hasColourMap = in.U8(1) != 0;
    const bool runLength = in.U8(2) >= kRunLengthThreshold;
    const std::uint16_t width = in.U16(12);
    const std::uint16_t height = in.U16(14);
    const unsigned bitsPerPixel = in.U8(16);

    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return Fail("Unsupported TGA format");

    const std::uint64_t pixelCount = std::uint64_t{width} * height;
    if (pixelCount == 0 || pixelCount * kPixelBytes > kMaxImageBytes)
        return Fail("Invalid TGA image size");

    // The colour map is 256 entries of blue, green, red straight after the
    // image ID whenever the colour-map type is not zero, at every depth.
    const std::uint64_t mapStart = kHeaderBytes + idLength;
    const std::uint64_t dataStart = mapStart + (hasColourMap ? kColourMapBytes : 0);
    if (!in.Has(dataStart, 0))
        return Fail(kTruncated);
    const std::uint64_t dataBytes = in.Size() - dataStart;

    const StoredPixel stored(bitsPerPixel, bitsPerPixel == 8 && hasColourMap ? in.At(mapStart) : nullptr);
    // Never allocate more than the file can fill.
    if (runLength ? pixelCount > kMaxPixelsPerByte * dataBytes : pixelCount * stored.Bytes() > dataBytes)
        return Fail(kTruncated);

    std::optional<PixelBuffer> image = AllocatePixelBuffer(width, height, false);
    if (!image)
        return Fail("Not enough memory to read TGA image");

    // Stored pixels fill the buffer in stream order, bottom row first; the
    // origin bits of the descriptor are not consulted.
    if (runLength) {
        if (!DecodePackets(in, dataStart, stored, image->pixels.get(), pixelCount))
            return Fail(kTruncated);
    } else {
        stored.ConvertRun(in.At(dataStart), image->pixels.get(), pixelCount);
    }
    image->hasAlpha = bitsPerPixel == 32;
    return image;
}

bool TgaCanHold(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
}

std::optional<FileImage> EncodeTga(const PixelBuffer& sheet, TgaDepth depth)
{
    if (!sheet.pixels || !TgaCanHold(sheet.width, sheet.height))
        return std::nullopt;
    const std::size_t bytesPerPixel = depth == TgaDepth::Bits32 ? 4 : 3;
    const std::size_t pixelCount = sheet.PixelCount();

    FileImage file;
    file.length = kHeaderBytes + pixelCount * bytesPerPixel;
    file.bytes = AllocateBytes(file.length);
    if (!file.bytes)
        return std::nullopt;

    std::uint8_t* out = file.bytes.get();
    std::memset(out, 0, kHeaderBytes);
    out[2] = 2;  // uncompressed true-colour
    pixels::PutU16(out + 12, static_cast<std::uint32_t>(sheet.width));
    pixels::PutU16(out + 14, static_cast<std::uint32_t>(sheet.height));
    out[16] = static_cast<std::uint8_t>(depth);
    // Byte 17 stays 0: lower-left origin, the order the sheet is stored in.

    const std::uint8_t* src = sheet.pixels.get();
    std::uint8_t* dst = out + kHeaderBytes;
    if (depth == TgaDepth::Bits32) {
        for (std::size_t i = 0; i < pixelCount; ++i, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    } else {
        for (std::size_t i = 0; i < pixelCount; ++i, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return file;
}

bool WriteTga(std::FILE* stream, const PixelBuffer& sheet, TgaDepth depth)
{
    const std::optional<FileImage> file = EncodeTga(sheet, depth);
    return file && std::fwrite(file->bytes.get(), 1, file->length, stream) == file->length;
}

}  // namespace quiltrex
