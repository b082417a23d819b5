// The line icons of the conflict panels, painted like the shared ones.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace pos {

enum class OfflineConflictIcon {
  lock,
  refresh,
  cloudDone,
  error,
  chevronLeft,
  chevronRight,
};

void paintOfflineConflictIcon(QPainter& painter, OfflineConflictIcon icon, const QRectF& box,
                              const QColor& colour);
QIcon offlineConflictIcon(OfflineConflictIcon icon, const QColor& colour, int size = 24);

}  // namespace pos
