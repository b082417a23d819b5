/*
 * Derives the ticket's name and its pending-recovery kind from the cashier state alone.
 */
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QString cashierTicketLabel(const CashierState& state) {
  return state.appendOrderId > 0 ? state.ticketNo : posT(state.langCode, "ticket.new");
}

CashierLoadedRecoveryKind cashierLoadedRecoveryKind(const CashierState& state) {
  // The order of these tests is the priority: with membership and coupon redeem both pending,
  // membership is reported.
  if (state.loadedManualBenefitRecoveryPending) return CashierLoadedRecoveryKind::manualBenefit;
  if (state.loadedMembershipRecoveryPending) return CashierLoadedRecoveryKind::membership;
  if (state.loadedPromotionCodeRecoveryPending) return CashierLoadedRecoveryKind::promotionCode;
  if (state.loadedCouponRedeemRecoveryPending) return CashierLoadedRecoveryKind::couponRedeem;
  // Also the answer when no flag is set, so the kind means something only while a recovery is
  // pending.
  return CashierLoadedRecoveryKind::couponVoid;
}

QString cashierLoadedRecoveryNotice(const CashierState& state, QStringView langCode) {
  return cashierLoadedRecoveryNotice(cashierLoadedRecoveryKind(state), langCode);
}

}  // namespace pos
