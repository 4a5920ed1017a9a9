// ReadDeflateBlocks and LeaveOpen on arbitrary bytes, held to zlib's inflate:
// the blocks are found exactly when zlib takes the bytes for one whole raw
// deflate stream, and such a stream left open and followed by a final empty
// block inflates to the same bytes.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/DeflatePieces.h"

namespace {

using quiltrex::fuzz::Check;

// What zlib's raw inflate makes of the bytes, when they are one whole stream
// and nothing after it: how many bytes it stands for, and their CRC-32.
struct Inflated {
    std::uint64_t length = 0;
    uLong crc = 0;
    bool operator==(const Inflated&) const = default;
};

std::optional<Inflated> Inflate(const std::vector<std::uint8_t>& stream)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out(std::size_t{1} << 16);
    z.next_in = const_cast<std::uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Inflated inflated{0, crc32(0, nullptr, 0)};
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        inflated.crc = crc32(inflated.crc, out.data(), static_cast<uInt>(made));
        inflated.length += made;
        if (status == Z_OK && made == 0 && z.avail_in == 0)
            break;  // cut short
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<Inflated>(inflated) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> stream(data, data + size);
    const std::optional<Inflated> zlib = Inflate(stream);
    const std::optional<quiltrex::DeflateBlocks> blocks = quiltrex::ReadDeflateBlocks(stream);
    const bool found = blocks && (blocks->end + 7) / 8 == size;
    Check(found == zlib.has_value(), "the blocks are found where zlib does not inflate the bytes whole, or not found "
                                     "where it does");
    if (blocks)
        Check(blocks->last < blocks->end && blocks->end <= std::uint64_t{size} * 8,
              "the blocks found lie outside the bytes");

    std::vector<std::uint8_t> piece = stream;
    piece.resize(size + 5);
    const std::optional<std::size_t> open = quiltrex::LeaveOpen(piece.data(), size);
    Check(open.has_value() == found, "LeaveOpen disagrees with ReadDeflateBlocks");
    if (!open)
        return 0;
    Check(*open >= size + 4 && *open <= size + 5, "LeaveOpen added other than 4 or 5 bytes");
    piece.resize(*open);
    Check(!Inflate(piece).has_value(), "a piece left open still ends its stream");
    piece.insert(piece.end(), {0x03, 0x00});  // a final block of fixed codes holding nothing
    Check(Inflate(piece) == zlib, "a piece left open and then ended inflates to other bytes");
    return 0;
}
