#include "sheet/GlueFrames.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PathSplit.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"
#include "sheet/Fingerprint.h"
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
    static std::optional<Canvas> Allocate(const OutputKindInfo& kind, const SheetPage& page)
    {
        Canvas canvas;
        if (kind.HasCompanion() || kind.format == FrameFormat::Png) {
            std::optional<PixelBuffer> sheet = AllocatePixelBuffer(page.width, page.height, true);
            if (!sheet)
                return std::nullopt;
            canvas.held_ = std::move(*sheet);
        } else if (kind.format == FrameFormat::Bmp) {
            std::optional<BmpFile> file = AllocateBmpFile(page.width, page.height);
            if (!file)
                return std::nullopt;
            canvas.held_ = std::move(*file);
        } else {
            std::optional<TgaFile> file = AllocateTgaFile(page.width, page.height,
                                                          kind.carriesAlpha ? TgaDepth::Bits32 : TgaDepth::Bits24);
            if (!file)
                return std::nullopt;
            canvas.held_ = std::move(*file);
        }
        return canvas;
    }

    PixelTarget Pixels() const
    {
        if (const auto* bmp = std::get_if<BmpFile>(&held_))
            return bmp->Pixels();
        if (const auto* tga = std::get_if<TgaFile>(&held_))
            return tga->Pixels();
        const auto& sheet = std::get<PixelBuffer>(held_);
        return {sheet.pixels.get(), sheet.RowBytes(), PixelOrder::Rgba};
    }

    const BmpFile* Bmp() const { return std::get_if<BmpFile>(&held_); }
    const TgaFile* Tga() const { return std::get_if<TgaFile>(&held_); }
    const PixelBuffer* Sheet() const { return std::get_if<PixelBuffer>(&held_); }

private:
    std::variant<PixelBuffer, BmpFile, TgaFile> held_;
};

// The failures of one run, in the order they are to be told.
class Failures {
public:
    explicit Failures(std::vector<SheetFailure>& list) : list_(list) {}

    // Adds failure; always false, for returning.
    bool Add(SheetFailure failure)
    {
        list_.push_back(std::move(failure));
        return false;
    }

    bool FrameNotLoaded(std::span<const std::string> frames, std::size_t k, ErrorCode error, int reason = 0)
    {
        return Add(
            {.code = SheetError::FrameNotLoaded, .cause = error, .frame = k, .path = frames[k], .reason = reason});
    }

    // Notes what became of one output file; true when it was written.
    bool Report(ErrorCode status, const std::string& path, int reason = 0)
    {
        return status == ErrorCode::Ok ||
               Add({.code = SheetError::FileFailed, .cause = status, .path = path, .reason = reason});
    }

private:
    std::vector<SheetFailure>& list_;
};

// The new file of one output, hashed from its own bytes as it is finished
// (read back before it takes its name), so that the fingerprint vouches for
// what this run wrote and not for whatever stands under the name afterwards.
Result<FileReplacement> CreateHashed(const std::string& path, PieceHasher& hasher, int& reason)
{
    Result<FileReplacement> file = FileReplacement::Create(path, Durability::Synced, &reason);
    if (file)
        file->ReadBackOnFinish([&hasher](std::span<const std::uint8_t> piece) { hasher.Add(piece); });
    return file;
}

