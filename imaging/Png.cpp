#include "imaging/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace quiltrex {

bool PngCanHold(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= PNG_USER_WIDTH_MAX && height <= PNG_USER_HEIGHT_MAX;
}

void FillPngImage(const PixelBuffer& sheet, PngImage image, std::uint8_t* rgb)
{
    const std::uint8_t* src = sheet.pixels.get();
    const std::size_t count = sheet.PixelCount();
    if (image == PngImage::Colour) {
        for (std::size_t i = 0; i < count; ++i, src += 4, rgb += 3) {
            rgb[0] = src[0];
            rgb[1] = src[1];
            rgb[2] = src[2];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i, src += 4, rgb += 3)
            rgb[0] = rgb[1] = rgb[2] = src[3];
    }
}

// libpng reports errors by longjmp to the recovery point, so this function
// holds no C++ objects with destructors; everything that exists when an error
// arrives is reachable from the volatile locals and released there.
WriteStatus WritePng(const std::string& path, const std::uint8_t* rgb, std::int32_t width, std::int32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return WriteStatus::NotCreated;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return WriteStatus::NotCreated;
    }

    std::FILE* volatile stream = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        if (stream)
            std::fclose(stream);
        png_destroy_write_struct(&png, &info);
        return WriteStatus::NotWritten;
    }

    stream = std::fopen(path.c_str(), "wb");
    if (!stream) {
        png_destroy_write_struct(&png, &info);
        return WriteStatus::NotCreated;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);

    // PNG row 0 is the top of the picture, the last row of the buffer.
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<std::size_t>(height)));
    if (!rows)
        png_error(png, "out of memory for the row table");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::int32_t r = 0; r < height; ++r)
        rows[height - 1 - r] = const_cast<png_bytep>(rgb + static_cast<std::size_t>(r) * rowBytes);
    png_write_image(png, rows);
    png_write_end(png, nullptr);

    std::free(rows);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes reach the disk only now; a full disk shows up here.
    const bool clean = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    return clean && closed ? WriteStatus::Written : WriteStatus::NotWritten;
}

}  // namespace quiltrex
