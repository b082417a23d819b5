// Renders a window with one of the terminal's modal dialogs over it, as a person sees it.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "apps/pos/shared/presentation/pos_modal_surface.h"

namespace pos::test {

// Without a dialog, the window alone.
inline QImage renderWithDialog(QWidget& window, QWidget* dialog) {
  QApplication::processEvents();
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(window.palette().color(QPalette::Window));
  QPainter p(&image);
  auto* surface = qobject_cast<PosModalSurface*>(dialog);
  // A dialog over the window paints the window behind it itself, dimmed, then its card.
  if (surface && surface->parentWidget() && surface->parentWidget()->window() == &window) {
    surface->render(&p);
    return image;
  }
  window.render(&p);
  if (!dialog) return image;
  p.fillRect(image.rect(), QColor::fromRgba(0x8A000000));
  if (surface) surface->card()->render(&p, surface->card()->pos());
  return image;
}

}  // namespace pos::test
