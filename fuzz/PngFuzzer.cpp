// The PNG reader on arbitrary bytes. Besides staying inside the file image and
// the buffers, a picture the reader accepts must be the one the reference
// reading (zlib and the book, no libpng) gives, pixel for pixel; a refusal
// must come with a code that has a text for the user; the header read from
// the first 54 bytes must not refuse a file that decodes; and decoding
// straight into the targets of the output files must agree with both.
//
// Mutations nearly always break a chunk's CRC, which would stop every input
// at the first check. So the checks run on the input with every CRC made
// right, and the input as it came must then be refused if any CRC was wrong.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

#include "fuzz/FuzzSupport.h"
#include "imaging/Png.h"

namespace {

using namespace quiltrex;
using namespace quiltrex::fuzz;

// Larger pictures are only read up to their header: a few kilobytes may
// announce tens of millions of pixels, and decoding one such picture takes as
// long as thousands of small ones. The unit tests cover the size checks.
constexpr std::int64_t kMostPixels = std::int64_t{1} << 20;

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The file with the CRC of every chunk that lies whole in it made right.
std::vector<std::uint8_t> WithRightChecksums(std::span<const std::uint8_t> file)
{
    std::vector<std::uint8_t> fixed(file.begin(), file.end());
    for (std::size_t at = 8; fixed.size() >= at + 12;) {
        const std::uint64_t length = BigEndian32(&fixed[at]);
        if (length > fixed.size() - at - 12)
            break;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &fixed[at + 4], static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i)
            fixed[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return fixed;
}

void CheckFile(std::span<const std::uint8_t> file)
{
    if (const Result<PngHeader> whole = ReadPngHeader(file, file.size());
        whole && std::int64_t{whole->width} * whole->height > kMostPixels)
        return;
    const Result<PixelBuffer> image = DecodePng(file);
    CheckOutcome(image.error(), "DecodePng");
    std::optional<Picture> expected;
    if (image) {
        expected = ReferencePng(file);
        Check(expected.has_value(), "DecodePng accepts a file that the reference reading cannot decode");
        CheckSamePicture(*image, *expected, "DecodePng");
    }

    // The sheet assembly reads the header from the first 54 bytes only.
    const Result<PngHeader> header = ReadPngHeader(file.first(std::min<std::size_t>(file.size(), 54)), file.size());
    CheckOutcome(header.error(), "ReadPngHeader");
    if (!header) {
        Check(!image, "ReadPngHeader refuses a file that decodes");
        return;
    }
    Check(header->fileLength == file.size(), "ReadPngHeader: wrong file length");
    if (image)
        Check(header->width == image->width && header->height == image->height,
              "ReadPngHeader: size differs from the picture's");
    const auto decode = [&](const PixelTarget& target) { return DecodePngPixels(file, *header, target); };
    if (image) {
        CheckTargets(file, header->width, header->height, decode,
                     [](PixelOrder) { return std::optional<StoredRows>(); }, expected);
        return;
    }
    // A refused file is refused into one kind of target, which one taking
    // turns from input to input: most inputs are refused, and each decoding
    // costs a libpng set-up.
    static const PixelOrder orders[3] = {PixelOrder::Rgba, PixelOrder::Bgra, PixelOrder::Bgr};
    GuardedTarget target(header->width, header->height, orders[file.size() % 3]);
    const ErrorCode error = decode(target.Target());
    Check(error != ErrorCode::Ok, "decoding into a target accepts a file that DecodePng refuses");
    CheckOutcome(error, "decoding into a target");
    target.Pixels();  // the guard bytes between the rows are whole
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const std::vector<std::uint8_t> fixed = WithRightChecksums(file);
    CheckFile(fixed);
    if (!std::equal(fixed.begin(), fixed.end(), file.begin(), file.end()))
        Check(!DecodePng(file), "DecodePng accepts a file with a wrong CRC");
    return 0;
}
