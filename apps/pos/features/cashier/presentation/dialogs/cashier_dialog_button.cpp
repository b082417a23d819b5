/*
 * Paints a dialog button in one of three looks and measures it to match. The setters store a value
 * and request a repaint, plus a new layout where the size may change. sizeHint(), heightForWidth()
 * and paintEvent() share iconWidth() and, for wrapped labels, wrappedText(), so measured and
 * painted text agree. A looping animation drives the spinner through angle_ and runs only while
 * the button is busy.
 */
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {
constexpr int kButtonHeight = 40;
constexpr int kButtonIcon = 18;
}  // namespace

CashierDialogButton::CashierDialogButton(Look look, const QString& text, QWidget* parent)
    : QAbstractButton(parent), look_(look), turn_(new QVariantAnimation(this)) {
  setText(text);
  setFont(posFont(14, QFont::Bold));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(900);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toReal();
    update();
  });
}

void CashierDialogButton::setAccent(std::optional<QColor> accent) {
  accent_ = accent;
  update();
}

void CashierDialogButton::setBorder(std::optional<QColor> border) {
  border_ = border;
  update();
}

void CashierDialogButton::setIconName(const QString& materialName) {
  iconName_ = materialName;
  updateGeometry();
  update();
}

void CashierDialogButton::setPosIcon(std::optional<PosIcon> icon) {
  posIcon_ = icon;
  updateGeometry();
  update();
}

void CashierDialogButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy_)
    turn_->start();
  else
    turn_->stop();
  update();
}

QColor CashierDialogButton::fillColour() const {
  // Disabled comes before the accent, so a disabled filled button is grey whatever accent was set.
  if (look_ != Look::filled) return Qt::white;
  if (!isEnabled()) return QColor(0xFFE2E5EC);
  return accent_.value_or(QColor::fromRgba(CashierSkinTheme::of(this).primary));
}

QColor CashierDialogButton::inkColour() const {
  if (look_ == Look::filled) return isEnabled() ? QColor(Qt::white) : QColor(0xFF9AA3B2);
  if (!isEnabled()) return QColor(0xFF9E9E9E);
  return accent_.value_or(QColor::fromRgba(CashierSkinTheme::of(this).ink));
}

void CashierDialogButton::setWrapsText(bool wraps) {
  wraps_ = wraps;
  // A fixed height would cap the button at one line.
  QSizePolicy policy = sizePolicy();
  policy.setVerticalPolicy(wraps ? QSizePolicy::Minimum : QSizePolicy::Fixed);
  policy.setHeightForWidth(wraps);
  setSizePolicy(policy);
  updateGeometry();
}

int CashierDialogButton::iconWidth() const { return hasIcon() ? kButtonIcon + 6 : 0; }

// Where the label's lines lie in a button `width` wide.
QRect CashierDialogButton::wrappedText(int width) const {
  // The 20 pixels are the side margins, 10 each, and paintEvent() subtracts the same; a change in
  // one place alone would break lines differently from how they were measured.
  const int available = std::max(1, width - 20 - iconWidth());
  return QFontMetrics(font()).boundingRect(QRect(0, 0, available, QWIDGETSIZE_MAX),
                                           Qt::TextWordWrap | Qt::TextWrapAnywhere, text());
}

// Independent of busy_, so the spinner does not resize the button. With an icon, a 100-pixel text
// gives 100 + 24 + 28 = 152; a 20-pixel text without one gives 48, raised to 72.
QSize CashierDialogButton::sizeHint() const {
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  return {std::max(72, textWidth + iconWidth() + 28), kButtonHeight};
}

QSize CashierDialogButton::minimumSizeHint() const {
  // A wrapping button may be narrowed to 72 pixels, since it can grow downwards; the others ask
  // for room for the whole label.
  return wraps_ ? QSize(72, kButtonHeight) : sizeHint();
}

int CashierDialogButton::heightForWidth(int width) const {
  if (!wraps_) return kButtonHeight;
  // Text 51 pixels high gives 71; a single line of 17 gives 37 and is raised to 40.
  return std::max(kButtonHeight, wrappedText(width).height() + 20);
}

void CashierDialogButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  if (look_ == Look::filled) {
    p.fillPath(shape, fillColour());
  } else if (look_ == Look::outlined) {
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(border_.value_or(QColor::fromRgba(CashierSkinTheme::of(this).border)), 1));
    p.drawPath(shape);
  }
  if (isDown() || hasFocus()) p.fillPath(shape, QColor(0, 0, 0, isDown() ? 24 : 10));
  const QColor ink = inkColour();
  if (busy_) {
    const QRectF arc(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, anticlockwise, so the negative angle turns the
    // arc clockwise. It spans 270 degrees.
    p.drawArc(arc, static_cast<int>(-angle_ * 16), 270 * 16);
    return;
  }
  const QFontMetrics metrics(font());
  const int icon = iconWidth();
  const int available = std::max(0, width() - 20 - icon);
  // A label that fits stays on one line even when wrapping is allowed; without wrapping, one that
  // is too long ends in an ellipsis.
  const bool wrapped = wraps_ && metrics.horizontalAdvance(text()) > available;
  const QString shown = wrapped ? text() : metrics.elidedText(text(), Qt::ElideRight, available);
  const int contentWidth =
      icon + (wrapped ? wrappedText(width()).width() : metrics.horizontalAdvance(shown));
  // Centres icon and text as one block: in a 200-pixel button, 24 + 100 leaves 76, so the icon
  // starts at 38 and the text at 62.
  qreal x = (width() - contentWidth) / 2.0;
  const QRectF iconBox(x, (height() - kButtonIcon) / 2.0, kButtonIcon, kButtonIcon);
  // The setters do not clear each other's icon; if both are set, posIcon_ is the one drawn.
  if (posIcon_)
    paintPosIcon(p, *posIcon_, iconBox, ink);
  else if (!iconName_.isEmpty())
    paintCashierIcon(p, iconName_, iconBox, ink);
  x += icon;
  p.setPen(ink);
  p.setFont(font());
  const int flags =
      Qt::AlignVCenter | Qt::AlignLeft | (wrapped ? Qt::TextWordWrap | Qt::TextWrapAnywhere : 0);
  // Wrapped text must get exactly the width it was measured with, or its lines would break
  // elsewhere and miss the reserved height.
  p.drawText(QRectF(x, 0, wrapped ? available : width() - x, height()), flags, shown);
}

}  // namespace pos

#include "moc_cashier_dialog_button.cpp"
