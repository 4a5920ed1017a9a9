#pragma once
// Panels and image controls.

#include <memory>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

class QTimer;

namespace vcl {

// A plain container: no bevel, no caption; not a tab stop itself.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    bool TakesFocus() const override { return false; }
};

// Shows its picture unscaled, centred in the control when Center is set,
// else at the top left: a QLabel with the picture as its pixmap. A changed
// picture shows once the handler that changed it has returned. In a scroll
// box, an image aligned to the client area fills it and grows with a larger
// picture, so that scroll bars appear.
class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;

    TPicture* Picture() const { return picture_.get(); }

    bool Center() const { return center_; }
    void SetCenter(bool center);

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    void InitWidget() override;

private:
    void PictureChanged();

    std::unique_ptr<TPicture> picture_;
    bool center_ = false;
    QTimer* refresh_ = nullptr;  // hands the picture to the label; owned by it
};

}  // namespace vcl
