// The line icons of the conflict panels, painted like the shared ones.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;
class QPainterPath;

namespace pos {

enum class OfflineConflictIcon {
  lock,
  refresh,
  cloudDone,
  error,
  chevronLeft,
  chevronRight,
  tap,
  compareArrows,
  taskDone,
  eyeOff,
  block,
  shield,
};

void paintOfflineConflictIcon(QPainter& painter, OfflineConflictIcon icon, const QRectF& box,
                              const QColor& colour);
// The outline of a cloud on the icons' 24-unit grid.
QPainterPath offlineConflictCloudPath();
QIcon offlineConflictIcon(OfflineConflictIcon icon, const QColor& colour, int size = 24);

}  // namespace pos
