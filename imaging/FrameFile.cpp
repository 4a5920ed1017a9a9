#include "imaging/FrameFile.h"

#include "imaging/PathSplit.h"

namespace quiltrex {
namespace {

std::string FoldedTail(const std::string& text, std::size_t count)
{
    return LowerAscii(text.size() >= count ? text.substr(text.size() - count) : text);
}

// How far into the file decoding may read: the BMP and TGA readers say; a PNG
// file is read whole, as its reader checks what follows the picture.
std::uint64_t UsedLength(const BmpHeader& header) { return header.usedLength; }
std::uint64_t UsedLength(const TgaHeader& header) { return header.usedLength; }
std::uint64_t UsedLength(const PngHeader& header) { return header.fileLength; }

template <typename Header>
Result<FrameHeader> FrameHeaderOf(const Result<Header>& header)
{
    if (!header)
        return header.error();
    return FrameHeader{header->width, header->height, UsedLength(*header), *header};
}

// The extension of a path's file name, a dot that begins the name included
// (".tga" is a TGA file), in lower case when it is three characters long; ""
// otherwise. A path without any dot is taken whole: "bmp" is a BMP file,
// "dir/bmp" and "a.b/bmp" are none.
std::string FrameExtensionOf(const std::string& path)
{
    std::string_view extension;
    if (HasExtension(path, LeadingDot::StartsExtension))
        extension = ExtensionOf(path, LeadingDot::StartsExtension);
    else if (FolderOf(path).empty())
        extension = path;
    return extension.size() == 3 ? LowerAscii(std::string(extension)) : std::string();
}

}  // namespace

std::optional<FrameFormat> FrameFormatOf(const std::string& path)
{
    if (path.size() < 3)
        return std::nullopt;
    const std::string ending = FoldedTail(path, 3);
    if (ending == "bmp")
        return FrameFormat::Bmp;
    if (ending == "tga")
        return FrameFormat::Tga;
    if (ending == "png")
        return FrameFormat::Png;
    return std::nullopt;
}

Result<FrameHeader> ReadFrameHeader(FrameFormat format, std::span<const std::uint8_t> head, std::uint64_t fileLength)
{
    switch (format) {
    case FrameFormat::Bmp:
        return FrameHeaderOf(ReadBmpHeader(head, fileLength));
    case FrameFormat::Tga:
        return FrameHeaderOf(ReadTgaHeader(head, fileLength));
    case FrameFormat::Png:
        break;
    }
    return FrameHeaderOf(ReadPngHeader(head, fileLength));
}

std::optional<StoredRows> FrameStoredRows(const FrameHeader& header, PixelOrder order)
{
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored))
        return BmpStoredRows(*bmp, order);
    if (const TgaHeader* tga = std::get_if<TgaHeader>(&header.stored))
        return TgaStoredRows(*tga, order);
    return std::nullopt;  // PNG rows are compressed
}

ErrorCode DecodeFramePixels(std::span<const std::uint8_t> file, const FrameHeader& header, const PixelTarget& target,
                            bool* hasAlpha)
{
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored)) {
        if (hasAlpha)
            *hasAlpha = bmp->HasAlpha();
        return DecodeBmpPixels(file, *bmp, target);
    }
    if (const TgaHeader* tga = std::get_if<TgaHeader>(&header.stored)) {
        if (hasAlpha)
            *hasAlpha = tga->HasAlpha();
        return DecodeTgaPixels(file, *tga, target);
    }
    return DecodePngPixels(file, std::get<PngHeader>(header.stored), target, hasAlpha);
}

Result<PixelBuffer> DecodeFrame(FrameFormat format, std::span<const std::uint8_t> file)
{
    switch (format) {
    case FrameFormat::Bmp:
        return DecodeBmp(file);
    case FrameFormat::Tga:
        return DecodeTga(file);
    case FrameFormat::Png:
        break;
    }
    return DecodePng(file);
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

bool IsFrameFileName(const std::string& path)
{
    const std::string extension = FrameExtensionOf(path);
    return extension == "bmp" || extension == "tga";
}

bool IsBatchFrameFileName(const std::string& path) { return IsFrameFileName(path) || FrameExtensionOf(path) == "png"; }

}  // namespace quiltrex
