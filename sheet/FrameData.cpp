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

#include "quiltrex/Version.h"
#include "sheet/OutputKinds.h"

namespace quiltrex {
namespace {

using Json = nlohmann::ordered_json;  // keeps frames and fields in the order written

// The text with every maximal run of bytes that does not begin a well-formed
// UTF-8 sequence replaced by U+FFFD: "\xE2\x82" is one run, "\xFF\xFE" two.
// Overlong forms, surrogates and code points above U+10FFFF are refused.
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

// The last component of a frame path, as engines will know the frame.
std::string FrameName(const std::string& framePath)
{
    const std::size_t slash = framePath.rfind('/');
    return ValidUtf8(slash == std::string::npos ? framePath : framePath.substr(slash + 1));
}

// One key per name, unique, in order: repeats get "#n" (see FrameDataJson).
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
Json FrameEntry(const std::string* filename, std::int64_t x, std::int64_t y, const SheetInfo& info)
{
    Json entry = Json::object();
    if (filename)
        entry["filename"] = *filename;
    entry["frame"] = Rect(x, y, info.frameWidth, info.frameHeight);
    entry["rotated"] = false;
    entry["trimmed"] = false;
    entry["spriteSourceSize"] = Rect(0, 0, info.frameWidth, info.frameHeight);
    entry["sourceSize"] = Size(info.frameWidth, info.frameHeight);
    return entry;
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

std::string FrameDataJson(std::span<const std::string> framePaths, const SheetInfo& info, OutputKind kind,
                          const std::string& sheetPath, const std::string& dataPath, FrameDataFormat format)
{
    std::vector<std::string> names;
    names.reserve(framePaths.size());
    for (const std::string& framePath : framePaths)
        names.push_back(FrameName(framePath));

    const auto x = [&](std::size_t k) { return CellOf(info.layout, info.frameWidth, info.frameHeight, k).x; };
    const auto y = [&](std::size_t k) { return CellOf(info.layout, info.frameWidth, info.frameHeight, k).y; };

    Json frames;
    if (format == FrameDataFormat::Hash) {
        frames = Json::object();
        const std::vector<std::string> keys = UniqueKeys(names);
        for (std::size_t k = 0; k < keys.size(); ++k)
            frames[keys[k]] = FrameEntry(nullptr, x(k), y(k), info);
    } else {
        frames = Json::array();
        for (std::size_t k = 0; k < names.size(); ++k)
            frames.push_back(FrameEntry(&names[k], x(k), y(k), info));
    }

    Json meta = Json::object();
    meta["app"] = "quiltrex";
    meta["version"] = kVersion;
    meta["image"] = ValidUtf8(SheetPathFromData(sheetPath, dataPath));
    const OutputKindInfo* written = FindOutputKind(kind);
    meta["format"] = written && written->carriesAlpha ? "RGBA8888" : "RGB888";
    meta["size"] = Size(info.layout.width, info.layout.height);
    meta["scale"] = "1";

    Json data = Json::object();
    data["frames"] = std::move(frames);
    data["meta"] = std::move(meta);
    // Every string is valid UTF-8 by now; replacing keeps dump from throwing
    // should one ever slip through.
    return data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quiltrex
