#include "sheet/GlueFrames.h"

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/LoadImageFile.h"
#include "imaging/Messages.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"
#include "sheet/Layout.h"

namespace quiltrex {
namespace {

const char* FormatName(OutputKind kind)
{
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
    case OutputKind::BmpSeparateAlpha:
        return "BMP";
    case OutputKind::TgaWithAlpha:
    case OutputKind::TgaWithoutAlpha:
        return "TGA";
    case OutputKind::PngSeparateAlpha:
        return "PNG";
    }
    return "";
}

bool IsKnownKind(OutputKind kind)
{
    const int value = static_cast<int>(kind);
    return value >= 1 && value <= 5;
}

bool FormatCanHold(OutputKind kind, std::int64_t width, std::int64_t height)
{
    constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (width > maxSide || height > maxSide)
        return false;
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
    case OutputKind::BmpSeparateAlpha:
        return BmpCanHold(width, height);
    case OutputKind::TgaWithAlpha:
    case OutputKind::TgaWithoutAlpha:
        return TgaCanHold(width, height);
    case OutputKind::PngSeparateAlpha:
        return PngCanHold(width, height);
    }
    return false;
}

// Reports what became of one output file; true when it was written.
bool Report(WriteStatus status, const std::string& path)
{
    switch (status) {
    case WriteStatus::Written:
        return true;
    case WriteStatus::NotCreated:
        ShowErrorMessage("Cannot create file " + path + "!");
        return false;
    case WriteStatus::NotWritten:
        ShowErrorMessage("Cannot write file " + path + "!");
        return false;
    case WriteStatus::NoMemory:
        ShowErrorMessage("Not enough memory to write file " + path + "!");
        return false;
    }
    return false;
}

// Writes a composed file image with one write and closes the file.
WriteStatus WriteFileImage(const std::string& path, const FileImage& image)
{
    std::optional<OutputFile> file = OutputFile::Create(path);
    if (!file)
        return WriteStatus::NotCreated;
    const bool written = file->Write(image.Span());
    const bool closed = file->Close();
    return written && closed ? WriteStatus::Written : WriteStatus::NotWritten;
}

// Composes first and opens the file only then, so that a sheet whose file
// image cannot be allocated leaves any existing file untouched.
WriteStatus WriteComposed(const std::string& path, const std::optional<FileImage>& image)
{
    if (!image)
        return WriteStatus::NoMemory;
    return WriteFileImage(path, *image);
}

bool WriteSheet(const std::string& path, OutputKind kind, const PixelBuffer& sheet)
{
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
        return Report(WriteComposed(path, EncodeBmp(sheet, BmpImage::Colour)), path);
    case OutputKind::BmpSeparateAlpha: {
        const WriteStatus main = WriteComposed(path, EncodeBmp(sheet, BmpImage::Colour));
        const bool mainWritten = Report(main, path);
        // Without a main file there is no companion; a main file that was
        // opened but not written in full is reported and the companion follows.
        if (main == WriteStatus::NotCreated || main == WriteStatus::NoMemory)
            return false;
        const std::string companion = CompanionPath(path, "_a.bmp");
        const bool companionWritten = Report(WriteComposed(companion, EncodeBmp(sheet, BmpImage::Alpha)), companion);
        return mainWritten && companionWritten;
    }
    case OutputKind::TgaWithAlpha:
        return Report(WriteComposed(path, EncodeTga(sheet, TgaDepth::Bits32)), path);
    case OutputKind::TgaWithoutAlpha:
        return Report(WriteComposed(path, EncodeTga(sheet, TgaDepth::Bits24)), path);
    case OutputKind::PngSeparateAlpha: {
        // One conversion buffer serves both images of the pair.
        const ByteBlock rgb = AllocateBytes(sheet.PixelCount() * 3);
        if (!rgb)
            return Report(WriteStatus::NoMemory, path);
        FillPngImage(sheet, PngImage::Colour, rgb.get());
        const bool mainWritten = Report(WritePng(path, rgb.get(), sheet.width, sheet.height), path);
        // The companion is written whatever became of the main file.
        const std::string companion = CompanionPath(path, "_a.png");
        FillPngImage(sheet, PngImage::Alpha, rgb.get());
        const bool companionWritten = Report(WritePng(companion, rgb.get(), sheet.width, sheet.height), companion);
        return mainWritten && companionWritten;
    }
    }
    return false;
}

}  // namespace

std::string CompanionPath(const std::string& path, const std::string& suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (nameLength < 4)
        return path + suffix;
    return path.substr(0, path.size() - 4) + suffix;
}

bool GlueFrames(const std::string& path, const GlueOptions& options, std::span<const std::string> framePaths,
                SheetInfo* info)
{
    if (framePaths.empty()) {
        ShowErrorMessage("No frames to glue!");
        return false;
    }
    if (!IsKnownKind(options.kind)) {
        ShowErrorMessage("Unknown output kind " + std::to_string(static_cast<int>(options.kind)) + "!");
        return false;
    }

    // Load every frame, in list order; stop at the first that fails.
    std::vector<PixelBuffer> frames;
    frames.reserve(framePaths.size());
    for (const std::string& framePath : framePaths) {
        std::optional<PixelBuffer> frame = LoadImageFile(framePath);
        if (!frame) {
            ShowErrorMessage("File " + framePath + " not found!");
            return false;
        }
        frames.push_back(std::move(*frame));
    }

    const std::int32_t frameWidth = frames.front().width;
    const std::int32_t frameHeight = frames.front().height;
    for (const PixelBuffer& frame : frames) {
        if (frame.width != frameWidth || frame.height != frameHeight) {
            ShowErrorMessage("All images must be same size!");
            return false;
        }
    }

    const SheetLayout layout = ComputeSheetLayout(static_cast<std::int64_t>(frames.size()), frameWidth, frameHeight,
                                                  options.forcePow2, options.square, options.vertical);
    if (info)
        *info = SheetInfo{frameWidth, frameHeight, layout};
    if (!FormatCanHold(options.kind, layout.width, layout.height)) {
        ShowErrorMessage("Sheet of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                         " pixels is too large for " + FormatName(options.kind) + "!");
        return false;
    }
    std::optional<PixelBuffer> sheet = AllocatePixelBuffer(layout.width, layout.height, true);
    if (!sheet) {
        ShowErrorMessage("Not enough memory for a sheet of " + std::to_string(layout.width) + " x " +
                         std::to_string(layout.height) + " pixels!");
        return false;
    }

    // Frame 0 goes to the top-left corner of the picture, the rest follow left
    // to right and then top to bottom. Storage rows count from the bottom.
    const std::size_t rowBytes = frames.front().RowBytes();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const auto column = static_cast<std::int64_t>(k) % layout.columns;
        const auto gridRow = static_cast<std::int64_t>(k) / layout.columns;
        const std::int64_t bottom = layout.height - frameHeight - gridRow * frameHeight;
        const std::size_t xBytes = static_cast<std::size_t>(column * frameWidth) * kPixelBytes;
        for (std::int32_t r = 0; r < frameHeight; ++r)
            std::memcpy(sheet->Row(static_cast<std::int32_t>(bottom + r)) + xBytes, frames[k].Row(r), rowBytes);
    }
    frames.clear();

    return WriteSheet(path, options.kind, *sheet);
}

}  // namespace quiltrex
