#include "vcl/ExtCtrls.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace vcl {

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

QWidget* TImage::CreateWidget(QWidget* parentWidget)
{
    auto* label = new QLabel(parentWidget);
    label->setAlignment(center_ ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    // The rows of a bitmap are written after the picture changed: the label
    // takes the picture once the handler has returned, however many changes
    // it made.
    refresh_ = new QTimer(label);
    refresh_->setSingleShot(true);
    refresh_->setInterval(0);
    QObject::connect(refresh_, &QTimer::timeout, label,
                     [this, label] { label->setPixmap(QPixmap::fromImage(picture_->Bitmap()->Image())); });
    return label;
}

void TImage::InitWidget() { PictureChanged(); }

void TImage::SetCenter(bool center)
{
    center_ = center;
    if (auto* label = static_cast<QLabel*>(Widget()))
        label->setAlignment(center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

void TImage::PictureChanged()
{
    if (Widget() && !refresh_->isActive())
        refresh_->start();
}

}  // namespace vcl
