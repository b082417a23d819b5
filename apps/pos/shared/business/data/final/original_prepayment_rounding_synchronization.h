// The synchronisation of an applied prepayment rounding: its sync command rebuilt from the
// verified rounding and its order's accepted dependencies with the final settlement's builders,
// held against the request captured before sending, and the service's receipt checked against the
// command, the intent, the row, the rounded completion and the record's ingestion marker.
// Nothing here writes.
// May call: OriginalCashFinalPrepaymentSynchronization, OriginalPrepaymentRoundingApplications.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalPrepaymentRoundingSyncCommand : public OriginalFinalApplicationSyncCommand {
 public:
  using OriginalFinalApplicationSyncCommand::OriginalFinalApplicationSyncCommand;
};

// A rebuilt command with the verified rounding it was built from; lives for one read.
struct CurrentPrepaymentRoundingSyncRead {
  OriginalPrepaymentRoundingSyncCommand command;
  OriginalPrepaymentRoundingApplication application;
};

// The pairing a sender may give for a first send; any value missing is taken from the capture.
struct OriginalRoundingSyncPairing {
  std::optional<qint64> restaurantId;
  std::optional<qint64> terminalId;
  std::optional<QString> appVersion;
};

class OriginalPrepaymentRoundingSynchronization : private LocalBusinessFacet {
 public:
  OriginalPrepaymentRoundingSynchronization(
      LocalBusinessFrame& frame, OriginalCashFinalPrepaymentSynchronization& finalSynchronization,
      OriginalPrepaymentRoundingApplications& roundingApplications)
      : LocalBusinessFacet(frame),
        finalSynchronization_(finalSynchronization),
        roundingApplications_(roundingApplications) {}

  // Given the read, or nothing when neither a capture nor a pairing is there (the rounding then
  // verified); results leave through the capture.
  using RoundingSyncAction =
      std::function<QCoro::Task<void>(const CurrentPrepaymentRoundingSyncRead*, PosTransaction&)>;

  // The key's rounding verified and its command built under one unchanged employee, held against
  // the captured request when there is one: one transaction (a savepoint of the caller's).
  QCoro::Task<void> withRoundingSyncRead(LocalFiscalScope scope, QString operationKey,
                                         RoundingSyncAction action,
                                         OriginalRoundingSyncPairing pairing = {},
                                         PosTransaction* transaction = nullptr);
  // The command of a verified rounding, inside the caller's dependency read. The first dependency
  // not yet accepted raises OfflineOrderSourcePending.
  QCoro::Task<OriginalPrepaymentRoundingSyncCommand> roundingSyncCommand(
      LocalFiscalScope scope, OriginalPrepaymentRoundingApplication application,
      qint64 restaurantId, qint64 terminalId, QString appVersion, PosTransaction& transaction);
  static QString roundingSyncBatchKey(const LocalFiscalScope& scope, const QString& operationKey,
                                      const QString& requestFingerprint);
  // The accepted receipt of a rounding's row; none while it is not accepted. Joins the caller's
  // transaction.
  QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
  readVerifiedPrepaymentRoundingReceipt(LocalFiscalScope scope, POSBusinessOperation operation,
                                        PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>> roundingReceiptFromCurrent(
      LocalFiscalScope scope, CurrentPrepaymentRoundingSyncRead read, PosTransaction& transaction);
  // Raises unless the receipt names exactly this command, rounding and rounded completion.
  QCoro::Task<void> requireRoundingSyncReceipt(LocalFiscalScope scope,
                                               CurrentPrepaymentRoundingSyncRead read,
                                               OfflineOriginalPrepaymentRoundingReceipt receipt,
                                               PosTransaction& transaction);
  // PosStateError "Rounding application receipt requires recovery" unless an accepted, exactly
  // matching receipt exists.
  QCoro::Task<void> requireAcceptedPrepaymentRounding(LocalFiscalScope scope, QString operationKey,
                                                      PosTransaction* transaction = nullptr);

 private:
  // The session check, then the employee noted at the start still signed in.
  void requireRoundingReader(const LocalFiscalScope& scope, const QString& staffNo) const;

  OriginalCashFinalPrepaymentSynchronization& finalSynchronization_;
  OriginalPrepaymentRoundingApplications& roundingApplications_;
};

}  // namespace pos
