// Arbitrary bytes through a reader and back out through every writer, the way
// the glue run writes each kind: the picture that the BMP reader (or, when it
// refuses, the TGA reader) gives is decoded straight into a 24-bit BMP file
// and into 32-bit and 24-bit TGA files, and written as the BMP pair and the
// PNG pair from its RGBA buffer. The BMP and TGA files are decoded again and
// the PNG files read back, and each must hold the picture: colour in the
// colour images, alpha as grey in the alpha images, colour and alpha in the
// 32-bit TGA.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/Bmp.h"
#include "imaging/FrameFile.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"
#include "tests/support/PngReader.h"

using namespace quiltrex;
using namespace quiltrex::fuzz;

namespace {

using Bytes = std::vector<std::uint8_t>;

// R, G, B, A of every pixel of the buffer, bottom row first.
Bytes PixelsOf(const PixelBuffer& image) { return Bytes(image.pixels.get(), image.pixels.get() + image.ByteCount()); }

// The picture with every alpha made 255 (colour kept), or with R, G and B
// replaced by the alpha and the alpha made 255 (the alpha image).
enum class Keep { Colour, AlphaAsGrey };
Bytes Opaque(const Bytes& rgba, Keep keep)
{
    Bytes out(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c)
            out[i + c] = keep == Keep::Colour ? rgba[i + c] : rgba[i + 3];
        out[i + 3] = 255;
    }
    return out;
}

// R, G, B of every pixel, bottom row first, as a PNG image buffer holds them.
Bytes Rgb(const Bytes& opaque)
{
    Bytes out;
    out.reserve(opaque.size() / 4 * 3);
    for (std::size_t i = 0; i < opaque.size(); i += 4)
        out.insert(out.end(), {opaque[i], opaque[i + 1], opaque[i + 2]});
    return out;
}

void CheckDecodedBack(const Result<PixelBuffer>& back, const PixelBuffer& sheet, bool hasAlpha,
                      const Bytes& pixels, const char* what)
{
    Check(back.has_value(), what);
    Check(back->width == sheet.width && back->height == sheet.height, what);
    Check(back->hasAlpha == hasAlpha, what);
    Check(PixelsOf(*back) == pixels, what);
}

// A PNG file read back must be 8-bit RGB, top row first, holding rgb (whose
// rows come bottom first).
void CheckPngFile(const std::string& path, const PixelBuffer& sheet, const Bytes& rgb, const char* what)
{
    const std::optional<test::DecodedPng> png = test::ReadPng(path);
    Check(png.has_value(), what);
    Check(png->width == static_cast<std::uint32_t>(sheet.width) &&
              png->height == static_cast<std::uint32_t>(sheet.height),
          what);
    Check(png->bitDepth == 8 && png->colourType == 2 && png->interlace == 0, what);
    const std::size_t rowBytes = static_cast<std::size_t>(sheet.width) * 3;
    Check(png->rowBytes == rowBytes, what);
    for (std::size_t y = 0; y < png->height; ++y) {
        const std::size_t fromBottom = png->height - 1 - y;
        Check(std::equal(rgb.begin() + static_cast<std::ptrdiff_t>(fromBottom * rowBytes),
                         rgb.begin() + static_cast<std::ptrdiff_t>((fromBottom + 1) * rowBytes),
                         png->rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes)),
              what);
    }
}

