/*
 * Implements the bitmap's resizing and row access over a 24-bit QImage, raising OnChange after
 * each resize and each row handed out.
 */
#include "vcl/Graphics.h"

#include <string>

namespace vcl {

void TBitmap::SetSize(int width, int height)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0)
        throw Exception("Invalid bitmap size " + size);
    image_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_BGR888) : QImage();
    // A null image after a positive size means Qt could not allocate the pixels.
    if (width > 0 && height > 0 && image_.isNull())
        throw Exception("Not enough memory for a bitmap of " + size + " pixels");
    if (OnChange)
        OnChange();
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= Height())
        throw Exception("Scan line index out of range");
    std::uint8_t* line = image_.scanLine(row);
    if (OnChange)
        OnChange();
    return line;
}

}  // namespace vcl
