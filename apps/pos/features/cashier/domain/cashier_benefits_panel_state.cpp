/*
 * Fills the item, order and promotion panels from the ticket and applies the cashier's edits to
 * them. Each `initial` reads a ticket once and returns a panel value of its own, so later edits
 * change that value and not the ticket. Amounts go from minor units to text here and are not
 * parsed back. Edits of the discount fields also clear `feedback`, while the promotion panel can
 * follow a newer ticket through takeTicket.
 */
#include "apps/pos/features/cashier/domain/cashier_benefits_panel_state.h"

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

// With a currency factor of 100 the list is 100, 500, 1000. It always has three entries, which the
// order panel's `initial` relies on when it calls first().
QList<qint64> cashierRoundingUnits(const QString& currency) {
  const qint64 unit = currencyMinorFactor(currency);
  return {unit, unit * 5, unit * 10};
}

namespace {

QString oneMajorUnit(const QString& currency) {
  return minorToMajorString(currencyMinorFactor(currency), currency);
}

}  // namespace

CashierBenefitsItemPanelState CashierBenefitsItemPanelState::initial(const CashierState& ticket,
                                                                     bool hasGiftPermission) {
  CashierBenefitsItemPanelState panel;
  panel.hasGiftPermission = hasGiftPermission;
  if (const TicketLine* selected = ticket.selectedLine()) panel.line = *selected;
  // Points into the panel's own copy of the line. It is null when no line is selected, and the
  // panel then keeps its default mode and reason.
  const TicketLine* line = panel.line ? &*panel.line : nullptr;
  const qint64 discount = line ? line->discountMinor : 0;
  // A gift line stays in gift mode even when it carries a discount.
  if (line && discount > 0 && !line->isGift) panel.mode = CashierItemBenefitMode::discount;
  if (line && !line->giftReasonCode.isEmpty()) panel.giftReasonCode = line->giftReasonCode;
  panel.amountText =
      discount > 0 ? minorToMajorString(discount, ticket.currency) : oneMajorUnit(ticket.currency);
  // Only the code "other" brings the stored reason into the free text field.
  if (line && line->giftReasonCode == QLatin1String("other"))
    panel.customReasonText = line->giftReason;
  if (line) panel.discountReasonText = line->discountReason;
  return panel;
}

void CashierBenefitsItemPanelState::discountInputChanged(const QString& text) {
  amountText = text;
  feedback = false;
}

CashierBenefitsOrderPanelState CashierBenefitsOrderPanelState::initial(const CashierState& ticket) {
  CashierBenefitsOrderPanelState panel;
  panel.roundingUnit = cashierRoundingUnits(ticket.currency).first();
  // Any other adjustment type leaves the panel on its default, `fixed`.
  if (ticket.billAdjustmentType == QLatin1String("percentage"))
    panel.mode = CashierOrderBenefitMode::percentage;
  else if (ticket.billAdjustmentType == QLatin1String("rounding"))
    panel.mode = CashierOrderBenefitMode::rounding;
  panel.amountText = ticket.billAdjustmentMinor >= 1
                         ? minorToMajorString(ticket.billAdjustmentMinor, ticket.currency)
                         : oneMajorUnit(ticket.currency);
  // Basis points become percent: 1000 gives "10", 1250 gives "12.50", and a rate below 1 starts
  // the field at "10".
  const qint64 rate = ticket.billAdjustmentRateBasisPoints;
  if (rate < 1)
    panel.percentageText = QStringLiteral("10");
  else if (rate % 100 == 0)
    panel.percentageText = QString::number(rate / 100);
  else
    panel.percentageText = QString::number(rate / 100.0, 'f', 2);
  panel.reasonText = ticket.billAdjustmentReason.value_or(QString());
  return panel;
}

void CashierBenefitsOrderPanelState::benefitInputChanged() {
  if (shown) feedback = false;
}

void CashierBenefitsOrderPanelState::amountChanged(const QString& text) {
  amountText = text;
  benefitInputChanged();
}

void CashierBenefitsOrderPanelState::percentageChanged(const QString& text) {
  percentageText = text;
  benefitInputChanged();
}

void CashierBenefitsOrderPanelState::reasonChanged(const QString& text) {
  reasonText = text;
  benefitInputChanged();
}

CashierBenefitsPromotionPanelState CashierBenefitsPromotionPanelState::initial(
    const CashierState& ticket) {
  CashierBenefitsPromotionPanelState panel;
  panel.codeText = ticket.promotionCode;
  return panel;
}

bool CashierBenefitsPromotionPanelState::handleCodeChanged(const QString& text) {
  codeText = text;
  return shown;
}

void CashierBenefitsPromotionPanelState::takeTicket(const CashierState& previous,
                                                    const CashierState& next) {
  // Text is compared trimmed and in upper case but kept as typed. If " spring" is typed and the
  // ticket's code becomes "SPRING", the text stays; if it becomes "LUNCH", the text is replaced.
  if (next.promotionCode != previous.promotionCode &&
      posTrim(codeText).toUpper() != next.promotionCode)
    codeText = next.promotionCode;
}

}  // namespace pos
