/*
 * Decodes BMP and TGA file images into Picture values one pixel at a time. Bytes is the only way
 * either reader touches the file, and each read follows a Has check on exactly the bytes it needs,
 * so a missing byte becomes a refusal. Each pixel is turned into RGBA by Opaque, From555 or with
 * the file's own alpha, then appended to a Picture begun by Empty once SizeAccepted has allowed
 * the dimensions.
 */
#include "fuzz/ReferenceDecoders.h"

#include <algorithm>
#include <array>

namespace quiltrex::fuzz {
namespace {

// Reads of single bytes and little-endian fields; nothing outside the file.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> file) : file_(file) {}

    // Checks byte by byte instead of comparing at + count with the size: a count of zero gives
    // true, and any count stops at the first byte past the end.
    bool Has(std::uint64_t at, std::uint64_t count) const
    {
        for (std::uint64_t i = 0; i < count; ++i)
            if (at + i >= file_.size())
                return false;
        return true;
    }
    // U8, U16 and U32 do no bounds checks of their own; the bytes must have passed Has first, e.g.
    // Has(at, 4) before U32(at).
    std::uint8_t U8(std::uint64_t at) const { return file_[at]; }
    std::uint32_t U16(std::uint64_t at) const { return file_[at] | (std::uint32_t{file_[at + 1]} << 8); }
    std::uint32_t U32(std::uint64_t at) const { return U16(at) | (U16(at + 2) << 16); }

private:
    std::span<const std::uint8_t> file_;
};

using Rgba = std::array<std::uint8_t, 4>;

Rgba Opaque(unsigned r, unsigned g, unsigned b)
{
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
}

// Bits 0-4 blue, 5-9 green, 10-14 red; bit 15 carries nothing.
Rgba From555(std::uint32_t word)
{
    // Each 5-bit field times 8 gives 0 to 248, so 0x7FFF becomes grey 248, not 255.
    return Opaque(((word >> 10) & 31) * 8, ((word >> 5) & 31) * 8, (word & 31) * 8);
}

// Pictures whose pixel bytes do not fit in 32 bits are never decoded.
bool SizeAccepted(std::int64_t width, std::int64_t height)
{
    // Both sides are below 2^31 here, so the product cannot wrap.
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= 0xFFFFFFFFull;
}

// The pixels are appended as they are read, so that a header that asks for
// far more than the file holds costs no more than the file.
Picture Empty(std::int64_t width, std::int64_t height, bool hasAlpha)
{
    // Only the size and the alpha flag are set; rgba starts empty.
    Picture picture;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.hasAlpha = hasAlpha;
    return picture;
}

void Append(Picture& picture, const Rgba& pixel)
{
    for (const std::uint8_t byte : pixel)
        picture.rgba.push_back(byte);
}

}  // namespace

std::optional<Picture> ReferenceBmp(std::span<const std::uint8_t> file)
{
    const Bytes in(file);
    // Every header field read below lies inside these first 54 bytes.
    if (!in.Has(0, 54) || in.U8(0) != 'B' || in.U8(1) != 'M')
        return std::nullopt;
    const std::uint64_t dataOffset = in.U32(10);
    const auto width = static_cast<std::int32_t>(in.U32(18));
    const auto storedHeight = static_cast<std::int32_t>(in.U32(22));
    const std::uint32_t bits = in.U16(28);
    if (in.U32(30) != 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return std::nullopt;
    // A negative stored height means the top row is stored first. INT32_MIN gives 2^31, which the
    // next check refuses; a negative width fails SizeAccepted.
    const bool topDown = storedHeight < 0;
    const std::int64_t height = topDown ? -std::int64_t{storedHeight} : storedHeight;
    if (height > 0x7FFFFFFF || !SizeAccepted(width, height))
        return std::nullopt;

    const std::uint64_t bytes = bits / 8;
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits gives 15, raised to 16.
    std::uint64_t stride = static_cast<std::uint64_t>(width) * bytes;
    while (stride % 4 != 0)
        ++stride;

    Picture picture = Empty(width, height, bits == 32);
    for (std::int64_t row = 0; row < height; ++row) {
        // Output goes bottom row first, so in a top-down file of height 3, output row 0 reads
        // stored row 2.
        const std::int64_t stored = topDown ? height - 1 - row : row;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint64_t at = dataOffset + static_cast<std::uint64_t>(stored) * stride +
                                     static_cast<std::uint64_t>(x) * bytes;
            // Only the pixel's own bytes must lie in the file; row padding is never checked.
            if (!in.Has(at, bytes))
                return std::nullopt;
            Rgba pixel;
            if (bits == 8) {
                // The colour table lies at byte 54: blue, green, red, reserved.
                const std::uint64_t entry = 54 + 4 * std::uint64_t{in.U8(at)};
                // Index 255 needs bytes up to 54 + 1020 + 2; the reserved fourth byte need not
                // exist.
                if (!in.Has(entry, 3))
                    return std::nullopt;
                pixel = Opaque(in.U8(entry + 2), in.U8(entry + 1), in.U8(entry));
            } else if (bits == 16) {
                pixel = From555(in.U16(at));
            } else if (bits == 24) {
                pixel = Opaque(in.U8(at + 2), in.U8(at + 1), in.U8(at));
            } else {
                pixel = {in.U8(at + 2), in.U8(at + 1), in.U8(at), in.U8(at + 3)};
            }
            Append(picture, pixel);
        }
    }
    return picture;
}

