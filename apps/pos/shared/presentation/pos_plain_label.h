// A wrapping label for text that may come from outside: always plain text.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace pos {

QLabel* posPlainLabel(const QString& text, const char* objectName, QWidget* parent);

}  // namespace pos