// Notes an output committed through a new file in written.
void NoteWritten(const std::string& path, const FileReplacement& file, const PieceHasher& hasher,
                 std::vector<WrittenOutput>& written)
{
    if (file.WrittenInode() != 0)
        written.push_back({path, hasher.Hash(), file.WrittenDevice(), file.WrittenInode()});
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes a sheet and its companion. Both new files are made before either is
// written, so that a name that cannot take its file stops the run before any
// file is replaced; both are renamed into place at the end, together.
bool WritePair(const std::string& path, const OutputKindInfo& kind, const PixelBuffer& sheet, bool oneThread,
               Failures& failures, std::vector<WrittenOutput>& written)
{
    const std::string companionPath = CompanionPath(path, kind.companionSuffix);
    PieceHasher mainHasher;
    PieceHasher companionHasher;
    int mainReason = 0;
    int companionReason = 0;
    Result<FileReplacement> main = CreateHashed(path, mainHasher, mainReason);
    // Without its main file a BMP pair gets no companion; nor does a folder
    // that stands under the output's name. A PNG companion is written
    // whatever else becomes of the main file.
    if (!main && (kind.format != FrameFormat::Png || IsFolder(path)))
        return failures.Report(main.error(), path, mainReason);
    Result<FileReplacement> companion = CreateHashed(companionPath, companionHasher, companionReason);
    if (!companion) {
        if (!main)
            failures.Report(main.error(), path, mainReason);
        return failures.Report(companion.error(), companionPath, companionReason);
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
            return failures.Report(mainStatus, path, main->Failure());
        companionStatus = WriteBmp(*companion, sheet, BmpImage::Alpha);
    }
    {
        const RenameLock lock(companion->FinalPath());
        if (mainStatus == ErrorCode::Ok)
            mainStatus = main->Commit();
        if (companionStatus == ErrorCode::Ok)
            companionStatus = companion->Commit();
    }
    if (mainStatus == ErrorCode::Ok)
        NoteWritten(path, *main, mainHasher, written);
    if (companionStatus == ErrorCode::Ok)
        NoteWritten(companionPath, *companion, companionHasher, written);
    // Reported main file first.
    const bool mainWritten = failures.Report(mainStatus, path, main ? main->Failure() : mainReason);
    return failures.Report(companionStatus, companionPath, companion->Failure()) && mainWritten;
}

bool WriteSheet(const std::string& path, const OutputKindInfo& kind, const Canvas& canvas, int pngLevel,
                bool oneThread, Failures& failures, std::vector<WrittenOutput>& written)
{
    if (kind.HasCompanion())
        return WritePair(path, kind, *canvas.Sheet(), oneThread, failures, written);
    PieceHasher hasher;
    int reason = 0;
    Result<FileReplacement> file = CreateHashed(path, hasher, reason);
    if (!file)
        return failures.Report(file.error(), path, reason);
    ErrorCode status = ErrorCode::Ok;
    if (const BmpFile* bmp = canvas.Bmp())
        status = WriteBmp(*file, *bmp);
    else if (const TgaFile* tga = canvas.Tga())
        status = WriteTga(*file, *tga);
    else
        status = WritePngRgba(*file, *canvas.Sheet(), pngLevel, oneThread);
    if (status == ErrorCode::Ok)
        status = file->Commit();
    if (status == ErrorCode::Ok)
        NoteWritten(path, *file, hasher, written);
    return failures.Report(status, path, file->Failure());
}

// Checks the request before anything is read: that there are frames, that the
// rows hold them all, that the kind is known, and that no output is a frame
// or the other output.
const OutputKindInfo* CheckRequest(const std::string& path, const GlueOptions& options,
                                   std::span<const std::string> framePaths, Failures& failures)
{
    if (framePaths.empty())
        return failures.Add({.code = SheetError::NoFrames}), nullptr;
    if (options.rows && !options.rowLengths.empty()) {
        std::int64_t inRows = 0;
        bool negative = false;
        for (const std::int64_t length : options.rowLengths) {
            negative = negative || length < 0;
            inRows += length;
        }
        const auto given = static_cast<std::int64_t>(framePaths.size());
        if (negative || inRows != given)
            return failures.Add({.code = SheetError::RowsMismatch, .count = inRows, .frames = given}), nullptr;
    }
    const OutputKindInfo* kind = FindOutputKind(options.kind);
    if (!kind)
        return failures.Add({.code = SheetError::UnknownKind, .count = static_cast<int>(options.kind)}), nullptr;
    std::vector<std::string> outputs{path};
    if (kind->HasCompanion())
        outputs.push_back(CompanionPath(path, kind->companionSuffix));
    if (const std::optional<OutputClash> clash = FindOutputClash(outputs, framePaths))
        return failures.Add({.code = SheetError::WouldOverwrite, .path = outputs[clash->output], .other = clash->other}),
               nullptr;
    return kind;
}

}  // namespace

std::string CompanionPath(const std::string& path, const std::string& suffix)
{
    if (FileNameOf(path).size() < 4)
        return path + suffix;
    return path.substr(0, path.size() - 4) + suffix;
}

