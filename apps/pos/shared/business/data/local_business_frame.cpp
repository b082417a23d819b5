// The frame: scope admission, the own-shift lookup, the bounded integer and the request
// fingerprint every operation group shares, and the journal helpers of the internal header.
#include "apps/pos/shared/business/data/local_business_frame.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using FrameJson = nlohmann::ordered_json;

// Ceilings that fingerprintBudget chooses from; the large one is four times the default and the
// replacement one twice the large.
constexpr qint64 kFrameDefaultBudget = 65536;
constexpr qint64 kFrameLargeBudget = 262144;
constexpr qint64 kFrameReplaceBudget = 524288;

}  // namespace

// Empty readers and an empty clock fall back to the product defaults. The database test uses the
// members because the parameter has been moved from by then; it compares pointers, so a second
// handle on the same database is refused too. The repository is kept as a plain pointer and must
// outlive the frame.
LocalBusinessFrame::LocalBusinessFrame(LocalBusinessRepository& repository,
                                       SqlLocalFiscalRepository& fiscal,
                                       std::shared_ptr<POSLocalDatabase> database,
                                       std::shared_ptr<OriginalBusinessReaders> readers,
                                       PosUtcClock clock)
    : repository_(&repository),
      fiscal_(fiscal),
      database_(std::move(database)),
      readers_(readers ? std::move(readers) : productOriginalBusinessReaders()),
      clock_(clock ? std::move(clock) : posSystemUtcClock()) {
  // Reads and the fiscal checks they rest on must see one connection and one transaction.
  if (!database_ || database_ != fiscal_.database()) {
    throw PosArgumentError(
        QStringLiteral("Business repository requires its fiscal repository's database"));
  }
}

// Checks the scope's form, the current staff number and the authority, but not whether the scope
// is the one in use. scope() adds that last test for callers that need it.
void LocalBusinessFrame::historyScope(const LocalFiscalScope& scope) const {
  scope.validate();
  validateFiscalReference(fiscal_.currentStaffNo());
  if (!fiscal_.isCurrentAuthority()) {
    throw PosStateError(QStringLiteral("Current employee session or authority is invalid"));
  }
}

// requireScope goes first, so a foreign scope is reported as such before the employee is looked
// at.
void LocalBusinessFrame::scope(const LocalFiscalScope& scope) const {
  fiscal_.consumerImplementation().requireScope(scope);
  historyScope(scope);
}

