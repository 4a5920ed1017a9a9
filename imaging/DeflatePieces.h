#pragma once
// One zlib stream made of pieces that libdeflate deflates apart, on several
// threads. libdeflate always ends its stream with a final block, which a
// decoder stops at; so every piece but the last has the final-block bit of
// its last block cleared and an empty stored block appended, which leaves it
// byte-aligned for the next piece, as a sync flush would. The blocks are
// found by reading their codes, without inflating the data. The pieces'
// Adler-32 sums are combined into the stream's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "imaging/Errors.h"
#include "imaging/Memory.h"

namespace quiltrex {

// A zlib stream of size bytes at the start of bytes.
struct ZlibStream {
    ByteBlock bytes;
    std::size_t size = 0;
};

// Writes bytes [begin, end) of the data before they are deflated, on the
// thread that deflates them; piece is their piece's index.
using FillPiece = std::function<void(std::size_t piece, std::size_t begin, std::size_t end)>;

// Deflates data into one zlib stream at level (0 to 12, libdeflate's), in the
// pieces that cuts gives: piece k is data[cuts[k], cuts[k + 1]), the last
// cut being data's length. Up to threads threads share the pieces, this one
// among them; fill, when given, writes each piece first. The stream depends
// on the data, the level and the cuts alone, not on the threads. With one
// piece it is libdeflate's own zlib stream of the data.
// Fails with NoMemoryToWrite, or CompressionFailed when libdeflate refuses
// the level or a piece cannot be joined.
Result<ZlibStream> DeflateInPieces(std::span<std::uint8_t> data, std::span<const std::size_t> cuts, int level,
                                   std::size_t threads, const FillPiece& fill = {});

// The zlib stream header for a compression level, as zlib itself writes it
// (its level field only tells how hard the compressor tried).
std::array<std::uint8_t, 2> ZlibHeader(int level);

// Where the blocks of a raw deflate stream at the start of stream lie: the
// bit where its final block starts and the bit after its end, bits counted
// from the lowest of the first byte. Nothing when the bytes do not hold a
// whole stream that zlib's inflate would take: a block of reserved type,
// a stored block whose length and complement disagree, codes that are not
// complete, a symbol no code has, a distance before the data's start, or
// the end of the bytes before the final block's end.
struct DeflateBlocks {
    std::uint64_t last = 0;
    std::uint64_t end = 0;
};
std::optional<DeflateBlocks> ReadDeflateBlocks(std::span<const std::uint8_t> stream);

// The end of a piece of raw deflate data (its last block final) made ready
// for another to follow it in the same stream: the final-block bit cleared
// and an empty stored block appended, at most 5 bytes more. Returns the new
// size, or nothing when the piece is not a whole raw deflate stream.
std::optional<std::size_t> LeaveOpen(std::uint8_t* piece, std::size_t size);

}  // namespace quiltrex
