// The synchronisation of a cloud invoice replacement: its request captured once in the act's row,
// and the service's final receipt recorded.
// May call: CloudInvoiceReplacement.
#pragma once

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class CloudInvoiceReplacement;

class CloudInvoiceReplacementSynchronization : private LocalBusinessFacet {
 public:
  CloudInvoiceReplacementSynchronization(LocalBusinessFrame& frame,
                                         CloudInvoiceReplacement& cloudInvoiceReplacement)
      : LocalBusinessFacet(frame), cloudInvoiceReplacement_(cloudInvoiceReplacement) {}

  // Each runs as one transaction of its own, a savepoint of the caller's when given one.

  // The request for the pairing, captured in the act's row once (a compare-and-set) and read
  // back; `freshCapture` tells whether this call stored it.
  QCoro::Task<CloudInvoiceReplacementSyncCommand> prepareCloudInvoiceReplacementSync(
      LocalFiscalScope scope, QString commandKey, qint64 restaurantId, qint64 terminalId,
      QString appVersion, PosTransaction* transaction = nullptr);
  // The verified "fiscal.replace" row of an issued command.
  QCoro::Task<POSBusinessOperation> readCloudInvoiceReplacementOperation(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The captured request once it renders again byte for byte; none while nothing is captured.
  QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>> readCloudInvoiceReplacementSync(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The stored final receipt of the captured command, verified; none while none is stored.
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceipt(LocalFiscalScope scope,
                                     CloudInvoiceReplacementSyncCommand command,
                                     PosTransaction* transaction = nullptr);
  // Records the service's final receipt on the F3, the act's row and its queue row; the same
  // receipt again writes nothing new. `isCurrent` is asked at the start, before writing and at
  // the end.
  QCoro::Task<void> acceptCloudInvoiceReplacementSync(
      LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
      OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<CloudInvoiceReplacementSyncCommand> cloudReplacementSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction);
  QCoro::Task<void> verifyCloudReplacementReceipt(
      LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
      POSBusinessOperation operation, OfflineOriginalCloudFiscalReplacementReceipt receipt,
      PosTransaction* transaction);
  QCoro::Task<CloudInvoiceReplacementSyncCommand> prepareCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey, qint64 restaurantId,
      qint64 terminalId, QString appVersion);
  QCoro::Task<POSBusinessOperation> readCloudInvoiceReplacementOperationIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey);
  QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>> readCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey);
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceiptIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       CloudInvoiceReplacementSyncCommand command);
  QCoro::Task<void> acceptCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      CloudInvoiceReplacementSyncCommand command,
      OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent);

  CloudInvoiceReplacement& cloudInvoiceReplacement_;
};
}  // namespace pos
