#pragma once
// Inside the layer only: how controls find their widgets and back, and how
// the layer's 8-bit strings meet Qt's strings.

#include <QFile>
#include <QString>

#include <string>

class QObject;
class QWidget;

namespace vcl {

class TControl;

// Display texts and paths are 8-bit strings in the local encoding of file
// names; Qt's texts are Unicode. The round trip keeps every byte.
inline QString ToQString(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
inline std::string FromQString(const QString& text) { return QFile::encodeName(text).toStdString(); }

namespace detail {

// The control that owns a widget, or null (also for a widget whose control
// is gone).
TControl* ControlOf(const QObject* widget);

}  // namespace detail
}  // namespace vcl
