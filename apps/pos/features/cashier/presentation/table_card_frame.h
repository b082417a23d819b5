// The frame of a table card: its soft shadow, fill, edge strip and border.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace pos {

struct TableCardFrame {
  QColor tint;    // fill
  QColor accent;  // edge strip
  QColor border;
  QColor shadow;
  qreal borderWidth = 1.6;
  qreal shadowOpacity = 0.12;
  qreal blur = 8;
  qreal spread = 0;
};

// Draws the frame around `card` with an antialiasing painter. A painter on whole device pixels
// gets it from a small cached image of the same frame cut in nine (see the .cpp); any other
// paints the shapes themselves. The two differ only by rounding, a level or two of a channel.
void paintTableCardFrame(QPainter& painter, const QRect& card, const TableCardFrame& frame);
// The shapes themselves, never the cached image.
void paintTableCardFrameShapes(QPainter& painter, const QRectF& card, const TableCardFrame& frame);

}  // namespace pos
