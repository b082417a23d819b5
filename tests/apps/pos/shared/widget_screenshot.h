// Renders a widget offscreen into build/screenshots/<name>.png for people to look at.
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace pos::test {

inline bool saveWidgetScreenshot(QWidget& widget, const QString& name) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  widget.render(&painter);
  painter.end();
  return image.save(dir + "/" + name + ".png");
}

}  // namespace pos::test
