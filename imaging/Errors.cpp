/*
 * Turns failure codes into the texts the user sees. ErrorText maps each ErrorCode to a fixed
 * string. SystemReasonText does the same for an errno value or one of the two negative reasons.
 * ErrorMessage puts a file's name into the first "{}" of a code's text.
 */
#include "imaging/Errors.h"

#include <cstring>

namespace quiltrex {

const char* ErrorText(ErrorCode code)
{
    // The switch has no default, so a value outside the enum's named codes leaves it and gets
    // "Unknown error" below.
    switch (code) {
    // These three give "", which HasText reads as having no text of their own; the caller that
    // asked for the frame words its own message.
    case ErrorCode::Ok:
    case ErrorCode::NotAFrameFileName:
    case ErrorCode::CannotReadFile:
        return "";
    case ErrorCode::BmpWrongFormat:
        return "Wrond BMP format";
    case ErrorCode::BmpTruncated:
        return "Truncated BMP file";
    case ErrorCode::BmpCompressed:
        return "Packer BMP not supported";
    case ErrorCode::BmpUnsupportedDepth:
        return "Unsupported BMP color depth";
    case ErrorCode::BmpInvalidSize:
        return "Invalid BMP image size";
    case ErrorCode::BmpNoMemory:
        return "Not enough memory to read BMP image";
    case ErrorCode::TgaTruncated:
        return "Truncated TGA file";
    case ErrorCode::TgaUnsupportedFormat:
        return "Unsupported TGA format";
    case ErrorCode::TgaInvalidSize:
        return "Invalid TGA image size";
    case ErrorCode::TgaNoMemory:
        return "Not enough memory to read TGA image";
    case ErrorCode::PngWrongFormat:
        return "File {} is not a PNG image";
    case ErrorCode::PngTruncated:
        return "Truncated PNG file {}";
    case ErrorCode::PngBadHeader:
        return "Invalid PNG header in {}";
    case ErrorCode::PngInvalidSize:
        return "Invalid PNG image size in {}";
    case ErrorCode::PngBadChecksum:
        return "Bad checksum in PNG file {}";
    case ErrorCode::PngNoImageData:
        return "No image data in PNG file {}";
    case ErrorCode::PngBadImageData:
        return "Damaged image data in PNG file {}";
    case ErrorCode::PngTrailingData:
        return "Data after the end of PNG file {}";
    case ErrorCode::PngDamaged:
        return "Damaged PNG file {}";
    case ErrorCode::PngNoMemory:
        return "Not enough memory to read PNG image {}";
    case ErrorCode::FileNotCreated:
        return "Cannot create file {}!";
    case ErrorCode::FileNotWritten:
        return "Cannot write file {}!";
    case ErrorCode::NoMemoryToWrite:
        return "Not enough memory to write file {}!";
    case ErrorCode::CompressionFailed:
        return "Cannot compress file {}!";
    }
    return "Unknown error";
}

std::string SystemReasonText(int reason)
{
    // The negative constants are matched before the default, so strerror sees only 0-free,
    // non-negative errno values from here.
    switch (reason) {
    case 0:
        return "";
    case kNotARegularFile:
        return "Not a regular file";
    case kEndedEarly:
        return "File ended while it was read";
    default:
        return std::strerror(reason);
    }
}

std::string ErrorMessage(ErrorCode code, const std::string& file)
{
    std::string text = ErrorText(code);
    // Only the first "{}" is replaced, e.g. PngTruncated with "a.png" gives "Truncated PNG file
    // a.png"; texts without one, like the BMP ones, come back unchanged and file is ignored.
    if (const std::size_t at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, file);
    return text;
}

}  // namespace quiltrex
