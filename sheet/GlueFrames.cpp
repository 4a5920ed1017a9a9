#include "sheet/GlueFrames.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/Messages.h"
#include "imaging/PixelBuffer.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"
#include "sheet/FrameLoading.h"

namespace quiltrex {
namespace {

// The sheet being composed, held the way its output is written. A kind with
// one file holds that file's own image, so that the frames are decoded
// straight into it and it is written as it stands; a kind with a companion
// holds the RGBA sheet from which both of its pictures are written, and so
// does the RGBA PNG, whose writer compresses the sheet as it stands.
class Canvas {
public:
    static std::optional<Canvas> Allocate(const OutputKindInfo& kind, const SheetLayout& layout)
    {
        Canvas canvas;
        if (kind.HasCompanion() || kind.format == FrameFormat::Png) {
            std::optional<PixelBuffer> sheet = AllocatePixelBuffer(layout.width, layout.height, true);
            if (!sheet)
                return std::nullopt;
            canvas.held_ = std::move(*sheet);
        } else if (kind.format == FrameFormat::Bmp) {
            std::optional<BmpFile> file = AllocateBmpFile(layout.width, layout.height);
            if (!file)
                return std::nullopt;
            canvas.held_ = std::move(*file);
        } else {
            std::optional<TgaFile> file = AllocateTgaFile(layout.width, layout.height,
                                                          kind.carriesAlpha ? TgaDepth::Bits32 : TgaDepth::Bits24);
            if (!file)
                return std::nullopt;
            canvas.held_ = std::move(*file);
        }
        return canvas;
    }

    FrameCells Cells(const SheetLayout& layout) const
    {
        if (const auto* bmp = std::get_if<BmpFile>(&held_))
            return {bmp->Pixels(), layout};
        if (const auto* tga = std::get_if<TgaFile>(&held_))
            return {tga->Pixels(), layout};
        const auto& sheet = std::get<PixelBuffer>(held_);
        return {{sheet.pixels.get(), sheet.RowBytes(), PixelOrder::Rgba}, layout};
    }

