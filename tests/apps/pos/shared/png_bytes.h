// Pictures as the service serves them: an image encoded as PNG bytes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace pos::test {

inline QByteArray pngBytesOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A plain picture of one colour.
inline QByteArray pngOf(const QSize& size, const QColor& color = QColor(0x33, 0x99, 0xCC)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  return pngBytesOf(image);
}

}  // namespace pos::test
