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

std::optional<StoredRows> FrameBandRows(const FrameHeader& header)
{
    const auto width = static_cast<std::size_t>(header.width);
    const auto height = static_cast<std::size_t>(header.height);
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored)) {
        // An 8-bit file's colour table lies before its rows.
        if (bmp->bitsPerPixel == 8)
            return std::nullopt;
        return StoredRows{bmp->dataOffset, bmp->stride, width * (bmp->bitsPerPixel / 8), height, bmp->topDown};
    }
    const TgaHeader& tga = std::get<TgaHeader>(header.stored);
    if (tga.runLength || (tga.bitsPerPixel == 8 && tga.hasColourMap))
        return std::nullopt;
    const std::size_t rowBytes = width * (tga.bitsPerPixel / 8);
    return StoredRows{tga.dataStart, rowBytes, rowBytes, height, false};
}

ErrorCode DecodeFrameBand(std::span<const std::uint8_t> band, const FrameHeader& header, std::size_t first,
                          std::size_t count, const PixelTarget& target)
{
    // A band of rows that need nothing else from the file reads as a file of
    // its own, count rows high, whose rows start at byte 0; it is decoded
    // into the part of the target that its rows fill.
    const auto height = static_cast<std::size_t>(header.height);
    if (first >= height || count == 0 || count > height - first)
        return std::holds_alternative<BmpHeader>(header.stored) ? ErrorCode::BmpTruncated : ErrorCode::TgaTruncated;
    if (const BmpHeader* bmp = std::get_if<BmpHeader>(&header.stored)) {
        BmpHeader part = *bmp;
        part.height = static_cast<std::int32_t>(count);
        part.dataOffset = 0;
        part.fileLength = band.size();
        // Stored row j is picture row j, or height - 1 - j in a top-down file.
        const std::size_t bottom = bmp->topDown ? height - first - count : first;
        return DecodeBmpPixels(band, part, target.At(0, bottom));
    }
    TgaHeader part = std::get<TgaHeader>(header.stored);
    part.height = static_cast<std::int32_t>(count);
    part.dataStart = 0;
    part.fileLength = band.size();
    return DecodeTgaPixels(band, part, target.At(0, first));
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
