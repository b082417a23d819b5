/*
 * Keeps a request for a cloud source as one queue row whose canonical JSON payload holds the
 * request, three attempt flags, the last reply and, if given, a supervised abandon. The public
 * operations each open one transaction and pass it to a coroutine that does the work on it.
 * prepare creates the row, markAttempt sets a step's flag, and recordReceipt stores the reply that
 * decides which steps stay open. A change reads the row through restore, edits a copy of its
 * values and writes it back only over the exact text it read. The session callback is asked again
 * around the awaits, so a changed session throws inside the transaction.
 */
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

using Json = nlohmann::ordered_json;
using SourceState = LocalCloudInvoiceReplacementSourceState;
using SourceReceipt = CloudInvoiceReplacementSourceReceipt;

namespace {

using SourceArgs = std::vector<PosSqlValue>;

// prepareIn writes these keys and restore demands them, so a key added here must also be written
// there, and rows stored without it would no longer restore.
constexpr std::string_view kSourceControlKeys[] = {"version",
                                                   "scope",
                                                   "staff_no",
                                                   "original_document_no",
                                                   "server_command_key",
                                                   "body_json",
                                                   "created_at_millis",
                                                   "prepare_attempted",
                                                   "qualify_attempted",
                                                   "abandon_attempted",
                                                   "receipt_json"};
// Absent until abandonIn adds it, so a payload without it is complete. Once present, it closes the
// row to further replies in recordIn.
constexpr std::string_view kSourceControlOptionalKeys[] = {"supervised_abandon"};
constexpr std::string_view kSourceAbandonKeys[] = {"abandoned_at_millis", "manager_staff_no",
                                                   "requester_staff_no"};
// Each name is also the stem of a payload flag: markIn turns "prepare" into "prepare_attempted". A
// new step therefore needs its flag among the required keys and a branch of its own in markIn.
constexpr const char* kSourceSteps[] = {"prepare", "qualify", "abandon"};

// Shared by the structural checks of restore and storedSourceAbandon, so the error tells that a
// stored row is inconsistent but not which check found it.
constexpr auto kSourceVerification =
    OriginalRuleFailure::state(u"Retained cloud source control requires verification");
constexpr const char* kSourceRecovery = "This source requires original result recovery";
constexpr const char* kSourceUnavailable = "Original source request is unavailable";
constexpr const char* kSourceContradicts = "Cloud source reply contradicts retained result";
// Raised when an update does not hit exactly one row, or when a row just written cannot be read
// back.
constexpr const char* kSourcePersistence = "Original source control changed during persistence";
constexpr const char* kSourceReplacementIntent =
    "This original already has a fiscal replacement intent";
constexpr const char* kSourceEnded = "This original source request has ended";
constexpr const char* kSourceSelfApproval = "Another staff member must approve this abandon";

// Because it never returns, code after a check such as `if (!stored)` may use the value without
// testing it again. The text is decoded as Latin-1, so messages must stay within that set.
[[noreturn]] void sourceRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

QString sourceControlType() {
  return QString::fromLatin1(kPosCloudInvoiceReplacementSourceControl);
}

// The match is exact, so "Prepare" is no step. markIn depends on this test: its last branch takes
// whatever is neither "prepare" nor "qualify" to be "abandon".
bool isSourceStep(const QString& step) {
  return std::any_of(std::begin(kSourceSteps), std::end(kSourceSteps),
                     [&step](const char* known) { return step == QLatin1String(known); });
}

// Without a reply the answer is false. In markIn that refuses a qualify, which needs a certain
// reply, but does not hinder an abandon, which only certain replies forbid.
bool isSourceReplyState(const std::optional<QString>& state,
                        std::initializer_list<const char*> states) {
  if (!state) return false;
  return std::any_of(states.begin(), states.end(),
                     [&state](const char* known) { return *state == QLatin1String(known); });
}

// The states a new reply may carry after the stored one's.
bool isLawfulSuccessor(const QString& old, const QString& next) {
  const auto is = [](const QString& state, std::initializer_list<const char*> states) {
    return isSourceReplyState(state, states);
  };
  if (old == u"not_recorded") {
    return is(next, {"not_recorded", "preparing", "qualified", "recovery_required", "completed",
                     "stopped"});
  }
  // A request the service has once reported as being prepared cannot fall back to "not_recorded";
  // such a reply contradicts the stored one.
  if (old == u"preparing") {
    return is(next, {"preparing", "qualified", "recovery_required", "completed", "stopped"});
  }
  // These two may follow each other in both directions, but "stopped" is no longer reachable. With
  // "qualified" stored, a reply of "preparing" or "stopped" is refused.
  if (old == u"qualified" || old == u"recovery_required") {
    return is(next, {"qualified", "recovery_required", "completed"});
  }
  // Equality still lets the same final reply arrive twice: "completed" after "completed" passes,
  // "stopped" after "completed" does not.
  return next == old;  // "completed" and "stopped" are final
}

// Payloads and replies are both turned into text here, under one size budget. restore and saveIn
// compare such texts byte for byte, so text written by another route would fail them.
QString sourceCanonical(const Json& value) {
  return fiscalCanonicalJson(value, kCloudSourceControlBudget);
}

// One operation as one transaction of the database.
template <class Value>
QCoro::Task<Value> sourceTransaction(std::shared_ptr<POSLocalDatabase> database,
                                     std::function<QCoro::Task<Value>(PosTransaction&)> body) {
  // The shared pointer is a by-value parameter, so the coroutine's frame keeps the database alive
  // until the transaction has finished.
  auto running = database->transaction(std::move(body));
  co_return co_await running;
}

// restore holds created_at_millis to the same range, 1 to kOriginalSafeIntegerMax. Checking it
// before the write refuses 0 or a negative time with its own message instead of as a damaged row.
void requireSourceInstant(qint64 millis) {
  if (millis < 1 || millis > kOriginalSafeIntegerMax) {
    sourceRefuses("Invalid cloud source control timestamp");
  }
}

// A staff number approves only another staff member's request; staff numbers compare as the
// login check compares them.
bool isSameSourceStaff(const QString& a, const QString& b) {
  // "ab1" and "AB1" count as one person, so a change of case cannot turn a requester into a second
  // approver.
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The stored abandon of a request made by `staffNo`, or `kSourceVerification`.
CloudSourceSupervisedAbandon storedSourceAbandon(const Json& value, const QString& staffNo) {
  if (!value.is_object()) kSourceVerification.raise();
  // The exact key set is proved first, so the three at() calls below cannot miss.
  requireExactKeySet(value, kSourceAbandonKeys, kSourceVerification);
  const Json& at = value.at("abandoned_at_millis");
  const Json& manager = value.at("manager_staff_no");
  const Json& requester = value.at("requester_staff_no");
  if (!isOriginalInteger(at, 1, kOriginalSafeIntegerMax) || !manager.is_string() ||
      !requester.is_string()) {
    kSourceVerification.raise();
  }
  CloudSourceSupervisedAbandon abandon{originalText(requester), originalText(manager),
                                       at.get<qint64>()};
  // The requester must equal the request's staff number exactly, since abandonIn copies it from
  // there, while the manager must differ from it even when case is ignored. For a request by "s7",
  // a stored requester "S7" fails, and so does a stored manager "S7".
  if (abandon.requesterStaffNo != staffNo || !isFiscalReference(abandon.managerStaffNo) ||
      isSameSourceStaff(abandon.managerStaffNo, staffNo)) {
    kSourceVerification.raise();
  }
  return abandon;
}

// Whether the original has a frozen cloud replacement command in the scope.
QCoro::Task<bool> hasSourceReplacementIntent(PosTransaction& transaction, QString scopeKey,
                                             QString documentNo) {
  // The query has no filter on a command's state, so a frozen command counts whatever became of
  // it. Running on the caller's transaction keeps the answer consistent with the write that
  // follows it.
  std::function<bool(PosSqlConnection&)> check = [scopeKey, documentNo](PosSqlConnection& c) {
    return c
        .scalar(QStringLiteral("SELECT 1 FROM pos_fiscal_cloud_replacement_commands WHERE "
                               "scope_key = ? AND original_document_no = ? LIMIT 1"),
                SourceArgs{scopeKey, documentNo})
        .has_value();
  };
  auto checking = transaction.run(std::move(check));
  co_return co_await checking;
}

// Scope and server command key need no comparison, as the row was found by a key built from both.
// The creation time is left out on purpose of the comparison: a repeated prepare with a later time
// still matches and gets the first one back.
bool sameSourceText(const SourceState& stored, const CloudInvoiceReplacementSourceRequest& given) {
  const CloudInvoiceReplacementSourceRequest& kept = stored.request();
  return kept.bodyJson() == given.bodyJson() && kept.staffNo() == given.staffNo() &&
         kept.originalDocumentNo() == given.originalDocumentNo();
}

}  // namespace

// ---- The state

LocalCloudInvoiceReplacementSourceState::LocalCloudInvoiceReplacementSourceState(
    CloudInvoiceReplacementSourceRequest request, QString payloadJson,
    std::optional<SourceReceipt> receipt, qint64 createdAtMillis, bool prepareAttempted,
    bool qualifyAttempted, bool abandonAttempted,
    std::optional<CloudSourceSupervisedAbandon> supervisedAbandon)
    : request_(std::move(request)),
      payloadJson_(std::move(payloadJson)),
      receipt_(std::move(receipt)),
      supervisedAbandon_(std::move(supervisedAbandon)),
      createdAtMillis_(createdAtMillis),
      prepareAttempted_(prepareAttempted),
      qualifyAttempted_(qualifyAttempted),
      abandonAttempted_(abandonAttempted) {}

// Reflects only the last stored reply; without a reply it is false, and a supervised abandon alone
// does not make it true.
bool LocalCloudInvoiceReplacementSourceState::stopped() const {
  return receipt_ && receipt_->state() == QLatin1String("stopped");
}

// Parses the text anew on each call, so a caller may edit the result freely while payloadJson_
// remains the untouched text that saveIn expects to find in the row.
Json LocalCloudInvoiceReplacementSourceState::values() const {
  return readFiscalJson(payloadJson_);
}

// ---- The journal

LocalCloudInvoiceReplacementSourceJournal::LocalCloudInvoiceReplacementSourceJournal(
    std::shared_ptr<POSLocalDatabase> database, std::function<bool()> isCurrent)
    : database_(std::move(database)), isCurrent_(std::move(isCurrent)) {}

// A missing callback counts as a changed session. Operations ask at the start and again after
// their last await, because the session may change while a coroutine is suspended.
void LocalCloudInvoiceReplacementSourceJournal::current() const {
  if (!isCurrent_ || !isCurrent_()) sourceRefuses("Current cloud source session changed");
}

// Depends on nothing but the scope and the server command key, so readIn can find a row with it
// and restore can recompute it as proof. Altering the prefix or the fingerprinted object would
// make stored rows unfindable.
QString LocalCloudInvoiceReplacementSourceJournal::dedupeKey(const LocalFiscalScope& scope,
                                                             const QString& serverCommandKey) {
  return QStringLiteral("cloud-source-request-v1:") + scope.scopeKey() + u':' +
         fiscalSnapshotFingerprint(Json{{"server_command_key", fiscalUtf8(serverCommandKey)}});
}

// Not unique to a request: successive requests for one original share it, which is how
// forOriginalIn gathers them. Scope key "S" and document "A-7" give "S:A-7".
QString LocalCloudInvoiceReplacementSourceJournal::entityId(const LocalFiscalScope& scope,
                                                            const QString& originalDocumentNo) {
  return scope.scopeKey() + u':' + originalDocumentNo;
}

// Rebuilds a state from a row and takes nothing in it on faith: size, syntax, keys, types, flags,
// columns and canonical form are checked in that order, then the request and the reply are rebuilt
// through their own types. Later steps use values whose presence and type the earlier ones proved,
// so the order matters.
SourceState LocalCloudInvoiceReplacementSourceJournal::restore(const POSLocalQueueItem& row,
                                                               const LocalFiscalScope& scope) {
  const PosAcceptedNote acceptedInput("LocalCloudInvoiceReplacementSourceJournal.restore", row,
                                      [&] {
                                        return nlohmann::ordered_json{{"scope", scope.toJson()}};
                                      });
  scope.validate();
  // Measured in UTF-8 bytes before parsing, so an oversized payload is never parsed.
  if (textUtf8Bytes(row.payloadJson) > kCloudSourceControlBudget) {
    sourceRefuses("Retained cloud source control exceeds its budget");
  }
  Json values;
  try {
    values = readFiscalJson(row.payloadJson);
  } catch (const PosFormatError&) {
    kSourceVerification.raise();
  }
  if (!values.is_object()) kSourceVerification.raise();
  // The optional key is tolerated but an unknown one is not, and the at() calls that follow rely
  // on the required keys being there.
  requireRequiredAndOptionalKeys(values, kSourceControlKeys, kSourceControlOptionalKeys,
                                 kSourceVerification);
  const Json& receiptJson = values.at("receipt_json");
  // The get<> calls below rely on these type checks. receipt_json may be null, meaning no reply
  // yet, or a string holding the reply's own JSON text; a nested object is refused.
  const bool typed =
      isOriginalInteger(values.at("version"), 1, 1) &&
      originalScopeMatches(values.at("scope"), scope) && values.at("staff_no").is_string() &&
      values.at("original_document_no").is_string() &&
      values.at("server_command_key").is_string() && values.at("body_json").is_string() &&
      isOriginalInteger(values.at("created_at_millis"), 1, kOriginalSafeIntegerMax) &&
      values.at("prepare_attempted").is_boolean() && values.at("qualify_attempted").is_boolean() &&
      values.at("abandon_attempted").is_boolean() &&
      (receiptJson.is_null() || receiptJson.is_string());
  if (!typed) kSourceVerification.raise();
  const bool prepared = values.at("prepare_attempted").get<bool>();
  const bool qualified = values.at("qualify_attempted").get<bool>();
  const bool abandoned = values.at("abandon_attempted").get<bool>();
  // markIn cannot produce these combinations: it marks qualify only after prepare, and qualify and
  // abandon shut each other out. For prepare, qualify, abandon the flags true, false, true are
  // fine; false, true, false and true, true, true are refused.
  if ((qualified && !prepared) || (qualified && abandoned)) kSourceVerification.raise();

  const QString documentNo = originalText(values.at("original_document_no"));
  const QString serverCommandKey = originalText(values.at("server_command_key"));
  const QString staffNo = originalText(values.at("staff_no"));
  std::optional<CloudSourceSupervisedAbandon> abandon;
  if (values.contains("supervised_abandon")) {
    abandon = storedSourceAbandon(values.at("supervised_abandon"), staffNo);
  }
  // The row's columns are recomputed from the payload, so a payload placed under another scope,
  // document or command key is caught. The status is "uncertain" from the insert onwards, and no
  // update here changes it.
  if (row.queueType != sourceControlType() || row.status != QLatin1String("uncertain") ||
      row.entityType != QLatin1String("fiscal_document") ||
      row.entityId != entityId(scope, documentNo) ||
      row.dedupeKey != dedupeKey(scope, serverCommandKey)) {
    kSourceVerification.raise();
  }
  QString canonical;
  try {
    canonical = sourceCanonical(values);
  } catch (const PosStateError&) {
    kSourceVerification.raise();
  }
  // Text that parses to the same values but is spaced or escaped differently is refused too, since
  // saveIn finds its row by the exact payload text.
  if (canonical != row.payloadJson) kSourceVerification.raise();

  CloudInvoiceReplacementSourceRequest request = CloudInvoiceReplacementSourceRequest::restore(
      originalText(values.at("body_json")), documentNo, scope, serverCommandKey, staffNo);
  std::optional<SourceReceipt> receipt;
  if (receiptJson.is_string()) {
    const QString text = originalText(receiptJson);
    const Json reply = readFiscalJson(text);
    // The reply is checked against the request rebuilt just above, so a well-formed reply that
    // belongs to another request does not pass as this one's.
    receipt.emplace(SourceReceipt::fromResponse(reply, request));
    if (sourceCanonical(reply) != text)
      sourceRefuses("Retained cloud source reply is not canonical");
  }
  // The row's text goes into the state unchanged; it later serves as the `before` text of a save.
  return SourceState(std::move(request), row.payloadJson, std::move(receipt),
                     values.at("created_at_millis").get<qint64>(), prepared, qualified, abandoned,
                     std::move(abandon));
}

QCoro::Task<std::optional<SourceState>> LocalCloudInvoiceReplacementSourceJournal::readIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey) {
  const QString dedupe = dedupeKey(scope, serverCommandKey);
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> step =
      [dedupe](PosSqlConnection& c) {
        // Searches by the dedupe key alone. A row of another queue type under that key would thus
        // fail in restore rather than look like an absent request.
        return c.selectRows<POSLocalQueueItem>(QStringLiteral("WHERE dedupe_key = ?"),
                                               SourceArgs{dedupe});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSLocalQueueItem> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  co_return restore(rows.front(), scope);
}

QCoro::Task<std::vector<SourceState>> LocalCloudInvoiceReplacementSourceJournal::forOriginalIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString originalDocumentNo) {
  scope.validate();
  validateFiscalReference(originalDocumentNo);
  const QString entity = entityId(scope, originalDocumentNo);
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> step =
      [entity](PosSqlConnection& c) {
        // Takes the rows of the original whatever their progress, ended requests included;
        // prepareIn decides which of them stand in the way.
        return c.selectRows<POSLocalQueueItem>(
            QStringLiteral("WHERE queue_type = ? AND entity_id = ? AND "
                           "entity_type = 'fiscal_document'"),
            SourceArgs{sourceControlType(), entity});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSLocalQueueItem> rows = co_await reading;
  std::vector<SourceState> states;
  states.reserve(rows.size());
  // One row that fails restore fails the whole list, so prepareIn cannot start a new request
  // beside a damaged one.
  for (const POSLocalQueueItem& row : rows) states.push_back(restore(row, scope));
  // The history reader's order, so that "the newest" means the same everywhere.
  std::stable_sort(states.begin(), states.end(), [](const SourceState& a, const SourceState& b) {
    // Oldest first, with the server command key settling equal times so the order does not depend
    // on the query: keys "b" and "a", both created at 1000, come out as "a", "b". The newest is
    // the last element.
    if (a.createdAtMillis() != b.createdAtMillis())
      return a.createdAtMillis() < b.createdAtMillis();
    return a.request().serverCommandKey() < b.request().serverCommandKey();
  });
  co_return states;
}

// Replaces the payload on the condition that the row still holds `before`. Callers pass the
// payloadJson of the state they based the change on, so a decision taken on outdated values is
// never written.
QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::saveIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey, QString before,
    Json payload) {
  const QString text = sourceCanonical(payload);
  const QString dedupe = dedupeKey(scope, serverCommandKey);
  std::function<int(PosSqlConnection&)> write = [text, dedupe, before](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ? WHERE "
                                    "dedupe_key = ? AND queue_type = ? AND payload_json = ?"),
                     SourceArgs{text, dedupe, sourceControlType(), before});
  };
  auto writing = transaction.run(std::move(write));
  // If the row is gone or its payload has changed since it was read, no row matches and the
  // operation is refused instead of overwriting the newer text.
  if (co_await writing != 1) sourceRefuses(kSourcePersistence);
  // Reading back goes through restore, so the new payload has to meet every rule for stored rows
  // while the transaction can still fail.
  auto readingBack = readIn(transaction, scope, serverCommandKey);
  std::optional<SourceState> written = co_await readingBack;
  if (!written) sourceRefuses(kSourcePersistence);
  current();
  co_return std::move(*written);
}

QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::saveCheckedIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey, QString before,
    Json payload, CloudSourceEnsureCurrent ensureCurrent) {
  auto saving = saveIn(transaction, scope, serverCommandKey, before, payload);
  SourceState saved = co_await saving;
  // The caller's check is optional. It runs after the write and receives the same transaction, so
  // it sees the new payload, and a throw from it leaves through the transaction body.
  if (ensureCurrent) {
    auto ensuring = ensureCurrent(&transaction);
    co_await ensuring;
  }
  // Asked again although saveIn has just done so, because the session may have changed while the
  // caller's check was awaited.
  current();
  co_return saved;
}

// Creates the row once and can be repeated: the same request returns the stored state with its
// flags and reply as they are, and a different request under the same key is refused.
QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::prepareIn(
    PosTransaction& transaction, CloudInvoiceReplacementSourceRequest request,
    qint64 createdAtMillis) {
  current();
  requireSourceInstant(createdAtMillis);
  const LocalFiscalScope scope = request.scope();
  const QString serverCommandKey = request.serverCommandKey();
  const QString documentNo = request.originalDocumentNo();
  auto reading = readIn(transaction, scope, serverCommandKey);
  std::optional<SourceState> stored = co_await reading;
  if (stored) {
    if (!sameSourceText(*stored, request)) {
      sourceRefuses("Original cloud source request cannot be replaced");
    }
    current();
    co_return std::move(*stored);
  }
  auto readingOthers = forOriginalIn(transaction, scope, documentNo);
  const std::vector<SourceState> others = co_await readingOthers;
  // An original may have many ended requests but only one open one. The stored request with this
  // very key has already returned above, so whatever is found here is a different one.
  for (const SourceState& other : others) {
    if (!other.ended()) sourceRefuses("This original has a retained source request");
  }
  auto checking = hasSourceReplacementIntent(transaction, scope.scopeKey(), documentNo);
  // An original that already has a frozen replacement command gets no new source request, even if
  // its earlier requests have all ended.
  if (co_await checking) sourceRefuses(kSourceReplacementIntent);

  // A new request has made no attempt and has no reply, which leaves prepare and abandon open in
  // markIn but not qualify.
  const Json payload{{"version", 1},
                     {"scope", scope.toJson()},
                     {"staff_no", fiscalUtf8(request.staffNo())},
                     {"original_document_no", fiscalUtf8(documentNo)},
                     {"server_command_key", fiscalUtf8(serverCommandKey)},
                     {"body_json", fiscalUtf8(request.bodyJson())},
                     {"created_at_millis", createdAtMillis},
                     {"prepare_attempted", false},
                     {"qualify_attempted", false},
                     {"abandon_attempted", false},
                     {"receipt_json", nullptr}};
  const QString text = sourceCanonical(payload);
  const QString dedupe = dedupeKey(scope, serverCommandKey);
  const QString entity = entityId(scope, documentNo);
  // The queue keeps its instants in whole seconds.
  const qint64 seconds = createdAtMillis / 1000;
  // The three time columns get the same second, so 1500 ms becomes 1, while the payload keeps the
  // full milliseconds that forOriginalIn sorts by. The literal status and entity type must match
  // what restore expects.
  std::function<void(PosSqlConnection&)> insert = [text, dedupe, entity,
                                                   seconds](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                             "entity_type, entity_id, payload_json, available_at, created_at, "
                             "updated_at) VALUES (?, 'uncertain', ?, 'fiscal_document', ?, ?, ?, "
                             "?, ?)"),
              SourceArgs{sourceControlType(), dedupe, entity, text, seconds, seconds, seconds});
  };
  auto inserting = transaction.run(std::move(insert));
  co_await inserting;
  auto readingBack = readIn(transaction, scope, serverCommandKey);
  std::optional<SourceState> written = co_await readingBack;
  if (!written) sourceRefuses(kSourcePersistence);
  current();
  co_return std::move(*written);
}

