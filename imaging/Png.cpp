#include "imaging/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "imaging/PixelFormats.h"

namespace quiltrex {
namespace {

// Where the rows of a picture come from: a buffer of R, G, B pixels, or a
// sheet whose rows are converted one at a time. Rows count from the bottom.
struct RowSource {
    const std::uint8_t* rgb = nullptr;
    const PixelBuffer* sheet = nullptr;
    PngImage image = PngImage::Colour;
};

// libpng reports errors by longjmp to the recovery point, so this function
// holds no C++ objects with destructors; everything that exists when an error
// arrives is reachable from the volatile locals and released there.
WriteStatus WriteRows(const std::string& path, const RowSource& source, std::int32_t width, std::int32_t height)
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
    png_bytep volatile scratch = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(scratch);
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

    // PNG row 0 is the top of the picture, the last row of the buffer. Row by
    // row, as png_write_image would hand them on.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (source.sheet) {
        scratch = static_cast<png_bytep>(std::malloc(rowBytes));
        if (!scratch)
            png_error(png, "out of memory for a row");
    }
    for (std::int32_t r = height - 1; r >= 0; --r) {
        if (source.sheet) {
            const std::uint8_t* row = source.sheet->Row(r);
            if (source.image == PngImage::Colour)
                pixels::PackRow<false>(row, scratch, static_cast<std::size_t>(width));
            else
                pixels::AlphaAsGreyRow(row, scratch, static_cast<std::size_t>(width));
            png_write_row(png, scratch);
        } else {
            png_write_row(png, source.rgb + static_cast<std::size_t>(r) * rowBytes);
        }
    }
    png_write_end(png, nullptr);

    std::free(scratch);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes reach the disk only now; a full disk shows up here.
    const bool clean = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    return clean && closed ? WriteStatus::Written : WriteStatus::NotWritten;
}

}  // namespace

bool PngCanHold(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= PNG_USER_WIDTH_MAX && height <= PNG_USER_HEIGHT_MAX;
}

void FillPngImage(const PixelBuffer& sheet, PngImage image, std::uint8_t* rgb)
{
    if (image == PngImage::Colour)
        pixels::PackRow<false>(sheet.pixels.get(), rgb, sheet.PixelCount());
    else
        pixels::AlphaAsGreyRow(sheet.pixels.get(), rgb, sheet.PixelCount());
}

WriteStatus WritePng(const std::string& path, const std::uint8_t* rgb, std::int32_t width, std::int32_t height)
{
    return WriteRows(path, RowSource{rgb, nullptr, PngImage::Colour}, width, height);
}

WriteStatus WritePng(const std::string& path, const PixelBuffer& sheet, PngImage image)
{
    return WriteRows(path, RowSource{nullptr, &sheet, image}, sheet.width, sheet.height);
}

PngPairStatus WritePngPair(const std::string& colourPath, const std::string& alphaPath, const PixelBuffer& sheet)
{
    PngPairStatus status;
    std::thread alphaWriter;
    try {
        // libpng and zlib keep all their state in the structures of each write.
        alphaWriter = std::thread([&] { status.alpha = WritePng(alphaPath, sheet, PngImage::Alpha); });
    } catch (const std::system_error&) {
        // No second thread: the alpha picture follows the colour picture.
    }
    status.colour = WritePng(colourPath, sheet, PngImage::Colour);
    if (alphaWriter.joinable())
        alphaWriter.join();
    else
        status.alpha = WritePng(alphaPath, sheet, PngImage::Alpha);
    return status;
}

}  // namespace quiltrex
