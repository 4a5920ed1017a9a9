#pragma once
// Targa files: reading uncompressed and run-length encoded 8/16/24/32-bit
// images, writing uncompressed 32-bit or 24-bit true-colour images.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"

namespace quiltrex {

// What the header of a TGA file image says, once checked: the picture's size
// and where and how its pixels are stored.
struct TgaHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    unsigned bitsPerPixel = 0;
    bool runLength = false;
    bool hasColourMap = false;
    std::uint64_t mapStart = 0;
    std::uint64_t dataStart = 0;
    std::uint64_t fileLength = 0;  // the length the checks were made against

    bool HasAlpha() const { return bitsPerPixel == 32; }
};

// Reads and checks the header of a TGA file image, including that the file
// can hold the pixels it announces. head is the start of a file of
// fileLength bytes: the whole file, or at least its first 54 bytes. On
// failure shows one message in the "Error" box and gives back nothing.
std::optional<TgaHeader> ReadTgaHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength);

// Decodes the pixels of a file image whose header ReadTgaHeader gave, into a
// target of header.width x header.height pixels. On failure (the run-length
// data ends early, or the file image is not the one checked) shows one
// message and gives false; the target may then hold part of the picture.
bool DecodeTgaPixels(std::span<const std::uint8_t> file, const TgaHeader& header, const PixelTarget& target);

// Where the pixel rows of the file lie when a target in the given order takes
// them byte for byte (uncompressed 32-bit into B, G, R, A; 24-bit into B, G,
// R), so that they can be read straight into it; nothing otherwise.
std::optional<StoredRows> TgaStoredRows(const TgaHeader& header, PixelOrder order);

// Decodes a TGA file image. On failure shows one message in the "Error" box
// and gives back nothing.
std::optional<PixelBuffer> DecodeTga(std::span<const std::uint8_t> file);

enum class TgaDepth { Bits24 = 24, Bits32 = 32 };

// Whether a W x H sheet fits the 16-bit size fields of the TGA header.
bool TgaCanHold(std::int64_t width, std::int64_t height);

// A zero-filled uncompressed TGA file image of a W x H sheet with its 18-byte
// header in place, for the pixels to be decoded straight into (TgaPixels).
// Nothing when the sheet is too large for the format or the block cannot be
// allocated.
std::optional<FileImage> AllocateTgaImage(std::int64_t width, std::int64_t height, TgaDepth depth);

// The pixel area of a file image from AllocateTgaImage: bottom row first,
// B, G, R, A (32 bits) or B, G, R (24 bits).
PixelTarget TgaPixels(FileImage& image, std::int32_t width, TgaDepth depth);

// The whole uncompressed TGA file image: the 18-byte header, then the pixels
// bottom row first. Nothing when the sheet is too large for the format or the
// block cannot be allocated.
std::optional<FileImage> EncodeTga(const PixelBuffer& sheet, TgaDepth depth);

// Composes the file image and writes it to an open stream with one write.
// True when the whole image was handed to the stream.
bool WriteTga(std::FILE* stream, const PixelBuffer& sheet, TgaDepth depth);

}  // namespace quiltrex