// Sets one step's flag if the stored flags and the last reply leave that step open. A step's own
// flag is not consulted, so it may be marked again as long as the other conditions still hold.
QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::markIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey, QString step) {
  current();
  auto reading = readIn(transaction, scope, serverCommandKey);
  const std::optional<SourceState> stored = co_await reading;
  // The step name is tested before it is used to form a payload key, so an unknown word cannot add
  // a key that restore would then refuse.
  if (!stored || !isSourceStep(step)) sourceRefuses(kSourceUnavailable);
  std::optional<QString> reply;
  if (stored->receipt()) reply = stored->receipt()->state();
  const bool signedSource = stored->receipt() && stored->receipt()->hasSignedSource();
  // Common to all steps: nothing follows an ended request, and once an abandon is marked only the
  // abandon may be repeated.
  bool refused = stored->ended() || (stored->abandonAttempted() && step != u"abandon");
  if (step == u"prepare") {
    // Open while there is no reply or the service has said "not_recorded". From "preparing"
    // onwards the request is known there, and preparing it again is refused.
    refused = refused || stored->qualifyAttempted() || (reply && *reply != u"not_recorded");
  } else if (step == u"qualify") {
    // Needs a marked prepare and a reply of "preparing" or "recovery_required" that carries no
    // signed source yet. With no reply at all, isSourceReplyState is false and the step is
    // refused.
    refused = refused || !stored->prepareAttempted() ||
              !isSourceReplyState(reply, {"preparing", "recovery_required"}) || signedSource;
  } else {
    // Closed by a marked qualify or by a reply that has gone beyond "preparing". Requests cut off
    // here are the ones requireSupervisedAbandonable deals with.
    refused = refused || stored->qualifyAttempted() ||
              isSourceReplyState(reply, {"qualified", "completed", "recovery_required"});
  }
  if (refused) sourceRefuses(kSourceRecovery);
  Json values = stored->values();
  // Only this flag changes: "qualify" sets "qualify_attempted", and the stored reply stays as it
  // was.
  values[fiscalUtf8(step) + "_attempted"] = true;
  auto saving = saveIn(transaction, scope, serverCommandKey, stored->payloadJson(), values);
  co_return co_await saving;
}

