/*
 * Obtains and keeps the signed permission under which one staff member in one scope may reconcile
 * cash deliveries, and derives the current time from it. A row starts as pending in prepare,
 * becomes accepted or historical in accept, or denied in deny, and gives up its active slot
 * through releaseKnown so that a new request can start. Reads recheck the stored request before
 * trusting the row, and signatures are verified with the keys stored beside it. Time is the
 * grant's confirmed instant plus the device's elapsed counter, so a changed wall clock does not
 * extend a grant. Because the session can change while a coroutine is suspended, guard() runs
 * again after waits.
 */
#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using AuthorityArgs = std::vector<PosSqlValue>;
using AuthorityRow = POSCashDeliveryRecoveryAuthorization;

// Part of both the slot fingerprint and the stored request. Changing this text would leave
// existing rows under a slot that is no longer looked up, and expected() would refuse their
// requests.
constexpr const char* kAuthorityPurpose = "original_cash_delivery_reconcile_v1";
constexpr qint64 kAuthorityRequestBudget = 4096;
constexpr qint64 kAuthorityKeysBudget = 8192;
// 24 * 60 * 60 * 1000 = 86400000 milliseconds. currentTime() refuses a grant once this much has
// elapsed since its request, even if its own validity runs longer.
constexpr qint64 kAuthorityDayMillis = 86400000;
// The exact key set of a stored request: expected() checks the count as well as each name.
// prepareIn() must write the same six, and adding one here makes rows already stored fail.
constexpr std::array<const char*, 6> kAuthorityRequestKeys{
    "purpose", "scope", "staff_no", "request_nonce", "boot_count", "elapsed_millis"};

constexpr const char* kAuthorityExchangeChanged = "Original cash recovery exchange changed";
constexpr const char* kAuthorityReplyDiffers = "Original signed recovery reply differs";

