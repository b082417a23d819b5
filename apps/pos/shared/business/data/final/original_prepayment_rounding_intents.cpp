// The rounding control rows and the checks that read them together with the final cash controls.
// A rounding row is never repaired: any column other than what the row must hold makes it
// unusable, an applied row counts only once its whole application verifies, and a row set aside
// under supervision stays as it was, resolved.
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"

#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_source.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using RoundingJson = nlohmann::ordered_json;

// Decodes rounding control rows, proves them and sets open ones aside. A row's payload gives the
// intent, and the other columns are then compared with values derived from that intent. The status
// picks the path: "uncertain" is restored as open, "succeeded" must agree with its verified
// application in the journal, and "failed" counts only with a valid abandon mark. The slot check
// and the closing check walk the listed rows through verifiedRoundingControlRow. An abandon
// restores the open row, marks it and reads it back within one transaction.
const QString kRoundingControlType = QString::fromLatin1(kPosPrepaymentRoundingControl);
const QString kRoundingFinalControlType = QString::fromLatin1(kPosCashFinalPrepaymentControl);
const QString kRoundingSucceeded = QStringLiteral("succeeded");
const QString kRoundingFailed = QStringLiteral("failed");
constexpr const char* kRoundingNotAbandonable =
    "Only an unapplied prepayment rounding intent may be abandoned";

// Counted in UTF-8 bytes, not in QString characters: a payload of 100000 euro signs is 300000
// bytes and is refused.
constexpr qsizetype kRoundingControlBudget = 262144;

[[noreturn]] void failRounding(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

[[noreturn]] void failRoundingRecovery() {
  failRounding("Original rounding control requires exact recovery");
}

// The intent a row's payload holds: text of at most 262144 UTF-8 bytes, read by the codec.
LocalPrepaymentRoundingIntent roundingPayloadIntent(const LocalFiscalScope& scope,
                                                    const OriginalFinalControlRow& row) {
  // The column is a variant, so a payload stored as anything but text gives a null pointer here
  // and is refused.
  const QString* payload = std::get_if<QString>(&row.payloadJson);
  if (!payload) failRoundingRecovery();
  // The size is checked before parsing, so an oversized payload is never handed to the JSON
  // reader.
  if (fiscalUtf8(*payload).size() > static_cast<std::size_t>(kRoundingControlBudget)) {
    failRounding("Original rounding control exceeds bounds");
  }
  return LocalPrepaymentRoundingIntent::fromJson(readFiscalJson(*payload), scope);
}

// Whether the row claims to be set aside under supervision; its restore decides whether it is.
bool isAbandonedRoundingRow(const OriginalFinalControlRow& row) {
  // Both parts are needed. A "failed" row without the claim is treated as an open row, and
  // restoreRoundingIntent then refuses its status.
  return isOriginalControlText(row.status, kRoundingFailed) &&
         isOriginalAbandonClaim(row.lastError);
}

bool roundingRequestNamesOne(const RoundingJson& request, const char* key,
                             const QSet<QString>& keys) {
  // A member that is not a string names nothing. That lets the slot check ask for payment_no in
  // rounding requests too, although roundingIntentRequest writes none.
  const RoundingJson value = fiscalMemberOrNull(request, key);
  return value.is_string() && keys.contains(fiscalText(value.get<std::string>()));
}

}  // namespace

// ---- The control row ----

QString OriginalPrepaymentRoundingIntents::roundingIntentDedupe(const LocalFiscalScope& scope,
                                                                const QString& operationKey) {
  // The same scope and operation key give the same text each time, which is how the abandon finds
  // its row without decoding others, and how a restore notices a row filed under another key.
  return QStringLiteral("prepayment-rounding-v1:") + scope.scopeKey() + QLatin1Char(':') +
         fiscalSnapshotFingerprint(RoundingJson{{"operation_key", fiscalUtf8(operationKey)}});
}

