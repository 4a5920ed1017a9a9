#include "imaging/FrameFile.h"

namespace quiltrex {
namespace {

std::string FoldedTail(const std::string& text, std::size_t count)
{
    return LowerAscii(text.size() >= count ? text.substr(text.size() - count) : text);
}

template <typename Header>
FrameHeader FrameHeaderOf(const Header& header)
{
    return FrameHeader{header.width, header.height, header.HasAlpha(), header};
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
    return std::nullopt;
}

Result<FrameHeader> ReadFrameHeader(FrameFormat format, std::span<const std::uint8_t> head, std::uint64_t fileLength)
{
    if (format == FrameFormat::Bmp) {
        const Result<BmpHeader> header = ReadBmpHeader(head, fileLength);
        return header ? Result<FrameHeader>(FrameHeaderOf(*header)) : header.error();
    }
    const Result<TgaHeader> header = ReadTgaHeader(head, fileLength);
    return header ? Result<FrameHeader>(FrameHeaderOf(*header)) : header.error();
}

std::optional<StoredRows> FrameStoredRows(const FrameHeader& header, PixelOrder order)
{
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored))
        return BmpStoredRows(*bmp, order);
    return TgaStoredRows(std::get<TgaHeader>(header.stored), order);
}

ErrorCode DecodeFramePixels(std::span<const std::uint8_t> file, const FrameHeader& header, const PixelTarget& target)
{
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored))
        return DecodeBmpPixels(file, *bmp, target);
    return DecodeTgaPixels(file, std::get<TgaHeader>(header.stored), target);
}

Result<PixelBuffer> DecodeFrame(FrameFormat format, std::span<const std::uint8_t> file)
{
    return format == FrameFormat::Bmp ? DecodeBmp(file) : DecodeTga(file);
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
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    if (extension.size() != 3)
        return false;
    const std::string folded = FoldedTail(extension, 3);
    return folded == "bmp" || folded == "tga";
}

}  // namespace quiltrex
