/*
 * Gives the fuzz targets one failure path: every check ends in Fail, which prints the reason and
 * aborts so the run is reported as a crash. CheckSamePicture and InOrder compare a reader's pixels
 * with a reference Picture, InOrder first rearranging the reference's RGBA bytes into a target's
 * channel order. GuardedTarget surrounds each row with guard bytes, and Pixels checks them while
 * stripping them. CheckStoredRows tests rows a reader says it can take straight from the file.
 * ScratchPath makes one folder per process on its first call and removes it at exit.
 */
#include "fuzz/FuzzSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quiltrex::fuzz {

void Fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    // abort need not flush stdio streams, so the message is flushed first to make sure it is
    // shown.
    std::abort();
}

void CheckOutcome(ErrorCode error, const char* what)
{
    if (error != ErrorCode::Ok && !HasText(error))
        Fail(std::string(what) + ": failed with a code that has no text for the user");
}

void CheckSamePicture(const PixelBuffer& image, const Picture& expected, const char* what)
{
    if (image.width != expected.width || image.height != expected.height)
        Fail(std::string(what) + ": size differs from the reference");
    if (image.hasAlpha != expected.hasAlpha)
        Fail(std::string(what) + ": has-alpha flag differs from the reference");
    if (!image.pixels)
        Fail(std::string(what) + ": no pixels");
    // The two-range std::equal also fails when the lengths differ, as when the reference holds
    // fewer bytes than ByteCount.
    const std::span<const std::uint8_t> pixels(image.pixels.get(), image.ByteCount());
    if (!std::equal(pixels.begin(), pixels.end(), expected.rgba.begin(), expected.rgba.end()))
        Fail(std::string(what) + ": pixels differ from the reference");
}

std::vector<std::uint8_t> InOrder(const Picture& picture, PixelOrder order)
{
    std::vector<std::uint8_t> out;
    out.reserve(picture.rgba.size());
    // Reads the reference four bytes at a time. Bgr drops alpha, so a 3 x 2 picture's 24 bytes
    // become 18.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        const std::uint8_t r = picture.rgba[i], g = picture.rgba[i + 1], b = picture.rgba[i + 2],
                           a = picture.rgba[i + 3];
        switch (order) {
        case PixelOrder::Rgba:
            out.insert(out.end(), {r, g, b, a});
            break;
        case PixelOrder::Bgra:
            out.insert(out.end(), {b, g, r, a});
            break;
        case PixelOrder::Bgr:
            out.insert(out.end(), {b, g, r});
            break;
        }
    }
    return out;
}

namespace {

constexpr std::size_t kGuardBytes = 5;
constexpr std::uint8_t kGuard = 0xA5;

}  // namespace

// Each row has width times the order's bytes per pixel, followed by kGuardBytes guard bytes. Every
// byte starts as kGuard, so any write to a gap shows as a changed guard.
GuardedTarget::GuardedTarget(std::int32_t width, std::int32_t height, PixelOrder order)
    : rowBytes_(static_cast<std::size_t>(width) * BytesPerPixel(order)),
      stride_(rowBytes_ + kGuardBytes),
      height_(static_cast<std::size_t>(height)),
      order_(order),
      block_(stride_ * height_, kGuard)
{
}

std::vector<std::uint8_t> GuardedTarget::Pixels() const
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(rowBytes_ * height_);
    for (std::size_t y = 0; y < height_; ++y) {
        const auto row = block_.begin() + static_cast<std::ptrdiff_t>(y * stride_);
        pixels.insert(pixels.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes_));
        // The gap after each row is checked, so a write that spills past one row's end is caught
        // even when it stays inside the block.
        for (std::size_t i = 0; i < kGuardBytes; ++i)
            Check(row[static_cast<std::ptrdiff_t>(rowBytes_ + i)] == kGuard, "a write landed between target rows");
    }
    return pixels;
}

void CheckStoredRows(std::span<const std::uint8_t> file, const StoredRows& rows, std::int32_t width,
                     std::int32_t height, PixelOrder order, const std::vector<std::uint8_t>& pixels)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * BytesPerPixel(order);
    Check(rows.rowBytes == rowBytes, "stored rows: row length is not the target's");
    Check(rows.count == static_cast<std::size_t>(height), "stored rows: row count is not the picture's");
    // The file reader skips the bytes between two rows through a small scratch piece.
    Check(rows.stride >= rows.rowBytes && rows.stride - rows.rowBytes <= 16, "stored rows: gap between rows");
    // Start of the last row: offset 54, count 2 and stride 12 give 66, and the row must then fit
    // in the file's size minus 66.
    const std::uint64_t last = rows.offset + (rows.count - 1) * rows.stride;
    Check(last >= rows.offset && last <= file.size() && rows.rowBytes <= file.size() - last,
          "stored rows: the last row does not lie inside the file");
    for (std::size_t j = 0; j < rows.count; ++j) {
        // A top-down file stores the top row first, while the target holds the bottom row first,
        // so stored row j is target row count - 1 - j.
        const std::size_t row = rows.topDown ? rows.count - 1 - j : j;
        const std::uint8_t* stored = file.data() + rows.offset + j * rows.stride;
        Check(std::equal(stored, stored + rowBytes, pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes)),
              "stored rows: the bytes in the file differ from the decoded row");
    }
}

std::string ScratchPath(const char* name)
{
    // Static, so the folder is made only once, on the first call, and every later call reuses it.
    static const std::filesystem::path folder = [] {
        // In memory where there is such a folder: every file written is
        // flushed to the disk before it takes its name, which on a disk would
        // slow every input down to a few milliseconds.
        std::error_code error;
        const std::filesystem::path parent =
            std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
                ? std::filesystem::path("/dev/shm")
                : std::filesystem::temp_directory_path();
        std::string pattern = (parent / "quiltrex-fuzz-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable string.
        if (!mkdtemp(pattern.data()))
            Fail("cannot create a scratch folder");
        return std::filesystem::path(pattern);
    }();
    // Registered once, and after folder has been built, so the handler runs before folder is
    // destroyed.
    static const bool removeAtExit = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)removeAtExit;
    return (folder / name).string();
}

}  // namespace quiltrex::fuzz
