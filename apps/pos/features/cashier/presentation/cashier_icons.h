// The workspace's icons by their Material names, from the Material Icons font when the
// system has it, else the terminal's painted icons.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace pos {

void paintCashierIcon(QPainter& painter, const QString& materialName, const QRectF& box,
                      const QColor& colour);

}  // namespace pos
