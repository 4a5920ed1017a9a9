#include "sheet/FrameLoading.h"

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/SpeedSwitches.h"

namespace quiltrex {
namespace {

// Files up to this size are read with one read; of larger ones the header
// comes first, so that their rows can be read where they are needed.
constexpr std::size_t kReadWholeUpTo = std::size_t{128} << 10;
// Below this many pixel bytes after the first frame, starting a second
// loading thread costs more than it saves.
constexpr std::int64_t kSplitFromBytes = std::int64_t{1} << 20;

// Frame k's cell. Rows of the sheet count from the bottom.
PixelTarget CellOf(const FrameCells& cells, FrameSize size, std::size_t k)
{
    const CellCorner corner = CellOf(cells.layout, size.width, size.height, k);
    const std::int64_t bottom = cells.layout.height - corner.y - size.height;
    return cells.sheet.At(static_cast<std::size_t>(corner.x), static_cast<std::size_t>(bottom));
}

// Repeats the edge pixels of the frame at cell outward by 'by' pixels on
// every side, the corner pixels into the corners. The room lies inside the
// frame's own cell, so frames loaded at the same time never touch it.
void Extrude(const PixelTarget& cell, FrameSize size, std::int64_t by)
{
    if (by <= 0)
        return;
    const auto bytes = static_cast<std::ptrdiff_t>(BytesPerPixel(cell.order));
    const auto stride = static_cast<std::ptrdiff_t>(cell.rowStride);
    const auto pad = static_cast<std::ptrdiff_t>(by);
    const std::ptrdiff_t width = size.width;
    const std::ptrdiff_t height = size.height;
    const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) { return cell.bottomRow + y * stride + x * bytes; };
    for (std::ptrdiff_t y = 0; y < height; ++y)
        for (std::ptrdiff_t i = 1; i <= pad; ++i) {
            std::memcpy(at(-i, y), at(0, y), static_cast<std::size_t>(bytes));
            std::memcpy(at(width - 1 + i, y), at(width - 1, y), static_cast<std::size_t>(bytes));
        }
    const auto rowBytes = static_cast<std::size_t>((width + 2 * pad) * bytes);
    for (std::ptrdiff_t i = 1; i <= pad; ++i) {
        std::memcpy(at(-pad, -i), at(-pad, 0), rowBytes);
        std::memcpy(at(-pad, height - 1 + i), at(-pad, height - 1), rowBytes);
    }
}

// Reads one frame file after another into the same block (FileReader), checks
// each header and decodes the pixels where they go.
class FrameReader {
public:
    explicit FrameReader(FrameFormats formats) : formats_(formats) {}

    // Opens the file at path, reading all of it when it holds at most
    // wholeUpTo bytes, and checks its header.
    Result<FrameHeader> ReadHeader(const std::string& path, std::size_t wholeUpTo)
    {
        const std::optional<FrameFormat> format = FrameFormatOf(path);
        if (!format || !Reads(formats_, *format))
            return ErrorCode::NotAFrameFileName;
        format_ = *format;
        const std::optional<std::span<const std::uint8_t>> head = reader_.Open(path, kFrameHeadBytes, wholeUpTo);
        if (!head)
            return ErrorCode::CannotReadFile;
        return ReadFrameHeader(*format, *head, reader_.Length());
    }

    ErrorCode Load(const std::string& path, FrameSize size, const FrameCells* cells, std::size_t k, bool& sameSize)
    {
        const Result<FrameHeader> header = ReadHeader(path, kReadWholeUpTo);
        if (!header)
            return header.error();
        const bool inPlace = header->width == size.width && header->height == size.height;
        sameSize = sameSize && inPlace;
        if (!inPlace || !cells)
            return DecodeAside(*header);
        const PixelTarget cell = CellOf(*cells, size, k);
        const ErrorCode decoded = DecodeInto(*header, cell);
        if (decoded == ErrorCode::Ok)
            Extrude(cell, size, cells->layout.padding.extrude);
        return decoded;
    }

private:
    // Pixel rows of a large file that are stored as the cell holds them are
    // read straight into it; else as much of the file as the picture can use.
    ErrorCode DecodeInto(const FrameHeader& header, const PixelTarget& cell)
    {
        if (speed::kDirectRows && !reader_.ReadWhole())
            if (const std::optional<StoredRows> rows = FrameStoredRows(header, cell.order))
                return reader_.ReadRows(*rows, cell) ? ErrorCode::Ok : ErrorCode::CannotReadFile;
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest(header.usedLength);
        if (!file)
            return ErrorCode::CannotReadFile;
        return DecodeFramePixels(*file, header, cell);
    }

