#include "sheet/GlueFrames.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/LoadImageFile.h"
#include "imaging/Messages.h"
#include "imaging/PixelTarget.h"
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

// Where the frames are decoded to. For kinds 1, 3 and 4 the output holds
// every pixel as it is, so the frames go straight into the output's file
// image, in its own pixel order; for kinds 2 and 5, which write two pictures
// of the sheet, into the sheet.
struct Canvas {
    std::optional<FileImage> image;
    std::optional<PixelBuffer> sheet;
    PixelTarget pixels;

    const ByteBlock& Block() const { return image ? image->bytes : sheet->pixels; }
};

// The zero-filled canvas for a sheet of the layout's size, or nothing when
// it cannot be allocated.
std::optional<Canvas> AllocateCanvas(OutputKind kind, const SheetLayout& layout)
{
    Canvas canvas;
    const auto width = static_cast<std::int32_t>(layout.width);
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
        canvas.image = AllocateBmpImage(layout.width, layout.height);
        if (canvas.image)
            canvas.pixels = BmpPixels(*canvas.image, width);
        break;
    case OutputKind::TgaWithAlpha:
    case OutputKind::TgaWithoutAlpha: {
        const TgaDepth depth = kind == OutputKind::TgaWithAlpha ? TgaDepth::Bits32 : TgaDepth::Bits24;
        canvas.image = AllocateTgaImage(layout.width, layout.height, depth);
        if (canvas.image)
            canvas.pixels = TgaPixels(*canvas.image, width, depth);
        break;
    }
    case OutputKind::BmpSeparateAlpha:
    case OutputKind::PngSeparateAlpha:
        canvas.sheet = AllocatePixelBuffer(layout.width, layout.height, true);
        if (canvas.sheet)
            canvas.pixels = TargetOf(*canvas.sheet);
        break;
    }
    if (!canvas.image && !canvas.sheet)
        return std::nullopt;
    return canvas;
}

