// Another employee's refund whose cash a supervisor reconciled, carried to the service: its source,
// its command frozen once and the service's final receipt.
// May call: OriginalCashDeliveryRecovery, OriginalCashRefundPairSourceVerification,
//   OriginalCashRefundSynchronization, OriginalLocalCashRefund.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_source.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashDeliveryRecovery;
class OriginalLocalCashRefund;

class OriginalCashRefundCarrierRepository : private LocalBusinessFacet {
  // What this group takes of its peers' values.
  using OriginalRefundAccess = OriginalCashRefundSynchronization::OriginalRefundAccess;
  using OriginalRefundDependencies = OriginalCashRefundSynchronization::OriginalRefundDependencies;
  using OriginalRefundGuard = OriginalCashRefundSynchronization::OriginalRefundGuard;

 public:
  OriginalCashRefundCarrierRepository(LocalBusinessFrame& frame,
                                      OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                                      OriginalCashRefundSynchronization& cashRefundSynchronization,
                                      OriginalLocalCashRefund& localCashRefund)
      : LocalBusinessFacet(frame),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashRefundSynchronization_(cashRefundSynchronization),
        localCashRefund_(localCashRefund) {}

  // Another employee's refund whose cash a supervisor reconciled, carried to the service by the
  // carrier coordinator. Each operation is one transaction of its own (a savepoint of the
  // caller's) and fails whole. The current employee is noted at its start; the carrier guard runs
  // before and after each read, write and callback. `installation` is the coordinator's awaited
  // check of its fiscal binding, given the operation's transaction to read through; its failure
  // passes through.
  using OriginalRefundCarrierCheck = std::function<QCoro::Task<void>(PosTransaction&)>;

  // The scope admitted for current work, the employee noted and `requireCurrent` true, else
  // PosStateError "Current original refund carrier authority changed".
  void currentRefundCarrier(const LocalFiscalScope& scope, const QString& staffNo,
                            const std::function<bool()>& requireCurrent) const;
  // Everything the upload of the refund rests on, proven (PosStateError "Another employee
  // original refund is required"; OriginalCashRefundDependenciesPending until the delivery is a
  // supervisor's and every dependency is accepted).
  QCoro::Task<OriginalCashRefundCarrierSource> readOriginalCashRefundCarrierSource(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction = nullptr);
  // The refund's command frozen once in its journal row and read back; a frozen one is returned
  // unchanged. Refunds are carried in journal order: pending while an earlier one has no final
  // receipt, naming that refund's payment, employee and age.
  QCoro::Task<OriginalCashRefundSyncCommand> prepareOriginalCashRefundCarrierSync(
      LocalFiscalScope scope, QString operationKey, QString appVersion,
      std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction = nullptr);
  // The service's final receipt kept with the upload receipts of the refund's records; the same
  // receipt again passes, another one is refused. `historyJson` is the delivery history the
  // coordinator read before it sent the command.
  QCoro::Task<void> acceptOriginalCashRefundCarrierSync(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
      OfflineOriginalCashRefundReceipt receipt, std::function<bool()> requireCurrent,
      QString historyJson, OriginalRefundCarrierCheck installation, qint64 restaurantId,
      qint64 terminalId, PosTransaction* transaction = nullptr);
  // The upload receipt of a pair's negative F3 from the final receipt (PosStateError "Final
  // negative F3 marker is missing", "Tip-only final mirror is not null"); nothing without a pair.
  QCoro::Task<void> applyOriginalCashRefundPairFinalMarker(LocalFiscalScope scope,
                                                           POSBusinessOperation entry,
                                                           OfflineOriginalCashRefundReceipt receipt,
                                                           OriginalRefundGuard guard,
                                                           PosTransaction* transaction);
  // OriginalCashRefundDependenciesPending "Original refund dependencies are not accepted yet".
  [[noreturn]] static void originalRefundDependenciesPending();

 private:
  QCoro::Task<OriginalCashRefundCarrierSource> readCarrierSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString staffNo,
      std::function<bool()> requireCurrent, qint64 restaurantId, qint64 terminalId);
  QCoro::Task<OriginalCashRefundSyncCommand> prepareCarrierIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString appVersion,
      std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
      qint64 restaurantId, qint64 terminalId);
  QCoro::Task<void> acceptCarrierIn(PosTransaction& transaction, LocalFiscalScope scope,
                                    OriginalCashRefundSyncCommand command,
                                    OfflineOriginalCashRefundReceipt receipt,
                                    std::function<bool()> requireCurrent, QString historyJson,
                                    OriginalRefundCarrierCheck installation, qint64 restaurantId,
                                    qint64 terminalId);
  // Refunds are carried in journal order: OriginalCashRefundDependenciesPending naming the
  // earliest refund of the scope before `operationSequence` that has no final receipt, if any.
  QCoro::Task<void> requireEarlierRefundsFinal(PosTransaction& transaction, LocalFiscalScope scope,
                                               qint64 operationSequence);

  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashRefundSynchronization& cashRefundSynchronization_;
  OriginalLocalCashRefund& localCashRefund_;
};
}  // namespace pos
