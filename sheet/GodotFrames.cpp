/*
 * Builds Godot SpriteFrames text resources from a sheet's placements, in Godot 4 form (format=3)
 * and Godot 3 form (format=2), and reads back the fingerprint line written after them. Both
 * writers go the same way: MakeAtlases merges frames into distinct AtlasTextures, the page
 * textures are written as external resources, AtlasSections writes the atlases with each version's
 * id and atlas syntax, and the animations follow. Each animation's speed and frame durations come
 * from its shortest frame (Shortest, DurationOf). ReadGodotFrames undoes GodotWithFingerprint: it
 * parses the last line and hashes the text above it.
 */
#include "sheet/GodotFrames.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

namespace quiltrex {
namespace {

// One AtlasTexture: a rectangle of a page, and the margin around it.
struct Atlas {
    std::size_t page = 0;
    PixelRect region;
    // For a frame of width 32 whose 20 kept pixels start at x 5, margin is {5, y, 12, …}: width
    // and height are the trimmed amounts, not a right or bottom edge.
    PixelRect margin;  // x, y: the kept pixels' place in the frame; width, height: what the frame has more
};

// The atlases of a sheet, each once, in the order of the frames that first
// use them, and which one each frame shows.
struct Atlases {
    // In the order of the frames that first use each atlas.
    std::vector<Atlas> list;
    // One index into list for each entry of sheet.frames, in the same order.
    std::vector<std::size_t> ofFrame;
};

// All nine numbers form the key, so frames share an atlas only when page, region and margin all
// match. For example, frames 0 and 2 that are identical and frame 1 that differs give a list of
// two and ofFrame {0, 1, 0}.
Atlases MakeAtlases(const SheetPlacements& sheet)
{
    using Key = std::tuple<std::size_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t, std::int64_t, std::int64_t>;
    std::map<Key, std::size_t> found;
    Atlases atlases;
    for (const FramePlacement& frame : sheet.frames) {
        const Atlas atlas{frame.page, frame.OnPage(),
                          {frame.kept.x, frame.kept.y, frame.source.width - frame.kept.width,
                           frame.source.height - frame.kept.height}};
        const Key key{atlas.page,         atlas.region.x,     atlas.region.y,      atlas.region.width,
                      atlas.region.height, atlas.margin.x,     atlas.margin.y,      atlas.margin.width,
                      atlas.margin.height};
        // try_emplace keeps an existing entry, so a repeated key gives back the first frame's
        // index and list gains nothing.
        const auto [at, added] = found.try_emplace(key, atlases.list.size());
        if (added)
            atlases.list.push_back(atlas);
        atlases.ofFrame.push_back(at->second);
    }
    return atlases;
}

// The animations as Godot gets them: those given, or "default" of every frame.
std::vector<FrameDataAnimation> AnimationsOf(const FrameDataOptions& options, std::size_t frames)
{
    if (!options.animations.empty())
        return options.animations;
    // One animation starting at frame 0 and covering the frame count.
    return {{"default", 0, frames}};
}

std::int64_t DurationOf(const FrameDataOptions& options, std::size_t k)
{
    // Frames past the end of durations take kDefaultFrameDuration.
    return k < options.durations.size() ? options.durations[k] : kDefaultFrameDuration;
}

std::int64_t Shortest(const FrameDataOptions& options, const FrameDataAnimation& animation)
{
    std::int64_t shortest = 0;
    // A shortest of 0 means none seen yet, so the first frame's duration starts the minimum.
    // Durations 100, 50, 150 give 50.
    for (std::size_t k = animation.first; k < animation.first + animation.count; ++k)
        shortest = shortest == 0 ? DurationOf(options, k) : std::min(shortest, DurationOf(options, k));
    // At least 1, so the divisions by shortest later never divide by zero, even for an animation
    // with no frames.
    return std::max<std::int64_t>(shortest, 1);
}

// A string's content as Godot's parser reads it between quotes.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : ValidUtf8(text)) {
        // Only these five characters are escaped; every other byte is copied as it is.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// A float as Godot writes one: the shortest digits that read back the same,
// with ".0" when they hold no point or exponent.
std::string Float(double value)
{
    char digits[64];
    // to_chars without a format gives the shortest text that reads back to the same double, e.g.
    // "2" for 2.0 and "0.5" for 0.5.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, result.ptr);
    // "2" becomes "2.0". Text with an exponent such as "1e+20" already holds 'e' and is left as it
    // is.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string Rect(const PixelRect& rect, const char* open, const char* close)
{
    // open and close give each version's spacing: "(" and ")" for Godot 4, "( " and " )" for Godot
    // 3.
    return std::string("Rect2") + open + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
           std::to_string(rect.width) + ", " + std::to_string(rect.height) + close;
}

// The res:// path of page n, "res://" and its path from the data's folder
// should it lie outside the root (which a checked request never asks for).
std::string ResourcePath(std::span<const std::string> sheetPaths, std::size_t n, const std::string& dataPath,
                         const FrameDataOptions& options)
{
    // The fallback path is used only when GodotResourcePath rejects the sheet's place.
    return GodotResourcePath(sheetPaths[n], dataPath, options.godotRoot)
        .value_or("res://" + SheetPathFromData(sheetPaths[n], dataPath));
}

// The AtlasTexture sections, each with its atlas written as atlasOf gives it.
template <typename IdOf, typename AtlasOf>
std::string AtlasSections(const Atlases& atlases, IdOf idOf, AtlasOf atlasOf, const char* open, const char* close)
{
    std::string text;
    for (std::size_t a = 0; a < atlases.list.size(); ++a) {
        const Atlas& atlas = atlases.list[a];
        text += "[sub_resource type=\"AtlasTexture\" id=" + idOf(a) + "]\n";
        text += "atlas = " + atlasOf(atlas.page) + "\n";
        text += "region = " + Rect(atlas.region, open, close) + "\n";
        // An untrimmed frame has an all-zero margin and gets no margin line.
        if (atlas.margin != PixelRect{})
            text += "margin = " + Rect(atlas.margin, open, close) + "\n";
        text += "filter_clip = true\n\n";
    }
    return text;
}

}  // namespace

std::optional<std::string> GodotResourcePath(const std::string& sheetPath, const std::string& dataPath,
                                             const std::string& godotRoot)
{
    // SheetPathFromData names the sheet from the folder of the file it is
    // given: a file in the root names it from the root.
    const std::string from =
        godotRoot.empty() ? dataPath : (std::filesystem::path(godotRoot) / "quiltrex").string();
    // With a root, from is a file name inside the root, so the path is taken from the root folder
    // itself.
    const std::string path = SheetPathFromData(sheetPath, from);
    if (path.empty() || path.starts_with("/") || path == ".." || path.starts_with("../"))
        return std::nullopt;
    return "res://" + path;
}

std::int64_t Godot3Repeats(std::int64_t duration, std::int64_t shortest)
{
    const std::int64_t whole = duration / shortest;
    const std::int64_t rest = duration % shortest;
    // Duration 125 with shortest 50: whole 2, rest 25, and 50 >= 50 rounds up to 3. Duration 30:
    // whole 0, rounds to 1. The max keeps every frame listed at least once. shortest must be
    // nonzero.
    return std::max<std::int64_t>(1, whole + (2 * rest >= shortest ? 1 : 0));
}

std::string GodotFramesText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind,
                            std::span<const std::string> sheetPaths, const std::string& dataPath,
                            const FrameDataOptions& options)
{
    const Atlases atlases = MakeAtlases(sheet);
    // Page 0 gets the id "1_page0", page 1 gets "2_page1".
    const auto extId = [](std::size_t page) { return std::to_string(page + 1) + "_page" + std::to_string(page); };
    const auto subId = [](std::size_t a) { return "AtlasTexture_" + std::to_string(a); };
    // load_steps counts every page, every atlas, and the resource itself.
    std::string text = "[gd_resource type=\"SpriteFrames\" load_steps=" +
                       std::to_string(sheet.pages.size() + atlases.list.size() + 1) + " format=3]\n\n";
    for (std::size_t n = 0; n < sheet.pages.size(); ++n)
        text += "[ext_resource type=\"Texture2D\" path=\"" + Escaped(ResourcePath(sheetPaths, n, dataPath, options)) +
                "\" id=\"" + extId(n) + "\"]\n";
    text += "\n";
    text += AtlasSections(
        atlases, [&](std::size_t a) { return "\"" + subId(a) + "\""; },
        [&](std::size_t page) { return "ExtResource(\"" + extId(page) + "\")"; }, "(", ")");
    text += "[resource]\nanimations = [";
    bool firstAnimation = true;
    for (const FrameDataAnimation& animation : AnimationsOf(options, framePaths.size())) {
        const std::int64_t shortest = Shortest(options, animation);
        text += firstAnimation ? "{\n\"frames\": [" : ", {\n\"frames\": [";
        firstAnimation = false;
        // Frames of an animation that lie past the sheet's frames are skipped.
        for (std::size_t k = animation.first; k < animation.first + animation.count && k < sheet.frames.size(); ++k) {
            text += k == animation.first ? "{\n" : ", {\n";
            // Given relative to the shortest frame: 100 ms with a shortest of 50 is written as
            // "2.0".
            text += "\"duration\": " +
                    Float(static_cast<double>(DurationOf(options, k)) / static_cast<double>(shortest)) + ",\n";
            text += "\"texture\": SubResource(\"" + subId(atlases.ofFrame[k]) + "\")\n}";
        }
        // The &"…" form makes the name a StringName.
        text += "],\n\"loop\": true,\n\"name\": &\"" + Escaped(animation.name) + "\",\n";
        // A shortest frame of 50 ms gives 20.0 frames per second.
        text += "\"speed\": " + Float(1000.0 / static_cast<double>(shortest)) + "\n}";
    }
    text += "]\n";
    return text;
}

std::string Godot3FramesText(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind,
                             std::span<const std::string> sheetPaths, const std::string& dataPath,
                             const FrameDataOptions& options)
{
    const Atlases atlases = MakeAtlases(sheet);
    std::string text = "[gd_resource type=\"SpriteFrames\" load_steps=" +
                       std::to_string(sheet.pages.size() + atlases.list.size() + 1) + " format=2]\n\n";
    for (std::size_t n = 0; n < sheet.pages.size(); ++n)
        text += "[ext_resource path=\"" + Escaped(ResourcePath(sheetPaths, n, dataPath, options)) +
                "\" type=\"Texture\" id=" + std::to_string(n + 1) + "]\n";
    text += "\n";
    text += AtlasSections(
        atlases, [](std::size_t a) { return std::to_string(a + 1); },
        [](std::size_t page) { return "ExtResource( " + std::to_string(page + 1) + " )"; }, "( ", " )");
    text += "[resource]\nanimations = [ ";
    bool firstAnimation = true;
    for (const FrameDataAnimation& animation : AnimationsOf(options, framePaths.size())) {
        const std::int64_t shortest = Shortest(options, animation);
        text += firstAnimation ? "{\n\"frames\": [ " : ", {\n\"frames\": [ ";
        firstAnimation = false;
        bool firstFrame = true;
        for (std::size_t k = animation.first; k < animation.first + animation.count && k < sheet.frames.size(); ++k)
            for (std::int64_t r = Godot3Repeats(DurationOf(options, k), shortest); r > 0; --r) {
                text += firstFrame ? "" : ", ";
                firstFrame = false;
                text += "SubResource( " + std::to_string(atlases.ofFrame[k] + 1) + " )";
            }
        text += " ],\n\"loop\": true,\n\"name\": \"" + Escaped(animation.name) + "\",\n";
        text += "\"speed\": " + Float(1000.0 / static_cast<double>(shortest)) + "\n}";
    }
    text += " ]\n";
    return text;
}

std::string GodotWithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint)
{
    // The fingerprint line comes last, followed by a newline, which is what ReadGodotFrames
    // expects.
    return textWithoutFingerprint + std::string(kGodotFingerprintLead) + FingerprintLine(fingerprint) + "\n";
}

std::optional<FrameDataRead> ReadGodotFrames(std::string_view text)
{
    // The text must end with a newline so that its last line can be found.
    if (text.size() < 2 || !text.ends_with('\n'))
        return std::nullopt;
    // The search starts before the final newline, so it finds the break that comes before the last
    // line.
    const std::size_t lineBreak = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
    // The last line, without its newline.
    const std::string_view line = text.substr(start, text.size() - 1 - start);
    if (!line.starts_with(kGodotFingerprintLead))
        return std::nullopt;
    std::optional<Fingerprint> fingerprint = FingerprintFromLine(line.substr(kGodotFingerprintLead.size()));
    if (!fingerprint)
        return std::nullopt;
    // Only the text before the fingerprint line is hashed, so the hash matches the text that was
    // passed to GodotWithFingerprint.
    return FrameDataRead{std::move(*fingerprint), HashText(text.substr(0, start))};
}

}  // namespace quiltrex
