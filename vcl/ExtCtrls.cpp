#include "vcl/ExtCtrls.h"

#include <QFrame>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include "vcl/QtSupport.h"

namespace vcl {
namespace {

class ImageWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto* image = static_cast<const TImage*>(detail::ControlOf(this));
        if (!image)
            return;
        const QImage& pixels = image->Picture()->Bitmap()->Image();
        if (pixels.isNull())
            return;
        QPoint at(0, 0);
        if (image->Center())
            at = QPoint((width() - pixels.width()) / 2, (height() - pixels.height()) / 2);
        QPainter painter(this);
        painter.drawImage(at, pixels);
    }
};

}  // namespace

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetTabStop(false); }

QWidget* TPanel::CreateWidget(QWidget* parentWidget)
{
    auto* frame = new QFrame(parentWidget);
    frame->setFrameStyle(QFrame::NoFrame);
    return frame;
}

// ---------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner), picture_(std::make_unique<TPicture>())
{
    picture_->OnChange = [this] { PictureChanged(); };
}

TImage::~TImage() { picture_->OnChange = nullptr; }

QWidget* TImage::CreateWidget(QWidget* parentWidget) { return new ImageWidget(parentWidget); }

void TImage::InitWidget() { PictureChanged(); }

void TImage::SetCenter(bool center)
{
    center_ = center;
    if (Widget())
        Widget()->update();
}

void TImage::PictureChanged()
{
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (Align() == TAlign::alClient) {
        const TBitmap* bitmap = picture_->Bitmap();
        const QSize size(bitmap->Width(), bitmap->Height());
        if (widget->minimumSize() != size)
            widget->setMinimumSize(size);
    }
    widget->update();
}

}  // namespace vcl