    ErrorCode DecodeAside(const FrameHeader& header)
    {
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest(header.usedLength);
        if (!file)
            return ErrorCode::CannotReadFile;
        return DecodeFrame(format_, *file).error();
    }

    FileReader reader_;
    FrameFormats formats_;
    FrameFormat format_ = FrameFormat::Bmp;
};

constexpr std::size_t kNoFrame = std::numeric_limits<std::size_t>::max();

// The frames that the loading threads share, handed out in list order: each
// thread takes the next as it comes free, so that a thread held up (by the
// machine, or by a slow file) leaves the rest to the other instead of keeping
// it waiting. No frame after the first one that failed is handed out.
class LoadQueue {
public:
    explicit LoadQueue(std::size_t frameCount) : frameCount_(frameCount) {}

    std::optional<std::size_t> Next()
    {
        const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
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

    // Hands out nothing more: the run is over.
    void Stop() { Failed(0); }

private:
    const std::size_t frameCount_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> firstFailed_{kNoFrame};
};

// Takes frames from the queue and loads each until the queue runs dry or one
// fails.
LoadReport LoadFromQueue(std::span<const std::string> paths, FrameSize size, const FrameCells* cells,
                         FrameFormats formats, LoadQueue& queue)
{
    FrameReader reader(formats);
    LoadReport report;
    while (const std::optional<std::size_t> k = queue.Next()) {
        const ErrorCode error = reader.Load(paths[*k], size, cells, *k, report.sameSize);
        if (error != ErrorCode::Ok) {
            report.failed = *k;
            report.error = error;
            queue.Failed(*k);
            break;
        }
    }
    return report;
}

// What a run on one thread would report: the first failure in list order,
// and whether every frame read had the size.
LoadReport Merge(const LoadReport& a, const LoadReport& b)
{
    LoadReport merged = !b.failed || (a.failed && *a.failed < *b.failed) ? a : b;
    merged.sameSize = a.sameSize && b.sameSize;
    return merged;
}

}  // namespace

HeaderCheck CheckFrameHeaders(std::span<const std::string> paths, FrameFormats formats)
{
    HeaderCheck check;
    FrameReader reader(formats);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const Result<FrameHeader> header = reader.ReadHeader(paths[k], 0);  // the header alone
        if (!header) {
            check.failed = k;
            check.error = header.error();
            return check;
        }
        if (k == 0)
            check.size = FrameSize{header->width, header->height};
        else if (header->width != check.size.width || header->height != check.size.height)
            check.sameSize = false;
    }
    return check;
}

LoadReport LoadFrames(std::span<const std::string> paths, FrameSize size, const FrameCells* cells,
                      FrameFormats formats, bool oneThread)
{
    LoadQueue queue(paths.size());

    // With much to read, a second thread loads frames alongside this one.
    const std::int64_t restBytes = std::int64_t{size.width} * size.height * 4 * std::int64_t(paths.size() - 1);
    const bool split =
        speed::kSecondLoader && !oneThread && cells && paths.size() >= 2 && restBytes >= kSplitFromBytes;
    std::future<LoadReport> second;
    if (split) {
        try {
            second = std::async(std::launch::async, [&] {
                try {
                    return LoadFromQueue(paths, size, cells, formats, queue);
                } catch (...) {
                    queue.Stop();
                    throw;
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: this one loads them all.
        }
    }
    LoadReport report;
    try {
        report = LoadFromQueue(paths, size, cells, formats, queue);
    } catch (...) {
        queue.Stop();  // the other thread takes no more frames; its future waits for it
        throw;
    }
    if (second.valid()) {
        LoadReport other;
        try {
            other = second.get();
        } catch (...) {
            if (report.failed)  // a run on one thread would have stopped there
                return report;
            throw;
        }
        report = Merge(report, other);
    }
    return report;
}

}  // namespace quiltrex