// Stores a reply as the new receipt after comparing it with the previous one. Only the latest
// reply is kept, so whatever must not change over time has to be compared here, before the old one
// is overwritten.
QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::recordIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey, Json reply,
    CloudSourceEnsureCurrent ensureCurrent) {
  current();
  auto reading = readIn(transaction, scope, serverCommandKey);
  const std::optional<SourceState> stored = co_await reading;
  if (!stored) sourceRefuses(kSourceUnavailable);
  // A supervised abandon is final: a late reply is refused even if its state would be a lawful
  // successor.
  if (stored->supervisedAbandon()) sourceRefuses(kSourceEnded);
  const QString text = sourceCanonical(reply);
  // The checks run on the value parsed back from the canonical text, so what is verified is
  // exactly what is stored and what restore will later read.
  const Json decoded = readFiscalJson(text);
  const SourceReceipt received = SourceReceipt::fromResponse(decoded, stored->request());
  // A first reply has no predecessor, so it may carry any state that fromResponse accepts for this
  // request.
  if (stored->receipt()) {
    const Json old = stored->receipt()->values();
    if (old.at("request_fingerprint") != decoded.at("request_fingerprint") ||
        !isLawfulSuccessor(stored->receipt()->state(), received.state())) {
      sourceRefuses(kSourceContradicts);
    }
    // The service may let the claim go when it stops the request; a claim it names stays the
    // one it gave.
    const bool stopDropsClaim = received.state() == u"stopped" && !decoded.contains("claim_no");
    // Claim and expiry are fixed together. With claim "C1" stored, a "stopped" reply without
    // claim_no passes, while one that names "C2", or "C1" with another expiry, is refused.
    if (old.contains("claim_no") && !stopDropsClaim &&
        (originalMember(decoded, "claim_no") != old.at("claim_no") ||
         originalMember(decoded, "expires_at") != old.at("expires_at"))) {
      sourceRefuses("Original source claim or expiry cannot be refreshed");
    }
    // Once a reply has carried an envelope, these three members are frozen. They are compared as
    // canonical text, so only a difference in content counts.
    if (old.contains("envelope")) {
      for (const char* key : {"envelope", "portable_request", "source_context"}) {
        if (sourceCanonical(originalMember(decoded, key)) != sourceCanonical(old.at(key))) {
          sourceRefuses("Original qualified source cannot be replaced");
        }
      }
    }
  }
  Json values = stored->values();
  // Stored as a string inside the payload, not as a nested object, so restore can check the
  // reply's own text for canonical form.
  values["receipt_json"] = fiscalUtf8(text);
  auto saving = saveCheckedIn(transaction, scope, serverCommandKey, stored->payloadJson(), values,
                              ensureCurrent);
  co_return co_await saving;
}

