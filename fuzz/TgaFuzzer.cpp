// DecodeTga on arbitrary bytes, held to the same rules as the BMP reader:
// acceptance and every pixel as the reference reading has them, exactly one
// message on refusal, the same pixels in the targets of the output files, and
// stored rows that lie in the file as they are decoded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "imaging/Tga.h"

using namespace quiltrex;
using namespace quiltrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const std::optional<Picture> expected = ReferenceTga(file);
    {
        const MessageCounter messages;
        const std::optional<PixelBuffer> image = DecodeTga(file);
        CheckOutcome(image.has_value(), messages, "DecodeTga");
        Check(image.has_value() == expected.has_value(), "DecodeTga disagrees with the reference on acceptance");
        if (image)
            CheckSamePicture(*image, *expected, "DecodeTga");
    }

    // The sheet assembly reads the header from the first 54 bytes only.
    const MessageCounter messages;
    const std::optional<TgaHeader> header = ReadTgaHeader(file.first(std::min<std::size_t>(size, 54)), size);
    CheckOutcome(header.has_value(), messages, "ReadTgaHeader");
    if (!header) {
        Check(!expected, "ReadTgaHeader refuses a file that decodes");
        return 0;
    }
    Check(header->fileLength == size, "ReadTgaHeader: wrong file length");
    if (expected) {
        Check(header->width == expected->width && header->height == expected->height,
              "ReadTgaHeader: size differs from the picture's");
        Check(header->HasAlpha() == expected->hasAlpha, "ReadTgaHeader: has-alpha differs from the picture's");
    }
    CheckTargets(
        file, header->width, header->height,
        [&](const PixelTarget& target) { return DecodeTgaPixels(file, *header, target); },
        [&](PixelOrder order) { return TgaStoredRows(*header, order); }, expected);
    return 0;
}