LocalPrepaymentRoundingIntent OriginalPrepaymentRoundingIntents::restoreRoundingIntent(
    const LocalFiscalScope& scope, const OriginalFinalControlRow& row,
    std::optional<FiscalInstant> appliedAtUtc) {
  // May be null at this point; the next call throws for a payload that is not text, before the
  // pointer is read further down.
  const QString* payload = std::get_if<QString>(&row.payloadJson);
  const LocalPrepaymentRoundingIntent intent = roundingPayloadIntent(scope, row);
  const OriginalPrepaymentRoundingIntentRequest request = intent.request();
  const qint64 prepared = OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(
      occurrenceMillis(intent.preparedAtUtc()));
  // Without an applied time the row must not have changed since it was prepared, so its update
  // time has to equal the prepared time. With one, it must equal the applied time.
  const qint64 updated = appliedAtUtc ? OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(
                                            occurrenceMillis(*appliedAtUtc))
                                      : prepared;
  // One differing column makes the row unusable. A rounding prepared at P and applied at A must
  // hold P as available and created time and A as updated time; an open one holds P in all three.
  // The payload must also equal the intent's own encoding exactly, so text that parses to the same
  // intent but is spaced differently is refused.
  const bool kept =
      isOriginalControlText(row.queueType, kRoundingControlType) &&
      isOriginalControlText(row.status,
                            appliedAtUtc ? kRoundingSucceeded : QStringLiteral("uncertain")) &&
      isOriginalControlText(row.entityType, QStringLiteral("local_order")) &&
      isOriginalControlText(row.entityId, OriginalCashFinalPrepaymentIntents::cashFinalIntentEntity(
                                              scope, request.orderNo())) &&
      isOriginalControlText(row.dedupeKey, roundingIntentDedupe(scope, request.operationKey())) &&
      *payload == intent.encode() && isOriginalControlInteger(row.eventId, 0) &&
      isOriginalControlInteger(row.priority, 0) && isOriginalControlInteger(row.attempts, 0) &&
      isOriginalControlText(row.lastError, QString()) &&
      isOriginalControlInteger(row.availableAt, prepared) &&
      isOriginalControlInteger(row.createdAt, prepared) &&
      isOriginalControlInteger(row.updatedAt, updated);
  if (!kept) failRoundingRecovery();
  return intent;
}

LocalPrepaymentRoundingIntent OriginalPrepaymentRoundingIntents::restoreAbandonedRoundingIntent(
    const LocalFiscalScope& scope, const OriginalFinalControlRow& row) {
  // The row is first restored in its open form, which holds the columns an abandon leaves alone to
  // the same rules as an open row.
  const LocalPrepaymentRoundingIntent intent =
      restoreRoundingIntent(scope, originalOpenControlOf(row));
  // The columns the abandon changed are checked on the row itself. The mark is checked against the
  // intent's employee, while the update time need only be an integer, because the intent cannot
  // tell when the abandon happened.
  if (!isOriginalControlText(row.status, kRoundingFailed) ||
      !isOriginalAbandonMark(row.lastError, intent.staffNo()) ||
      !std::holds_alternative<qint64>(row.updatedAt)) {
    failRoundingRecovery();
  }
  return intent;
}

OriginalPrepaymentRoundingIntentRequest OriginalPrepaymentRoundingIntents::roundingIntentRequest(
    const OriginalCashPrepaymentRoundingPlan& plan, const QString& fiscalOperationKey,
    const QString& operationKey) {
  const RoundingJson facts = plan.source().facts();
  RoundingJson request{{"version", 1},
                       {"operation_key", fiscalUtf8(operationKey)},
                       {"fiscal_operation_key", fiscalUtf8(fiscalOperationKey)}};
  // The JSON type keeps members in the order they are inserted, so the order of this list and of
  // the assignments after it is the order of the request's members.
  for (const char* key : {"source_order_operation_key", "source_content_sha256",
                          "completion_operation_key", "order_no", "bill_no", "shift_no",
                          "expected_version", "expected_bill_version", "advance_operation_keys"}) {
    request[key] = fiscalMemberOrNull(facts, key);
  }
  request["source_fingerprint"] = fiscalUtf8(plan.source().sourceFingerprint());
  request["quote_fingerprint"] = fiscalUtf8(plan.quoteFingerprint());
  // Comes from the plan's facts, not the source's, and under another name, so it cannot be copied
  // by the loop above.
  request["reason_code"] = fiscalMemberOrNull(plan.facts().values(), "rectification_reason_code");
  request["currency"] = "EUR";
  request["kind"] = "prepayment_rounding_adjustment";
  return OriginalPrepaymentRoundingIntentRequest::fromJson(request);
}

// ---- The checks ----

