#include "imaging/DeflatePieces.h"

#include <libdeflate.h>
#include <endian.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/Threads.h"

namespace quiltrex {
namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// Why libdeflate gave no compressor for a level: it takes levels 0 to 12 and
// fails to allocate for no other reason.
ErrorCode NoCompressor(int level)
{
    return level < 0 || level > 12 ? ErrorCode::CompressionFailed : ErrorCode::NoMemoryToWrite;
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

// The bits of raw deflate data, the lowest bit of each byte first, read
// through a 64-bit buffer that is topped up eight bytes at a time. Bits past
// the end read as zero; Past tells that they were taken.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Fills the buffer to at least 56 bits.
    void Refill()
    {
        if (next_ + 8 <= size_) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes_ + next_, 8);
            buffer_ |= le64toh(word) << held_;
            next_ += (63 - held_) / 8;  // the whole bytes that fit
            held_ |= 56;
            return;
        }
        while (held_ < 56) {
            if (next_ < size_)
                buffer_ |= std::uint64_t{bytes_[next_]} << held_;
            ++next_;  // counted past the end too, so that Past can tell
            held_ += 8;
        }
    }

    // The next count bits (at most 32), left to be taken.
    std::uint32_t Peek(unsigned count)
    {
        if (held_ < count)
            Refill();
        return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
    }
    // Takes count bits that Peek has shown to be there.
    void Drop(unsigned count)
    {
        buffer_ >>= count;
        held_ -= count;
    }
    std::uint32_t Take(unsigned count)
    {
        const std::uint32_t bits = Peek(count);
        Drop(count);
        return bits;
    }
    // Goes on count whole bytes, from a byte boundary.
    void SkipBytes(std::uint64_t count)
    {
        next_ = static_cast<std::size_t>(std::min<std::uint64_t>(Bit() / 8 + count, std::uint64_t{size_} + 8));
        buffer_ = 0;
        held_ = 0;
    }
    void ToByte() { Drop(held_ % 8); }
    std::uint64_t Bit() const { return std::uint64_t{next_} * 8 - held_; }
    bool Past() const { return Bit() > std::uint64_t{size_} * 8; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t next_ = 0;      // the first byte not yet in the buffer
    std::uint64_t buffer_ = 0;  // the next bits, the first lowest
    unsigned held_ = 0;         // how many bits the buffer holds
};

// A canonical Huffman code given by its code lengths, read with one look
// at a table of every value its longest code can take.
class Code {
public:
    // False when the lengths make no code zlib would take: more codes of a
    // length than there is room for, or room left over, which deflate allows
    // only for a code of a single 1-bit length and, with partial, not even
    // then. An empty code is taken and decodes nothing.
    bool Build(const std::uint8_t* lengths, std::size_t count, bool partial)
    {
        unsigned counts[16] = {};
        bits_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            ++counts[lengths[i]];
            bits_ = std::max<unsigned>(bits_, lengths[i]);
        }
        counts[0] = 0;
        table_.assign(std::size_t{1} << bits_, 0);
        if (bits_ == 0)
            return true;
        int left = 1;
        for (unsigned length = 1; length <= 15; ++length) {
            left = left * 2 - static_cast<int>(counts[length]);
            if (left < 0)
                return false;
        }
        if (left > 0 && (!partial || bits_ != 1))
            return false;
        unsigned next[16] = {};
        for (unsigned length = 1, code = 0; length <= 15; ++length) {
            code = (code + counts[length - 1]) << 1;
            next[length] = code;
        }
        for (std::size_t symbol = 0; symbol < count; ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            // The table is looked up by the bits as they come, the code's
            // first bit lowest.
            unsigned code = next[length]++;
            unsigned reversed = 0;
            for (unsigned i = 0; i < length; ++i, code >>= 1)
                reversed = reversed << 1 | (code & 1);
            for (std::size_t at = reversed; at < table_.size(); at += std::size_t{1} << length)
                table_[at] = static_cast<std::uint16_t>(symbol << 4 | length);
        }
        return true;
    }

    // The next symbol, taken from the reader; -1 when no code matches.
    int Decode(BitReader& reader) const
    {
        if (bits_ == 0)
            return -1;
        const std::uint16_t entry = table_[reader.Peek(bits_)];
        if (entry == 0)
            return -1;
        reader.Drop(entry & 15);
        return entry >> 4;
    }

private:
    unsigned bits_ = 0;
    std::vector<std::uint16_t> table_;  // symbol << 4 | length; 0 for no code
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code lengths of a dynamic block's two codes, read from its header.
bool ReadDynamicCodes(BitReader& reader, Code& literals, Code& distances)
{
    const unsigned literalCount = reader.Take(5) + 257;
    const unsigned distanceCount = reader.Take(5) + 1;
    const unsigned lengthCodeCount = reader.Take(4) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengthLengths[19] = {};
    for (unsigned i = 0; i < lengthCodeCount; ++i)
        lengthLengths[kOrder[i]] = static_cast<std::uint8_t>(reader.Take(3));
    Code lengthCode;
    if (!lengthCode.Build(lengthLengths, 19, false))
        return false;
    std::uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < literalCount + distanceCount;) {
        const int symbol = lengthCode.Decode(reader);
        if (symbol < 0 || reader.Past())
            return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            repeated = lengths[i - 1];
            times = 3 + reader.Take(2);
        } else {
            times = symbol == 17 ? 3 + reader.Take(3) : 11 + reader.Take(7);
        }
        if (i + times > literalCount + distanceCount)
            return false;
        for (unsigned k = 0; k < times; ++k)
            lengths[i++] = repeated;
    }
    if (lengths[256] == 0)
        return false;  // no end of block
    return literals.Build(lengths, literalCount, true) && distances.Build(lengths + literalCount, distanceCount, true);
}

}  // namespace

