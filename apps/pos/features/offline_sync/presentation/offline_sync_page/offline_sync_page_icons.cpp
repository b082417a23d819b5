/*
 * Paints the icons of the offline sync page by one of two routes. Icons that another icon set
 * already draws are handed to that set's painter and return at once. The rest are stroked here
 * around the centre (12, 12), in grid units that beginPosIconGrid sets up and painter.restore()
 * drops again. An icon needs a case in one of the two switches, or nothing visible is drawn for
 * it.
 */
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_icons.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

namespace {

// A badge of twelve points around the centre.
QPainterPath syncBadgePath() {
  // Odd corners sit closer in, so 24 corners give 12 tips and 12 dips. Corner 0 is at -90 degrees
  // with radius 10, which is (12, 2), the top, since y grows downwards; corner 1 is at -75 degrees
  // with radius 8.
  QPolygonF corners;
  for (int i = 0; i < 24; ++i) {
    const qreal angle = qDegreesToRadians(i * 15.0 - 90.0);
    const qreal radius = i % 2 == 0 ? 10.0 : 8.0;
    corners << QPointF(12 + radius * qCos(angle), 12 + radius * qSin(angle));
  }
  return posClosedPath(corners);
}

}  // namespace

void paintOfflineSyncIcon(QPainter& painter, OfflineSyncIcon icon, const QRectF& box,
                          const QColor& colour) {
  // These cases must return before beginPosIconGrid, because the restore at the end belongs to the
  // grid alone.
  switch (icon) {
    case OfflineSyncIcon::cloudDone:
      paintOfflineConflictIcon(painter, OfflineConflictIcon::cloudDone, box, colour);
      return;
    case OfflineSyncIcon::compareArrows:
      paintOfflineConflictIcon(painter, OfflineConflictIcon::compareArrows, box, colour);
      return;
    case OfflineSyncIcon::notificationsActive:
      paintShellIcon(painter, ShellIcon::bellActive, box, colour);
      return;
    case OfflineSyncIcon::print:
      paintPosIcon(painter, PosIcon::print, box, colour);
      return;
    case OfflineSyncIcon::warningAmber:
      paintPosIcon(painter, PosIcon::warning, box, colour);
      return;
    case OfflineSyncIcon::verified:
      paintPosIcon(painter, PosIcon::verified, box, colour);
      return;
    default:
      break;
  }
  beginPosIconGrid(painter, box, colour);
  switch (icon) {
    case OfflineSyncIcon::cloudOff:
      painter.drawPath(offlineConflictCloudPath());
      painter.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    case OfflineSyncIcon::confirmationNumber: {
      // A ticket with a notch on each side and a perforation.
      QPainterPath p;
      p.moveTo(3, 6);
      p.lineTo(21, 6);
      p.lineTo(21, 9.5);
      // The arc's circle is centred on (21, 12) with radius 2.5. It runs from the top, (21, 9.5),
      // through (18.5, 12) to (21, 14.5), so the notch cuts into the ticket.
      p.arcTo(QRectF(18.5, 9.5, 5, 5), 90, 180);
      p.lineTo(21, 18);
      p.lineTo(3, 18);
      p.lineTo(3, 14.5);
      // Mirrors the right notch from the bottom up: (3, 14.5), (5.5, 12), (3, 9.5).
      p.arcTo(QRectF(0.5, 9.5, 5, 5), 270, 180);
      p.closeSubpath();
      painter.drawPath(p);
      for (const qreal y : {9.0, 12.0, 15.0}) painter.drawPoint(QPointF(13, y));
      break;
    }
    case OfflineSyncIcon::storage:
      for (const qreal top : {4.0, 10.0, 16.0}) {
        // The dot sits at half the bar's height: a bar from 4 to 8.5 has it at 6.25.
        painter.drawRoundedRect(QRectF(3.5, top, 17, 4.5), 1, 1);
        painter.drawPoint(QPointF(7, top + 2.25));
      }
      break;
    case OfflineSyncIcon::appSettings: {
      // A window with a cog below its title bar.
      painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      painter.drawLine(QPointF(3, 8), QPointF(21, 8));
      painter.drawEllipse(QPointF(12, 14), 2, 2);
      for (int i = 0; i < 8; ++i) {
        const qreal angle = qDegreesToRadians(i * 45.0);
        painter.drawLine(QPointF(12 + 3.2 * qCos(angle), 14 + 3.2 * qSin(angle)),
                         QPointF(12 + 4.2 * qCos(angle), 14 + 4.2 * qSin(angle)));
      }
      break;
    }
    case OfflineSyncIcon::numbers:
      painter.drawLine(QPointF(10, 4), QPointF(8, 20));
      painter.drawLine(QPointF(16, 4), QPointF(14, 20));
      painter.drawLine(QPointF(5, 9), QPointF(19.5, 9));
      painter.drawLine(QPointF(4.5, 15), QPointF(19, 15));
      break;
    case OfflineSyncIcon::newReleases:
      painter.drawPath(syncBadgePath());
      painter.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
      painter.drawPoint(QPointF(12, 16));
      break;
    default:
      break;
  }
  painter.restore();
}

}  // namespace pos
