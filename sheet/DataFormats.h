#pragma once
// The frame data formats, each declared once: its --data-format name, the
// extension of its file, whether one file holds every page, the output kinds
// its engine can load, and, for the formats that are no JSON, the functions
// that write it, put the fingerprint in it and read it back. The batch
// command's choices, the checks of a request, the build and the smart update
// all read this table; a new format is one row.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sheet/Fingerprint.h"
#include "sheet/FrameData.h"
#include "sheet/OutputKinds.h"
#include "sheet/Placement.h"

namespace quiltrex {

// A format's text for a sheet of one or more pages, page n's picture at
// sheetPaths[n], without a fingerprint.
using DataTextWriter = std::string (*)(std::span<const std::string> framePaths, const SheetPlacements& sheet,
                                       OutputKind kind, std::span<const std::string> sheetPaths,
                                       const std::string& dataPath, const FrameDataOptions& options);
// The text with the fingerprint in its place.
using DataFingerprintWriter = std::string (*)(const std::string& textWithoutFingerprint,
                                              const Fingerprint& fingerprint);
// The fingerprint read back from a file as written, with data the hash of
// the text without it; nothing when it holds none of this shape.
using DataReader = std::optional<FrameDataRead> (*)(std::string_view text);

struct DataFormatInfo {
    FrameDataFormat format;
    const char* name;       // --data-format's value
    const char* extension;  // of the file written beside the sheet when no --data is given, without the dot
    bool onePerSheet;       // one file holds every page; {n} in --data is refused
    bool godot;             // names the sheet from --godot-root (res://...)
    const char* engine;     // who loads it, as messages name it; nullptr for the JSON forms' many readers
    // Whether its engine loads the sheet of kind: a kind whose alpha lies
    // in a file of its own is nothing an engine puts together.
    bool (*loads)(OutputKind kind);
    // What its engine loads, for the message that refuses another kind:
    // "ENGINE loads ...".
    const char* loadsWhat;
    // For a format that is no JSON: its writer, where the fingerprint goes,
    // and its reader; nullptr for the JSON forms, which FrameDataFiles writes.
    DataTextWriter text;
    DataFingerprintWriter withFingerprint;
    DataReader read;
};

// Every format, in the order --help lists them.
std::span<const DataFormatInfo> DataFormats();

// The row of format; the row of this --data-format name, nullptr for none.
const DataFormatInfo& DataFormatOf(FrameDataFormat format);
const DataFormatInfo* FindDataFormat(std::string_view name);

// The frame data's text with the fingerprint in its place, and the
// fingerprint read back, for the format's own file.
std::string DataWithFingerprint(FrameDataFormat format, const std::string& textWithoutFingerprint,
                                const Fingerprint& fingerprint);
std::optional<FrameDataRead> ReadDataFile(FrameDataFormat format, std::string_view text);

}  // namespace quiltrex
