// The synchronisation of a cash invoice cancellation: the request rebuilt from the proven records,
// its capture and the service's final receipt.
// May call: OriginalCashInvoiceCancellation.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_invoice_correction_sync_commands.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashInvoiceCancellation;

class OriginalInvoiceCancellationSynchronization : private LocalBusinessFacet {
 public:
  OriginalInvoiceCancellationSynchronization(
      LocalBusinessFrame& frame, OriginalCashInvoiceCancellation& cashInvoiceCancellation)
      : LocalBusinessFacet(frame), cashInvoiceCancellation_(cashInvoiceCancellation) {}

  QCoro::Task<POSBusinessOperation> readOriginalInvoiceCancellationOperation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OriginalInvoiceCancellationSyncCommand>>
  readOriginalInvoiceCancellationSync(LocalFiscalScope scope, QString operationKey,
                                      PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
  readOriginalInvoiceCancellationReceipt(LocalFiscalScope scope,
                                         OriginalInvoiceCancellationSyncCommand command,
                                         PosTransaction* transaction = nullptr);
  // The request of a "fiscal.cancel" row for the pairing and version; the pending signal while
  // the sale, its invoice or a storage receipt is not final.
  QCoro::Task<OriginalInvoiceCancellationSyncCommand> originalCancellationSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<void> requireOriginalCancellationReceipt(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalInvoiceCancellationSyncCommand command, POSBusinessOperation operation,
      OfflineOriginalFiscalCancellationReceipt receipt);

  OriginalCashInvoiceCancellation& cashInvoiceCancellation_;
};
}  // namespace pos
