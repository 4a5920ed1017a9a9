#include "imaging/LoadImageFile.h"

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"

namespace quiltrex {

Result<PixelBuffer> LoadImageFile(const std::string& path)
{
    const std::optional<FrameFormat> format = FrameFormatOf(path);
    if (!format || !Reads(FrameFormats::Window, *format))
        return ErrorCode::NotAFrameFileName;

    // The file is read whole and closed before decoding; its bytes go on return.
    FileReader reader;
    const std::optional<std::span<const std::uint8_t>> file = reader.ReadAll(path);
    if (!file)
        return ErrorCode::CannotReadFile;
    return DecodeFrame(*format, *file);
}

}  // namespace quiltrex
