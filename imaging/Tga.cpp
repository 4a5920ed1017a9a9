#include "imaging/Tga.h"

#include <algorithm>
#include <cstring>

#include "imaging/ByteReader.h"
#include "imaging/PixelFormats.h"

namespace quiltrex {
namespace {

constexpr std::uint64_t kHeaderBytes = 18;
constexpr std::uint64_t kColourMapBytes = 256 * 3;
constexpr std::uint8_t kRunLengthThreshold = 9;  // image types 9 and above are run-length encoded
constexpr std::uint64_t kMaxPixelsPerPacket = 128;  // a packet's first byte announces 1 to 128 pixels

// Turns stored pixels of the file's depth into pixels of the target.
class StoredPixel {
public:
    StoredPixel(unsigned bitsPerPixel, const std::uint8_t* colourMap)
        : bytes_(bitsPerPixel / 8), colourMap_(colourMap)
    {
    }

    std::uint64_t Bytes() const { return bytes_; }

    template <PixelOrder Order>
    void Convert(const std::uint8_t* in, std::uint8_t* out) const
    {
        switch (bytes_) {
        case 1:
            if (colourMap_)
                pixels::FromBgr<Order>(colourMap_ + 3 * in[0], out);
            else
                pixels::Store<Order>(out, in[0], in[0], in[0], 255);
            break;
        case 2:
            pixels::From555<Order>(in, out);
            break;
        case 3:
            pixels::FromBgr<Order>(in, out);
            break;
        default:
            pixels::FromBgra<Order>(in, out);
            break;
        }
    }

    // Converts count stored pixels that lie side by side in one target row.
    template <PixelOrder Order>
    void ConvertRun(const std::uint8_t* in, std::uint8_t* out, std::uint64_t count) const
    {
        switch (bytes_) {  // the depth is fixed per file: keep the switch out of the loop
        case 3:
            pixels::FromBgrRow<Order>(in, out, count);
            break;
        case 4:
            pixels::FromBgraRow<Order>(in, out, count);
            break;
        default:
            for (std::uint64_t i = 0; i < count; ++i, in += bytes_, out += BytesPerPixel(Order))
                Convert<Order>(in, out);
            break;
        }
    }

private:
    std::uint64_t bytes_;
    const std::uint8_t* colourMap_;
};

// Where the next decoded pixel goes: pixels fill the target row by row, bottom
// row first, in stream order.
template <PixelOrder Order>
class RowCursor {
public:
    RowCursor(const PixelTarget& target, std::uint64_t width) : target_(target), width_(width) {}

    std::uint8_t* Here() const { return target_.Row(y_) + x_ * BytesPerPixel(Order); }
    std::uint64_t LeftInRow() const { return width_ - x_; }

