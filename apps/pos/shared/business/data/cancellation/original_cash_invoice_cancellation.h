// The cancellation of a cash invoice that should not have been issued: the stored "fiscal.cancel"
// row proven against its sale, the cancelled invoice and the cancel record.
// May call: OriginalCashSourceVerification.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashSourceVerification;

class OriginalCashInvoiceCancellation : private LocalBusinessFacet {
 public:
  OriginalCashInvoiceCancellation(LocalBusinessFrame& frame,
                                  OriginalCashSourceVerification& cashSourceVerification)
      : LocalBusinessFacet(frame), cashSourceVerification_(cashSourceVerification) {}

  // The cancel record of the scope's "fiscal.cancel" row of the key once the row, its sale, the
  // cancelled invoice and the record agree. One transaction; writes nothing.
  QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The cancellation readers' guard: historyScope and the authority check asked once more
  // (PosStateError "Current invoice cancellation reader is unavailable").
  void invoiceCancellationHistoryReader(const LocalFiscalScope& scope) const;

  // What one cancellation source check found: the sale, its payment and invoice, the invoice's
  // document and the source verification object.
  struct OriginalCancellationSource {
    POSBusinessOperation cash;
    POSBusinessPayment payment;
    POSFiscalRecord invoice;
    nlohmann::ordered_json document;
    nlohmann::ordered_json verification;
  };
  QCoro::Task<OriginalCancellationSource> originalCashInvoiceCancellationSource(
      PosTransaction& transaction, LocalFiscalScope scope, QString originalCashOperationKey,
      QString cancellationFiscalOperationKey);
  QCoro::Task<POSFiscalRecord> verifiedOriginalCashInvoiceCancellation(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation);

  OriginalCashSourceVerification& cashSourceVerification_;
};
}  // namespace pos