// Finds one shift by scope and number, and with open set also requires it to be open. A missing,
// ambiguous or closed shift gives the same error.
QCoro::Task<POSBusinessShift> LocalBusinessFrame::shift(LocalFiscalScope scope, QString shiftNo,
                                                        bool open, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  // The lambda holds its own copies of the strings, because it is handed over to be run later.
  // LIMIT 2 is enough to tell one match from several without reading them all.
  std::function<std::vector<POSBusinessShift>(PosSqlConnection&)> step =
      [scopeKey, shiftNo](PosSqlConnection& c) {
        return c.selectRows<POSBusinessShift>(
            QStringLiteral("WHERE scope_key = ? AND shift_no = ? LIMIT 2"), {scopeKey, shiftNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSBusinessShift> rows = co_await reading;
  if (rows.size() != 1 || (open && rows.front().status != QLatin1String("open"))) {
    throw PosStateError(QStringLiteral("Own local shift is missing or already closed"));
  }
  POSBusinessShift found = rows.front();
  co_return found;
}

// The flag moves the lower bound from 0 to 1: zero passes as a plain amount but throws when a
// positive one is required. Bounds are checked on the JSON value before conversion, so an
// oversized number throws instead of wrapping.
qint64 LocalBusinessFrame::money(const FrameJson& value, bool positive) {
  if (!isOriginalInteger(value, positive ? 1 : 0, kOriginalSafeIntegerMax)) {
    throw PosStateError(QStringLiteral("Invalid bounded minor-unit amount"));
  }
  return value.get<qint64>();
}

// Rounds down, also before the epoch, where C++ division would round toward zero. 1999
// microseconds give 1; -1500 gives -1 with remainder -500, so one more is taken off and the result
// is -2; -2000 has no remainder and stays -2.
qint64 LocalBusinessFrame::occurrenceMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// The budget depends on the operation type, and for cash payments also on the request, because
// some requests are larger than others. A new type gets the default unless it is added here.
qint64 LocalBusinessFrame::fingerprintBudget(const QString& operationType,
                                             const FrameJson& request) {
  if (operationType == QLatin1String("fiscal.replace")) return kFrameReplaceBudget;
  // A cash payment gets the large budget only when its collection_kind is final_consumption; other
  // cash payments fall through to the default.
  if (operationType == QLatin1String("prepayment.apply") ||
      isOriginalOrderMutationType(operationType) ||
      (operationType == QLatin1String("payment.cash") &&
       isFiscalTextMember(request, "collection_kind", "final_consumption"))) {
    return kFrameLargeBudget;
  }
  return kFrameDefaultBudget;
}

// Scope and type are hashed along with the request, so the same body under another scope or
// operation type has another fingerprint. Changing the envelope's members would make new
// fingerprints differ from those already stored with operations.
QString LocalBusinessFrame::fingerprint(const LocalFiscalScope& scope, const QString& operationType,
                                        const FrameJson& request) {
  const FrameJson envelope{{"scope", fiscalUtf8(scope.scopeKey())},
                           {"type", fiscalUtf8(operationType)},
                           {"request", request}};
  return fiscalSnapshotFingerprint(envelope, fingerprintBudget(operationType, request));
}

// Reads the injected clock, so a clock passed to the constructor governs delivery times as well.
qint64 LocalBusinessFrame::deliveryNowMillis() const {
  return clock_().toUTC().toMSecsSinceEpoch();
}

// Returns the parsed body by value. Callers that take member references from it must keep it in a
// local, as originalCorrectionReceiptRepeats does.
nlohmann::ordered_json originalOperationBody(const POSBusinessOperation& row) {
  nlohmann::ordered_json body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) throw PosTypeError();
  return body;
}

namespace {

constexpr qint64 kFrameReceiptValueBudget = 65536;

// Most members are compared in canonical form, so the way the service wrote them does not matter.
// The time of occurrence is compared as an instant, because the same moment can be written in more
// than one way.
bool sameCorrectionReceiptValue(const std::string& key, const FrameJson& actual,
                                const FrameJson& expected) {
  if (key != "occurred_at_utc") {
    return fiscalCanonicalJson(actual, kFrameReceiptValueBudget) ==
           fiscalCanonicalJson(expected, kFrameReceiptValueBudget);
  }
  if (!actual.is_string() || !expected.is_string()) return false;
  const std::optional<FiscalInstant> a = readFiscalZonedInstant(originalText(actual));
  const std::optional<FiscalInstant> b = readFiscalZonedInstant(originalText(expected));
  // Both texts must parse: two identical but unreadable times do not count as equal.
  return a && b && *a == *b;
}

}  // namespace

// Tells whether an answered receipt repeats what was stored locally. Expected values come from the
// operation row, the captured values and the facts in the row's payload; the caller adds those of
// its own correction kind through own. Members of the answer outside this list are not examined.
bool originalCorrectionReceiptRepeats(const FrameJson& answered, const LocalFiscalScope& scope,
                                      const FrameJson& values,
                                      const POSBusinessOperation& operation,
                                      const std::vector<std::pair<const char*, FrameJson>>& own) {
  // facts and command below refer into this object, so it has to live until the expected list is
  // built.
  const FrameJson payload = originalOperationBody(operation);
  const FrameJson& facts = originalMember(payload, "facts");
  const FrameJson& command = originalMember(facts, "command");
  std::vector<std::pair<const char*, FrameJson>> expected = {
      {"scope", scope.toJson()},
      {"authorization_no", originalMember(values, "authorization_no")},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_sequence", operation.operationSequence},
      {"payload_sha256", originalMember(values, "payload_sha256")},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"staff_no", fiscalUtf8(operation.staffNo)},
      {"payment_no", originalMember(facts, "payment_no")},
      {"occurred_at_utc", originalMember(payload, "occurred_at_utc")},
      {"original_cash_operation_key", originalMember(command, "original_cash_operation_key")},
      {"original_fiscal_operation_key", originalMember(command, "original_fiscal_operation_key")},
      {"source_fingerprint", originalMember(command, "source_fingerprint")},
      {"source_fiscal_receipt", originalMember(values, "source_receipt")}};
  // Appending does not replace: if own names a key already listed, the answer must satisfy both
  // values.
  expected.insert(expected.end(), own.begin(), own.end());
  for (const auto& [key, value] : expected) {
    if (!sameCorrectionReceiptValue(key, originalMember(answered, key), value)) return false;
  }
  return true;
}

// Insists on exactly one row for the key. Two matches throw just like none, so a caller never
// works on an arbitrary pick.
QCoro::Task<POSBusinessOperation> originalBusinessOperationRow(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               QString operationKey) {
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, operationKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 2"),
            {scopeKey, operationKey});
      };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await reading;
  if (rows.size() != 1) throw PosStateError(QStringLiteral("Exact local business row required"));
  POSBusinessOperation row = rows.front();
  co_return row;
}

