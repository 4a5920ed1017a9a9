#include "imaging/LoadImageFile.h"

#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/Tga.h"

namespace quiltrex {
namespace {

char FoldAsciiUpper(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string FoldedTail(const std::string& text, std::size_t count)
{
    std::string tail = text.size() >= count ? text.substr(text.size() - count) : text;
    for (char& c : tail)
        c = FoldAsciiUpper(c);
    return tail;
}

}  // namespace

std::optional<PixelBuffer> LoadImageFile(const std::string& path)
{
    if (path.size() < 3)
        return std::nullopt;
    const std::string ending = FoldedTail(path, 3);
    const bool isBmp = ending == "bmp";
    const bool isTga = ending == "tga";
    if (!isBmp && !isTga)
        return std::nullopt;

    // The file is closed before decoding; the image is released on return.
    const std::optional<FileImage> image = ReadWholeFile(path);
    if (!image)
        return std::nullopt;
    return isBmp ? DecodeBmp(image->Span()) : DecodeTga(image->Span());
}

bool IsFrameFileName(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    if (extension.size() != 3)
        return false;
    const std::string folded = FoldedTail(extension, 3);
    return folded == "bmp" || folded == "tga";
}

}  // namespace quiltrex
