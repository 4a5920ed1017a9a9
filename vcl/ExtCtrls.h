#pragma once
// Panels, bitmaps and image controls.

#include <QImage>

#include <cstdint>
#include <functional>

#include "vcl/Controls.h"

namespace vcl {

// A plain container: no bevel, no caption; never takes the focus.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
};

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

// Shows its bitmap unscaled, centred in the control when Center is set, else
// at the top left: a QLabel with the bitmap as its pixmap. A changed bitmap
// shows once the handler that changed it has returned. In a scroll box the
// image fills the box and grows with a larger bitmap, so that scroll bars
// appear.
class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);

    TBitmap* Bitmap() { return &bitmap_; }
    void SetCenter(bool center);

private:
    TBitmap bitmap_;
};

}  // namespace vcl
