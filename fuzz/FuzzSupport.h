#pragma once
// What the fuzz targets share: a check that stops the run with a readable
// reason, and the comparisons of a reader's pixels with the reference reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/ReferenceDecoders.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"

namespace quiltrex::fuzz {

// Prints what went wrong and aborts, so that libFuzzer (or the replay
// executable) reports the input as a crash.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

// A reader either succeeds, or fails with a code that has a text for the user.
void CheckOutcome(ErrorCode error, const char* what);

// The buffer holds the picture: size, has-alpha flag and every byte.
void CheckSamePicture(const PixelBuffer& image, const Picture& expected, const char* what);

// The bytes a target in the given order holds for the picture, rows without
// gaps, bottom row first.
std::vector<std::uint8_t> InOrder(const Picture& picture, PixelOrder order);

// A target of width x height pixels inside a block whose rows are followed
// by guard bytes, which nothing may touch. The block has exactly its size, so
// that a sanitizer sees a write past its end.
class GuardedTarget {
public:
    GuardedTarget(std::int32_t width, std::int32_t height, PixelOrder order);

    PixelTarget Target() { return {block_.data(), stride_, order_}; }
    // The pixels without the guard bytes; aborts if a guard byte changed.
    std::vector<std::uint8_t> Pixels() const;

private:
    std::size_t rowBytes_;
    std::size_t stride_;
    std::size_t height_;
    PixelOrder order_;
    std::vector<std::uint8_t> block_;
};

// Checks rows that a reader says lie in the file as a target holds them:
// inside the file, shaped like the picture, and holding its pixels.
void CheckStoredRows(std::span<const std::uint8_t> file, const StoredRows& rows, std::int32_t width,
                     std::int32_t height, PixelOrder order, const std::vector<std::uint8_t>& pixels);

// Decodes the pixels of a file whose header was accepted into targets of
// every order and checks them against the reference picture, or, when there
// is none, that each decoding fails with a code that has a text.
// decode(target) decodes; storedRows(order) gives the rows a target may take
// straight from the file.
template <typename Decode, typename RowsOf>
void CheckTargets(std::span<const std::uint8_t> file, std::int32_t width, std::int32_t height, Decode decode,
                  RowsOf storedRows, const std::optional<Picture>& expected)
{
    for (const PixelOrder order : {PixelOrder::Rgba, PixelOrder::Bgra, PixelOrder::Bgr}) {
        GuardedTarget target(width, height, order);
        const ErrorCode error = decode(target.Target());
        CheckOutcome(error, "decoding into a target");
        const bool decoded = error == ErrorCode::Ok;
        Check(decoded == expected.has_value(), "decoding into a target disagrees with the reference reading");
        if (!decoded)
            continue;
        const std::vector<std::uint8_t> pixels = target.Pixels();
        Check(pixels == InOrder(*expected, order), "pixels decoded into a target differ from the reference");
        if (const std::optional<StoredRows> rows = storedRows(order))
            CheckStoredRows(file, *rows, width, height, order, pixels);
    }
}

// A file of the given name in a folder of its own, removed at exit.
std::string ScratchPath(const char* name);

}  // namespace quiltrex::fuzz
