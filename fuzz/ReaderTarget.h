#pragma once
// The body of the two reader targets. Besides staying inside the file image
// and the buffers, a reader must agree with the reference reading on whether
// the file is accepted and on every pixel, refuse with a code that has a text
// for the user, and give the same pixels when decoding straight into the
// targets of the output files (and the same rows where it reads them from
// the file as they are).
//
// Format supplies the reader's calls: Name, HeaderName, Reference, Decode,
// ReadHeader, DecodePixels and StoredRows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "imaging/FrameFile.h"

namespace quiltrex::fuzz {

template <class Format>
int FuzzReader(std::span<const std::uint8_t> file)
{
    const std::string name = Format::Name;
    const std::string headerName = Format::HeaderName;
    const std::optional<Picture> expected = Format::Reference(file);
    {
        const Result<PixelBuffer> image = Format::Decode(file);
        CheckOutcome(image.error(), name.c_str());
        Check(image.has_value() == expected.has_value(), (name + " disagrees with the reference on acceptance").c_str());
        if (image)
            CheckSamePicture(*image, *expected, name.c_str());
    }

    // The sheet assembly reads the header from the first 54 bytes only.
    const auto header = Format::ReadHeader(file.first(std::min<std::size_t>(file.size(), 54)), file.size());
    CheckOutcome(header.error(), headerName.c_str());
    if (!header) {
        Check(!expected, (headerName + " refuses a file that decodes").c_str());
        return 0;
    }
    Check(header->fileLength == file.size(), (headerName + ": wrong file length").c_str());
    if (expected) {
        Check(header->width == expected->width && header->height == expected->height,
              (headerName + ": size differs from the picture's").c_str());
        Check(header->HasAlpha() == expected->hasAlpha, (headerName + ": has-alpha differs from the picture's").c_str());
    }
    CheckTargets(
        file, header->width, header->height,
        [&](const PixelTarget& target) { return Format::DecodePixels(file, *header, target); },
        [&](PixelOrder order) { return Format::StoredRows(*header, order); }, expected);

    return 0;
}

}  // namespace quiltrex::fuzz
