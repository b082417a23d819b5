/*
 * Draws the line icons of the conflict panels with a QPainter, on coordinates that run from 0 to
 * 24 whatever the target size. Two of the icons are handed on to the shared painter; the others
 * are drawn here between beginPosIconGrid and the closing restore. The QIcon version wraps the
 * same painting function, so an icon in a button and one painted by a widget come from the same
 * strokes.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

QPainterPath offlineConflictCloudPath() {
  // Qt counts angles counter-clockwise from three o'clock, so a negative sweep runs clockwise: 270
  // with -180 climbs the left side from bottom to top. arcTo joins the arcs with straight lines,
  // and closeSubpath draws the flat base back to (7, 19).
  QPainterPath p;
  p.moveTo(7, 19);
  p.arcTo(QRectF(2, 10, 9, 9), 270, -180);
  p.arcTo(QRectF(6, 4.5, 12, 12), 160, -150);
  p.arcTo(QRectF(14, 10, 8, 9), 90, -180);
  p.closeSubpath();
  return p;
}

void paintOfflineConflictIcon(QPainter& painter, OfflineConflictIcon icon, const QRectF& box,
                              const QColor& colour) {
  // The shared icons must return before beginPosIconGrid, since they get the untouched painter and
  // the original box.
  switch (icon) {
    case OfflineConflictIcon::lock:
      paintPosIcon(painter, PosIcon::lock, box, colour);
      return;
    case OfflineConflictIcon::refresh:
      paintPosIcon(painter, PosIcon::refresh, box, colour);
      return;
    default:
      break;
  }
  beginPosIconGrid(painter, box, colour);
  switch (icon) {
    case OfflineConflictIcon::cloudDone:
      painter.drawPath(offlineConflictCloudPath());
      painter.drawPolyline(QPolygonF({{9, 13.5}, {11.2, 15.7}, {15.5, 11.5}}));
      break;
    case OfflineConflictIcon::error:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      painter.drawPoint(QPointF(12, 16.5));
      break;
    case OfflineConflictIcon::chevronLeft:
      painter.drawPolyline(QPolygonF({{14.5, 6}, {8.5, 12}, {14.5, 18}}));
      break;
    case OfflineConflictIcon::chevronRight:
      painter.drawPolyline(QPolygonF({{9.5, 6}, {15.5, 12}, {9.5, 18}}));
      break;
    // drawArc takes sixteenths of a degree, unlike arcTo: start 20 and span 140 give an arc over
    // the top from 20 to 160 degrees.
    case OfflineConflictIcon::tap: {
      // A finger on a point, with the ripple above it.
      painter.drawArc(QRectF(6, 2, 10, 10), 20 * 16, 140 * 16);
      QPainterPath p;
      p.moveTo(9.5, 21);
      p.lineTo(7, 15.5);
      p.quadTo(6.5, 13.8, 8.2, 13.8);
      p.lineTo(10, 15.5);
      p.lineTo(10, 8);
      p.quadTo(11, 6.5, 12, 8);
      p.lineTo(12, 12);
      p.lineTo(16.5, 12.8);
      p.quadTo(18.5, 13.3, 18, 15.5);
      p.lineTo(17, 21);
      painter.drawPath(p);
      break;
    }
    case OfflineConflictIcon::compareArrows:
      painter.drawLine(QPointF(3, 8), QPointF(19, 8));
      painter.drawPolyline(QPolygonF({{15.5, 4.5}, {19, 8}, {15.5, 11.5}}));
      painter.drawLine(QPointF(21, 16), QPointF(5, 16));
      painter.drawPolyline(QPolygonF({{8.5, 12.5}, {5, 16}, {8.5, 19.5}}));
      break;
    case OfflineConflictIcon::taskDone:
      painter.drawRoundedRect(QRectF(4.5, 4, 15, 17), 2, 2);
      painter.drawLine(QPointF(9, 3), QPointF(15, 3));
      painter.drawPolyline(QPolygonF({{8.5, 13}, {11, 15.5}, {15.5, 10.5}}));
      break;
    case OfflineConflictIcon::eyeOff: {
      QPainterPath p;
      p.moveTo(2.5, 12);
      p.quadTo(12, 2.5, 21.5, 12);
      p.quadTo(12, 21.5, 2.5, 12);
      painter.drawPath(p);
      painter.drawEllipse(QPointF(12, 12), 3, 3);
      painter.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
    }
    case OfflineConflictIcon::block:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      // Each end lies about 8.8 units from the centre (6.2 across and 6.2 down), so the bar stays
      // just inside the radius of 9.
      painter.drawLine(QPointF(5.8, 5.8), QPointF(18.2, 18.2));
      break;
    case OfflineConflictIcon::shield: {
      QPainterPath p;
      p.moveTo(12, 2.5);
      p.lineTo(19.5, 5.5);
      p.lineTo(19.5, 11);
      p.quadTo(19.5, 18, 12, 21.5);
      p.quadTo(4.5, 18, 4.5, 11);
      p.lineTo(4.5, 5.5);
      p.closeSubpath();
      painter.drawPath(p);
      painter.drawPolyline(QPolygonF({{8.8, 12}, {11, 14.2}, {15.2, 9.8}}));
      break;
    }
    // Already handled above; named here so that the switch needs no default and a compiler can
    // warn about a new icon without a case.
    case OfflineConflictIcon::lock:
    case OfflineConflictIcon::refresh:
      break;
  }
  // The drawing cases leave by break, not return, so that the painter state is put back here.
  painter.restore();
}

QIcon offlineConflictIcon(OfflineConflictIcon icon, const QColor& colour, int size) {
  return posIconFrom(
      [&](QPainter& painter, const QRectF& box) {
        paintOfflineConflictIcon(painter, icon, box, colour);
      },
      size);
}

}  // namespace pos
