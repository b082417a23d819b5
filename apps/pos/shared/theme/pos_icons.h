// The terminal's small line icons, painted so they look alike on every platform.
#pragma once

#include <functional>

#include <QColor>
#include <QIcon>
#include <QPolygonF>
#include <QRectF>

class QPainter;
class QPainterPath;

namespace pos {

enum class PosIcon {
  backspace,
  clearAll,
  capsLock,
  spaceBar,
  keyboard,
  dialpad,
  close,
  check,
  language,
  translate,
  paste,
  badge,
  lock,
  screenLock,
  systemUpdate,
  securityWarning,
  receipt,
  receiptFilled,
  storefront,
  table,
  print,
  printDisabled,
  hourglassTop,
  checkCircle,
  warning,
  savings,
  add,
  remove,
  assessment,
  playCircle,
  stopCircle,
  verified,
  refresh,
  send,
  route,
  search,
};

void paintPosIcon(QPainter& painter, PosIcon icon, const QRectF& box, const QColor& colour);
// Saves the painter and sets it up for a line icon on a 24-unit grid centred in `box`; the
// caller restores it once the icon is drawn.
void beginPosIconGrid(QPainter& painter, const QRectF& box, const QColor& colour);
// The outline through `corners` in their order, closed back to the first.
QPainterPath posClosedPath(const QPolygonF& corners);
QIcon posIcon(PosIcon icon, const QColor& colour, int size = 24);
// An icon of `size` (drawn at twice the resolution) from a painting function of a box.
QIcon posIconFrom(const std::function<void(QPainter&, const QRectF&)>& paint, int size);

}  // namespace pos