[[noreturn]] void failAuthority(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Whole milliseconds of an instant, floored.
qint64 authorityMillis(const FiscalInstant& instant) {
  return instant.toDateTime().toMSecsSinceEpoch();
}

// Checks type and range before expected() reads the value as a qint64, so a fraction, a string or
// a negative number is refused rather than converted.
bool authorityCounter(const Json& value) {
  return isFiscalIntegerWithin(value, 0, kOriginalSafeIntegerMax);
}

// A value that is not a string gives no text, so a comparison with the staff number fails instead
// of raising a JSON type error.
std::optional<QString> authorityText(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

// A key list decoded for the scope under the rules of the service's own key answer; every list
// the authority keeps or verifies against goes through here.
Json authorityTrustedKeys(Json list, const LocalFiscalScope& scope) {
  // The decoder expects an object with a "keys" member, so the bare list is wrapped first.
  Json reply = Json::object();
  reply["keys"] = std::move(list);
  return FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
}

// Gives the first matching row or none; it does not report that several rows matched. The step
// holds its own copies of the condition and arguments. Arguments are bound to the placeholders, so
// `where` should stay fixed text.
QCoro::Task<std::optional<AuthorityRow>> authorityRowWhere(POSLocalDatabase& database,
                                                           PosTransaction* transaction,
                                                           QString where, AuthorityArgs args) {
  std::function<std::vector<AuthorityRow>(PosSqlConnection&)> step =
      [where, args](PosSqlConnection& c) { return c.selectRows<AuthorityRow>(where, args); };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::vector<AuthorityRow> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  std::optional<AuthorityRow> row = rows.front();
  co_return row;
}

// Returns the number of rows changed. An update that matches nothing is not an error here, so a
// caller that depends on the change must check the count.
QCoro::Task<int> authorityExecute(POSLocalDatabase& database, PosTransaction* transaction,
                                  QString statement, AuthorityArgs args) {
  std::function<int(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    return c.execute(statement, args);
  };
  auto writing = fiscalDataRun(database, transaction, std::move(step));
  const int changed = co_await writing;
  co_return changed;
}

}  // namespace

CashDeliveryRecoveryAuthority::CashDeliveryRecoveryAuthority(
    std::shared_ptr<POSLocalDatabase> database, LocalFiscalScope scope, QString staffNo,
    std::shared_ptr<FiscalCoreService> core, std::shared_ptr<FiscalClock> clock,
    std::function<bool()> isCurrent, FiscalConsumerImplementation implementation)
    : database_(std::move(database)),
      scope_(std::move(scope)),
      staffNo_(std::move(staffNo)),
      core_(std::move(core)),
      clock_(std::move(clock)),
      isCurrent_(std::move(isCurrent)),
      implementation_(std::move(implementation)) {
  // The members are tested because the parameters have been moved from. Scope and staff number are
  // not checked here but by guard() on each use.
  if (!database_ || !core_ || !clock_ || !isCurrent_) {
    throw PosArgumentError(QStringLiteral("Cash recovery authority incomplete"));
  }
}

// The value of active_slot while a row is current, and NULL once it is released. It depends on
// purpose, scope and staff number alone, so the same person finds the row again after a restart,
// while another staff member gets a different slot.
QString CashDeliveryRecoveryAuthority::slot() const {
  return fiscalSnapshotFingerprint(Json{{"purpose", kAuthorityPurpose},
                                        {"scope_key", fiscalUtf8(scope_.scopeKey())},
                                        {"staff_no", fiscalUtf8(staffNo_)}});
}

// Run before work and again after each wait that matters: isCurrent_ may turn false while a
// coroutine is suspended, and a write must not be completed for a session that has ended.
void CashDeliveryRecoveryAuthority::guard() const {
  scope_.validate();
  validateFiscalReference(staffNo_);
  if (!isCurrent_()) failAuthority("Current cash recovery authority changed");
}

bool CashDeliveryRecoveryAuthority::productionImplementation() const {
  return implementation_.reviewedReleaseDigest().has_value();
}

// Rebuilds what a grant must match from the stored request, proving first that the row still
// agrees with itself and with this scope and staff number. Parsing failures are reported with the
// same message as a mismatch.
FiscalGrantExpectation CashDeliveryRecoveryAuthority::expected(const Row& row) const {
  try {
    // A row without an active slot passes, since historical rows are verified through here too. A
    // slot that is present must be this one.
    if (row.scopeKey != scope_.scopeKey() || row.staffNo != staffNo_ ||
        (row.activeSlot && *row.activeSlot != slot())) {
      failAuthority(kAuthorityExchangeChanged);
    }
    const Json request = readFiscalJson(row.requestJson);
    // Equal size plus the presence of each listed key means there are no extra members.
    if (!request.is_object() || request.size() != kAuthorityRequestKeys.size()) {
      failAuthority(kAuthorityExchangeChanged);
    }
    for (const char* key : kAuthorityRequestKeys) {
      if (!request.contains(key)) failAuthority(kAuthorityExchangeChanged);
    }
    // The stored text must be exactly its own canonical form and match its fingerprint. An edit
    // that only reorders or respaces the JSON is therefore refused as well.
    if (!isFiscalTextMember(request, "purpose", kAuthorityPurpose) ||
        fiscalCanonicalJson(request, kAuthorityRequestBudget) != row.requestJson ||
        fiscalSnapshotFingerprint(request, kAuthorityRequestBudget) != row.requestFingerprint ||
        !request.at("scope").is_object() ||
        LocalFiscalScope::fromJson(request.at("scope")).scopeKey() != scope_.scopeKey()) {
      failAuthority(kAuthorityExchangeChanged);
    }
    const std::optional<QString> nonce = authorityText(request.at("request_nonce"));
    // prepareIn() stores the request's elapsed time as the first last_elapsed_millis, and later
    // updates raise it or keep it. A smaller value means that the row was altered.
    if (authorityText(request.at("staff_no")) != staffNo_ || !nonce ||
        !isFiscalFingerprint(*nonce) || !authorityCounter(request.at("boot_count")) ||
        !authorityCounter(request.at("elapsed_millis")) ||
        row.lastElapsedMillis < request.at("elapsed_millis").get<qint64>()) {
      failAuthority(kAuthorityExchangeChanged);
    }
    return FiscalGrantExpectation(scope_, staffNo_, *nonce, request.at("boot_count").get<qint64>(),
                                  request.at("elapsed_millis").get<qint64>());
  } catch (const PosError&) {
    failAuthority(kAuthorityExchangeChanged);
  }
}

nlohmann::ordered_json CashDeliveryRecoveryAuthority::keys(const Row& row) const {
  Json list;
  try {
    list = readFiscalJson(row.trustedKeysJson);
    // Stored keys must still be in the canonical form that prepareIn() wrote.
    if (fiscalCanonicalJson(list, kAuthorityKeysBudget) != row.trustedKeysJson) {
      failAuthority("Original recovery trust changed");
    }
  } catch (const PosError&) {
    failAuthority("Original recovery trust changed");
  }
  // Decoding stays outside the try block, so its errors keep their own message instead of becoming
  // a trust change.
  return authorityTrustedKeys(std::move(list), scope_);
}

QCoro::Task<CashDeliveryRecoveryGrant> CashDeliveryRecoveryAuthority::verify(
    QString envelope, nlohmann::ordered_json keys, FiscalGrantExpectation expectation) {
  auto verifying = core_->verifyCashDeliveryRecoveryGrant(std::move(envelope), std::move(keys),
                                                          std::move(expectation));
  CashDeliveryRecoveryGrant grant = co_await verifying;
  co_return grant;
}

// ---- active ----

QCoro::Task<std::optional<CashDeliveryRecoveryAuthority::Row>>
CashDeliveryRecoveryAuthority::active(PosTransaction* transaction) {
  return activeIn(transaction);
}

// Finds the row holding this slot whatever its status: pending, accepted or denied. A released row
// has no slot and is not found.
QCoro::Task<std::optional<CashDeliveryRecoveryAuthority::Row>>
CashDeliveryRecoveryAuthority::activeIn(PosTransaction* transaction) {
  guard();
  auto reading = authorityRowWhere(*database_, transaction, QStringLiteral("WHERE active_slot = ?"),
                                   AuthorityArgs{slot()});
  std::optional<Row> row = co_await reading;
  // The returned expectation is dropped; the call is made for its checks, which throw if the row
  // does not hold together.
  if (row) expected(*row);
  guard();
  co_return row;
}

// ---- prepare ----

QCoro::Task<CashDeliveryRecoveryAuthority::Row> CashDeliveryRecoveryAuthority::prepare(
    nlohmann::ordered_json trustedKeys, PosTransaction* transaction) {
  // The lambda is not a coroutine itself. It passes its captures by value into prepareIn(), whose
  // own frame then holds them; this object must outlive the task.
  std::function<QCoro::Task<Row>(PosTransaction&)> body =
      [this, trustedKeys](PosTransaction& joined) { return prepareIn(joined, trustedKeys); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<CashDeliveryRecoveryAuthority::Row> CashDeliveryRecoveryAuthority::prepareIn(
    PosTransaction& transaction, nlohmann::ordered_json trustedKeys) {
  guard();
  auto finding = activeIn(&transaction);
  const std::optional<Row> open = co_await finding;
  // An open row is returned unchanged, even if denied, and the keys passed in are ignored. A
  // second prepare thus repeats the same nonce instead of abandoning a request whose answer may
  // still arrive; a new one needs releaseKnown() first.
  if (open) {
    Row reused = *open;
    co_return reused;
  }
  implementation_.requireScope(scope_);
  auto reading = clock_->read();
  const FiscalClockReading clock = co_await reading;
  guard();
  // The nonce ties the signed reply to this one request and also makes the command key unique.
  // Boot count and elapsed time fix the point from which the grant's age is measured.
  const QString nonce = fiscalRequestNonce();
  const Json request{{"purpose", kAuthorityPurpose},     {"scope", scope_.toJson()},
                     {"staff_no", fiscalUtf8(staffNo_)}, {"request_nonce", fiscalUtf8(nonce)},
                     {"boot_count", clock.bootCount},    {"elapsed_millis", clock.elapsedMillis}};
  const QString commandKey = QStringLiteral("cash-recovery-") + nonce;
  // Keys are decoded before they are stored, so a list that the rules refuse stops the request
  // before any row is written.
  const Json decoded = authorityTrustedKeys(std::move(trustedKeys), scope_);
  auto inserting = authorityExecute(
      *database_, &transaction,
      QStringLiteral("INSERT INTO pos_cash_delivery_recovery_authorizations (command_key, "
                     "scope_key, staff_no, active_slot, request_json, request_fingerprint, "
                     "trusted_keys_json, status, envelope, authorization_no, denial_code, "
                     "last_elapsed_millis) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', NULL, NULL, "
                     "NULL, ?)"),
      AuthorityArgs{commandKey, scope_.scopeKey(), staffNo_, slot(),
                    fiscalCanonicalJson(request, kAuthorityRequestBudget),
                    fiscalSnapshotFingerprint(request, kAuthorityRequestBudget),
                    fiscalCanonicalJson(decoded, kAuthorityKeysBudget), clock.elapsedMillis});
  co_await inserting;
  guard();
  // Reading back through activeIn() puts the new row through the same checks as later reads and
  // proves that the slot leads to this command, not to another row.
  auto readingBack = activeIn(&transaction);
  const std::optional<Row> prepared = co_await readingBack;
  if (!prepared || prepared->commandKey != commandKey) failAuthority(kAuthorityExchangeChanged);
  Row row = *prepared;
  co_return row;
}

// ---- accept ----

QCoro::Task<void> CashDeliveryRecoveryAuthority::accept(Row row, QString envelope,
                                                        QString authorizationNo,
                                                        nlohmann::ordered_json trustedKeys,
                                                        PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, row, envelope, authorizationNo,
                                                            trustedKeys](PosTransaction& joined) {
    return acceptIn(joined, row, envelope, authorizationNo, trustedKeys);
  };
  return database_->transaction(transaction, std::move(body));
}

// Stores a signed reply for the active request. A reply that verifies but can no longer be used is
// kept as historical without an error, so a caller must read the status to learn the result.
QCoro::Task<void> CashDeliveryRecoveryAuthority::acceptIn(PosTransaction& transaction, Row row,
                                                          QString envelope, QString authorizationNo,
                                                          nlohmann::ordered_json trustedKeys) {
  guard();
  auto finding = activeIn(&transaction);
  const std::optional<Row> current = co_await finding;
  // The row is read again inside the transaction, because the caller's copy may be old. A denied
  // request cannot be accepted afterwards; a pending or already accepted one can.
  if (!current || current->commandKey != row.commandKey ||
      current->requestJson != row.requestJson || current->status == QLatin1String("denied")) {
    failAuthority("Original recovery exchange no longer active");
  }
  const FiscalGrantExpectation expectation = expected(*current);
  // The envelope must verify twice: first with the keys stored when the request was made, then
  // with the keys supplied now. Success under one set alone is not enough.
  auto first = verify(envelope, keys(*current), expectation);
  const CashDeliveryRecoveryGrant grant = co_await first;
  guard();
  const Json fetched = authorityTrustedKeys(std::move(trustedKeys), scope_);
  auto second = verify(envelope, fetched, expectation);
  co_await second;
  guard();
  grant.requireExpected(expectation);
  // Repeating the same reply is allowed. Once an envelope or authorization number is stored, a
  // different one is refused, so the evidence cannot be replaced.
  if (grant.authorizationNo() != authorizationNo ||
      (current->envelope && *current->envelope != envelope) ||
      (current->authorizationNo && *current->authorizationNo != authorizationNo)) {
    failAuthority(kAuthorityReplyDiffers);
  }
  auto reading = clock_->read();
  const FiscalClockReading clock = co_await reading;
  guard();
  // The length of validity stated by the grant, compared below with elapsed device time, so the
  // device's wall clock plays no part.
  const qint64 window =
      authorityMillis(grant.validUntilUtc()) - authorityMillis(grant.confirmedAtUtc());
  // Elapsed values compare only within one boot and must not run backwards. With a request at
  // 100000 and a window of 600000, a reading of 699999 is usable and 700000 is not. Outside the
  // test environment a reviewed release digest is needed too.
  const bool usable =
      (scope_.environment() == QLatin1String("test") || productionImplementation()) &&
      clock.bootCount == expectation.bootCount() &&
      clock.elapsedMillis >= current->lastElapsedMillis &&
      clock.elapsedMillis - expectation.elapsedMillis() < window;
  // The historical branch clears the slot, which lets prepare start a new request at once, and
  // leaves last_elapsed_millis as it was. The argument lists below must follow the placeholder
  // order of their own statement.
  const QString statement =
      usable ? QStringLiteral(
                   "UPDATE pos_cash_delivery_recovery_authorizations SET status = "
                   "'accepted', active_slot = ?, last_elapsed_millis = ?, envelope = ?, "
                   "authorization_no = ? WHERE command_key = ?")
             : QStringLiteral(
                   "UPDATE pos_cash_delivery_recovery_authorizations SET status = "
                   "'historical', active_slot = NULL, envelope = ?, authorization_no = "
                   "? WHERE command_key = ?");
  const AuthorityArgs args =
      usable ? AuthorityArgs{slot(), clock.elapsedMillis, envelope, authorizationNo, row.commandKey}
             : AuthorityArgs{envelope, authorizationNo, row.commandKey};
  auto updating = authorityExecute(*database_, &transaction, statement, args);
  const int changed = co_await updating;
  guard();
  if (changed != 1) failAuthority("Original recovery reply changed concurrently");
}

// ---- deny and releaseKnown ----

QCoro::Task<void> CashDeliveryRecoveryAuthority::deny(Row row, QString denialCode,
                                                      PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, row, denialCode](PosTransaction& joined) { return denyIn(joined, row, denialCode); };
  return database_->transaction(transaction, std::move(body));
}

// Records the refusal but keeps active_slot, so the denied row still blocks a new request until
// releaseKnown() is called.
QCoro::Task<void> CashDeliveryRecoveryAuthority::denyIn(PosTransaction& transaction, Row row,
                                                        QString denialCode) {
  guard();
  auto finding = activeIn(&transaction);
  const std::optional<Row> current = co_await finding;
  if (!current || current->commandKey != row.commandKey) {
    failAuthority("Current recovery request changed");
  }
  // An accepted row can be denied as well. Its envelope and authorization number are left in
  // place, which is why verifyRecorded() also takes denied rows.
  auto updating = authorityExecute(
      *database_, &transaction,
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET status = 'denied', "
                     "denial_code = ? WHERE command_key = ?"),
      AuthorityArgs{denialCode, row.commandKey});
  co_await updating;
  guard();
}

