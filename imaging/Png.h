#pragma once
// PNG output through libpng: 8-bit RGB without alpha, libpng's defaults for
// everything else (compression, filters, chunk sizes).

#include <cstdint>
#include <string>

#include "imaging/Errors.h"
#include "imaging/PixelBuffer.h"

namespace quiltrex {

// Whether a W x H sheet lies within libpng's default limits on width and height.
bool PngCanHold(std::int64_t width, std::int64_t height);

// Which picture of the sheet a PNG holds: its red, green and blue, or its
// alpha repeated in all three samples.
enum class PngImage { Colour, Alpha };

// Writes the chosen picture of the sheet as an RGB PNG file at path, the top
// row of the picture first, replacing any file there only once the new one is
// complete (FileReplacement). Each row is converted only as libpng takes it.
// Ok, FileNotCreated (the file could not be made, or libpng could not be set
// up) or FileNotWritten (libpng or the file failed on the way).
ErrorCode WritePng(const std::string& path, const PixelBuffer& sheet, PngImage image);

struct PngPairStatus {
    ErrorCode colour = ErrorCode::FileNotCreated;
    ErrorCode alpha = ErrorCode::FileNotCreated;
};

// Writes the colour picture of the sheet at colourPath and its alpha picture
// at alphaPath, each as WritePng would. The two files are independent and
// compressing them is nearly all the work, so they are written at the same
// time on two threads when a second thread can be had, else one after the
// other. Each is attempted whatever becomes of the other.
PngPairStatus WritePngPair(const std::string& colourPath, const std::string& alphaPath, const PixelBuffer& sheet);

}  // namespace quiltrex
