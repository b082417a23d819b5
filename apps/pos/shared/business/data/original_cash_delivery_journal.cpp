/*
 * Keeps the hand-over of cash for a refund as one local row that moves from not_started (revision
 * 1) through unknown (2) to confirmed (3), with the events behind it stored as canonical JSON.
 * Reads and transitions first prove the refund's operation row, refund row and stored payload
 * against the caller's source, then rebuild the action from the delivery row. ensureNew comes
 * first, inside the refund's own transaction; start follows, and then either confirm by the same
 * employee or confirmBySupervisor by a different one. Writes compare against the row as read and
 * end by reading it back through the same restore. Repeating a step already taken returns the
 * stored action when the command matches and fails otherwise.
 */
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using DeliveryArgs = std::vector<PosSqlValue>;

// Limits handed to the canonical encoder: the first for the event history written here, the second
// for the payload and plan that are re-encoded only to be compared.
constexpr qint64 kDeliveryHistoryBudget = 8192;
constexpr qint64 kDeliveryPayloadBudget = 98304;

constexpr const char* kDeliverySourceRequired =
    "Current exact original cash refund source required";
constexpr const char* kDeliveryAnchorDiffers = "Original cash refund source anchor differs";
constexpr const char* kDeliveryProjectionDiffers = "Original cash refund projection differs";
constexpr const char* kDeliveryEvidenceMissing = "Original cash delivery evidence missing";
constexpr const char* kDeliveryChangedConcurrently = "Original cash delivery changed concurrently";

