#pragma once
// The one call by which a frame file on disk becomes a PixelBuffer.

#include <string>

#include "imaging/Errors.h"
#include "imaging/PixelBuffer.h"

namespace quiltrex {

// The window's frame preview: reads a frame file, its header first and then
// as much of it as its picture can use, and decodes it with the reader that
// FrameFormatOf chooses by its name, when the window reads that format (BMP
// and TGA). Fails with NotAFrameFileName for any other name (a .png name
// included), CannotReadFile for a file that cannot be read, or the reader's
// code for content that it refuses. Shows nothing: the caller decides what to
// say (only the readers' codes have texts of their own).
Result<PixelBuffer> LoadImageFile(const std::string& path);

}  // namespace quiltrex