QCoro::Task<void> CashDeliveryRecoveryAuthority::releaseKnown(Row row,
                                                              PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, row](PosTransaction& joined) {
    return releaseKnownIn(joined, row);
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> CashDeliveryRecoveryAuthority::releaseKnownIn(PosTransaction& transaction,
                                                                Row row) {
  guard();
  auto finding = activeIn(&transaction);
  const std::optional<Row> current = co_await finding;
  // A pending request cannot be released: its answer is unknown, and dropping the slot would let a
  // second request start beside it.
  if (!current || current->commandKey != row.commandKey ||
      (current->status != QLatin1String("accepted") &&
       current->status != QLatin1String("denied"))) {
    failAuthority("Unknown recovery request must be recovered first");
  }
  // An accepted row becomes historical while a denied one keeps its status and so its reason. Both
  // lose the slot, after which prepare creates a row with a new nonce.
  auto updating = authorityExecute(
      *database_, &transaction,
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET status = CASE status "
                     "WHEN 'accepted' THEN 'historical' ELSE status END, active_slot = NULL "
                     "WHERE command_key = ?"),
      AuthorityArgs{row.commandKey});
  co_await updating;
  guard();
}

// ---- verifyRecorded, currentTime, observe ----

QCoro::Task<CashDeliveryRecoveryGrant> CashDeliveryRecoveryAuthority::verifyRecorded(Row row) {
  guard();
  // Proves a stored grant again from the row alone, with the stored keys, and needs no active
  // slot. It says nothing about whether the grant is still in time; currentTime() decides that.
  const FiscalGrantExpectation expectation = expected(row);
  const bool recorded = row.status == QLatin1String("accepted") ||
                        row.status == QLatin1String("historical") ||
                        row.status == QLatin1String("denied");
  if (!recorded || !row.envelope || !row.authorizationNo) {
    failAuthority("Original signed recovery authority missing");
  }
  auto verifying = verify(*row.envelope, keys(row), expectation);
  CashDeliveryRecoveryGrant grant = co_await verifying;
  guard();
  grant.requireExpected(expectation);
  if (grant.authorizationNo() != *row.authorizationNo) {
    failAuthority("Original recovery authorization identity differs");
  }
  co_return grant;
}

