#include "apps/pos/shared/presentation/pos_plain_label.h"

#include <QLabel>

namespace pos {

QLabel* posPlainLabel(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace pos
