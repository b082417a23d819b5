// An order paid in cash at the counter: its invoice committed with the payment, the drawer
// movement, the paid bill and order and the "payment.cash" entry.
// May call: OriginalCashSourceVerification, OriginalCashSynchronization, OriginalOrderFulfillment.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashSourceVerification;
class OriginalCashSynchronization;
class OriginalOrderFulfillment;

class OriginalCashCollection : private LocalBusinessFacet {
 public:
  OriginalCashCollection(LocalBusinessFrame& frame,
                         OriginalCashSourceVerification& cashSourceVerification,
                         OriginalCashSynchronization& cashSynchronization,
                         OriginalOrderFulfillment& orderFulfillment)
      : LocalBusinessFacet(frame),
        cashSourceVerification_(cashSourceVerification),
        cashSynchronization_(cashSynchronization),
        orderFulfillment_(orderFulfillment) {}

  // The order paid in cash at the counter: its invoice (a simplified one, or a complete one for
  // the recipient) committed with the payment, the drawer movement of meal + tip, the paid bill
  // and order and the "payment.cash" entry; then the order's cash source resolutions. The same
  // key with the same request returns the stored payment, proven again, and writes nothing.
  // One transaction; the payment row as the cash proof returns it.
  QCoro::Task<POSBusinessPayment> collectCash(
      LocalFiscalScope scope, QString billNo, qint64 changeMinor, qint64 expectedVersion,
      QString fiscalOperationKey, std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
      QString operationKey, QString orderNo, QString paymentNo, QString shiftNo,
      qint64 tenderedMinor, qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The payment and drawer rows of one collection on a business transaction's handle, once the
  // amounts balance, the instant is UTC in whole milliseconds and the grant's employee is the
  // current one (PosStateError "Exact original cash collection fact required").
  QCoro::Task<void> saveOriginalCashCollectionFact(
      PosTransaction& transaction, LocalFiscalScope scope, LocalBusinessAuthority& authority,
      qint64 amountMinor, QString billNo, qint64 changeMinor, QString fiscalOperationKey,
      FiscalInstant occurredAt, QString orderNo, QString paymentNo, QString requestFingerprint,
      QString shiftNo, qint64 tenderedMinor, qint64 tipMinor);

 private:
  struct OriginalCashCollectionRequest {
    QString billNo;
    qint64 changeMinor = 0;
    qint64 expectedVersion = 0;
    QString fiscalOperationKey;
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
    QString operationKey;
    QString orderNo;
    QString paymentNo;
    QString shiftNo;
    qint64 tenderedMinor = 0;
    qint64 tipMinor = 0;
  };
  QCoro::Task<POSBusinessPayment> collectCashIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                OriginalCashCollectionRequest call);

  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalCashSynchronization& cashSynchronization_;
  OriginalOrderFulfillment& orderFulfillment_;
};
}  // namespace pos
