// quiltrex-cli: glues frame files into a sprite sheet from the command line.
//
//   quiltrex-cli --output PATH [--kind 1..6 | --format NAME] [--layout L] [--pow2]
//                [--spacing N] [--border N] [--extrude N] [--png-level 0..9]
//                [--data FILE.json [--data-format hash|array]] FRAME...
//
// Exit status: 0 when every output file was written, 1 when the glue or the
// frame data failed, 2 on a usage error.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/Messages.h"
#include "quiltrex/Version.h"
#include "sheet/FrameData.h"
#include "sheet/GlueFrames.h"
#include "sheet/OutputKinds.h"

namespace {

using quiltrex::GlueOptions;
using quiltrex::OutputKind;
using quiltrex::OutputKindInfo;

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The kinds' --format names, "bmp|bmp-alpha|...".
std::string FormatNames(const char* separator)
{
    std::string names;
    for (const OutputKindInfo& kind : quiltrex::OutputKinds())
        names += (names.empty() ? "" : separator) + std::string(kind.name);
    return names;
}

std::string Usage()
{
    return "Usage: quiltrex-cli --output PATH [--kind 1.." + std::to_string(quiltrex::OutputKinds().size()) +
           " | --format " + FormatNames("|") +
           "]\n"
           "                    [--layout vertical|horizontal|square] [--pow2]\n"
           "                    [--spacing N] [--border N] [--extrude N] [--png-level 0..9]\n"
           "                    [--data FILE.json [--data-format hash|array]] FRAME...\n"
           "Try 'quiltrex-cli --help' for more information.\n";
}

std::string Footer()
{
    std::string kinds = "Output kinds (--kind number, --format name):\n";
    std::string byExtension;
    for (const OutputKindInfo& kind : quiltrex::OutputKinds()) {
        std::string name = kind.name;
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        kinds += "  " + std::to_string(static_cast<int>(kind.kind)) + " " + name + " " + kind.summary + "\n";
        if (kind.fromExtension)
            byExtension += std::string(byExtension.empty() ? "" : ", ") + "." + kind.extension + " gives " +
                           std::to_string(static_cast<int>(kind.kind));
    }
    return kinds + "Without --kind or --format the kind follows the output's extension:\n" + byExtension +
           ".\n"
           "\n"
           "The RGBA PNG is compressed at --png-level, zlib's 0 (stored) to 9 (default\n"
           "6); the PNG pair is written with libpng's defaults.\n"
           "\n"
           "Frames are .bmp, .tga or .png files of one size, glued in the order given;\n"
           "PNG samples are taken as stored (gamma and colour profiles are ignored).\n"
           "Each output file replaces any file of its name only once it is complete.\n"
           "\n"
           "Room around the frames (all 0 by default, the frames touching):\n"
           "  --extrude E  each frame's edge pixels are repeated E times outward, so a\n"
           "               frame of W x H fills a cell of (W + 2E) x (H + 2E);\n"
           "  --spacing S  S transparent pixels between neighbouring cells;\n"
           "  --border B   B transparent pixels around the whole sheet.\n"
           "A sheet of C columns and R rows of cells is then\n"
           "  2B + C(W + 2E) + (C - 1)S  wide and  2B + R(H + 2E) + (R - 1)S  high,\n"
           "and with --pow2 each side grows to the next power of two, the grown width\n"
           "taking as many columns as fit. Frame k's pixels start at\n"
           "  x = B + E + (k mod C)(W + 2E + S),  y = B + E + (k div C)(H + 2E + S)\n"
           "from the top left; the frame data gives these rectangles, the frames' own\n"
           "pixels, and meta.size the whole sheet. For example, 10 frames of 32 x 32\n"
           "with --layout square --spacing 2 --border 1 --extrude 1 make 4 columns and\n"
           "3 rows of 34 x 34 cells: 2 + 4 x 34 + 3 x 2 = 144 by 2 + 3 x 34 + 2 x 2 = 108\n"
           "pixels, frame 5 at (1 + 1 + 1 x 36, 1 + 1 + 1 x 36) = (38, 38); with --pow2\n"
           "the sheet is 256 x 128, which holds 7 columns and 2 rows.\n"
           "\n"
           "Frame data (--data): once the sheet is written, FILE.json receives each\n"
           "frame's rectangle in the TexturePacker JSON layout that Phaser, PixiJS and\n"
           "others load. --data-format hash (the default) keys \"frames\" by file name;\n"
           "array lists them in order, each with its \"filename\". A frame's name is the\n"
           "last part of its path; bytes that are not UTF-8 become U+FFFD. In hash form\n"
           "the n-th repeat of a name becomes NAME#n (walk.tga, walk.tga#1, walk.tga#2),\n"
           "or takes the next free number when NAME#n is another frame's name.\n"
           "meta.image is the sheet's path relative to the folder of FILE.json.\n"
           "No output (the sheet, its companion, FILE.json) may be a frame or another\n"
           "output, under any name: links and other spellings are seen through.\n"
           "\n"
           "Exit status: 0 all files written, 1 glue or frame data failed, 2 usage error.\n";
}

int UsageError(const std::string& message)
{
    std::cerr << "quiltrex-cli: " << message << "\n" << Usage();
    return kExitUsage;
}

// Writes the frame data in one write; reports a failure like the sheet's writers.
bool WriteTextFile(const std::string& path, const std::string& text)
{
    const quiltrex::ErrorCode status =
        quiltrex::ReplaceFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (status == quiltrex::ErrorCode::Ok)
        return true;
    quiltrex::ShowErrorMessage(quiltrex::ErrorMessage(status, path));
    return false;
}

int Run(int argc, char** argv)
{
    CLI::App app{"Glues same-sized BMP, TGA or PNG frames into one sprite sheet.", "quiltrex-cli"};
    app.footer(Footer());
    app.set_version_flag("--version", std::string("quiltrex-cli ") + quiltrex::kVersion);

    std::string output;
    int kind = 0;
    std::string format;
    std::string layout = "vertical";
    bool forcePow2 = false;
    std::vector<std::string> frames;
    std::string data;
    std::string dataFormat = "hash";
    std::int64_t spacing = 0;
    std::int64_t border = 0;
    std::int64_t extrude = 0;
    int pngLevel = quiltrex::kPngDefaultLevel;

    app.add_option("-o,--output", output, "The sheet file to write")->required()->type_name("PATH");
    const int kindCount = static_cast<int>(quiltrex::OutputKinds().size());
    std::vector<std::string> formatNames;
    for (const OutputKindInfo& info : quiltrex::OutputKinds())
        formatNames.emplace_back(info.name);
    CLI::Option* kindOption = app.add_option("--kind", kind, "Output kind by number, 1 to " + std::to_string(kindCount))
                                  ->check(CLI::Range(1, kindCount))
                                  ->type_name("1.." + std::to_string(kindCount));
    app.add_option("--format", format, "Output kind by name")
        ->check(CLI::IsMember(formatNames))
        ->excludes(kindOption)
        ->type_name("NAME");
    app.add_option("--layout", layout, "vertical or horizontal strip, or a near-square grid (default vertical)")
        ->check(CLI::IsMember({"vertical", "horizontal", "square"}))
        ->type_name("LAYOUT");
    app.add_flag("--pow2", forcePow2, "Square layout: grow the sheet's width and height to powers of two");
    // The padding is checked against the format's size limits once the kind
    // is known; this bound only keeps the layout's arithmetic far from overflow.
    constexpr std::int64_t kMostPadding = std::int64_t{1} << 30;
    app.add_option("--spacing", spacing, "Transparent pixels between neighbouring cells (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    app.add_option("--border", border, "Transparent pixels around the whole sheet (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    app.add_option("--extrude", extrude, "Repeat each frame's edge pixels N times outward (default 0)")
        ->check(CLI::Range(std::int64_t{0}, kMostPadding))
        ->type_name("N");
    CLI::Option* levelOption =
        app.add_option("--png-level", pngLevel, "Compression of the RGBA PNG, 0 (none) to 9 (default 6)")
            ->check(CLI::Range(0, 9))
            ->type_name("0..9");
    CLI::Option* dataOption =
        app.add_option("--data", data, "Also write the frame data for game engines as JSON")->type_name("FILE.json");
    app.add_option("--data-format", dataFormat, "Frame data layout: hash or array (default hash)")
        ->check(CLI::IsMember({"hash", "array"}))
        ->needs(dataOption)
        ->type_name("FORMAT");
    app.add_option("frames", frames, "Frame files, glued in this order")->required()->type_name("FRAME");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help or --version, printed to standard output
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }

    for (const std::string& frame : frames)
        if (!quiltrex::IsBatchFrameFileName(frame))
            return UsageError("frame '" + frame + "' is not a .bmp, .tga or .png file");

    const OutputKindInfo* chosen = !format.empty() ? quiltrex::FindOutputKind(format)
                                   : kind != 0     ? quiltrex::FindOutputKind(static_cast<OutputKind>(kind))
                                                   : quiltrex::OutputKindFromExtension(output);
    if (!chosen)
        return UsageError("cannot tell the output format from '" + output +
                          "'; name a .bmp, .tga or .png file, or give --kind or --format");

    if (levelOption->count() > 0 && chosen->kind != OutputKind::PngWithAlpha)
        return UsageError(std::string("--png-level applies to the RGBA PNG (--format png), not to --format ") +
                          chosen->name);

    // No output may replace a frame or another output: the sheet, its
    // companion and the frame data are told apart by the files they are.
    std::vector<std::string> outputs{output};
    std::vector<std::string> roles{"--output"};
    if (chosen->HasCompanion()) {
        outputs.push_back(quiltrex::CompanionPath(output, chosen->companionSuffix));
        roles.emplace_back("the companion");
    }
    if (dataOption->count() > 0) {
        outputs.push_back(data);
        roles.emplace_back("--data");
    }
    if (const std::optional<quiltrex::OutputClash> clash = quiltrex::FindOutputClash(outputs, frames))
        return UsageError(roles[clash->output] + " '" + outputs[clash->output] + "' would overwrite '" + clash->other +
                          "'");

    GlueOptions options;
    options.kind = chosen->kind;
    options.forcePow2 = forcePow2;
    options.square = layout == "square";
    options.vertical = layout != "horizontal";
    options.padding = {spacing, border, extrude};
    options.pngLevel = pngLevel;
    options.frameFormats = quiltrex::FrameFormats::Batch;

    // The room around the frames must leave the format room for frames of
    // even 1 x 1 pixels; the frames' own size is checked once they are read.
    const quiltrex::SheetLayout least = quiltrex::ComputeSheetLayout(static_cast<std::int64_t>(frames.size()), 1, 1,
                                                                    options.Shape(), options.padding);
    if (!chosen->canHold(least.width, least.height))
        return UsageError("--spacing, --border and --extrude make a sheet of at least " + std::to_string(least.width) +
                          " x " + std::to_string(least.height) + " pixels, too large for " + chosen->formatName);

    quiltrex::ScopedMessageSink toStandardError([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    });
    quiltrex::SheetInfo info;
    if (!quiltrex::GlueFrames(output, options, frames, &info))
        return kExitFailed;
    if (dataOption->count() == 0)
        return kExitWritten;

    const auto dataLayout = dataFormat == "array" ? quiltrex::FrameDataFormat::Array : quiltrex::FrameDataFormat::Hash;
    const std::string json = quiltrex::FrameDataJson(frames, info, options.kind, output, data, dataLayout);
    return WriteTextFile(data, json) ? kExitWritten : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that went away (SIGPIPE) or the file-size limit (SIGXFSZ)
    // fails the write that met it, reported like any failed write, instead of
    // ending the run without a word. An interrupted run removes its new files.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    quiltrex::RemoveTemporaryFilesOnSignals();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", quiltrex::kErrorCaption, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", quiltrex::kErrorCaption);
    }
    return kExitFailed;
}
