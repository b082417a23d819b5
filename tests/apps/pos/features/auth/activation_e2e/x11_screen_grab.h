// What is on an X screen inside a rectangle, as a user sees it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

namespace pos::testing {

QImage grabX11Window(const QString& display, QPoint position, QSize size);

}  // namespace pos::testing
