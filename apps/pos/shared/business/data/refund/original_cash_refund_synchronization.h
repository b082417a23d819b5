// The synchronisation of a cash refund: everything the service needs to place it, proven, its
// command rendered and captured, and the service's final receipt verified.
// May call: OriginalCashDeliveryArchiveSource, OriginalCashPrepaymentRefunds,
//   OriginalCashRefundCarrierRepository, OriginalCashRefundPairSourceVerification,
//   OriginalCashSourceVerification, OriginalCashSynchronization,
//   OriginalInvoiceReplacementSynchronization, OriginalLocalCashRefund,
//   OriginalShiftSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashDeliveryArchiveSource;
class OriginalCashSourceVerification;
class OriginalCashSynchronization;
class OriginalInvoiceReplacementSynchronization;
class OriginalLocalCashRefund;
class OriginalShiftSynchronization;

class OriginalCashRefundSynchronization : private LocalBusinessFacet {
 public:
  OriginalCashRefundSynchronization(
      LocalBusinessFrame& frame, OriginalCashDeliveryArchiveSource& cashDeliveryArchiveSource,
      OriginalCashSourceVerification& cashSourceVerification,
      OriginalCashSynchronization& cashSynchronization,
      OriginalInvoiceReplacementSynchronization& invoiceReplacementSynchronization,
      OriginalLocalCashRefund& localCashRefund, OriginalShiftSynchronization& shiftSynchronization)
      : LocalBusinessFacet(frame),
        cashDeliveryArchiveSource_(cashDeliveryArchiveSource),
        cashSourceVerification_(cashSourceVerification),
        cashSynchronization_(cashSynchronization),
        invoiceReplacementSynchronization_(invoiceReplacementSynchronization),
        localCashRefund_(localCashRefund),
        shiftSynchronization_(shiftSynchronization) {}

  // Everything the service needs to place a refund, proven: nothing is read from the service.
  // Until a dependency is accepted there the reads raise the pending signal the sync queue
  // retries on (POSOriginalDependencyPending, OriginalCashRefundDependenciesPending) and change
  // nothing.

  // Owned: the current employee's own refund, read through that employee's cash and shift
  // synchronisation. Historical: a refund of any employee, read for the record through the
  // captured commands and the cash archive.
  enum class OriginalRefundAccess { owned, historical };
  // The positive F3 with its upload, storage receipt and the ingestion receipt its replacement
  // was accepted with; the negative F3 of a meal part with its upload and, once stored, its
  // storage receipt.
  struct OriginalRefundPairDependencies {
    nlohmann::ordered_json pair;
    POSFiscalRecord positive;
    std::optional<LocalFiscalOriginalUpload> positiveUpload;
    std::optional<FiscalOriginalStoredReceipt> positiveStored;
    std::optional<FiscalOriginalIngestedReceipt> positiveIngested;
    std::optional<POSFiscalRecord> negative;
    std::optional<LocalFiscalOriginalUpload> negativeUpload;
    std::optional<FiscalOriginalStoredReceipt> negativeStored;
  };
  // The proven inputs of one refund command.
  struct OriginalRefundDependencies {
    POSBusinessRefund refund;
    QString authorizationNo;
    qint64 shiftId = 0;
    // The refunded payment's ingestion receipt reference.
    QString receiptReference;
    // The correction, for a refund that has one; its storage receipt once stored.
    std::optional<POSFiscalRecord> correction;
    std::optional<LocalFiscalOriginalUpload> correctionUpload;
    std::optional<FiscalOriginalStoredReceipt> correctionStored;
    std::optional<OriginalRefundPairDependencies> pair;
  };
  // Asked before the first read and after every read; throws to stop.
  using OriginalRefundGuard = std::function<void()>;

