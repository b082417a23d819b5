/*
 * Works out what an order collected as a whole still owes, picks its short reference and checks
 * the figures of order and bill.
 */
#include "apps/pos/features/checkout/domain/checkout_order.h"

namespace pos {

qint64 CheckoutOrderCollection::netPaidMinor() const {
  // Plain 64-bit arithmetic is enough because strict reading keeps each figure between 0 and 2^53
  // - 1.
  return paidMinor - prepaymentRefundAppliedMinor - prepaymentRefundRecollectibleMinor;
}

qint64 CheckoutOrderCollection::dueMinor() const { return totalMinor - netPaidMinor(); }

QString checkoutOperationalReference(const CheckoutBill* bill, const CheckoutOrder* order) {
  if (order) {
    const QString orderNo = order->orderNo.trimmed();
    if (!orderNo.isEmpty()) return orderNo;
  }
  if (bill) return bill->billNo.trimmed();
  return {};
}

bool checkoutFiguresAgree(const CheckoutOrder* order, const CheckoutBill* bill) {
  // An order without a priced figure has nothing to compare and passes.
  if (order && order->pricedMinor && *order->pricedMinor != order->totalMinor) return false;
  return !bill || bill->figuresAgree();
}

}  // namespace pos
