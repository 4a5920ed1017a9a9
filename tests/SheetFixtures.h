#pragma once
// Hand-made frame files and hand-written readers of the sheet files, shared by
// the glue and batch-command tests.
//
// Every frame pixel carries its frame number and its position, so that a frame
// in the wrong cell, upside down or shifted shows up as a wrong pixel. Cells
// without a frame must come out as all-zero pixels, which no frame pixel is.
//
// The readers decode the written files from their bytes by hand (BMP, TGA) or
// through libpng's reading side (PNG), and check every header field on the way;
// they do not use the project's own decoders.

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/support/PngBuilder.h"

namespace quiltrex::test {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgba& p)
{
    return out << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// A picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h)) {}
    Rgba& At(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    const Rgba& At(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Pixel (x, y) of frame k, y counted from the top of the frame. Never all zero:
// red and green are at least 1. Blue holds the low byte of k, alpha the rest.
inline Rgba FramePixel(int k, int x, int y)
{
    return {static_cast<std::uint8_t>(1 + x % 255), static_cast<std::uint8_t>(1 + y % 255),
            static_cast<std::uint8_t>(k & 0xFF), static_cast<std::uint8_t>(255 - (k >> 8) * 16 - (k % 16) * 8)};
}

using PixelSource = std::function<Rgba(int x, int y)>;  // y counted from the top

// An uncompressed 32-bit TGA, lower-left origin: bottom row first, B G R A.
// Sides up to 65535 only: the header holds them in 16 bits.
inline Bytes MakeTga32(int width, int height, const PixelSource& pixel)
{
    if (width > 0xFFFF || height > 0xFFFF)
        throw std::invalid_argument("a TGA side holds at most 65535 pixels");
    ByteBuilder b;
    b.Raw({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(unsigned(width)).U16(unsigned(height)).Raw({32, 0});
    for (int row = height - 1; row >= 0; --row)
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, row);
            b.Raw({p.b, p.g, p.r, p.a});
        }
    return b.Get();
}

// An uncompressed bottom-up 24-bit BMP, rows padded to four bytes.
inline Bytes MakeBmp24(int width, int height, const PixelSource& pixel)
{
    const std::uint32_t stride = (std::uint32_t(width) * 3 + 3) / 4 * 4;
    const std::uint32_t dataBytes = stride * std::uint32_t(height);
    ByteBuilder b;
    b.Raw({'B', 'M'}).U32(54 + dataBytes).U32(0).U32(54);
    b.U32(40).I32(width).I32(height).U16(1).U16(24).U32(0).U32(dataBytes).U32(0).U32(0).U32(0).U32(0);
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, row);
            b.Raw({p.b, p.g, p.r});
        }
        b.Fill(stride - std::uint32_t(width) * 3, 0);
    }
    return b.Get();
}

// An uncompressed top-down 32-bit BMP (negative height): top row first,
// B G R A, no padding.
inline Bytes MakeBmp32TopDown(int width, int height, const PixelSource& pixel)
{
    const std::uint32_t dataBytes = std::uint32_t(width) * 4 * std::uint32_t(height);
    ByteBuilder b;
    b.Raw({'B', 'M'}).U32(54 + dataBytes).U32(0).U32(54);
    b.U32(40).I32(width).I32(-height).U16(1).U16(32).U32(0).U32(dataBytes).U32(0).U32(0).U32(0).U32(0);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, row);
            b.Raw({p.b, p.g, p.r, p.a});
        }
    return b.Get();
}

