#pragma once
// Windows bitmap files: reading uncompressed 8/16/24/32-bit images, writing
// 24-bit bottom-up images of the colour or the alpha of a sheet.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"

namespace quiltrex {

// What the header of a BMP file image says, once checked: the picture's size
// and where and how its rows are stored.
struct BmpHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive; topDown tells the row order
    unsigned bitsPerPixel = 0;
    bool topDown = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t stride = 0;      // bytes from one stored row to the next
    std::uint64_t fileLength = 0;  // the length the checks were made against

    bool HasAlpha() const { return bitsPerPixel == 32; }
};

// Reads and checks the header of a BMP file image, including that every row
// lies inside the file. head is the start of a file of fileLength bytes: the
// whole file, or at least its first 54 bytes. On failure shows one message in
// the "Error" box and gives back nothing.
std::optional<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength);

// Decodes the rows of a file image whose header ReadBmpHeader gave, into a
// target of header.width x header.height pixels, bottom row first. On failure
// (an 8-bit index beyond the colour table in the file, or a file image that
// is not the one checked) shows one message and gives false; the target may
// then hold part of the picture.
bool DecodeBmpPixels(std::span<const std::uint8_t> file, const BmpHeader& header, const PixelTarget& target);

// Where the pixel rows of the file lie when a target in the given order takes
// them byte for byte (32-bit into B, G, R, A; 24-bit into B, G, R), so that
// they can be read straight into it; nothing otherwise.
std::optional<StoredRows> BmpStoredRows(const BmpHeader& header, PixelOrder order);

// Decodes a BMP file image. On failure shows one message in the "Error" box
// and gives back nothing.
std::optional<PixelBuffer> DecodeBmp(std::span<const std::uint8_t> file);

// Which picture of the sheet a BMP holds: its red, green and blue, or its
// alpha as a grey level in all three channels.
enum class BmpImage { Colour, Alpha };

// Whether a W x H sheet fits the 32-bit size fields of a 24-bit BMP.
bool BmpCanHold(std::int64_t width, std::int64_t height);

// A zero-filled 24-bit BMP file image of a W x H sheet with its 54-byte
// header in place, for the pixels to be decoded straight into (BmpPixels).
// Nothing when the sheet is too large for the format or the block cannot be
// allocated.
std::optional<FileImage> AllocateBmpImage(std::int64_t width, std::int64_t height);

// The pixel area of a file image from AllocateBmpImage: rows bottom first,
// each padded to a multiple of 4 bytes, pixels B, G, R.
PixelTarget BmpPixels(FileImage& image, std::int32_t width);

// The whole 24-bit BMP file image of the sheet: 54 header bytes and rows
// padded to a multiple of 4 bytes. Nothing when the sheet is too large for
// the format or the block cannot be allocated.
std::optional<FileImage> EncodeBmp(const PixelBuffer& sheet, BmpImage image);

// Composes the file image and writes it to an open stream with one write.
// True when the whole image was handed to the stream.
bool WriteBmp(std::FILE* stream, const PixelBuffer& sheet, BmpImage image);

}  // namespace quiltrex