QCoro::Task<LocalPrepaymentRoundingIntent>
OriginalPrepaymentRoundingIntents::verifiedRoundingControlRow(LocalFiscalScope scope,
                                                              OriginalFinalControlRow row,
                                                              PosTransaction& transaction) {
  // Must come before the status test below: a row set aside is not "succeeded" either, and the
  // open restore would refuse it.
  if (isAbandonedRoundingRow(row)) co_return restoreAbandonedRoundingIntent(scope, row);
  if (!isOriginalControlText(row.status, kRoundingSucceeded)) {
    co_return restoreRoundingIntent(scope, row);
  }
  // Decoded early just to learn the operation key. The full column check has to wait, because it
  // needs the applied time and that is in the journal row.
  const LocalPrepaymentRoundingIntent stored = roundingPayloadIntent(scope, row);
  auto reading = roundingApplications_.verifiedPrepaymentRoundingApplicationOf(
      scope, stored.request().operationKey(), &transaction);
  const std::optional<OriginalPrepaymentRoundingApplication> application = co_await reading;
  if (!application) failRounding("Terminal rounding control has no actual application");
  // The journal keeps milliseconds and the factor turns them into microseconds: 1500 ms becomes
  // 1500000. The row's update time must then match the moment the rounding was applied.
  const LocalPrepaymentRoundingIntent restored = restoreRoundingIntent(
      scope, row, FiscalInstant::utc(application->operation().occurredAtMillis * 1000));
  // An intact row is not proof enough; its intent must also be the one the journal's application
  // was verified with.
  if (restored.encode() != application->intent().encode()) {
    failRounding("Terminal rounding control differs from its actual application");
  }
  co_return application->intent();
}

QCoro::Task<void> OriginalPrepaymentRoundingIntents::requireFinalControlSlotAvailable(
    LocalFiscalScope scope, std::optional<QString> fiscalOperationKey, QString operationKey,
    QString orderNo, PosTransaction& transaction, std::optional<std::vector<qint64>> ids,
    std::optional<qint64> keptConflict) {
  auto listing = originalFinalControlsOfScope(transaction, scope,
                                              {kRoundingFinalControlType, kRoundingControlType},
                                              kRoundingControlType, std::move(ids));
  const std::vector<OriginalFinalControlRow> rows = co_await listing;
  // The keys are pooled and each is looked for under three names, so a key already used as a
  // payment number also blocks its use as an operation key.
  QSet<QString> keys{operationKey};
  if (fiscalOperationKey) keys.insert(*fiscalOperationKey);
  for (const OriginalFinalControlRow& row : rows) {
    // keptConflict is the id of a control already known to conflict. Rows up to it are still
    // checked, so an earlier broken row raises its own error first. With keptConflict 7 and rows 3
    // and 9, row 3 is checked, row 9 ends the loop and the conflict is raised below. This relies
    // on rows in ascending id order.
    if (keptConflict && *keptConflict < row.id) break;
    RoundingJson request;
    if (isOriginalControlText(row.queueType, kRoundingFinalControlType)) {
      request = cashFinalIntents_.restoreCashFinalIntent(scope, row).request().values();
    } else {
      // A rounding row that fails its verification stops the check even when it belongs to another
      // order.
      auto verifying = verifiedRoundingControlRow(scope, row, transaction);
      const LocalPrepaymentRoundingIntent intent = co_await verifying;
      request = intent.request().values();
    }
    const RoundingJson named = fiscalMemberOrNull(request, "order_no");
    // A rounding set aside no longer holds its order; its keys stay its own.
    const bool sameOrder = !isAbandonedRoundingRow(row) && named.is_string() &&
                           fiscalText(named.get<std::string>()) == orderNo;
    // If a rounding of order A with key K was set aside, a new command for A under a fresh key
    // passes here, while one that reuses K is still refused.
    if (sameOrder || roundingRequestNamesOne(request, "operation_key", keys) ||
        roundingRequestNamesOne(request, "fiscal_operation_key", keys) ||
        roundingRequestNamesOne(request, "payment_no", keys)) {
      failRounding("Recover the one existing final-consumption command");
    }
  }
  // Reached when no row up to the known conflict failed or matched by itself; the conflict still
  // refuses the command.
  if (keptConflict) failRounding("Recover the one existing final-consumption command");
}

QCoro::Task<std::vector<OriginalFinalControlRow>>
OriginalPrepaymentRoundingIntents::requireRoundingIntentsResolved(
    LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction& transaction,
    std::optional<std::vector<qint64>> ids) {
  auto listing = originalFinalControlsOfScope(transaction, scope, {kRoundingControlType},
                                              std::nullopt, std::move(ids));
  const std::vector<OriginalFinalControlRow> rows = co_await listing;
  for (const OriginalFinalControlRow& row : rows) {
    // The shift is in the payload, so each listed row is decoded before the filter. An unreadable
    // payload therefore fails the check whatever its shift, whereas a readable row of another
    // shift skips the costlier verification.
    const LocalPrepaymentRoundingIntent intent = roundingPayloadIntent(scope, row);
    if (shiftNo && intent.request().shiftNo() != *shiftNo) continue;
    auto verifying = verifiedRoundingControlRow(scope, row, transaction);
    co_await verifying;
    // Verification alone does not settle a row: an intact "uncertain" row passes it, yet must
    // still block the closing.
    if (!isOriginalControlText(row.status, kRoundingSucceeded) && !isAbandonedRoundingRow(row)) {
      failRounding("Original rounding intent requires recovery before closing");
    }
  }
  // Returns the whole listing, including rows of other shifts that were decoded but not verified.
  co_return rows;
}

