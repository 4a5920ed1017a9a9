// The RGBA PNG writer. The picture is cut into bands of rows; each band is
// filtered and deflated on its own, by as many threads as there are cores,
// and the pieces are joined into the one zlib stream that PNG wants, the way
// pigz joins its blocks:
//   - each band is raw deflate data primed with the 32 KiB of filtered data
//     before it, so matches still reach back across the cut;
//   - every band but the last ends with a sync flush (an empty stored block),
//     which leaves it byte-aligned and not final;
//   - the Adler-32 sums of the bands are combined into the stream's.
// The bands are written in order, as IDAT chunks, while later ones are still
// being compressed, so only a few bands are held at a time.
//
// A picture deflated whole (PngDeflate::Whole) is filtered the same way into
// one buffer, and libdeflate makes the zlib stream of it: in one call, or,
// when it is large, in pieces on every core (DeflatePieces.h).

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/DeflatePieces.h"
#include "imaging/FileIO.h"
#include "imaging/Memory.h"
#include "imaging/Png.h"
#include "imaging/PixelFormats.h"
#include "imaging/SpeedSwitches.h"
#include "imaging/Threads.h"

namespace quiltrex {
namespace {

constexpr std::size_t kBandBytes = std::size_t{1} << 20;  // filtered bytes a band aims at
constexpr std::size_t kWindowBytes = 32768;               // deflate's reach back
constexpr std::size_t kSampleBytes = 64 * 1024;           // filtered bytes a band's strategy is chosen on
// Filtered bytes a piece deflated whole aims at: small enough that the
// cores finish close together however long each piece takes, at a cost of
// about 0.4 % of the file for the dictionaries that each piece starts
// without.
constexpr std::size_t kPieceBytes = std::size_t{128} << 10;

// The five PNG filters of one row; 'above' is the row before it in the
// picture (zeros for the first). Each output is as long as the row.
struct FilteredRows {
    explicit FilteredRows(std::size_t rowBytes) : zeros(rowBytes, 0)
    {
        for (auto& candidate : candidates)
            candidate.resize(rowBytes);
    }
    std::array<std::vector<std::uint8_t>, 4> candidates;  // Sub, Up, Average, Paeth
    std::vector<std::uint8_t> zeros;                      // the row above the first
};

// The sum of the residuals read as signed bytes, libpng's measure of how well
// a filter did: the smallest sum tends to compress best.
std::uint64_t ResidualSum(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(bytes[i]))));
    return sum;
}