// Being noreturn, it lets callers use what they have just checked, such as dereferencing an
// optional, without a return after the call. Messages are read as Latin-1, so they must stay
// within that character set.
[[noreturn]] void failDelivery(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// The rows a source is verified against, read in one step.
struct DeliverySourceRows {
  std::vector<POSBusinessOperation> operations;
  std::vector<POSBusinessRefund> refunds;
  QByteArray payload;  // payload_json's bytes as stored
};

// The type is tested first because get_ref throws on a value that is not a string; here such a
// value simply does not match.
bool deliveryTextIs(const Json& value, const QString& expected) {
  return value.is_string() && fiscalText(value.get_ref<const std::string&>()) == expected;
}

// A value that yields no strict integer matches nothing, not even an expected 0.
bool deliveryIntegerIs(const Json& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// The millisecond, floored, of a date-time text that names its zone.
std::optional<qint64> deliveryOccurredMillis(const Json& value) {
  // An unreadable time gives nullopt, which compares unequal to every number, so the anchor check
  // refuses it without a case of its own.
  if (!value.is_string()) return std::nullopt;
  const std::optional<OriginalIsoInstant> read =
      readWideIsoInstant(fiscalText(value.get_ref<const std::string&>()));
  if (!read) return std::nullopt;
  return read->instant.toDateTime().toMSecsSinceEpoch();
}

// Ties three records together: the operation row, the refund row and the payload must name the
// same staff member, request and time, and the payload's scope must hash to the source's scope
// key. One mismatch is enough to fail, and the message does not tell which one it was.
void requireDeliveryAnchor(const POSBusinessOperation& operation, const POSBusinessRefund& refund,
                           const QByteArray& bytes, const Json& payload,
                           const OriginalCashDeliverySource& source) {
  // The order of this condition matters: the payload must be known to be an object before its
  // members are looked up.
  if (operation.staffNo != refund.staffNo ||
      operation.requestFingerprint != refund.requestFingerprint ||
      operation.occurredAtMillis != refund.occurredAtMillis || !payload.is_object() ||
      !deliveryIntegerIs(fiscalMemberRefOrNull(payload, "version"), 1)) {
    failDelivery(kDeliveryAnchorDiffers);
  }
  const Json& scope = fiscalMemberRefOrNull(payload, "scope");
  // The scope object is hashed anew instead of trusting a key written in the payload, so a payload
  // taken from another scope fails even if its operation key and sequence happen to agree.
  if (!scope.is_object() || fiscalSnapshotFingerprint(scope) != source.scopeKey() ||
      !deliveryTextIs(fiscalMemberRefOrNull(payload, "operation_type"),
                      QStringLiteral("refund.cash")) ||
      !deliveryTextIs(fiscalMemberRefOrNull(payload, "operation_key"), operation.operationKey) ||
      !deliveryIntegerIs(fiscalMemberRefOrNull(payload, "operation_sequence"),
                         operation.operationSequence) ||
      !deliveryTextIs(fiscalMemberRefOrNull(payload, "staff_no"), operation.staffNo) ||
      !deliveryTextIs(fiscalMemberRefOrNull(payload, "request_fingerprint"),
                      operation.requestFingerprint) ||
      deliveryOccurredMillis(fiscalMemberRefOrNull(payload, "occurred_at_utc")) !=
          operation.occurredAtMillis ||
      !fiscalMemberRefOrNull(payload, "facts").is_object()) {
    failDelivery(kDeliveryAnchorDiffers);
  }
  // Parsing and encoding again must give back exactly the stored bytes. A payload with the same
  // values but extra whitespace would pass the member checks above and be refused here.
  if (fiscalCanonicalJsonUtf8(payload, kDeliveryPayloadBudget) !=
      std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
    failDelivery(kDeliveryAnchorDiffers);
  }
}

// Checks that the refund's columns still say what the payload's facts say. The payload is already
// bound to the source by its digest, so after this the columns may be relied on as well; an edited
// amount or reason in the refund row ends here.
void requireDeliveryProjection(const Json& facts, const POSBusinessRefund& refund) {
  const auto text = [&facts](const char* key, const QString& column) {
    return deliveryTextIs(fiscalMemberRefOrNull(facts, key), column);
  };
  // The fiscal key is optional, and its absence has to agree on both sides: a refund row without
  // one needs a null in the facts, and a key present in the facts alone is a difference.
  const Json& fiscalKey = fiscalMemberRefOrNull(facts, "fiscal_operation_key");
  const bool fiscalKeySame = refund.fiscalOperationKey
                                 ? deliveryTextIs(fiscalKey, *refund.fiscalOperationKey)
                                 : fiscalKey.is_null();
  const Json& plan = fiscalMemberRefOrNull(facts, "plan");
  // The plan is compared as canonical text, so plan_json has to be stored in canonical form
  // itself. Currencies other than EUR are refused even when row and facts agree.
  if (!text("refund_no", refund.refundNo) || !text("payment_no", refund.paymentNo) ||
      !text("payment_operation_key", refund.paymentOperationKey) ||
      !text("original_fiscal_operation_key", refund.originalFiscalOperationKey) || !fiscalKeySame ||
      !text("order_no", refund.orderNo) || !text("bill_no", refund.billNo) ||
      !text("original_shift_no", refund.originalShiftNo) || !text("shift_no", refund.shiftNo) ||
      !text("reason", refund.reason) || !plan.is_object() ||
      fiscalCanonicalJson(plan, kDeliveryPayloadBudget) != refund.planJson ||
      refund.currency != QLatin1String("EUR") || !text("currency", refund.currency) ||
      !deliveryIntegerIs(fiscalMemberRefOrNull(facts, "amount_minor"), refund.amountMinor) ||
      !deliveryIntegerIs(fiscalMemberRefOrNull(facts, "meal_amount_minor"),
                         refund.mealAmountMinor) ||
      !deliveryIntegerIs(fiscalMemberRefOrNull(facts, "tip_amount_minor"), refund.tipAmountMinor)) {
    failDelivery(kDeliveryProjectionDiffers);
  }
}

// An absent value becomes monostate rather than an empty string, so that the comparison with a
// NULL column can succeed.
PosSqlValue deliveryCell(const std::optional<QString>& value) {
  if (value) return *value;
  return std::monostate{};
}

// {"version", "events"} in canonical form: the stored events re-encoded, then `next`.
QString deliveryHistory(const OriginalCashDeliveryAction* stored,
                        const OriginalCashDeliveryEvent& next, qint64 version) {
  // The whole list is written each time, since history_json is one column. Starting on a stored
  // [created] gives [created, started] under version 1; a supervisor's confirmation wraps the same
  // two events plus its own under version 2.
  Json events = Json::array();
  if (stored) {
    for (const OriginalCashDeliveryEvent& event : stored->events())
      events.push_back(event.toJson());
  }
  events.push_back(next.toJson());
  return fiscalCanonicalJson(Json{{"version", version}, {"events", std::move(events)}},
                             kDeliveryHistoryBudget);
}

// Runs one statement in the transaction; the rows it changed.
QCoro::Task<int> deliveryExecute(PosTransaction& transaction, QString statement,
                                 DeliveryArgs args) {
  // The step captures the statement and its arguments by value, so it owns what it needs whenever
  // the transaction runs it.
  std::function<int(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    return c.execute(statement, args);
  };
  auto writing = transaction.run(std::move(step));
  const int changed = co_await writing;
  co_return changed;
}

// The compare-and-set of one transition: the new values, then every stored value as read.
QCoro::Task<void> deliveryAdvance(PosTransaction& transaction, const POSCashDeliveryAction& row,
                                  QString state, qint64 revision, QString attemptKey,
                                  QString history, qint64 updatedAtMillis) {
  // Every stored value checked in WHERE is one the decision was based on. The attempt key uses IS
  // because it is NULL before the first start, and in SQL "= NULL" matches no row, which would
  // make that start fail. The archive columns are left untouched.
  auto updating = deliveryExecute(
      transaction,
      QStringLiteral("UPDATE pos_cash_delivery_actions SET state = ?, revision = ?, "
                     "active_attempt_key = ?, history_json = ?, updated_at_millis = ? WHERE "
                     "scope_key = ? AND refund_operation_key = ? AND original_payload_sha256 = ? "
                     "AND state = ? AND revision = ? AND history_json = ? AND created_at_millis = "
                     "? AND updated_at_millis = ? AND active_attempt_key IS ?"),
      DeliveryArgs{state, revision, attemptKey, history, updatedAtMillis, row.scopeKey,
                   row.refundOperationKey, row.originalPayloadSha256, row.state, row.revision,
                   row.historyJson, row.createdAtMillis, row.updatedAtMillis,
                   deliveryCell(row.activeAttemptKey)});
  const int changed = co_await updating;
  // Zero changed rows means the row no longer holds what was read. If two starts both read
  // revision 1, the first moves it to 2 and the second matches nothing, so it fails instead of
  // overwriting the first attempt key.
  if (changed != 1) failDelivery(kDeliveryChangedConcurrently);
}

}  // namespace

// The two refund rows after every source check has passed; verifiedSource is what fills it, so
// holding one means the proof was made in this transaction.
struct OriginalCashDeliveryJournal::Verified {
  POSBusinessOperation operation;
  POSBusinessRefund refund;
};

// The same delivery record in two forms: the action is the restored model that decisions are taken
// on, the row keeps the raw column values that deliveryAdvance compares in its UPDATE.
struct OriginalCashDeliveryJournal::Stored {
  POSCashDeliveryAction row;
  OriginalCashDeliveryAction action;
};

struct OriginalCashDeliveryJournal::VerifiedRow {
  Verified verified;
  Stored stored;
};

OriginalCashDeliveryJournal::OriginalCashDeliveryJournal(std::shared_ptr<POSLocalDatabase> database,
                                                         std::function<bool()> isCurrent)
    : database_(std::move(database)), isCurrent_(std::move(isCurrent)) {
  // Only the database is checked here. An empty isCurrent is accepted by the constructor and then
  // makes every call to current() fail.
  if (!database_) {
    throw PosArgumentError(QStringLiteral("Original cash delivery journal requires its database"));
  }
}

// Asked again after awaits and not only on entry, because the authority can lapse while a
// coroutine is suspended. An exception thrown here inside a transaction body keeps the result from
// being handed out.
void OriginalCashDeliveryJournal::current() const {
  if (!isCurrent_ || !isCurrent_()) {
    failDelivery("Current original cash delivery authority is invalid");
  }
}

QCoro::Task<OriginalCashDeliveryJournal::Verified> OriginalCashDeliveryJournal::verifiedSource(
    PosTransaction& transaction, const OriginalCashDeliverySource& source) const {
  current();
  const QString scopeKey = source.scopeKey();
  const QString key = source.operationKey();
  // Both rows and the payload are fetched in one step, so the checks below need no further trip to
  // the connection. The keys are copied into the step.
  std::function<DeliverySourceRows(PosSqlConnection&)> step = [scopeKey, key](PosSqlConnection& c) {
    const DeliveryArgs args{scopeKey, key};
    DeliverySourceRows rows;
    rows.operations = c.selectRows<POSBusinessOperation>(
        QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), args);
    rows.refunds = c.selectRows<POSBusinessRefund>(
        QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), args);
    // The cast to BLOB hands over the stored bytes rather than decoded text, since both the digest
    // and the canonical comparison work on exact bytes. Anything other than a blob leaves the
    // payload empty for the digest check to judge.
    const std::optional<PosSqlValue> payload =
        c.scalar(QStringLiteral("SELECT CAST(payload_json AS BLOB) FROM pos_business_operations "
                                "WHERE scope_key = ? AND operation_key = ?"),
                 args);
    if (payload && std::holds_alternative<QByteArray>(*payload)) {
      rows.payload = std::get<QByteArray>(*payload);
    }
    return rows;
  };
  auto reading = transaction.run(std::move(step));
  const DeliverySourceRows rows = co_await reading;
  // The source has to resolve to exactly one row in each table; a refund without its operation, or
  // the reverse, is refused before front() is used.
  if (rows.operations.size() != 1 || rows.refunds.size() != 1) {
    failDelivery(kDeliverySourceRequired);
  }
  const POSBusinessOperation& operation = rows.operations.front();
  const POSBusinessRefund& refund = rows.refunds.front();
  // The digest is checked before the JSON is parsed, so only bytes the caller's source already
  // names reach the parser.
  if (operation.operationType != QLatin1String("refund.cash") ||
      fiscalSha256Hex(std::string_view(rows.payload.constData(),
                                       static_cast<std::size_t>(rows.payload.size()))) !=
          source.originalPayloadSha256()) {
    failDelivery(kDeliverySourceRequired);
  }
  Json payload;
  try {
    // A parse failure is turned into the same state error as any other anchor mismatch; exceptions
    // of other types pass through.
    payload = readFiscalJson(rows.payload);
  } catch (const PosFormatError&) {
    failDelivery(kDeliveryAnchorDiffers);
  }
  requireDeliveryAnchor(operation, refund, rows.payload, payload, source);
  // at() finds the facts because requireDeliveryAnchor has just proven that member to be an
  // object, so this order must stay.
  requireDeliveryProjection(payload.at("facts"), refund);
  current();
  co_return Verified{operation, refund};
}

