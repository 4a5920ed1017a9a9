#pragma once
// Bitmaps.

#include <QImage>

#include <cstdint>
#include <functional>

#include "vcl/Classes.h"

namespace vcl {

// A bitmap whose pixel rows can be written directly, 3 bytes per pixel:
// blue, green, red.
class TBitmap : public TObject {
public:
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    // A new size leaves the pixels undefined; a size of 0 either way empties
    // the bitmap. Raises Exception for a negative size or when the memory for
    // the pixels cannot be had.
    void SetSize(int width, int height);

    // The first byte of pixel row row, row 0 at the top, pixels left to
    // right. What is written there is what is shown. Raises Exception for a
    // row outside 0 .. Height-1.
    std::uint8_t* ScanLine(int row);

    // The pixels as Qt draws them (null for an empty bitmap).
    const QImage& Image() const { return image_; }

    // Raised when the size changed or rows were handed out for writing; the
    // owner of a shown bitmap repaints it then.
    std::function<void()> OnChange;

private:
    QImage image_;
};

}  // namespace vcl
