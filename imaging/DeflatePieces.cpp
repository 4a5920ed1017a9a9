#include "imaging/DeflatePieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quiltrex {
namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// The zlib stream header for a level, as libdeflate writes it.
void PutZlibHeader(std::uint8_t* at, int level)
{
    at[0] = 0x78;
    at[1] = level < 2 ? 0x01 : level < 6 ? 0x5E : level == 6 ? 0x9C : 0xDA;
}

// Room for a piece: its worst case, and the empty stored block LeaveOpen adds.
constexpr std::size_t kOpenEndBytes = 5;

// A piece deflated: where it was put in the output, and its Adler-32 sum.
struct Piece {
    std::size_t at = 0;    // where its room in the output starts
    std::size_t size = 0;  // its bytes there
    std::uint32_t adler = 1;
    ErrorCode status = ErrorCode::Ok;
};

}  // namespace

std::optional<std::size_t> LeaveOpen(std::uint8_t* piece, std::size_t size)
{
    // Read the blocks with inflate, which stops at each block's end when
    // asked (Z_BLOCK) and then tells how many bits of the last byte it took
    // are still unread, and whether the block it ended was the last.
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> scratch(std::size_t{64} << 10);  // the inflated bytes, dropped
    stream.next_in = piece;
    stream.avail_in = static_cast<uInt>(size);
    std::uint64_t header = 0;  // the bit where the block being read starts
    std::optional<std::uint64_t> end;
    while (!end) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&stream, Z_BLOCK);
        if (status != Z_OK)
            break;  // damaged, or over without a block end seen: not a piece to join
        if (stream.data_type & 128) {
            const std::uint64_t at = std::uint64_t(stream.next_in - piece) * 8 - (stream.data_type & 7);
            if (stream.data_type & 64)
                end = at;  // the end of the last block
            else
                header = at;  // the start of the next block
        } else if (stream.avail_in == 0 && stream.avail_out > 0) {
            break;  // all read, no block end: cut short
        }
    }
    inflateEnd(&stream);
    if (!end || (*end + 7) / 8 != size)
        return std::nullopt;

    piece[header / 8] &= static_cast<std::uint8_t>(~(1u << (header % 8)));
    // The stored block's three header bits (all zero) follow the last
    // block's end, then the bits up to the next byte, its length 0 and the
    // length's complement. Whatever the bits after the end held, they are
    // zero now.
    std::size_t next = size;
    const unsigned used = *end % 8;  // bits of the last byte that the data takes
    if (used != 0)
        piece[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
    if (used == 0 || used > 5)
        piece[next++] = 0;  // the header does not fit in the last byte's free bits
    const std::uint8_t emptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(piece + next, emptyStored, sizeof emptyStored);
    return next + sizeof emptyStored;
}

Result<ZlibStream> DeflateInPieces(std::span<std::uint8_t> data, std::span<const std::size_t> cuts, int level,
                                   std::size_t threads, const FillPiece& fill)
{
    if (cuts.size() < 2 || cuts.front() != 0 || cuts.back() != data.size() || !std::is_sorted(cuts.begin(), cuts.end()))
        return ErrorCode::CompressionFailed;
    const std::size_t count = cuts.size() - 1;
    if (count == 1) {
        // libdeflate's own stream, header and sum included.
        if (fill)
            fill(0, 0, data.size());
        const Compressor compressor(libdeflate_alloc_compressor(level));
        if (!compressor)
            return level < 0 || level > 12 ? ErrorCode::CompressionFailed : ErrorCode::NoMemoryToWrite;
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
        ZlibStream out{.bytes = AllocateBytes(bound)};
        if (!out.bytes)
            return ErrorCode::NoMemoryToWrite;
        out.size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.bytes.get(), bound);
        if (out.size == 0)
            return ErrorCode::CompressionFailed;
        return out;
    }
    // Each piece's room: its worst case and the stored block after it.
    std::vector<Piece> pieces(count);
    std::size_t room = 2;  // the zlib header
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].at = room;
        room += libdeflate_deflate_compress_bound(nullptr, cuts[k + 1] - cuts[k]) + kOpenEndBytes;
    }
    ZlibStream out{.bytes = AllocateBytes(room + 4)};
    if (!out.bytes)
        return ErrorCode::NoMemoryToWrite;

    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        // libdeflate takes levels 0 to 12 and fails to allocate for no other
        // reason.
        const Compressor compressor(libdeflate_alloc_compressor(level));
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
            Piece& piece = pieces[k];
            if (!compressor) {
                piece.status = level < 0 || level > 12 ? ErrorCode::CompressionFailed : ErrorCode::NoMemoryToWrite;
                continue;
            }
            const std::size_t begin = cuts[k];
            const std::size_t length = cuts[k + 1] - begin;
            try {
                if (fill)
                    fill(k, begin, cuts[k + 1]);
            } catch (const std::bad_alloc&) {
                piece.status = ErrorCode::NoMemoryToWrite;
                continue;
            }
            std::uint8_t* to = out.bytes.get() + piece.at;
            const std::size_t bound = libdeflate_deflate_compress_bound(nullptr, length);
            piece.size = libdeflate_deflate_compress(compressor.get(), data.data() + begin, length, to, bound);
            piece.adler = libdeflate_adler32(1, data.data() + begin, length);
            if (piece.size == 0) {
                piece.status = ErrorCode::CompressionFailed;
            } else if (k + 1 < count) {
                try {
                    const std::optional<std::size_t> open = LeaveOpen(to, piece.size);
                    piece.status = open ? ErrorCode::Ok : ErrorCode::CompressionFailed;
                    piece.size = open.value_or(0);
                } catch (const std::bad_alloc&) {
                    piece.status = ErrorCode::NoMemoryToWrite;
                }
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            const std::size_t wanted = std::min(threads, count);
            helpers.reserve(wanted);
            for (std::size_t t = 1; t < wanted; ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: those there are take the rest.
        } catch (const std::bad_alloc&) {
        }
        work();
    }  // joins

    // The pieces one after the other, after the header, then the sum.
    PutZlibHeader(out.bytes.get(), level);
    std::size_t size = 2;
    uLong adler = 1;
    for (std::size_t k = 0; k < count; ++k) {
        const Piece& piece = pieces[k];
        if (piece.status != ErrorCode::Ok)
            return piece.status;
        std::memmove(out.bytes.get() + size, out.bytes.get() + piece.at, piece.size);
        size += piece.size;
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(cuts[k + 1] - cuts[k]));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out.bytes[size++] = static_cast<std::uint8_t>(adler >> shift);
    out.size = size;
    return out;
}

}  // namespace quiltrex
