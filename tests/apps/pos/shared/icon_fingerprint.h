// A short fingerprint of the pixels an icon painter draws, so a test can pin an icon's look:
// the painter runs on three boxes (the grid's own size, a smaller odd one, and a wide one it
// centres in) and the pixels of all three are hashed.
#pragma once

#include <gtest/gtest.h>

#include <QByteArrayView>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <cstddef>
#include <functional>
#include <string>

namespace pos::test {

using IconPaint = std::function<void(QPainter&, const QRectF&, const QColor&)>;

inline std::string iconFingerprint(const IconPaint& paint) {
  struct Box {
    QSize image;
    QRectF box;
  };
  const Box boxes[] = {
      {{24, 24}, {0, 0, 24, 24}}, {{20, 20}, {1.5, 1.5, 17, 17}}, {{32, 24}, {2, 0, 30, 22}}};
  QCryptographicHash hash(QCryptographicHash::Sha1);
  for (const Box& b : boxes) {
    QImage image(b.image, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      paint(painter, b.box, QColor(0xFF1D4ED8));
    }
    for (int y = 0; y < image.height(); ++y)
      hash.addData(QByteArrayView(image.constScanLine(y), image.width() * 4));
  }
  return hash.result().toHex().left(16).toStdString();
}

// One icon of a set and the fingerprint it is pinned to.
template <typename Icon>
struct PinnedIcon {
  Icon icon;
  const char* name;
  const char* fingerprint;
};

// Every icon of the set up to `last` is listed and draws as pinned.
template <typename Icon, std::size_t N>
void expectPinnedIcons(const PinnedIcon<Icon> (&pinned)[N], Icon last,
                       void (*paint)(QPainter&, Icon, const QRectF&, const QColor&)) {
  EXPECT_EQ(N, std::size_t(last) + 1);
  for (const PinnedIcon<Icon>& p : pinned) {
    const std::string drawn =
        iconFingerprint([&](QPainter& painter, const QRectF& box, const QColor& colour) {
          paint(painter, p.icon, box, colour);
        });
    EXPECT_EQ(drawn, p.fingerprint) << p.name;
  }
}

}  // namespace pos::test