std::optional<Picture> ReferenceTga(std::span<const std::uint8_t> file)
{
    const Bytes in(file);
    if (!in.Has(0, 18))
        return std::nullopt;
    // Byte 0 is the length of the ID field that comes before the colour map or the pixels.
    const std::uint64_t mapStart = 18 + std::uint64_t{in.U8(0)};
    const bool colourMap = in.U8(1) != 0;
    // Types 9 and up are read as run-length data, lower types as plain pixels.
    const bool runLength = in.U8(2) >= 9;
    const std::int64_t width = in.U16(12);
    const std::int64_t height = in.U16(14);
    const std::uint32_t bits = in.U8(16);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return std::nullopt;
    if (!SizeAccepted(width, height))
        return std::nullopt;

    const std::uint64_t bytes = bits / 8;
    // One stored pixel at `at`, or nothing when it does not lie in the file.
    auto pixelAt = [&](std::uint64_t at) -> std::optional<Rgba> {
        if (!in.Has(at, bytes))
            return std::nullopt;
        switch (bits) {
        case 8:
            if (colourMap) {
                // Entries are 3 bytes (blue, green, red), so index 255 needs bytes up to mapStart
                // + 767.
                const std::uint64_t entry = mapStart + 3 * std::uint64_t{in.U8(at)};
                if (!in.Has(entry, 3))
                    return std::nullopt;
                return Opaque(in.U8(entry + 2), in.U8(entry + 1), in.U8(entry));
            }
            return Opaque(in.U8(at), in.U8(at), in.U8(at));
        case 16:
            return From555(in.U16(at));
        case 24:
            return Opaque(in.U8(at + 2), in.U8(at + 1), in.U8(at));
        default:
            return Rgba{in.U8(at + 2), in.U8(at + 1), in.U8(at), in.U8(at + 3)};
        }
    };

    // The map is skipped whenever the colour-map type is not zero.
    std::uint64_t at = mapStart + (colourMap ? 768 : 0);
    Picture picture = Empty(width, height, bits == 32);
    // Both sides are at most 65535, so the product cannot wrap.
    const auto total = static_cast<std::uint64_t>(width * height);
    // A byte of run-length data yields at most 128 pixels.
    picture.rgba.reserve(4 * std::min<std::uint64_t>(total, 128 * file.size()));
    std::uint64_t produced = 0;
    // Pixels are appended in the order they are stored, with no reordering of rows.
    while (produced < total) {
        if (!runLength) {
            const std::optional<Rgba> pixel = pixelAt(at);
            if (!pixel)
                return std::nullopt;
            Append(picture, *pixel);
            ++produced;
            at += bytes;
            continue;
        }
        if (!in.Has(at, 1))
            return std::nullopt;
        const std::uint8_t packet = in.U8(at++);
        // Count runs from 1 to 128; bit 7 picks one pixel repeated count times over count literal
        // pixels.
        const unsigned count = (packet & 127u) + 1;
        if (packet & 128u) {
            const std::optional<Rgba> pixel = pixelAt(at);
            if (!pixel)
                return std::nullopt;
            at += bytes;
            // A run is cut at the picture's end: with 2 pixels left, a run of 128 appends 2, yet
            // its pixel bytes are still skipped.
            for (unsigned i = 0; i < count && produced < total; ++i, ++produced)
                Append(picture, *pixel);
        } else {
            // Pixels past the end of the picture are not needed.
            for (unsigned i = 0; i < count && produced < total; ++i) {
                const std::optional<Rgba> pixel = pixelAt(at);
                if (!pixel)
                    return std::nullopt;
                at += bytes;
                Append(picture, *pixel);
                ++produced;
            }
        }
    }
    return picture;
}

}  // namespace quiltrex::fuzz
