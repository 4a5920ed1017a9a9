#include "imaging/LoadImageFile.h"

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"

namespace quiltrex {

Result<PixelBuffer> LoadImageFile(const std::string& path)
{
    const std::optional<FrameFormat> format = FrameFormatOf(path);
    if (!format || !Reads(FrameFormats::Window, *format))
        return ErrorCode::NotAFrameFileName;

    // The header first, then as much of the file as the picture can use:
    // a file far longer than its picture takes no more memory than the
    // picture. The file is closed before decoding; its bytes go on return.
    FileReader reader;
    const std::optional<std::span<const std::uint8_t>> head = reader.Open(path, kFrameHeadBytes, 0);
    if (!head)
        return ErrorCode::CannotReadFile;
    const Result<FrameHeader> header = ReadFrameHeader(*format, *head, reader.Length());
    if (!header)
        return header.error();
    const std::optional<std::span<const std::uint8_t>> file = reader.ReadRest(header->usedLength);
    if (!file)
        return ErrorCode::CannotReadFile;
    return DecodeFrame(*format, *file);
}

}  // namespace quiltrex
