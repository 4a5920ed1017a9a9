// The floor of the PNG outputs: a bare libpng encode of a sheet.
//
//   png-floor SHEET.rgba WIDTH HEIGHT OUT.png OUT_a.png
//     Reads the raw sheet (WIDTH x HEIGHT pixels of R, G, B, A, bottom row
//     first) with one read, and writes its colour as an RGB PNG and its alpha
//     as a grey RGB PNG, each with nothing but libpng's defaults: the same
//     calls and settings as quiltrex-cli's output kind 5, and no other work
//     than handing libpng one row at a time.
//
//   png-floor --rgba SHEET.rgba WIDTH HEIGHT OUT.png
//     Reads the raw sheet the same way and writes it as one 8-bit RGBA PNG:
//     png_set_IHDR and nothing else set, so libpng's defaults throughout
//     (zlib level 6, its adaptive filter choice), one png_write_row per row
//     straight from the sheet.
//
//   png-floor --frames COLUMNS WIDTH HEIGHT OUT.png FRAME.png...
//     The same encode of a sheet glued from 8-bit RGBA PNG frames: each frame
//     is decoded by libpng straight into its cell of a transparent sheet of
//     WIDTH x HEIGHT pixels, COLUMNS cells to a row from the top left.
//
//   png-floor --from-tga SHEET.tga SHEET.rgba
//     Prepares the raw sheet from an uncompressed 32-bit TGA stored bottom row
//     first (the sheet that quiltrex-cli writes as kind 3). Not timed.
//
// Every PNG written is made durable before the program ends, as quiltrex-cli
// makes its outputs: the file's data and its name in the folder are synced to
// the disk (fsync of the file, then of its folder).

#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "durable.h"

