// Print intents: one per original record, so that a customer receipt is never printed twice
// without an operator having looked at the paper. An attempt is opened before any job is sent,
// declared unknown once the jobs are out, and only an operator's decision closes it; a copy of a
// printed original needs an authorisation bound to the attempt the operator confirmed. The
// history is appended to, never rewritten.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_intents.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using PrintArgs = std::vector<PosSqlValue>;

// Upper limit on the stored history, checked before an entry is appended: with 31 entries one more
// fits, with 32 the append is refused. Starting from an empty list, a print that is sent and
// confirmed takes 2 entries and a copy takes 3 (operator_copy, send, operator_confirmed), so 2 +
// 10 × 3 = 32 leaves room for ten copies.
constexpr size_t kPrintHistoryMaxEntries = 32;

// Refusals that depend on the stored state end here as PosStateError; a missing guard is the
// caller's mistake and gets PosArgumentError instead. The text is read as Latin-1, so messages
// must keep to that character set.
[[noreturn]] void failPrint(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// An empty std::function would throw std::bad_function_call when invoked; testing it first turns
// that into an argument error before a transaction is asked for.
void requirePrintGuard(const LocalFiscalPrintIntents::FiscalPrintGuard& guard) {
  if (!guard) throw PosArgumentError(QStringLiteral("Original print requires its guard"));
}

// Takes the guard by value, so the callable lives in this coroutine's frame for as long as the
// task it returned is running, even if the guard is itself built on captured state.
QCoro::Task<void> awaitPrintGuard(LocalFiscalPrintIntents::FiscalPrintGuard guard,
                                  PosTransaction& transaction) {
  auto guarding = guard(transaction);
  co_await guarding;
}

// The history as stored; anything but a list is a history nobody may append to.
Json printHistoryList(const POSFiscalPrintIntent& intent) {
  // Parsing gives a fresh copy, so callers may inspect or extend it without touching the intent
  // they read.
  Json history = readFiscalJson(intent.attemptHistoryJson);
  if (!history.is_array()) failPrint("Print attempts require controlled recovery");
  return history;
}

// True only for a string member with exactly this text. The type is tested first because get_ref
// throws on a value of another type; a missing member, a number or an entry that is no object
// simply does not match.
bool printEntryHas(const Json& entry, const char* key, const QString& text) {
  if (!entry.is_object()) return false;
  const Json value = fiscalMemberOrNull(entry, key);
  return value.is_string() && fiscalText(value.get_ref<const std::string&>()) == text;
}

// A missing or non-string action compares unequal to the text, so a malformed history entry
// matches no action rather than raising an error.
bool printEntryIs(const Json& entry, const char* action) {
  return entry.is_object() && fiscalMemberOrNull(entry, "action") == action;
}

// Unlike printEntryHas this does not test that the entry is an object: callers pass one already
// checked. An absent member and one of another type both give nullopt, which the copy check treats
// as a mismatch.
std::optional<QString> printEntryText(const Json& entry, const char* key) {
  const Json value = fiscalMemberOrNull(entry, key);
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

// Equal values of one kind: an integer never matches a real or a boolean of the same value.
bool printSameValue(const Json& a, const Json& b) {
  // The library's own equality converts between number kinds, so 1 == 1.0 would hold. Signed and
  // unsigned both count as integers here, which matters because a parsed 1 is stored unsigned
  // while Json(1) is signed: those two still match.
  if (a.is_number_integer() != b.is_number_integer() ||
      a.is_number_float() != b.is_number_float()) {
    return false;
  }
  return a == b;
}

// Binds all parameters of a copy request into one value. authorizePrintedCopyIn stores it and
// compares it when the same reference comes back, so asking again for another printer or another
// confirmed attempt gives a different fingerprint and is refused. Changing the members or their
// names here would make authorisations already stored stop matching.
QString printCopyRequestFingerprint(const LocalFiscalScope& scope, const QString& original,
                                    const QString& requestReference,
                                    const QString& expectedPrintedAttemptKey,
                                    const QString& printerId) {
  const Json request{{"scope", fiscalUtf8(scope.scopeKey())},
                     {"original", fiscalUtf8(original)},
                     {"request_reference", fiscalUtf8(requestReference)},
                     {"expected_printed_attempt_key", fiscalUtf8(expectedPrintedAttemptKey)},
                     {"printer_id", fiscalUtf8(printerId)},
                     {"copies", 1}};
  return fiscalSnapshotFingerprint(request);
}

// The key is derived, not drawn: the same scope, original and request reference give the same
// attempt key whenever it is computed. That lets beginPrintIn recompute it from the pending entry.
// The printer is left out of the key and is covered by the request fingerprint instead.
QString printCopyAttemptKey(const LocalFiscalScope& scope, const QString& original,
                            const QString& requestReference) {
  const Json parts = Json::array(
      {fiscalUtf8(scope.scopeKey()), fiscalUtf8(original), fiscalUtf8(requestReference)});
  return QStringLiteral("copy-") + fiscalSnapshotFingerprint(parts);
}

// The single target stored with an authorisation. beginPrintIn later demands all of these members,
// with equal values, in the target it is given, so a member added here must also be supplied by
// whoever opens the copy attempt.
Json printCopyTarget(const QString& printerId, const QString& requestReference) {
  return Json{{"printer_id", fiscalUtf8(printerId)},
              {"printer_route_id", 0},
              {"priority", 0},
              {"copy_index", 1},
              {"copy_count", 1},
              {"is_copy", true},
              {"copy_request_reference", fiscalUtf8(requestReference)}};
}

// The attempt is exactly the copy the pending authorisation names.
bool printMatchesPendingCopy(const LocalFiscalScope& scope, const QString& original,
                             const QString& attemptKey, const Json& pending,
                             const LocalFiscalPrintIntents::FiscalPrintTargets& targets) {
  // Checks the pending entry against itself as well as against the caller: the attempt key and the
  // fingerprint are recomputed from its own parts, so an entry whose parts no longer belong
  // together authorises nothing.
  const std::optional<QString> reference = printEntryText(pending, "request_reference");
  const Json copyTargets = fiscalMemberOrNull(pending, "copy_targets");
  // One authorisation stands for one sheet on one printer, so both the stored list and the given
  // list must hold exactly one target; an empty list or two targets fail. The size test comes
  // before front(), which is undefined on an empty array.
  if (!reference || !copyTargets.is_array() || copyTargets.size() != 1 ||
      !copyTargets.front().is_object() || targets.size() != 1) {
    return false;
  }
  // Three values must agree: the key the caller wants to open, the key stored in the
  // authorisation, and the key derived again from the request reference.
  if (!printEntryHas(pending, "attempt_key", attemptKey) ||
      attemptKey != printCopyAttemptKey(scope, original, *reference)) {
    return false;
  }
  const Json& copyTarget = copyTargets.front();
  const std::optional<QString> source = printEntryText(pending, "source_attempt_key");
  const std::optional<QString> printerId = printEntryText(copyTarget, "printer_id");
  // The printer is taken from the stored target and the source attempt from the entry, so altering
  // either one alone breaks the fingerprint.
  if (!source || !printerId ||
      !printEntryHas(
          pending, "request_fingerprint",
          printCopyRequestFingerprint(scope, original, *reference, *source, *printerId))) {
    return false;
  }
  // Strict comparison: a copy_count of 1.0, or an is_copy of 1 instead of true, is refused.
  if (!printSameValue(fiscalMemberOrNull(copyTarget, "is_copy"), Json(true)) ||
      !printSameValue(fiscalMemberOrNull(copyTarget, "copy_count"), Json(1)) ||
      !printSameValue(fiscalMemberOrNull(copyTarget, "copy_index"), Json(1))) {
    return false;
  }
  const Json& given = targets.front();
  if (!given.is_object()) return false;
  // The comparison runs one way. Each stored member must be present and equal in the given target,
  // while further members the caller adds are ignored; a given target with, say, a job name still
  // matches, one without priority does not.
  for (const auto& item : copyTarget.items()) {
    if (!given.contains(item.key()) || !printSameValue(given.at(item.key()), item.value())) {
      return false;
    }
  }
  return true;
}

// The step holds its own copies of the statement and its values, so it does not depend on the
// caller's locals. It reports no row count: callers decide on the intent they read earlier in the
// same transaction.
QCoro::Task<void> printExecute(PosTransaction& transaction, QString statement, PrintArgs args) {
  std::function<void(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    c.execute(statement, args);
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
}

// Starts from an explicit array so that no targets give [] and not null; the order of the targets
// is kept.
Json printTargetList(const LocalFiscalPrintIntents::FiscalPrintTargets& targets) {
  Json list = Json::array();
  for (const Json& target : targets) list.push_back(target);
  return list;
}

}  // namespace

// Finds the row by installation and operation key without verifying the fiscal record; callers
// that need the record checked do it themselves.
QCoro::Task<POSFiscalPrintIntent> LocalFiscalPrintIntents::print(LocalFiscalScope scope,
                                                                 QString operationKey,
                                                                 PosTransaction& transaction) {
  // The installation row is not used. It is awaited so that a failure to find the scope's
  // installation stops the read before the intent is queried.
  auto finding = installation(scope, &transaction);
  co_await finding;
  const QString installationNo = scope.installationNo();
  std::function<std::vector<POSFiscalPrintIntent>(PosSqlConnection&)> step =
      [installationNo, operationKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalPrintIntent>(
            QStringLiteral("WHERE installation_no = ? AND operation_key = ?"),
            PrintArgs{installationNo, operationKey});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSFiscalPrintIntent> rows = co_await reading;
  // Zero rows and duplicates are refused alike, so the callers can take the returned intent as the
  // one row their UPDATE addresses.
  if (rows.size() != 1) failPrint("Exactly one original print intent required");
  POSFiscalPrintIntent intent = rows.front();
  co_return intent;
}

// Builds the new history text but writes nothing; the caller stores it in the same UPDATE as the
// state change, so state and history move together. The intent passed in keeps its old text.
QString LocalFiscalPrintIntents::printHistory(const POSFiscalPrintIntent& intent,
                                              const nlohmann::ordered_json& entry) {
  Json history = printHistoryList(intent);
  // The limit is tested while the arguments of the UPDATE are prepared, so a full history stops
  // the step before its write. No old entry is dropped to make room, since beginPrintIn looks for
  // used attempt keys in the whole list.
  if (history.size() >= kPrintHistoryMaxEntries) {
    failPrint("Print attempts require controlled recovery");
  }
  history.push_back(entry);
  return fiscalCanonicalJson(history);
}

QCoro::Task<POSFiscalPrintIntent> LocalFiscalPrintIntents::readPrint(LocalFiscalScope scope,
                                                                     QString operationKey,
                                                                     PosTransaction* transaction) {
  // The lambda is an ordinary function that returns the coroutine's task, and readPrintIn takes
  // its values by copy, so the coroutine does not rely on the closure staying alive.
  std::function<QCoro::Task<POSFiscalPrintIntent>(PosTransaction&)> body =
      [this, scope = std::move(scope), operationKey = std::move(operationKey)](
          PosTransaction& joined) { return readPrintIn(joined, scope, operationKey); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSFiscalPrintIntent> LocalFiscalPrintIntents::readPrintIn(PosTransaction& transaction,
                                                                       LocalFiscalScope scope,
                                                                       QString operationKey) {
  // Verification comes first, so an intent is not handed out for a record that fails it.
  auto verifying = records_.verifyOriginalIn(transaction, scope, operationKey);
  co_await verifying;
  auto reading = print(scope, operationKey, transaction);
  POSFiscalPrintIntent intent = co_await reading;
  co_return intent;
}

QCoro::Task<void> LocalFiscalPrintIntents::beginPrint(LocalFiscalScope scope, QString operationKey,
                                                      QString attemptKey, FiscalPrintGuard guard,
                                                      FiscalPrintTargets targets,
                                                      PosTransaction* transaction) {
  // This function is no coroutine, so a missing guard throws at the call itself, not when the
  // returned task is awaited. The same holds for the other steps that take a guard.
  requirePrintGuard(guard);
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope = std::move(scope), operationKey = std::move(operationKey),
       attemptKey = std::move(attemptKey), guard = std::move(guard),
       targets = std::move(targets)](PosTransaction& joined) {
        return beginPrintIn(joined, scope, operationKey, attemptKey, guard, targets);
      };
  return database_->transaction(transaction, std::move(body));
}

// Moves an intent from queued to sending. All checks come before the single write: guard, key,
// state, pending copy, reuse of the key, then the record itself. Jobs may go to a printer only
// after this step has succeeded, since the stored attempt key is what markPrintUnknownIn later
// compares.
QCoro::Task<void> LocalFiscalPrintIntents::beginPrintIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        QString operationKey, QString attemptKey,
                                                        FiscalPrintGuard guard,
                                                        FiscalPrintTargets targets) {
  auto guarding = awaitPrintGuard(guard, transaction);
  co_await guarding;
  validateFiscalReference(attemptKey);
  auto reading = print(scope, operationKey, transaction);
  const POSFiscalPrintIntent intent = co_await reading;
  // Sending and unknown are refused as well as printed: paper may already have come out, and only
  // resolveUnknownPrintIn puts an unknown print back in the queue.
  if (intent.state != QLatin1String("queued")) {
    failPrint("Original print is complete or its result must be checked");
  }
  const Json history = printHistoryList(intent);
  // Only the last entry counts. Once a send has been appended after an operator_copy, that
  // authorisation is spent. The empty test must come first, because back() on an empty array is
  // undefined.
  const bool copyPending = !history.empty() && printEntryIs(history.back(), "operator_copy");
  if (copyPending &&
      !printMatchesPendingCopy(scope, operationKey, attemptKey, history.back(), targets)) {
    failPrint("Exact pending original copy authorization required");
  }
  // The pending authorisation names the copy attempt it allows; it is that attempt's only use.
  const size_t earlier = copyPending ? history.size() - 1 : history.size();
  // With the history [send A, operator_confirmed A, operator_copy C] the size is 3 and earlier is
  // 2, so C passes and A is refused. After C has been sent and put back by operator_retry there
  // are 5 entries, none pending, and C is refused too: a retry needs a new attempt key.
  for (size_t i = 0; i < earlier; ++i) {
    if (printEntryHas(history.at(i), "attempt_key", attemptKey)) {
      failPrint("A previous physical print attempt cannot be reused");
    }
  }
  // The record is verified before the intent changes, so an attempt is not opened for a receipt
  // whose record no longer holds.
  auto verifying = records_.verifiedRecord(
      scope, operationKey, LocalFiscalRecordVerification::RecordLookup::byInstallationNo,
      transaction);
  co_await verifying;

  Json entry{{"action", "send"},
             {"attempt_key", fiscalUtf8(attemptKey)},
             {"staff_no", fiscalUtf8(staffNumber_())}};
  // Targets are left out when there are none, so a missing member means that the attempt was
  // opened without any.
  if (!targets.empty()) entry["targets"] = printTargetList(targets);
  auto writing = printExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_print_intents SET state = 'sending', attempt_key = ?, "
                     "attempt_history_json = ? WHERE installation_no = ? AND operation_key = ?"),
      PrintArgs{attemptKey, printHistory(intent, entry), scope.installationNo(), operationKey});
  co_await writing;
  // This second run already sees the row as sending with the new attempt key, so a guard that
  // reads the intent must accept both states.
  auto guardingAgain = awaitPrintGuard(guard, transaction);
  co_await guardingAgain;
}

QCoro::Task<void> LocalFiscalPrintIntents::markPrintUnknown(LocalFiscalScope scope,
                                                            QString operationKey,
                                                            QString attemptKey,
                                                            FiscalPrintGuard guard,
                                                            PosTransaction* transaction) {
  requirePrintGuard(guard);
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope = std::move(scope), operationKey = std::move(operationKey),
       attemptKey = std::move(attemptKey), guard = std::move(guard)](PosTransaction& joined) {
        return markPrintUnknownIn(joined, scope, operationKey, attemptKey, guard);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> LocalFiscalPrintIntents::markPrintUnknownIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              QString operationKey,
                                                              QString attemptKey,
                                                              FiscalPrintGuard guard) {
  auto guarding = awaitPrintGuard(guard, transaction);
  co_await guarding;
  auto reading = print(scope, operationKey, transaction);
  const POSFiscalPrintIntent intent = co_await reading;
  // Both sending and unknown are accepted, which makes a repeated declaration harmless. The key
  // test refuses late results: after a retry attempt_key is NULL, and an empty optional differs
  // from any text. A printed intent still carries its key but fails on the state.
  const bool sending = intent.state == QLatin1String("sending");
  if (intent.attemptKey != attemptKey || (!sending && intent.state != QLatin1String("unknown"))) {
    failPrint("Stale physical print result");
  }
  // Declared twice, written once.
  if (sending) {
    // No history entry is added here, so going to unknown uses none of the 32 places; the send
    // entry already names the attempt.
    auto writing = printExecute(
        transaction,
        QStringLiteral("UPDATE pos_fiscal_print_intents SET state = 'unknown' WHERE "
                       "installation_no = ? AND operation_key = ? AND state = 'sending' AND "
                       "attempt_key = ?"),
        PrintArgs{scope.installationNo(), operationKey, attemptKey});
    co_await writing;
  }
  // Runs on a repeated declaration too, although nothing was written then.
  auto guardingAgain = awaitPrintGuard(guard, transaction);
  co_await guardingAgain;
}

QCoro::Task<void> LocalFiscalPrintIntents::resolveUnknownPrint(
    LocalFiscalScope scope, QString operationKey, bool printed, QString decisionReference,
    std::optional<FiscalPrintTargets> retryTargets, FiscalPrintGuard guard,
    PosTransaction* transaction) {
  requirePrintGuard(guard);
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope = std::move(scope), operationKey = std::move(operationKey), printed,
       decisionReference = std::move(decisionReference), retryTargets = std::move(retryTargets),
       guard = std::move(guard)](PosTransaction& joined) {
        return resolveUnknownPrintIn(joined, scope, operationKey, printed, decisionReference,
                                     retryTargets, guard);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> LocalFiscalPrintIntents::resolveUnknownPrintIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, bool printed,
    QString decisionReference, std::optional<FiscalPrintTargets> retryTargets,
    FiscalPrintGuard guard) {
  auto guarding = awaitPrintGuard(guard, transaction);
  co_await guarding;
  validateFiscalReference(decisionReference);
  auto reading = print(scope, operationKey, transaction);
  const POSFiscalPrintIntent intent = co_await reading;
  // A sending print cannot be decided directly: it must first be declared unknown through
  // markPrintUnknown. A second decision on the same attempt fails here as well, because the first
  // one moved the state on.
  if (intent.state != QLatin1String("unknown")) failPrint("Only an unknown print can be resolved");

  Json entry{{"action", printed ? "operator_confirmed" : "operator_retry"},
             {"attempt_key", fiscalUtf8(intent.attemptKey.value_or(QString()))},
             {"decision_reference", fiscalUtf8(decisionReference)},
             {"staff_no", fiscalUtf8(staffNumber_())}};
  // An absent list leaves no member, while a list that is present but empty is stored as []; the
  // two stay distinguishable in the history.
  if (retryTargets) entry["retry_targets"] = printTargetList(*retryTargets);
  const QString history = printHistory(intent, entry);
  // A confirmed print keeps its attempt_key, because authorizePrintedCopyIn compares it with the
  // attempt the operator names. A retry clears it, so a late result for the old attempt is refused
  // as stale, while the key stays in the history and cannot be opened again.
  const QString statement = printed ? QStringLiteral(
                                          "UPDATE pos_fiscal_print_intents SET state = 'printed', "
                                          "attempt_history_json = ? WHERE installation_no = ? AND "
                                          "operation_key = ?")
                                    : QStringLiteral(
                                          "UPDATE pos_fiscal_print_intents SET state = 'queued', "
                                          "attempt_key = NULL, attempt_history_json = ? WHERE "
                                          "installation_no = ? AND operation_key = ?");
  auto writing = printExecute(transaction, statement,
                              PrintArgs{history, scope.installationNo(), operationKey});
  co_await writing;
  auto guardingAgain = awaitPrintGuard(guard, transaction);
  co_await guardingAgain;
}

QCoro::Task<bool> LocalFiscalPrintIntents::authorizePrintedCopy(
    LocalFiscalScope scope, QString original, FiscalPrintGuard guard,
    QString expectedPrintedAttemptKey, QString printerId, QString requestReference,
    PosTransaction* transaction) {
  requirePrintGuard(guard);
  std::function<QCoro::Task<bool>(PosTransaction&)> body =
      [this, scope = std::move(scope), original = std::move(original), guard = std::move(guard),
       expected = std::move(expectedPrintedAttemptKey), printerId = std::move(printerId),
       requestReference = std::move(requestReference)](PosTransaction& joined) {
        return authorizePrintedCopyIn(joined, scope, original, guard, expected, printerId,
                                      requestReference);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<bool> LocalFiscalPrintIntents::authorizePrintedCopyIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString original, FiscalPrintGuard guard,
    QString expectedPrintedAttemptKey, QString printerId, QString requestReference) {
  auto guarding = awaitPrintGuard(guard, transaction);
  co_await guarding;
  validateFiscalReference(requestReference);
  validateFiscalReference(expectedPrintedAttemptKey);
  validateFiscalReference(printerId);
  // The verified record also supplies the hash stored in the authorisation, tying the copy to the
  // content that was verified.
  auto verifying = records_.verifyOriginalIn(transaction, scope, original);
  const POSFiscalRecord record = co_await verifying;
  auto reading = print(scope, original, transaction);
  const POSFiscalPrintIntent intent = co_await reading;
  const Json history = printHistoryList(intent);
  const QString fingerprint = printCopyRequestFingerprint(scope, original, requestReference,
                                                          expectedPrintedAttemptKey, printerId);
  // Holds pointers into history, which stays valid because that list is const and printHistory
  // appends to a copy of its own.
  std::vector<const Json*> requested;
  for (const Json& entry : history) {
    if (printEntryIs(entry, "operator_copy") &&
        printEntryHas(entry, "request_reference", requestReference)) {
      requested.push_back(&entry);
    }
  }

  // First use of this request reference. Any earlier entry with the reference, whatever came after
  // it, leads to the repeat branch below, so one reference never queues two copies.
  if (requested.empty()) {
    bool confirmed = false;
    for (const Json& entry : history) {
      if (printEntryHas(entry, "attempt_key", expectedPrintedAttemptKey) &&
          (printEntryIs(entry, "confirmed") || printEntryIs(entry, "operator_confirmed"))) {
        confirmed = true;
      }
    }
    // The row and the history must agree: the state is printed, the current attempt is the one the
    // operator named, and an entry confirms that attempt. With A printed and then copy C printed,
    // the current key is C, so a request still naming A is refused.
    if (intent.state != QLatin1String("printed") ||
        intent.attemptKey != expectedPrintedAttemptKey || !confirmed) {
      failPrint("Only the currently confirmed original attempt permits another copy");
    }
    // The derived attempt key is written down here but not into the row's attempt_key, which stays
    // NULL until beginPrintIn opens the attempt. Being the last entry is what makes this
    // authorisation pending.
    const Json entry{
        {"action", "operator_copy"},
        {"request_reference", fiscalUtf8(requestReference)},
        {"request_fingerprint", fiscalUtf8(fingerprint)},
        {"source_attempt_key", fiscalUtf8(expectedPrintedAttemptKey)},
        {"attempt_key", fiscalUtf8(printCopyAttemptKey(scope, original, requestReference))},
        {"staff_no", fiscalUtf8(staffNumber_())},
        {"original_record_hash", fiscalUtf8(record.recordHash)},
        {"copy_targets", Json::array({printCopyTarget(printerId, requestReference)})}};
    // The WHERE clause repeats the state and attempt just checked, so the statement itself cannot
    // requeue an intent that has moved on.
    auto writing = printExecute(
        transaction,
        QStringLiteral("UPDATE pos_fiscal_print_intents SET state = 'queued', attempt_key = NULL, "
                       "attempt_history_json = ? WHERE installation_no = ? AND operation_key = ? "
                       "AND state = 'printed' AND attempt_key = ?"),
        PrintArgs{printHistory(intent, entry), scope.installationNo(), original,
                  expectedPrintedAttemptKey});
    co_await writing;
    auto guardingAgain = awaitPrintGuard(guard, transaction);
    co_await guardingAgain;
    co_return true;
  }

  // A reference found more than once, or one found with another printer or source attempt, is
  // refused, not treated as a new request.
  if (requested.size() != 1 ||
      !printEntryHas(*requested.front(), "request_fingerprint", fingerprint)) {
    failPrint("Original copy request parameters changed");
  }
  // The same request again: it still waits only while nothing came after it.
  auto guardingAgain = awaitPrintGuard(guard, transaction);
  co_await guardingAgain;
  // back() is valid because a matching entry was found, so the history is not empty. The answer is
  // true while the authorisation is the last entry and the print is queued. After beginPrintIn the
  // last entry is send, and after a retry it is operator_retry; both give false, so repeating the
  // call does not ask for another sheet.
  const bool waiting = intent.state == QLatin1String("queued") &&
                       printEntryIs(history.back(), "operator_copy") &&
                       printEntryHas(history.back(), "request_reference", requestReference);
  co_return waiting;
}

}  // namespace pos
