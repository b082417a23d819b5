// The line icons of the shell's bar, menus and pages, painted like the shared ones.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <functional>

class QPainter;

namespace pos {

enum class ShellIcon {
  cashier,
  update,
  orders,
  transfer,
  profile,
  drawer,
  settings,
  lock,
  bell,
  bellActive,
  report,
  savings,
  logout,
  account,
  clock,
  hourglass,
  warning,
  securityWarning,
  bolt,
  filter,
  arrowDropDown,
  screenLock,
};

void paintShellIcon(QPainter& painter, ShellIcon icon, const QRectF& box, const QColor& colour);
QIcon shellIcon(ShellIcon icon, const QColor& colour, int size = 24);

// Paints an icon into a box in a colour: what the management page's metric cards take, so
// each page can bring its own pictures.
using PosIconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
PosIconPainter shellIconPainter(ShellIcon icon);

}  // namespace pos
