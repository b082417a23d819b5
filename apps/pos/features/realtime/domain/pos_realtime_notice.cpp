/*
 * Works out from a notice's own fields which staff step it still waits for, and makes changed
 * copies of it. The with-methods leave the original untouched, so a list that holds the notice has
 * to store the returned copy. A resolved notice fails each requires-predicate as well as isActive.
 */
#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"

#include "apps/pos/features/realtime/domain/pos_realtime_event.h"

namespace pos {

PosRealtimeNotice PosRealtimeNotice::withHiddenFromPopup(bool value) const {
  PosRealtimeNotice copy = *this;
  copy.hiddenFromPopup = value;
  return copy;
}

PosRealtimeNotice PosRealtimeNotice::withSuppressedByManualTransferRequestId(qint64 value) const {
  PosRealtimeNotice copy = *this;
  copy.suppressedByManualTransferRequestId = value;
  return copy;
}

PosRealtimeNotice PosRealtimeNotice::withOrderConfirmationPrint(
    const OrderConfirmationPrintSummary& value) const {
  PosRealtimeNotice copy = *this;
  copy.orderConfirmationPrint = value;
  return copy;
}

PosRealtimeNotice PosRealtimeNotice::withResolved(bool value) const {
  PosRealtimeNotice copy = *this;
  copy.resolved = value;
  return copy;
}

bool PosRealtimeNotice::isOrderNotice() const {
  return eventType == QLatin1String(realtime_event::kOrderCreated);
}

bool PosRealtimeNotice::requiresPaymentBeforeAcceptance() const {
  return isOrderNotice() && orderId > 0 && orderStatus == QLatin1String("submitted") &&
         acceptanceMode == QLatin1String("auto_paid") &&
         (paymentStatus == QLatin1String("unpaid") || paymentStatus == QLatin1String("partial") ||
          paymentStatus == QLatin1String("partially_paid")) &&
         !resolved;
}

// Builds on the payment test so the two can't both hold: a submitted "auto_paid" order that is
// "partial" waits for payment, the same order with "paid" waits for acceptance.
bool PosRealtimeNotice::requiresOrderAcceptance() const {
  return isOrderNotice() && orderId > 0 && orderStatus == QLatin1String("submitted") &&
         !requiresPaymentBeforeAcceptance() && !resolved;
}

bool PosRealtimeNotice::requiresItemBatchDecision() const {
  return eventType == QLatin1String(realtime_event::kItemBatchSubmitted) && orderId > 0 &&
         !batchNo.isEmpty() && batchStatus == QLatin1String("submitted") && !resolved;
}

bool PosRealtimeNotice::requiresManualTransferReview() const {
  return eventType == QLatin1String(realtime_event::kTransferProofSubmitted) &&
         manualTransferRequestId > 0 && !resolved;
}

// An order notice whose status is "accepted" is inactive even while unresolved; other kinds stay
// active until resolved or suppressed.
bool PosRealtimeNotice::isActive() const {
  if (resolved || suppressedByManualTransferRequestId > 0) return false;
  if (isOrderNotice()) return requiresOrderAcceptance() || requiresPaymentBeforeAcceptance();
  return true;
}

// Without the empty check, any two notices of one order that carry no batch would match on "".
bool PosRealtimeNotice::isSameBatchAs(const PosRealtimeNotice& other) const {
  return !batchNo.isEmpty() && batchNo == other.batchNo && orderId == other.orderId;
}

}  // namespace pos
