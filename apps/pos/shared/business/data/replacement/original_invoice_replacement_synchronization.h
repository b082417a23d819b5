// The synchronisation of a local invoice replacement: its request rebuilt from the records, its
// capture, and the service's final receipt proven and recorded.
// May call: OriginalCashSourceVerification, OriginalInvoiceReplacement.
#pragma once

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashSourceVerification;
class OriginalInvoiceReplacement;

class OriginalInvoiceReplacementSynchronization : private LocalBusinessFacet {
 public:
  OriginalInvoiceReplacementSynchronization(LocalBusinessFrame& frame,
                                            OriginalCashSourceVerification& cashSourceVerification,
                                            OriginalInvoiceReplacement& invoiceReplacement)
      : LocalBusinessFacet(frame),
        cashSourceVerification_(cashSourceVerification),
        invoiceReplacement_(invoiceReplacement) {}

  // The issued command's "fiscal.replace" row, its state consistent with its receipt and its F3
  // proven as a print source.
  QCoro::Task<POSBusinessOperation> readOriginalInvoiceReplacementOperation(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The captured request rebuilt from today's records under its own pairing and version; none
  // while nothing is captured.
  QCoro::Task<std::optional<OriginalInvoiceReplacementSyncCommand>>
  readOriginalInvoiceReplacementSync(LocalFiscalScope scope, QString commandKey,
                                     PosTransaction* transaction = nullptr);
  // The stored final receipt of the command, proven against its facts; none while none is
  // stored.
  QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
  readOriginalInvoiceReplacementReceipt(LocalFiscalScope scope,
                                        OriginalInvoiceReplacementSyncCommand command,
                                        PosTransaction* transaction = nullptr);
  // Records an accepted receipt on the F3, the row and its queue row in one transaction; the
  // same receipt again writes nothing new. The queue row may also be "failed": the processor's
  // wait for this action, which only this accept ends.
  QCoro::Task<void> acceptOriginalInvoiceReplacementSync(
      LocalFiscalScope scope, OriginalInvoiceReplacementSyncCommand command,
      OfflineOriginalFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
      PosTransaction* transaction = nullptr);
  // The request of a proven row for the pairing and version; the pending signal while the sale,
  // its F2 or a storage receipt is not final. Writes nothing (a sender captures its text).
  QCoro::Task<OriginalInvoiceReplacementSyncCommand> replacementSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<void> verifyReplacementReceipt(PosTransaction& transaction, LocalFiscalScope scope,
                                             OriginalInvoiceReplacementSyncCommand command,
                                             POSBusinessOperation operation,
                                             OfflineOriginalFiscalReplacementReceipt receipt);

  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalInvoiceReplacement& invoiceReplacement_;
};
}  // namespace pos
