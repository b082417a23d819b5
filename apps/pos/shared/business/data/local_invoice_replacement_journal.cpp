/*
 * Builds, saves and reads back commands that replace an original fiscal operation with a new one
 * for a given recipient. The facts of a command are held as one canonical JSON request with a
 * fingerprint, and the row repeats many of them in columns of their own. The same request rules
 * run when a command is built and when a row is read, so a row whose text, fingerprint or columns
 * disagree is refused rather than returned. Saving looks the command key up first, which makes a
 * repeated save return the stored command. Reads and saves can join a transaction that the caller
 * passes in.
 */
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"

#include <array>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The exact members of a request. Saved rows are checked against the same list, so adding or
// dropping a name here makes rows saved under the old list fail to restore.
constexpr std::array<std::string_view, 11> kLocalRequestKeys = {"version",
                                                                "scope",
                                                                "command_key",
                                                                "staff_no",
                                                                "original_cash_operation_key",
                                                                "original_fiscal_operation_key",
                                                                "replacement_fiscal_operation_key",
                                                                "recipient",
                                                                "source_fingerprint",
                                                                "source_record_hash",
                                                                "source_content_fingerprint"};

// The request members held to the general reference rule. The ULID form of the replacement key is
// an extra demand made only when a command is built or saved.
constexpr std::array<const char*, 5> kLocalReferenceKeys = {
    "command_key", "staff_no", "original_cash_operation_key", "original_fiscal_operation_key",
    "replacement_fiscal_operation_key"};

constexpr OriginalRuleFailure kLocalIncomplete =
    OriginalRuleFailure::state(u"Incomplete original invoice replacement command");
constexpr OriginalRuleFailure kLocalReferenceFailure =
    OriginalRuleFailure::state(u"Invalid original invoice replacement reference");
constexpr const char* kLocalChanged = "Saved original invoice replacement command changed";

// Texts must stay within Latin-1, because fromLatin1 turns each byte into one character.
[[noreturn]] void localRefuse(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Needs a member that is present and a string: at() and get_ref throw the JSON library's own
// exceptions otherwise, not a PosStateError. Callers therefore check the type or validate the
// whole request first.
QString localMember(const Json& request, const char* key) {
  return fiscalText(request.at(key).get_ref<const std::string&>());
}

// Kept out of validateReplacementRequest, so restore still accepts a saved row whose replacement
// key is a valid reference but no ULID.
void requireUlidReplacementKey(const QString& key) {
  if (!isFiscalUlid(key)) kLocalReferenceFailure.raise();
}

}  // namespace

// Order matters here: the exact key set is checked first because operator[] on a const JSON object
// has undefined behaviour for a missing key. After that, each member can be read by name.
void validateReplacementRequest(const LocalFiscalScope& scope, const Json& request) {
  scope.validate();
  requireExactKeySet(request, kLocalRequestKeys, kLocalIncomplete);
  requireVersionByValue(request["version"], kLocalIncomplete);
  const Json& recipient = request["recipient"];
  // The scope inside the request must agree with the scope the caller works in. Of the recipient,
  // only its being a non-empty object is checked here; its contents are not examined.
  if (!originalScopeMatches(request["scope"], scope) || !recipient.is_object() || recipient.empty())
    kLocalIncomplete.raise();
  for (const char* key : kLocalReferenceKeys)
    requireFiscalReference(request[key], kLocalReferenceFailure);
  // The replacement may not reuse the identity of what it replaces. With original fiscal key A and
  // original cash key B, a replacement fiscal key A or a command key B is refused.
  if (request["replacement_fiscal_operation_key"] == request["original_fiscal_operation_key"] ||
      request["command_key"] == request["original_cash_operation_key"])
    localRefuse("Replacement must have its own fiscal and command keys");
  for (const char* key : {"source_fingerprint", "source_content_fingerprint"}) {
    const Json& value = request[key];
    // The type test comes first and short-circuits, so a number or null gives this refusal instead
    // of a JSON library exception from localMember.
    if (!value.is_string() || !isFiscalFingerprint(localMember(request, key)))
      localRefuse("Invalid original replacement source fingerprint");
  }
  const Json& hash = request["source_record_hash"];
  if (!hash.is_string() || !isFiscalRecordHash(localMember(request, "source_record_hash")))
    localRefuse("Invalid original replacement fiscal hash");
}