    const BmpFile* Bmp() const { return std::get_if<BmpFile>(&held_); }
    const TgaFile* Tga() const { return std::get_if<TgaFile>(&held_); }
    const PixelBuffer* Sheet() const { return std::get_if<PixelBuffer>(&held_); }

private:
    std::variant<PixelBuffer, BmpFile, TgaFile> held_;
};

bool Refuse(const std::string& message)
{
    ShowErrorMessage(message);
    return false;
}

// What the user learns of a frame that could not be loaded: the reader's
// own message, when it has one (naming the file where its text does), then
// that the frame was not found.
bool FrameNotLoaded(const std::string& path, ErrorCode error)
{
    if (HasText(error))
        ShowErrorMessage(ErrorMessage(error, path));
    return Refuse("File " + path + " not found!");
}

// Reports what became of one output file; true when it was written.
bool Report(ErrorCode status, const std::string& path)
{
    return status == ErrorCode::Ok || Refuse(ErrorMessage(status, path));
}

std::string SizeText(const SheetLayout& layout)
{
    return std::to_string(layout.width) + " x " + std::to_string(layout.height);
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes a sheet and its companion. Both new files are made before either is
// written, so that a name that cannot take its file stops the run before any
// file is replaced; both are renamed into place at the end, together.
bool WritePair(const std::string& path, const OutputKindInfo& kind, const PixelBuffer& sheet, bool oneThread)
{
    const std::string companionPath = CompanionPath(path, kind.companionSuffix);
    Result<FileReplacement> main = FileReplacement::Create(path);
    // Without its main file a BMP pair gets no companion; nor does a folder
    // that stands under the output's name. A PNG companion is written
    // whatever else becomes of the main file.
    if (!main && (kind.format != FrameFormat::Png || IsFolder(path)))
        return Report(main.error(), path);
    Result<FileReplacement> companion = FileReplacement::Create(companionPath);
    if (!companion) {
        if (!main)
            Report(main.error(), path);
        return Report(companion.error(), companionPath);
    }

    ErrorCode mainStatus = main.error();
    ErrorCode companionStatus = ErrorCode::Ok;
    if (kind.format == FrameFormat::Png) {
        // The two are compressed at once.
        const PngPairStatus status = WritePngPair(main ? &*main : nullptr, &*companion, sheet, oneThread);
        mainStatus = main ? status.colour : mainStatus;
        companionStatus = status.alpha;
    } else {
        // A main file that cannot be composed gets no companion; one that was
        // not written in full is reported and the companion follows.
        mainStatus = WriteBmp(*main, sheet, BmpImage::Colour);
        if (mainStatus == ErrorCode::NoMemoryToWrite)
            return Report(mainStatus, path);
        companionStatus = WriteBmp(*companion, sheet, BmpImage::Alpha);
    }
    {
        const RenameLock lock(companion->FinalPath());
        if (mainStatus == ErrorCode::Ok)
            mainStatus = main->Commit();
        if (companionStatus == ErrorCode::Ok)
            companionStatus = companion->Commit();
    }
    // Reported main file first.
    const bool mainWritten = Report(mainStatus, path);
    return Report(companionStatus, companionPath) && mainWritten;
}

bool WriteSheet(const std::string& path, const OutputKindInfo& kind, const Canvas& canvas, int pngLevel,
                bool oneThread)
{
    if (const BmpFile* bmp = canvas.Bmp())
        return Report(WriteBmp(path, *bmp), path);
    if (const TgaFile* tga = canvas.Tga())
        return Report(WriteTga(path, *tga), path);
    if (!kind.HasCompanion())
        return Report(WritePngRgba(path, *canvas.Sheet(), pngLevel, oneThread), path);
    return WritePair(path, kind, *canvas.Sheet(), oneThread);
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

std::optional<OutputClash> FindOutputClash(std::span<const std::string> outputs, std::span<const std::string> frames)
{
    std::vector<FileIdentity> frameIds;
    frameIds.reserve(frames.size());
    for (const std::string& frame : frames)
        frameIds.push_back(IdentityOf(frame));
    std::vector<FileIdentity> outputIds;
    for (const std::string& output : outputs) {
        const FileIdentity id = IdentityOf(output);
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (frameIds[k] == id)
                return OutputClash{outputIds.size(), frames[k]};
        for (std::size_t j = 0; j < outputIds.size(); ++j)
            if (outputIds[j] == id)
                return OutputClash{outputIds.size(), outputs[j]};
        outputIds.push_back(id);
    }
    return std::nullopt;
}

bool GlueFrames(const std::string& path, const GlueOptions& options, std::span<const std::string> framePaths,
                SheetInfo* info)
{
    // Check the request. No output may replace a frame, nor the other output.
    if (framePaths.empty())
        return Refuse("No frames to glue!");
    if (options.rows && !options.rowLengths.empty()) {
        std::int64_t inRows = 0;
        bool negative = false;
        for (const std::int64_t length : options.rowLengths) {
            negative = negative || length < 0;
            inRows += length;
        }
        if (negative || inRows != static_cast<std::int64_t>(framePaths.size()))
            return Refuse("The rows hold " + std::to_string(inRows) + " frames, not " +
                          std::to_string(framePaths.size()) + "!");
    }
    const OutputKindInfo* kind = FindOutputKind(options.kind);
    if (!kind)
        return Refuse("Unknown output kind " + std::to_string(static_cast<int>(options.kind)) + "!");
    std::vector<std::string> outputs{path};
    if (kind->HasCompanion())
        outputs.push_back(CompanionPath(path, kind->companionSuffix));
    if (const std::optional<OutputClash> clash = FindOutputClash(outputs, framePaths))
        return Refuse("File " + outputs[clash->output] + " would overwrite " + clash->other + "!");

    // Check every frame's header, then lay the sheet out for the first
    // frame's size. Room for the sheet is made only when every frame passed.
    const HeaderCheck checked = CheckFrameHeaders(framePaths, options.frameFormats);
    if (checked.failed == 0)
        return FrameNotLoaded(framePaths[0], checked.error);
    const FrameSize frame = checked.size;
    const SheetLayout layout = ComputeSheetLayout(static_cast<std::int64_t>(framePaths.size()), frame.width,
                                                  frame.height, options.Shape(), options.padding, options.rowLengths);
    const bool fits = kind->canHold(layout.width, layout.height);
    const std::optional<Canvas> canvas = fits && checked.Passed() ? Canvas::Allocate(*kind, layout) : std::nullopt;

    // Load the frames, in list order, up to the first whose header failed,
    // each straight into its cell. Without room for the sheet, each is still
    // read and checked aside, so that the first bad frame in list order is
    // reported, and reported before the sheet.
    const std::optional<FrameCells> cells = canvas ? std::optional(canvas->Cells(layout)) : std::nullopt;
    const LoadReport loaded = LoadFrames(framePaths.first(checked.failed.value_or(framePaths.size())), frame,
                                         cells ? &*cells : nullptr, options.frameFormats, options.oneThread);
    if (loaded.failed)
        return FrameNotLoaded(framePaths[*loaded.failed], loaded.error);
    if (checked.failed)
        return FrameNotLoaded(framePaths[*checked.failed], checked.error);

    // Check the sizes and the sheet.
    if (!checked.sameSize || !loaded.sameSize)
        return Refuse("All images must be same size!");
    if (info)
        *info = SheetInfo{frame.width, frame.height, layout};
    if (!fits)
        return Refuse("Sheet of " + SizeText(layout) + " pixels is too large for " + kind->formatName + "!");
    if (!canvas)
        return Refuse("Not enough memory for a sheet of " + SizeText(layout) + " pixels!");

    // Write.
    return WriteSheet(path, *kind, *canvas, options.pngLevel, options.oneThread);
}

}  // namespace quiltrex
