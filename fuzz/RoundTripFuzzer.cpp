// Arbitrary bytes through a reader and back out through every writer: the
// picture that DecodeBmp (or, when it refuses, DecodeTga) gives is written as
// BMP (colour and alpha images), as 32-bit and 24-bit TGA and as the PNG pair;
// the BMP and TGA files are decoded again and the PNG files read back, and
// each must hold the picture: colour in the BMP colour image, alpha as grey in
// the alpha images, colour and alpha in the 32-bit TGA.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/Bmp.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"
#include "tests/PngReader.h"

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

void CheckDecodedBack(const std::optional<PixelBuffer>& back, const PixelBuffer& sheet, bool hasAlpha,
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const MessageCounter messages;  // the refusals stay silent
    std::optional<PixelBuffer> decoded = DecodeBmp(file);
    if (!decoded)
        decoded = DecodeTga(file);
    if (!decoded)
        return 0;
    const int refusals = messages.Count();
    const PixelBuffer& sheet = *decoded;
    const Bytes pixels = PixelsOf(sheet);
    const Bytes colour = Opaque(pixels, Keep::Colour);
    const Bytes alphaAsGrey = Opaque(pixels, Keep::AlphaAsGrey);

    // BMP: 24 bits, so the colour image keeps the colour and the alpha image
    // the alpha; both read back opaque.
    const bool bmpFits = BmpCanHold(sheet.width, sheet.height);
    for (const BmpImage image : {BmpImage::Colour, BmpImage::Alpha}) {
        const Written bmp = WrittenBy([&](std::FILE* s) { return WriteBmp(s, sheet, image); });
        Check(bmp.reported == bmpFits, "WriteBmp: refused a sheet that fits, or wrote one that does not");
        if (!bmpFits)
            continue;
        CheckDecodedBack(DecodeBmp(bmp.bytes), sheet, false, image == BmpImage::Colour ? colour : alphaAsGrey,
                         image == BmpImage::Colour ? "BMP colour image does not read back"
                                                   : "BMP alpha image does not read back");
    }

    // TGA: 32 bits keep everything, 24 bits the colour.
    const bool tgaFits = TgaCanHold(sheet.width, sheet.height);
    for (const TgaDepth depth : {TgaDepth::Bits32, TgaDepth::Bits24}) {
        const Written tga = WrittenBy([&](std::FILE* s) { return WriteTga(s, sheet, depth); });
        Check(tga.reported == tgaFits, "WriteTga: refused a sheet that fits, or wrote one that does not");
        if (!tgaFits)
            continue;
        if (depth == TgaDepth::Bits32)
            CheckDecodedBack(DecodeTga(tga.bytes), sheet, true, pixels, "32-bit TGA does not read back");
        else
            CheckDecodedBack(DecodeTga(tga.bytes), sheet, false, colour, "24-bit TGA does not read back");
    }
    Check(messages.Count() == refusals, "reading back a written file showed a message");

    // PNG: the image buffers in memory, then the pair of files: the colour
    // image straight from the sheet, the alpha image from its buffer.
    if (!PngCanHold(sheet.width, sheet.height))
        return 0;
    const Bytes colourRgb = Rgb(colour);
    const Bytes alphaRgb = Rgb(alphaAsGrey);
    Bytes buffer(colourRgb.size());
    FillPngImage(sheet, PngImage::Colour, buffer.data());
    Check(buffer == colourRgb, "FillPngImage: colour image");
    FillPngImage(sheet, PngImage::Alpha, buffer.data());
    Check(buffer == alphaRgb, "FillPngImage: alpha image");

    static const std::string colourPath = ScratchPath("sheet.png");
    static const std::string alphaPath = ScratchPath("sheet_a.png");
    Check(WritePng(colourPath, sheet, PngImage::Colour) == WriteStatus::Written, "WritePng: colour image not written");
    CheckPngFile(colourPath, sheet, colourRgb, "PNG colour image does not read back");
    Check(WritePng(alphaPath, buffer.data(), sheet.width, sheet.height) == WriteStatus::Written,
          "WritePng: alpha image not written");
    CheckPngFile(alphaPath, sheet, alphaRgb, "PNG alpha image does not read back");
    return 0;
}