// The scope key and the type tag are hashed together with the request. Changing either, or the
// shape of this wrapper, changes the result, and restore would then refuse the rows already saved.
QString replacementRequestFingerprint(const LocalFiscalScope& scope, const Json& request) {
  return fiscalSnapshotFingerprint(Json{{"scope", scope.scopeKey().toStdString()},
                                        {"type", "fiscal.replace"},
                                        {"request", request}},
                                   kLocalReplacementRequestBudget);
}

// Accepts 1 up to and including kOriginalSafeIntegerMax, so 0 and negative values are refused. The
// value is handed back so that the check can sit inside an initializer.
qint64 replacementIntentTime(qint64 millis) {
  if (millis < 1 || millis > kOriginalSafeIntegerMax)
    localRefuse("Invalid replacement intent timestamp");
  return millis;
}

// ---- The command

LocalInvoiceReplacementCommand LocalInvoiceReplacementCommand::prepare(const Inputs& in) {
  const Json request{
      {"version", 1},
      {"scope", in.scope.toJson()},
      {"command_key", fiscalUtf8(in.commandKey)},
      {"staff_no", fiscalUtf8(in.staffNo)},
      {"original_cash_operation_key", fiscalUtf8(in.originalCashOperationKey)},
      {"original_fiscal_operation_key", fiscalUtf8(in.originalFiscalOperationKey)},
      {"replacement_fiscal_operation_key", fiscalUtf8(in.replacementFiscalOperationKey)},
      {"recipient", in.recipient},
      {"source_fingerprint", fiscalUtf8(in.sourceFingerprint)},
      {"source_record_hash", fiscalUtf8(in.sourceRecordHash)},
      {"source_content_fingerprint", fiscalUtf8(in.sourceContentFingerprint)}};
  validateReplacementRequest(in.scope, request);
  requireUlidReplacementKey(in.replacementFiscalOperationKey);
  // The canonical text is what gets stored and later compared character by character, so it must
  // come from the same function and budget that restore uses.
  QString text = fiscalCanonicalJson(request, kLocalReplacementRequestBudget);
  QString fingerprint = replacementRequestFingerprint(in.scope, request);
  return {in.scope, std::move(text), std::move(fingerprint), QStringLiteral("prepared"),
          replacementIntentTime(in.intentMillis)};
}

// ---- The journal

LocalInvoiceReplacementJournal::LocalInvoiceReplacementJournal(
    std::shared_ptr<POSLocalDatabase> database)
    : database_(std::move(database)) {}

// Turns a row into a command only if the row proves itself. The size is checked before decoding,
// and the request is validated before the comparisons below, since localMember relies on string
// members.
LocalInvoiceReplacementCommand LocalInvoiceReplacementJournal::restore(
    const LocalFiscalScope& scope, const POSFiscalReplacementCommand& row) {
  const PosAcceptedNote acceptedInput("LocalInvoiceReplacementJournal.restore", row, [&] {
    return nlohmann::ordered_json{{"scope", scope.toJson()}};
  });
  if (textUtf8Bytes(row.requestJson) > kLocalReplacementRequestBudget)
    localRefuse("Saved invoice replacement command exceeds its budget");
  const Json request = decodeReplacementRequest(row.requestJson);
  validateReplacementRequest(scope, request);
  const bool stateKnown = row.state == u"prepared" || row.state == u"issued";
  // The request text is the reference and each copied column must equal it. The text must also
  // equal its own re-encoding, so JSON with the same meaning but different spelling is refused.
  // Either known state passes, as the state lies outside the request and its fingerprint.
  if (row.scopeKey != scope.scopeKey() || !stateKnown ||
      fiscalCanonicalJson(request, kLocalReplacementRequestBudget) != row.requestJson ||
      replacementRequestFingerprint(scope, request) != row.requestFingerprint ||
      row.commandKey != localMember(request, "command_key") ||
      row.staffNo != localMember(request, "staff_no") ||
      row.originalCashOperationKey != localMember(request, "original_cash_operation_key") ||
      row.originalFiscalOperationKey != localMember(request, "original_fiscal_operation_key") ||
      row.replacementFiscalOperationKey !=
          localMember(request, "replacement_fiscal_operation_key") ||
      row.sourceFingerprint != localMember(request, "source_fingerprint") ||
      row.sourceRecordHash != localMember(request, "source_record_hash") ||
      row.sourceContentFingerprint != localMember(request, "source_content_fingerprint"))
    localRefuse(kLocalChanged);
  return {scope, row.requestJson, row.requestFingerprint, row.state,
          replacementIntentTime(row.createdAtMillis)};
}

