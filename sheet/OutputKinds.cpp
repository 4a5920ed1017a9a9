/*
 * Holds one fixed table of output kinds and answers lookups against it by number, by --format name
 * or by a path's extension. Each lookup is a linear scan of the six rows. It returns a pointer
 * into the static table, so the pointer stays valid for the program's life, or nullptr when no row
 * matches.
 */
#include "sheet/OutputKinds.h"

#include <string>

#include "imaging/Bmp.h"
#include "imaging/FrameFile.h"
#include "imaging/PathSplit.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"

namespace quiltrex {
namespace {

// Rows follow the kinds' numbers, 1 to 6, and OutputKinds hands them out in that order. For each
// extension only one row has fromExtension set, so an extension lookup finds at most one kind: bmp
// gives 1, tga gives 3 and png gives 6.
constexpr OutputKindInfo kKinds[] = {
    {OutputKind::BmpWithoutAlpha, "bmp", "Windows bitmap without alpha (*.bmp)", "24-bit BMP without alpha", "bmp",
     true, FrameFormat::Bmp, "BMP", nullptr, false, BmpCanHold},
    {OutputKind::BmpSeparateAlpha, "bmp-alpha", "Windows bitmap with separate alpha (*.bmp)",
     "24-bit BMP, plus its alpha as a grey BMP named NAME_a.bmp", "bmp", false, FrameFormat::Bmp, "BMP", "_a.bmp",
     false, BmpCanHold},
    {OutputKind::TgaWithAlpha, "tga", "Targa image with alpha (*.tga)", "32-bit TGA with alpha", "tga", true,
     FrameFormat::Tga, "TGA", nullptr, true, TgaCanHold},
    {OutputKind::TgaWithoutAlpha, "tga24", "Targa image without alpha (*.tga)", "24-bit TGA without alpha", "tga",
     false, FrameFormat::Tga, "TGA", nullptr, false, TgaCanHold},
    {OutputKind::PngSeparateAlpha, "png-pair", "True color PNG with separate alpha (.png)",
     "RGB PNG, plus its alpha as a grey PNG named NAME_a.png", "png", false, FrameFormat::Png, "PNG", "_a.png", false,
     PngCanHold},
    {OutputKind::PngWithAlpha, "png", nullptr, "8-bit RGBA PNG with alpha, as engines load it", "png", true,
     FrameFormat::Png, "PNG", nullptr, true, PngCanHold},
};

}  // namespace

std::span<const OutputKindInfo> OutputKinds() { return kKinds; }

const OutputKindInfo* FindOutputKind(OutputKind kind)
{
    for (const OutputKindInfo& info : kKinds)
        if (info.kind == kind)
            return &info;
    return nullptr;
}

// Matches the name exactly, letter case included, unlike the extension lookup below.
const OutputKindInfo* FindOutputKind(std::string_view name)
{
    for (const OutputKindInfo& info : kKinds)
        if (name == info.name)
            return &info;
    return nullptr;
}

// Lowercasing first lets an extension in any letter case match. Rows without fromExtension are
// skipped, so a tga name never yields the 24-bit kind.
const OutputKindInfo* OutputKindFromExtension(const std::string& path)
{
    // ".png" alone names a PNG file too.
    const std::string extension = LowerAscii(std::string(ExtensionOf(path, LeadingDot::StartsExtension)));
    for (const OutputKindInfo& info : kKinds)
        if (info.fromExtension && extension == info.extension)
            return &info;
    return nullptr;
}

}  // namespace quiltrex
