#include "imaging/LoadImageFile.h"

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"

namespace quiltrex {

Result<PixelBuffer> LoadImageFile(const std::string& path)
{
    const std::optional<FrameFormat> format = FrameFormatOf(path);
    if (!format)
        return ErrorCode::NotAFrameFileName;

    // The file is closed before decoding; the image is released on return.
    const Result<FileImage> image = ReadWholeFile(path);
    if (!image)
        return image.error();
    return DecodeFrame(*format, image->Span());
}

}  // namespace quiltrex