    // Moves on by count pixels, which must not pass the end of the row.
    void Advance(std::uint64_t count)
    {
        x_ += count;
        if (x_ == width_) {
            x_ = 0;
            ++y_;
        }
    }

private:
    PixelTarget target_;
    std::uint64_t width_;
    std::uint64_t x_ = 0;
    std::size_t y_ = 0;
};

// Decodes run-length packets from `at` until width x height pixels are
// produced. A packet may run on from one row into the next; one that runs past
// the end of the image is cut there. False when the data ends first.
template <PixelOrder Order>
bool DecodePackets(const ByteReader& in, std::uint64_t at, const StoredPixel& stored, const PixelTarget& target,
                   std::uint64_t width, std::uint64_t total)
{
    constexpr std::size_t outBytes = BytesPerPixel(Order);
    RowCursor<Order> cursor(target, width);
    std::uint64_t produced = 0;
    while (produced < total) {
        if (!in.Has(at, 1))
            return false;
        const std::uint8_t header = *in.At(at++);
        const std::uint64_t count = std::min<std::uint64_t>((header & 127u) + 1u, total - produced);
        if (header & 128u) {
            if (!in.Has(at, stored.Bytes()))
                return false;
            std::uint8_t pixel[4];
            stored.Convert<Order>(in.At(at), pixel);
            for (std::uint64_t i = 0; i < count; ++i) {
                std::memcpy(cursor.Here(), pixel, outBytes);
                cursor.Advance(1);
            }
            at += stored.Bytes();
        } else {
            if (!in.Has(at, count * stored.Bytes()))
                return false;
            const std::uint8_t* src = in.At(at);
            for (std::uint64_t left = count; left > 0;) {
                const std::uint64_t n = std::min(left, cursor.LeftInRow());
                stored.ConvertRun<Order>(src, cursor.Here(), n);
                cursor.Advance(n);
                src += n * stored.Bytes();
                left -= n;
            }
            at += count * stored.Bytes();
        }
        produced += count;
    }
    return true;
}

void PutHeader(std::uint8_t* out, std::int64_t width, std::int64_t height, TgaDepth depth)
{
    std::memset(out, 0, kHeaderBytes);
    out[2] = 2;  // uncompressed true-colour
    pixels::PutU16(out + 12, static_cast<std::uint32_t>(width));
    pixels::PutU16(out + 14, static_cast<std::uint32_t>(height));
    out[16] = static_cast<std::uint8_t>(depth);
    // Byte 17 stays 0: lower-left origin, the order the sheet is stored in.
}

std::size_t BytesPerPixel(TgaDepth depth) { return depth == TgaDepth::Bits32 ? 4 : 3; }

}  // namespace

Result<TgaHeader> ReadTgaHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength)
{
    const ByteReader in(head);
    if (!in.Has(0, kHeaderBytes) || !RangeWithin(fileLength, 0, kHeaderBytes))
        return ErrorCode::TgaTruncated;

    const std::uint8_t idLength = in.U8(0);
    TgaHeader header;
    header.hasColourMap = in.U8(1) != 0;
    header.runLength = in.U8(2) >= kRunLengthThreshold;
    header.width = in.U16(12);
    header.height = in.U16(14);
    header.bitsPerPixel = in.U8(16);

    if (header.bitsPerPixel != 8 && header.bitsPerPixel != 16 && header.bitsPerPixel != 24 &&
        header.bitsPerPixel != 32)
        return ErrorCode::TgaUnsupportedFormat;

    const std::uint64_t pixelCount = std::uint64_t(header.width) * std::uint64_t(header.height);
    if (pixelCount == 0 || pixelCount * kPixelBytes > kMaxImageBytes)
        return ErrorCode::TgaInvalidSize;

    // The colour map is 256 entries of blue, green, red straight after the
    // image ID whenever the colour-map type is not zero, at every depth.
    header.mapStart = kHeaderBytes + idLength;
    header.dataStart = header.mapStart + (header.hasColourMap ? kColourMapBytes : 0);
    if (!RangeWithin(fileLength, header.dataStart, 0))
        return ErrorCode::TgaTruncated;
    const std::uint64_t dataBytes = fileLength - header.dataStart;
    header.fileLength = fileLength;

    // Never allocate more than the file can fill. Run-length data is densest
    // in run packets: 1 + storedBytes bytes give at most 128 pixels. A packet
    // gives each of its pixels at most 1 + storedBytes bytes (a raw packet of
    // one pixel), so decoding never reads further than that many bytes a pixel.
    const std::uint64_t storedBytes = header.bitsPerPixel / 8;
    const std::uint64_t packetBytes = 1 + storedBytes;
    if (header.runLength ? pixelCount > kMaxPixelsPerPacket * (dataBytes / packetBytes)
                         : pixelCount * storedBytes > dataBytes)
        return ErrorCode::TgaTruncated;
    header.usedLength =
        header.dataStart + std::min(dataBytes, pixelCount * (header.runLength ? packetBytes : storedBytes));
    return header;
}

