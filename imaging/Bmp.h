#pragma once
// Windows bitmap files: reading uncompressed 8/16/24/32-bit images, writing
// 24-bit bottom-up images of the colour or the alpha of a sheet.

#include <cstdint>
#include <string>
#include <optional>
#include <span>

#include "imaging/Errors.h"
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
    std::uint64_t usedLength = 0;  // the bytes from the start that decoding may read, at most fileLength

    bool HasAlpha() const { return bitsPerPixel == 32; }
};

// Reads and checks the header of a BMP file image, including that every row
// lies inside the file. head is the start of a file of fileLength bytes: the
// whole file, or at least its first 54 bytes. Fails with BmpWrongFormat,
// BmpTruncated, BmpCompressed, BmpUnsupportedDepth or BmpInvalidSize, checked
// in that order.
Result<BmpHeader> ReadBmpHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength);

// Decodes the rows of a file image whose header ReadBmpHeader gave, into a
// target of header.width x header.height pixels, bottom row first. file is
// the file image, or its first header.usedLength bytes or more. Fails with
// BmpTruncated (an 8-bit index beyond the colour table in the file, or a file
// image that is not the one checked); the target may then hold part of the
// picture.
ErrorCode DecodeBmpPixels(std::span<const std::uint8_t> file, const BmpHeader& header, const PixelTarget& target);

// Where the pixel rows of the file lie when a target in the given order takes
// them byte for byte (32-bit into B, G, R, A; 24-bit into B, G, R), so that
// they can be read straight into it; nothing otherwise.
std::optional<StoredRows> BmpStoredRows(const BmpHeader& header, PixelOrder order);

// Decodes a BMP file image: ReadBmpHeader, then DecodeBmpPixels into a new
// buffer (BmpNoMemory when there is no room for it).
Result<PixelBuffer> DecodeBmp(std::span<const std::uint8_t> file);

// Which picture of the sheet a BMP holds: its red, green and blue, or its
// alpha as a grey level in all three channels.
enum class BmpImage { Colour, Alpha };

// Whether a W x H sheet fits the 32-bit size fields of a 24-bit BMP.
bool BmpCanHold(std::int64_t width, std::int64_t height);

// A 24-bit BMP file composed in memory, the way WriteBmp writes it: the
// 54-byte header, then the rows bottom first, each padded to a multiple of 4
// bytes with zeros, pixels blue, green, red.
struct BmpFile {
    FileImage image;
    std::int32_t width = 0;

    // Where the pixels go, so that frames can be decoded straight into place.
    PixelTarget Pixels() const;
};

// The zero-filled file of a W x H sheet with its header in place. Nothing
// when the sheet is too large for the format or the block cannot be allocated.
std::optional<BmpFile> AllocateBmpFile(std::int64_t width, std::int64_t height);

// The file of one picture of a sheet. NoMemoryToWrite when the sheet is too
// large for the format or the block cannot be allocated.
Result<BmpFile> EncodeBmp(const PixelBuffer& sheet, BmpImage image);

// Writes the file at path, replacing any file there only once it is complete
// (FileReplacement): Ok, FileNotCreated or FileNotWritten.
ErrorCode WriteBmp(const std::string& path, const BmpFile& file);

// Writes one picture of a sheet as a 24-bit BMP file at path: EncodeBmp, then
// WriteBmp. A file that cannot be composed (NoMemoryToWrite) leaves any file
// at path untouched.
ErrorCode WriteBmp(const std::string& path, const PixelBuffer& sheet, BmpImage image);

// The same into a new file made beforehand, which is finished (flushed and
// closed) but not renamed: the caller commits it. Ok, FileNotWritten or
// NoMemoryToWrite.
ErrorCode WriteBmp(FileReplacement& out, const BmpFile& file);
ErrorCode WriteBmp(FileReplacement& out, const PixelBuffer& sheet, BmpImage image);

}  // namespace quiltrex
