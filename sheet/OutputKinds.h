#pragma once
// What each output kind means: the one table that the glue run, the batch
// command's choices and help, the frame data and the window's save dialog all
// read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "imaging/FrameFile.h"

namespace quiltrex {

// The output format. The numbers of the kinds the window offers are its save
// dialog's filter entries.
enum class OutputKind : int {
    BmpWithoutAlpha = 1,   // 24-bit BMP
    BmpSeparateAlpha = 2,  // 24-bit BMP, plus the alpha as a grey BMP "_a.bmp"
    TgaWithAlpha = 3,      // 32-bit TGA
    TgaWithoutAlpha = 4,   // 24-bit TGA
    PngSeparateAlpha = 5,  // RGB PNG, plus the alpha as a grey RGB PNG "_a.png"
    PngWithAlpha = 6,      // 8-bit RGBA PNG; the batch command's alone
};

struct OutputKindInfo {
    OutputKind kind;
    const char* name;             // the batch command's --format name
    const char* label;            // the save dialog's entry for it; nullptr when the window does not offer it
    const char* summary;          // one line of the batch command's help
    const char* extension;        // of the files it writes, without the dot
    bool fromExtension;           // the kind an output name with this extension gets by default
    FrameFormat format;           // of the main file and its companion
    const char* formatName;       // the format as messages name it
    const char* companionSuffix;  // replaces the output name's last four characters; nullptr for none
    bool carriesAlpha;            // the main file holds the sheet's alpha itself
    bool (*canHold)(std::int64_t width, std::int64_t height);  // the format's size limit

    bool HasCompanion() const { return companionSuffix != nullptr; }
    bool InWindow() const { return label != nullptr; }
};

// Every kind, in the order of their numbers.
std::span<const OutputKindInfo> OutputKinds();

// The kind with this number, or this --format name; nullptr for none.
const OutputKindInfo* FindOutputKind(OutputKind kind);
const OutputKindInfo* FindOutputKind(std::string_view name);

// The kind that an output name's extension stands for (".bmp" 1, ".tga" 3,
// ".png" 6, in any letter case); nullptr when the file-name part has no such
// extension.
const OutputKindInfo* OutputKindFromExtension(const std::string& path);

}  // namespace quiltrex
