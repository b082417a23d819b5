// One notice the terminal keeps for an event that needs a person's attention, and the
// predicates the shelf, the actions and the reconciliation read from it.
#pragma once

#include <QDateTime>
#include <QString>

#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"

namespace pos {

struct PosRealtimeNotice {
  qint64 eventId = 0;  // negative for a notice rebuilt from the service's lists
  QString eventType;   // the notice's kind
  QString title;
  QString message;  // also what is spoken
  QDateTime createdAt;
  QString tableName;
  QString orderLabel;
  qint64 orderId = 0;
  QString orderStatus;
  QString paymentStatus;
  QString acceptanceMode;
  qint64 totalMinor = 0;
  QString currency;
  qint64 waiterCallId = 0;
  qint64 manualTransferRequestId = 0;
  QString transferReference;
  QString batchNo;
  qint64 batchSequence = 0;
  QString batchStatus;
  qint64 itemCount = 0;
  qint64 batchTotalMinor = 0;
  QString priority = QStringLiteral("normal");
  bool requiresAction = false;
  // Only these four change after the notice is made.
  bool hiddenFromPopup = false;
  qint64 suppressedByManualTransferRequestId = 0;
  OrderConfirmationPrintSummary orderConfirmationPrint;
  bool resolved = false;

  PosRealtimeNotice withHiddenFromPopup(bool value) const;
  PosRealtimeNotice withSuppressedByManualTransferRequestId(qint64 value) const;
  PosRealtimeNotice withOrderConfirmationPrint(const OrderConfirmationPrintSummary& value) const;
  PosRealtimeNotice withResolved(bool value) const;

  bool isOrderNotice() const;
  bool requiresPaymentBeforeAcceptance() const;
  bool requiresOrderAcceptance() const;
  bool requiresItemBatchDecision() const;
  bool requiresManualTransferReview() const;
  bool isActive() const;
  // The same add-on batch: batch numbers count within their order.
  bool isSameBatchAs(const PosRealtimeNotice& other) const;

  bool operator==(const PosRealtimeNotice&) const = default;
};

}  // namespace pos