// For updates whose WHERE clause also states the expected old state: zero changed rows then means
// that state no longer holds, and the caller's text is thrown. The statement has already run when
// the count is checked, so after a count above one the caller must not swallow the exception and
// commit.
QCoro::Task<void> updateOneOriginalRow(PosTransaction& transaction, QString statement,
                                       std::vector<PosSqlValue> args, QString failure) {
  std::function<int(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    return c.execute(statement, args);
  };
  auto updating = transaction.run(std::move(step));
  if (co_await updating != 1) throw PosStateError(failure);
}

// Takes the transaction by reference, so the probe always runs inside one and also sees rows
// written earlier in it.
QCoro::Task<bool> hasOriginalBusinessOperation(PosTransaction& transaction, QString scopeKey,
                                               QString operationKey) {
  std::function<bool(PosSqlConnection&)> probing = [scopeKey, operationKey](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? "
                                    "AND operation_key = ? LIMIT 1"),
                     {scopeKey, operationKey})
                .empty();
  };
  auto asking = transaction.run(std::move(probing));
  const bool found = co_await asking;
  co_return found;
}

// No match gives an empty list rather than an error, unlike the single-row readers. The keys keep
// the order the statement returns.
QCoro::Task<std::vector<QString>> originalOperationKeysWhere(POSLocalDatabase& database,
                                                             PosTransaction* transaction,
                                                             QString statement,
                                                             std::vector<PosSqlValue> args) {
  std::function<std::vector<QString>(PosSqlConnection&)> step = [statement,
                                                                 args](PosSqlConnection& c) {
    std::vector<QString> keys;
    for (const PosResultRow& row : c.select(statement, args)) {
      // The statement must select a text as its first column; std::get throws for a number or
      // null.
      keys.push_back(std::get<QString>(row.at(0)));
    }
    return keys;
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<QString> keys = co_await reading;
  co_return keys;
}

// Follows the same one-row rule as the operation reader, here for an order number within the
// scope.
QCoro::Task<POSBusinessOrder> originalBusinessOrderRow(POSLocalDatabase& database,
                                                       PosTransaction* transaction,
                                                       QString scopeKey, QString orderNo) {
  std::function<std::vector<POSBusinessOrder>(PosSqlConnection&)> step =
      [scopeKey, orderNo](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOrder>(
            QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"), {scopeKey, orderNo});
      };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::vector<POSBusinessOrder> rows = co_await reading;
  if (rows.size() != 1) throw PosStateError(QStringLiteral("Exact local business row required"));
  POSBusinessOrder row = rows.front();
  co_return row;
}

}  // namespace pos