namespace {

// The whole file in a block that nothing touches before the read fills it.
struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

bool ReadAll(const char* path, Bytes& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    bytes.size = static_cast<std::size_t>(length);
    bytes.data.reset(new std::uint8_t[bytes.size]);
    const bool read = std::fread(bytes.data.get(), 1, bytes.size, file) == bytes.size;
    std::fclose(file);
    return read;
}

// Closes a written PNG once its bytes and its name are on the disk.
bool CloseDurably(std::FILE* stream, const char* path)
{
    bool synced = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    synced = std::fclose(stream) == 0 && synced;
    return SyncFolderOf(path) && synced;
}

// One picture of the sheet: its colour, or its alpha in all three samples.
bool Encode(const char* path, const std::uint8_t* rgba, png_uint_32 width, png_uint_32 height, bool alpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        return false;
    std::FILE* volatile stream = nullptr;
    std::vector<png_byte> row(std::size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        if (stream)
            std::fclose(stream);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    stream = std::fopen(path, "wb");
    if (!stream)
        png_error(png, "cannot create the file");
    png_init_io(png, stream);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (png_uint_32 r = 0; r < height; ++r) {
        const std::uint8_t* src = rgba + std::size_t(height - 1 - r) * width * 4;  // the top row first
        png_byte* dst = row.data();
        for (png_uint_32 x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = alpha ? src[3] : src[0];
            dst[1] = alpha ? src[3] : src[1];
            dst[2] = alpha ? src[3] : src[2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return CloseDurably(stream, path);
}

// The sheet as one 8-bit RGBA PNG: 'top' is the first row, and each next
// row lies 'stride' bytes on (negative for a sheet stored bottom row first).
bool EncodeRgba(const char* path, const std::uint8_t* top, std::ptrdiff_t stride, png_uint_32 width,
                png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        return false;
    std::FILE* volatile stream = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        if (stream)
            std::fclose(stream);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    stream = std::fopen(path, "wb");
    if (!stream)
        png_error(png, "cannot create the file");
    png_init_io(png, stream);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (png_uint_32 r = 0; r < height; ++r)
        png_write_row(png, top + std::ptrdiff_t(r) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return CloseDurably(stream, path);
}

// Decodes an 8-bit RGBA PNG frame into the sheet at (x, y), row by row.
bool DecodeFrame(const char* path, std::uint8_t* sheet, png_uint_32 sheetWidth, png_uint_32 sheetHeight,
                 png_uint_32 x, png_uint_32 y, png_uint_32& width, png_uint_32& height)
{
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(stream);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(stream);
        return false;
    }
    png_init_io(png, stream);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || x + width > sheetWidth ||
        y + height > sheetHeight)
        png_error(png, "not an 8-bit RGBA frame that fits its cell");
    for (png_uint_32 r = 0; r < height; ++r)
        png_read_row(png, sheet + (std::size_t(y + r) * sheetWidth + x) * 4, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(stream);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--from-tga") {
        Bytes file;
        if (!ReadAll(argv[2], file) || file.size < 18 || file.data[16] != 32 || file.data[2] != 2) {
            std::fprintf(stderr, "png-floor: %s is not an uncompressed 32-bit TGA\n", argv[2]);
            return 1;
        }
        const std::uint8_t* tga = file.data.get();
        const std::size_t pixels = std::size_t(tga[12] | tga[13] << 8) * std::size_t(tga[14] | tga[15] << 8);
        if (file.size < 18 + tga[0] + pixels * 4)
            return 1;
        std::vector<std::uint8_t> rgba(pixels * 4);
        const std::uint8_t* src = tga + 18 + tga[0];
        for (std::size_t i = 0; i < pixels; ++i) {
            rgba[4 * i + 0] = src[4 * i + 2];
            rgba[4 * i + 1] = src[4 * i + 1];
            rgba[4 * i + 2] = src[4 * i + 0];
            rgba[4 * i + 3] = src[4 * i + 3];
        }
        std::FILE* out = std::fopen(argv[3], "wb");
        const bool ok = out && std::fwrite(rgba.data(), 1, rgba.size(), out) == rgba.size();
        return out && std::fclose(out) == 0 && ok ? 0 : 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--frames" && argc >= 7) {
        const auto columns = static_cast<png_uint_32>(std::strtoul(argv[2], nullptr, 10));
        const auto width = static_cast<png_uint_32>(std::strtoul(argv[3], nullptr, 10));
        const auto height = static_cast<png_uint_32>(std::strtoul(argv[4], nullptr, 10));
        if (columns == 0)
            return 2;
        std::vector<std::uint8_t> sheet(std::size_t(width) * height * 4);  // zeroed: transparent black
        png_uint_32 frameWidth = 0;
        png_uint_32 frameHeight = 0;
        for (int k = 6; k < argc; ++k) {
            const png_uint_32 cell = png_uint_32(k - 6);
            // Every frame has the first one's size; the cells follow from it.
            png_uint_32 w = 0;
            png_uint_32 h = 0;
            const png_uint_32 x = (cell % columns) * frameWidth;
            const png_uint_32 y = (cell / columns) * frameHeight;
            if (!DecodeFrame(argv[k], sheet.data(), width, height, x, y, w, h) ||
                (k > 6 && (w != frameWidth || h != frameHeight))) {
                std::fprintf(stderr, "png-floor: cannot glue %s\n", argv[k]);
                return 1;
            }
            frameWidth = w;
            frameHeight = h;
        }
        return EncodeRgba(argv[5], sheet.data(), std::ptrdiff_t(width) * 4, width, height) ? 0 : 1;
    }
    const bool rgbaMode = mode == "--rgba" && argc == 6;
    if (!rgbaMode && argc != 6) {
        std::fprintf(stderr, "usage: png-floor SHEET.rgba WIDTH HEIGHT OUT.png OUT_a.png\n"
                             "       png-floor --rgba SHEET.rgba WIDTH HEIGHT OUT.png\n"
                             "       png-floor --frames COLUMNS WIDTH HEIGHT OUT.png FRAME.png...\n"
                             "       png-floor --from-tga SHEET.tga SHEET.rgba\n");
        return 2;
    }
    if (rgbaMode)
        ++argv;  // the sheet's arguments start one later
    const auto width = static_cast<png_uint_32>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<png_uint_32>(std::strtoul(argv[3], nullptr, 10));
    Bytes rgba;
    if (!ReadAll(argv[1], rgba) || rgba.size != std::size_t(width) * height * 4) {
        std::fprintf(stderr, "png-floor: %s does not hold %u x %u pixels\n", argv[1], width, height);
        return 1;
    }
    if (rgbaMode) {  // bottom row first: start at the top row and step back
        const std::ptrdiff_t stride = std::ptrdiff_t(width) * 4;
        const std::uint8_t* top = rgba.data.get() + std::size_t(height - 1) * std::size_t(stride);
        return EncodeRgba(argv[4], top, -stride, width, height) ? 0 : 1;
    }
    const bool colour = Encode(argv[4], rgba.data.get(), width, height, false);
    const bool alpha = Encode(argv[5], rgba.data.get(), width, height, true);
    return colour && alpha ? 0 : 1;
}
