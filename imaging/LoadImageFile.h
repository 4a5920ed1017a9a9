#pragma once

#include <optional>
#include <string>

#include "imaging/PixelBuffer.h"

namespace quiltrex {

// Reads a frame file into a PixelBuffer. The format is chosen by the last
// three characters of the name alone ("bmp" or "tga", ASCII letters folded
// to lower case; no dot required). Nothing, without a message, for any other
// name or for a file that cannot be read; a reader that refuses the content
// has shown its own message.
std::optional<PixelBuffer> LoadImageFile(const std::string& path);

// Whether a path names a frame file as the frame list accepts it: the text
// after its last "." (the whole path when it has none), in any letter case,
// is "bmp" or "tga".
bool IsFrameFileName(const std::string& path);

}  // namespace quiltrex
