#pragma once
// Panels and image controls.

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace vcl {

// A plain container: no bevel, no caption; never takes the focus.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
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