// An 8-bit RGBA PNG, every row unfiltered, top row first.
inline Bytes MakePng32(int width, int height, const PixelSource& pixel)
{
    PngRecipe recipe;
    recipe.width = std::uint32_t(width);
    recipe.height = std::uint32_t(height);
    for (int row = 0; row < height; ++row) {
        recipe.raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, row);
            recipe.raw.insert(recipe.raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return BuildPng(recipe);
}

enum class FrameFile { Tga32, Bmp24, Bmp32TopDown, Png32 };

inline const char* ExtensionOf(FrameFile type)
{
    return type == FrameFile::Tga32 ? "tga" : type == FrameFile::Png32 ? "png" : "bmp";
}

// Writes frames first .. first+count-1 as frameNNNN.tga/.bmp/.png in folder
// and returns their paths in order.
inline std::vector<std::string> WriteFrames(const TempDir& folder, int count, int width, int height,
                                            FrameFile type = FrameFile::Tga32, int first = 0)
{
    std::vector<std::string> paths;
    for (int k = first; k < first + count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04d.%s", k, ExtensionOf(type));
        const std::string path = folder.Path(name);
        const PixelSource source = [k](int x, int y) { return FramePixel(k, x, y); };
        if (type == FrameFile::Tga32)
            WriteFile(path, MakeTga32(width, height, source));
        else if (type == FrameFile::Bmp24)
            WriteFile(path, MakeBmp24(width, height, source));
        else if (type == FrameFile::Png32)
            WriteFile(path, MakePng32(width, height, source));
        else
            WriteFile(path, MakeBmp32TopDown(width, height, source));
        paths.push_back(path);
    }
    return paths;
}

// Three frames of 3 x 2, art/f0.tga to art/f2.tga, in a folder of the test's
// own, for tests of the batch command.
class ThreeFramesInArt : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir_.Path("art"));
        for (int k = 0; k < 3; ++k)
            WriteFile(dir_.Path("art/f" + std::to_string(k) + ".tga"),
                      MakeTga32(3, 2, [k](int x, int y) { return FramePixel(k, x, y); }));
    }

    // The path of name in the test's folder.
    std::string P(const std::string& name) const { return dir_.Path(name); }

    TempDir dir_;
};

// The sheet a test expects: cells[row][column] names the frame in that cell of
// fw x fh pixels (-1 or no entry: empty). Everything outside the named cells is
// zero. Frames k with opaque[k] set come from 24-bit files and carry alpha 255.
inline Picture ExpectedSheet(int width, int height, int fw, int fh, const std::vector<std::vector<int>>& cells,
                             const std::vector<bool>& opaque = {})
{
    Picture sheet(width, height);
    for (std::size_t row = 0; row < cells.size(); ++row)
        for (std::size_t column = 0; column < cells[row].size(); ++column) {
            const int k = cells[row][column];
            if (k < 0)
                continue;
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x) {
                    Rgba p = FramePixel(k, x, y);
                    if (std::size_t(k) < opaque.size() && opaque[std::size_t(k)])
                        p.a = 255;
                    sheet.At(int(column) * fw + x, int(row) * fh + y) = p;
                }
        }
    return sheet;
}

// Which channels of a decoded file to compare with the expected sheet.
enum class Channels {
    Rgba,        // 32-bit TGA
    Colour,      // red, green and blue
    AlphaAsGrey  // companion images: the sheet's alpha in all three samples
};

// Compares picture with the expected sheet; reports the first few differences.
inline void ExpectPicture(const Picture& actual, const Picture& expected, Channels channels,
                          const std::string& what)
{
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    int reported = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const Rgba e = expected.At(x, y);
            Rgba want = e;
            Rgba got = actual.At(x, y);
            switch (channels) {
            case Channels::Rgba:
                break;
            case Channels::Colour:
                want.a = got.a = 0;
                break;
            case Channels::AlphaAsGrey:
                want = {e.a, e.a, e.a, 0};
                got.a = 0;
                break;
            }
            if (got != want && reported++ < 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << " from the top) is " << got
                              << ", expected " << want;
        }
    EXPECT_EQ(reported, 0) << what << ": differing pixels";
}

inline std::uint32_t LittleEndian(const Bytes& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + std::size_t(i)];
    return value;
}

