#include "sheet/FrameData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imaging/PathSplit.h"
#include "quiltrex/Version.h"
#include "sheet/OutputKinds.h"

namespace quiltrex {
namespace {

using Json = nlohmann::ordered_json;  // keeps frames and fields in the order written

}  // namespace

std::string ValidUtf8(const std::string& text)
{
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
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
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
        std::size_t good = length == 0 ? 0 : 1;  // bytes of the sequence that fit so far
        while (good > 0 && good < length && i + good < text.size()) {
            const auto byte = static_cast<unsigned char>(text[i + good]);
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
Json FrameEntry(const std::string* filename, std::int64_t x, std::int64_t y, const SheetInfo& info,
                std::int64_t duration)
{
    Json entry = Json::object();
    if (filename)
        entry["filename"] = *filename;
    entry["frame"] = Rect(x, y, info.frameWidth, info.frameHeight);
    entry["rotated"] = false;
    entry["trimmed"] = false;
    entry["spriteSourceSize"] = Rect(0, 0, info.frameWidth, info.frameHeight);
    entry["sourceSize"] = Size(info.frameWidth, info.frameHeight);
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

constexpr const char* kPatternFields[] = {"animation", "file", "ext", "index"};

// The name of the animation that frame k belongs to; "" when none does.
std::string AnimationOf(const std::vector<FrameDataAnimation>& animations, std::size_t k)
{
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
        if (!below.empty() && *below.begin() != ".." && below != ".")
            return below.generic_string();
    }
    const fs::path related = fs::relative(sheet, folder, error);
    if (!error && !related.empty())
        return related.generic_string();
    return sheet.lexically_normal().generic_string();
}

std::optional<std::string> UnknownPatternField(const std::string& pattern)
{
    for (std::size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
        const std::size_t close = pattern.find('}', open);
        if (close == std::string::npos)
            return pattern.substr(open);
        const std::string field = pattern.substr(open + 1, close - open - 1);
        if (std::find(std::begin(kPatternFields), std::end(kPatternFields), field) == std::end(kPatternFields))
            return pattern.substr(open, close - open + 1);
        open = close;
    }
    return std::nullopt;
}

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
    const bool keepFileNames = options.namePattern.empty() && options.animations.empty();
    if (options.format == FrameDataFormat::Array && keepFileNames)
        return names;
    return UniqueKeys(names);
}

std::string FrameDataJson(std::span<const std::string> framePaths, const SheetInfo& info, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, FrameDataFormat format)
{
    FrameDataOptions options;
    options.format = format;
    return FrameDataJson(framePaths, info, kind, sheetPath, dataPath, options);
}

std::string FrameDataJson(std::span<const std::string> framePaths, const SheetInfo& info, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, const FrameDataOptions& options)
{
    const std::vector<std::string> names = FrameDataNames(framePaths, options);

    const auto x = [&](std::size_t k) { return CellOf(info.layout, info.frameWidth, info.frameHeight, k).x; };
    const auto y = [&](std::size_t k) { return CellOf(info.layout, info.frameWidth, info.frameHeight, k).y; };
    const auto duration = [&](std::size_t k) {
        return k < options.durations.size() ? options.durations[k] : kDefaultFrameDuration;
    };

    Json frames;
    if (options.format == FrameDataFormat::Hash) {
        frames = Json::object();
        for (std::size_t k = 0; k < names.size(); ++k)
            frames[names[k]] = FrameEntry(nullptr, x(k), y(k), info, duration(k));
    } else {
        frames = Json::array();
        for (std::size_t k = 0; k < names.size(); ++k)
            frames.push_back(FrameEntry(&names[k], x(k), y(k), info, duration(k)));
    }

    Json animations = Json::object();
    Json frameTags = Json::array();
    for (const FrameDataAnimation& animation : options.animations) {
        const std::string name = ValidUtf8(animation.name);
        Json list = Json::array();
        for (std::size_t k = animation.first; k < animation.first + animation.count && k < names.size(); ++k)
            list.push_back(names[k]);
        animations[name] = std::move(list);
        Json tag = Json::object();
        tag["name"] = name;
        tag["from"] = animation.first;
        tag["to"] = animation.first + animation.count - 1;
        tag["direction"] = "forward";
        frameTags.push_back(std::move(tag));
    }

    Json meta = Json::object();
    meta["app"] = "quiltrex";
    meta["version"] = kVersion;
    meta["image"] = ValidUtf8(SheetPathFromData(sheetPath, dataPath));
    const OutputKindInfo* written = FindOutputKind(kind);
    meta["format"] = written && written->carriesAlpha ? "RGBA8888" : "RGB888";
    meta["size"] = Size(info.layout.width, info.layout.height);
    meta["scale"] = "1";
    if (!options.animations.empty())
        meta["frameTags"] = std::move(frameTags);

    Json data = Json::object();
    data["frames"] = std::move(frames);
    if (!options.animations.empty())
        data["animations"] = std::move(animations);
    if (options.fingerprint)
        meta["fingerprint"] = FingerprintJson(*options.fingerprint);
    data["meta"] = std::move(meta);
    // Every string is valid UTF-8 by now; replacing keeps dump from throwing
    // should one ever slip through.
    return data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quiltrex
