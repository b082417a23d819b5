#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

void paintOfflineConflictIcon(QPainter& painter, OfflineConflictIcon icon, const QRectF& box,
                              const QColor& colour) {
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
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = qMin(box.width(), box.height());
  // Drawn on a 24-unit grid centred in the box.
  painter.translate(box.center().x() - s / 2, box.center().y() - s / 2);
  painter.scale(s / 24.0, s / 24.0);
  painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  switch (icon) {
    case OfflineConflictIcon::cloudDone: {
      QPainterPath p;
      p.moveTo(7, 19);
      p.arcTo(QRectF(2, 10, 9, 9), 270, -180);
      p.arcTo(QRectF(6, 4.5, 12, 12), 160, -150);
      p.arcTo(QRectF(14, 10, 8, 9), 90, -180);
      p.closeSubpath();
      painter.drawPath(p);
      painter.drawPolyline(QPolygonF({{9, 13.5}, {11.2, 15.7}, {15.5, 11.5}}));
      break;
    }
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
    case OfflineConflictIcon::lock:
    case OfflineConflictIcon::refresh:
      break;
  }
  painter.restore();
}

QIcon offlineConflictIcon(OfflineConflictIcon icon, const QColor& colour, int size) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    paintOfflineConflictIcon(painter, icon, QRectF(0, 0, size, size), colour);
  }
  return QIcon(pixmap);
}

}  // namespace pos
