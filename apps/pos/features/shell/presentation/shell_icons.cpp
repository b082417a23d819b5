/*
 * Draws each shell icon as vector strokes in the caller's colour, at whatever box it is given.
 * paintShellIcon is the one place that draws: it passes icons known to the shared set on to
 * paintPosIcon and draws the others itself, on coordinates within a 24-unit square. shellIcon and
 * shellIconPainter only wrap it, as a QIcon and as a callable.
 */
#include "apps/pos/features/shell/presentation/shell_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

namespace {

// Icons the shared set already has.
std::optional<PosIcon> sharedIcon(ShellIcon icon) {
  switch (icon) {
    case ShellIcon::profile:
      return PosIcon::badge;
    case ShellIcon::lock:
      return PosIcon::lock;
    case ShellIcon::screenLock:
      return PosIcon::screenLock;
    case ShellIcon::hourglass:
      return PosIcon::hourglassTop;
    case ShellIcon::warning:
      return PosIcon::warning;
    case ShellIcon::securityWarning:
      return PosIcon::securityWarning;
    // No shared counterpart, so paintShellIcon draws the icon itself. A new ShellIcon needs either
    // an entry here or a case there; with neither it paints nothing.
    default:
      return std::nullopt;
  }
}

// Mirrored about x = 12, with the clapper as a separate short line. Shared by bell and bellActive,
// so both keep the same outline.
void bellShape(QPainter& p) {
  QPainterPath bell;
  bell.moveTo(5, 17);
  bell.lineTo(6.5, 15);
  bell.lineTo(6.5, 10.5);
  bell.cubicTo(6.5, 7, 9, 4.5, 12, 4.5);
  bell.cubicTo(15, 4.5, 17.5, 7, 17.5, 10.5);
  bell.lineTo(17.5, 15);
  bell.lineTo(19, 17);
  bell.closeSubpath();
  p.drawPath(bell);
  p.drawLine(QPointF(10, 20), QPointF(14, 20));
}

}  // namespace

