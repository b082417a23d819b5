#include "apps/pos/shared/presentation/pos_plain_label.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QTextDocument>

namespace pos {

QLabel* posPlainLabel(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* posPlainLabel(const QString& text, const QFont& font, const QColor& colour,
                      QWidget* parent) {
  QLabel* label = posPlainLabel(text, "", parent);
  label->setFont(font);
  // A style sheet, not the palette: a parent's style sheet would override a palette colour.
  label->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  return label;
}

QString posPlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace pos