QCoro::Task<std::optional<LocalInvoiceReplacementCommand>> LocalInvoiceReplacementJournal::read(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  scope.validate();
  validateFiscalReference(commandKey);
  // The lambda takes copies of the keys, so it does not depend on this coroutine's locals.
  auto step = [key = scope.scopeKey(), commandKey](PosSqlConnection& c) {
    return c.selectRows<POSFiscalReplacementCommand>(
        QStringLiteral("WHERE scope_key = ? AND command_key = ?"), {key, commandKey});
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalReplacementCommand> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  co_return restore(scope, rows.front());
}

// Returns at most two commands: enough for a caller to tell none, one and more than one apart, but
// not a full count. No order is requested from the database. One row that fails restore fails the
// whole read, so no partial list is returned.
QCoro::Task<QList<LocalInvoiceReplacementCommand>> LocalInvoiceReplacementJournal::readForCash(
    LocalFiscalScope scope, QString originalCashOperationKey, PosTransaction* transaction) {
  scope.validate();
  validateFiscalReference(originalCashOperationKey);
  auto step = [key = scope.scopeKey(), originalCashOperationKey](PosSqlConnection& c) {
    return c.selectRows<POSFiscalReplacementCommand>(
        QStringLiteral("WHERE scope_key = ? AND original_cash_operation_key = ? LIMIT 2"),
        {key, originalCashOperationKey});
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalReplacementCommand> rows = co_await reading;
  QList<LocalInvoiceReplacementCommand> commands;
  for (const POSFiscalReplacementCommand& row : rows) commands.append(restore(scope, row));
  co_return commands;
}

// Saves a command once per scope and command key. Lookup, insert and read-back share one
// transaction, and the result is always a command that passed restore.
QCoro::Task<LocalInvoiceReplacementCommand> LocalInvoiceReplacementJournal::prepare(
    LocalInvoiceReplacementCommand command, PosTransaction* transaction) {
  requireUlidReplacementKey(command.replacementFiscalOperationKey());
  // A lambda coroutine reaches its captures through the closure object, not its own frame, so the
  // closure must outlive the body. It is moved into the transaction call below for that reason.
  auto body = [this, command](PosTransaction& t) -> QCoro::Task<LocalInvoiceReplacementCommand> {
    const QString commandKey = command.commandKey();
    auto reading = read(command.scope(), commandKey, &t);
    const std::optional<LocalInvoiceReplacementCommand> stored = co_await reading;
    if (stored) {
      // The intent time is not compared. If the first save used 1000 and a retry with the same
      // request carries 2000, the stored command with 1000 comes back, in whatever state it has
      // reached. A different staff number or recipient under the same key is refused, as both are
      // in the request.
      if (stored->requestJson() != command.requestJson() ||
          stored->requestFingerprint() != command.requestFingerprint())
        localRefuse("Original invoice replacement key has different facts");
      co_return *stored;
    }
    const Json request = command.request();
    // Bound by position, so the order must follow the column list. The state is a literal in the
    // SQL, which makes the intent time the twelfth value but the thirteenth column.
    std::vector<PosSqlValue> values = {command.scope().scopeKey(),
                                       commandKey,
                                       localMember(request, "staff_no"),
                                       localMember(request, "original_cash_operation_key"),
                                       localMember(request, "original_fiscal_operation_key"),
                                       localMember(request, "replacement_fiscal_operation_key"),
                                       command.requestFingerprint(),
                                       command.requestJson(),
                                       localMember(request, "source_fingerprint"),
                                       localMember(request, "source_record_hash"),
                                       localMember(request, "source_content_fingerprint"),
                                       command.intentMillis()};
    auto inserting = t.run([values = std::move(values)](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_fiscal_replacement_commands (scope_key, "
                               "command_key, staff_no, original_cash_operation_key, "
                               "original_fiscal_operation_key, replacement_fiscal_operation_key, "
                               "request_fingerprint, request_json, source_fingerprint, "
                               "source_record_hash, source_content_fingerprint, state, "
                               "created_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                               "'prepared', ?)"),
                values);
    });
    co_await inserting;
    // Reads through the same transaction, which can see the row just inserted, and passes it
    // through restore, so a value altered in storage is refused here and not on a later read.
    auto readingBack = read(command.scope(), commandKey, &t);
    std::optional<LocalInvoiceReplacementCommand> written = co_await readingBack;
    if (!written) localRefuse(kLocalChanged);
    co_return std::move(*written);
  };
  auto storing = database_->transaction(transaction, std::move(body));
  co_return co_await storing;
}

}  // namespace pos
