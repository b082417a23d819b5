/*
 * Keeps one database row for each fiscal authorization request, holding the request text, the
 * trusted keys it was made against and the reply later received. prepare resumes the row in the
 * active slot of a scope and staff number or inserts a new one. accept, retainOriginal and deny
 * then record what came back, and releaseKnown empties the slot so that a following prepare can
 * insert again. Those writers run in a transaction, read the row again before changing it, and
 * call the session check after awaiting and again after the write. Rows found by slot or as the
 * latest are checked against their own fingerprint before they are returned. A decision revision
 * in the row lets accept and retainOriginal notice that another decision was recorded since the
 * caller's read.
 */
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using JournalArgs = std::vector<PosSqlValue>;
using JournalRow = POSFiscalAuthorizationRequest;

// Used both by prepareIn, which writes the request text, and by restore, which encodes it again
// for comparison, so the two sides work under one limit.
constexpr qint64 kJournalRequestBudget = 4096;
// Used by prepare when it encodes the key list and by keys when it encodes the stored list again;
// the two must keep using the same value.
constexpr qint64 kJournalTrustedKeysBudget = 8192;

constexpr const char* kJournalEvidenceChanged = "Original fiscal request evidence changed";
constexpr const char* kJournalTrustChanged = "Original independent trust evidence changed";
constexpr const char* kJournalSessionChanged = "Current fiscal session changed";
constexpr const char* kJournalSessionBeforeCommit = "Current fiscal session changed before commit";
constexpr const char* kJournalSuperseded = "Later fiscal decision supersedes this response";
constexpr const char* kJournalReplyFixed = "Original fiscal reply cannot change";

// The five keys every request text has, then the four optional ones.
constexpr std::array<const char*, 5> kJournalRequiredKeys{"scope", "staff_no", "request_nonce",
                                                          "boot_count", "elapsed_millis"};
constexpr std::array<const char*, 4> kJournalOptionalKeys{"catalog", "business_protocol",
                                                          "offline_protocols", "cashier_pricing"};