// Allows an abandon by a manager only where markIn refuses the ordinary one. A request with
// qualify marked passes; one that is merely prepared, with a "preparing" reply and no signed
// source, is sent back to the ordinary step.
void LocalCloudInvoiceReplacementSourceJournal::requireSupervisedAbandonable(
    const SourceState& state) {
  if (state.ended()) sourceRefuses(kSourceEnded);
  const std::optional<SourceReceipt>& receipt = state.receipt();
  // Tested before the rest because a completed request may well have qualify marked and would
  // otherwise count as abandonable.
  if (receipt && receipt->state() == u"completed") {
    sourceRefuses("A completed original source cannot be abandoned");
  }
  // Exactly where the service's own stop is closed to this terminal.
  const bool beyondStop =
      state.qualifyAttempted() ||
      (receipt && (receipt->hasSignedSource() ||
                   isSourceReplyState(receipt->state(), {"qualified", "recovery_required"})));
  if (!beyondStop) sourceRefuses("This source can still be stopped at the service");
}

// Records that a second staff member has given the request up. The attempt flags and the last
// reply are left in place, so the payload still shows how far the request had got.
QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::abandonIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey,
    QString managerStaffNo, qint64 abandonedAtMillis, CloudSourceEnsureCurrent ensureCurrent) {
  current();
  auto reading = readIn(transaction, scope, serverCommandKey);
  const std::optional<SourceState> stored = co_await reading;
  if (!stored) sourceRefuses(kSourceUnavailable);
  requireSourceInstant(abandonedAtMillis);
  validateFiscalReference(managerStaffNo);
  // The requester is taken from the stored request and not from the caller, so the comparison with
  // the manager cannot be sidestepped by naming someone else.
  const QString requester = stored->request().staffNo();
  if (isSameSourceStaff(managerStaffNo, requester)) sourceRefuses(kSourceSelfApproval);
  requireSupervisedAbandonable(*stored);
  const QString documentNo = stored->request().originalDocumentNo();
  auto checking = hasSourceReplacementIntent(transaction, scope.scopeKey(), documentNo);
  // Once a replacement command is frozen for the original, its source request can no longer be
  // abandoned.
  if (co_await checking) sourceRefuses(kSourceReplacementIntent);
  Json values = stored->values();
  // The read-back in saveIn passes this object through storedSourceAbandon, which checks the
  // manager and requester once more.
  values["supervised_abandon"] = Json{{"abandoned_at_millis", abandonedAtMillis},
                                      {"manager_staff_no", fiscalUtf8(managerStaffNo)},
                                      {"requester_staff_no", fiscalUtf8(requester)}};
  auto saving = saveCheckedIn(transaction, scope, serverCommandKey, stored->payloadJson(), values,
                              ensureCurrent);
  co_return co_await saving;
}

QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::prepare(
    CloudInvoiceReplacementSourceRequest request, qint64 createdAtMillis) {
  // The lambda holds copies of the arguments but only a plain `this`, so the journal must outlive
  // the returned task. The same goes for the other public operations.
  return sourceTransaction<SourceState>(database_,
                                        [this, request, createdAtMillis](PosTransaction& t) {
                                          return prepareIn(t, request, createdAtMillis);
                                        });
}

QCoro::Task<std::optional<SourceState>> LocalCloudInvoiceReplacementSourceJournal::read(
    LocalFiscalScope scope, QString serverCommandKey) {
  return sourceTransaction<std::optional<SourceState>>(
      database_, [this, scope, serverCommandKey](PosTransaction& t) {
        return currentRead(t, scope, serverCommandKey);
      });
}

QCoro::Task<std::optional<SourceState>> LocalCloudInvoiceReplacementSourceJournal::currentRead(
    PosTransaction& transaction, LocalFiscalScope scope, QString serverCommandKey) {
  current();
  auto reading = readIn(transaction, scope, serverCommandKey);
  std::optional<SourceState> state = co_await reading;
  // The second check keeps a state read under one session from being handed to the next.
  current();
  co_return state;
}

QCoro::Task<std::vector<SourceState>> LocalCloudInvoiceReplacementSourceJournal::readForOriginal(
    LocalFiscalScope scope, QString originalDocumentNo) {
  return sourceTransaction<std::vector<SourceState>>(
      database_, [this, scope, originalDocumentNo](PosTransaction& t) {
        return currentForOriginal(t, scope, originalDocumentNo);
      });
}

