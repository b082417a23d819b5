/*
 * Paints the payment method cards and builds the strip of chips for the ticket's member and
 * benefits. A card's look hangs on one number from 0 to 1: setSelected() fades it from its present
 * value, and paintEvent() blends colours, border and shadow by it. A tap just runs the callback
 * given to the constructor; the selection changes when setSelected() is called. The strip creates
 * its chips once, in its constructor, so a changed ticket needs a new strip.
 */
#include "apps/pos/features/checkout/presentation/checkout_payment_method_card.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include "apps/pos/features/checkout/application/settlement_ticket.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kCardWidth = 142;
constexpr int kCardHeight = 66;
constexpr int kMethodIcon = 25;
constexpr int kChipTextWidth = 280;

// Blends each channel in a straight line, alpha included: 0 gives `a`, 1 gives `b`, and a channel
// going from 1.0 to 0.2 is 0.6 at half way.
QColor mixed(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(
      a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
      a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Up to two lines of `text` in `width`, the second cut with an ellipsis.
QStringList twoLines(const QString& text, const QFont& font, int width) {
  QStringList lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  int start = 0;
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // After the loop this is where the last line laid out begins, which the ellipsis step needs.
    start = line.textStart();
    lines.append(text.mid(start, line.textLength()).trimmed());
  }
  // A third line is asked for just to learn whether text is left over. If so, the last line is
  // made again from everything after its start, so the ellipsis stands for all the remaining text
  // and not just for that line's own words.
  const bool more = layout.createLine().isValid();
  layout.endLayout();
  if (more && !lines.isEmpty())
    lines.last() = QFontMetrics(font).elidedText(text.mid(start), Qt::ElideRight, width);
  return lines;
}

class SummaryChip : public QWidget {
 public:
  SummaryChip(PosIcon icon, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 10, 4);
    row->setSpacing(6);
    auto* glyph = new QLabel(this);
    glyph->setPixmap(posIcon(icon, QColor::fromRgb(CashierSkinTheme::of(parent).primaryDeep), 16)
                         .pixmap(16, 16));
    // Icon and text keep their sizes; room the chip gets beyond them stays after the text, so
    // the text never slides past the chip's end.
    glyph->setFixedSize(16, 16);
    row->addWidget(glyph);
    auto* label = new PosElidedLabel(text, this);
    label->setObjectName(QStringLiteral("settlement-summary-chip-text"));
    label->setFont(posFont(13, QFont::DemiBold));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Measured after the font is set, since the width depends on it. A text 100 wide gets 102,
    // while one of 300 is held at kChipTextWidth, 280.
    const int natural = QFontMetrics(label->font()).horizontalAdvance(text) + 2;
    label->setFixedWidth(qMin(natural, kChipTextWidth));
    row->addWidget(label);
    row->addStretch();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this), Qt::NoPen, Qt::white, 14);
  }
};

}  // namespace

// A card created as selected starts with look 1, so it appears finished and fades on later changes
// only. An empty `onTap` is allowed.
CheckoutPaymentMethodCard::CheckoutPaymentMethodCard(CheckoutPaymentMethod method, bool selected,
                                                     const QString& language,
                                                     std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      method_(std::move(method)),
      // A stock method reads in the cashier's language; a restaurant's own name as it is.
      label_(posPaymentMethodName(language, method_.code, method_.name)),
      selected_(selected),
      look_(selected ? 1.0 : 0.0),
      fade_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("payment-method-%1").arg(method_.id));
  // Not checkable, so a click cannot toggle the button; selected_ alone holds the selection.
  setCheckable(false);
  setCursor(Qt::PointingHandCursor);
  // Falls back to the method's own name, before the label is used as the accessible name.
  if (label_.isEmpty()) label_ = method_.name;
  setAccessibleName(label_);
  setFixedSize(kCardWidth, kCardHeight);
  fade_->setDuration(120);
  // Each step of the fade stores the look and asks for a repaint.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    look_ = value.toReal();
    update();
  });
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