// Being marked noreturn lets callers such as journalDecoded end a branch here without a return
// value. The conversion is Latin-1, so messages have to stay within that character set.
[[noreturn]] void failJournal(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// An unset check counts as a failed one, so a caller cannot skip the session test by passing an
// empty function.
void requireJournalSession(const FiscalSessionCheck& check, const char* message) {
  if (!check || !check()) failJournal(message);
}

// A stored text decoded; any text that does not read fails with `message`.
Json journalDecoded(const QString& text, const char* message) {
  // A PosError from the reader is replaced by a PosStateError with the caller's message, so
  // unreadable stored text is reported like any other changed evidence.
  try {
    return readFiscalJson(text);
  } catch (const PosError&) {
    failJournal(message);
  }
}

// The type is tested first because get_ref throws on a value that is not a string. A number or
// null therefore comes back as nullopt, which compares unequal to any real text.
std::optional<QString> journalTextOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

// Binds the command key, the request and the trusted keys into one value, so a change to one of
// the three shows up in restore. The member names are part of the input: renaming one would make
// rows already stored fail their comparison.
QString journalRequestFingerprint(const QString& commandKey, const Json& request,
                                  const Json& trustedKeys) {
  return fiscalSnapshotFingerprint(Json{{"command_key", fiscalUtf8(commandKey)},
                                        {"request", request},
                                        {"trusted_keys", trustedKeys}});
}

// Both absent, or the stored one matches the new one.
template <class T>
bool journalSameNegotiation(const std::optional<T>& stored, const std::optional<T>& fresh) {
  // When something is stored, the whole optional is handed to matches, so the stored side decides
  // about a missing new value too. With nothing stored, a newly offered negotiation is a mismatch.
  if (!stored) return !fresh;
  return stored->matches(fresh);
}

// Runs the given condition and returns the first row, or nullopt when there is none. The
// parameters are taken by value because the coroutine is suspended while the query runs and must
// not depend on the caller's temporaries. Values belong in args, as bound parameters, and not in
// the condition text.
QCoro::Task<std::optional<JournalRow>> journalRowWhere(POSLocalDatabase& database,
                                                       PosTransaction* transaction, QString where,
                                                       JournalArgs args) {
  std::function<std::vector<JournalRow>(PosSqlConnection&)> step =
      [where, args](PosSqlConnection& c) { return c.selectRows<JournalRow>(where, args); };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::vector<JournalRow> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  JournalRow row = rows.front();
  co_return row;
}

// Unlike journalRowWhere, treats a missing row as an error, since its callers hold an id that was
// read or written earlier.
QCoro::Task<JournalRow> journalRowById(POSLocalDatabase& database, PosTransaction& transaction,
                                       qint64 id) {
  auto reading =
      journalRowWhere(database, &transaction, QStringLiteral("WHERE id = ?"), JournalArgs{id});
  const std::optional<JournalRow> row = co_await reading;
  if (!row) failJournal("Original fiscal request is missing");
  JournalRow found = *row;
  co_return found;
}

// The row as stored now, once it is still the request the caller read: the seven identity
// columns unchanged. The decision columns are the fresh ones.
QCoro::Task<JournalRow> journalReread(POSLocalDatabase& database, PosTransaction& transaction,
                                      JournalRow given) {
  auto reading = journalRowById(database, transaction, given.id);
  JournalRow fresh = co_await reading;
  // The slot is part of the comparison, so a row whose slot was released after the caller read it
  // is refused here as well. Status, revision, envelope and the other decision columns are left
  // out, because they may change legitimately; the callers compare those themselves.
  if (fresh.commandKey != given.commandKey ||
      fresh.requestFingerprint != given.requestFingerprint ||
      fresh.requestJson != given.requestJson || fresh.trustedKeysJson != given.trustedKeysJson ||
      fresh.scopeKey != given.scopeKey || fresh.staffNo != given.staffNo ||
      fresh.activeSlot != given.activeSlot) {
    failJournal("Original fiscal request was replaced");
  }
  co_return fresh;
}

// Does not report how many rows were changed, so the caller should already have read the target
// row in the same transaction, as the four update paths below do.
QCoro::Task<void> journalExecute(PosTransaction& transaction, QString statement, JournalArgs args) {
  std::function<void(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    c.execute(statement, args);
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
}

// An absent value becomes the empty alternative of the SQL value and not an empty string, so
// absent and blank text stay distinct in the row.
PosSqlValue journalCell(const std::optional<QString>& value) {
  if (value) return *value;
  return std::monostate{};
}

}  // namespace

// ---- The request ----

FiscalAuthorizationRequest::FiscalAuthorizationRequest(
    FiscalGrantExpectation expectation, std::optional<FiscalCatalogContext> catalog,
    std::optional<QString> businessProtocol,
    std::optional<FiscalOfflineProtocolSupport> offlineProtocols,
    std::optional<FiscalCashierPricingNegotiation> cashierPricing)
    : expectation_(std::move(expectation)),
      catalog_(std::move(catalog)),
      businessProtocol_(std::move(businessProtocol)),
      offlineProtocols_(std::move(offlineProtocols)),
      cashierPricing_(std::move(cashierPricing)) {}

// The constructor stores its arguments unchecked; this is the path that validates them. Bad values
// end in an exception before an object exists, so data rebuilt from a stored row passes these
// checks before the journal compares it.
FiscalAuthorizationRequest FiscalAuthorizationRequest::restore(
    FiscalGrantExpectation expectation, std::optional<QString> businessProtocol,
    std::optional<FiscalCashierPricingNegotiation> cashierPricing,
    std::optional<FiscalCatalogContext> catalog,
    std::optional<FiscalOfflineProtocolSupport> offlineProtocols) {
  expectation.scope().validate();
  validateFiscalReference(expectation.staffNo());
  if (!isFiscalFingerprint(expectation.requestNonce()) ||
      !isFiscalCounter(expectation.bootCount()) || !isFiscalCounter(expectation.elapsedMillis())) {
    throw PosFormatError(QStringLiteral("Invalid original fiscal request"));
  }
  if (catalog) catalog->validate();
  if (businessProtocol && !isFiscalBusinessProtocol(*businessProtocol)) {
    throw PosFormatError(QStringLiteral("Unsupported original business protocol"));
  }
  // Depends on another field: offline protocols are accepted when a business protocol is present
  // and is one of the sync kind. Without a business protocol, a non-empty offline value is
  // refused.
  if (offlineProtocols && !(businessProtocol && isFiscalSyncBusinessProtocol(*businessProtocol))) {
    throw PosFormatError(QStringLiteral(
        "Finite offline protocols require explicit replacement or cancellation negotiation"));
  }
  // Pricing is judged together with the business protocol and the mere presence of a catalog, so
  // those two are settled first. All of this has to come before the moves in the return statement,
  // which empty the arguments.
  if (cashierPricing) cashierPricing->validateFor(businessProtocol, catalog.has_value());
  return FiscalAuthorizationRequest(std::move(expectation), std::move(catalog),
                                    std::move(businessProtocol), std::move(offlineProtocols),
                                    std::move(cashierPricing));
}

// An absent part is left out and not written as null. That matters on the way back, because
// SqlFiscalAuthorizationJournal::restore goes by the presence of a key: a null business_protocol,
// for example, would be read as a non-text value and rejected.
nlohmann::ordered_json FiscalAuthorizationRequest::requestContext() const {
  Json context = expectation_.toJson();
  if (catalog_) context["catalog"] = catalog_->toJson();
  if (businessProtocol_) context["business_protocol"] = fiscalUtf8(*businessProtocol_);
  if (offlineProtocols_) context["offline_protocols"] = offlineProtocols_->toJson();
  if (cashierPricing_) context["cashier_pricing"] = cashierPricing_->toJson();
  return context;
}

// The same scope key and staff number give the same slot, which prepareIn stores and activeIn
// searches for. The two texts are separate members and not joined, so "ab" with "c" does not
// become the same input as "a" with "bc".
QString fiscalAuthorizationActiveSlot(const QString& scopeKey, const QString& staffNo) {
  return fiscalSnapshotFingerprint(
      Json{{"scope_key", fiscalUtf8(scopeKey)}, {"staff_no", fiscalUtf8(staffNo)}});
}

// ---- The journal ----

SqlFiscalAuthorizationJournal::SqlFiscalAuthorizationJournal(
    std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<FiscalHandoverGate> handover)
    : database_(std::move(database)), handover_(std::move(handover)) {
  // Has to come first, because the fallback gate below is obtained from this database.
  if (!database_) {
    throw PosArgumentError(QStringLiteral("Fiscal authorization journal requires its database"));
  }
  if (!handover_) handover_ = posFiscalHandoverGate(database_);
}

// Returns the stored key list after checking that it is still a usable list and is still the exact
// text that was written. restore also calls it purely for these checks.
nlohmann::ordered_json SqlFiscalAuthorizationJournal::keys(
    const POSFiscalAuthorizationRequest& row) {
  const Json list = journalDecoded(row.trustedKeysJson, kJournalTrustChanged);
  if (!list.is_array() || list.empty() ||
      list.size() > static_cast<std::size_t>(kFiscalMaxTrustedKeys)) {
    failJournal(kJournalTrustChanged);
  }
  for (const Json& key : list) {
    if (!key.is_object()) failJournal(kJournalTrustChanged);
  }
  QString canonical;
  // A list that cannot be encoded within the limit is reported in the same way as altered text.
  try {
    canonical = fiscalCanonicalJson(list, kJournalTrustedKeysBudget);
  } catch (const PosError&) {
    failJournal(kJournalTrustChanged);
  }
  // prepare stores the canonical form, so encoding the decoded list must give back the same
  // characters. Even a harmless difference such as added spacing in the column fails here.
  if (canonical != row.trustedKeysJson) failJournal(kJournalTrustChanged);
  return list;
}

// Rebuilds the request from its row and proves on the way that the row is intact. The checks go
// from cheap to full: owner columns, key names, then texts and fingerprint, and the typed parts
// are decoded last. Other methods call it for the exception alone and drop the result.
FiscalAuthorizationRequest SqlFiscalAuthorizationJournal::restore(
    const POSFiscalAuthorizationRequest& row, const LocalFiscalScope& scope,
    const QString& staffNo) {
  const PosAcceptedNote acceptedInput("SqlFiscalAuthorizationJournal.restore", row, [&] {
    return nlohmann::ordered_json{{"scope", scope.toJson()}, {"staff_no", staffNo.toStdString()}};
  });
  if (row.scopeKey != scope.scopeKey() || row.staffNo != staffNo) {
    failJournal(kJournalEvidenceChanged);
  }
  const Json request = journalDecoded(row.requestJson, kJournalEvidenceChanged);
  if (!request.is_object()) failJournal(kJournalEvidenceChanged);
  // Starts at the five required keys and adds one for each optional key present. A request with a
  // catalog and nothing else optional must have exactly 6 members.
  std::size_t expected = kJournalRequiredKeys.size();
  for (const char* key : kJournalOptionalKeys) {
    if (request.contains(key)) ++expected;
  }
  for (auto it = request.begin(); it != request.end(); ++it) {
    const bool known =
        std::find_if(kJournalRequiredKeys.begin(), kJournalRequiredKeys.end(),
                     [&](const char* k) { return it.key() == k; }) != kJournalRequiredKeys.end() ||
        std::find_if(kJournalOptionalKeys.begin(), kJournalOptionalKeys.end(),
                     [&](const char* k) { return it.key() == k; }) != kJournalOptionalKeys.end();
    if (!known) failJournal(kJournalEvidenceChanged);
  }
  // Every name is already known to be allowed, so a lower count means a required key is missing:
  // with a catalog but no boot_count there are 5 members against an expected 6. Passing this is
  // what makes the later at() calls on required keys sure to find them.
  if (request.size() != expected) failJournal(kJournalEvidenceChanged);

  std::optional<QString> businessProtocol;
  if (request.contains("business_protocol")) {
    businessProtocol = journalTextOf(request.at("business_protocol"));
    if (!businessProtocol || !isFiscalBusinessProtocol(*businessProtocol)) {
      failJournal(kJournalEvidenceChanged);
    }
  }
  const Json trustedKeys = journalDecoded(row.trustedKeysJson, kJournalEvidenceChanged);
  try {
    // Four ties must hold together: the scope and staff number inside the text match the caller's,
    // the fingerprint matches the command key, request and keys, and the text is already
    // canonical. A staff_no that is not a string yields nullopt and so counts as different.
    if (fiscalCanonicalJson(request.at("scope")) != scope.canonicalJson() ||
        journalTextOf(request.at("staff_no")) != staffNo ||
        journalRequestFingerprint(row.commandKey, request, trustedKeys) != row.requestFingerprint ||
        fiscalCanonicalJson(request, kJournalRequestBudget) != row.requestJson) {
      failJournal(kJournalEvidenceChanged);
    }
  } catch (const PosStateError&) {
    failJournal(kJournalEvidenceChanged);
  }
  // Called for its exceptions; the fingerprint above does not check that the list is an array of
  // objects of an allowed length.
  keys(row);

  const std::optional<QString> nonce = journalTextOf(request.at("request_nonce"));
  const std::optional<qint64> bootCount = fiscalStrictInteger(request.at("boot_count"));
  const std::optional<qint64> elapsed = fiscalStrictInteger(request.at("elapsed_millis"));
  // The strict readers give nullopt for a value of the wrong type, so this test must come before
  // the three are dereferenced below.
  if (!nonce || !bootCount || !elapsed) failJournal(kJournalEvidenceChanged);
  std::optional<FiscalCatalogContext> catalog;
  if (request.contains("catalog")) catalog = FiscalCatalogContext::fromJson(request.at("catalog"));
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols;
  if (request.contains("offline_protocols")) {
    offlineProtocols = FiscalOfflineProtocolSupport::fromJson(request.at("offline_protocols"));
  }
  std::optional<FiscalCashierPricingNegotiation> cashierPricing;
  if (request.contains("cashier_pricing")) {
    cashierPricing = FiscalCashierPricingNegotiation::fromJson(request.at("cashier_pricing"));
  }
  // The static restore applies the range and combination rules that the comparisons above do not
  // cover. Those failures arrive as PosFormatError, while a mismatch found above is a
  // PosStateError.
  return FiscalAuthorizationRequest::restore(
      FiscalGrantExpectation(scope, staffNo, *nonce, *bootCount, *elapsed),
      std::move(businessProtocol), std::move(cashierPricing), std::move(catalog),
      std::move(offlineProtocols));
}

// Finds the row that currently holds the slot, whatever its status, and checks it before returning
// it. No row is a normal result and gives nullopt.
QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> SqlFiscalAuthorizationJournal::activeIn(
    PosTransaction* transaction, LocalFiscalScope scope, QString staffNo) {
  const QString slot = fiscalAuthorizationActiveSlot(scope.scopeKey(), staffNo);
  auto reading = journalRowWhere(*database_, transaction, QStringLiteral("WHERE active_slot = ?"),
                                 JournalArgs{slot});
  std::optional<JournalRow> row = co_await reading;
  // The rebuilt request is dropped; what counts is that a row which fails its checks throws here
  // and never reaches the caller.
  if (row) restore(*row, scope, staffNo);
  co_return row;
}

QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> SqlFiscalAuthorizationJournal::active(
    LocalFiscalScope scope, QString staffNo, PosTransaction* transaction) {
  auto reading = activeIn(transaction, std::move(scope), std::move(staffNo));
  std::optional<JournalRow> row = co_await reading;
  co_return row;
}

// Searches by owner and highest id and not by slot, so it also finds a request that releaseKnown
// has already taken out of its slot.
QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> SqlFiscalAuthorizationJournal::latest(
    LocalFiscalScope scope, QString staffNo, PosTransaction* transaction) {
  auto reading = journalRowWhere(
      *database_, transaction,
      QStringLiteral("WHERE scope_key = ? AND staff_no = ? ORDER BY id DESC LIMIT 1"),
      JournalArgs{scope.scopeKey(), staffNo});
  std::optional<JournalRow> row = co_await reading;
  if (row) restore(*row, scope, staffNo);
  co_return row;
}

QCoro::Task<POSFiscalAuthorizationRequest> SqlFiscalAuthorizationJournal::prepare(
    FiscalAuthorizationRequest request, nlohmann::ordered_json trustedKeys,
    FiscalSessionCheck sessionCheck, PosTransaction* transaction) {
  // A list the grant could never be verified against is not kept as evidence.
  if (!trustedKeys.is_array() || trustedKeys.empty() ||
      trustedKeys.size() > static_cast<std::size_t>(kFiscalMaxTrustedKeys)) {
    failJournal("Fiscal grant or independent trust configuration unavailable");
  }
  for (const Json& key : trustedKeys) {
    if (!key.is_object())
      failJournal("Fiscal grant or independent trust configuration unavailable");
  }
  // Encoding happens before the transaction is opened, so a list that cannot be encoded fails
  // without touching the database. Storing this exact canonical text is what lets keys compare it
  // character by character later.
  const QString keysJson = fiscalCanonicalJson(trustedKeys, kJournalTrustedKeysBudget);
  std::function<QCoro::Task<JournalRow>(PosTransaction&)> body =
      [this, request, keysJson, sessionCheck](PosTransaction& joined) {
        return prepareIn(joined, request, keysJson, sessionCheck);
      };
  auto preparing = database_->transaction(transaction, std::move(body));
  JournalRow row = co_await preparing;
  co_return row;
}

// Either resumes the row in the slot or inserts a new one. Looking for the row and inserting it
// share one transaction, so the decision and the write belong together.
QCoro::Task<POSFiscalAuthorizationRequest> SqlFiscalAuthorizationJournal::prepareIn(
    PosTransaction& transaction, FiscalAuthorizationRequest request, QString trustedKeysJson,
    FiscalSessionCheck sessionCheck) {
  const LocalFiscalScope scope = request.expectation().scope();
  const QString staffNo = request.expectation().staffNo();
  auto reading = activeIn(&transaction, scope, staffNo);
  const std::optional<JournalRow> existing = co_await reading;
  // Checked after the read, because the session may have changed while the coroutine was
  // suspended.
  requireJournalSession(sessionCheck, kJournalSessionChanged);

  if (existing) {
    const FiscalAuthorizationRequest stored = restore(*existing, scope, staffNo);
    // Compares what was negotiated, not the nonce, boot count or elapsed time. A retry with nonce
    // B while the slot holds nonce A therefore gets the row for A back, and the caller has to
    // continue with that stored request and not with its own.
    if (stored.catalog() != request.catalog() ||
        stored.businessProtocol() != request.businessProtocol() ||
        !journalSameNegotiation(stored.cashierPricing(), request.cashierPricing()) ||
        !journalSameNegotiation(stored.offlineProtocols(), request.offlineProtocols())) {
      failJournal("Original fiscal menu selection still needs recovery");
    }
    // A row without a reply still stands for a grant to be obtained, so the gate is asked again.
    // Once an envelope is stored the row is returned without that question.
    if (!existing->envelope) {
      auto granting = handover_->requireNewGrant(scope, std::nullopt, &transaction);
      co_await granting;
    }
    JournalRow resumed = *existing;
    co_return resumed;
  }

  // Must pass before anything is written, so that a refusal by the gate leaves no new request
  // behind.
  auto granting = handover_->requireNewGrant(scope, std::nullopt, &transaction);
  co_await granting;
  // Tied to the nonce: nonce "ab12" gives "fiscal-grant-ab12". The key also goes into the
  // fingerprint, so it cannot be changed later on its own.
  const QString commandKey = QStringLiteral("fiscal-grant-") + request.expectation().requestNonce();
  const Json context = request.requestContext();
  const QString requestJson = fiscalCanonicalJson(context, kJournalRequestBudget);
  // The keys are decoded from the stored text again because restore computes its fingerprint from
  // that same decoded form.
  const QString fingerprint =
      journalRequestFingerprint(commandKey, context, readFiscalJson(trustedKeysJson));
  const QString scopeKey = scope.scopeKey();
  const QString slot = fiscalAuthorizationActiveSlot(scopeKey, staffNo);
  // The insert and its read-back cross to the database worker once.
  std::function<JournalRow(PosSqlConnection&)> inserting = [=](PosSqlConnection& c) {
    // Status, revision, envelope and the other decision columns are not named, so a new row starts
    // with the table's defaults for them.
    c.execute(QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, "
                             "scope_key, staff_no, active_slot, request_json, "
                             "request_fingerprint, trusted_keys_json) VALUES (?, ?, ?, ?, ?, ?, "
                             "?)"),
              JournalArgs{commandKey, scopeKey, staffNo, slot, requestJson, fingerprint,
                          trustedKeysJson});
    // The new id is read on the same connection directly after the insert, before another
    // statement can change what lastInsertRowId refers to.
    const std::vector<JournalRow> rows =
        c.selectRows<JournalRow>(QStringLiteral("WHERE id = ?"), JournalArgs{c.lastInsertRowId()});
    if (rows.size() != 1) failJournal("Original fiscal request is missing");
    return rows.front();
  };
  auto writing = transaction.run(std::move(inserting));
  JournalRow row = co_await writing;
  // The write was another suspension, so the session is tested once more. A failure leaves the
  // transaction body by exception and not by a normal return.
  requireJournalSession(sessionCheck, "Current fiscal session changed before persistence");
  co_return row;
}