void paintShellIcon(QPainter& painter, ShellIcon icon, const QRectF& box, const QColor& colour) {
  if (const std::optional<PosIcon> shared = sharedIcon(icon)) {
    paintPosIcon(painter, *shared, box, colour);
    return;
  }
  // Paired with painter.restore() at the end of the function, so every case has to leave by break;
  // a return in between would leave the caller's painter changed.
  beginPosIconGrid(painter, box, colour);
  QPainter& p = painter;
  switch (icon) {
    case ShellIcon::cashier:
      // A till: screen on a stand over the drawer.
      p.drawRoundedRect(QRectF(6, 3, 12, 7), 1.5, 1.5);
      p.drawLine(QPointF(12, 10), QPointF(12, 13));
      p.drawRoundedRect(QRectF(3, 13, 18, 7), 1.5, 1.5);
      p.drawLine(QPointF(9, 16.5), QPointF(15, 16.5));
      break;
    case ShellIcon::update:
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
      // arcs run from 40 to 190 and from 220 to 370 degrees, leaving two gaps of 30 between them.
      p.drawArc(QRectF(4, 4, 16, 16), 40 * 16, 150 * 16);
      p.drawArc(QRectF(4, 4, 16, 16), 220 * 16, 150 * 16);
      p.drawPolyline(QPolygonF({{4.5, 5}, {5, 9.5}, {9.5, 9}}));
      // The first arrowhead turned by half a circle about (12, 12): 4.5, 5 becomes 19.5, 19.
      p.drawPolyline(QPolygonF({{19.5, 19}, {19, 14.5}, {14.5, 15}}));
      break;
    case ShellIcon::orders:
      p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
      for (qreal y : {8.0, 12.0, 16.0}) {
        p.drawPoint(QPointF(8.5, y));
        p.drawLine(QPointF(11, y), QPointF(16, y));
      }
      break;
    case ShellIcon::transfer:
      p.drawPath(posClosedPath({{3, 9}, {12, 3.5}, {21, 9}}));
      for (qreal x : {6.0, 10.0, 14.0, 18.0}) p.drawLine(QPointF(x, 11), QPointF(x, 17));
      p.drawLine(QPointF(3, 20), QPointF(21, 20));
      break;
    case ShellIcon::drawer:
      p.drawRoundedRect(QRectF(3, 11, 18, 9), 1.5, 1.5);
      p.drawLine(QPointF(3, 15), QPointF(21, 15));
      p.drawLine(QPointF(10, 17.5), QPointF(14, 17.5));
      p.drawRect(QRectF(7, 4, 10, 5));
      break;
    case ShellIcon::settings:
      p.drawEllipse(QPointF(12, 12), 3, 3);
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      for (int i = 0; i < 8; ++i) {
        // Saved and restored for each tooth, so the turns don't add up. For i = 2 the line is
        // turned by 90 degrees and runs from (18.5, 12) to (21, 12), starting on the outer ring.
        p.save();
        p.translate(12, 12);
        p.rotate(i * 45);
        p.drawLine(QPointF(0, -6.5), QPointF(0, -9));
        p.restore();
      }
      break;
    case ShellIcon::bell:
      bellShape(p);
      break;
    case ShellIcon::bellActive:
      bellShape(p);
      // The ringing marks: 100 to 170 degrees on the left and 10 to 80 on the right, mirror images
      // about x = 12.
      p.drawArc(QRectF(1.5, 4, 6, 10), 100 * 16, 70 * 16);
      p.drawArc(QRectF(16.5, 4, 6, 10), 10 * 16, 70 * 16);
      break;
    case ShellIcon::report:
      p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
      p.drawLine(QPointF(9, 17), QPointF(9, 13));
      p.drawLine(QPointF(12, 17), QPointF(12, 9));
      p.drawLine(QPointF(15, 17), QPointF(15, 11));
      break;
    case ShellIcon::savings:
      p.drawEllipse(QPointF(12, 13), 8, 6.5);
      p.drawLine(QPointF(10, 5), QPointF(14, 5));
      p.drawLine(QPointF(12, 9.5), QPointF(12, 16.5));
      p.drawLine(QPointF(9.5, 11.5), QPointF(14.5, 11.5));
      p.drawLine(QPointF(9.5, 14.5), QPointF(14.5, 14.5));
      break;
    case ShellIcon::logout:
      p.drawPolyline(QPolygonF({{11, 4}, {5, 4}, {5, 20}, {11, 20}}));
      p.drawLine(QPointF(10, 12), QPointF(20, 12));
      p.drawPolyline(QPolygonF({{16.5, 8.5}, {20, 12}, {16.5, 15.5}}));
      break;
    case ShellIcon::account: {
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 9.5), 2.9, 2.9);
      QPainterPath body;
      body.moveTo(6.4, 17.5);
      // With both control points at 12.7 the curve peaks at 13.9, which leaves the shoulders 1.5
      // clear of the head, whose lower edge is at 12.4.
      body.cubicTo(6.4, 12.7, 17.6, 12.7, 17.6, 17.5);
      p.drawPath(body);
      break;
    }
    case ShellIcon::clock:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawPolyline(QPolygonF({{12, 7}, {12, 12}, {15.5, 14}}));
      break;
    case ShellIcon::bolt:
      p.setBrush(colour);
      p.drawPath(posClosedPath(
          {{13.5, 2.5}, {6, 13.5}, {11.5, 13.5}, {10.5, 21.5}, {18, 10.5}, {12.5, 10.5}}));
      break;
    case ShellIcon::filter:
      p.drawPath(posClosedPath({{4, 5}, {20, 5}, {14, 12.5}, {14, 19}, {10, 20.5}, {10, 12.5}}));
      break;
    case ShellIcon::arrowDropDown:
      // Fill only, without an outline that would widen the small triangle. The restore() below
      // undoes the pen and the brush.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(posClosedPath({{7, 10}, {17, 10}, {12, 15}}));
      break;
    default:
      break;
  }
  painter.restore();
}

QIcon shellIcon(ShellIcon icon, const QColor& colour, int size) {
  return posIconFrom(
      [&](QPainter& painter, const QRectF& box) { paintShellIcon(painter, icon, box, colour); },
      size);
}

PosIconPainter shellIconPainter(ShellIcon icon) {
  // Captures the icon by value, because the returned function is kept and called after this one
  // has ended.
  return [icon](QPainter& painter, const QRectF& box, const QColor& colour) {
    paintShellIcon(painter, icon, box, colour);
  };
}

}  // namespace pos
