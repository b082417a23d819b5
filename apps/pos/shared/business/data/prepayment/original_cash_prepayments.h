// Cash advances on an open order: one collected with its invoice and drawer movement, and every
// advance of the order rebuilt by the core and proven against its stored record.
// May call: OriginalCashCollection, OriginalOrderFulfillment, OriginalOrderMutations,
//   OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"

namespace pos {

class OriginalCashCollection;
class OriginalOrderFulfillment;
class OriginalOrderMutations;
class OriginalOrderSynchronization;

class OriginalCashPrepayments : private LocalBusinessFacet {
 public:
  OriginalCashPrepayments(LocalBusinessFrame& frame, OriginalCashCollection& cashCollection,
                          OriginalOrderFulfillment& orderFulfillment,
                          OriginalOrderMutations& orderMutations,
                          OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        cashCollection_(cashCollection),
        orderFulfillment_(orderFulfillment),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization) {}

  // The sixteen request keys of advance facts in their order, the recipient's stored fields
  // when the facts name one, every rule checked.
  static nlohmann::ordered_json cashPrepaymentRequest(const nlohmann::ordered_json& facts);
  // The core's prepayment source of the order, which must stand on the content's very state.
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> cashPrepaymentOrderSource(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      PosTransaction* transaction = nullptr);
  // Every advance of the order (up to `throughSequence`), each rebuilt by the core and compared
  // with its stored record.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistory(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, std::optional<qint64> throughSequence,
      PosTransaction* transaction = nullptr);
  // The advances journalled before the completion of the order at `completionSequence`.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistoryBeforeCompletion(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, qint64 completionSequence,
      PosTransaction* transaction = nullptr);
  // The history of the caller's selected operation keys, in journal order.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistoryFromSelectors(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, std::vector<QString> selectors,
      std::optional<qint64> throughSequence, PosTransaction* transaction = nullptr);
  // The payment row of a stored advance operation, proven in its order's history (or its
  // adjustment's lineage). Whether it runs inside a database transaction is whether the caller
  // hands one.
  QCoro::Task<POSBusinessPayment> verifyOriginalCashPrepayment(LocalFiscalScope scope,
                                                               POSBusinessOperation operation,
                                                               PosTransaction* transaction);
  // A cash advance on the open order: its invoice (a simplified one, or a complete one for the
  // recipient) committed with the payment, the drawer movement of advance + tip, the bill's paid
  // amount raised by the advance and the "payment.cash" entry, in one transaction. The order row
  // is never written. The same key with the same request returns the stored advance, proven
  // again, and writes nothing.
  QCoro::Task<POSBusinessPayment> collectCashPrepayment(
      LocalFiscalScope scope, qint64 amountMinor, QString billNo, qint64 changeMinor,
      qint64 expectedBillVersion, qint64 expectedVersion, QString fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      QString orderNo, QString paymentNo, QString shiftNo, QString sourceContentSha256,
      QString sourceOrderOperationKey, qint64 tenderedMinor, qint64 tipMinor,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<POSBusinessPayment> verifyOriginalCashPrepaymentIn(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 POSBusinessOperation operation,
                                                                 bool inside);
  struct OriginalCashPrepaymentCall {
    qint64 amountMinor = 0;
    QString billNo;
    qint64 changeMinor = 0;
    qint64 expectedBillVersion = 0;
    qint64 expectedVersion = 0;
    QString fiscalOperationKey;
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
    QString operationKey;
    QString orderNo;
    QString paymentNo;
    QString shiftNo;
    QString sourceContentSha256;
    QString sourceOrderOperationKey;
    qint64 tenderedMinor = 0;
    qint64 tipMinor = 0;
  };
  QCoro::Task<POSBusinessPayment> collectCashPrepaymentIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          OriginalCashPrepaymentCall call);
  // The advance in the lineage of the order's prepaid consumption adjustment, into `result`.
  QCoro::Task<void> advanceAfterAdjustment(
      PosTransaction transaction, LocalFiscalScope scope, POSBusinessOperation stored,
      QString paymentNo, FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final,
      std::optional<POSBusinessPayment>* result);

  OriginalCashCollection& cashCollection_;
  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