ErrorCode DecodeTgaPixels(std::span<const std::uint8_t> file, const TgaHeader& header, const PixelTarget& target)
{
    // Every check was made against the file's length: hold the caller to it.
    if (file.size() < header.usedLength || file.size() > header.fileLength)
        return ErrorCode::TgaTruncated;
    const ByteReader in(file);
    const StoredPixel stored(header.bitsPerPixel,
                             header.bitsPerPixel == 8 && header.hasColourMap ? in.At(header.mapStart) : nullptr);
    const auto width = static_cast<std::uint64_t>(header.width);
    const auto height = static_cast<std::uint64_t>(header.height);

    // Stored pixels fill the target in stream order, bottom row first; the
    // origin bits of the descriptor are not consulted.
    const bool decoded = pixels::WithOrder(target.order, [&](auto order) {
        constexpr PixelOrder Order = decltype(order)::value;
        if (header.runLength)
            return DecodePackets<Order>(in, header.dataStart, stored, target, width, width * height);
        // ReadTgaHeader checked that the file holds every stored pixel.
        const std::uint64_t rowBytes = width * stored.Bytes();
        for (std::uint64_t y = 0; y < height; ++y)
            stored.ConvertRun<Order>(in.At(header.dataStart + y * rowBytes), target.Row(y), width);
        return true;
    });
    return decoded ? ErrorCode::Ok : ErrorCode::TgaTruncated;
}

std::optional<StoredRows> TgaStoredRows(const TgaHeader& header, PixelOrder order)
{
    if (header.runLength || !StoredAsTargetHolds(header.bitsPerPixel, order))
        return std::nullopt;
    // Stream order is row order, bottom row first, without gaps; ReadTgaHeader
    // checked that the file holds every row.
    const std::size_t rowBytes = static_cast<std::size_t>(header.width) * (header.bitsPerPixel / 8);
    return StoredRows{header.dataStart, rowBytes, rowBytes, static_cast<std::size_t>(header.height), false};
}

Result<PixelBuffer> DecodeTga(std::span<const std::uint8_t> file)
{
    const Result<TgaHeader> header = ReadTgaHeader(file, file.size());
    if (!header)
        return header.error();
    std::optional<PixelBuffer> image = AllocatePixelBuffer(header->width, header->height, false);
    if (!image)
        return ErrorCode::TgaNoMemory;
    if (const ErrorCode error = DecodeTgaPixels(file, *header, TargetOf(*image)); error != ErrorCode::Ok)
        return error;
    image->hasAlpha = header->HasAlpha();
    return std::move(*image);
}

bool TgaCanHold(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
}

std::optional<TgaFile> AllocateTgaFile(std::int64_t width, std::int64_t height, TgaDepth depth)
{
    if (!TgaCanHold(width, height))
        return std::nullopt;
    TgaFile file;
    file.width = static_cast<std::int32_t>(width);
    file.depth = depth;
    file.image.length =
        kHeaderBytes + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * BytesPerPixel(depth);
    file.image.bytes = AllocateZeroedBytes(file.image.length);
    if (!file.image.bytes)
        return std::nullopt;
    PutHeader(file.image.bytes.get(), width, height, depth);
    return file;
}

PixelTarget TgaFile::Pixels() const
{
    return {image.bytes.get() + kHeaderBytes, static_cast<std::size_t>(width) * BytesPerPixel(depth),
            depth == TgaDepth::Bits32 ? PixelOrder::Bgra : PixelOrder::Bgr};
}

ErrorCode WriteTga(const std::string& path, const TgaFile& file) { return ReplaceFile(path, file.image.Span()); }

ErrorCode WriteTga(FileReplacement& out, const TgaFile& file)
{
    const bool written = out.Write(file.image.Span());
    const ErrorCode finished = out.Finish();
    return written ? finished : ErrorCode::FileNotWritten;
}

}  // namespace quiltrex