std::optional<OutputClash> FindOutputClash(std::span<const std::string> outputs, std::span<const std::string> frames,
                                           std::vector<struct stat>* frameStatus)
{
    struct IdentityHash {
        std::size_t operator()(const FileIdentity& id) const
        {
            return std::hash<std::uint64_t>()(id.device * 0x9E3779B97F4A7C15ull ^ id.inode) ^
                   std::hash<std::string>()(id.name);
        }
    };
    // Frames may repeat; a file written may be nothing else. The first name
    // of each file is the one told.
    std::unordered_map<FileIdentity, std::string_view, IdentityHash> read;
    if (frameStatus)
        frameStatus->assign(frames.size(), {});
    for (std::size_t k = 0; k < frames.size(); ++k) {
        struct stat status {};
        read.emplace(IdentityOf(frames[k], &status), frames[k]);
        if (frameStatus)
            (*frameStatus)[k] = status;
    }
    std::unordered_map<FileIdentity, std::string_view, IdentityHash> written;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const FileIdentity id = IdentityOf(outputs[k]);
        if (const auto frame = read.find(id); frame != read.end())
            return OutputClash{k, std::string(frame->second)};
        if (const auto [earlier, added] = written.emplace(id, outputs[k]); !added)
            return OutputClash{k, std::string(earlier->second)};
    }
    return std::nullopt;
}

GlueResult GlueFrames(const std::string& path, const GlueOptions& options, std::span<const std::string> framePaths)
{
    GlueResult result;
    Failures failures(result.failures);
    const OutputKindInfo* kind = CheckRequest(path, options, framePaths, failures);
    if (!kind)
        return result;

    // Check every frame's header, then lay the sheet out for the first
    // frame's size. Room for the sheet is made only when every frame passed.
    const HeaderCheck checked = CheckFrameHeaders(framePaths, options.frameFormats);
    if (checked.failed == 0)
        return failures.FrameNotLoaded(framePaths, 0, checked.error, checked.reason), result;
    const FrameSize frame = checked.sizes.front();
    const SheetLayout layout = ComputeSheetLayout(static_cast<std::int64_t>(framePaths.size()), frame.width,
                                                  frame.height, options.Shape(), options.padding, options.rowLengths);
    SheetPlacements placements = PlaceInGrid(layout, frame, framePaths.size());
    const SheetPage page = placements.pages.front();
    const bool fits = kind->canHold(page.width, page.height);
    const std::optional<Canvas> canvas = fits && checked.Passed() ? Canvas::Allocate(*kind, page) : std::nullopt;

    // Load the frames, in list order, up to the first whose header failed,
    // each straight into its place. Without room for the sheet, each is still
    // read and checked aside, so that the first bad frame in list order is
    // reported, and reported before the sheet.
    FrameTargets targets{{}, &placements, nullptr};
    if (options.hashFrames) {
        result.frames.resize(framePaths.size());
        targets.contents = &result.frames;
    }
    if (canvas)
        targets.pages.push_back(canvas->Pixels());
    const LoadReport loaded = LoadFrames(framePaths.first(checked.failed.value_or(framePaths.size())), targets,
                                         options.frameFormats, options.oneThread);
    if (loaded.failed)
        return failures.FrameNotLoaded(framePaths, *loaded.failed, loaded.error, loaded.reason), result;
    if (checked.failed)
        return failures.FrameNotLoaded(framePaths, *checked.failed, checked.error, checked.reason), result;

    // Check the sizes and the sheet.
    if (checked.otherSize || !loaded.sameSize) {
        const std::size_t other = checked.otherSize.value_or(0);
        return failures.Add({.code = SheetError::OtherSize, .frame = other, .path = framePaths[other]}), result;
    }
    result.placements = std::move(placements);
    if (!fits)
        return failures.Add({.code = SheetError::TooLarge, .size = page, .format = kind->formatName}), result;
    if (!canvas)
        return failures.Add({.code = SheetError::NoMemory, .size = page}), result;

    // Write.
    WriteSheet(path, *kind, *canvas, options.pngLevel, options.oneThread, failures, result.written);
    return result;
}

}  // namespace quiltrex