QCoro::Task<void> SqlFiscalAuthorizationJournal::accept(POSFiscalAuthorizationRequest row,
                                                        QString envelope, QString authorizationNo,
                                                        FiscalGrantInstall install,
                                                        FiscalSessionCheck sessionCheck,
                                                        PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, row, envelope, authorizationNo, install, sessionCheck](PosTransaction& joined) {
        return acceptIn(joined, row, envelope, authorizationNo, install, sessionCheck);
      };
  auto accepting = database_->transaction(transaction, std::move(body));
  co_await accepting;
}

QCoro::Task<void> SqlFiscalAuthorizationJournal::acceptIn(PosTransaction& transaction,
                                                          POSFiscalAuthorizationRequest row,
                                                          QString envelope, QString authorizationNo,
                                                          FiscalGrantInstall install,
                                                          FiscalSessionCheck sessionCheck) {
  // The caller's row may be old by now. From here on, fresh says what is stored, while row says
  // what the caller based its decision on.
  auto rereading = journalReread(*database_, transaction, row);
  const JournalRow fresh = co_await rereading;
  // Once an envelope is stored, a different envelope or authorization number is refused, while the
  // same pair may be delivered again. The catalog snapshot must equal the one in the caller's row,
  // so after retainOriginal this needs the row which that call returned.
  if (fresh.catalogSnapshot != row.catalogSnapshot ||
      (fresh.envelope &&
       (fresh.envelope != envelope || fresh.authorizationNo != authorizationNo))) {
    failJournal(kJournalReplyFixed);
  }
  // An install step makes the reply accepted. Without one, a denied row stays denied and any other
  // row, even an accepted one, becomes historical.
  const QString target = install                                   ? QStringLiteral("accepted")
                         : fresh.status == QLatin1String("denied") ? QStringLiteral("denied")
                                                                   : QStringLiteral("historical");
  // True when the row already holds exactly this outcome, which is how a repeated call is
  // recognised.
  const bool sameDecision = fresh.status == target && fresh.envelope == envelope &&
                            fresh.authorizationNo == authorizationNo;
  // A caller that read revision 3 is refused when the row is now at 4, unless revision 4 is this
  // very decision. That lets a retry pass after its first attempt went through.
  if (fresh.decisionRevision != row.decisionRevision && !sameDecision) {
    failJournal(kJournalSuperseded);
  }
  requireJournalSession(sessionCheck, kJournalSessionChanged);
  // Runs inside the same transaction and before the row is updated, so a failing install stops the
  // row from being marked accepted. It also runs on a repeated call, so it has to bear being
  // applied twice.
  if (install) {
    auto installing = install(transaction);
    co_await installing;
  }
  // A new decision moves the number on and a repeat leaves it: the first accept at revision 3
  // writes 4, and the same call again finds 4 and writes 4.
  const qint64 revision = sameDecision ? fresh.decisionRevision : fresh.decisionRevision + 1;
  // The old code is carried over while the row stays denied; otherwise it is cleared, so no
  // accepted or historical row keeps a denial reason.
  const std::optional<QString> denialCode =
      target == QLatin1String("denied") ? fresh.denialCode : std::nullopt;
  auto writing = journalExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = ?, "
                     "decision_revision = ?, envelope = ?, authorization_no = ?, denial_code = ? "
                     "WHERE id = ?"),
      JournalArgs{target, revision, envelope, authorizationNo, journalCell(denialCode), row.id});
  co_await writing;
  requireJournalSession(sessionCheck, kJournalSessionBeforeCommit);
}

