/*
 * Holds a table of frame data formats and looks entries up in it. Each row gives a format's name,
 * file extension, two flags, an engine name, a test of which output kinds it accepts with a text
 * stating that rule, and optional functions to write its text, add a fingerprint and read a file
 * back. DataFormatOf finds a row by enum and FindDataFormat by name. DataWithFingerprint and
 * ReadDataFile call a row's own function, or the generic one when that slot is null.
 */
#include "sheet/DataFormats.h"

#include <algorithm>
#include <stdexcept>

#include "sheet/GodotFrames.h"
#include "sheet/SpineAtlas.h"

namespace quiltrex {
namespace {

// Accepts every output kind; the hash, array and multiatlas rows use it.
bool AnyKind(OutputKind) { return true; }

// An engine loads one picture a page: not the pair of a picture without
// alpha and its alpha in a file of its own.
bool OneFilePerPage(OutputKind kind)
{
    // A kind with no entry is refused, as is one with a companion file.
    const OutputKindInfo* info = FindOutputKind(kind);
    return info && !info->HasCompanion();
}
constexpr const char* kOnePicture = "one picture a page, not a picture and its alpha apart";

}  // namespace

std::span<const DataFormatInfo> DataFormats()
{
    using enum FrameDataFormat;
    // clang-format off
    static const DataFormatInfo formats[] = {
        {Hash, "hash", "json", false, false, nullptr, AnyKind, nullptr, nullptr, nullptr, nullptr},
        {Array, "array", "json", false, false, nullptr, AnyKind, nullptr, nullptr, nullptr, nullptr},
        {Multiatlas, "multiatlas", "json", true, false, nullptr, AnyKind, nullptr, nullptr, nullptr, nullptr},
        {Godot, "godot", "tres", true, true, "Godot", OneFilePerPage, kOnePicture,
         GodotFramesText, GodotWithFingerprint, ReadGodotFrames},
        {Godot3, "godot3", "tres", true, true, "Godot 3", OneFilePerPage, kOnePicture,
         Godot3FramesText, GodotWithFingerprint, ReadGodotFrames},
        {Spine, "spine", "atlas", true, false, "Spine", SpineAtlasTakesKind, "the RGBA PNG only",
         SpineAtlasText, SpineAtlasWithFingerprint, ReadSpineAtlas},
    };
    // clang-format on
    return formats;
}

const DataFormatInfo& DataFormatOf(FrameDataFormat format)
{
    const std::span<const DataFormatInfo> formats = DataFormats();
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [format](const DataFormatInfo& info) { return info.format == format; });
    // An enum value with no row throws on its first lookup instead of reading past the table.
    if (found == formats.end())
        throw std::logic_error("a frame data format missing from the table of formats");
    return *found;
}

// Exact, case-sensitive match; the first row found wins, and an unknown name gives nullptr.
const DataFormatInfo* FindDataFormat(std::string_view name)
{
    for (const DataFormatInfo& info : DataFormats())
        if (name == info.name)
            return &info;
    return nullptr;
}

std::string DataWithFingerprint(FrameDataFormat format, const std::string& textWithoutFingerprint,
                                const Fingerprint& fingerprint)
{
    const DataFormatInfo& info = DataFormatOf(format);
    // Hash, array and multiatlas have a null withFingerprint, so they use the generic
    // WithFingerprint.
    return info.withFingerprint ? info.withFingerprint(textWithoutFingerprint, fingerprint)
                                : WithFingerprint(textWithoutFingerprint, fingerprint);
}

std::optional<FrameDataRead> ReadDataFile(FrameDataFormat format, std::string_view text)
{
    const DataFormatInfo& info = DataFormatOf(format);
    // A null read, as in the three JSON rows, falls back to ReadFrameData.
    return info.read ? info.read(text) : ReadFrameData(text);
}

}  // namespace quiltrex
