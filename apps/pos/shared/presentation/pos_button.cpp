/*
 * Measures and paints the button looks in shared routines, with the skin looked up at each
 * repaint. The look is fixed at construction, where it picks the font; the size hints and the
 * painting later branch on the same value. The hint and the painting each add up icon, gap and
 * text themselves, so a change to one of these widths belongs in both.
 */
#include "apps/pos/shared/presentation/pos_button.h"

#include <QPainter>

#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

PosButton::PosButton(Look look, const QString& text, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
  setText(text);
  // Touch surfaces: focus stays with the dialog that handles the hardware keys.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  switch (look) {
    case Look::characterKey:
    case Look::actionKey:
      setFont(posFont(16, 900));
      // The text width does not drive the layout here: a key takes whatever width its row gives it
      // and keeps a fixed height.
      setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      break;
    case Look::quickChoice:
      setFont(posFont(13, 700));
      break;
    default:
      setFont(posFont(14, 700));
      break;
  }
}

void PosButton::setPosIcon(std::optional<PosIcon> icon) {
  icon_ = icon;
  // An icon widens the hint as well as changing the picture, so the layout is told along with the
  // repaint.
  updateGeometry();
  update();
}

void PosButton::setFaceFont(const QFont& font) {
  setFont(font);
  updateGeometry();
}

// A filled button with an icon and a 60 wide label asks for 60 + 28 + 32 = 120; with a 30 wide
// label and no icon the floor of 88 wins over 62.
QSize PosButton::sizeHint() const {
  const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
  const int iconWidth = icon_ ? 20 + (text().isEmpty() ? 0 : 8) : 0;
  switch (look_) {
    case Look::headerIcon:
    case Look::headerIconOnAccent:
      return {40, 40};
    case Look::quickChoice:
      return {textWidth + iconWidth + 24, 36};
    case Look::characterKey:
    case Look::actionKey:
      return {qMax(40, textWidth + iconWidth + 8), 46};
    default:
      return {qMax(88, textWidth + iconWidth + 32), 42};
  }
}

QSize PosButton::minimumSizeHint() const {
  if (look_ == Look::characterKey || look_ == Look::actionKey) return {16, 32};
  return sizeHint();
}

void PosButton::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side, so the 1 wide outline falls on whole pixels and is not clipped
  // at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = Qt::white, outline = Qt::transparent, ink(0xFF182436);
  const bool enabled = isEnabled();
  switch (look_) {
    case Look::filled:
      fill = enabled ? QColor::fromRgba(skin.primary) : QColor(0xFFE2E5EC);
      ink = enabled ? QColor(Qt::white) : QColor(0xFF9AA3B2);
      break;
    case Look::outlined:
      outline = QColor::fromRgba(skin.border);
      ink = enabled ? QColor::fromRgba(skin.ink) : QColor(0xFF9E9E9E);
      break;
    case Look::quickChoice:
      outline = QColor::fromRgba(skin.border);
      ink = enabled ? QColor::fromRgba(skin.primaryDeep) : QColor(0xFF9E9E9E);
      break;
    case Look::characterKey:
      outline = posWithOpacity(skin.primary, 0.22);
      ink = QColor(0xFF182436);
      break;
    case Look::actionKey:
      fill = QColor(0xFFF7F9FC);
      outline = QColor::fromRgba(skin.border);
      ink = QColor(0xFF64748B);
      break;
    case Look::headerIcon:
      fill = Qt::transparent;
      ink = QColor(0xFF64748B);
      break;
    case Look::headerIconOnAccent:
      fill = Qt::transparent;
      ink = Qt::white;
      break;
  }
  // Darkening leaves the alpha alone, so a transparent face would show no press; it gets a faint
  // black veil instead.
  if (isDown())
    fill = fill == Qt::transparent ? posWithOpacity(0xFF000000, 0.08) : fill.darker(108);
  const bool round = look_ == Look::headerIcon || look_ == Look::headerIconOnAccent;
  p.setPen(outline == Qt::transparent ? Qt::NoPen : QPen(outline, 1));
  p.setBrush(fill);
  if (round) {
    p.drawEllipse(box);
  } else {
    p.drawRoundedRect(box, 6, 6);
  }
  const QString label = text();
  const int iconSize = round ? 22 : 20;
  const int textWidth = label.isEmpty() ? 0 : fontMetrics().horizontalAdvance(label);
  const int gap = icon_ && !label.isEmpty() ? 8 : 0;
  // The cap keeps x at 4 or more when the label is too long. At width 100 with an icon and a 100
  // wide label, min(92, 128) gives x = 4, the text starts at 32 and is elided to 64.
  const int contentWidth = qMin(width() - 8, (icon_ ? iconSize : 0) + gap + textWidth);
  qreal x = (width() - contentWidth) / 2.0;
  if (icon_) {
    paintPosIcon(p, *icon_, QRectF(x, (height() - iconSize) / 2.0, iconSize, iconSize), ink);
    x += iconSize + gap;
  }
  if (!label.isEmpty()) {
    p.setPen(ink);
    const QRectF textBox(x, 0, width() - x - 4, height());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(textBox.width())));
  }
}

}  // namespace pos

#include "moc_pos_button.cpp"
