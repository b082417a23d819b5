// The synchronisation of a ready or pick-up step: its captured command rendered again, the command
// once the order, its changes and a pick-up's ready step are accepted, and the service's receipt
// verified.
// May call: OriginalOrderFulfillment, OriginalOrderMutationSynchronization, OriginalOrderMutations,
//   OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_order_change_sync_commands.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalOrderFulfillment;
class OriginalOrderMutationSynchronization;
class OriginalOrderMutations;
class OriginalOrderSynchronization;

class OriginalFulfillmentSynchronization : private LocalBusinessFacet {
 public:
  OriginalFulfillmentSynchronization(
      LocalBusinessFrame& frame, OriginalOrderFulfillment& orderFulfillment,
      OriginalOrderMutationSynchronization& orderMutationSynchronization,
      OriginalOrderMutations& orderMutations, OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        orderFulfillment_(orderFulfillment),
        orderMutationSynchronization_(orderMutationSynchronization),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization) {}

  // The captured command of a ready or pickup row once it renders again character for
  // character; none when none is captured.
  QCoro::Task<std::optional<OriginalFulfillmentSyncCommand>> readOriginalFulfillmentSync(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr) {
    return readOriginalFulfillmentSyncAs(std::move(scope), std::move(operationKey), std::nullopt,
                                         transaction);
  }
  // Raises the pending signal while the order, one of its mutations or a pickup's ready event
  // is not accepted.
  QCoro::Task<OriginalFulfillmentSyncCommand> fulfillmentSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  // The stored receipt of the command's row, verified; none while the row is pending.
  QCoro::Task<std::optional<OfflineOriginalFulfillmentReceipt>> readOriginalFulfillmentReceipt(
      LocalFiscalScope scope, OriginalFulfillmentSyncCommand command,
      PosTransaction* transaction = nullptr) {
    return readOriginalFulfillmentReceiptAs(std::move(scope), std::move(command), std::nullopt,
                                            transaction);
  }
  QCoro::Task<void> requireFulfillmentReceipt(LocalFiscalScope scope,
                                              OriginalFulfillmentSyncCommand command,
                                              POSBusinessOperation row,
                                              OfflineOriginalFulfillmentReceipt receipt,
                                              PosTransaction* transaction = nullptr);

  // The same two reads of history: the step as `recordedStaffNo` recorded it on the order that
  // employee created, its grant proven from the row, whoever is signed in now.
  QCoro::Task<std::optional<OriginalFulfillmentSyncCommand>> readOriginalFulfillmentSyncOf(
      LocalFiscalScope scope, QString operationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr) {
    return readOriginalFulfillmentSyncAs(std::move(scope), std::move(operationKey),
                                         std::move(recordedStaffNo), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalFulfillmentReceipt>> readOriginalFulfillmentReceiptOf(
      LocalFiscalScope scope, OriginalFulfillmentSyncCommand command, QString recordedStaffNo,
      PosTransaction* transaction = nullptr) {
    return readOriginalFulfillmentReceiptAs(std::move(scope), std::move(command),
                                            std::move(recordedStaffNo), transaction);
  }
  // `recordedStaffNo` none: the step must be the employee's signed in now.
  QCoro::Task<std::optional<OriginalFulfillmentSyncCommand>> readOriginalFulfillmentSyncAs(
      LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<OriginalFulfillmentSyncCommand> fulfillmentSyncCommandAs(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineOriginalFulfillmentReceipt>> readOriginalFulfillmentReceiptAs(
      LocalFiscalScope scope, OriginalFulfillmentSyncCommand command,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<void> requireFulfillmentReceiptAs(LocalFiscalScope scope,
                                                OriginalFulfillmentSyncCommand command,
                                                POSBusinessOperation row,
                                                OfflineOriginalFulfillmentReceipt receipt,
                                                std::optional<QString> recordedStaffNo,
                                                PosTransaction* transaction);

  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderMutationSynchronization& orderMutationSynchronization_;
  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
