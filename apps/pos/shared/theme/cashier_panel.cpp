/*
 * Paints the framed panel, its header bar, the info chip and the tinted box by hand, each in its
 * own paintEvent. The panel, header and chip ask CashierSkinTheme::of for the skin on every paint
 * and keep no copy, so a skin change needs only a repaint; the tinted box keeps the colours it was
 * built with. Margins and size hints reserve the room that the paint code then draws into, so the
 * numbers on both sides have to change together.
 */
#include "apps/pos/shared/theme/cashier_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Moves each channel the fraction `t` of its remaining way to white and keeps alpha. Red 102 at
// 0.14 becomes 102 + 153 * 0.14, about 123.
QColor towardsWhite(QRgb c, double t) {
  const QColor base = QColor::fromRgba(c);
  return QColor::fromRgbF(base.redF() + (1 - base.redF()) * t,
                          base.greenF() + (1 - base.greenF()) * t,
                          base.blueF() + (1 - base.blueF()) * t, base.alphaF());
}

constexpr int kChipPadH = 8;
constexpr int kChipIcon = 14;
constexpr int kChipGap = 5;

}  // namespace

CashierPanel::CashierPanel(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  // One pixel on each side keeps the child from covering the border that paintEvent draws.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  // Adding the child to the layout makes the panel its parent and so its owner; a null child
  // leaves an empty frame.
  if (child) layout->addWidget(child);
}

void CashierPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(CashierSkinTheme::of(this).border), 1));
  p.setBrush(Qt::white);
  // The half-pixel inset centres the one-pixel pen on the outermost pixels. At a width of 100 the
  // line runs from 0.5 to 99.5 and its stroke covers 0 to 100, so no edge is clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

CashierPanelHeader::CashierPanelHeader(PosIcon icon, const QString& title,
                                       const QString& trailingText, QWidget* trailing,
                                       QWidget* parent)
    : QWidget(parent), icon_(icon), title_(new PosElidedLabel(title, this)) {
  setFixedHeight(48);
  auto* row = new QHBoxLayout(this);
  // The left margin of 43 is the icon's offset of 14, its size of 19 and a gap of 10. paintEvent
  // draws the icon into that strip.
  row->setContentsMargins(14 + 19 + 10, 0, 14, 0);
  title_->setFont(posFont(16, 800));
  title_->setColor(Qt::white);
  // The title takes the spare width and elides when there is little, so trailing content keeps its
  // place.
  row->addWidget(title_, 1);
  if (trailing) {
    row->addWidget(trailing);
  } else if (!trailingText.isEmpty()) {
    auto* text = new QLabel(this);
    // Plain text stops QLabel from detecting rich text, so tags in the string show as typed.
    text->setTextFormat(Qt::PlainText);
    text->setText(trailingText);
    text->setFont(posFont(13, 700));
    text->setStyleSheet("color: white;");
    row->addWidget(text);
  }
}

void CashierPanelHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), towardsWhite(CashierSkinTheme::of(this).primary, 0.14));
  paintPosIcon(p, icon_, QRectF(14, (height() - 19) / 2.0, 19, 19), Qt::white);
}

CashierInfoChip::CashierInfoChip(const QString& label, PosIcon icon, bool wrap, QWidget* parent)
    : QWidget(parent), label_(label), icon_(icon), wrap_(wrap) {
  setFont(posFont(12, 800));
  // Maximum lets a layout squeeze the chip below its hint but not stretch it past its label.
  setSizePolicy(QSizePolicy::Maximum, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  if (!wrap) setFixedHeight(24);
}

QSize CashierInfoChip::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(label_);
  // A wrapping chip asks for its height at a width so large that a normal label fits on one line.
  // The width is 35 pixels of padding, icon and gap, plus the label and one spare pixel: 96 for a
  // label of 60.
  return {kChipPadH * 2 + kChipIcon + kChipGap + textWidth + 1, wrap_ ? heightForWidth(10000) : 24};
}

QSize CashierInfoChip::minimumSizeHint() const {
  return {
      kChipPadH * 2 + kChipIcon + kChipGap + fontMetrics().horizontalAdvance(QStringLiteral("…")),
      24};
}

int CashierInfoChip::heightForWidth(int width) const {
  if (!wrap_) return 24;
  // Keeps the width positive for a very narrow chip: 30 - 35 would be -5 and becomes 1.
  const int textWidth = qMax(1, width - kChipPadH * 2 - kChipIcon - kChipGap);
  // A label on one line keeps the chip's own height, whatever the font's line spacing.
  if (fontMetrics().horizontalAdvance(label_) <= textWidth) return 24;
  // The rectangle is tall enough not to limit the wrapped height. The 8 added below is the 4
  // pixels paintEvent leaves above and below the text, so 32 pixels of text give a chip of 40.
  const QRect r =
      fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, label_);
  return qMax(24, r.height() + 8);
}

void CashierInfoChip::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(skin.border), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  paintPosIcon(p, icon_, QRectF(kChipPadH, (height() - kChipIcon) / 2.0, kChipIcon, kChipIcon),
               QColor::fromRgba(skin.primary));
  p.setPen(QColor::fromRgba(skin.ink));
  // Has the same width as the text width in heightForWidth; if they differed, the text could wrap
  // into more lines than the height allows for.
  const QRect textRect(kChipPadH + kChipIcon + kChipGap, 0,
                       width() - 2 * kChipPadH - kChipIcon - kChipGap, height());
  if (wrap_) {
    p.drawText(textRect.adjusted(0, 4, 0, -4), Qt::AlignVCenter | Qt::TextWordWrap, label_);
  } else {
    p.drawText(textRect, Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width()));
  }
}

// Does not call QFrame's own paintEvent, so a frame style set on the box is not drawn.
void PosTintedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border_, 1));
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace pos

#include "moc_cashier_panel.cpp"
