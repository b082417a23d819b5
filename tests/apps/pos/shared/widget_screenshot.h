// Renders a widget offscreen into build/screenshots/<name>.png for people to look at.
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace pos::test {

inline bool saveScreenshot(const QImage& image, const QString& name) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return image.save(dir + "/" + name + ".png");
}

// The widget, and the pop-ups given drawn where they stand on the screen over it.
inline bool saveWidgetScreenshot(QWidget& widget, const QString& name,
                                 const QList<QWidget*>& popups = {}) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  widget.render(&painter);
  const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
  for (QWidget* popup : popups) popup->render(&painter, popup->mapToGlobal(QPoint(0, 0)) - origin);
  painter.end();
  return saveScreenshot(image, name);
}

}  // namespace pos::test
