#pragma once
// Inside the layer only: how the layer's 8-bit strings meet Qt's strings.

#include <QFile>
#include <QString>

#include <string>

namespace vcl {

// Display texts and paths are 8-bit strings in the local encoding of file
// names; Qt's texts are Unicode. The round trip keeps every byte.
inline QString ToQString(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
inline std::string FromQString(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace vcl
