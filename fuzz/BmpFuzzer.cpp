// DecodeBmp on arbitrary bytes. Besides staying inside the file image and the
// buffers, the reader must agree with the reference reading on whether the
// file is accepted and on every pixel, show exactly one message when it
// refuses, and give the same pixels when decoding straight into the targets
// of the output files (and the same rows where it reads them from the file
// as they are).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "imaging/Bmp.h"

using namespace quiltrex;
using namespace quiltrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const std::optional<Picture> expected = ReferenceBmp(file);
    {
        const MessageCounter messages;
        const std::optional<PixelBuffer> image = DecodeBmp(file);
        CheckOutcome(image.has_value(), messages, "DecodeBmp");
        Check(image.has_value() == expected.has_value(), "DecodeBmp disagrees with the reference on acceptance");
        if (image)
            CheckSamePicture(*image, *expected, "DecodeBmp");
    }

    // The sheet assembly reads the header from the first 54 bytes only.
    const MessageCounter messages;
    const std::optional<BmpHeader> header = ReadBmpHeader(file.first(std::min<std::size_t>(size, 54)), size);
    CheckOutcome(header.has_value(), messages, "ReadBmpHeader");
    if (!header) {
        Check(!expected, "ReadBmpHeader refuses a file that decodes");
        return 0;
    }
    Check(header->fileLength == size, "ReadBmpHeader: wrong file length");
    if (expected) {
        Check(header->width == expected->width && header->height == expected->height,
              "ReadBmpHeader: size differs from the picture's");
        Check(header->HasAlpha() == expected->hasAlpha, "ReadBmpHeader: has-alpha differs from the picture's");
    }
    CheckTargets(
        file, header->width, header->height,
        [&](const PixelTarget& target) { return DecodeBmpPixels(file, *header, target); },
        [&](PixelOrder order) { return BmpStoredRows(*header, order); }, expected);
    return 0;
}
