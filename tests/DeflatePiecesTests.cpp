// One zlib stream from pieces deflated apart: each piece left open for the
// next, checked on hand-built deflate data, and whole streams checked by
// zlib's own inflate.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/DeflatePieces.h"

namespace quiltrex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Deflate bits written as the format packs them: from the lowest bit of each
// byte up; Huffman codes are given most significant bit first.
class Bits {
public:
    void Put(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            PutBit((value >> i) & 1);
    }
    void PutCode(std::uint32_t code, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            PutBit((code >> i) & 1);
    }
    void ToByte()
    {
        used_ = 0;
    }
    void PutByte(std::uint8_t byte)
    {
        bytes_.push_back(byte);
        used_ = 0;
    }
    std::size_t BitCount() const { return bytes_.size() * 8 - (used_ == 0 ? 0 : 8 - used_); }
    Bytes Take() { return bytes_; }

private:
    void PutBit(std::uint32_t bit)
    {
        if (used_ == 0)
            bytes_.push_back(0);
        bytes_.back() |= static_cast<std::uint8_t>(bit << used_);
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    int used_ = 0;  // bits taken in the last byte; 0 when it is full
};

// A block of fixed Huffman codes: the literals, then, when repeat is given,
// the last three bytes again (length 3 at distance 3), then the end of the
// block. Literals 0 to 143 take 8 bits, 144 to 255 take 9.
void FixedBlock(Bits& bits, bool final, const Bytes& literals, bool repeat = false)
{
    bits.Put(final ? 1 : 0, 1);
    bits.Put(1, 2);  // fixed codes
    for (const std::uint8_t literal : literals) {
        if (literal < 144)
            bits.PutCode(0x30 + literal, 8);
        else
            bits.PutCode(0x190 + literal - 144, 9);
    }
    if (repeat) {
        bits.PutCode(1, 7);  // length code 257: 3 bytes
        bits.PutCode(2, 5);  // distance code 2: 3 bytes back
    }
    bits.PutCode(0, 7);  // end of block
}

// A stored block, which starts on the next byte.
void StoredBlock(Bits& bits, bool final, const Bytes& data)
{
    bits.Put(final ? 1 : 0, 1);
    bits.Put(0, 2);
    bits.ToByte();
    const auto length = static_cast<std::uint16_t>(data.size());
    for (const std::uint8_t byte : {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(~length),
                                    std::uint8_t(~length >> 8)})
        bits.PutByte(byte);
    for (const std::uint8_t byte : data)
        bits.PutByte(byte);
}

// Raw inflate by zlib: the data, when the stream ends exactly at its last
// byte; nothing otherwise.
std::optional<Bytes> RawInflate(const Bytes& stream)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    Bytes out(1 << 20);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? std::optional<Bytes>(out) : std::nullopt;
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A piece left open and another after it make one stream of both pieces'
// data, wherever in its last byte the piece ends: n literals of 9 bits end
// a fixed block 10 + 9n bits in, so n = 0 to 7 ends it on every bit of a byte.
TEST(LeaveOpen, PieceEndingOnAnyBitTakesTheNextOne)
{
    Bits tail;
    StoredBlock(tail, true, {'x', 'y', 'z'});
    const Bytes next = tail.Take();
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("literals of 9 bits: " + std::to_string(n));
        const Bytes literals(static_cast<std::size_t>(n), 200);
        Bits bits;
        FixedBlock(bits, true, literals);
        ASSERT_EQ(bits.BitCount(), std::size_t(10 + 9 * n));
        Bytes piece = bits.Take();
        ASSERT_EQ(RawInflate(piece), literals) << "the piece alone is a whole stream";

        const std::size_t size = piece.size();
        piece.resize(size + 5);
        const std::optional<std::size_t> open = LeaveOpen(piece.data(), size);
        ASSERT_TRUE(open.has_value());
        piece.resize(*open);
        // The final bit gone, one stored block of nothing added: 4 bytes,
        // and a fifth when fewer than 3 bits of the last byte were free.
        const std::size_t freeBits = (8 - (10 + 9 * n) % 8) % 8;
        EXPECT_EQ(*open, size + (freeBits >= 3 ? 4 : 5));
        EXPECT_EQ(piece[0] & 1, 0);
        EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
        EXPECT_FALSE(RawInflate(piece).has_value()) << "open, it is no whole stream";
        EXPECT_EQ(RawInflate(Join(piece, next)), Join(literals, {'x', 'y', 'z'}));
    }
}

// Only the last block's final bit is cleared: the blocks before keep theirs
// (clear), and a stored last block works as a fixed one does.
TEST(LeaveOpen, ClearsTheLastBlockOfSeveral)
{
    Bits bits;
    FixedBlock(bits, false, {1, 2, 3}, true);
    StoredBlock(bits, false, {4, 5});
    FixedBlock(bits, false, {250});
    StoredBlock(bits, true, {6, 7, 8, 9});
    Bytes piece = bits.Take();
    const Bytes data{1, 2, 3, 1, 2, 3, 4, 5, 250, 6, 7, 8, 9};
    ASSERT_EQ(RawInflate(piece), data);

    Bits other;
    FixedBlock(other, true, {'e', 'n', 'd'});
    const std::size_t size = piece.size();
    piece.resize(size + 5);
    const std::optional<std::size_t> open = LeaveOpen(piece.data(), size);
    ASSERT_TRUE(open.has_value());
    piece.resize(*open);
    EXPECT_EQ(*open, size + 5) << "a stored block ends on a byte: the empty one needs a byte of its own";
    EXPECT_EQ(RawInflate(Join(piece, other.Take())), Join(data, {'e', 'n', 'd'}));
}