QCoro::Task<POSFiscalAuthorizationRequest> SqlFiscalAuthorizationJournal::retainOriginal(
    POSFiscalAuthorizationRequest row, QString envelope, QString authorizationNo,
    FiscalSessionCheck sessionCheck, std::optional<QString> catalogSnapshot,
    PosTransaction* transaction) {
  std::function<QCoro::Task<JournalRow>(PosTransaction&)> body = [this, row, envelope,
                                                                  authorizationNo, sessionCheck,
                                                                  catalogSnapshot](
                                                                     PosTransaction& joined) {
    return retainOriginalIn(joined, row, envelope, authorizationNo, sessionCheck, catalogSnapshot);
  };
  auto retaining = database_->transaction(transaction, std::move(body));
  JournalRow retained = co_await retaining;
  co_return retained;
}

// Stores the reply and its catalog snapshot as evidence without making a new decision. It can come
// before accept, which then finds the same envelope already in place.
QCoro::Task<POSFiscalAuthorizationRequest> SqlFiscalAuthorizationJournal::retainOriginalIn(
    PosTransaction& transaction, POSFiscalAuthorizationRequest row, QString envelope,
    QString authorizationNo, FiscalSessionCheck sessionCheck,
    std::optional<QString> catalogSnapshot) {
  auto rereading = journalReread(*database_, transaction, row);
  const JournalRow fresh = co_await rereading;
  const bool sameEvidence = fresh.envelope == envelope &&
                            fresh.authorizationNo == authorizationNo &&
                            fresh.catalogSnapshot == catalogSnapshot;
  // Narrower than in acceptIn: a changed revision is tolerated when the row was accepted with
  // exactly this evidence, snapshot included.
  const bool sameDecision = fresh.status == QLatin1String("accepted") && sameEvidence;
  // A missing or failed session check is folded into this test and so reports the superseded
  // message, not the session one.
  if ((fresh.decisionRevision != row.decisionRevision && !sameDecision) || !sessionCheck ||
      !sessionCheck()) {
    failJournal(kJournalSuperseded);
  }
  // With a reply already stored, all three parts must match. Adding a snapshot to a row that has
  // the same envelope but no snapshot is refused as well.
  if (fresh.envelope && !sameEvidence) failJournal(kJournalReplyFixed);
  // A pending row becomes historical because its reply is now known, which also allows
  // releaseKnown to free it. Accepted and denied rows keep their status.
  const QString status =
      fresh.status == QLatin1String("pending") ? QStringLiteral("historical") : fresh.status;
  // The revision is deliberately not among the columns: keeping evidence is no decision, so
  // another caller's revision check is not upset by it.
  auto writing = journalExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = ?, envelope = ?, "
                     "authorization_no = ?, catalog_snapshot = ? WHERE id = ?"),
      JournalArgs{status, envelope, authorizationNo, journalCell(catalogSnapshot), row.id});
  co_await writing;
  requireJournalSession(sessionCheck, kJournalSessionBeforeCommit);
  // Gives the caller the row as it now stands. Its snapshot is what accept compares, so continuing
  // with the older copy would fail there if the snapshot has changed.
  auto readBack = journalRowById(*database_, transaction, row.id);
  JournalRow retained = co_await readBack;
  co_return retained;
}

