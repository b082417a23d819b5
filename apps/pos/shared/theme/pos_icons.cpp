/*
 * Paints each icon from a few strokes and shapes given on a 24-unit grid. paintPosIcon has
 * beginPosIconGrid save the painter and map the grid onto the box, draws the shape, then restores
 * the painter, so the caller's pen, brush and transform come back unchanged. posIcon sends the
 * same drawing through posIconFrom into a pixmap where a QIcon is wanted. Nothing is cached, so
 * each call paints anew.
 */
#include "apps/pos/shared/theme/pos_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace pos {

void beginPosIconGrid(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the size, which keeps icons square. A box of 40 by 24 gives 24, and the
  // icon starts 8 units in from the left.
  const qreal s = qMin(box.width(), box.height());
  // Must come before the scale, because the offset is in the caller's units and would otherwise be
  // scaled too.
  painter.translate(box.center().x() - s / 2, box.center().y() - s / 2);
  painter.scale(s / 24.0, s / 24.0);
  // The pen width is in grid units and scales with the icon: in a 19-pixel box it is about 1.6
  // pixels. Round caps also turn each drawPoint below into a round dot.
  painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
}

QPainterPath posClosedPath(const QPolygonF& corners) {
  QPainterPath path;
  for (qsizetype i = 0; i < corners.size(); ++i) {
    if (i == 0)
      path.moveTo(corners[i]);
    else
      path.lineTo(corners[i]);
  }
  // Closing the path joins the last edge to the first corner like any other corner, instead of
  // leaving two line ends there. With no corners the path stays empty.
  path.closeSubpath();
  return path;
}

