#pragma once
// Bitmaps and pictures.

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>

#include "vcl/Classes.h"

namespace vcl {

// pfDevice: the bitmap of a new picture, before a format is chosen. Both
// formats hold 3 bytes per pixel, blue, green, red.
enum class TPixelFormat { pfDevice, pf24bit };
using enum TPixelFormat;

// A bitmap whose pixel rows can be written directly.
class TBitmap : public TObject {
public:
    TBitmap() = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // A new size leaves the pixels undefined. Raises Exception for a negative
    // size or when the memory for the pixels cannot be had.
    void SetWidth(int width);
    void SetHeight(int height);

    TPixelFormat PixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(TPixelFormat format);

    // The first byte of pixel row row, row 0 at the top; the row holds 3 bytes
    // per pixel, blue, green, red, left to right. What is written there is
    // what is shown. Raises Exception for a row outside 0 .. Height-1.
    std::uint8_t* ScanLine(int row);

    // Takes a copy of source's size, format and pixels.
    void Assign(const TBitmap& source);

    // The pixels as Qt draws them (null for an empty bitmap).
    const QImage& Image() const { return image_; }

    // Raised when the size or the format changed or rows were handed out for
    // writing; the owner of a shown bitmap repaints it then.
    std::function<void()> OnChange;

private:
    void Resize(int width, int height);
    void Changed() const;

    int width_ = 0;
    int height_ = 0;
    TPixelFormat pixelFormat_ = pfDevice;
    QImage image_;
};

// What an image control shows: a bitmap of its own.
class TPicture : public TObject {
public:
    TPicture();

    // The picture's current bitmap, the one that is shown.
    TBitmap* Bitmap() const { return bitmap_.get(); }
    // Replaces the picture's bitmap by its own copy of bitmap; the caller
    // keeps bitmap and may release it.
    void SetBitmap(const TBitmap* bitmap);

    // Raised when the picture or its bitmap changed.
    std::function<void()> OnChange;

private:
    void Changed() const;

    std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace vcl
