#pragma once
// Targa files: reading uncompressed and run-length encoded 8/16/24/32-bit
// images, writing uncompressed 32-bit or 24-bit true-colour images.

#include <cstdint>
#include <string>
#include <optional>
#include <span>

#include "imaging/Errors.h"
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
    std::uint64_t usedLength = 0;  // the bytes from the start that decoding may read, at most fileLength

    bool HasAlpha() const { return bitsPerPixel == 32; }
};

// Reads and checks the header of a TGA file image, including that the file
// can hold the pixels it announces. head is the start of a file of
// fileLength bytes: the whole file, or at least its first 54 bytes. Fails
// with TgaTruncated, TgaUnsupportedFormat or TgaInvalidSize.
Result<TgaHeader> ReadTgaHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength);

// Decodes the pixels of a file image whose header ReadTgaHeader gave, into a
// target of header.width x header.height pixels. file is the file image, or
// its first header.usedLength bytes or more. Fails with TgaTruncated (the
// run-length data ends early, or the file image is not the one checked); the
// target may then hold part of the picture.
ErrorCode DecodeTgaPixels(std::span<const std::uint8_t> file, const TgaHeader& header, const PixelTarget& target);

// Where the pixel rows of the file lie when a target in the given order takes
// them byte for byte (uncompressed 32-bit into B, G, R, A; 24-bit into B, G,
// R), so that they can be read straight into it; nothing otherwise.
std::optional<StoredRows> TgaStoredRows(const TgaHeader& header, PixelOrder order);

// Decodes a TGA file image: ReadTgaHeader, then DecodeTgaPixels into a new
// buffer (TgaNoMemory when there is no room for it).
Result<PixelBuffer> DecodeTga(std::span<const std::uint8_t> file);

enum class TgaDepth { Bits24 = 24, Bits32 = 32 };

// Whether a W x H sheet fits the 16-bit size fields of the TGA header.
bool TgaCanHold(std::int64_t width, std::int64_t height);

// An uncompressed true-colour TGA file composed in memory, the way WriteTga
// writes it: the 18-byte header, then the pixels bottom row first, blue,
// green, red and, at 32 bits, alpha.
struct TgaFile {
    FileImage image;
    std::int32_t width = 0;
    TgaDepth depth = TgaDepth::Bits32;

    // Where the pixels go, so that frames can be decoded straight into place.
    PixelTarget Pixels() const;
};

// The zero-filled file of a W x H sheet with its header in place. Nothing
// when the sheet is too large for the format or the block cannot be allocated.
std::optional<TgaFile> AllocateTgaFile(std::int64_t width, std::int64_t height, TgaDepth depth);

// Writes the file at path, replacing any file there only once it is complete
// (FileReplacement): Ok, FileNotCreated or FileNotWritten.
ErrorCode WriteTga(const std::string& path, const TgaFile& file);

// Writes the file into out and finishes it (FileReplacement::Finish), for
// the caller to commit: Ok or FileNotWritten.
ErrorCode WriteTga(FileReplacement& out, const TgaFile& file);

}  // namespace quiltrex
