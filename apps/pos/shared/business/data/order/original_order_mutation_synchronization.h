// The synchronisation of an order change: its captured command rendered again, the command for the
// pairing once the order source and every earlier change are accepted, and the service's receipt
// verified.
// May call: OriginalOrderMutations, OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_order_change_sync_commands.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalOrderMutations;
class OriginalOrderSynchronization;

class OriginalOrderMutationSynchronization : private LocalBusinessFacet {
 public:
  OriginalOrderMutationSynchronization(LocalBusinessFrame& frame,
                                       OriginalOrderMutations& orderMutations,
                                       OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization) {}

  // The captured command of a mutation row once it renders again character for character; none
  // when none is captured.
  QCoro::Task<std::optional<OriginalOrderMutationSyncCommand>> readOriginalOrderMutationSync(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  struct OriginalMutationSyncSource {
    std::optional<OriginalOrderMutationSyncCommand> command;
    POSBusinessOperation row;
  };
  QCoro::Task<OriginalMutationSyncSource> readOriginalOrderMutationSyncSource(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  // The command of a mutation row for the pairing. Until the order source, every earlier
  // mutation or (for a reduction of a prepaid order) every cash refund is accepted it raises the
  // pending signal the sync queue retries on; `verifyDependencies` false skips that walk.
  QCoro::Task<OriginalOrderMutationSyncCommand> originalOrderMutationSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      bool verifyDependencies = true, PosTransaction* transaction = nullptr);
  // The stored receipt of the command's row, verified; none while the row is pending. One
  // transaction (a savepoint of the caller's) in which nothing may write.
  QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>> readOriginalOrderMutationReceipt(
      LocalFiscalScope scope, OriginalOrderMutationSyncCommand command,
      PosTransaction* transaction = nullptr) {
    return readOriginalOrderMutationReceiptAs(std::move(scope), std::move(command), std::nullopt,
                                              transaction);
  }
  // The same reads of history: the mutation as `recordedStaffNo` recorded it, its grant proven
  // from the row, whoever is signed in now.
  QCoro::Task<OriginalMutationSyncSource> readOriginalOrderMutationSyncSourceOf(
      LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OriginalOrderMutationSyncCommand>> readOriginalOrderMutationSyncOf(
      LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>>
  readOriginalOrderMutationReceiptOf(LocalFiscalScope scope,
                                     OriginalOrderMutationSyncCommand command,
                                     QString recordedStaffNo,
                                     PosTransaction* transaction = nullptr) {
    return readOriginalOrderMutationReceiptAs(std::move(scope), std::move(command),
                                              std::move(recordedStaffNo), transaction);
  }
  // `recordedStaffNo` none: the mutation must be the employee's signed in now.
  QCoro::Task<OriginalMutationSyncSource> readOriginalOrderMutationSyncSourceAs(
      LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<OriginalOrderMutationSyncCommand> originalOrderMutationSyncCommandAs(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      bool verifyDependencies, std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>>
  readOriginalOrderMutationReceiptAs(LocalFiscalScope scope,
                                     OriginalOrderMutationSyncCommand command,
                                     std::optional<QString> recordedStaffNo,
                                     PosTransaction* transaction);
  static void requireOriginalMutationReceipt(const OriginalOrderMutationSyncCommand& command,
                                             const OfflineOriginalOrderMutationReceipt& receipt);

  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
