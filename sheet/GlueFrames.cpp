#include "sheet/GlueFrames.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "imaging/Bleed.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PathSplit.h"
#include "imaging/Png.h"
#include "imaging/SpeedSwitches.h"
#include "imaging/Tga.h"
#include "sheet/FrameLoading.h"
#include "sheet/PackLayout.h"

namespace quiltrex {
namespace {

// The sheet being composed, held the way its output is written. A kind with
// one file holds that file's own image, so that the frames are decoded
// straight into it and it is written as it stands; a kind with a companion
// holds the RGBA sheet from which both of its pictures are written, and so
// does the RGBA PNG, whose writer compresses the sheet as it stands.
class Canvas {
public:
    // With rgba, the sheet is held as RGBA whatever the kind (FileCanvas then
    // makes the file's own image of it).
    static std::optional<Canvas> Allocate(const OutputKindInfo& kind, const SheetPage& page, bool rgba = false)
    {
        Canvas canvas;
        if (rgba || kind.HasCompanion() || kind.format == FrameFormat::Png) {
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
    PixelBuffer* Sheet() { return std::get_if<PixelBuffer>(&held_); }

    // The canvas that kind writes as it stands, for a sheet held as RGBA:
    // this one, or the file image of a kind of one BMP or TGA file.
    std::optional<Canvas> FileCanvas(const OutputKindInfo& kind) &&
    {
        if (!Sheet() || kind.HasCompanion() || kind.format == FrameFormat::Png)
            return std::move(*this);
        const PixelBuffer& sheet = *Sheet();
        std::optional<Canvas> file = Allocate(kind, {sheet.width, sheet.height});
        if (file)
            CopyPixels(sheet, {0, 0, sheet.width, sheet.height}, file->Pixels());
        return file;
    }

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

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes a sheet and its companion. Both new files are made before either is
// written, so that a name that cannot take its file stops the run before any
// file is replaced; both are renamed into place at the end, together.
bool WritePair(const std::string& path, const OutputKindInfo& kind, const PixelBuffer& sheet, bool oneThread,
               Failures& failures)
{
    const std::string companionPath = CompanionPath(path, kind.companionSuffix);
    Result<FileReplacement> main = FileReplacement::Create(path);
    // Without its main file a BMP pair gets no companion; nor does a folder
    // that stands under the output's name. A PNG companion is written
    // whatever else becomes of the main file.
    if (!main && (kind.format != FrameFormat::Png || IsFolder(path)))
        return failures.Report(main.error(), path);
    Result<FileReplacement> companion = FileReplacement::Create(companionPath);
    if (!companion) {
        if (!main)
            failures.Report(main.error(), path);
        return failures.Report(companion.error(), companionPath);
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
            return failures.Report(mainStatus, path);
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
    const bool mainWritten = failures.Report(mainStatus, path);
    return failures.Report(companionStatus, companionPath) && mainWritten;
}

bool WriteSheet(const std::string& path, const OutputKindInfo& kind, const Canvas& canvas, int pngLevel,
                bool oneThread, Failures& failures)
{
    if (const BmpFile* bmp = canvas.Bmp())
        return failures.Report(WriteBmp(path, *bmp), path);
    if (const TgaFile* tga = canvas.Tga())
        return failures.Report(WriteTga(path, *tga), path);
    if (!kind.HasCompanion())
        return failures.Report(WritePngRgba(path, *canvas.Sheet(), pngLevel, oneThread), path);
    return WritePair(path, kind, *canvas.Sheet(), oneThread, failures);
}

// Writes the files of one page into new files, finished but not renamed: its
// sheet and, for a kind with one, its companion. Each file written goes to
// result (written, staged); true when all were.
bool StagePage(const std::string& path, const OutputKindInfo& kind, const Canvas& canvas, const GlueOptions& options,
               Failures& failures, GlueResult& result)
{
    const std::vector<std::string> paths = PictureFiles(path, kind);
    std::vector<FileReplacement> files;
    bool made = true;
    for (const std::string& name : paths) {
        int reason = 0;
        Result<FileReplacement> file = FileReplacement::Create(name, Durability::Synced, &reason);
        if (file)
            files.push_back(std::move(*file));
        else
            made = failures.Report(file.error(), name, reason);
    }
    if (!made)
        return false;
    ErrorCode status[2] = {ErrorCode::Ok, ErrorCode::Ok};
    if (const BmpFile* bmp = canvas.Bmp()) {
        status[0] = WriteBmp(files[0], *bmp);
    } else if (const TgaFile* tga = canvas.Tga()) {
        status[0] = WriteTga(files[0], *tga);
    } else if (!kind.HasCompanion()) {
        status[0] = WritePngRgba(files[0], *canvas.Sheet(), options.pngLevel, options.oneThread,
                                 options.pack && speed::kWholePageDeflate ? PngDeflate::Whole : PngDeflate::Bands);
    } else if (kind.format == FrameFormat::Png) {
        const PngPairStatus pair = WritePngPair(&files[0], &files[1], *canvas.Sheet(), options.oneThread);
        status[0] = pair.colour;
        status[1] = pair.alpha;
    } else {
        status[0] = WriteBmp(files[0], *canvas.Sheet(), BmpImage::Colour);
        status[1] = WriteBmp(files[1], *canvas.Sheet(), BmpImage::Alpha);
    }
    bool all = true;
    for (std::size_t k = 0; k < files.size(); ++k)
        all = failures.Report(status[k], paths[k], files[k].Failure()) && all;
    if (!all)
        return false;
    for (std::size_t k = 0; k < files.size(); ++k) {
        result.written.push_back(paths[k]);
        result.staged.push_back(std::move(files[k]));
    }
    return true;
}

// Gives the staged files their names, under one rename lock; those that
// could not be renamed are failures.
void CommitStaged(GlueResult& result, Failures& failures)
{
    if (result.staged.empty())
        return;
    const RenameLock lock(result.staged.front().FinalPath());
    for (std::size_t k = 0; k < result.staged.size(); ++k)
        failures.Report(result.staged[k].Commit(), result.written[k], result.staged[k].Failure());
    result.staged.clear();
}

// Gives every fully transparent pixel of the sheet a colour, when asked.
bool BleedIfAsked(const GlueOptions& options, Canvas& canvas, Failures& failures, const SheetPage& page)
{
    if (!options.bleed || Bleed(*canvas.Sheet()))
        return true;
    return failures.Add({.code = SheetError::NoMemory, .size = page});
}

// Writes the pages of a sheet: staged, or given their names at the end, all
// together, when every file was written.
void WritePages(const std::string& path, const OutputKindInfo& kind, std::vector<Canvas>& pages,
                const GlueOptions& options, Failures& failures, GlueResult& result)
{
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const std::string name = options.pack ? PagePath(path, n) : path;
        std::optional<Canvas> file = std::move(pages[n]).FileCanvas(kind);
        if (!file) {
            const PixelBuffer& sheet = *pages[n].Sheet();
            failures.Add({.code = SheetError::NoMemory, .size = {sheet.width, sheet.height}});
            break;
        }
        pages[n] = std::move(*file);
        if (!StagePage(name, kind, pages[n], options, failures, result))
            break;
        pages[n] = Canvas();  // the page is in its files: its memory goes back
    }
    if (!result.failures.empty())
        result.staged.clear();  // nothing is replaced
    else if (!options.stageOutputs)
        CommitStaged(result, failures);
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
    const std::vector<std::string> outputs = PictureFiles(path, *kind);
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
    FolderLooks folders;  // the pages of a sheet mostly share one
    if (frameStatus)
        frameStatus->assign(frames.size(), {});
    for (std::size_t k = 0; k < frames.size(); ++k) {
        struct stat status {};
        read.emplace(IdentityOf(frames[k], &status, &folders), frames[k]);
        if (frameStatus)
            (*frameStatus)[k] = status;
    }
    std::unordered_map<FileIdentity, std::size_t, IdentityHash> written;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        struct stat status {};
        const FileIdentity id = IdentityOf(outputs[k], &status, &folders);
        if (const auto frame = read.find(id); frame != read.end())
            return OutputClash{k, std::string(frame->second), std::nullopt};
        if (const auto [earlier, added] = written.emplace(id, k); !added)
            return OutputClash{k, outputs[earlier->second], earlier->second};
    }
    return std::nullopt;
}

std::string PagePath(const std::string& pattern, std::size_t page)
{
    std::string path;
    std::size_t at = 0;
    for (std::size_t found; (found = pattern.find("{n}", at)) != std::string::npos; at = found + 3)
        path.append(pattern, at, found - at).append(std::to_string(page));
    return path.append(pattern, at);
}

bool NamesPages(const std::string& pattern) { return pattern.find("{n}") != std::string::npos; }

std::vector<std::string> PictureFiles(const std::string& path, const OutputKindInfo& kind)
{
    std::vector<std::string> files{path};
    if (kind.HasCompanion())
        files.push_back(CompanionPath(path, kind.companionSuffix));
    return files;
}

std::vector<std::string> PagePictureFiles(const std::string& pattern, const OutputKindInfo& kind, std::size_t pages)
{
    std::vector<std::string> files;
    for (std::size_t n = 0; n < pages; ++n)
        for (std::string& file : PictureFiles(PagePath(pattern, n), kind))
            files.push_back(std::move(file));
    return files;
}

namespace {

// The pack layout: every frame decoded aside, trimmed, told apart from the
// identical ones, packed, and then put on its page.
void GluePacked(const std::string& path, const OutputKindInfo& kind, const GlueOptions& options,
                std::span<const std::string> framePaths, const HeaderCheck& checked, GlueResult& result)
{
    Failures failures(result.failures);
    if (options.hashFrames)
        result.frames.resize(framePaths.size());
    DecodedFrames decoded = DecodeFrames(framePaths.first(checked.failed.value_or(framePaths.size())),
                                         options.frameFormats, options.hashFrames ? &result.frames : nullptr,
                                         options.oneThread, checked.sizes);
    if (decoded.report.failed)
        return (void)failures.FrameNotLoaded(framePaths, *decoded.report.failed, decoded.report.error,
                                           decoded.report.reason);
    if (checked.failed)
        return (void)failures.FrameNotLoaded(framePaths, *checked.failed, checked.error, checked.reason);

    PackLayoutOptions layout{.pack = {.padding = options.padding, .maxPage = options.maxPage,
                                      .pow2 = options.forcePow2, .threads = !options.oneThread},
                             .trim = options.trim,
                             .trimThreshold = options.trimThreshold,
                             .keepDuplicates = options.keepDuplicates};
    for (const FrameDataAnimation& animation : options.wholeAnimations)
        layout.together.push_back(animation.count);
    PackedSheet packed = LayOutPacked(decoded.frames, layout);
    const SheetPage limit{options.maxPage.width, options.maxPage.height};
    if (packed.tooLarge) {
        const std::size_t k = *packed.tooLarge;
        const PixelRect& kept = packed.placements.frames[k].kept;
        return (void)failures.Add({.code = SheetError::FrameTooLarge, .frame = k, .path = framePaths[k],
                                   .size = {kept.width, kept.height}, .limit = limit});
    }
    if (packed.split)
        return (void)failures.Add({.code = SheetError::AnimationTooLarge,
                                   .path = options.wholeAnimations[*packed.split].name, .limit = limit});
    const SheetPlacements& placements = packed.placements;
    if (placements.pages.size() > 1 && !NamesPages(path))
        return (void)failures.Add({.code = SheetError::PagesNeedName, .path = path,
                                   .count = static_cast<std::int64_t>(placements.pages.size()), .limit = limit});
    const std::vector<std::string> outputs = PagePictureFiles(path, kind, placements.pages.size());
    if (const std::optional<OutputClash> clash = FindOutputClash(outputs, framePaths))
        return (void)failures.Add(
            {.code = SheetError::WouldOverwrite, .path = outputs[clash->output], .other = clash->other});
    for (const SheetPage& page : placements.pages)
        if (!kind.canHold(page.width, page.height))
            return (void)failures.Add({.code = SheetError::TooLarge, .size = page, .format = kind.formatName});
    result.placements = std::move(packed.placements);

    // Page after page: its frames put in place, then its files written.
    std::vector<Canvas> pages;
    for (const SheetPage& page : result.placements->pages) {
        std::optional<Canvas> canvas = Canvas::Allocate(kind, page, options.bleed);
        if (!canvas)
            return (void)failures.Add({.code = SheetError::NoMemory, .size = page});
        pages.push_back(std::move(*canvas));
    }
    for (std::size_t k = 0; k < decoded.frames.size(); ++k) {
        const FramePlacement& placed = result.placements->frames[k];
        if (!placed.sharesWith)
            PlaceDecodedFrame(decoded.frames[k], *result.placements, k, pages[placed.page].Pixels());
        decoded.frames[k] = PixelBuffer();  // its pixels are in place
    }
    for (std::size_t n = 0; n < pages.size(); ++n)
        if (!BleedIfAsked(options, pages[n], failures, result.placements->pages[n]))
            return;
    WritePages(path, kind, pages, options, failures, result);
}

}  // namespace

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
    if (checked.failed == 0) {
        failures.FrameNotLoaded(framePaths, 0, checked.error, checked.reason);
        return result;
    }
    if (options.pack) {
        GluePacked(path, *kind, options, framePaths, checked, result);
        return result;
    }
    const FrameSize frame = checked.sizes.front();
    const SheetLayout layout = ComputeSheetLayout(static_cast<std::int64_t>(framePaths.size()), frame.width,
                                                  frame.height, options.Shape(), options.padding, options.rowLengths);
    SheetPlacements placements = PlaceInGrid(layout, frame, framePaths.size());
    const SheetPage page = placements.pages.front();
    const bool fits = kind->canHold(page.width, page.height);
    std::optional<Canvas> canvas =
        fits && checked.Passed() ? Canvas::Allocate(*kind, page, options.bleed) : std::nullopt;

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
    if (loaded.failed) {
        failures.FrameNotLoaded(framePaths, *loaded.failed, loaded.error, loaded.reason);
        return result;
    }
    if (checked.failed) {
        failures.FrameNotLoaded(framePaths, *checked.failed, checked.error, checked.reason);
        return result;
    }

    // Check the sizes and the sheet.
    if (checked.otherSize || !loaded.sameSize) {
        const std::size_t other = checked.otherSize.value_or(0);
        SheetFailure failure{.code = SheetError::OtherSize, .frame = other, .path = framePaths[other]};
        if (checked.otherSize) {
            failure.size = {checked.sizes[other].width, checked.sizes[other].height};
            failure.limit = {frame.width, frame.height};
        }
        failures.Add(std::move(failure));
        return result;
    }
    result.placements = std::move(placements);
    if (!fits) {
        failures.Add({.code = SheetError::TooLarge, .size = page, .format = kind->formatName});
        return result;
    }
    if (!canvas) {
        failures.Add({.code = SheetError::NoMemory, .size = page});
        return result;
    }

    // Write.
    if (!options.stageOutputs && !options.bleed) {
        WriteSheet(path, *kind, *canvas, options.pngLevel, options.oneThread, failures);
        if (result.failures.empty())
            result.written = PictureFiles(path, *kind);
        return result;
    }
    if (!BleedIfAsked(options, *canvas, failures, page))
        return result;
    std::vector<Canvas> pages;
    pages.push_back(std::move(*canvas));
    WritePages(path, *kind, pages, options, failures, result);
    return result;
}

}  // namespace quiltrex