// Derives the present instant from a grant the caller has already verified; the signature is not
// checked again here. It throws when the row is not active or the time cannot be trusted.
QCoro::Task<FiscalInstant> CashDeliveryRecoveryAuthority::currentTime(
    Row row, CashDeliveryRecoveryGrant grant) {
  guard();
  implementation_.requireScope(scope_);
  // An empty active slot also compares as different, so a released row is refused here.
  if (row.status != QLatin1String("accepted") || row.activeSlot != slot()) {
    failAuthority("Signed cash recovery authority is not active");
  }
  auto reading = clock_->read();
  const FiscalClockReading clock = co_await reading;
  guard();
  // A restart or a counter behind the last observed value makes the time unknown. With a grant at
  // 5000 and a last observation at 7000, a reading of 6000 is refused although it is later than
  // the grant.
  if (clock.bootCount != grant.bootCount() || clock.elapsedMillis < row.lastElapsedMillis ||
      clock.elapsedMillis < grant.elapsedMillis() ||
      clock.elapsedMillis - grant.elapsedMillis() >= kAuthorityDayMillis) {
    failAuthority("Cash recovery time cannot be established");
  }
  // Confirmed time plus elapsed time: confirmed at 1000000 with the grant at 5000 and a reading of
  // 8000 gives 1003000. Reaching validUntil exactly already counts as expired.
  const qint64 recovery =
      authorityMillis(grant.confirmedAtUtc()) + (clock.elapsedMillis - grant.elapsedMillis());
  if (recovery >= authorityMillis(grant.validUntilUtc())) {
    failAuthority("Cash recovery authorization expired");
  }
  // The instant is built from microseconds, hence the factor of 1000.
  co_return FiscalInstant::utc(recovery * 1000);
}

