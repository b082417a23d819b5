#include "apps/pos/features/cashier/presentation/table_card_frame.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pos {
namespace {

// The frame of a card is the same along its straight edges, so a small card's frame, cut in
// nine, draws any larger one: corners as they are, edges and middle stretched from one pixel.
// Drawing that image is a copy, where painting the frame's six large anti-aliased shapes costs
// most of a frame of the grid.
constexpr int kSliceInside = 16;   // from the card's edge inwards: corners, edge strip, border
constexpr int kSliceOutside = 10;  // from the card's edge outwards: the widest shadow
constexpr int kSliceShadowDrop = 4;
constexpr int kSliceCard = 2 * kSliceInside + 1;

bool paintFromSlices(QPainter& p, const QRect& card, const TableCardFrame& f) {
  const QPaintDevice* device = p.device();
  const QTransform& transform = p.transform();
  if (!device || device->devicePixelRatioF() != 1.0 || transform.type() > QTransform::TxTranslate ||
      transform.dx() != std::trunc(transform.dx()) ||
      transform.dy() != std::trunc(transform.dy()) || card.width() < kSliceCard ||
      card.height() < kSliceCard)
    return false;
  // Images, not pixmaps: they may outlive the application object.
  static QCache<QString, QImage> cache(1024);  // KiB; about 12 each
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                          .arg(f.tint.rgba())
                          .arg(f.accent.rgba())
                          .arg(f.border.rgba())
                          .arg(f.shadow.rgba())
                          .arg(f.borderWidth)
                          .arg(f.shadowOpacity)
                          .arg(f.blur)
                          .arg(f.spread);
  QImage* slices = cache.object(key);
  if (!slices) {
    const int width = kSliceCard + 2 * kSliceOutside;
    const int height = kSliceCard + 2 * kSliceOutside + kSliceShadowDrop;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTableCardFrameShapes(painter, QRectF(kSliceOutside, kSliceOutside, kSliceCard, kSliceCard),
                              f);
    painter.end();
    slices = new QImage(std::move(image));
    cache.insert(key, slices, int(slices->width() * slices->height() * 4 / 1024));
  }
  // The stretched parts are one colour along the stretch: nearest pixels are exact, and a
  // smooth stretch would be worked out line by line.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Columns and rows of the target and of the image: outer margin and corner, the one pixel
  // that repeats, corner and outer margin.
  const int tx[4] = {card.left() - kSliceOutside, card.left() + kSliceInside,
                     card.right() + 1 - kSliceInside, card.right() + 1 + kSliceOutside};
  const int ty[4] = {card.top() - kSliceOutside, card.top() + kSliceInside,
                     card.bottom() + 1 - kSliceInside,
                     card.bottom() + 1 + kSliceOutside + kSliceShadowDrop};
  const int sx[4] = {0, kSliceOutside + kSliceInside, kSliceOutside + kSliceInside + 1,
                     slices->width()};
  const int sy[4] = {0, kSliceOutside + kSliceInside, kSliceOutside + kSliceInside + 1,
                     slices->height()};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      p.drawImage(QRect(tx[column], ty[row], tx[column + 1] - tx[column], ty[row + 1] - ty[row]),
                  *slices,
                  QRect(sx[column], sy[row], sx[column + 1] - sx[column], sy[row + 1] - sy[row]));
  return true;
}

}  // namespace

void paintTableCardFrameShapes(QPainter& p, const QRectF& card, const TableCardFrame& f) {
  // Shadow: a few soft layers below the card.
  p.setPen(Qt::NoPen);
  for (int layer = 3; layer >= 1; --layer) {
    QColor c = f.shadow;
    c.setAlphaF(float(f.shadowOpacity / 3.0));
    p.setBrush(c);
    const qreal grow = f.spread + f.blur * layer / 9.0;
    p.drawRoundedRect(card.adjusted(-grow, -grow + 4, grow, grow + 4), 8 + grow, 8 + grow);
  }
  const qreal half = f.borderWidth / 2;
  const QRectF frame = card.adjusted(half, half, -half, -half);
  QPainterPath shape;
  shape.addRoundedRect(frame, 8, 8);
  p.fillPath(shape, f.tint);
  p.save();
  p.setClipPath(shape);
  p.fillRect(QRectF(card.left(), card.top(), 6, card.height()), f.accent);
  p.restore();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(f.border, f.borderWidth));
  p.drawPath(shape);
}

void paintTableCardFrame(QPainter& p, const QRect& card, const TableCardFrame& f) {
  p.save();
  if (!paintFromSlices(p, card, f)) paintTableCardFrameShapes(p, QRectF(card), f);
  p.restore();
}

}  // namespace pos
