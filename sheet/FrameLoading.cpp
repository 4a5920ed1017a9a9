#include "sheet/FrameLoading.h"

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/PixelFormats.h"
#include "imaging/SpeedSwitches.h"
#include "imaging/Threads.h"

namespace quiltrex {
namespace {

// Files up to this size are read with one read; of larger ones the header
// comes first, so that their rows can be read where they are needed.
constexpr std::size_t kReadWholeUpTo = std::size_t{128} << 10;
constexpr std::size_t kReadAll = std::numeric_limits<std::size_t>::max();
// Below this many pixel bytes after the first frame, starting a second
// loading thread costs more than it saves.
constexpr std::int64_t kSplitFromBytes = std::int64_t{1} << 20;

// Where frame k's kept pixels go on page, the pixels of its placement's
// page. Rows of a page count from the bottom.
PixelTarget TargetOf(const SheetPlacements& placements, std::size_t k, const PixelTarget& page)
{
    const FramePlacement& placed = placements.frames[k];
    const std::int64_t bottom = placements.pages[placed.page].height - placed.y - placed.kept.height;
    return page.At(static_cast<std::size_t>(placed.x), static_cast<std::size_t>(bottom));
}

}  // namespace

void CopyPixels(const PixelBuffer& frame, const PixelRect& kept, const PixelTarget& to)
{
    const auto width = static_cast<std::size_t>(kept.width);
    const std::int64_t bottom = frame.height - kept.y - kept.height;  // kept's bottom row in the buffer
    for (std::int64_t row = 0; row < kept.height; ++row) {
        const std::uint8_t* in = frame.Row(static_cast<std::int32_t>(bottom + row)) + kept.x * kPixelBytes;
        std::uint8_t* out = to.Row(static_cast<std::size_t>(row));
        if (to.order == PixelOrder::Rgba)
            std::memcpy(out, in, width * kPixelBytes);
        else if (to.order == PixelOrder::Bgra)
            pixels::SwapRow(in, out, width);
        else
            pixels::PackRow<true>(in, out, width);
    }
}

namespace {

// Repeats the edge pixels of the size x height block at cell outward by 'by'
// pixels on every side, the corner pixels into the corners. The room lies
// inside what the layout left around the block, so frames loaded at the same
// time never touch it.
void Extrude(const PixelTarget& cell, const PixelRect& size, std::int64_t by)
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
        head_ = *head;
        return ReadFrameHeader(*format, *head, reader_.Length());
    }

    ErrorCode Load(const std::string& path, const FrameTargets& targets, std::size_t k, bool& sameSize)
    {
        const Result<FrameHeader> header = OpenFrame(path, targets.contents ? &(*targets.contents)[k] : nullptr);
        if (!header)
            return header.error();
        const FramePlacement& placed = targets.placements->frames[k];
        const bool fits = header->width == placed.source.width && header->height == placed.source.height;
        sameSize = sameSize && fits;
        if (!fits || placed.sharesWith || targets.pages.empty())
            return DecodeAside(*header).error();
        const PixelTarget target = TargetOf(*targets.placements, k, targets.pages[placed.page]);
        ErrorCode decoded = ErrorCode::Ok;
        if (placed.Trimmed()) {
            const Result<PixelBuffer> frame = DecodeAside(*header);
            decoded = frame.error();
            if (frame)
                CopyPixels(*frame, placed.kept, target);
        } else {
            decoded = DecodeInto(*header, target);
        }
        if (decoded == ErrorCode::Ok)
            Extrude(target, placed.kept, targets.placements->extrude);
        return decoded;
    }

    // Why the file of the last failure could not be read (FileReader::Failure).
    int Reason() const { return reader_.Failure(); }

    // Reads the frame at path whole and decodes it into a buffer of its own,
    // or into room, when given, if the frame is still of roomSize.
    Result<PixelBuffer> LoadWhole(const std::string& path, FrameContent* content, std::uint8_t* room,
                                  FrameSize roomSize)
    {
        const Result<FrameHeader> header = OpenFrame(path, content);
        if (!header)
            return header.error();
        if (!room || header->width != roomSize.width || header->height != roomSize.height)
            return DecodeAside(*header);
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest(header->usedLength);
        if (!file)
            return ErrorCode::CannotReadFile;
        PixelBuffer frame{.width = header->width, .height = header->height, .pixels = BorrowBytes(room)};
        if (const ErrorCode error = DecodeFramePixels(*file, *header, TargetOf(frame), &frame.hasAlpha);
            error != ErrorCode::Ok)
            return error;
        return frame;
    }

private:
    // Opens the frame at path and checks its header. A frame whose content
    // is wanted is read whole, and its content noted from that read.
    Result<FrameHeader> OpenFrame(const std::string& path, FrameContent* content)
    {
        const Result<FrameHeader> header = ReadHeader(path, content ? kReadAll : kReadWholeUpTo);
        if (header && content)
            *content = {HashBytes(head_), StampOf(reader_.Status())};
        return header;
    }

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

    Result<PixelBuffer> DecodeAside(const FrameHeader& header)
    {
        const std::optional<std::span<const std::uint8_t>> file = reader_.ReadRest(header.usedLength);
        if (!file)
            return ErrorCode::CannotReadFile;
        return DecodeFrame(format_, *file);
    }