// A written 24-bit BMP: every header field as the format's writer stores it,
// zero padding, the exact file length. Alpha comes back as 0.
inline Picture ReadSheetBmp(const std::string& path)
{
    const Bytes bytes = ReadFile(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        ADD_FAILURE() << path << " is no BMP file";
        return {};
    }
    const auto width = static_cast<std::int32_t>(LittleEndian(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(LittleEndian(bytes, 22, 4));
    if (width <= 0 || height <= 0) {
        ADD_FAILURE() << path << ": size " << width << " x " << height;
        return {};
    }
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    const std::size_t dataBytes = stride * std::size_t(height);
    EXPECT_EQ(bytes.size(), 54 + dataBytes) << path;
    EXPECT_EQ(LittleEndian(bytes, 2, 4), 54 + dataBytes) << path << ": file size field";
    EXPECT_EQ(LittleEndian(bytes, 6, 4), 0u) << path << ": reserved";
    EXPECT_EQ(LittleEndian(bytes, 10, 4), 54u) << path << ": data offset";
    EXPECT_EQ(LittleEndian(bytes, 14, 4), 40u) << path << ": information header size";
    EXPECT_EQ(LittleEndian(bytes, 26, 2), 1u) << path << ": planes";
    EXPECT_EQ(LittleEndian(bytes, 28, 2), 24u) << path << ": bits per pixel";
    EXPECT_EQ(LittleEndian(bytes, 30, 4), 0u) << path << ": compression";
    EXPECT_EQ(LittleEndian(bytes, 34, 4), dataBytes) << path << ": pixel data size";
    for (std::size_t at = 38; at < 54; at += 4)
        EXPECT_EQ(LittleEndian(bytes, at, 4), 0u) << path << ": header field at " << at;
    if (bytes.size() != 54 + dataBytes)
        return {};

    Picture picture(width, height);
    for (int stored = 0; stored < height; ++stored) {
        const std::size_t row = 54 + std::size_t(stored) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &bytes[row + std::size_t(x) * 3];
            picture.At(x, height - 1 - stored) = {p[2], p[1], p[0], 0};
        }
        for (std::size_t pad = std::size_t(width) * 3; pad < stride; ++pad)
            EXPECT_EQ(bytes[row + pad], 0) << path << ": padding of stored row " << stored;
    }
    return picture;
}

// A written uncompressed true-colour TGA of bitsPerPixel 32 or 24: the
// 18-byte header with only type, size and depth set, and nothing after the
// pixels. Alpha comes back as 0 for 24 bits.
inline Picture ReadSheetTga(const std::string& path, int bitsPerPixel)
{
    const Bytes bytes = ReadFile(path);
    if (bytes.size() < 18) {
        ADD_FAILURE() << path << " is too short for a TGA file";
        return {};
    }
    const int width = int(LittleEndian(bytes, 12, 2));
    const int height = int(LittleEndian(bytes, 14, 2));
    const Bytes header(bytes.begin(), bytes.begin() + 18);
    Bytes wanted = ByteBuilder()
                       .Raw({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                       .U16(unsigned(width))
                       .U16(unsigned(height))
                       .Raw({unsigned(bitsPerPixel), 0})
                       .Get();
    EXPECT_EQ(header, wanted) << path << ": TGA header";
    const std::size_t bytesPerPixel = std::size_t(bitsPerPixel) / 8;
    const std::size_t length = 18 + std::size_t(width) * std::size_t(height) * bytesPerPixel;
    if (header != wanted || bytes.size() != length) {
        ADD_FAILURE() << path << ": " << bytes.size() << " bytes, expected " << length;
        return {};
    }
    Picture picture(width, height);
    std::size_t at = 18;
    for (int stored = 0; stored < height; ++stored)
        for (int x = 0; x < width; ++x, at += bytesPerPixel)
            picture.At(x, height - 1 - stored) = {bytes[at + 2], bytes[at + 1], bytes[at],
                                                 std::uint8_t(bytesPerPixel == 4 ? bytes[at + 3] : 0)};
    return picture;
}

namespace detail {

// libpng jumps back here on an error; nothing with a destructor lives in it.
inline bool DecodePngRows(std::FILE* file, std::uint32_t* width, std::uint32_t* height, int* bitDepth,
                          int* colourType, int* interlace, bool* extraChunks, std::vector<std::uint8_t>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    if (!info || !endInfo) {
        png_destroy_read_struct(&png, &info, &endInfo);
        return false;
    }
    png_bytep* volatile table = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(table);
        png_destroy_read_struct(&png, &info, &endInfo);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int compression = 0;
    int filter = 0;
    png_get_IHDR(png, info, &w, &h, bitDepth, colourType, interlace, &compression, &filter);
    *width = w;
    *height = h;
    const png_uint_32 extra = PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_cHRM | PNG_INFO_pHYs | PNG_INFO_tIME |
                              PNG_INFO_PLTE | PNG_INFO_tRNS | PNG_INFO_iCCP | PNG_INFO_bKGD;
    *extraChunks = png_get_valid(png, info, extra) != 0;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    rows->assign(rowBytes * h, 0);
    table = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (h == 0 ? 1 : h)));
    if (!table)
        png_error(png, "no memory for the row table");
    for (png_uint_32 r = 0; r < h; ++r)
        table[r] = rows->data() + rowBytes * r;
    png_read_image(png, table);
    png_read_end(png, endInfo);
    *extraChunks = *extraChunks || png_get_valid(png, endInfo, extra) != 0 ||
                   png_get_text(png, endInfo, nullptr, nullptr) != 0 || png_get_text(png, info, nullptr, nullptr) != 0;
    std::free(table);
    png_destroy_read_struct(&png, &info, &endInfo);
    return true;
}

}  // namespace detail

// A written PNG through libpng's reader: 8-bit truecolour, without alpha
// (colour type 2, alpha comes back as 0) or with it (6), not interlaced,
// without gamma, colour-space or text chunks.
inline Picture ReadSheetPng(const std::string& path, int expectedColourType = PNG_COLOR_TYPE_RGB)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    bool extraChunks = false;
    std::vector<std::uint8_t> rows;
    const bool decoded =
        detail::DecodePngRows(file, &width, &height, &bitDepth, &colourType, &interlace, &extraChunks, &rows);
    std::fclose(file);
    if (!decoded) {
        ADD_FAILURE() << path << " is no readable PNG file";
        return {};
    }
    EXPECT_EQ(bitDepth, 8) << path;
    EXPECT_EQ(colourType, expectedColourType) << path;
    EXPECT_EQ(interlace, PNG_INTERLACE_NONE) << path;
    EXPECT_FALSE(extraChunks) << path << " has chunks beyond IHDR, IDAT and IEND";
    if (bitDepth != 8 || colourType != expectedColourType)
        return {};
    const bool alpha = colourType == PNG_COLOR_TYPE_RGBA;
    const std::size_t bytes = alpha ? 4 : 3;
    Picture picture{int(width), int(height)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rows[(std::size_t(y) * width + x) * bytes];
            picture.At(int(x), int(y)) = {p[0], p[1], p[2], alpha ? p[3] : std::uint8_t{0}};
        }
    return picture;
}

// How a written sheet file is read back: the BMP, the 32-bit or 24-bit TGA,
// the RGB PNG (alpha 0) or the RGBA PNG.
enum class Decoder { Bmp, Tga32, Tga24, Png, PngRgba };

inline Picture Decode(const std::string& path, Decoder decoder)
{
    switch (decoder) {
    case Decoder::Bmp:
        return ReadSheetBmp(path);
    case Decoder::Tga32:
        return ReadSheetTga(path, 32);
    case Decoder::Tga24:
        return ReadSheetTga(path, 24);
    case Decoder::Png:
        return ReadSheetPng(path);
    case Decoder::PngRgba:
        return ReadSheetPng(path, PNG_COLOR_TYPE_RGBA);
    }
    return {};
}

}  // namespace quiltrex::test