  // The dependencies of the refund for the pairing. The guard notes the current employee on
  // entry: it must stay the same (and, for owned access, be the refund's), else PosStateError
  // "Original refund dependency reader changed"; then `requireCurrent`, when given.
  QCoro::Task<OriginalRefundDependencies> readOriginalRefundDependencies(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, OriginalRefundAccess access, OriginalRefundGuard requireCurrent = {},
      PosTransaction* transaction = nullptr);
  // The pair of a refund after an invoice replacement; none when the facts have no pair.
  QCoro::Task<std::optional<OriginalRefundPairDependencies>> readCashRefundPairDependencies(
      LocalFiscalScope scope, POSBusinessOperation operation, nlohmann::ordered_json facts,
      OriginalRefundGuard guard, PosTransaction* transaction = nullptr);
  // The command of proven dependencies; pending while an upload it names is not stored.
  OriginalCashRefundSyncCommand renderOriginalRefundDependencies(
      const LocalFiscalScope& scope, const POSBusinessOperation& operation,
      const OriginalRefundDependencies& dependencies, qint64 restaurantId, qint64 terminalId,
      const QString& appVersion) const;
  // Each original names {installation_no, installation_generation, upload_no}; none: absent.
  OriginalCashRefundSyncCommand renderCashRefundCommand(
      const LocalFiscalScope& scope, const POSBusinessOperation& operation,
      const POSBusinessRefund& refund, qint64 restaurantId, qint64 terminalId,
      const QString& appVersion, const QString& authorizationNo,
      const std::optional<nlohmann::ordered_json>& correctionOriginal,
      const std::optional<nlohmann::ordered_json>& negativeOriginal,
      const std::optional<QString>& correctionSha256, qint64 shiftId,
      const QString& receiptReference) const;
  // The command of the current employee's own refund.
  // `requireCurrent`, when given, is asked at each guard of the dependency read.
  QCoro::Task<OriginalCashRefundSyncCommand> cashRefundCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr,
      OriginalRefundGuard requireCurrent = {});
  // The captured command rendered again under its own pairing and version; none while nothing
  // is captured.
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> restoreCashRefundCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction = nullptr,
      OriginalRefundGuard requireCurrent = {});

  // The refund sync readers. `requireCurrent` answers whether the caller's session and
  // permissions still allow the read; it is asked at every guard and an empty one never passes
  // (PosStateError "Current original refund permission is missing").
  void currentCashRefund(const LocalFiscalScope& scope,
                         const std::function<bool()>& requireCurrent) const;
  // The current employee's own "refund.cash" entry of the key, verified, its status agreeing with
  // its final receipt (PosStateError "Original refund final state differs").
  QCoro::Task<POSBusinessOperation> readOriginalCashRefundOperation(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      PosTransaction* transaction = nullptr);
  // The refund's frozen command, rendered again from today's rows; none while none is frozen.
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> readOriginalCashRefundSync(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      PosTransaction* transaction = nullptr);
  // The verified final receipt of a frozen command (PosStateError "Original refund captured
  // command differs" unless it is the frozen one); none while none is stored.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceipt(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
      std::function<bool()> requireCurrent, PosTransaction* transaction = nullptr);
  // The same two reads of history: the refund as `recordedStaffNo` recorded it, read for the
  // record through its captured commands and the cash archive, whoever is signed in now.
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> readOriginalCashRefundSyncOf(
      LocalFiscalScope scope, QString operationKey, QString recordedStaffNo,
      std::function<bool()> requireCurrent, PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceiptOf(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command, QString recordedStaffNo,
      std::function<bool()> requireCurrent, PosTransaction* transaction = nullptr);
  // verifyCashRefundReceipt between two permission checks.
  QCoro::Task<void> requireCashRefundReceipt(LocalFiscalScope scope,
                                             OriginalCashRefundSyncCommand command,
                                             POSBusinessOperation entry,
                                             OfflineOriginalCashRefundReceipt receipt,
                                             std::function<bool()> requireCurrent,
                                             PosTransaction* transaction = nullptr);
  // The stored receipt of a journalled refund, proven as history of the employee who recorded
  // it, the repository's own authority check as the permission test; none while it is pending.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readVerifiedOriginalRefundReceipt(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);
  // The receipt must answer exactly this command and the journal's refund in its contract.
  QCoro::Task<void> verifyCashRefundReceipt(LocalFiscalScope scope,
                                            OriginalCashRefundSyncCommand command,
                                            POSBusinessOperation operation,
                                            OfflineOriginalCashRefundReceipt receipt,
                                            PosTransaction* transaction = nullptr);

  // `recordedStaffNo` none: the refund must be the employee's signed in now.
  QCoro::Task<POSBusinessOperation> readOriginalCashRefundOperationAs(
      LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
      std::function<bool()> requireCurrent, PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> readOriginalCashRefundSyncAs(
      LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
      std::function<bool()> requireCurrent, PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceiptAs(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
      std::optional<QString> recordedStaffNo, std::function<bool()> requireCurrent,
      PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> restoreCashRefundCommandAs(
      LocalFiscalScope scope, POSBusinessOperation operation, OriginalRefundAccess access,
      PosTransaction* transaction, OriginalRefundGuard requireCurrent);

  OriginalCashDeliveryArchiveSource& cashDeliveryArchiveSource_;
  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalCashSynchronization& cashSynchronization_;
  OriginalInvoiceReplacementSynchronization& invoiceReplacementSynchronization_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalShiftSynchronization& shiftSynchronization_;
};
}  // namespace pos
