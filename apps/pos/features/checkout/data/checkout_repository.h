// Checkout's only way to the service: orders, bills, methods, policies, previews, payments,
// guest checks, splits, merges, adjustments and refunds. No operation throws; every failure is
// a CheckoutFailureResult.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_values.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/checkout/domain/checkout_split_input.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"

namespace pos {

// Awaiting the task gives a result that is either a value or a failure, so callers inspect it
// instead of catching exceptions.
template <class T>
using CheckoutTask = QCoro::Task<CheckoutResult<T>>;

// Strings, lists and commands are passed by value because a coroutine copies such parameters into
// its frame; a reference could dangle once the caller's temporary is gone. Default arguments
// follow the static type of the call, so an override that restates one, as for orderId in
// getCollectionCommand, must keep the same 0. Several ids are plain qint64, so swapped arguments
// still compile.
class CheckoutRepository {
 public:
  virtual ~CheckoutRepository() = default;

  // --- Orders, bills, methods and policy
  virtual CheckoutTask<CheckoutOrder> getOrder(qint64 orderId) = 0;
  virtual CheckoutTask<CheckoutBill> getBill(qint64 billId) = 0;
  // A retry of the same creation has to reuse its idempotency key; a new key makes it a separate
  // request.
  virtual CheckoutTask<CheckoutBill> createBill(QString idempotencyKey, qint64 orderId,
                                                std::optional<qint64> tableSessionPartyId) = 0;
  virtual CheckoutTask<QList<CheckoutPaymentMethod>> listPaymentMethods() = 0;
  // The total is in minor units: 1250 means 12.50 in a currency with two decimals.
  virtual CheckoutTask<CheckoutFiscalPolicy> getFiscalPolicy(qint64 totalMinor) = 0;

  // --- Payments
  virtual CheckoutTask<CheckoutPaymentPreview> previewPayment(qint64 billId, qint64 orderId,
                                                              std::optional<qint64> payerId,
                                                              qint64 paymentMethodId,
                                                              qint64 tipAmountMinor) = 0;
  // A reconciliationRequired failure does not prove that nothing was collected. The outcome can be
  // looked up by key through getCollectionCommand, whereas paying again under a fresh key risks a
  // second collection.
  virtual CheckoutTask<CheckoutPaymentReceipt> createOriginalPayment(CollectionRequest request) = 0;
  // Nothing when the service has no record of the key.
  virtual CheckoutTask<std::optional<CheckoutPaymentReceipt>> getCollectionCommand(
      qint64 billId, QString idempotencyKey, std::optional<qint64> payerId, qint64 orderId = 0) = 0;
  // The number of jobs queued.
  virtual CheckoutTask<qint64> printGuestCheck(qint64 billId) = 0;

  // --- Splits and merges
  virtual CheckoutTask<CheckoutBill> mergeBills(QString idempotencyKey, QString reason,
                                                QList<qint64> sourceBillIds,
                                                qint64 targetBillId) = 0;
  // Yields a split family rather than a single bill, unlike replacePayers, which keeps to one
  // bill.
  virtual CheckoutTask<CheckoutSplitFamily> splitGroups(qint64 billId,
                                                        QList<CheckoutSplitGroupInput> groups,
                                                        QString idempotencyKey,
                                                        SplitCheckoutMode splitMode) = 0;
  // The mode is a string here but a SplitCheckoutMode in splitGroups, so the compiler does not
  // check its spelling.
  virtual CheckoutTask<CheckoutBill> replacePayers(qint64 billId, QString idempotencyKey,
                                                   QList<SplitPayerInput> payers,
                                                   QString splitMode) = 0;

  // --- Bill adjustments
  virtual CheckoutTask<CheckoutBill> adjustBill(BillAdjustmentCommand command,
                                                QString approvalToken) = 0;
  // Takes the same command as adjustBill, with a command context in place of the approval token.
  virtual CheckoutTask<CheckoutBill> lookupBillAdjustment(BillAdjustmentCommand command,
                                                          RefundCommandContext context) = 0;
  // A false is still a successful answer, so check for failure before reading the bool.
  virtual CheckoutTask<bool> stopBillAdjustment(BillAdjustmentCommand command,
                                                RefundCommandContext context) = 0;
  // Works from a reconciliation reference instead of the full command. The evidence is shared and
  // const, so no holder can change it through this pointer.
  virtual CheckoutTask<std::shared_ptr<const BillAdjustmentReconciliationEvidence>>
  queryDamagedBillAdjustment(BillAdjustmentReconciliationReference reference,
                             RefundCommandContext context) = 0;
  virtual CheckoutTask<std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>>
  stopUnrecordedBillAdjustment(BillAdjustmentReconciliationReference reference,
                               RefundCommandContext context) = 0;

  // --- Refunds
  virtual CheckoutTask<CheckoutRefundResult> createRefund(
      qint64 amountMinor, std::optional<RefundBillAttribution> billAttribution,
      QString idempotencyKey, QString moneyContract, qint64 paymentTransactionId, QString reason,
      std::optional<qint64> tipAmountMinor) = 0;
  // Addresses the refund by its own id, not by the payment transaction id that createRefund takes.
  virtual CheckoutTask<CheckoutRefundResult> completeManualRefund(QString idempotencyKey,
                                                                  qint64 refundId) = 0;
  // Has two layers to check: first whether the call failed, then whether the optional holds a
  // refund result.
  virtual CheckoutTask<std::optional<CheckoutRefundResult>> getRefundCommand(
      QString action, QString idempotencyKey, qint64 paymentTransactionId) = 0;
  virtual CheckoutTask<RefundBillSource> getRefundBillSource(qint64 billId, QString currency) = 0;
};

}  // namespace pos
