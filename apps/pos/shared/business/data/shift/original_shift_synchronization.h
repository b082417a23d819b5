// A cashier shift in the journal: the opening act, the "shift.open" and "shift.close" rows proven,
// their commands rendered, a closing's dependencies awaited and the service's receipts verified.
// May call: OriginalFulfillmentSynchronization, OriginalOrderMutationSynchronization,
//   OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_shift_sync_command.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalFulfillmentSynchronization;
class OriginalOrderMutationSynchronization;
class OriginalOrderSynchronization;

class OriginalShiftSynchronization : private LocalBusinessFacet {
 public:
  OriginalShiftSynchronization(LocalBusinessFrame& frame,
                               OriginalFulfillmentSynchronization& fulfillmentSynchronization,
                               OriginalOrderMutationSynchronization& orderMutationSynchronization,
                               OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        fulfillmentSynchronization_(fulfillmentSynchronization),
        orderMutationSynchronization_(orderMutationSynchronization),
        orderSynchronization_(orderSynchronization) {}

  // ---- Shift synchronisation ----

  // A "shift.open" or "shift.close" row of any employee, its facts, local shift and fingerprint
  // proven.
  QCoro::Task<POSBusinessOperation> readOriginalShiftSourceOperation(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr);
  // The same row, of the employee signed in now.
  QCoro::Task<POSBusinessOperation> readOriginalShiftOperation(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr);
  // The captured command once it renders again character for character; none when none is
  // captured.
  QCoro::Task<std::optional<OriginalShiftSyncCommand>> readOriginalShiftSync(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr) {
    return readOriginalShiftSyncAs(std::move(scope), std::move(shiftOperationKey), std::nullopt,
                                   transaction);
  }
  // The stored receipt of the command's row, verified; none while no answer is stored.
  QCoro::Task<std::optional<OfflineOriginalShiftReceipt>> readOriginalShiftReceipt(
      LocalFiscalScope scope, OriginalShiftSyncCommand command,
      PosTransaction* transaction = nullptr) {
    return readOriginalShiftReceiptAs(std::move(scope), std::move(command), std::nullopt,
                                      transaction);
  }
  // The same two reads of history: the row as the employee who recorded it (`recordedStaffNo`)
  // left it, its grant proven from the row, whoever is signed in now. A closing's command is
  // rendered without walking its dependencies again: each of them is a row of the caller's own
  // walk.
  QCoro::Task<std::optional<OriginalShiftSyncCommand>> readOriginalShiftSyncOf(
      LocalFiscalScope scope, QString shiftOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr) {
    return readOriginalShiftSyncAs(std::move(scope), std::move(shiftOperationKey),
                                   std::move(recordedStaffNo), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalShiftReceipt>> readOriginalShiftReceiptOf(
      LocalFiscalScope scope, OriginalShiftSyncCommand command, QString recordedStaffNo,
      PosTransaction* transaction = nullptr) {
    return readOriginalShiftReceiptAs(std::move(scope), std::move(command),
                                      std::move(recordedStaffNo), transaction);
  }
  // The one proven opening of the shift.
  QCoro::Task<POSBusinessOperation> originalShiftOpening(LocalFiscalScope scope, QString shiftNo,
                                                         PosTransaction* transaction = nullptr);
  QCoro::Task<OfflineOriginalShiftReceipt> originalShiftOpeningReceipt(
      LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction = nullptr);
  // The opening's rendered sync command and the service's receipt for it, read once.
  QCoro::Task<std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt>>
  originalShiftOpeningSync(LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction);
  // {id, restaurant_id, terminal_id, shift_no, currency, opening_cash_minor} of the imported
  // opening.
  QCoro::Task<nlohmann::ordered_json> originalShiftOpeningReference(
      LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction = nullptr);
  // The same of history: the opening as `recordedStaffNo` recorded it, whoever is signed in now.
  QCoro::Task<nlohmann::ordered_json> originalShiftOpeningReferenceOf(
      LocalFiscalScope scope, QString shiftNo, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  // `recordedStaffNo` none: the row must be the employee's signed in now.
  QCoro::Task<POSBusinessOperation> originalShiftOpeningAs(LocalFiscalScope scope, QString shiftNo,
                                                           std::optional<QString> recordedStaffNo,
                                                           PosTransaction* transaction);
  QCoro::Task<POSBusinessOperation> readOriginalShiftOperationAs(
      LocalFiscalScope scope, QString shiftOperationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalShiftSyncCommand>> readOriginalShiftSyncAs(
      LocalFiscalScope scope, QString shiftOperationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineOriginalShiftReceipt>> readOriginalShiftReceiptAs(
      LocalFiscalScope scope, OriginalShiftSyncCommand command,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt>>
  originalShiftOpeningSyncAs(LocalFiscalScope scope, QString shiftNo,
                             std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<nlohmann::ordered_json> originalShiftOpeningReferenceAs(
      LocalFiscalScope scope, QString shiftNo, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<OriginalShiftSyncCommand> draftOriginalShiftCommandAs(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  // The command of a shift row; a closing first waits for its dependencies (until they can be
  // proven it raises the pending signal the sync queue retries on).
  QCoro::Task<OriginalShiftSyncCommand> originalShiftCommand(LocalFiscalScope scope,
                                                             POSBusinessOperation row,
                                                             qint64 restaurantId, qint64 terminalId,
                                                             PosTransaction* transaction = nullptr);
  // The command without the closing dependencies.
  QCoro::Task<OriginalShiftSyncCommand> draftOriginalShiftCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  OriginalShiftSyncCommand renderOriginalShiftCommand(const LocalFiscalScope& scope,
                                                      const POSBusinessOperation& row,
                                                      const POSBusinessShift& localShift,
                                                      qint64 restaurantId, qint64 terminalId,
                                                      const QString& authorizationNo,
                                                      std::optional<qint64> shiftId) const;
  static void verifyOriginalShiftReceipt(const LocalFiscalScope& scope,
                                         const OriginalShiftSyncCommand& command,
                                         const OfflineOriginalShiftReceipt& receipt);

  // ---- Shift closing dependencies ----

  // Passes once every journal row between the closing's opening and the closing is accepted
  // with a verified receipt; POSOriginalDependencyPending (OfflineOriginalShiftDependenciesPending)
  // while one is not. One dependency read anchored on the closing row; every read it makes joins
  // that transaction.
  QCoro::Task<void> requireShiftClosingDependencies(LocalFiscalScope scope,
                                                    POSBusinessOperation closing,
                                                    PosTransaction* transaction = nullptr);

  // ---- Shift opening ----

  // Opens the employee's shift with its float (in 0..2^53 - 1 cents): the shift row, its
  // "shift.open" operation and the shift's sync action in one business transaction, or none of
  // them. The same key with the same request again returns the stored shift, whatever its
  // status, and writes nothing; PosStateError "An original shift is already open in this
  // scope" while any shift of the scope is open.
  QCoro::Task<POSBusinessShift> openShift(LocalFiscalScope scope, qint64 openingFloatMinor,
                                          QString operationKey, QString shiftNo,
                                          PosTransaction* transaction = nullptr);
  // Queues the sync action of a proven shift row of the employee; the same row again is a
  // no-op.
  QCoro::Task<void> enqueueOriginalShiftSync(LocalFiscalScope scope, QString operationKey,
                                             PosTransaction* transaction = nullptr);
  // The fiscal record of an ordinary cash row must hold its storage receipt (PosStateError
  // "Original cash storage receipt is missing"); then the row's final receipt, decoded by
  // `receipt`, against the record, its upload and that storage receipt.
  QCoro::Task<void> requireOriginalCashIngestion(
      LocalFiscalScope scope, QString fiscalOperationKey,
      std::function<FiscalOriginalIngestedReceipt()> receipt, PosTransaction* transaction);

 private:
  QCoro::Task<POSBusinessShift> openShiftIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            qint64 openingFloatMinor, QString operationKey,
                                            QString shiftNo);
  QCoro::Task<POSBusinessShift> openShiftBody(PosTransaction& transaction,
                                              LocalBusinessAuthority& authority,
                                              LocalFiscalScope scope, qint64 openingFloatMinor,
                                              QString operationKey, QString shiftNo,
                                              QString requestFingerprint);
  QCoro::Task<void> enqueueOriginalShiftSyncIn(PosTransaction& transaction, LocalFiscalScope scope,
                                               QString operationKey);

  QCoro::Task<void> readShiftClosingDependencies(LocalFiscalScope scope,
                                                 POSBusinessOperation closing,
                                                 PosTransaction& transaction);
  QCoro::Task<void> requireShiftClosingDependency(LocalFiscalScope scope, POSBusinessOperation row,
                                                  PosTransaction& transaction);

  OriginalFulfillmentSynchronization& fulfillmentSynchronization_;
  OriginalOrderMutationSynchronization& orderMutationSynchronization_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
