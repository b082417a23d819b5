// The rounded box most cards and panels paint as their background.
#pragma once

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QWidget>

namespace pos {

// The widget's rectangle half a pixel in, so that a one-pixel edge falls on whole pixels.
inline QRectF posHairlineRect(const QWidget& widget) {
  return QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
}

// Draws `box` with corners of `radius`, edged with `edge` (Qt::NoPen for none) and filled with
// `fill`; the painter keeps that pen and brush.
inline void posPaintRoundedBox(QPainter& p, const QRectF& box, const QPen& edge, const QBrush& fill,
                               qreal radius) {
  p.setPen(edge);
  p.setBrush(fill);
  p.drawRoundedRect(box, radius, radius);
}

}  // namespace pos