inline std::uint8_t Paeth(int a, int b, int c)
{
    const int p = b - c;
    const int q = a - c;
    const int pa = std::abs(p);
    const int pb = std::abs(q);
    const int pc = std::abs(p + q);
    return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Writes the filter type and the filtered row to out (1 + n bytes), choosing
// the filter with the smallest residual sum, None on ties with it.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, FilteredRows& scratch,
               std::uint8_t* out)
{
    constexpr std::size_t bpp = kPixelBytes;
    std::uint8_t* sub = scratch.candidates[0].data();
    std::uint8_t* up = scratch.candidates[1].data();
    std::uint8_t* average = scratch.candidates[2].data();
    std::uint8_t* paeth = scratch.candidates[3].data();
    for (std::size_t i = 0; i < bpp && i < n; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        average[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
        paeth[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    for (std::size_t i = bpp; i < n; ++i)
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    for (std::size_t i = bpp; i < n; ++i)
        up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    for (std::size_t i = bpp; i < n; ++i)
        average[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
    for (std::size_t i = bpp; i < n; ++i)
        paeth[i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));

    const std::uint8_t* best = row;
    std::uint8_t type = 0;
    std::uint64_t bestSum = ResidualSum(row, n);
    for (std::uint8_t k = 0; k < 4; ++k) {
        const std::uint64_t sum = ResidualSum(scratch.candidates[k].data(), n);
        if (sum < bestSum) {
            bestSum = sum;
            best = scratch.candidates[k].data();
            type = static_cast<std::uint8_t>(k + 1);
        }
    }
    out[0] = type;
    std::memcpy(out + 1, best, n);
}

// Filters picture rows [first, last) (row 0 at the top) into out, where
// row y's filter type and bytes start at (y - first) * (RowBytes() + 1).
void FilterRows(const PixelBuffer& sheet, std::int64_t first, std::int64_t last, FilteredRows& scratch,
                std::uint8_t* out)
{
    const std::size_t rowBytes = sheet.RowBytes();
    const std::int64_t height = sheet.height;
    for (std::int64_t y = first; y < last; ++y) {
        const std::uint8_t* row = sheet.Row(static_cast<std::int32_t>(height - 1 - y));
        const std::uint8_t* above = y > 0 ? sheet.Row(static_cast<std::int32_t>(height - y)) : scratch.zeros.data();
        FilterRow(row, above, rowBytes, scratch, out + static_cast<std::size_t>(y - first) * (rowBytes + 1));
    }
}

// Thrown when zlib refuses a stream or its settings, which no shortage of
// memory explains (a shortage throws std::bad_alloc): CompressionFailed.
struct DeflateRefused {};

// A raw deflate stream of zlib, made once and reset for every band.
class Deflater {
public:
    Deflater(int level, int strategy)
    {
        const int status = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK)
            throw DeflateRefused();
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates data, primed with dictionary, into out; ends with the final
    // block when last, else with a sync flush.
    void Deflate(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data, bool last,
                 std::vector<std::uint8_t>& out)
    {
        deflateReset(&stream_);
        if (!dictionary.empty())
            deflateSetDictionary(&stream_, dictionary.data(), static_cast<uInt>(dictionary.size()));
        // Room for the worst case, the flush marker and some slack.
        out.resize(deflateBound(&stream_, static_cast<uLong>(data.size())) + 16);
        stream_.next_in = const_cast<Bytef*>(data.data());
        stream_.avail_in = static_cast<uInt>(data.size());
        std::size_t used = 0;
        for (;;) {
            stream_.next_out = out.data() + used;
            stream_.avail_out = static_cast<uInt>(out.size() - used);
            const int status = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
            if (status == Z_STREAM_ERROR)
                throw DeflateRefused();
            used = out.size() - stream_.avail_out;
            // Done when the stream is finished, or flushed with room to spare.
            if (last ? status == Z_STREAM_END : stream_.avail_out != 0)
                break;
            out.resize(out.size() + out.size() / 2);
        }
        out.resize(used);
    }

private:
    z_stream stream_{};
};

struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    uLong length = 0;  // filtered bytes
    bool done = false;
};

// What one compressing thread keeps from band to band.
class BandCompressor {
public:
    BandCompressor(const PixelBuffer& sheet, int level)
        : sheet_(sheet), rowBytes_(sheet.RowBytes()), scratch_(rowBytes_), main_(level, Z_FILTERED)
    {
        // Run-length matches alone are the better choice for some pictures and
        // cost little next to the full search; each band keeps the smaller.
        if (level > 0)
            runs_ = std::make_unique<Deflater>(level, Z_RLE);
    }

    // Filters and deflates picture rows [first, last) (row 0 at the top).
    void Compress(std::int64_t first, std::int64_t last, bool final, Band& band)
    {
        const std::size_t filteredRow = rowBytes_ + 1;

        // The tail of the filtered data before the band primes the deflater.
        const std::int64_t primingRows =
            std::min<std::int64_t>(first, static_cast<std::int64_t>((kWindowBytes + filteredRow - 1) / filteredRow));
        filtered_.resize(static_cast<std::size_t>(last - first + primingRows) * filteredRow);
        FilterRows(sheet_, first - primingRows, last, scratch_, filtered_.data());
        const std::size_t primingBytes = static_cast<std::size_t>(primingRows) * filteredRow;
        const std::span<const std::uint8_t> all(filtered_);
        const std::span<const std::uint8_t> data = all.subspan(primingBytes);
        const std::span<const std::uint8_t> dictionary =
            all.subspan(primingBytes - std::min(primingBytes, kWindowBytes), std::min(primingBytes, kWindowBytes));

        if (!runs_) {
            main_.Deflate(dictionary, data, final, band.deflated);
        } else if (speed::kPngStrategySample && data.size() > 2 * kSampleBytes) {
            // The strategy that does better on the band's first rows deflates
            // the band: the two rarely swap places within a megabyte of one
            // picture, and the full search costs four times the other.
            const std::span<const std::uint8_t> sample = data.first(kSampleBytes);
            main_.Deflate(dictionary, sample, false, band.deflated);
            runs_->Deflate(dictionary, sample, false, other_);
            Deflater& chosen = other_.size() < band.deflated.size() ? *runs_ : main_;
            chosen.Deflate(dictionary, data, final, band.deflated);
        } else {
            main_.Deflate(dictionary, data, final, band.deflated);
            runs_->Deflate(dictionary, data, final, other_);
            if (other_.size() < band.deflated.size())
                band.deflated.swap(other_);
        }
        band.length = static_cast<uLong>(data.size());
        band.adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    }

private:
    const PixelBuffer& sheet_;
    std::size_t rowBytes_;
    FilteredRows scratch_;
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> other_;
    Deflater main_;
    std::unique_ptr<Deflater> runs_;
};

void PutBigEndian(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Writes one chunk: length, type, data, CRC of type and data.
bool WriteChunk(FileReplacement& file, const char (&type)[5], std::span<const std::uint8_t> data)
{
    std::uint8_t head[8];
    PutBigEndian(head, static_cast<std::uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    if (!data.empty())  // crc32 restarts when handed no bytes
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::uint8_t tail[4];
    PutBigEndian(tail, static_cast<std::uint32_t>(crc));
    return file.Write(head) && file.Write(data) && file.Write(tail);
}

// The bands of a picture, compressed by a pool of threads and handed to the
// writer in order. The writer compresses too while it waits, so the work
// goes on even when no thread could be started.
class BandPipeline {
public:
    BandPipeline(const PixelBuffer& sheet, int level, std::size_t threads)
        : sheet_(sheet),
          level_(level),
          rowsPerBand_(std::max<std::int64_t>(1, static_cast<std::int64_t>(kBandBytes / (sheet.RowBytes() + 1)))),
          bands_(static_cast<std::size_t>((sheet.height + rowsPerBand_ - 1) / rowsPerBand_)),
          ahead_(2 * threads)
    {
        try {
            workers_.reserve(std::min(threads, bands_.size()));
            for (std::size_t i = 1; i < threads && i < bands_.size(); ++i)
                workers_.push_back(StartHelper([this] { Work(); }));
        } catch (const std::system_error&) {
            // Fewer threads: the writer and those started do the work.
        }
    }

    ~BandPipeline()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        workers_.clear();  // joins
    }

    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    std::size_t Count() const { return bands_.size(); }

    // Waits for band k, compressing others meanwhile; nullptr when a
    // compressing thread failed (Failure says how).
    Band* Take(std::size_t k)
    {
        std::unique_lock lock(mutex_);
        while (!bands_[k].done && failure_ == ErrorCode::Ok) {
            if (CanTake())
                CompressNext(lock, *own_);
            else
                changed_.wait(lock);
        }
        return failure_ != ErrorCode::Ok ? nullptr : &bands_[k];
    }

    // NoMemoryToWrite or CompressionFailed once Take gave nullptr.
    ErrorCode Failure()
    {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    // Frees band k once it is written, letting the threads run further ahead.
    void Release(std::size_t k)
    {
        {
            const std::lock_guard lock(mutex_);
            std::vector<std::uint8_t>().swap(bands_[k].deflated);
            written_ = k + 1;
        }
        changed_.notify_all();
    }

    // The writer's own compressor, made on the writer's thread.
    void SetOwnCompressor(BandCompressor& compressor) { own_ = &compressor; }

private:
    bool CanTake() const { return next_ < bands_.size() && next_ < written_ + ahead_; }

    // Takes the next band and compresses it with the lock released.
    void CompressNext(std::unique_lock<std::mutex>& lock, BandCompressor& compressor)
    {
        const std::size_t k = next_++;
        lock.unlock();
        ErrorCode status = ErrorCode::Ok;
        try {
            const std::int64_t first = static_cast<std::int64_t>(k) * rowsPerBand_;
            const std::int64_t last = std::min<std::int64_t>(sheet_.height, first + rowsPerBand_);
            compressor.Compress(first, last, k + 1 == bands_.size(), bands_[k]);
        } catch (const std::bad_alloc&) {
            status = ErrorCode::NoMemoryToWrite;
        } catch (const DeflateRefused&) {
            status = ErrorCode::CompressionFailed;
        }
        lock.lock();
        bands_[k].done = status == ErrorCode::Ok;
        if (failure_ == ErrorCode::Ok)
            failure_ = status;
        changed_.notify_all();
    }

    void Work()
    {
        try {
            BandCompressor compressor(sheet_, level_);
            std::unique_lock lock(mutex_);
            while (!stopped_ && failure_ == ErrorCode::Ok) {
                if (CanTake())
                    CompressNext(lock, compressor);
                else
                    changed_.wait(lock);
            }
        } catch (const std::bad_alloc&) {
            // This thread could not set up; the writer and the others go on.
        } catch (const DeflateRefused&) {
            // Nor could the writer's own compressor, made first: it says so.
        }
    }

    const PixelBuffer& sheet_;
    const int level_;
    const std::int64_t rowsPerBand_;
    std::vector<Band> bands_;
    const std::size_t ahead_;  // bands compressed but not yet written, at most

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next band to take
    std::size_t written_ = 0;  // bands written
    ErrorCode failure_ = ErrorCode::Ok;  // of the first band that failed
    bool stopped_ = false;
    BandCompressor* own_ = nullptr;
    std::vector<std::jthread> workers_;  // last, so that they stop before the rest goes
};

// Filters every row of the picture into one buffer and deflates it with
// libdeflate, written as IDAT chunks of at most a band each. A picture of
// two kPieceBytes or more is deflated in pieces on every core, each piece's
// rows filtered by the thread that deflates them; a smaller one has its rows
// filtered on every core and is deflated in one piece.
ErrorCode EncodeWhole(FileReplacement& file, const PixelBuffer& sheet, int level, std::size_t threads)
{
    const std::size_t filteredRow = sheet.RowBytes() + 1;
    const auto height = static_cast<std::size_t>(sheet.height);
    const std::size_t length = filteredRow * height;
    // Left uninitialised: every byte is written before it is read, and pages
    // of the output that the stream does not reach are never touched.
    const ByteBlock filtered = AllocateBytes(length);
    if (!filtered)
        return ErrorCode::NoMemoryToWrite;
    // The pieces, cut between rows: their number depends on the picture
    // alone, so that the file is the same whatever the number of cores.
    const std::size_t pieces = speed::kDeflatePieces ? std::clamp<std::size_t>(length / kPieceBytes, 1, height) : 1;
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k <= pieces; ++k)
        cuts.push_back(height * k / pieces * filteredRow);
    const auto filterRows = [&](std::size_t begin, std::size_t end) {
        FilteredRows scratch(sheet.RowBytes());
        FilterRows(sheet, static_cast<std::int64_t>(begin / filteredRow), static_cast<std::int64_t>(end / filteredRow),
                   scratch, filtered.get() + begin);
    };
    if (pieces == 1) {
        // Threads for parts of at least a band; the rest is the caller's.
        const std::size_t parts = std::clamp<std::size_t>(length / kBandBytes, 1, threads);
        const auto start = [&](std::size_t k) { return height * k / parts * filteredRow; };
        std::atomic<bool> noMemory = false;
        std::vector<std::jthread> helpers;
        std::size_t k = 1;
        try {
            helpers.reserve(parts);
            for (; k < parts; ++k)
                helpers.push_back(StartHelper([&, k] {
                    try {
                        filterRows(start(k), start(k + 1));
                    } catch (const std::bad_alloc&) {
                        noMemory = true;
                    }
                }));
        } catch (const std::system_error&) {
            // Fewer threads: the caller filters the parts left.
        }
        filterRows(start(0), start(1));
        for (std::size_t left = k; left < parts; ++left)
            filterRows(start(left), start(left + 1));
        helpers.clear();  // joins
        if (noMemory)
            return ErrorCode::NoMemoryToWrite;
    }
    const Result<ZlibStream> stream =
        DeflateInPieces({filtered.get(), length}, cuts, level, threads,
                        pieces == 1 ? FillPiece() : [&](std::size_t, std::size_t begin, std::size_t end) {
                            filterRows(begin, end);
                        });
    if (!stream)
        return stream.error();
    const std::uint8_t* out = stream->bytes.get();
    for (std::size_t at = 0; at < stream->size; at += kBandBytes)
        if (!WriteChunk(file, "IDAT", {out + at, std::min(kBandBytes, stream->size - at)}))
            return ErrorCode::FileNotWritten;
    return WriteChunk(file, "IEND", {}) ? ErrorCode::Ok : ErrorCode::FileNotWritten;
}

ErrorCode EncodePngRgba(FileReplacement& file, const PixelBuffer& sheet, int level, bool oneThread,
                        PngDeflate deflate)
{
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13] = {};
    PutBigEndian(header, static_cast<std::uint32_t>(sheet.width));
    PutBigEndian(header + 4, static_cast<std::uint32_t>(sheet.height));
    header[8] = 8;  // bits per sample
    header[9] = 6;  // RGBA
    if (!file.Write(kSignature) || !WriteChunk(file, "IHDR", header))
        return ErrorCode::FileNotWritten;
    const std::size_t threads =
        speed::kPngBandThreads && !oneThread ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16) : 1;
    if (deflate == PngDeflate::Whole &&
        (sheet.RowBytes() + 1) * static_cast<std::size_t>(sheet.height) <= kWholeDeflateBytes)
        return EncodeWhole(file, sheet, level, threads);
    BandCompressor own(sheet, level);
    BandPipeline pipeline(sheet, level, threads);
    pipeline.SetOwnCompressor(own);

    const std::array<std::uint8_t, 2> zlibHeader = ZlibHeader(level);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> first;
    for (std::size_t k = 0; k < pipeline.Count(); ++k) {
        Band* band = pipeline.Take(k);
        if (!band)
            return pipeline.Failure();
        adler = adler32_combine(adler, band->adler, static_cast<z_off_t>(band->length));
        std::span<const std::uint8_t> data(band->deflated);
        if (k == 0) {
            // The zlib header opens the first chunk.
            first.reserve(data.size() + 2);
            first.assign(zlibHeader.begin(), zlibHeader.end());
            first.insert(first.end(), data.begin(), data.end());
            data = first;
        }
        if (!WriteChunk(file, "IDAT", data))
            return ErrorCode::FileNotWritten;
        pipeline.Release(k);
        std::vector<std::uint8_t>().swap(first);
    }
    std::uint8_t trailer[4];
    PutBigEndian(trailer, static_cast<std::uint32_t>(adler));
    if (!WriteChunk(file, "IDAT", trailer) || !WriteChunk(file, "IEND", {}))
        return ErrorCode::FileNotWritten;
    return ErrorCode::Ok;
}

}  // namespace

ErrorCode WritePngRgba(FileReplacement& file, const PixelBuffer& sheet, int level, bool oneThread,
                       PngDeflate deflate)
{
    ErrorCode status;
    try {
        status = EncodePngRgba(file, sheet, level, oneThread, deflate);
    } catch (const std::bad_alloc&) {
        status = ErrorCode::NoMemoryToWrite;
    } catch (const DeflateRefused&) {
        status = ErrorCode::CompressionFailed;
    }
    return status != ErrorCode::Ok ? status : file.Finish();
}

ErrorCode WritePngRgba(const std::string& path, const PixelBuffer& sheet, int level, bool oneThread,
                       PngDeflate deflate)
{
    if (!PngCanHold(sheet.width, sheet.height) || level < 0 || level > 9)
        return ErrorCode::FileNotCreated;
    Result<FileReplacement> file = FileReplacement::Create(path);
    if (!file)
        return file.error();
    if (const ErrorCode status = WritePngRgba(*file, sheet, level, oneThread, deflate); status != ErrorCode::Ok)
        return status;  // the new file goes with the replacement
    return file->Commit();
}

}  // namespace quiltrex
