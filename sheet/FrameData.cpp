/*
 * Builds the frame data written beside a glued sheet: per-page JSON files in hash or array form,
 * one multiatlas JSON, or the text of a non-JSON format from its own writer. FrameDataNames names
 * every frame once, from a pattern, the frame index or the file name, and UniqueKeys makes those
 * names distinct. DataWriter keeps the placements, options and names and turns them into frames,
 * animations, tags and meta for a page, and FrameDataFiles puts these into files. Names and paths
 * pass through ValidUtf8 before they reach JSON. WithFingerprint adds a fingerprint to text
 * already written, and it relies on Text's layout and on meta being the last member.
 */
#include "sheet/FrameData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imaging/PathSplit.h"
#include "quiltrex/Version.h"
#include "sheet/DataFormats.h"
#include "sheet/OutputKinds.h"

namespace quiltrex {
namespace {

using Json = nlohmann::ordered_json;  // keeps frames and fields in the order written

}  // namespace

// Bytes below 0x80 are copied as they are. For any other byte, the lead byte sets the sequence
// length and the range allowed for the second byte. A full, well-formed sequence is copied whole,
// and anything else becomes one U+FFFD. For example, "\xE2\x82" at the end of the text has length
// 3, but only 2 bytes fit before the end, so it gives one replacement. "\xFF\xFE" has no valid
// lead, so each byte gives its own replacement.
std::string ValidUtf8(const std::string& text)
{
    // U+FFFD encoded as UTF-8.
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += text[i++];
            continue;
        }
        // Sequence length and the range allowed for the second byte.
        std::size_t length = 0;
        // The defaults are the ordinary continuation range, which the special lead bytes below
        // narrow.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong two-byte forms, so they stay at length 0 along
        // with 0x80–0xBF and 0xF5–0xFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // no overlong forms
            else if (lead == 0xED)
                high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // no overlong forms
            else if (lead == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        }
        // An invalid lead starts at 0, so the loop is skipped and just that byte is replaced.
        std::size_t good = length == 0 ? 0 : 1;  // bytes of the sequence that fit so far
        // The loop stops at the end of the text, which leaves a truncated sequence short of its
        // length.
        while (good > 0 && good < length && i + good < text.size()) {
            const auto byte = static_cast<unsigned char>(text[i + good]);
            // Only the second byte has the narrowed range; the later bytes need only be
            // continuation bytes.
            const bool fits = good == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
            if (!fits)
                break;
            ++good;
        }
        if (length != 0 && good == length) {
            out.append(text, i, length);
            i += length;
        } else {
            out += kReplacement;
            // This skips the prefix that fit, so a broken sequence is one run. The byte that broke
            // it is read again as a possible lead.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

namespace {

// The last component of a frame path, as engines will know the frame.
std::string FrameName(const std::string& framePath)
{
    return ValidUtf8(std::string(FileNameOf(framePath)));
}

// One key per name, unique, in order: repeats get "#n" (see FrameDataNames).
std::vector<std::string> UniqueKeys(const std::vector<std::string>& names)
{
    // Holding every original name keeps a generated "NAME#n" from taking the name that a later
    // frame carries itself. For example, {"a","a","a#1"} gives "a", "a#2", "a#1".
    const std::unordered_set<std::string> frameNames(names.begin(), names.end());
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, std::size_t> nextNumber;
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names) {
        if (taken.insert(name).second) {
            keys.push_back(name);
            continue;
        }
        // The counter for each name persists, so a later repeat goes on from where the last search
        // stopped instead of trying again from 1.
        std::size_t& number = nextNumber.try_emplace(name, 1).first->second;
        std::string key;
        do {
            key = name + "#" + std::to_string(number++);
        } while (frameNames.contains(key) || taken.contains(key));
        taken.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

Json Size(std::int64_t width, std::int64_t height)
{
    Json size = Json::object();
    size["w"] = width;
    size["h"] = height;
    return size;
}

Json Rect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    Json rect = Json::object();
    rect["x"] = x;
    rect["y"] = y;
    rect["w"] = width;
    rect["h"] = height;
    return rect;
}

// The fields of one frame, after "filename" when one is given.
Json FrameEntry(const std::string* filename, const FramePlacement& placed, std::int64_t duration)
{
    Json entry = Json::object();
    if (filename)
        entry["filename"] = *filename;
    const PixelRect onPage = placed.OnPage();
    entry["frame"] = Rect(onPage.x, onPage.y, onPage.width, onPage.height);
    // Every frame is written as unrotated.
    entry["rotated"] = false;
    entry["trimmed"] = placed.Trimmed();
    // spriteSourceSize is where the kept pixels lie in the frame, and sourceSize is the frame's
    // own size.
    entry["spriteSourceSize"] = Rect(placed.kept.x, placed.kept.y, placed.kept.width, placed.kept.height);
    entry["sourceSize"] = Size(placed.source.width, placed.source.height);
    entry["duration"] = duration;
    return entry;
}

// The file name of a frame path and where its extension's dot is.
struct FileParts {
    std::string stem;       // without the extension
    std::string extension;  // without the dot
};

FileParts PartsOf(const std::string& framePath)
{
    return {std::string(StemOf(framePath, LeadingDot::StartsExtension)),
            std::string(ExtensionOf(framePath, LeadingDot::StartsExtension))};
}

// These are the fields a pattern may use. UnknownPatternField checks against this list, and
// ExpandFrameName fills in each one.
constexpr const char* kPatternFields[] = {"animation", "file", "ext", "index"};

// The name of the animation that frame k belongs to; "" when none does.
std::string AnimationOf(const std::vector<FrameDataAnimation>& animations, std::size_t k)
{
    // The form k - first < count avoids computing first + count. When animations overlap, the
    // first one that holds k wins.
    for (const FrameDataAnimation& animation : animations)
        if (k >= animation.first && k - animation.first < animation.count)
            return animation.name;
    return "";
}

bool HasParentStep(const std::filesystem::path& path)
{
    return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

}  // namespace

std::string SheetPathFromData(const std::string& sheetPath, const std::string& dataPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path sheet = fs::absolute(sheetPath, error);
    if (error)
        return sheetPath;
    const fs::path folder = fs::absolute(dataPath, error).parent_path();
    if (error)
        return sheet.lexically_normal().generic_string();

    // Without ".." steps, normalising drops only "." and repeated slashes,
    // which means the same whatever links the paths run through.
    if (!HasParentStep(sheet) && !HasParentStep(folder)) {
        const fs::path below = sheet.lexically_normal().lexically_relative(folder.lexically_normal());
        // The lexical result is used only when it stays inside the folder: it must not be empty,
        // must not begin with "..", and must not be "." (the folder itself).
        if (!below.empty() && *below.begin() != ".." && below != ".")
            return below.generic_string();
    }
    // This resolves symbolic links through the file system and can fail, for instance on missing
    // paths, which leaves the absolute path as the last resort.
    const fs::path related = fs::relative(sheet, folder, error);
    if (!error && !related.empty())
        return related.generic_string();
    return sheet.lexically_normal().generic_string();
}

std::optional<std::string> UnknownPatternField(const std::string& pattern)
{
    // Each "{" opens a field that runs to the next "}". A "}" found before any "{" is never looked
    // at, so it stands for itself.
    for (std::size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
        const std::size_t close = pattern.find('}', open);
        if (close == std::string::npos)
            return pattern.substr(open);
        // A nested "{" is part of the field text, so "{a{file}" reports "{a{file}" whole.
        const std::string field = pattern.substr(open + 1, close - open - 1);
        if (std::find(std::begin(kPatternFields), std::end(kPatternFields), field) == std::end(kPatternFields))
            return pattern.substr(open, close - open + 1);
        // Jumping to the close makes the next search begin after the field. So "{file}_{x" reports
        // "{x".
        open = close;
    }
    return std::nullopt;
}

// This scans the pattern the same way UnknownPatternField does. Text between fields is copied, and
// an unclosed "{" and all that follows it are copied literally.
std::string ExpandFrameName(const std::string& pattern, const std::string& animation, const std::string& framePath,
                            std::size_t index)
{
    const FileParts parts = PartsOf(framePath);
    std::string name;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        const std::size_t close = open == std::string::npos ? std::string::npos : pattern.find('}', open);
        if (close == std::string::npos) {
            name.append(pattern, at);
            break;
        }
        name.append(pattern, at, open - at);
        const std::string field = pattern.substr(open + 1, close - open - 1);
        if (field == "animation")
            name += animation;
        else if (field == "file")
            name += parts.stem;
        else if (field == "ext")
            name += parts.extension;
        else if (field == "index")
            name += std::to_string(index);
        else
            name.append(pattern, open, close - open + 1);
        at = close + 1;
    }
    return name;
}

// Names built from a pattern are validated after expansion, because the pattern itself and the
// animation name may hold invalid bytes.
std::vector<std::string> FrameDataNames(std::span<const std::string> framePaths, const FrameDataOptions& options)
{
    std::vector<std::string> names;
    names.reserve(framePaths.size());
    for (std::size_t k = 0; k < framePaths.size(); ++k) {
        if (!options.namePattern.empty())
            names.push_back(ValidUtf8(
                ExpandFrameName(options.namePattern, AnimationOf(options.animations, k), framePaths[k], k)));
        else if (!options.animations.empty())
            names.push_back(std::to_string(k));
        else
            names.push_back(FrameName(framePaths[k]));
    }
    // Plain array data keeps duplicate file names, since each entry carries its name in
    // "filename". Hash keys and animation lists need distinct names, or entries would overwrite or
    // point at each other.
    const bool keepFileNames = options.namePattern.empty() && options.animations.empty();
    if (options.format == FrameDataFormat::Array && keepFileNames)
        return names;
    return UniqueKeys(names);
}

std::string FrameDataJson(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, FrameDataFormat format)
{
    // These default options leave durations empty, so every frame gets kDefaultFrameDuration, with
    // no animations and no pattern.
    FrameDataOptions options;
    options.format = format;
    return FrameDataJson(framePaths, sheet, kind, sheetPath, dataPath, options);
}

std::string FrameDataJson(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, const FrameDataOptions& options)
{
    // The single paths become one-element spans, and the result is the first file, which is page
    // 0's.
    return FrameDataFiles(framePaths, sheet, kind, {&sheetPath, 1}, {&dataPath, 1}, options).front().text;
}

namespace {

// What one file of frame data is made of.
class DataWriter {
public:
    // Both sheet and options are held by reference, so they must outlive the writer. The names are
    // computed once for every page.
    DataWriter(std::span<const std::string> framePaths, const SheetPlacements& sheet, OutputKind kind,
               const FrameDataOptions& options)
        : sheet_(sheet), options_(options), names_(FrameDataNames(framePaths, options))
    {
        const OutputKindInfo* written = FindOutputKind(kind);
        // An unknown output kind is also written as "RGB888".
        format_ = written && written->carriesAlpha ? "RGBA8888" : "RGB888";
    }

    // The frames of page, in frame order: an object by name, or an array.
    Json Frames(std::size_t page, bool array) const
    {
        // In hash form the names are unique, so no assignment overwrites another frame's entry.
        // sheet_.frames must have at least as many entries as there are names.
        Json frames = array ? Json::array() : Json::object();
        for (std::size_t k = 0; k < names_.size(); ++k) {
            if (sheet_.frames[k].page != page)
                continue;
            if (array)
                frames.push_back(FrameEntry(&names_[k], sheet_.frames[k], Duration(k)));
            else
                frames[names_[k]] = FrameEntry(nullptr, sheet_.frames[k], Duration(k));
        }
        return frames;
    }

    // Whether every frame of animation lies on page; any page will do.
    bool OnPage(const FrameDataAnimation& animation, std::optional<std::size_t> page) const
    {
        // Without a page every animation passes. Indices past the last frame are not looked at.
        for (std::size_t k = animation.first; k < animation.first + animation.count && k < names_.size(); ++k)
            if (page && sheet_.frames[k].page != *page)
                return false;
        return true;
    }

    // The animations by name, with their frames' names (PixiJS's form).
    Json Animations(std::optional<std::size_t> page) const
    {
        // An animation whose frames lie on more than one page is left out of each page's file. The
        // multiatlas form passes no page, so every animation is listed there.
        Json animations = Json::object();
        for (const FrameDataAnimation& animation : options_.animations) {
            if (!OnPage(animation, page))
                continue;
            Json list = Json::array();
            for (std::size_t k = animation.first; k < animation.first + animation.count && k < names_.size(); ++k)
                list.push_back(names_[k]);
            animations[ValidUtf8(animation.name)] = std::move(list);
        }
        return animations;
    }

    // Aseprite's tags: the indices of each animation's first and last frame
    // in the sheet. Engines that play them (Phaser's createFromAseprite)
    // take those indices for the frames' names, which are the indices in
    // the whole sheet, on whichever page a frame lies.
    Json FrameTags(std::size_t page) const
    {
        // The from and to values are indices in the whole sheet, not positions on this page.
        Json tags = Json::array();
        for (const FrameDataAnimation& animation : options_.animations) {
            if (!OnPage(animation, page))
                continue;
            Json tag = Json::object();
            tag["name"] = ValidUtf8(animation.name);
            tag["from"] = animation.first;
            tag["to"] = animation.first + animation.count - 1;
            tag["direction"] = "forward";
            tags.push_back(std::move(tag));
        }
        return tags;
    }

    // A null sheetPath gives only app, version and scale; multiatlas uses this because each
    // texture names its own image. Whenever sheetPath is given, page must be set, since it is
    // dereferenced.
    Json Meta(const std::string* sheetPath, const std::string& dataPath, std::optional<std::size_t> page) const
    {
        Json meta = Json::object();
        meta["app"] = "quiltrex";
        meta["version"] = kVersion;
        if (sheetPath) {
            meta["image"] = ValidUtf8(SheetPathFromData(*sheetPath, dataPath));
            meta["format"] = format_;
            meta["size"] = Size(sheet_.pages[*page].width, sheet_.pages[*page].height);
        }
        meta["scale"] = "1";
        return meta;
    }

    const std::string& Format() const { return format_; }
    bool HasAnimations() const { return !options_.animations.empty(); }

private:
    std::int64_t Duration(std::size_t k) const
    {
        // A frame past the end of durations gets the default, so an empty list means 100 ms for
        // every frame.
        return k < options_.durations.size() ? options_.durations[k] : kDefaultFrameDuration;
    }

    const SheetPlacements& sheet_;
    const FrameDataOptions& options_;
    std::vector<std::string> names_;
    std::string format_;
};

// The output uses two-space indent, non-ASCII kept as UTF-8, and a final newline. WithFingerprint
// rebuilds this same layout, so the two must change together.
std::string Text(const Json& data)
{
    // Every string is valid UTF-8 by now; replacing keeps dump from throwing
    // should one ever slip through.
    return data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::vector<FrameDataFile> FrameDataFiles(std::span<const std::string> framePaths, const SheetPlacements& sheet,
                                          OutputKind kind, std::span<const std::string> sheetPaths,
                                          std::span<const std::string> dataPaths, const FrameDataOptions& options)
{
    // A format that is no JSON writes its own file, one for every page.
    if (const DataFormatInfo& format = DataFormatOf(options.format); format.text) {
        // A non-JSON writer gets every sheet path but only the first data path, and it adds the
        // fingerprint in its own way.
        const std::string text = format.text(framePaths, sheet, kind, sheetPaths, dataPaths.front(), options);
        return {{dataPaths.front(),
                 options.fingerprint ? format.withFingerprint(text, *options.fingerprint) : text}};
    }
    const DataWriter writer(framePaths, sheet, kind, options);
    std::vector<FrameDataFile> files;
    if (options.format == FrameDataFormat::Multiatlas) {
        const std::string& dataPath = dataPaths.front();
        Json textures = Json::array();
        for (std::size_t n = 0; n < sheet.pages.size(); ++n) {
            Json texture = Json::object();
            // Every page's image is given relative to the one data file.
            texture["image"] = ValidUtf8(SheetPathFromData(sheetPaths[n], dataPath));
            texture["format"] = writer.Format();
            texture["size"] = Size(sheet.pages[n].width, sheet.pages[n].height);
            texture["scale"] = 1;
            texture["frames"] = writer.Frames(n, true);
            textures.push_back(std::move(texture));
        }
        Json data = Json::object();
        data["textures"] = std::move(textures);
        if (writer.HasAnimations())
            data["animations"] = writer.Animations(std::nullopt);
        // Meta carries no image of its own here; the images are in "textures".
        Json meta = writer.Meta(nullptr, dataPath, std::nullopt);
        if (options.fingerprint)
            meta["fingerprint"] = FingerprintJson(*options.fingerprint);
        data["meta"] = std::move(meta);
        files.push_back({dataPath, Text(data)});
        return files;
    }
    for (std::size_t n = 0; n < sheet.pages.size(); ++n) {
        Json meta = writer.Meta(&sheetPaths[n], dataPaths[n], n);
        if (writer.HasAnimations())
            meta["frameTags"] = writer.FrameTags(n);
        // The paths of the other data files are relative to this file's folder.
        if (sheet.pages.size() > 1) {
            Json related = Json::array();
            for (std::size_t other = 0; other < sheet.pages.size(); ++other)
                if (other != n)
                    related.push_back(ValidUtf8(SheetPathFromData(dataPaths[other], dataPaths[n])));
            meta["related_multi_packs"] = std::move(related);
        }
        Json data = Json::object();
        // Every format other than Array that reaches here writes frames as a hash.
        data["frames"] = writer.Frames(n, options.format == FrameDataFormat::Array);
        if (writer.HasAnimations())
            data["animations"] = writer.Animations(n);
        // The fingerprint goes only in page 0's file. It is added after frameTags and
        // related_multi_packs, and ordered_json keeps insertion order, so it ends up as meta's
        // last member, and meta as the file's last, which WithFingerprint depends on.
        if (options.fingerprint && n == 0)
            meta["fingerprint"] = FingerprintJson(*options.fingerprint);
        data["meta"] = std::move(meta);
        files.push_back({dataPaths[n], Text(data)});
    }
    return files;
}

std::string WithFingerprint(const std::string& textWithoutFingerprint, const Fingerprint& fingerprint)
{
    // The fingerprint is the last member of meta, and meta the last of the
    // file: it goes before their two closing braces, its lines indented as
    // a member of meta ("Text" writes a line break only between values: one
    // in a string is escaped).
    std::string text = textWithoutFingerprint;
    // Text not in the expected form is returned unchanged.
    if (!text.ends_with(kFrameDataEnd))
        return text;
    text.resize(text.size() - kFrameDataEnd.size());
    text += kFingerprintMember;
    // The fingerprint is dumped with the same settings as Text. Four spaces after each line break
    // put its inner lines at the depth of meta's members.
    for (const char c : Json(FingerprintJson(fingerprint)).dump(2, ' ', false, Json::error_handler_t::replace)) {
        text += c;
        if (c == '\n')
            text += "    ";
    }
    text += kFrameDataEnd;
    return text;
}

}  // namespace quiltrex