void paintPosIcon(QPainter& painter, PosIcon icon, const QRectF& box, const QColor& colour) {
  beginPosIconGrid(painter, box, colour);
  // Cases have to leave by break, not return, or the restore after the switch is skipped. They may
  // change pen and brush freely, since that restore undoes it.
  switch (icon) {
    case PosIcon::backspace:
      painter.drawPath(posClosedPath({{8, 5}, {21, 5}, {21, 19}, {8, 19}, {2, 12}}));
      painter.drawLine(QPointF(11, 9), QPointF(17, 15));
      painter.drawLine(QPointF(17, 9), QPointF(11, 15));
      break;
    case PosIcon::clearAll:
      painter.drawLine(QPointF(3, 7), QPointF(17, 7));
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      painter.drawLine(QPointF(7, 17), QPointF(21, 17));
      break;
    case PosIcon::capsLock:
      painter.drawPath(
          posClosedPath({{12, 3}, {20, 12}, {15, 12}, {15, 16}, {9, 16}, {9, 12}, {4, 12}}));
      painter.drawLine(QPointF(8, 20), QPointF(16, 20));
      break;
    case PosIcon::spaceBar:
      painter.drawPolyline(QPolygonF({{3, 10}, {3, 15}, {21, 15}, {21, 10}}));
      break;
    case PosIcon::keyboard:
      painter.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
      for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 5; ++col) {
          // Two rows of five dots, at x 6 to 18 in steps of 3, centred on 12.
          painter.drawPoint(QPointF(6 + col * 3, 9 + row * 3));
        }
      }
      painter.drawLine(QPointF(8, 15.5), QPointF(16, 15.5));
      break;
    case PosIcon::dialpad:
      // The dots are filled without an outline; the two-unit pen would grow their radius from 1.9
      // to 2.9.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          painter.drawEllipse(QPointF(6 + col * 6, 4 + row * 6), 1.9, 1.9);
        }
      }
      // The tenth dot continues the row spacing of 6 from y 16 to 22 and ends at 23.9, just inside
      // the grid.
      painter.drawEllipse(QPointF(12, 22), 1.9, 1.9);
      break;
    case PosIcon::close:
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case PosIcon::check:
      painter.drawPolyline(QPolygonF({{4, 12.5}, {9.5, 18}, {20, 6.5}}));
      break;
    case PosIcon::language:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      // Has the same height as the outer circle, so the two meet at the top and bottom.
      painter.drawEllipse(QPointF(12, 12), 4, 9);
      painter.drawLine(QPointF(3, 12), QPointF(21, 12));
      break;
    case PosIcon::translate:
      painter.drawLine(QPointF(3, 6), QPointF(13, 6));
      painter.drawLine(QPointF(8, 4), QPointF(8, 6));
      painter.drawLine(QPointF(11, 6), QPointF(5, 15));
      painter.drawLine(QPointF(6, 9), QPointF(11, 14));
      painter.drawPolyline(QPolygonF({{12, 21}, {16.5, 10}, {21, 21}}));
      painter.drawLine(QPointF(13.5, 17.5), QPointF(19.5, 17.5));
      break;
    case PosIcon::paste:
      painter.drawRoundedRect(QRectF(5, 4, 14, 17), 2, 2);
      painter.drawRoundedRect(QRectF(9, 2, 6, 4), 1, 1);
      painter.drawLine(QPointF(8.5, 11), QPointF(15.5, 11));
      painter.drawLine(QPointF(8.5, 15), QPointF(13.5, 15));
      break;
    case PosIcon::badge:
      painter.drawRoundedRect(QRectF(3, 5, 18, 15), 2, 2);
      painter.drawEllipse(QPointF(9, 12), 2.5, 2.5);
      painter.drawLine(QPointF(6, 17), QPointF(12, 17));
      painter.drawLine(QPointF(14, 10), QPointF(18, 10));
      painter.drawLine(QPointF(14, 14), QPointF(18, 14));
      painter.drawLine(QPointF(10, 2.5), QPointF(14, 2.5));
      break;
    case PosIcon::lock:
    case PosIcon::screenLock: {
      const bool screen = icon == PosIcon::screenLock;
      if (screen) painter.drawRoundedRect(QRectF(5, 2, 14, 20), 2, 2);
      // Both locks share the shackle code below, which takes its measures from this body.
      const QRectF body = screen ? QRectF(8.5, 11.5, 7, 6) : QRectF(5, 10.5, 14, 10);
      painter.drawRoundedRect(body, 1.5, 1.5);
      // Half the width of the shackle: a body 14 wide gives 4.2, so it spans x 7.8 to 16.2.
      const qreal w = body.width() * 0.3;
      QPainterPath shackle;
      shackle.moveTo(body.center().x() - w, body.top());
      // The arc starts at the left (180) and sweeps clockwise over the top to the right. Its ends
      // lie one unit above the body: arcTo draws a line up to the left one, and the round cap
      // closes the distance at the right. For the plain lock the arc's top is at 10.5 - 8.4 - 1 =
      // 1.1, which leaves room for the stroke inside the grid.
      shackle.arcTo(QRectF(body.center().x() - w, body.top() - 2 * w - 1, 2 * w, 4 * w), 180, -180);
      painter.drawPath(shackle);
      if (!screen) painter.drawPoint(QPointF(12, 15.5));
      break;
    }
    case PosIcon::systemUpdate:
      painter.drawRoundedRect(QRectF(5, 2, 14, 20), 2, 2);
      painter.drawLine(QPointF(12, 6.5), QPointF(12, 15));
      painter.drawPolyline(QPolygonF({{8.5, 11.5}, {12, 15}, {15.5, 11.5}}));
      painter.drawLine(QPointF(9, 18.5), QPointF(15, 18.5));
      break;
    case PosIcon::securityWarning: {
      QPainterPath p;
      p.moveTo(12, 2.5);
      p.lineTo(19.5, 5.5);
      p.lineTo(19.5, 11);
      p.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
      // Mirrors the curve before it about x 12, so 19.5 becomes 4.5 and 16 becomes 8; change both
      // together to keep the shield even.
      p.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
      p.lineTo(4.5, 5.5);
      p.closeSubpath();
      painter.drawPath(p);
      painter.drawLine(QPointF(12, 8), QPointF(12, 12.5));
      painter.drawPoint(QPointF(12, 15.5));
      break;
    }
    case PosIcon::receipt:
    case PosIcon::receiptFilled: {
      // The lower edge runs from right to left and alternates between y 22 and 20, which gives the
      // torn paper edge.
      const QPainterPath p = posClosedPath({{5, 2},
                                            {19, 2},
                                            {19, 22},
                                            {16.7, 20},
                                            {14.3, 22},
                                            {12, 20},
                                            {9.7, 22},
                                            {7.3, 20},
                                            {5, 22}});
      if (icon == PosIcon::receiptFilled) {
        painter.setBrush(colour);
        painter.drawPath(p);
        // The text lines are drawn over the filled sheet, so they need another colour than the
        // fill. The pen changes only after the outline is drawn, and the white is fixed whatever
        // `colour` is.
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
      } else {
        painter.drawPath(p);
      }
      painter.drawLine(QPointF(8.5, 7.5), QPointF(15.5, 7.5));
      painter.drawLine(QPointF(8.5, 11.5), QPointF(15.5, 11.5));
      painter.drawLine(QPointF(8.5, 15.5), QPointF(12.5, 15.5));
      break;
    }
    case PosIcon::storefront:
      painter.drawPolyline(QPolygonF({{3, 9}, {5, 3}, {19, 3}, {21, 9}, {3, 9}}));
      painter.drawPolyline(QPolygonF({{5, 9}, {5, 21}, {19, 21}, {19, 9}}));
      painter.drawRect(QRectF(10, 14, 4, 7));
      break;
    case PosIcon::table:
      painter.drawLine(QPointF(3, 8), QPointF(21, 8));
      painter.drawLine(QPointF(6, 8), QPointF(6, 20));
      painter.drawLine(QPointF(18, 8), QPointF(18, 20));
      painter.drawLine(QPointF(6, 14), QPointF(18, 14));
      break;
    case PosIcon::print:
    case PosIcon::printDisabled:
      painter.drawPolyline(QPolygonF({{7, 8}, {7, 3}, {17, 3}, {17, 8}}));
      // Left open between x 17 and 7 at the bottom, where the sheet drawn next comes out.
      painter.drawPolyline(QPolygonF({{7, 17}, {3, 17}, {3, 8}, {21, 8}, {21, 17}, {17, 17}}));
      painter.drawRect(QRectF(7, 13, 10, 8));
      // Drawn last so that the stroke crosses the whole printer.
      if (icon == PosIcon::printDisabled) painter.drawLine(QPointF(2.5, 2.5), QPointF(21.5, 21.5));
      break;
    case PosIcon::hourglassTop:
      painter.drawLine(QPointF(6, 3), QPointF(18, 3));
      painter.drawLine(QPointF(6, 21), QPointF(18, 21));
      painter.drawPolyline(QPolygonF({{7, 3}, {7, 7}, {12, 12}, {17, 7}, {17, 3}}));
      painter.drawPolyline(QPolygonF({{7, 21}, {7, 17}, {12, 12}, {17, 17}, {17, 21}}));
      // The sand is a fill without an outline. It has to come last, as no line would show once the
      // pen is off.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawPolygon(QPolygonF({{8.5, 6}, {15.5, 6}, {12, 9.5}}));
      break;
    case PosIcon::checkCircle:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawPolyline(QPolygonF({{7.5, 12.5}, {10.5, 15.5}, {16.5, 9}}));
      break;
    case PosIcon::warning:
      painter.drawPath(posClosedPath({{12, 3}, {22, 20.5}, {2, 20.5}}));
      painter.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      painter.drawPoint(QPointF(12, 17.3));
      break;
    case PosIcon::savings:
      // A wallet with its clasp: money kept in the drawer.
      painter.drawRoundedRect(QRectF(3, 7, 18, 13), 2.5, 2.5);
      painter.drawPolyline(QPolygonF({{5, 7}, {15, 3.5}, {17, 7}}));
      painter.drawRoundedRect(QRectF(14, 11.5, 7, 4), 1.5, 1.5);
      painter.drawPoint(QPointF(17, 13.5));
      break;
    case PosIcon::add:
      painter.drawLine(QPointF(12, 5), QPointF(12, 19));
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case PosIcon::remove:
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case PosIcon::assessment:
      // A report sheet with three bars.
      painter.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
      painter.drawLine(QPointF(8, 16.5), QPointF(8, 12));
      painter.drawLine(QPointF(12, 16.5), QPointF(12, 7.5));
      // The three bars share the base at 16.5 and differ only in their tops, with heights of 4.5,
      // 9 and 6.5.
      painter.drawLine(QPointF(16, 16.5), QPointF(16, 10));
      break;
    case PosIcon::playCircle:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      // The triangle reaches further right than left of the centre so that it looks centred: the
      // mean of its corners is at about x 11.8.
      painter.drawPath(posClosedPath({{10, 8.5}, {15.5, 12}, {10, 15.5}}));
      break;
    case PosIcon::stopCircle:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawRect(QRectF(9, 9, 6, 6));
      break;
    case PosIcon::verified: {
      // A rosette with a tick.
      QPolygonF corners;
      for (int i = 0; i < 16; ++i) {
        // Sixteen steps of 22.5 degrees, with the radius alternating between 9.5 and 7.5, make
        // eight points. Sine for x and minus cosine for y start at the top and go clockwise: step
        // 0 is (12, 2.5) and step 4 is (21.5, 12).
        const qreal angle = i * 3.14159265358979 / 8;
        const qreal radius = i % 2 == 0 ? 9.5 : 7.5;
        corners << QPointF(12 + radius * std::sin(angle), 12 - radius * std::cos(angle));
      }
      painter.drawPath(posClosedPath(corners));
      painter.drawPolyline(QPolygonF({{8.5, 12.5}, {11, 15}, {15.5, 9.5}}));
      break;
    }
    case PosIcon::refresh: {
      // drawArc counts in sixteenths of a degree, counter-clockwise from the right. Starting at 60
      // and sweeping 300 leaves the gap between 0 and 60 degrees; the arrowhead sits at the
      // 60-degree end, near (15.8, 5.5).
      painter.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
      painter.drawPolyline(QPolygonF({{14.5, 3}, {16.5, 5.8}, {13.5, 7.5}}));
      break;
    }
    case PosIcon::send:
      painter.drawPath(posClosedPath({{3.5, 4.5}, {20.5, 12}, {3.5, 19.5}, {6, 12}}));
      painter.drawLine(QPointF(6, 12), QPointF(12.5, 12));
      break;
    case PosIcon::route:
      painter.drawEllipse(QPointF(6, 18), 2.5, 2.5);
      painter.drawEllipse(QPointF(18, 6), 2.5, 2.5);
      // Starts and ends on the rims of the two circles, at 6 + 2.5 = 8.5 and 18 - 2.5 = 15.5, so
      // the line does not run into them.
      painter.drawPolyline(
          QPolygonF({{8.5, 18}, {14, 18}, {14, 12}, {10, 12}, {10, 6}, {15.5, 6}}));
      break;
    case PosIcon::search:
      painter.drawEllipse(QPointF(10, 10), 6, 6);
      // The circle's rim on this diagonal is at about 14.2, so the handle starts right at its
      // edge.
      painter.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
  }
  // Matches the save in beginPosIconGrid.
  painter.restore();
}

QIcon posIconFrom(const std::function<void(QPainter&, const QRectF&)>& paint, int size) {
  QPixmap pixmap(size * 2, size * 2);
  // A size of 24 gives 48 by 48 real pixels, while the ratio of 2 lets `paint` still work in a box
  // of 24 by 24. It is set before the painter is opened, which takes its scale from it.
  pixmap.setDevicePixelRatio(2.0);
  // A new pixmap has undefined content, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  {
    // The painter lives only in this block, so painting has ended before the pixmap goes into the
    // icon.
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size));
  }
  return QIcon(pixmap);
}

QIcon posIcon(PosIcon icon, const QColor& colour, int size) {
  // Capturing by reference holds because posIconFrom calls the function before it returns and does
  // not keep it.
  return posIconFrom(
      [&](QPainter& painter, const QRectF& box) { paintPosIcon(painter, icon, box, colour); },
      size);
}

}  // namespace pos
