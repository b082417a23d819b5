// The synchronisation of an applied final settlement: its sync command rebuilt from stored facts
// and accepted dependencies, held against the request captured before sending, and the service's
// 37-field receipt checked against the command, the intent, the row, the payment and the fiscal
// record's ingestion marker. Nothing here writes.
// May call: OriginalBusinessRead, OriginalCashFinalPrepaymentApplications,
//   OriginalFulfillmentSynchronization, OriginalOrderSynchronization,
//   OriginalShiftSynchronization.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalBusinessRead;
class OriginalFulfillmentSynchronization;
class OriginalOrderSynchronization;
class OriginalShiftSynchronization;

inline constexpr qint64 kOriginalFinalSyncCommandBudget = 262144;

// The one-operation batch of a final application, kept as its canonical text; equal commands have
// equal texts.
class OriginalFinalApplicationSyncCommand {
 public:
  explicit OriginalFinalApplicationSyncCommand(QString canonicalJson)
      : text_(std::move(canonicalJson)) {}

  const QString& canonicalJson() const { return text_; }
  // Decoded afresh on every call; PosTypeError for a text that is no object.
  nlohmann::ordered_json values() const;
  QString batchKey() const;

  friend bool operator==(const OriginalFinalApplicationSyncCommand& a,
                         const OriginalFinalApplicationSyncCommand& b) {
    return a.text_ == b.text_;
  }

 private:
  QString text_;
};

class OriginalCashFinalPrepaymentSyncCommand : public OriginalFinalApplicationSyncCommand {
 public:
  using OriginalFinalApplicationSyncCommand::OriginalFinalApplicationSyncCommand;
};

// ---- The builders both final applications share (a settlement and a rounding)

// What an application's command rests on: its order, completion, the journal rows that must be
// accepted first, and its shift.
struct OriginalFinalSyncSource {
  QString sourceOrderOperationKey;
  QString completionOperationKey;
  QString orderNo;
  QString shiftNo;
  QStringList dependencyKeys;
  nlohmann::ordered_json completionPayloadSha256;
  // The failure of a cross check of the dependencies with the pairing and the source.
  const char* differs = nullptr;
  // The employee of the application, whose shift it was executed in.
  QString staffNo;
};

// The accepted order source receipt and the shift opening reference, cross-checked.
struct OriginalFinalSyncDependencies {
  nlohmann::ordered_json source;
  nlohmann::ordered_json shift;
};

// The fields every final application's command carries; the caller adds its own keys.
struct OriginalFinalSyncDocument {
  const LocalFiscalScope& scope;
  qint64 restaurantId;
  qint64 terminalId;
  const OriginalFinalSyncDependencies& dependencies;
  const QString& authorizationNo;
  const POSBusinessOperation& row;
  const QString& batchKey;
  const QString& appVersion;
  const std::string& occurredAt;
  nlohmann::ordered_json operation;
};

// `prefix` and the fingerprint of {scope, operation key, request fingerprint}.
QString originalFinalSyncBatchKey(const char* prefix, const LocalFiscalScope& scope,
                                  const QString& operationKey, const QString& requestFingerprint);
// The row's instant as the command's text; none when it cannot be written.
std::optional<std::string> originalFinalSyncInstant(const POSBusinessOperation& row);
nlohmann::ordered_json originalFinalSyncDocument(const OriginalFinalSyncDocument& parts);
// The operation of an application that moves no money.
nlohmann::ordered_json originalZeroApplicationOperation(const POSBusinessOperation& row,
                                                        const QString& orderNo,
                                                        const std::string& occurredAt);
// A captured request that is an exact canonical object with a body and integer pairing ids.
std::optional<nlohmann::ordered_json> originalFinalCapturedRequest(const QString& captured);
// The ingestion marker of a record the service ingested under `receiptReference`.
QString originalFinalIngestionMarker(const LocalFiscalScope& scope, const POSFiscalRecord& record,
                                     const std::optional<QString>& receiptReference);
// The receipt entries both contracts compare with their local values; `markerKey` names the
// facts' map holding the completion digest.
nlohmann::ordered_json originalFinalReceiptEntries(const LocalFiscalScope& scope,
                                                   const nlohmann::ordered_json& command,
                                                   const POSBusinessOperation& row,
                                                   const nlohmann::ordered_json& request,
                                                   const char* markerKey);
// Every entry equal (canonical JSON, a missing key being null) and the receipt's instant the
// row's millisecond.
bool originalFinalReceiptMatches(const nlohmann::ordered_json& receipt,
                                 const nlohmann::ordered_json& expected,
                                 const POSBusinessOperation& row);
// A core completion with its base64 basis snapshot replaced by the snapshot's digest; none
// without a text snapshot.
std::optional<nlohmann::ordered_json> originalZeroCompletionDigest(
    nlohmann::ordered_json completion);