QCoro::Task<std::optional<OriginalCashDeliveryJournal::Stored>> OriginalCashDeliveryJournal::stored(
    PosTransaction& transaction, const OriginalCashDeliverySource& source) const {
  const QString scopeKey = source.scopeKey();
  const QString key = source.operationKey();
  std::function<std::vector<POSCashDeliveryAction>(PosSqlConnection&)> step =
      [scopeKey, key](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryAction>(
            QStringLiteral("WHERE scope_key = ? AND refund_operation_key = ?"),
            DeliveryArgs{scopeKey, key});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSCashDeliveryAction> rows = co_await reading;
  // Only a missing row is reported as nullopt. A row that exists but does not fit the source is an
  // error, so callers cannot take it for a delivery that was never created.
  if (rows.empty()) co_return std::nullopt;
  const POSCashDeliveryAction& row = rows.front();
  // The lookup uses scope and key alone, which is why the digest is compared here: a row made for
  // a different payload of the same refund must not be continued.
  if (row.scopeKey != source.scopeKey() || row.refundOperationKey != source.operationKey() ||
      row.originalPayloadSha256 != source.originalPayloadSha256()) {
    failDelivery("Original cash delivery source changed");
  }
  // Columns and history go into the restore together, so state, revision and times are not taken
  // from the row on their own.
  OriginalCashDeliveryAction action = OriginalCashDeliveryAction::restore(
      row.activeAttemptKey, row.createdAtMillis, row.historyJson, row.revision, source, row.state,
      row.updatedAtMillis);
  co_return Stored{row, std::move(action)};
}

QCoro::Task<OriginalCashDeliveryJournal::VerifiedRow> OriginalCashDeliveryJournal::verifiedWithRow(
    PosTransaction& transaction, const OriginalCashDeliverySource& source) const {
  // The source is proven before the delivery row is looked at, so a bad refund reports its own
  // error rather than missing evidence. A transition needs an existing row; only ensureNew may
  // find none.
  auto verifying = verifiedSource(transaction, source);
  Verified verified = co_await verifying;
  auto reading = stored(transaction, source);
  std::optional<Stored> found = co_await reading;
  if (!found) failDelivery(kDeliveryEvidenceMissing);
  co_return VerifiedRow{std::move(verified), std::move(*found)};
}

// Used after a write in the same transaction. It goes through stored() so that what was just
// written passes the same restore as any later read; the source is not proven again, as the caller
// did that before writing.
QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::readBack(
    PosTransaction& transaction, const OriginalCashDeliverySource& source) const {
  current();
  auto reading = stored(transaction, source);
  std::optional<Stored> found = co_await reading;
  if (!found) failDelivery(kDeliveryEvidenceMissing);
  current();
  OriginalCashDeliveryAction action = found->action;
  co_return action;
}

// ---- read ----

QCoro::Task<std::optional<OriginalCashDeliveryAction>> OriginalCashDeliveryJournal::read(
    OriginalCashDeliverySource source, PosTransaction* transaction) {
  // The body captures the journal by pointer, so the journal must outlive the returned task; the
  // source is copied. With a caller's transaction it runs as a savepoint inside it, otherwise in a
  // read transaction of its own.
  std::function<QCoro::Task<std::optional<OriginalCashDeliveryAction>>(PosTransaction&)> body =
      [this, source](PosTransaction& joined) { return readIn(joined, source); };
  if (transaction) return transaction->savepoint(std::move(body));
  return database_->transaction(std::move(body), PosTransactionKind::Read);
}

QCoro::Task<std::optional<OriginalCashDeliveryAction>> OriginalCashDeliveryJournal::readIn(
    PosTransaction& transaction, OriginalCashDeliverySource source) {
  auto verifying = verifiedSource(transaction, source);
  const Verified verified = co_await verifying;
  auto reading = stored(transaction, source);
  const std::optional<Stored> found = co_await reading;
  // The first event belongs to the employee who made the refund. A supervisor can only appear in a
  // later one, so a different first actor means the history is not this refund's.
  if (found && found->action.events().front().actorStaffNo() != verified.operation.staffNo) {
    failDelivery("Original cash delivery employee differs");
  }
  current();
  if (!found) co_return std::nullopt;
  std::optional<OriginalCashDeliveryAction> action = found->action;
  co_return action;
}

// ---- ensureNew ----

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::ensureNew(
    OriginalCashDeliverySource source, QString staffNo, qint64 occurredAtMillis,
    PosTransaction* transaction) {
  const char* shared = "New cash delivery must share the refund transaction";
  // The delivery row must appear together with the refund or not at all, so there is no fallback
  // to a transaction of its own: null or closed is an error.
  if (!transaction || !transaction->isOpen()) failDelivery(shared);
  std::function<bool(PosSqlConnection&)> asking = [](PosSqlConnection& c) {
    return c.isAutocommit();
  };
  // The connection is asked as well, since an open handle alone does not show that SQL is running
  // inside a transaction. In autocommit the insert would be permanent even if the refund were
  // rolled back later.
  auto checking = transaction->run(std::move(asking));
  const bool autocommit = co_await checking;
  if (autocommit) failDelivery(shared);
  std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> body =
      [this, source, staffNo, occurredAtMillis](PosTransaction& joined) {
        return ensureNewIn(joined, source, staffNo, occurredAtMillis);
      };
  // The savepoint lets a failed insert be undone by itself while the caller's transaction remains
  // the caller's to end.
  auto ensuring = transaction->savepoint(std::move(body));
  OriginalCashDeliveryAction action = co_await ensuring;
  co_return action;
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::ensureNewIn(
    PosTransaction& transaction, OriginalCashDeliverySource source, QString staffNo,
    qint64 occurredAtMillis) {
  current();
  deliveryReference(staffNo);
  deliveryInteger(occurredAtMillis);
  auto verifying = verifiedSource(transaction, source);
  const Verified verified = co_await verifying;
  // The delivery may begin in the same millisecond as the refund but not before it, and only for
  // the employee on the operation row.
  if (verified.operation.staffNo != staffNo ||
      occurredAtMillis < verified.operation.occurredAtMillis) {
    failDelivery("Original delivery employee or time differs");
  }
  auto reading = stored(transaction, source);
  const std::optional<Stored> found = co_await reading;
  if (found) {
    const OriginalCashDeliveryAction& action = found->action;
    // A repeated call returns the existing row only if nothing has happened since: same employee,
    // still not started, and the same creation time. A repeat with a time one millisecond later
    // fails, as does one made after start.
    if (action.events().front().actorStaffNo() != staffNo ||
        action.state() != OriginalCashDeliveryState::notStarted ||
        action.createdAtMillis() != occurredAtMillis) {
      failDelivery("Original cash delivery cannot be reinitialized");
    }
    current();
    OriginalCashDeliveryAction existing = action;
    co_return existing;
  }
  const QString history =
      deliveryHistory(nullptr,
                      OriginalCashDeliveryEvent(QStringLiteral("created"), staffNo, 1,
                                                occurredAtMillis, std::nullopt),
                      1);
  // The new row starts at revision 1 with one event, no attempt key and equal created and updated
  // times. That revision is what start expects to find.
  auto inserting = deliveryExecute(
      transaction,
      QStringLiteral("INSERT INTO pos_cash_delivery_actions (scope_key, refund_operation_key, "
                     "original_payload_sha256, state, revision, active_attempt_key, history_json, "
                     "archive_command_json, archive_receipt_json, created_at_millis, "
                     "updated_at_millis) VALUES (?, ?, ?, 'not_started', 1, NULL, ?, NULL, NULL, "
                     "?, ?)"),
      DeliveryArgs{source.scopeKey(), source.operationKey(), source.originalPayloadSha256(),
                   history, occurredAtMillis, occurredAtMillis});
  co_await inserting;
  auto readingBack = readBack(transaction, source);
  OriginalCashDeliveryAction action = co_await readingBack;
  co_return action;
}

// ---- start and confirm ----

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::start(
    OriginalCashDeliverySource source, QString actorStaffNo, QString attemptKey,
    qint64 expectedRevision, qint64 occurredAtMillis, PosTransaction* transaction) {
  // The target 2 is both the revision to reach and the position of the matching event counted from
  // 1, so the caller must pass 1 as expectedRevision.
  return transition(std::move(source), std::move(actorStaffNo), std::move(attemptKey),
                    expectedRevision, occurredAtMillis, 2, transaction);
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::confirm(
    OriginalCashDeliverySource source, QString actorStaffNo, QString attemptKey,
    qint64 expectedRevision, qint64 occurredAtMillis, PosTransaction* transaction) {
  // Target 3 needs expectedRevision 2 and the attempt key that start stored.
  return transition(std::move(source), std::move(actorStaffNo), std::move(attemptKey),
                    expectedRevision, occurredAtMillis, 3, transaction);
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::transition(
    OriginalCashDeliverySource source, QString actorStaffNo, QString attemptKey,
    qint64 expectedRevision, qint64 occurredAtMillis, qint64 target, PosTransaction* transaction) {
  // All arguments are copied into the body, which may run after this function has returned; the
  // journal itself is captured by pointer and must live until the task ends.
  std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> body =
      [this, source, actorStaffNo, attemptKey, expectedRevision, occurredAtMillis,
       target](PosTransaction& joined) {
        return transitionIn(joined, source, actorStaffNo, attemptKey, expectedRevision,
                            occurredAtMillis, target);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::transitionIn(
    PosTransaction& transaction, OriginalCashDeliverySource source, QString actorStaffNo,
    QString attemptKey, qint64 expectedRevision, qint64 occurredAtMillis, qint64 target) {
  current();
  // The arguments are checked before anything is read, so malformed input fails without touching
  // the database.
  deliveryReference(actorStaffNo);
  deliveryInteger(occurredAtMillis);
  deliveryReference(attemptKey);
  deliveryInteger(expectedRevision, 3);
  auto verifying = verifiedWithRow(transaction, source);
  const VerifiedRow both = co_await verifying;
  const Verified& verified = both.verified;
  const OriginalCashDeliveryAction& action = both.stored.action;
  // Only the employee who made the refund may use this path, judged against both the operation row
  // and the first event. A legacy unknown state is refused here for both targets.
  if (verified.operation.staffNo != actorStaffNo ||
      action.events().front().actorStaffNo() != actorStaffNo ||
      action.state() == OriginalCashDeliveryState::legacyUnknown) {
    failDelivery("Original cash delivery requires controlled recovery");
  }
  // A stored revision below the target means the step is still to be taken; at or above it, the
  // call can only be a repeat and nothing is written.
  if (action.revision() < target) {
    const bool starting = target == 2;
    // Requiring both the stored revision and the expected one to be target - 1 prevents skipping a
    // step: confirming a row at revision 1 fails whether the caller passes 1 or 2. Confirm must
    // also carry the attempt key of the start it completes. An equal timestamp is accepted, an
    // earlier one is not.
    const bool fresh = action.revision() == expectedRevision && expectedRevision == target - 1 &&
                       occurredAtMillis >= action.updatedAtMillis() &&
                       (starting ? action.state() == OriginalCashDeliveryState::notStarted
                                 : action.state() == OriginalCashDeliveryState::unknown &&
                                       action.activeAttemptKey() == attemptKey);
    if (!fresh) failDelivery("Stale or different original cash delivery transition");
    const QString history =
        deliveryHistory(&action,
                        OriginalCashDeliveryEvent(
                            starting ? QStringLiteral("started") : QStringLiteral("confirmed"),
                            actorStaffNo, target, occurredAtMillis, attemptKey),
                        1);
    auto advancing =
        deliveryAdvance(transaction, both.stored.row,
                        starting ? QStringLiteral("unknown") : QStringLiteral("confirmed"), target,
                        attemptKey, history, occurredAtMillis);
    co_await advancing;
    auto readingBack = readBack(transaction, source);
    OriginalCashDeliveryAction advanced = co_await readingBack;
    co_return advanced;
  }
  // A repeat is judged by the event it once produced, not by the current state. Start repeated
  // after confirm has target 2, looks at events[1] and returns the action as it now stands,
  // confirmed. The time is not compared, so a retry may carry a later one. After a supervisor's
  // confirmation the employee's own confirm fails here, because events[2] names another actor.
  const OriginalCashDeliveryEvent& reached = action.events().at(target - 1);
  if (expectedRevision != target - 1 || reached.actorStaffNo() != actorStaffNo ||
      reached.attemptKey() != attemptKey) {
    failDelivery("Original cash delivery replay differs");
  }
  current();
  OriginalCashDeliveryAction replayed = action;
  co_return replayed;
}

// ---- confirmBySupervisor ----

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::confirmBySupervisor(
    OriginalCashDeliverySource source, QString supervisorStaffNo, QString attemptKey,
    CashDeliveryRecoveryDecision decision, qint64 occurredAtMillis, PosTransaction* transaction) {
  // The decision is copied along with the other arguments, so the caller's object need not survive
  // the call.
  std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> body =
      [this, source, supervisorStaffNo, attemptKey, decision,
       occurredAtMillis](PosTransaction& joined) {
        return supervisorIn(joined, source, supervisorStaffNo, attemptKey, decision,
                            occurredAtMillis);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryJournal::supervisorIn(
    PosTransaction& transaction, OriginalCashDeliverySource source, QString supervisorStaffNo,
    QString attemptKey, CashDeliveryRecoveryDecision decision, qint64 occurredAtMillis) {
  current();
  deliveryReference(supervisorStaffNo);
  deliveryInteger(occurredAtMillis);
  deliveryReference(attemptKey);
  auto verifying = verifiedWithRow(transaction, source);
  const VerifiedRow both = co_await verifying;
  const Verified& verified = both.verified;
  const OriginalCashDeliveryAction& action = both.stored.action;
  const QString& refundStaff = verified.operation.staffNo;
  // The supervisor must be someone other than the refund's employee and must name the attempt that
  // is in progress. A row that was never started holds no attempt key and so cannot be confirmed
  // this way.
  if (supervisorStaffNo == refundStaff || action.events().front().actorStaffNo() != refundStaff ||
      action.activeAttemptKey() != attemptKey) {
    failDelivery("Exact independent supervisor recovery required");
  }
  // This comes before the state check below, which would refuse a confirmed row. A repeat needs
  // the same supervisor and the same decision, compared as canonical JSON; the time may differ. A
  // confirmation made by the employee carries no recovery decision and is not accepted as a
  // repeat.
  if (action.state() == OriginalCashDeliveryState::confirmed) {
    const OriginalCashDeliveryEvent& last = action.events().back();
    if (last.actorStaffNo() != supervisorStaffNo || !last.recovery() ||
        fiscalCanonicalJson(last.recovery()->toJson()) != fiscalCanonicalJson(decision.toJson())) {
      failDelivery("Original supervisor recovery command differs");
    }
    current();
    OriginalCashDeliveryAction replayed = action;
    co_return replayed;
  }
  // Only a started delivery with an open outcome can be settled here, and not at a time before its
  // start.
  if (action.state() != OriginalCashDeliveryState::unknown || action.revision() != 2 ||
      occurredAtMillis < action.updatedAtMillis()) {
    failDelivery("Original cash delivery needs another recovery process");
  }
  // The event carries the supervisor's decision, and the history is written as version 2 instead
  // of the 1 used for the employee's own steps.
  const QString history = deliveryHistory(
      &action,
      OriginalCashDeliveryEvent(QStringLiteral("supervisor_confirmed"), supervisorStaffNo, 3,
                                occurredAtMillis, attemptKey, decision),
      2);
  // State and revision end up as after the employee's confirm, so only the last event and the
  // history version tell the two apart.
  auto advancing = deliveryAdvance(transaction, both.stored.row, QStringLiteral("confirmed"), 3,
                                   attemptKey, history, occurredAtMillis);
  co_await advancing;
  auto readingBack = readBack(transaction, source);
  OriginalCashDeliveryAction confirmed = co_await readingBack;
  co_return confirmed;
}

}  // namespace pos