    FileReader reader_;
    std::span<const std::uint8_t> head_;  // what Open read of the file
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

// What a run on one thread would report: the first failure in list order,
// and whether every frame read had the size.
LoadReport Merge(const LoadReport& a, const LoadReport& b)
{
    LoadReport merged = !b.failed || (a.failed && *a.failed < *b.failed) ? a : b;
    merged.sameSize = a.sameSize && b.sameSize;
    return merged;
}

// Runs work(reader, k) for every frame the queue hands out, on this thread
// and, when asked, on a second one, and reports as a run on one thread would.
template <typename Work>
LoadReport ShareOut(std::size_t count, FrameFormats formats, bool twoThreads, Work work)
{
    LoadQueue queue(count);
    const auto drain = [&] {
        FrameReader reader(formats);
        LoadReport report;
        while (const std::optional<std::size_t> k = queue.Next()) {
            const ErrorCode error = work(reader, *k);
            if (error != ErrorCode::Ok) {
                report.failed = *k;
                report.error = error;
                report.reason = error == ErrorCode::CannotReadFile ? reader.Reason() : 0;
                queue.Failed(*k);
                break;
            }
        }
        return report;
    };
    std::promise<LoadReport> promise;
    std::future<LoadReport> second;
    std::jthread helper;  // joined however this function is left
    if (twoThreads) {
        try {
            second = promise.get_future();
            helper = StartHelper([&] {
                try {
                    promise.set_value(drain());
                } catch (...) {
                    queue.Stop();
                    promise.set_exception(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: this one does it all.
            second = {};
        }
    }
    LoadReport report;
    try {
        report = drain();
    } catch (...) {
        queue.Stop();
        throw;
    }
    if (second.valid()) {
        LoadReport other;
        try {
            other = second.get();
        } catch (...) {
            if (report.failed)
                return report;
            throw;
        }
        report = Merge(report, other);
    }
    return report;
}

}  // namespace

DecodedFrames DecodeFrames(std::span<const std::string> paths, FrameFormats formats,
                           std::vector<FrameContent>* contents, bool oneThread, std::span<const FrameSize> sizes)
{
    DecodedFrames decoded;
    decoded.frames.resize(paths.size());
    // Where each frame's room in the shared block begins. Without a block
    // (not asked, or no memory for it) each frame takes a buffer of its own,
    // whose failure names the frame.
    std::vector<std::size_t> at;
    if (speed::kOneFrameBlock && sizes.size() == paths.size()) {
        std::uint64_t total = 0;
        for (const FrameSize& size : sizes) {
            at.push_back(static_cast<std::size_t>(total));
            total += std::uint64_t(size.width) * std::uint64_t(size.height) * kPixelBytes;
        }
        if (total > 0 && total <= std::numeric_limits<std::size_t>::max() / 2)
            decoded.block = AllocateBytes(static_cast<std::size_t>(total));
    }
    const bool twoThreads = speed::kSecondLoader && !oneThread && paths.size() >= 2;
    decoded.report = ShareOut(paths.size(), formats, twoThreads, [&](FrameReader& reader, std::size_t k) {
        std::uint8_t* room = decoded.block ? decoded.block.get() + at[k] : nullptr;
        Result<PixelBuffer> frame = reader.LoadWhole(paths[k], contents ? &(*contents)[k] : nullptr, room,
                                                     room ? sizes[k] : FrameSize{});
        if (!frame)
            return frame.error();
        decoded.frames[k] = std::move(*frame);
        return ErrorCode::Ok;
    });
    if (decoded.report.failed)
        decoded.frames.resize(*decoded.report.failed);
    return decoded;
}

void PlaceDecodedFrame(const PixelBuffer& frame, const SheetPlacements& placements, std::size_t k,
                       const PixelTarget& page)
{
    const PixelRect& kept = placements.frames[k].kept;
    const PixelTarget target = TargetOf(placements, k, page);
    CopyPixels(frame, kept, target);
    Extrude(target, kept, placements.extrude);
}

HeaderCheck CheckFrameHeaders(std::span<const std::string> paths, FrameFormats formats)
{
    HeaderCheck check;
    FrameReader reader(formats);
    check.sizes.reserve(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const Result<FrameHeader> header = reader.ReadHeader(paths[k], 0);  // the header alone
        if (!header) {
            check.failed = k;
            check.error = header.error();
            check.reason = check.error == ErrorCode::CannotReadFile ? reader.Reason() : 0;
            return check;
        }
        check.sizes.push_back({header->width, header->height});
        if (!check.otherSize && check.sizes.back() != check.sizes.front())
            check.otherSize = k;
    }
    return check;
}

LoadReport LoadFrames(std::span<const std::string> paths, const FrameTargets& targets, FrameFormats formats,
                      bool oneThread)
{
    // With much to read, a second thread loads frames alongside this one.
    std::int64_t restBytes = 0;
    for (std::size_t k = 1; k < paths.size(); ++k) {
        const FrameSize source = targets.placements->frames[k].source;
        restBytes += std::int64_t{source.width} * source.height * 4;
    }
    const bool split = speed::kSecondLoader && !oneThread && !targets.pages.empty() && paths.size() >= 2 &&
                       restBytes >= kSplitFromBytes;
    std::atomic<bool> sameSize{true};
    LoadReport report = ShareOut(paths.size(), formats, split, [&](FrameReader& reader, std::size_t k) {
        bool fits = true;
        const ErrorCode error = reader.Load(paths[k], targets, k, fits);
        if (!fits)
            sameSize.store(false, std::memory_order_relaxed);
        return error;
    });
    report.sameSize = sameSize.load();
    return report;
}

}  // namespace quiltrex
