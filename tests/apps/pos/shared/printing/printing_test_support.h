// Small helpers shared by the printing tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

namespace pos::test {

// "1C 2E 1B 74 00" -> the bytes (spaces are ignored).
inline QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

inline std::string hexText(const QByteArray& bytes) {
  return bytes.toHex(' ').toUpper().toStdString();
}

}  // namespace pos::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << bytes.toHex(' ').toUpper().toStdString();
}
QT_END_NAMESPACE
