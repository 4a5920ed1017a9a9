/*
 * Reads a PNG in four steps that ReferencePng runs in order. ReadChunks gathers IHDR, the first
 * PLTE and tRNS and the joined IDAT data. Inflate expands exactly the bytes the passes need, and
 * Unfilter restores each pass's rows in place. Sample and To8 then turn each pixel's samples into
 * 8-bit RGBA at its place in the picture, bottom row first. A bad IHDR, a picture over
 * kMostPixels, short image data or an unknown filter type gives nothing.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/ReferenceDecoders.h"

namespace quiltrex::fuzz {
namespace {

using ByteVector = std::vector<std::uint8_t>;

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Larger pictures are not compared.
constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 26;

// The two flags tell an absent chunk from an empty one and keep later copies out.
struct Chunks {
    ByteVector ihdr;
    ByteVector palette;
    ByteVector transparency;
    bool hasPalette = false;
    bool hasTransparency = false;
    ByteVector imageData;
};

// Every chunk that lies whole in the file, up to IEND; the first PLTE and
// tRNS before the image data (after it they have no say, as libpng reads
// them), all IDAT data in file order.
Chunks ReadChunks(std::span<const std::uint8_t> file)
{
    Chunks chunks;
    std::size_t at = 8;
    // Only the very first chunk may be IHDR; one found later is ignored, leaving ihdr empty and
    // the file refused.
    bool first = true;
    while (file.size() - at >= 12) {
        const std::uint64_t length = BigEndian32(&file[at]);
        // Comparing with the room left instead of at + 12 + length cannot wrap; a truncated chunk
        // ends the scan as IEND does.
        if (length > file.size() - at - 12)
            break;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const ByteVector data(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        if (first && type == "IHDR")
            chunks.ihdr = data;
        else if (type == "PLTE" && !chunks.hasPalette && chunks.imageData.empty())
            chunks.palette = data, chunks.hasPalette = true;
        else if (type == "tRNS" && !chunks.hasTransparency && chunks.imageData.empty())
            chunks.transparency = data, chunks.hasTransparency = true;
        else if (type == "IDAT")
            chunks.imageData.insert(chunks.imageData.end(), data.begin(), data.end());
        else if (type == "IEND")
            break;
        first = false;
        at += 12 + length;
    }
    return chunks;
}

// The first `wanted` bytes that the zlib stream inflates to; nothing when it
// gives fewer.
std::optional<ByteVector> Inflate(const ByteVector& data, std::uint64_t wanted)
{
    ByteVector out(wanted);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::uint64_t done = 0;
    int status = Z_OK;
    // Output is asked for at most 1 MiB at a time, so avail_out fits uInt. The loop stops at
    // stream end or on any zlib error, so a stream that yields wanted bytes is accepted whatever
    // follows them. A wanted of 0 gives an empty vector.
    while (done < wanted && status == Z_OK) {
        const std::uint64_t part = std::min<std::uint64_t>(wanted - done, 1u << 20);
        stream.next_out = out.data() + done;
        stream.avail_out = static_cast<uInt>(part);
        status = inflate(&stream, Z_NO_FLUSH);
        done += part - stream.avail_out;
    }
    inflateEnd(&stream);
    if (done < wanted)
        return std::nullopt;
    return out;
}

// Ties go to a, then b: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
unsigned Paeth(unsigned a, unsigned b, unsigned c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes the filters of `rows` rows of rowBytes bytes (each led by its filter
// byte) from `at` in raw, in place; false on an unknown filter type.
bool Unfilter(ByteVector& raw, std::size_t at, std::size_t rows, std::size_t rowBytes, std::size_t pixelBytes)
{
    for (std::size_t y = 0; y < rows; ++y) {
        // Rows are handled in order, so the row above is already unfiltered; the first row of each
        // pass has none, making b and c 0.
        std::uint8_t* row = raw.data() + at + y * (rowBytes + 1);
        const std::uint8_t* above = y > 0 ? row - (rowBytes + 1) : nullptr;
        const unsigned filter = row[0];
        if (filter > 4)
            return false;
        for (std::size_t i = 1; i <= rowBytes; ++i) {
            // a and c are the same byte of the previous pixel, or 0 before the first pixel: with
            // pixelBytes 3, byte 4 uses row[1].
            const unsigned a = i > pixelBytes ? row[i - pixelBytes] : 0;
            const unsigned b = above ? above[i] : 0;
            const unsigned c = above && i > pixelBytes ? above[i - pixelBytes] : 0;
            unsigned predicted = 0;
            switch (filter) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            // The sum is taken in unsigned before halving, so 200 and 100 give 150.
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = Paeth(a, b, c); break;
            default: break;
            }
            row[i] = static_cast<std::uint8_t>(row[i] + predicted);
        }
    }
    return true;
}

// Sample k of a row of samples of `depth` bits, most significant bits first.
unsigned Sample(const std::uint8_t* row, std::size_t k, unsigned depth)
{
    if (depth == 16)
        return (unsigned{row[2 * k]} << 8) | row[2 * k + 1];
    if (depth == 8)
        return row[k];
    const std::size_t bit = k * depth;
    // Depth 2, k 5: bit 10, byte 1, shift 8 - 2 - 2 = 4, giving bits 5 and 4.
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A sample scaled to 8 bits: low depths repeated, 16 bits cut to the high byte.
std::uint8_t To8(unsigned sample, unsigned depth)
{
    switch (depth) {
    // The largest sample maps to 255; 4-bit 10 times 17 gives 170.
    case 1: return static_cast<std::uint8_t>(sample * 255);
    case 2: return static_cast<std::uint8_t>(sample * 85);
    case 4: return static_cast<std::uint8_t>(sample * 17);
    case 16: return static_cast<std::uint8_t>(sample >> 8);
    default: return static_cast<std::uint8_t>(sample);
    }
}

}  // namespace

std::optional<Picture> ReferencePng(std::span<const std::uint8_t> file)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
        return std::nullopt;
    const Chunks chunks = ReadChunks(file);
    if (chunks.ihdr.size() != 13)
        return std::nullopt;
    const std::uint64_t width = BigEndian32(&chunks.ihdr[0]);
    const std::uint64_t height = BigEndian32(&chunks.ihdr[4]);
    const unsigned depth = chunks.ihdr[8], colourType = chunks.ihdr[9], interlace = chunks.ihdr[12];
    // Zero marks colour types 1 and 5. Depth is not matched against colour type.
    static const unsigned samplesOf[7] = {1, 0, 3, 1, 2, 0, 4};
    // Both sides are below 2^32 and held in 64 bits, so the product cannot wrap.
    if (width == 0 || height == 0 || width * height > kMostPixels || colourType > 6 || samplesOf[colourType] == 0 ||
        interlace > 1 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return std::nullopt;
    const unsigned samples = samplesOf[colourType];
    const unsigned bits = depth * samples;
    // Filters look back one whole pixel, or one byte below 8 bits: 16-bit RGBA gives 8.
    const std::size_t pixelBytes = std::max(1u, bits / 8);

    // The passes: all of the picture, or Adam7's seven.
    struct Pass {
        std::uint64_t x0, dx, y0, dy, columns, rows;
    };
    std::vector<Pass> passes;
    const unsigned xStart[7] = {0, 4, 0, 2, 0, 1, 0}, xStep[7] = {8, 8, 4, 4, 2, 2, 1};
    const unsigned yStart[7] = {0, 0, 4, 0, 2, 0, 1}, yStep[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < (interlace ? 7 : 1); ++p) {
        Pass pass = interlace ? Pass{xStart[p], xStep[p], yStart[p], yStep[p], 0, 0} : Pass{0, 1, 0, 1, 0, 0};
        // Ceiling division: width 5 at x0 4, dx 8 gives (5 - 4 + 7) / 8 = 1 column. A pass with no
        // columns or rows takes no bytes in the stream, so it is dropped.
        pass.columns = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        pass.rows = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (pass.columns > 0 && pass.rows > 0)
            passes.push_back(pass);
    }
    std::uint64_t rawBytes = 0;
    for (const Pass& pass : passes)
        rawBytes += pass.rows * (1 + (pass.columns * bits + 7) / 8);
    std::optional<ByteVector> raw = Inflate(chunks.imageData, rawBytes);
    if (!raw)
        return std::nullopt;

    // tRNS: alpha per palette entry, or the one colour that is transparent.
    const ByteVector& trns = chunks.transparency;
    // tRNS counts for grey with at least 2 bytes, for RGB with at least 6, for a palette at any
    // length, and never for types 4 and 6.
    const bool keyed = chunks.hasTransparency && ((colourType == 0 && trns.size() >= 2) ||
                                                  (colourType == 2 && trns.size() >= 6) || colourType == 3);
    // Keys are cut to the depth before comparing, so a 4-bit grey key of 0x00FF matches sample 15.
    const unsigned mask = depth == 16 ? 0xFFFF : (1u << depth) - 1;
    const auto key = [&](int i) { return ((unsigned{trns[2 * i]} << 8) | trns[2 * i + 1]) & mask; };

    Picture picture;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    picture.hasAlpha = (colourType & 4) != 0 || keyed;
    // Zero-filled first; the passes together write every pixel once.
    picture.rgba.assign(width * height * 4, 0);
    std::size_t at = 0;
    for (const Pass& pass : passes) {
        const std::size_t rowBytes = (pass.columns * bits + 7) / 8;
        if (!Unfilter(*raw, at, pass.rows, rowBytes, pixelBytes))
            return std::nullopt;
        for (std::uint64_t r = 0; r < pass.rows; ++r) {
            const std::uint8_t* row = raw->data() + at + r * (rowBytes + 1) + 1;
            const std::uint64_t y = pass.y0 + r * pass.dy;
            for (std::uint64_t c = 0; c < pass.columns; ++c) {
                const std::uint64_t x = pass.x0 + c * pass.dx;
                // PNG rows come top first and the picture's bottom first: with height 3, y 0 lands
                // in row 2.
                std::uint8_t* out = &picture.rgba[((height - 1 - y) * width + x) * 4];
                unsigned s[4] = {};
                for (unsigned i = 0; i < samples; ++i)
                    s[i] = Sample(row, c * samples + i, depth);
                switch (colourType) {
                case 0:
                    out[0] = out[1] = out[2] = To8(s[0], depth);
                    out[3] = keyed && s[0] == key(0) ? 0 : 255;
                    break;
                case 2:
                    for (int i = 0; i < 3; ++i)
                        out[i] = To8(s[i], depth);
                    out[3] = keyed && s[0] == key(0) && s[1] == key(1) && s[2] == key(2) ? 0 : 255;
                    break;
                case 3:
                    for (int i = 0; i < 3; ++i)
                        out[i] = 3 * s[0] + 2 < chunks.palette.size() ? chunks.palette[3 * s[0] + i] : 0;
                    out[3] = keyed && s[0] < trns.size() ? trns[s[0]] : 255;
                    break;
                case 4:
                    out[0] = out[1] = out[2] = To8(s[0], depth);
                    out[3] = To8(s[1], depth);
                    break;
                default:
                    for (int i = 0; i < 4; ++i)
                        out[i] = To8(s[i], depth);
                    break;
                }
            }
        }
        // The next pass starts right after this one's rows, matching the sum in rawBytes.
        at += pass.rows * (rowBytes + 1);
    }
    return picture;
}

}  // namespace quiltrex::fuzz