QCoro::Task<void> SqlFiscalAuthorizationJournal::deny(POSFiscalAuthorizationRequest row,
                                                      QString denialCode,
                                                      FiscalSessionCheck sessionCheck,
                                                      PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, row, denialCode,
                                                            sessionCheck](PosTransaction& joined) {
    return denyIn(joined, row, denialCode, sessionCheck);
  };
  auto denying = database_->transaction(transaction, std::move(body));
  co_await denying;
}

// Records a refusal and leaves envelope and authorization number as they are, so a reply stored
// earlier is not lost.
QCoro::Task<void> SqlFiscalAuthorizationJournal::denyIn(PosTransaction& transaction,
                                                        POSFiscalAuthorizationRequest row,
                                                        QString denialCode,
                                                        FiscalSessionCheck sessionCheck) {
  auto rereading = journalReread(*database_, transaction, row);
  const JournalRow fresh = co_await rereading;
  requireJournalSession(sessionCheck, kJournalSessionChanged);
  auto writing = journalExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = 'denied', "
                     "decision_revision = ?, denial_code = ? WHERE id = ?"),
      JournalArgs{fresh.decisionRevision + 1, denialCode, row.id});
  co_await writing;
  requireJournalSession(sessionCheck, kJournalSessionBeforeCommit);
}