// ---- The supervised abandon ----

QCoro::Task<LocalPrepaymentRoundingIntent>
OriginalPrepaymentRoundingIntents::abandonableRoundingIntent(LocalFiscalScope scope,
                                                             QString operationKey,
                                                             PosTransaction* transaction) {
  std::function<QCoro::Task<LocalPrepaymentRoundingIntent>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) {
        return abandonableIn(joined, scope, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalPrepaymentRoundingIntent> OriginalPrepaymentRoundingIntents::abandonableIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey) {
  // The parameter hides the member function of the same name, so the call needs the explicit this.
  this->scope(scope);
  validateFiscalReference(operationKey);
  auto reading =
      originalFinalControlByDedupe(transaction, roundingIntentDedupe(scope, operationKey));
  const std::vector<OriginalFinalControlRow> rows = co_await reading;
  // The dedupe key should identify one row; with several, none is picked.
  if (rows.size() > 1) failRoundingRecovery();
  if (rows.empty()) failRounding(kRoundingNotAbandonable);
  const OriginalFinalControlRow& row = rows.front();
  if (isAbandonedRoundingRow(row)) {
    // Restored for its checks alone: a row with an invalid mark fails as needing recovery, and
    // just a valid one is reported as already abandoned.
    restoreAbandonedRoundingIntent(scope, row);
    throw OriginalFinalIntentAbandoned();
  }
  // An applied rounding stays as it was applied.
  if (!isOriginalControlText(row.status, QStringLiteral("uncertain"))) {
    failRounding(kRoundingNotAbandonable);
  }
  // The status by itself does not make the row abandonable; its other columns must still match the
  // intent.
  co_return restoreRoundingIntent(scope, row);
}

QCoro::Task<LocalPrepaymentRoundingIntent>
OriginalPrepaymentRoundingIntents::abandonPrepaymentRoundingIntent(LocalFiscalScope scope,
                                                                   QString operationKey,
                                                                   QString managerStaffNo,
                                                                   PosTransaction* transaction) {
  std::function<QCoro::Task<LocalPrepaymentRoundingIntent>(PosTransaction&)> body =
      [this, scope, operationKey, managerStaffNo](PosTransaction& joined) {
        return abandonIn(joined, scope, operationKey, managerStaffNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalPrepaymentRoundingIntent> OriginalPrepaymentRoundingIntents::abandonIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey,
    QString managerStaffNo) {
  validateFiscalReference(managerStaffNo);
  // Runs in the same transaction as the marking below, so the row that was checked is the row that
  // gets marked.
  auto reading = abandonableIn(transaction, scope, operationKey);
  const LocalPrepaymentRoundingIntent intent = co_await reading;
  const QString requester = fiscal_.currentStaffNo();
  // Nobody supervises the abandon of their own request or their own intent.
  if (managerStaffNo == requester || managerStaffNo == intent.staffNo()) {
    throw PosArgumentError(QStringLiteral("Supervising manager must not be the requester"));
  }
  const QString dedupe = roundingIntentDedupe(scope, operationKey);
  auto marking = abandonOriginalFinalControl(
      transaction, dedupe, kRoundingControlType, intent.encode(),
      originalAbandonMark(requester, managerStaffNo),
      OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(deliveryNowMillis()));
  // A false answer means the row was not marked, and the throw keeps the abandon from being
  // reported as done.
  if (!co_await marking) failRoundingRecovery();
  auto rereading = originalFinalControlByDedupe(transaction, dedupe);
  const std::vector<OriginalFinalControlRow> rows = co_await rereading;
  // The written row is read back and must pass the same restore that later checks apply, with the
  // intent unchanged; otherwise the abandon fails here rather than at the next closing.
  if (rows.size() != 1 ||
      restoreAbandonedRoundingIntent(scope, rows.front()).encode() != intent.encode()) {
    failRoundingRecovery();
  }
  // Checks the scope again after the awaits, before the result is handed out.
  this->scope(scope);
  co_return intent;
}

}  // namespace pos
