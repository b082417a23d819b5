#include "tests/apps/pos/features/auth/activation_e2e/x11_screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pos::testing {

QImage grabX11Window(const QString& display, QPoint position, QSize size) {
  Display* x = XOpenDisplay(display.toLatin1().constData());
  if (!x) return {};
  XImage* shot = XGetImage(x, DefaultRootWindow(x), position.x(), position.y(),
                           unsigned(size.width()), unsigned(size.height()), AllPlanes, ZPixmap);
  QImage image;
  if (shot) {
    image = QImage(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
      for (int col = 0; col < size.width(); ++col)
        image.setPixel(col, y, 0xFF000000 | QRgb(XGetPixel(shot, col, y) & 0xFFFFFF));
    XDestroyImage(shot);
  }
  XCloseDisplay(x);
  return image;
}

}  // namespace pos::testing
