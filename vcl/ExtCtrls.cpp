#include "vcl/ExtCtrls.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace vcl {

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new QFrame)
{
    static_cast<QFrame*>(Widget())->setFrameStyle(QFrame::NoFrame);
}

// ---------------------------------------------------------------------------

TImage::TImage(TComponent* owner)
    : TControl(owner, new QLabel), picture_(std::make_unique<TPicture>()), refresh_(new QTimer(Widget()))
{
    Label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The rows of a bitmap are written after the picture changed: the label
    // takes the picture once the handler has returned, however many changes
    // it made.
    refresh_->setSingleShot(true);
    refresh_->setInterval(0);
    QObject::connect(refresh_, &QTimer::timeout, Label(),
                     [this] { Label()->setPixmap(QPixmap::fromImage(picture_->Bitmap()->Image())); });
    picture_->OnChange = [this] {
        if (!refresh_->isActive())
            refresh_->start();
    };
}

TImage::~TImage() { picture_->OnChange = nullptr; }

QLabel* TImage::Label() const { return static_cast<QLabel*>(Widget()); }

bool TImage::Center() const { return Label()->alignment() == Qt::AlignCenter; }

void TImage::SetCenter(bool center) { Label()->setAlignment(center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop); }

}  // namespace vcl
