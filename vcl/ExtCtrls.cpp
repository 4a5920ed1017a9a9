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

TImage::TImage(TComponent* owner) : TControl(owner, new QLabel)
{
    auto* label = static_cast<QLabel*>(Widget());
    SetCenter(false);
    // The rows of a bitmap are written after it changed: the label takes the
    // bitmap once the handler has returned, however many changes it made.
    auto* refresh = new QTimer(label);
    refresh->setSingleShot(true);
    refresh->setInterval(0);
    QObject::connect(refresh, &QTimer::timeout, label,
                     [this, label] { label->setPixmap(QPixmap::fromImage(bitmap_.Image())); });
    bitmap_.OnChange = [refresh] {
        if (!refresh->isActive())
            refresh->start();
    };
}

void TImage::SetCenter(bool center)
{
    static_cast<QLabel*>(Widget())->setAlignment(center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace vcl
