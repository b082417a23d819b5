// The line icons of the offline sync page, its status tiles and its metrics.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace pos {

enum class OfflineSyncIcon {
  cloudDone,
  cloudOff,
  compareArrows,
  confirmationNumber,
  storage,
  notificationsActive,
  appSettings,
  print,
  numbers,
  warningAmber,
  newReleases,
  verified,
};

void paintOfflineSyncIcon(QPainter& painter, OfflineSyncIcon icon, const QRectF& box,
                          const QColor& colour);

}  // namespace pos
