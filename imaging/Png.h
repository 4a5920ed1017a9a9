#pragma once
// PNG output through libpng: 8-bit RGB without alpha, libpng's defaults for
// everything else (compression, filters, chunk sizes).

#include <cstdint>
#include <string>

#include "imaging/PixelBuffer.h"

namespace quiltrex {

enum class WriteStatus {
    Written,     // the whole file was written and closed
    NotCreated,  // the file could not be opened (or libpng could not be set up)
    NotWritten,  // libpng or the stream failed after the file was opened
    NoMemory,    // the file image could not be composed; no file was touched
};

// Whether a W x H sheet lies within libpng's default limits on width and height.
bool PngCanHold(std::int64_t width, std::int64_t height);

// Which picture of the sheet a PNG holds: its red, green and blue, or its
// alpha repeated in all three samples.
enum class PngImage { Colour, Alpha };

// Fills rgb (width x height x 3 bytes, bottom row first like the sheet) with
// the chosen picture of the sheet.
void FillPngImage(const PixelBuffer& sheet, PngImage image, std::uint8_t* rgb);

// Writes rgb (width x height pixels of R, G, B, bottom row first) as a PNG
// file at path, the top row of the picture first.
WriteStatus WritePng(const std::string& path, const std::uint8_t* rgb, std::int32_t width, std::int32_t height);

// Writes the chosen picture of the sheet as a PNG file at path: the same file
// as FillPngImage followed by WritePng, but each row is converted only as
// libpng takes it, so no full-size conversion buffer is needed.
WriteStatus WritePng(const std::string& path, const PixelBuffer& sheet, PngImage image);

struct PngPairStatus {
    WriteStatus colour = WriteStatus::NotCreated;
    WriteStatus alpha = WriteStatus::NotCreated;
};

// Writes the colour picture of the sheet at colourPath and its alpha picture
// at alphaPath, each as WritePng(path, sheet, image) would. The two files are
// independent and compressing them is nearly all the work, so they are written
// at the same time on two threads when a second thread can be had, else one
// after the other. Each is attempted whatever becomes of the other.
PngPairStatus WritePngPair(const std::string& colourPath, const std::string& alphaPath, const PixelBuffer& sheet);

}  // namespace quiltrex
