// The helpers of the original business repository that two or more of its operation groups share,
// each defined once beside the group that first needed it. Only the repository's own files include
// this header.
#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class OriginalInvoiceCancellationRequest;

// ---- Journal rows ----

// The exact row of a journal key; PosStateError "Exact local business row required" unless
// there is exactly one.
QCoro::Task<POSBusinessOperation> originalBusinessOperationRow(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               QString operationKey);

// A guarded UPDATE of a stored row, which repeats the expected state and content in its WHERE
// clause: exactly one row must change, else PosStateError `failure`.
QCoro::Task<void> updateOneOriginalRow(PosTransaction& transaction, QString statement,
                                       std::vector<PosSqlValue> args, QString failure);

// Whether the scope's journal holds the key.
QCoro::Task<bool> hasOriginalBusinessOperation(PosTransaction& transaction, QString scopeKey,
                                               QString operationKey);

// The operation keys in the first column of a journal query's rows.
QCoro::Task<std::vector<QString>> originalOperationKeysWhere(POSLocalDatabase& database,
                                                             PosTransaction* transaction,
                                                             QString statement,
                                                             std::vector<PosSqlValue> args);

// The exact order row of an order number; PosStateError "Exact local business row required"
// unless there is exactly one.
QCoro::Task<POSBusinessOrder> originalBusinessOrderRow(POSLocalDatabase& database,
                                                       PosTransaction* transaction,
                                                       QString scopeKey, QString orderNo);

// Whether a ready or pick-up row's facts are exactly its seven keys.
bool hasOriginalFulfillmentFactKeys(const nlohmann::ordered_json& facts);

// A journal row's stored body; a body that is no JSON object is a type error.
nlohmann::ordered_json originalOperationBody(const POSBusinessOperation& row);

// Whether the final receipt of an invoice correction (a replacement, a cancellation) repeats its
// facts: those every correction shares, from the scope, the captured request's `values`, the
// journal row and its body, and the kind's `own`. The occurrence compares as the instant it
// names, every other value as canonical text.
bool originalCorrectionReceiptRepeats(
    const nlohmann::ordered_json& answered, const LocalFiscalScope& scope,
    const nlohmann::ordered_json& values, const POSBusinessOperation& operation,
    const std::vector<std::pair<const char*, nlohmann::ordered_json>>& own);

// ---- Order source commands ----

// What every source command of the journal opens with: the scope, pairing, grant and journal row
// it carries.
nlohmann::ordered_json originalSourceCommandHead(const LocalFiscalScope& scope, qint64 restaurantId,
                                                 qint64 terminalId, const QString& authorizationNo,
                                                 const POSBusinessOperation& row);
// The key of the one-operation batch a source command travels in: `prefix` and the digest of the
// scope, operation key and request fingerprint.
std::string originalSourceBatchKey(const char* prefix, const LocalFiscalScope& scope,
                                   const POSBusinessOperation& row);
// The batch's one operation: the row of `wireType` on the entity, with the row's own payload.
nlohmann::ordered_json originalSourceOperation(const POSBusinessOperation& row,
                                               const char* wireType, const char* entityType,
                                               const nlohmann::ordered_json& entityLocalKey,
                                               const nlohmann::ordered_json& occurred);

// The members every order source command (a ready, a pick-up, a change) shares: the head, and
// the batch of one operation of `wireType` on the order it travels in, keyed by `batchPrefix`.
// `occurred` is the row's time as its body stores it.
nlohmann::ordered_json originalOrderSourceEnvelope(
    const LocalFiscalScope& scope, qint64 restaurantId, qint64 terminalId,
    const QString& authorizationNo, const POSBusinessOperation& row, const char* batchPrefix,
    const char* wireType, const nlohmann::ordered_json& shiftId,
    const nlohmann::ordered_json& orderNo, const nlohmann::ordered_json& occurred);

// ---- Invoice corrections ----

// What a replacement and a cancellation request do not share; the rest of the one upload
// request of a correction is built alike.
struct OriginalCorrectionRequestParts {
  const char* batchPrefix;
  const char* targetKeyName;
  const char* operationType;
  qint64 payloadDigestBudget;
  // The operation payload's own bound; none at 0.
  qint64 operationPayloadBudget;
  QString sourceKey;
  QString targetKey;
  QString sourceUploadNo;
  QString targetUploadNo;
  QString sourceOriginalSha256;
  QString targetOriginalSha256;
  nlohmann::ordered_json sourceReceipt;
  QString authorizationNo;
  qint64 restaurantId;
  qint64 terminalId;
  qint64 shiftId;
  QString appVersion;
};
nlohmann::ordered_json originalCorrectionRequest(const LocalFiscalScope& scope,
                                                 const POSBusinessOperation& operation,
                                                 const OriginalCorrectionRequestParts& parts);
// The pairing and client a correction's request names: the restaurant and terminal as positive
// amounts (LocalBusinessFrame::money), then an app version of 1 to 40 UTF-16 units that posTrim
// leaves as it is, else PosFormatError `versionRequired`.
void requireOriginalCorrectionClient(qint64 restaurantId, qint64 terminalId,
                                     const QString& appVersion, const char* versionRequired);
// Whether a correction's journal row is of `operationType` and in one of its final states:
// "pending_final_ingestion" without a final receipt, or "ingested" with one.
bool isOriginalCorrectionFinalState(const POSBusinessOperation& row, const char* operationType);

// ---- Cash refunds ----

// The permission a cash refund's business transaction asks for.
extern const QSet<QString> kRefundPermissions;
// The budget a refund's facts and request are compared in.
inline constexpr qint64 kCashRefundActBudget = 98304;
// PosStateError with the refusal's text.
[[noreturn]] void failQuote(const char* text);
// The plan's integer under `key`; any other value is a type error.
qint64 cashRefundPlanInteger(const nlohmann::ordered_json& plan, const char* key);
// The refund the core plans: the source's core form with the request's selections and parts.
nlohmann::ordered_json cashRefundMap(const nlohmann::ordered_json& coreSource,
                                     const nlohmann::ordered_json& request);

// ---- Cash refund synchronisation ----

// PosStateError with the refusal's text.
[[noreturn]] void failRefundSync(const char* text);
// OriginalCashRefundDependenciesPending "Original refund dependencies are not accepted yet".
[[noreturn]] void refundDependenciesPending();
// "pending_final_ingestion" or "ingested", ingested exactly when the receipt is stored.
void requireRefundFinalState(const POSBusinessOperation& operation);

// ---- Invoice cancellations ----

// The budget of a "fiscal.cancel" row's body.
inline constexpr qint64 kCancelPayloadBudget = 98304;
// PosStateError with the refusal's text.
[[noreturn]] void failCancel(const char* text);
// POSOriginalDependencyPending (OriginalInvoiceCancellationDependenciesPending) "Original
// cancellation source is not finally accepted yet".
[[noreturn]] void cancelSourcePending();
// A stored text decoded, or null when it is no JSON.
nlohmann::ordered_json decodedOrNull(const std::optional<QString>& text);
// PosStateError "Original cancellation source changed" unless the command names the sale, the
// invoice with its hash and content, and the verification object.
void requireCancellationRequestSource(const OriginalInvoiceCancellationRequest& command,
                                      const QString& cashOperationKey,
                                      const POSFiscalRecord& invoice,
                                      const nlohmann::ordered_json& verification);
// The cancellation command a "fiscal.cancel" row's body holds.
OriginalInvoiceCancellationRequest cancellationCommandOf(const nlohmann::ordered_json& payload);

}  // namespace pos