void CheckoutPaymentMethodCard::setSelected(bool selected) {
  // A repeated value starts no fade and sends no accessibility event.
  if (selected == selected_) return;
  selected_ = selected;
  fade_->stop();
  // Starting from the present look avoids a jump when the selection is reversed mid-fade: a card
  // at 0.4 goes back to 0 from 0.4, not from 1.
  fade_->setStartValue(look_);
  fade_->setEndValue(selected ? 1.0 : 0.0);
  fade_->start();
  // Qt reports no checked change for a button that is not checkable, so assistive tools are told
  // here.
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

QSize CheckoutPaymentMethodCard::sizeHint() const { return {kCardWidth, kCardHeight}; }

// Paints from back to front: shadow, body, icon, text and focus ring.
void CheckoutPaymentMethodCard::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves 138 by 61 of the 142 by 66 card. The extra pixel at the bottom makes room for the
  // shadow, which is drawn 1.5 lower.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -3);
  if (look_ > 0) {
    QColor shadow = QColor::fromRgba(skin.shadow);
    shadow.setAlphaF(shadow.alphaF() * 0.5 * look_);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(box.translated(0, 1.5), 12, 12);
  }
  const QColor accent = QColor::fromRgb(skin.primary);
  const QColor tint = mixed(Qt::white, accent, 0.12);
  p.setBrush(mixed(Qt::white, tint, look_));
  // The border goes from grey to the accent colour while its width grows from 1 to 1.5.
  p.setPen(QPen(mixed(QColor(0xD0, 0xD5, 0xDD), accent, look_), 1.0 + 0.5 * look_));
  p.drawRoundedRect(box, 12, 12);
  const QColor ink = mixed(QColor::fromRgb(skin.ink), QColor::fromRgb(skin.primaryDeep), look_);
  const QRect iconBox(int(box.left()) + 12, int(box.center().y()) - kMethodIcon / 2, kMethodIcon,
                      kMethodIcon);
  checkoutPaymentMethodIcon(method_, ink, kMethodIcon).paint(&p, iconBox);
  QFont font = posFont(13, QFont::Bold);
  p.setFont(font);
  p.setPen(ink);
  // QRect::right() is the last pixel inside the box. The icon covers 14 to 38, so the text starts
  // at 47 and has 85 pixels up to the margin of 8.
  const int textLeft = iconBox.right() + 9;
  const int textWidth = int(box.right()) - 8 - textLeft;
  const QStringList lines = twoLines(label_, font, textWidth);
  const int lineHeight = QFontMetrics(font).height();
  // Centres the block as a whole, whether it has one line or two.
  int y = int(box.center().y()) - lineHeight * int(lines.size()) / 2;
  for (const QString& line : lines) {
    p.drawText(QRect(textLeft, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += lineHeight;
  }
  if (hasFocus()) {
    p.setPen(QPen(accent, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(3, 3, -3, -3), 9, 9);
  }
}

// An id of 0 or less counts as no member; the empty text makes the summary leave the chip out.
QString settlementMemberChipText(const SettlementTicket& state) {
  if (state.memberId <= 0) return {};
  return posT(state.langCode, "member.selected",
              {{"member", state.memberDisplayLabel},
               {"points", QString::number(state.memberPointsBalance)}});
}

// A count of 2 with the code SAVE gives the discount word, SAVE and 2, joined by dots. A coupon
// adds its label but does not bring up the chip alone: that takes a count above 0 or a promotion
// code.
QString settlementBenefitChipText(const SettlementTicket& state) {
  const qint64 count = state.benefitCount;
  if (count <= 0 && state.promotionCode.isEmpty()) return {};
  QStringList parts{posT(state.langCode, "cashier.discount")};
  if (!state.promotionCode.isEmpty()) parts.append(state.promotionCode);
  const QString coupon = state.memberCouponDisplayLabel;
  if (state.memberCouponId > 0 && !coupon.isEmpty()) parts.append(coupon);
  if (count > 0) parts.append(QString::number(count));
  return parts.join(QStringLiteral(" · "));
}

// Repeats the conditions under which the two chip texts are filled. Change them together, or the
// strip may appear without chips or stay hidden although it has some.
bool settlementShowsBenefitsSummary(const SettlementTicket& state) {
  return state.memberId > 0 || state.benefitCount > 0 || !state.promotionCode.isEmpty();
}

SettlementBenefitsSummary::SettlementBenefitsSummary(const SettlementTicket& state, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("settlement-member-benefit-summary"));
  auto* flow = new TicketFlowLayout(this, 8);
  flow->setContentsMargins(10, 10, 10, 10);
  const QString member = settlementMemberChipText(state);
  if (!member.isEmpty()) flow->addWidget(new SummaryChip(PosIcon::badge, member, this));
  const QString benefit = settlementBenefitChipText(state);
  if (!benefit.isEmpty()) flow->addWidget(new SummaryChip(PosIcon::savings, benefit, this));
}

void SettlementBenefitsSummary::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(posWithOpacity(skin.primary, 0.06));
  p.setPen(QPen(posWithOpacity(skin.primary, 0.22), 1));
  // The half pixel inset keeps the one pixel border wholly inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace pos

#include "moc_checkout_payment_method_card.cpp"
