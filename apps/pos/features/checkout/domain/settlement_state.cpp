/*
 * Decides from an order and bill what a settlement collects, how much is due and whether it still
 * holds work. A bill takes precedence throughout; an order is collected as a whole only without
 * one, and only when its collection data passes every consistency check.
 */
#include "apps/pos/features/checkout/domain/settlement_state.h"

namespace pos {

// The switch has no default, so compilers can warn when a new phase lacks a name; a value outside
// the enum gives an empty string.
QString settlementPhaseName(SettlementPhase phase) {
  switch (phase) {
    case SettlementPhase::idle:
      return QStringLiteral("idle");
    case SettlementPhase::preparing:
      return QStringLiteral("preparing");
    case SettlementPhase::ready:
      return QStringLiteral("ready");
    case SettlementPhase::submitting:
      return QStringLiteral("submitting");
    case SettlementPhase::awaitingPayment:
      return QStringLiteral("awaitingPayment");
    case SettlementPhase::succeeded:
      return QStringLiteral("succeeded");
    case SettlementPhase::failed:
      return QStringLiteral("failed");
    case SettlementPhase::reconciliationRequired:
      return QStringLiteral("reconciliationRequired");
  }
  return {};
}

bool checkoutOrderUsesOrderCollection(const CheckoutOrder& order) {
  if (!order.orderCollection) return false;
  const CheckoutOrderCollection& c = *order.orderCollection;
  if (c.fiscalDocumentId <= 0) return false;
  if (c.paidMinor < 0 || c.prepaymentRefundAppliedMinor < 0 ||
      c.prepaymentRefundRecollectibleMinor < 0)
    return false;
  // A refund of the prepayment is either applied or to be collected again; data claiming both is
  // refused.
  if (c.prepaymentRefundAppliedMinor > 0 && c.prepaymentRefundRecollectibleMinor > 0) return false;
  if (c.prepaymentRefundRecollectibleMinor > 0 &&
      order.status.toLower() == QLatin1String("completed"))
    return false;
  // Net paid must lie within 0 and a positive total, so the amount due cannot come from an
  // overpaid or empty order.
  if (c.netPaidMinor() < 0 || order.totalMinor <= 0 || order.totalMinor < c.netPaidMinor())
    return false;
  // The collection must describe this very order in the same currency and total; a mismatch rules
  // it out.
  if (c.orderId != order.id || c.currency != order.currency || c.totalMinor != order.totalMinor)
    return false;
  // An order that has any bill is settled through its bills, which keeps the same money from being
  // asked for twice.
  return order.billIds.isEmpty() && order.activeBillIds.isEmpty();
}

bool checkoutOrderIsPayable(const CheckoutOrder& order) {
  const QString status = order.status.toLower();
  if (status == QLatin1String("cancelled") || status == QLatin1String("rejected") ||
      status == QLatin1String("voided") || status == QLatin1String("closed"))
    return false;
  const bool collection = checkoutOrderUsesOrderCollection(order);
  if (status == QLatin1String("completed") && !collection) return false;
  // After a prepayment refund the amount due decides, not the payment status: an order marked
  // "refunded" is still payable while something is due.
  if (collection && order.orderCollection->prepaymentRefundAppliedMinor +
                            order.orderCollection->prepaymentRefundRecollectibleMinor >
                        0)
    return order.orderCollection->dueMinor() > 0;
  // Statuses not listed here count as payable.
  const QString payment = order.paymentStatus.toLower();
  return payment != QLatin1String("paid") && payment != QLatin1String("partially_refunded") &&
         payment != QLatin1String("refunded");
}

bool checkoutOrderSupportsAutomaticTableClear(const CheckoutOrder& order) {
  return order.orderType.toLower() == QLatin1String("dine_in") &&
         order.checkoutMode.toLower() == QLatin1String("postpaid") && order.tableSessionPartyId > 0;
}

bool SettlementState::usesOrderCollection() const {
  // The bill is tested first, so once one is loaded the order's collection is no longer used.
  return !bill && order && checkoutOrderUsesOrderCollection(*order);
}

qint64 SettlementState::dueMinor() const {
  if (bill) return bill->dueMinor();
  // Reads the collection without the consistency checks, so an amount here does not by itself mean
  // there is a collection source.
  if (order && order->orderCollection) return order->orderCollection->dueMinor();
  return 0;
}

qint64 SettlementState::collectionOrderId() const { return usesOrderCollection() ? order->id : 0; }

bool SettlementState::hasCollectionSource() const { return bill || usesOrderCollection(); }

QString SettlementState::currency() const {
  if (bill) return bill->currency;
  if (order) return order->currency;
  return {};
}

bool SettlementState::holdsSettlement() const {
  // A failed phase holds nothing, whereas one awaiting reconciliation does, since its outcome is
  // still unknown.
  return phase == SettlementPhase::preparing || phase == SettlementPhase::submitting ||
         phase == SettlementPhase::awaitingPayment ||
         phase == SettlementPhase::reconciliationRequired;
}

}  // namespace pos
