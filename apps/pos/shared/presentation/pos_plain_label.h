// A wrapping label for text that may come from outside: always plain text.
#pragma once

#include <QString>

class QColor;
class QFont;
class QLabel;
class QWidget;

namespace pos {

QLabel* posPlainLabel(const QString& text, const char* objectName, QWidget* parent);
// The same in a font and an opaque text colour.
QLabel* posPlainLabel(const QString& text, const QFont& font, const QColor& colour,
                      QWidget* parent);

}  // namespace pos