QCoro::Task<std::vector<SourceState>> LocalCloudInvoiceReplacementSourceJournal::currentForOriginal(
    PosTransaction& transaction, LocalFiscalScope scope, QString originalDocumentNo) {
  // Asks before and after the read as currentRead does; an original without requests yields an
  // empty list, not an error.
  current();
  auto reading = forOriginalIn(transaction, scope, originalDocumentNo);
  std::vector<SourceState> states = co_await reading;
  current();
  co_return states;
}

QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::markAttempt(
    LocalFiscalScope scope, QString serverCommandKey, QString step) {
  // The mark does not wait for a reply, so a step whose reply never arrived still counts: a marked
  // qualify closes both prepare and abandon from then on.
  return sourceTransaction<SourceState>(database_,
                                        [this, scope, serverCommandKey, step](PosTransaction& t) {
                                          return markIn(t, scope, serverCommandKey, step);
                                        });
}

QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::recordReceipt(
    LocalFiscalScope scope, QString serverCommandKey, Json reply,
    CloudSourceEnsureCurrent ensureCurrent) {
  // The reply is copied into the body, and ensureCurrent runs in the same transaction after the
  // write, so the receipt and that check succeed or fail together.
  return sourceTransaction<SourceState>(
      database_, [this, scope, serverCommandKey, reply, ensureCurrent](PosTransaction& t) {
        return recordIn(t, scope, serverCommandKey, reply, ensureCurrent);
      });
}

QCoro::Task<SourceState> LocalCloudInvoiceReplacementSourceJournal::abandonUnderSupervision(
    LocalFiscalScope scope, QString serverCommandKey, QString managerStaffNo,
    qint64 abandonedAtMillis, CloudSourceEnsureCurrent ensureCurrent) {
  // The manager's number, the time and the caller's check travel by value into the transaction,
  // where abandonIn validates them against the row as it stands then.
  return sourceTransaction<SourceState>(database_, [this, scope, serverCommandKey, managerStaffNo,
                                                    abandonedAtMillis,
                                                    ensureCurrent](PosTransaction& t) {
    return abandonIn(t, scope, serverCommandKey, managerStaffNo, abandonedAtMillis, ensureCurrent);
  });
}

}  // namespace pos