QCoro::Task<void> SqlFiscalAuthorizationJournal::releaseKnown(LocalFiscalScope scope,
                                                              QString staffNo,
                                                              FiscalSessionCheck sessionCheck,
                                                              PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, scope, staffNo,
                                                            sessionCheck](PosTransaction& joined) {
    return releaseKnownIn(joined, scope, staffNo, sessionCheck);
  };
  auto releasing = database_->transaction(transaction, std::move(body));
  co_await releasing;
}

// Frees the slot but keeps the row, so latest can still find it while activeIn no longer does.
QCoro::Task<void> SqlFiscalAuthorizationJournal::releaseKnownIn(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                QString staffNo,
                                                                FiscalSessionCheck sessionCheck) {
  auto reading = activeIn(&transaction, scope, staffNo);
  const std::optional<JournalRow> row = co_await reading;
  requireJournalSession(sessionCheck, kJournalSessionChanged);
  // An empty slot is a success, which makes a second release harmless; the session check above
  // still applies.
  if (!row) co_return;
  // A pending request may still receive its reply, so it must be accepted, retained or denied
  // before its slot can be given to another request.
  if (row->status == QLatin1String("pending")) failJournal("Original fiscal reply still unknown");
  // Setting NULL is enough, because an SQL comparison with = never matches NULL. The next prepare
  // for this scope and staff number then finds no active row and goes on to insert one.
  auto writing = journalExecute(
      transaction,
      QStringLiteral(
          "UPDATE pos_fiscal_authorization_requests SET active_slot = NULL WHERE id = ?"),
      JournalArgs{row->id});
  co_await writing;
  requireJournalSession(sessionCheck, kJournalSessionBeforeCommit);
}

}  // namespace pos
