#include "imaging/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "imaging/FileIO.h"
#include "imaging/PixelFormats.h"
#include "imaging/SpeedSwitches.h"
#include "imaging/Threads.h"

namespace quiltrex {
namespace {

// Compresses the picture into stream. libpng reports errors by longjmp to the
// recovery point, so this function holds no C++ objects with destructors;
// everything that exists when an error arrives is reachable from the volatile
// locals and released there.
ErrorCode EncodePng(std::FILE* stream, const PixelBuffer& sheet, PngImage image)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return ErrorCode::FileNotCreated;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ErrorCode::FileNotCreated;
    }

    png_bytep volatile row = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(row);
        png_destroy_write_struct(&png, &info);
        return ErrorCode::FileNotWritten;
    }

    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(sheet.width), static_cast<png_uint_32>(sheet.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);

    // PNG row 0 is the top of the picture, the last row of the sheet. Each row
    // is converted as libpng takes it, as png_write_image would hand them on.
    const auto width = static_cast<std::size_t>(sheet.width);
    row = static_cast<png_bytep>(std::malloc(width * 3));
    if (!row)
        png_error(png, "out of memory for a row");
    for (std::int32_t r = sheet.height - 1; r >= 0; --r) {
        if (image == PngImage::Colour)
            pixels::PackRow<false>(sheet.Row(r), row, width);
        else
            pixels::AlphaAsGreyRow(sheet.Row(r), row, width);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);

    std::free(row);
    png_destroy_write_struct(&png, &info);
    return ErrorCode::Ok;
}

}  // namespace

bool PngCanHold(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= PNG_USER_WIDTH_MAX && height <= PNG_USER_HEIGHT_MAX;
}

ErrorCode WritePng(FileReplacement& out, const PixelBuffer& sheet, PngImage image)
{
    if (const ErrorCode error = EncodePng(out.Stream(), sheet, image); error != ErrorCode::Ok)
        return error;
    return out.Finish();
}

ErrorCode WritePng(const std::string& path, const PixelBuffer& sheet, PngImage image)
{
    Result<FileReplacement> file = FileReplacement::Create(path);
    if (!file)
        return file.error();
    if (const ErrorCode error = WritePng(*file, sheet, image); error != ErrorCode::Ok)
        return error;
    return file->Commit();
}

PngPairStatus WritePngPair(FileReplacement* colour, FileReplacement* alpha, const PixelBuffer& sheet, bool oneThread)
{
    PngPairStatus status;
    const auto writeAlpha = [&] {
        if (alpha)
            status.alpha = WritePng(*alpha, sheet, PngImage::Alpha);
    };
    std::jthread alphaWriter;  // joined however this function is left
    try {
        // libpng and zlib keep all their state in the structures of each write.
        if (speed::kPngPairThreads && !oneThread && colour && alpha)
            alphaWriter = StartHelper(writeAlpha);
    } catch (const std::system_error&) {
        // No second thread: the alpha picture follows the colour picture.
    }
    if (colour)
        status.colour = WritePng(*colour, sheet, PngImage::Colour);
    if (alphaWriter.joinable())
        alphaWriter.join();
    else
        writeAlpha();
    return status;
}

PngPairStatus WritePngPair(const std::string& colourPath, const std::string& alphaPath, const PixelBuffer& sheet)
{
    Result<FileReplacement> colour = FileReplacement::Create(colourPath);
    Result<FileReplacement> alpha = FileReplacement::Create(alphaPath);
    PngPairStatus status = WritePngPair(colour ? &*colour : nullptr, alpha ? &*alpha : nullptr, sheet);
    if (colour && status.colour == ErrorCode::Ok)
        status.colour = colour->Commit();
    if (alpha && status.alpha == ErrorCode::Ok)
        status.alpha = alpha->Commit();
    return status;
}

}  // namespace quiltrex
