// A wrapping label for text that may come from outside: always plain text. Tooltips, which Qt
// renders as rich text whenever a text looks like it, go through posPlainToolTip.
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

// A tooltip that shows `text` exactly as it is: unchanged unless Qt would take it for rich
// text, then escaped (spaces and line breaks kept).
QString posPlainToolTip(const QString& text);

}  // namespace pos
