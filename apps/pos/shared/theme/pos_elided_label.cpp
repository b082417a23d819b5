/*
 * Keeps the whole text and works out the cut version on each paint, so a resize needs no extra
 * step and text() and the accessible name stay complete.
 */
#include "apps/pos/shared/theme/pos_elided_label.h"

#include <QPainter>

namespace pos {

PosElidedLabel::PosElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text) {
  // Ignored makes layouts disregard the hinted width, so a long text cannot widen its row; the
  // height stays at one line of the font.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void PosElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  // The width hint depends on the text, so layouts have to ask again.
  updateGeometry();
  update();
}

void PosElidedLabel::setColor(const QColor& colour) {
  colour_ = colour;
  update();
}

void PosElidedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QString PosElidedLabel::shownText() const {
  // Line breaks in outside text must not make a second line.
  QString line = text_;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return fontMetrics().elidedText(line, Qt::ElideRight, width());
}

QSize PosElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_) + 2, fontMetrics().height()};
}

// Zero width lets the label shrink to nothing.
QSize PosElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void PosElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(colour_);
  p.setFont(font());
  // drawText with a plain QString never interprets markup.
  p.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shownText());
}

}  // namespace pos

#include "moc_pos_elided_label.cpp"