// The bytes of the file at path.
Bytes FileBytes(const std::string& path)
{
    FileReader reader;
    const std::optional<std::span<const std::uint8_t>> file = reader.ReadAll(path);
    Check(file.has_value(), "a written file cannot be read");
    return Bytes(file->begin(), file->end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    FrameFormat format = FrameFormat::Bmp;
    Result<FrameHeader> header = ReadFrameHeader(format, file, file.size());
    if (!header) {
        format = FrameFormat::Tga;
        header = ReadFrameHeader(format, file, file.size());
    }
    if (!header)
        return 0;
    const Result<PixelBuffer> decoded = DecodeFrame(format, file);
    if (!decoded)
        return 0;
    const PixelBuffer& sheet = *decoded;
    const Bytes pixels = PixelsOf(sheet);
    const Bytes colour = Opaque(pixels, Keep::Colour);
    const Bytes alphaAsGrey = Opaque(pixels, Keep::AlphaAsGrey);
    static const std::string bmpPath = ScratchPath("sheet.bmp");
    static const std::string tgaPath = ScratchPath("sheet.tga");

    // BMP, one picture: the frame decoded straight into the file.
    const bool bmpFits = BmpCanHold(sheet.width, sheet.height);
    std::optional<BmpFile> bmp = AllocateBmpFile(sheet.width, sheet.height);
    Check(bmp.has_value() == bmpFits, "AllocateBmpFile: refused a sheet that fits, or took one that does not");
    if (bmp) {
        Check(DecodeFramePixels(file, *header, bmp->Pixels()) == ErrorCode::Ok, "decoding into a BMP file failed");
        Check(WriteBmp(bmpPath, *bmp) == ErrorCode::Ok, "WriteBmp: file not written");
        CheckDecodedBack(DecodeBmp(FileBytes(bmpPath)), sheet, false, colour, "BMP file does not read back");
    }
    // BMP pair: both pictures from the RGBA buffer.
    for (const BmpImage image : {BmpImage::Colour, BmpImage::Alpha}) {
        const ErrorCode written = WriteBmp(bmpPath, sheet, image);
        Check((written == ErrorCode::Ok) == bmpFits, "WriteBmp: refused a sheet that fits, or wrote one that does not");
        if (!bmpFits)
            continue;
        CheckDecodedBack(DecodeBmp(FileBytes(bmpPath)), sheet, false, image == BmpImage::Colour ? colour : alphaAsGrey,
                         image == BmpImage::Colour ? "BMP colour image does not read back"
                                                   : "BMP alpha image does not read back");
    }

    // TGA: the frame decoded straight into the file; 32 bits keep everything,
    // 24 bits the colour.
    const bool tgaFits = TgaCanHold(sheet.width, sheet.height);
    for (const TgaDepth depth : {TgaDepth::Bits32, TgaDepth::Bits24}) {
        std::optional<TgaFile> tga = AllocateTgaFile(sheet.width, sheet.height, depth);
        Check(tga.has_value() == tgaFits, "AllocateTgaFile: refused a sheet that fits, or took one that does not");
        if (!tga)
            continue;
        Check(DecodeFramePixels(file, *header, tga->Pixels()) == ErrorCode::Ok, "decoding into a TGA file failed");
        Check(WriteTga(tgaPath, *tga) == ErrorCode::Ok, "WriteTga: file not written");
        if (depth == TgaDepth::Bits32)
            CheckDecodedBack(DecodeTga(FileBytes(tgaPath)), sheet, true, pixels, "32-bit TGA does not read back");
        else
            CheckDecodedBack(DecodeTga(FileBytes(tgaPath)), sheet, false, colour, "24-bit TGA does not read back");
    }

    // PNG pair: both pictures from the RGBA buffer.
    if (!PngCanHold(sheet.width, sheet.height))
        return 0;
    static const std::string colourPath = ScratchPath("sheet.png");
    static const std::string alphaPath = ScratchPath("sheet_a.png");
    const PngPairStatus png = WritePngPair(colourPath, alphaPath, sheet);
    Check(png.colour == ErrorCode::Ok, "WritePng: colour image not written");
    Check(png.alpha == ErrorCode::Ok, "WritePng: alpha image not written");
    CheckPngFile(colourPath, sheet, Rgb(colour), "PNG colour image does not read back");
    CheckPngFile(alphaPath, sheet, Rgb(alphaAsGrey), "PNG alpha image does not read back");
    return 0;
}
