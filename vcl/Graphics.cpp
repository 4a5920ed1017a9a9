#include "vcl/Graphics.h"

#include <string>

namespace vcl {

void TBitmap::SetWidth(int width) { Resize(width, height_); }
void TBitmap::SetHeight(int height) { Resize(width_, height); }

void TBitmap::Resize(int width, int height)
{
    if (width < 0 || height < 0)
        throw Exception("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    QImage image;
    if (width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_BGR888);
        if (image.isNull())
            throw Exception("Not enough memory for a bitmap of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels");
    }
    image_ = std::move(image);
    width_ = width;
    height_ = height;
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    // Both formats store the same 3 bytes per pixel; only the name changes.
    pixelFormat_ = format;
    Changed();
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= height_ || image_.isNull())
        throw Exception("Scan line index out of range");
    std::uint8_t* line = image_.scanLine(row);
    Changed();
    return line;
}

void TBitmap::Assign(const TBitmap& source)
{
    width_ = source.width_;
    height_ = source.height_;
    pixelFormat_ = source.pixelFormat_;
    image_ = source.image_;  // shared until one side writes
    Changed();
}

void TBitmap::Changed() const
{
    if (OnChange)
        OnChange();
}

// ---------------------------------------------------------------------------

TPicture::TPicture() : bitmap_(std::make_unique<TBitmap>())
{
    bitmap_->OnChange = [this] { Changed(); };
}

void TPicture::SetBitmap(const TBitmap* bitmap)
{
    auto copy = std::make_unique<TBitmap>();
    if (bitmap)
        copy->Assign(*bitmap);
    copy->OnChange = [this] { Changed(); };
    bitmap_ = std::move(copy);
    Changed();
}

void TPicture::Changed() const
{
    if (OnChange)
        OnChange();
}

}  // namespace vcl