// A rebuilt command with the verified application it was built from; lives for one read.
struct CurrentCashFinalPrepaymentSyncRead {
  OriginalCashFinalPrepaymentSyncCommand command;
  OriginalCashFinalPrepaymentApplication application;
};

class OriginalCashFinalPrepaymentSynchronization : private LocalBusinessFacet {
 public:
  OriginalCashFinalPrepaymentSynchronization(
      LocalBusinessFrame& frame, OriginalBusinessRead& businessRead,
      OriginalCashFinalPrepaymentApplications& cashFinalApplications,
      OriginalFulfillmentSynchronization& fulfillmentSynchronization,
      OriginalOrderSynchronization& orderSynchronization,
      OriginalShiftSynchronization& shiftSynchronization)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        cashFinalApplications_(cashFinalApplications),
        fulfillmentSynchronization_(fulfillmentSynchronization),
        orderSynchronization_(orderSynchronization),
        shiftSynchronization_(shiftSynchronization) {}

  // Given the read, or nothing when no request is captured; results leave through the capture.
  using CashFinalSyncAction =
      std::function<QCoro::Task<void>(const CurrentCashFinalPrepaymentSyncRead*, PosTransaction&)>;

  // The captured request of the key's row rebuilt and held against the capture; one transaction
  // (a savepoint of the caller's).
  QCoro::Task<void> withReadCashFinalPrepaymentSync(LocalFiscalScope scope, QString operationKey,
                                                    CashFinalSyncAction action,
                                                    PosTransaction* transaction = nullptr);
  // The row's command built inside the order's dependency read under one unchanged employee.
  QCoro::Task<void> withCashFinalSyncCommandFromOperation(LocalFiscalScope scope,
                                                          POSBusinessOperation operation,
                                                          qint64 restaurantId, qint64 terminalId,
                                                          QString appVersion,
                                                          CashFinalSyncAction action,
                                                          PosTransaction* transaction = nullptr);
  // The command of a verified application, inside the caller's dependency read. The first
  // dependency not yet accepted raises OfflineOrderSourcePending.
  QCoro::Task<OriginalCashFinalPrepaymentSyncCommand> cashFinalSyncCommandFromCurrentApplication(
      LocalFiscalScope scope, OriginalCashFinalPrepaymentApplication application,
      qint64 restaurantId, qint64 terminalId, QString appVersion, PosTransaction& transaction);
  // The session check, both pairing ids within 1..2^53 - 1 and the client version's rule, whose
  // refusal is `versionRequired`.
  void requireFinalSyncPairing(const LocalFiscalScope& scope, qint64 restaurantId,
                               qint64 terminalId, const QString& appVersion,
                               const char16_t* versionRequired) const;
  // The accepted dependencies of `source`, each rule of the command build in its order; the first
  // not yet accepted raises OfflineOrderSourcePending.
  QCoro::Task<OriginalFinalSyncDependencies> finalSyncDependencies(LocalFiscalScope scope,
                                                                   OriginalFinalSyncSource source,
                                                                   qint64 restaurantId,
                                                                   qint64 terminalId,
                                                                   PosTransaction& transaction);
  // The accepted receipt of a final settlement's row; none while it is not accepted.
  QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readVerifiedCashFinalPrepaymentReceipt(LocalFiscalScope scope, POSBusinessOperation operation,
                                         PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readCashFinalPrepaymentReceiptFromVerified(LocalFiscalScope scope,
                                             CurrentCashFinalPrepaymentSyncRead read,
                                             PosTransaction& transaction);
  // Raises unless the receipt names exactly this command, application and money.
  QCoro::Task<void> requireCashFinalPrepaymentReceipt(
      LocalFiscalScope scope, OriginalCashFinalPrepaymentSyncCommand command,
      OriginalCashFinalPrepaymentApplication application,
      OfflineOriginalCashFinalPrepaymentReceipt receipt, PosTransaction& transaction);
  // PosStateError "Final cash application receipt requires recovery" unless an accepted,
  // exactly matching receipt exists.
  QCoro::Task<void> requireAcceptedCashFinalPrepayment(LocalFiscalScope scope, QString operationKey,
                                                       PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readVerifiedCashFinalPrepaymentReceiptFromCurrent(LocalFiscalScope scope,
                                                    POSBusinessOperation operation,
                                                    PosTransaction& transaction);
  // The session check, then the employee noted at the start still signed in.
  void requireCashFinalReader(const LocalFiscalScope& scope, const QString& staffNo) const;

  OriginalBusinessRead& businessRead_;
  OriginalCashFinalPrepaymentApplications& cashFinalApplications_;
  OriginalFulfillmentSynchronization& fulfillmentSynchronization_;
  OriginalOrderSynchronization& orderSynchronization_;
  OriginalShiftSynchronization& shiftSynchronization_;
};

}  // namespace pos