TEST(LeaveOpen, RefusesWhatIsNoWholeStream)
{
    Bits whole;
    FixedBlock(whole, true, {10, 200, 30, 40});
    const Bytes stream = whole.Take();
    Bits open;
    FixedBlock(open, false, {10, 200});
    struct Case {
        const char* name;
        Bytes piece;
    };
    Bits early;
    FixedBlock(early, true, {10, 20}, true);  // 3 bytes back, after 2
    const Case cases[] = {
        {"cut short", Bytes(stream.begin(), stream.end() - 1)},
        {"a distance before the start", early.Take()},
        {"a byte after its end", Join(stream, {0})},
        {"no final block", open.Take()},
        {"a reserved block type", {0x07, 0x00}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes piece = c.piece;
        piece.resize(piece.size() + 5);
        EXPECT_FALSE(LeaveOpen(piece.data(), c.piece.size()).has_value());
    }
}

// Data of several kinds: noise, runs, and a mix of both.
Bytes Data(std::size_t length, int kind)
{
    Bytes data(length);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint8_t noise = static_cast<std::uint8_t>(state >> 24);
        const std::uint8_t run = static_cast<std::uint8_t>(i / 300 * 17);
        data[i] = kind == 0 ? noise : kind == 1 ? run : (i / 1000) % 2 ? noise : run;
    }
    return data;
}

Bytes StreamBytes(const ZlibStream& stream) { return Bytes(stream.bytes.get(), stream.bytes.get() + stream.size); }

// zlib's check of a whole stream: header, blocks, end and Adler-32 sum.
std::optional<Bytes> Uncompress(const Bytes& stream, std::size_t length)
{
    Bytes out(length + 1);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

TEST(DeflateInPieces, PiecesMakeOneStreamOfTheData)
{
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::size_t> cuts;  // between the pieces
    };
    const Case cases[] = {
        {"two halves", 300000, {150000}},
        {"uneven pieces", 300000, {1, 70000, 70001, 299999}},
        {"an empty piece", 100000, {50000, 50000}},
        {"many small pieces", 40000, {5000, 10000, 15000, 20000, 25000, 30000, 35000}},
    };
    for (const Case& c : cases)
        for (const int kind : {0, 1, 2})
            for (const int level : {0, 1, 6, 12}) {
                SCOPED_TRACE(std::string(c.name) + ", data of kind " + std::to_string(kind) + ", level " +
                             std::to_string(level));
                const Bytes data = Data(c.length, kind);
                std::vector<std::size_t> cuts{0};
                cuts.insert(cuts.end(), c.cuts.begin(), c.cuts.end());
                cuts.push_back(c.length);
                Bytes copy = data;
                const Result<ZlibStream> stream = DeflateInPieces(copy, cuts, level, 3);
                ASSERT_TRUE(stream) << int(stream.error());
                const Bytes bytes = StreamBytes(*stream);
                EXPECT_EQ(Uncompress(bytes, data.size()), data);

                // Whatever the threads, the same bytes.
                const Result<ZlibStream> alone = DeflateInPieces(copy, cuts, level, 1);
                ASSERT_TRUE(alone);
                EXPECT_EQ(StreamBytes(*alone), bytes);
            }
}

// One piece is libdeflate's own stream; with fill, each piece is written by
// the thread that deflates it, before it is deflated.
TEST(DeflateInPieces, OnePieceIsLibdeflatesStreamAndFillWritesEachPieceFirst)
{
    const Bytes data = Data(200000, 2);
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        ASSERT_NE(compressor, nullptr);
        Bytes expected(libdeflate_zlib_compress_bound(compressor, data.size()));
        expected.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), expected.data(),
                                                 expected.size()));
        libdeflate_free_compressor(compressor);
        Bytes copy = data;
        const std::size_t whole[] = {0, data.size()};
        const Result<ZlibStream> stream = DeflateInPieces(copy, whole, level, 2);
        ASSERT_TRUE(stream);
        EXPECT_EQ(StreamBytes(*stream), expected);
    }

    const std::size_t cuts[] = {0, 50000, 120000, 200000};
    Bytes filled(data.size(), 0xEE);
    std::vector<int> pieces(3, 0);
    const Result<ZlibStream> stream =
        DeflateInPieces(filled, cuts, 6, 2, [&](std::size_t piece, std::size_t begin, std::size_t end) {
            ++pieces[piece];
            std::copy(data.begin() + std::ptrdiff_t(begin), data.begin() + std::ptrdiff_t(end),
                      filled.begin() + std::ptrdiff_t(begin));
        });
    ASSERT_TRUE(stream);
    EXPECT_EQ(pieces, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(Uncompress(StreamBytes(*stream), data.size()), data);
}

TEST(DeflateInPieces, RefusesCutsThatDoNotCoverTheData)
{
    Bytes data(1000, 1);
    const std::vector<std::vector<std::size_t>> cuts = {{}, {0}, {0, 999}, {1, 1000}, {0, 600, 500, 1000}};
    for (const auto& c : cuts)
        EXPECT_EQ(DeflateInPieces(data, c, 6, 2).error(), ErrorCode::CompressionFailed);
    const std::size_t whole[] = {0, 500, 1000};
    EXPECT_EQ(DeflateInPieces(data, whole, 13, 2).error(), ErrorCode::CompressionFailed);
}

}  // namespace
}  // namespace quiltrex