std::array<std::uint8_t, 2> ZlibHeader(int level)
{
    const std::uint8_t flags = level <= 1 ? 0x01 : level <= 5 ? 0x5E : level == 6 ? 0x9C : 0xDA;
    return {0x78, flags};
}

std::optional<DeflateBlocks> ReadDeflateBlocks(std::span<const std::uint8_t> stream)
{
    BitReader reader(stream.data(), stream.size());
    Code literals;
    Code distances;
    Code fixedLiterals;
    Code fixedDistances;
    bool fixedBuilt = false;
    std::uint64_t produced = 0;  // bytes the data stands for so far
    for (;;) {
        const std::uint64_t header = reader.Bit();
        const bool final = reader.Take(1) != 0;
        const unsigned type = reader.Take(2);
        if (type == 0) {
            reader.ToByte();
            const std::uint32_t length = reader.Take(16);
            if ((reader.Take(16) ^ 0xFFFF) != length)
                return std::nullopt;
            reader.SkipBytes(length);
            produced += length;
        } else {
            if (type == 3)
                return std::nullopt;
            const Code* literalCode = &literals;
            const Code* distanceCode = &distances;
            if (type == 1) {
                if (!fixedBuilt) {
                    std::uint8_t lengths[288 + 32];
                    std::fill(lengths, lengths + 144, 8);
                    std::fill(lengths + 144, lengths + 256, 9);
                    std::fill(lengths + 256, lengths + 280, 7);
                    std::fill(lengths + 280, lengths + 288, 8);
                    // Distance codes 30 and 31 have codes too, which
                    // make the code complete; they are refused below.
                    std::fill(lengths + 288, lengths + 320, 5);
                    fixedLiterals.Build(lengths, 288, true);
                    fixedDistances.Build(lengths + 288, 32, true);
                    fixedBuilt = true;
                }
                literalCode = &fixedLiterals;
                distanceCode = &fixedDistances;
            } else if (!ReadDynamicCodes(reader, literals, distances)) {
                return std::nullopt;
            }
            for (;;) {
                // Room for a literal, or a length and a distance with their
                // extra bits (48 bits at most), without another refill.
                reader.Refill();
                const int symbol = literalCode->Decode(reader);
                if (symbol < 0 || reader.Past())
                    return std::nullopt;
                if (symbol < 256) {
                    ++produced;
                    continue;
                }
                if (symbol == 256)
                    break;
                if (symbol > 285)
                    return std::nullopt;
                const unsigned length = kLengthBase[symbol - 257] + reader.Take(kLengthExtra[symbol - 257]);
                const int place = distanceCode->Decode(reader);
                if (place < 0 || place > 29)
                    return std::nullopt;
                const unsigned distance = kDistanceBase[place] + reader.Take(kDistanceExtra[place]);
                if (distance > produced)
                    return std::nullopt;  // reaches back before the data
                produced += length;
            }
        }
        if (reader.Past())
            return std::nullopt;
        if (final)
            return DeflateBlocks{header, reader.Bit()};
    }
}

std::optional<std::size_t> LeaveOpen(std::uint8_t* piece, std::size_t size)
{
    const std::optional<DeflateBlocks> blocks = ReadDeflateBlocks({piece, size});
    if (!blocks || (blocks->end + 7) / 8 != size)
        return std::nullopt;
    piece[blocks->last / 8] &= static_cast<std::uint8_t>(~(1u << (blocks->last % 8)));
    // The stored block's three header bits (all zero) follow the last
    // block's end, then the bits up to the next byte, its length 0 and the
    // length's complement. Whatever the bits after the end held, they are
    // zero now.
    std::size_t next = size;
    const unsigned used = blocks->end % 8;  // bits of the last byte that the data takes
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
            return NoCompressor(level);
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
    std::size_t room = ZlibHeader(level).size();
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].at = room;
        room += libdeflate_deflate_compress_bound(nullptr, cuts[k + 1] - cuts[k]) + kOpenEndBytes;
    }
    ZlibStream out{.bytes = AllocateBytes(room + 4)};
    if (!out.bytes)
        return ErrorCode::NoMemoryToWrite;

    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        const Compressor compressor(libdeflate_alloc_compressor(level));
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
            Piece& piece = pieces[k];
            if (!compressor) {
                piece.status = NoCompressor(level);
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
                helpers.push_back(StartHelper(work));
        } catch (const std::system_error&) {
            // Fewer threads: those there are take the rest.
        } catch (const std::bad_alloc&) {
        }
        work();
    }  // joins

    // The pieces one after the other, after the header, then the sum.
    const std::array<std::uint8_t, 2> header = ZlibHeader(level);
    std::copy(header.begin(), header.end(), out.bytes.get());
    std::size_t size = header.size();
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