QCoro::Task<void> CashDeliveryRecoveryAuthority::observe(Row row, PosTransaction* transaction) {
  return observeIn(transaction, std::move(row));
}

// Moves last_elapsed_millis forward to the reading just used, so that later checks refuse an
// earlier one.
QCoro::Task<void> CashDeliveryRecoveryAuthority::observeIn(PosTransaction* transaction, Row row) {
  auto verifying = verifyRecorded(row);
  const CashDeliveryRecoveryGrant grant = co_await verifying;
  auto timing = currentTime(row, grant);
  const FiscalInstant recovery = co_await timing;
  // Recovers the clock reading from the derived time without reading the clock again: 1003000 -
  // 1000000 + 5000 = 8000.
  const qint64 elapsed =
      authorityMillis(recovery) - authorityMillis(grant.confirmedAtUtc()) + grant.elapsedMillis();
  // The old value in the condition lets the update succeed only if the row is still as the caller
  // read it. If another observation has moved it, no row matches and the call fails. Read the row
  // again before the next observation.
  auto updating = authorityExecute(
      *database_, transaction,
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET last_elapsed_millis = "
                     "? WHERE command_key = ? AND status = 'accepted' AND last_elapsed_millis = ?"),
      AuthorityArgs{elapsed, row.commandKey, row.lastElapsedMillis});
  const int changed = co_await updating;
  if (changed != 1) failAuthority("Cash recovery authorization changed concurrently");
  guard();
}

