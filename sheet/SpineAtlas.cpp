#include "sheet/SpineAtlas.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quiltrex {
namespace {

// How each frame is known in the atlas: a region's name, and its index in
// its animation (none for a plain frame).
struct RegionName {
    std::string name;
    std::optional<std::size_t> index;
};

std::vector<RegionName> RegionNames(std::span<const std::string> framePaths, const FrameDataOptions& options)
{
    // Unique names in any case: libGDX's findRegion(name) finds the first.
    FrameDataOptions unique = options;
    unique.format = FrameDataFormat::Hash;
    unique.fingerprint = nullptr;
    const std::vector<std::string> names = FrameDataNames(framePaths, unique);
    std::vector<RegionName> regions(names.size());
    for (std::size_t k = 0; k < names.size(); ++k)
        regions[k].name = names[k];
    // Frames outside every animation keep their names as plain frames.
    for (const FrameDataAnimation& animation : options.animations) {
        const std::string name = ValidUtf8(animation.name);
        for (std::size_t i = 0; i < animation.count && animation.first + i < regions.size(); ++i)
            regions[animation.first + i] = {name, i};
    }
    return regions;
}

std::string PageName(const std::string& sheetPath, const std::string& dataPath)
{
    return ValidUtf8(SheetPathFromData(sheetPath, dataPath));
}

// A region's or page's entry of whole numbers: "\tkey: a, b, ...".
void AppendEntry(std::string& text, const char* key, std::initializer_list<std::int64_t> values)
{
    text += '\t';
    text += key;
    text += ": ";
    const char* separator = "";
    for (const std::int64_t value : values) {
        text += separator;
        text += std::to_string(value);
        separator = ", ";
    }
    text += '\n';
}

// The code point that begins at text[at] in valid UTF-8, and its length.
std::pair<char32_t, std::size_t> CodePointAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    if (lead < 0xE0)
        return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    if (lead < 0xF0)
        return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 |
                (byte(3) & 0x3F),
            4};
}

// What JavaScript's trim() (spine-ts) and Java's trim() (libGDX, everything
// up to the space) cut from the ends of a line.
bool TrimmedAway(char32_t c)
{
    return c <= 0x20 || c == 0x7F || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Whether a name, valid UTF-8, comes back from the readers as written.
bool Carried(const std::string& name)
{
    if (name.empty() || name.find(':') != std::string::npos)
        return false;
    std::size_t at = 0;
    char32_t first = 0;
    char32_t last = 0;
    while (at < name.size()) {
        const auto [c, length] = CodePointAt(name, at);
        if (c < 0x20 || c == 0x7F)  // control characters: line breaks, tabs
            return false;
        if (at == 0)
            first = c;
        last = c;
        at += length;
    }
    return !TrimmedAway(first) && !TrimmedAway(last);
}

}  // namespace

bool SpineAtlasTakesKind(OutputKind kind) { return kind == OutputKind::PngWithAlpha; }

std::string SpineAtlasText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                           std::span<const std::string> sheetPaths, const std::string& dataPath,
                           const FrameDataOptions& options)
{
    const OutputKindInfo* written = FindOutputKind(kind);
    const char* format = written && written->carriesAlpha ? "RGBA8888" : "RGB888";
    const std::vector<RegionName> regions = RegionNames(framePaths, options);
    std::string text;
    for (std::size_t n = 0; n < sheet.pages.size(); ++n) {
        if (n > 0)
            text += '\n';
        text += PageName(sheetPaths[n], dataPath);
        text += '\n';
        AppendEntry(text, "size", {sheet.pages[n].width, sheet.pages[n].height});
        text += "\tformat: ";
        text += format;
        // Nearest: a frame's pixels drawn at their size come out as they are,
        // without its neighbours on the page blurred in.
        text += "\n\tfilter: Nearest, Nearest\n\trepeat: none\n";
        for (std::size_t k = 0; k < regions.size() && k < sheet.frames.size(); ++k) {
            const FramePlacement& placed = sheet.frames[k];
            if (placed.page != n)
                continue;
            text += regions[k].name;
            text += '\n';
            if (regions[k].index) {
                text += "\tindex: ";
                text += std::to_string(*regions[k].index);
                text += '\n';
            }
            const PixelRect onPage = placed.OnPage();
            AppendEntry(text, "bounds", {onPage.x, onPage.y, onPage.width, onPage.height});
            if (placed.Trimmed())
                AppendEntry(text, "offsets",
                            {placed.kept.x, placed.source.height - placed.kept.y - placed.kept.height,
                             placed.source.width, placed.source.height});
        }
    }
    return text;
}

std::optional<std::string> SpineAtlasUnwritableName(std::span<const std::string> framePaths,
                                                    std::span<const std::string> sheetPaths,
                                                    const std::string& dataPath, const FrameDataOptions& options)
{
    for (const std::string& sheetPath : sheetPaths)
        if (std::string name = PageName(sheetPath, dataPath); !Carried(name))
            return name;
    for (RegionName& region : RegionNames(framePaths, options))
        if (!Carried(region.name))
            return std::move(region.name);
    return std::nullopt;
}

std::string SpineAtlasWithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint)
{
    std::string text(kSpineFingerprintLead);
    text += FingerprintLine(fingerprint);
    text += '\n';
    text += textWithoutFingerprint;
    return text;
}

std::optional<FrameDataRead> ReadSpineAtlas(std::string_view text)
{
    if (!text.starts_with(kSpineFingerprintLead))
        return std::nullopt;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = text.substr(kSpineFingerprintLead.size(), end - kSpineFingerprintLead.size());
    std::optional<Fingerprint> fingerprint = FingerprintFromLine(line);
    // Only the line as written for it: no other member, order or spacing.
    if (!fingerprint || FingerprintLine(*fingerprint) != line)
        return std::nullopt;
    return FrameDataRead{std::move(*fingerprint), HashText(text.substr(end + 1))};
}

}  // namespace quiltrex
