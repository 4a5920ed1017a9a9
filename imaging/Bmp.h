#pragma once
// Windows bitmap files: reading uncompressed 8/16/24/32-bit images, writing
// 24-bit bottom-up images of the colour or the alpha of a sheet.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"

namespace quiltrex {

// Decodes a BMP file image. On failure shows one message in the "Error" box
// and gives back nothing.
std::optional<PixelBuffer> DecodeBmp(std::span<const std::uint8_t> file);

// Which picture of the sheet a BMP holds: its red, green and blue, or its
// alpha as a grey level in all three channels.
enum class BmpImage { Colour, Alpha };

// Whether a W x H sheet fits the 32-bit size fields of a 24-bit BMP.
bool BmpCanHold(std::int64_t width, std::int64_t height);

// The whole 24-bit BMP file image of the sheet: 54 header bytes and rows
// padded to a multiple of 4 bytes. Nothing when the sheet is too large for
// the format or the block cannot be allocated.
std::optional<FileImage> EncodeBmp(const PixelBuffer& sheet, BmpImage image);

// Composes the file image and writes it to an open stream with one write.
// True when the whole image was handed to the stream.
bool WriteBmp(std::FILE* stream, const PixelBuffer& sheet, BmpImage image);

}  // namespace quiltrex
