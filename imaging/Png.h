#pragma once
// PNG output: the RGB pictures of the PNG pair through libpng with libpng's
// defaults for everything (compression, filters, chunk sizes), and the one
// RGBA picture of the sheet through a writer of its own that compresses on
// every core.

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

// The compression level of WritePngRgba when none is chosen.
inline constexpr int kPngDefaultLevel = 6;

// Writes the sheet as one 8-bit RGBA PNG file at path, the top row of the
// picture first, replacing any file there only once the new one is complete.
// level is zlib's, 0 (stored) to 9. Each row takes the filter whose residuals
// sum smallest, as libpng chooses; each band of about 1 MiB of rows is then
// deflated twice, at the level with zlib's filtered strategy and with
// run-length matches alone, and keeps the smaller (level 0 stores). Ok,
// FileNotCreated (no new file, or a sheet PNG cannot hold, or a level out of
// range), FileNotWritten or NoMemoryToWrite.
ErrorCode WritePngRgba(const std::string& path, const PixelBuffer& sheet, int level = kPngDefaultLevel);

}  // namespace quiltrex