// ---- status ----

QCoro::Task<CashDeliveryRecoveryStatus> CashDeliveryRecoveryAuthority::status(
    PosTransaction* transaction) {
  return statusIn(transaction);
}

// Reports the state without writing. Failed verification of an accepted row still throws; it is
// not turned into a status.
QCoro::Task<CashDeliveryRecoveryStatus> CashDeliveryRecoveryAuthority::statusIn(
    PosTransaction* transaction) {
  auto finding = activeIn(transaction);
  const std::optional<Row> current = co_await finding;
  if (!current) co_return CashDeliveryRecoveryStatus::absent();
  if (current->status != QLatin1String("accepted")) {
    co_return CashDeliveryRecoveryStatus::ofRequest(current->status);
  }
  auto verifying = verifyRecorded(*current);
  const CashDeliveryRecoveryGrant grant = co_await verifying;
  // An accepted production grant is shown with its end time but marked false when this build has
  // no reviewed release digest. currentTime() is not consulted in that case.
  if (scope_.environment() == QLatin1String("production") && !productionImplementation()) {
    co_return CashDeliveryRecoveryStatus::accepted(grant.validUntilUtc(), false);
  }
  bool established = true;
  // Any state error from currentTime() is reported as expired, so this covers a restart or a
  // counter that ran back as well as a passed end time.
  try {
    auto timing = currentTime(*current, grant);
    co_await timing;
  } catch (const PosStateError&) {
    established = false;
  }
  if (!established) {
    // The catch above may also have swallowed a guard() failure. Checking again makes a changed
    // session throw instead of appearing as an expired grant.
    guard();
    co_return CashDeliveryRecoveryStatus::expired(grant.validUntilUtc());
  }
  co_return CashDeliveryRecoveryStatus::accepted(grant.validUntilUtc(), true);
}

}  // namespace pos
