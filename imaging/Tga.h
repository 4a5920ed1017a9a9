#pragma once
// Targa files: reading uncompressed and run-length encoded 8/16/24/32-bit
// images, writing uncompressed 32-bit or 24-bit true-colour images.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"

namespace quiltrex {

// Decodes a TGA file image. On failure shows one message in the "Error" box
// and gives back nothing.
std::optional<PixelBuffer> DecodeTga(std::span<const std::uint8_t> file);

enum class TgaDepth { Bits24 = 24, Bits32 = 32 };

// Whether a W x H sheet fits the 16-bit size fields of the TGA header.
bool TgaCanHold(std::int64_t width, std::int64_t height);

// The whole uncompressed TGA file image: the 18-byte header, then the pixels
// bottom row first. Nothing when the sheet is too large for the format or the
// block cannot be allocated.
std::optional<FileImage> EncodeTga(const PixelBuffer& sheet, TgaDepth depth);

// Composes the file image and writes it to an open stream with one write.
// True when the whole image was handed to the stream.
bool WriteTga(std::FILE* stream, const PixelBuffer& sheet, TgaDepth depth);

}  // namespace quiltrex
