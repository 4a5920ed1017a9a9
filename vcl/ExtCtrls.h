#pragma once
// Panels and image controls.

#include <memory>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

class QLabel;
class QTimer;

namespace vcl {

// A plain container: no bevel, no caption; never takes the focus.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
};

// Shows its picture unscaled, centred in the control when Center is set,
// else at the top left: a QLabel with the picture as its pixmap. A changed
// picture shows once the handler that changed it has returned. In a scroll
// box the image fills the box and grows with a larger picture, so that
// scroll bars appear.
class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;

    TPicture* Picture() const { return picture_.get(); }

    bool Center() const;
    void SetCenter(bool center);

private:
    QLabel* Label() const;

    std::unique_ptr<TPicture> picture_;
    QTimer* refresh_;  // hands the picture to the label; owned by it
};

}  // namespace vcl
