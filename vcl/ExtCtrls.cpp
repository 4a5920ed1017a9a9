/*
 * Builds the panel and image controls on Qt widgets and implements the bitmap. A bitmap raises
 * OnChange on each resize and each row handed out. The image control answers by starting a
 * zero-interval single-shot timer, so the label copies the bitmap into its pixmap once control
 * returns to the event loop, however many rows were written.
 */
#include "vcl/ExtCtrls.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <string>

namespace vcl {

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new QFrame)
{
    static_cast<QFrame*>(Widget())->setFrameStyle(QFrame::NoFrame);
}

void TBitmap::SetSize(int width, int height)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0)
        throw Exception("Invalid bitmap size " + size);
    // A zero in either dimension leaves a null image, so Width and Height both read 0; for
    // example, 0 x 5 gives 0 x 0.
    image_ = width > 0 && height > 0 ? QImage(width, height, QImage::Format_BGR888) : QImage();
    if (width > 0 && height > 0 && image_.isNull())
        throw Exception("Not enough memory for a bitmap of " + size + " pixels");
    if (OnChange)
        OnChange();
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= Height())
        throw Exception("Scan line index out of range");
    std::uint8_t* line = image_.scanLine(row);
    if (OnChange)
        OnChange();
    return line;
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
        // A running timer already covers this change, so later changes before it fires add no
        // repaint.
        if (!refresh->isActive())
            refresh->start();
    };
}

void TImage::SetCenter(bool center)
{
    static_cast<QLabel*>(Widget())->setAlignment(center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace vcl