bool WriteSheet(const std::string& path, OutputKind kind, const Canvas& canvas)
{
    switch (kind) {
    case OutputKind::BmpWithoutAlpha:
    case OutputKind::TgaWithAlpha:
    case OutputKind::TgaWithoutAlpha:
        return Report(WriteComposed(path, canvas.image), path);
    case OutputKind::BmpSeparateAlpha: {
        const PixelBuffer& sheet = *canvas.sheet;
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
    case OutputKind::PngSeparateAlpha: {
        // The companion is written whatever becomes of the main file; the two
        // are compressed at once, and reported main file first.
        const std::string companion = CompanionPath(path, "_a.png");
        const PngPairStatus status = WritePngPair(path, companion, *canvas.sheet);
        const bool mainWritten = Report(status.colour, path);
        const bool companionWritten = Report(status.alpha, companion);
        return mainWritten && companionWritten;
    }
    }
    return false;
}

// Reads, checks and decodes one frame file after another. Frame k of the
// sheet's size goes straight into its cell of the canvas; any other frame, or
// every frame when there is no canvas, is decoded into a buffer of its own and
// dropped, so that a damaged file is found and reported as it would be when
// kept. Each step gives false when the file cannot be read or decoded; the
// reader has shown any message.
class FrameLoader {
public:
    // Reads the file's header, or all of a small file, and checks the header.
    bool Load(const std::string& path, std::optional<FrameHeader>& header)
    {
        const std::optional<FrameFormat> format = FrameFormatOf(path);
        if (!format)
            return false;
        format_ = *format;
        const std::optional<std::span<const std::uint8_t>> head = reader_.Open(path, kFrameHeadBytes, kReadWholeUpTo);
        if (!head)
            return false;
        header = ReadFrameHeader(*format, *head, reader_.Length());
        return header.has_value();
    }

    bool DecodeInto(const FrameHeader& header, const PixelTarget& cell)
    {
        if (!reader_.ReadWhole()) {
            // Pixel rows stored as the cell holds them are read straight into
            // it; other plain rows are read and converted a band at a time, so
            // that the bytes read are still in the cache when they are
            // converted and no block of a frame's size is needed.
            if (const std::optional<StoredRows> rows = FrameStoredRows(header, cell.order))
                return reader_.ReadRows(*rows, cell);
            if (const std::optional<StoredRows> rows = FrameBandRows(header))
                return DecodeInBands(*rows, header, cell);
        }
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest();
        return file && DecodeFramePixels(*file, header, cell);
    }

    bool DecodeAside()
    {
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest();
        return file && DecodeFrame(format_, *file).has_value();
    }

private:
    // Files up to this size are read with one read; larger ones header first.
    static constexpr std::size_t kReadWholeUpTo = std::size_t{128} << 10;
    // The stored bytes read and converted at a time, at least one row.
    static constexpr std::size_t kBandBytes = std::size_t{256} << 10;

    bool DecodeInBands(const StoredRows& rows, const FrameHeader& header, const PixelTarget& cell)
    {
        if (rows.stride < rows.rowBytes)
            return false;
        const std::size_t rowsPerBand = std::max<std::size_t>(1, kBandBytes / rows.stride);
        for (std::size_t first = 0; first < rows.count; first += rowsPerBand) {
            const std::size_t count = std::min(rowsPerBand, rows.count - first);
            // From the first row's start to the last row's last pixel: the
            // padding after the file's last row need not be there.
            const std::uint64_t length = (count - 1) * rows.stride + rows.rowBytes;
            const std::optional<std::span<const std::uint8_t>> band =
                reader_.ReadRange(rows.offset + first * rows.stride, static_cast<std::size_t>(length));
            if (!band || !DecodeFrameBand(*band, header, first, count, cell))
                return false;
        }
        return true;
    }

    FileReader reader_;
    FrameFormat format_ = FrameFormat::Bmp;
};

// What the frames are loaded into, fixed once the first frame's header is known.
struct SheetFill {
    std::span<const std::string> paths;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    SheetLayout layout;
    const Canvas* canvas = nullptr;  // none when the sheet cannot be held

    // The picture row, counted from the bottom, on which a grid row of
    // frames begins; grid row 0 is at the top of the picture.
    std::int64_t GridRowBottom(std::int64_t gridRow) const
    {
        return layout.height - frameHeight - gridRow * frameHeight;
    }
};

// Puts frame k, whose header the loader has just read, in its cell, or decodes
// it aside when it is of another size or there is no canvas. sameSize is
// cleared for a frame of another size.
bool PlaceFrame(FrameLoader& loader, const SheetFill& fill, std::size_t k, const FrameHeader& header, bool& sameSize)
{
    const bool inPlace = header.width == fill.frameWidth && header.height == fill.frameHeight;
    sameSize = sameSize && inPlace;
    if (!inPlace || !fill.canvas)
        return loader.DecodeAside();
    // Frame 0 goes to the top-left corner of the picture, the rest follow left
    // to right and then top to bottom. Rows count from the bottom.
    const auto column = static_cast<std::int64_t>(k) % fill.layout.columns;
    const auto gridRow = static_cast<std::int64_t>(k) / fill.layout.columns;
    const PixelTarget cell = fill.canvas->pixels.At(static_cast<std::size_t>(column * fill.frameWidth),
                                                    static_cast<std::size_t>(fill.GridRowBottom(gridRow)));
    return loader.DecodeInto(header, cell);
}

inline constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

// The frames that the loading threads share, handed out in list order: each
// thread takes the next as it comes free, so that a thread held up (by the
// machine, or by a slow file) leaves the rest to the other instead of keeping
// it waiting.
class LoadQueue {
public:
    explicit LoadQueue(std::size_t frameCount) : frameCount_(frameCount) {}

    // The next frame to load, or nothing once every frame is taken or a
    // frame before it has failed (a run stops at its first failure).
    std::optional<std::size_t> NextFrame()
    {
        const std::size_t k = nextFrame_.fetch_add(1, std::memory_order_relaxed);
        if (k >= frameCount_ || k > firstFailed_.load(std::memory_order_relaxed))
            return std::nullopt;
        return k;
    }

    void Failed(std::size_t k)
    {
        std::size_t seen = firstFailed_.load(std::memory_order_relaxed);
        while (k < seen && !firstFailed_.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
    }

private:
    const std::size_t frameCount_;
    std::atomic<std::size_t> nextFrame_{1};  // frame 0 is placed before the queue starts
    std::atomic<std::size_t> firstFailed_{kNoFailure};
};

// What one loading thread found.
struct LoadResult {
    std::size_t failed = kNoFailure;    // the first of its frames that could not be loaded
    std::vector<std::string> messages;  // what the readers said about that frame, held back
    bool sameSize = true;
    std::exception_ptr exception;  // escaped on the second thread
};

// Loads frame k, whose header the loader has read when header is given,
// holding back what the readers say. On failure the result and the queue
// learn of it.
bool LoadFrame(FrameLoader& loader, const SheetFill& fill, std::size_t k, std::optional<FrameHeader> header,
               LoadQueue& queue, LoadResult& result)
{
    std::vector<std::string> messages;
    bool loaded = false;
    {
        const ScopedMessageCapture capture(messages);
        loaded = (header || loader.Load(fill.paths[k], header)) &&
                 PlaceFrame(loader, fill, k, *header, result.sameSize);
    }
    if (!loaded) {
        if (k < result.failed) {
            result.failed = k;
            result.messages = std::move(messages);
        }
        queue.Failed(k);
    }
    return loaded;
}

// Takes frames from the queue and loads each straight into its cell until the
// queue runs dry or one fails.
void LoadFrames(FrameLoader& loader, const SheetFill& fill, LoadQueue& queue, LoadResult& result)
{
    while (const std::optional<std::size_t> k = queue.NextFrame()) {
        if (!LoadFrame(loader, fill, *k, std::nullopt, queue, result))
            return;
    }
}

// Below this many pixel bytes after the first frame, starting a second thread
// costs more than it saves.
inline constexpr std::int64_t kSplitFromBytes = std::int64_t{1} << 20;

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

    // Load every frame, in list order; stop at the first that fails. The
    // layout follows from the first frame's size and the number of frames, so
    // from then on each frame that has that size is decoded straight into its
    // cell. Nothing is written before every frame has been read and checked.
    const std::size_t count = framePaths.size();
    FrameLoader loader;
    std::optional<FrameHeader> header;
    if (!loader.Load(framePaths[0], header)) {
        ShowErrorMessage("File " + framePaths[0] + " not found!");
        return false;
    }
    SheetFill fill;
    fill.paths = framePaths;
    fill.frameWidth = header->width;
    fill.frameHeight = header->height;
    fill.layout = ComputeSheetLayout(static_cast<std::int64_t>(count), fill.frameWidth, fill.frameHeight,
                                     options.forcePow2, options.square, options.vertical);
    const bool fits = FormatCanHold(options.kind, fill.layout.width, fill.layout.height);
    std::optional<Canvas> canvas;
    if (fits)
        canvas = AllocateCanvas(options.kind, fill.layout);
    std::optional<BackgroundPrefault> prefault;  // declared after the canvas: stopped before it goes
    if (canvas)
        fill.canvas = &*canvas;

    // With much to read, a second thread loads frames alongside this one.
    // Both hold back what the readers say; once both are done, only the
    // first frame in list order that failed is reported, with its readers'
    // messages, so that a run says exactly what a run on one thread would.
    const std::int64_t restBytes = std::int64_t{fill.frameWidth} * fill.frameHeight *
                                   static_cast<std::int64_t>(kPixelBytes) * static_cast<std::int64_t>(count - 1);
    const bool twoThreads = canvas && count >= 2 && restBytes >= kSplitFromBytes;
    // The frames fill the canvas from its top row down to the bottom of the
    // last grid row. With two threads, they first have the pages of that
    // span mapped between them, so that no frame waits for a page being
    // cleared on the other thread (in a strip every frame meets every page).
    std::optional<PageMapQueue> pages;
    if (twoThreads) {
        const std::int64_t lastGridRow = static_cast<std::int64_t>(count - 1) / fill.layout.columns;
        pages.emplace(canvas->Block(), canvas->pixels.Row(static_cast<std::size_t>(fill.GridRowBottom(lastGridRow))),
                      canvas->pixels.Row(static_cast<std::size_t>(fill.layout.height)));
    }
    LoadQueue queue(count);
    LoadResult second;
    std::optional<std::jthread> worker;  // declared last: joined before the rest goes
    if (twoThreads) {
        try {
            worker.emplace([&fill, &pages, &queue, &second] {
                try {
                    pages->MapAll();
                    FrameLoader ownLoader;
                    LoadFrames(ownLoader, fill, queue, second);
                } catch (...) {
                    second.exception = std::current_exception();
                    queue.Failed(0);  // the run is over: take no more frames
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: this one loads them all.
        }
    }
    if (!worker && canvas)
        prefault.emplace(canvas->Block());

    LoadResult first;
    try {
        if (pages)
            pages->MapAll();
        if (LoadFrame(loader, fill, 0, std::move(header), queue, first))
            LoadFrames(loader, fill, queue, first);
    } catch (...) {
        queue.Failed(0);  // the run is over: the other thread takes no more frames
        throw;
    }
    if (worker)
        worker->join();
    if (second.exception && second.failed == kNoFailure && first.failed == kNoFailure)
        std::rethrow_exception(second.exception);
    const LoadResult& failure = second.failed < first.failed ? second : first;
    if (failure.failed != kNoFailure) {
        for (const std::string& message : failure.messages)
            ShowErrorMessage(message);
        ShowErrorMessage("File " + framePaths[failure.failed] + " not found!");
        return false;
    }
    const bool sameSize = first.sameSize && second.sameSize;
    // Every frame is in place. Pages still unmapped lie in empty cells; the
    // write reads them as zero without their being cleared.
    prefault.reset();

    if (!sameSize) {
        ShowErrorMessage("All images must be same size!");
        return false;
    }
    const SheetLayout& layout = fill.layout;
    if (info)
        *info = SheetInfo{fill.frameWidth, fill.frameHeight, layout};
    if (!fits) {
        ShowErrorMessage("Sheet of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                         " pixels is too large for " + FormatName(options.kind) + "!");
        return false;
    }
    if (!canvas) {
        ShowErrorMessage("Not enough memory for a sheet of " + std::to_string(layout.width) + " x " +
                         std::to_string(layout.height) + " pixels!");
        return false;
    }

    return WriteSheet(path, options.kind, *canvas);
}

}  // namespace quiltrex
