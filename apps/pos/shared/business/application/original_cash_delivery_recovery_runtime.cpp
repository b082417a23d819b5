/*
 * Runs a supervisor's recovery of cash deliveries whose outcome is unknown: obtaining a signed
 * authorization from the server, listing what is pending, confirming a delivery, then archiving,
 * restoring or syncing it. The public methods pass one shared state to free coroutines. Apart from
 * a plain read, which checks only the session, these resolve the active fiscal scope first and
 * compare it again later, so a result from a changed installation is refused. Confirming for the
 * first time needs the authorization row that an earlier exchange stored, while archiving and
 * syncing need a view whose decision still equals the stored one.
 */
#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/application/original_cash_delivery_source_reader.h"
#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_coordinator.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using RecoveryJson = nlohmann::ordered_json;
using RecoveryRow = CashDeliveryRecoveryAuthority::Row;
using RecoveryFlight = std::shared_ptr<PosSharedOutcome<bool>>;

// Held by shared pointer and copied into the coroutines, so work under way keeps its state even if
// the runtime object is destroyed. `sessionScope` is fixed at construction and is what later
// checks compare the client with; `authorizing` is set only while an exchange is in flight.
struct OriginalCashDeliveryRecoveryRuntime::State {
  OriginalCashDeliveryRecoveryParts parts;
  QString sessionScope;
  RecoveryFlight authorizing;
};

namespace {

using RecoveryState = OriginalCashDeliveryRecoveryRuntime::State;
using SharedRecovery = std::shared_ptr<RecoveryState>;

[[noreturn]] void recoveryFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Refusals the service gives only for a request it will not grant; any other failure leaves the
// request's outcome unknown.
constexpr std::array<const char*, 7> kKnownDenials{"UNAUTHORIZED",
                                                   "PERMISSION_DENIED",
                                                   "FORBIDDEN",
                                                   "NOT_FOUND",
                                                   "POS_TERMINAL_UNAVAILABLE",
                                                   "FISCAL_SETUP_INCOMPLETE",
                                                   "FISCAL_MANUAL_REVIEW_REQUIRED"};

// The currency test: the composition's, and a fiscal core that runs here (none on a desktop).
bool recoveryHolds(const OriginalCashDeliveryRecoveryParts& p) {
  return p.isCurrent && p.isCurrent() && p.core && p.core->available();
}

// The throwing check, repeated after awaits because the session can change while a coroutine is
// suspended. Beyond the currency test, the client must still report the session scope seen at
// construction, address the pairing's origin and terminal, and hold both tokens. An address that
// cannot be parsed is refused like a wrong one.
void recoveryCurrent(const RecoveryState& s) {
  const OriginalCashDeliveryRecoveryParts& p = s.parts;
  if (!recoveryHolds(p)) recoveryFails("Current supervisor or recovery permission changed");
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(p.client.baseUrl());
  if (p.client.requestSessionScope() != s.sessionScope || !address ||
      address->origin != p.pairing.origin() ||
      p.client.terminalId() != QString::number(p.pairing.terminalId()) ||
      p.client.staffSessionToken().isEmpty() || p.client.terminalToken().isEmpty()) {
    recoveryFails("Current authenticated recovery server unavailable");
  }
}

// Resolves the scope that the installation has now; a missing or inactive binding is refused. The
// session is checked on both sides of the read, so the binding is never returned for a session
// that ended meanwhile. Callers inside a transaction pass it on, so that the binding is read
// through it.
QCoro::Task<LocalFiscalScope> recoveryScope(SharedRecovery s, PosTransaction* transaction) {
  recoveryCurrent(*s);
  auto reading = s->parts.identity->binding(s->parts.pairing, transaction);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  recoveryCurrent(*s);
  if (!binding || binding->status() != QLatin1String("active")) {
    recoveryFails("Current original recovery installation changed");
  }
  LocalFiscalScope scope = binding->scope();
  scope.validate();
  co_return scope;
}

// Resolves the scope afresh and compares only the scope keys. `text` names the step that was
// interrupted, but a lost session or an inactive binding fails earlier, with the message of
// recoveryScope().
QCoro::Task<void> recoveryUnchanged(SharedRecovery s, QString scopeKey, const char* text,
                                    PosTransaction* transaction) {
  auto reading = recoveryScope(s, transaction);
  const LocalFiscalScope again = co_await reading;
  if (again.scopeKey() != scopeKey) recoveryFails(text);
}

// Handed to objects that keep it, hence the weak pointer: the test does not prolong the state's
// life and answers false once the state is gone. It is narrower than recoveryCurrent(), as it
// looks at neither the session scope, the address nor the tokens.
std::function<bool()> recoveryTest(const SharedRecovery& s) {
  const std::weak_ptr<RecoveryState> weak = s;
  return [weak] {
    const SharedRecovery held = weak.lock();
    return held && recoveryHolds(held->parts);
  };
}

CashDeliveryRecoveryAuthority recoveryAuthority(const SharedRecovery& s,
                                                const LocalFiscalScope& scope) {
  const OriginalCashDeliveryRecoveryParts& p = s->parts;
  return CashDeliveryRecoveryAuthority(p.database, scope, p.staffNo, p.core, p.clock,
                                       recoveryTest(s), p.implementation);
}

// A reader for one read, with the runtime's currency test.
OriginalCashDeliverySourceReader recoveryReader(const SharedRecovery& s) {
  const OriginalCashDeliveryRecoveryParts& p = s->parts;
  return OriginalCashDeliverySourceReader(OriginalCashDeliverySourceReaderParts{
      *p.business, p.identity, p.pairing, p.staffNo, recoveryTest(s), p.hasPermission});
}

// `read`: the reader's read between two currency checks.
QCoro::Task<OriginalCashDeliveryView> recoveryRead(SharedRecovery s, QString key,
                                                   PosTransaction* transaction) {
  recoveryCurrent(*s);
  // A named object and not a temporary, so that it lives in this coroutine until the awaited read
  // has ended.
  OriginalCashDeliverySourceReader reader = recoveryReader(s);
  auto reading = reader.read(std::move(key), transaction);
  OriginalCashDeliveryView view = co_await reading;
  recoveryCurrent(*s);
  co_return view;
}

// A refusal of the active request recorded as its denial, when it answered this very session.
QCoro::Task<void> recoveryKnownDenial(SharedRecovery s, LocalFiscalScope scope,
                                      std::optional<RecoveryRow> row, PosApiException error) {
  recoveryCurrent(*s);
  // Without a row there is no request to deny, as when the key list is fetched before one was
  // prepared. An error that carries another session scope says nothing about this session's
  // request and is not recorded.
  if (!row || error.sessionScope() != s->parts.client.requestSessionScope()) co_return;
  bool known = false;
  for (const char* code : kKnownDenials) known = known || error.code() == QLatin1String(code);
  // For example, "FORBIDDEN" is recorded on the row under that same code, while a code outside the
  // list leaves the row as it was, so that a later exchange can send the same request again.
  if (!known) co_return;
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto denying = authority.deny(*row, error.code());
  co_await denying;
}

// The answer of `call`; its API error passes the known-denial step and is raised again.
QCoro::Task<RecoveryJson> recoveryAsk(SharedRecovery s, LocalFiscalScope scope,
                                      std::optional<RecoveryRow> row, PosApiTask call) {
  // The error is copied out of the handler because C++ allows no co_await inside a catch block. If
  // recording the denial throws in turn, that newer error reaches the caller in place of the API
  // error.
  std::optional<PosApiException> failure;
  try {
    RecoveryJson answer = co_await call;
    co_return answer;
  } catch (const PosApiException& error) {
    failure = error;
  }
  auto denying = recoveryKnownDenial(s, scope, row, *failure);
  co_await denying;
  throw *failure;
}

QCoro::Task<RecoveryRow> recoveryPrepareIn(SharedRecovery s, LocalFiscalScope scope,
                                           RecoveryJson keys, PosTransaction& transaction) {
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto preparing = authority.prepare(std::move(keys), &transaction);
  RecoveryRow row = co_await preparing;
  // Checked while the transaction body is still running: a scope that changed during the
  // preparation makes the body fail instead of letting it complete with a row for the old scope.
  auto checking = recoveryUnchanged(
      s, scope.scopeKey(), "Recovery scope changed during request preparation", &transaction);
  co_await checking;
  co_return row;
}

QCoro::Task<bool> recoveryAcceptIn(SharedRecovery s, LocalFiscalScope scope, RecoveryRow row,
                                   QString envelope, QString authorizationNo, RecoveryJson keys,
                                   PosTransaction& transaction) {
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto accepting = authority.accept(std::move(row), std::move(envelope), std::move(authorizationNo),
                                    std::move(keys), &transaction);
  co_await accepting;
  // The same check as for the preparation, made after the acceptance and before the body ends. The
  // returned `true` carries no information; the transaction body merely needs a value.
  auto checking = recoveryUnchanged(s, scope.scopeKey(),
                                    "Recovery scope changed during reply acceptance", &transaction);
  co_await checking;
  co_return true;
}

// The three entries of a signed reply: its number and envelope; `replayed` is only checked.
std::pair<QString, QString> recoveryReply(const RecoveryJson& reply) {
  const auto fails = [] {
    throw PosFormatError(QStringLiteral("Invalid original signed recovery reply"));
  };
  // Exactly three entries are accepted, so a reply with a fourth one fails even if the known three
  // are right. The presence tests come before the type tests, which keeps at() from throwing its
  // own kind of error. Both values of `replayed` pass.
  if (!reply.is_object() || reply.size() != 3 || !reply.contains("authorization_no") ||
      !reply.contains("envelope") || !reply.contains("replayed") ||
      !reply.at("authorization_no").is_string() || !reply.at("envelope").is_string() ||
      !reply.at("replayed").is_boolean()) {
    fails();
  }
  return {QString::fromStdString(reply.at("authorization_no").get<std::string>()),
          QString::fromStdString(reply.at("envelope").get<std::string>())};
}

// One full exchange: find the active request, fetch the keys, release a request that is over,
// prepare a new one if none is left, send it, and store the signed reply. The scope is compared
// again before each step that sends or writes, since every await before it may have let the
// installation change.
QCoro::Task<void> recoveryExchange(SharedRecovery s) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  const QString scopeKey = scope.scopeKey();
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto finding = authority.active();
  std::optional<RecoveryRow> row = co_await finding;
  auto before =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before authorization", nullptr);
  co_await before;

  // `row` may be empty here. If it is not, a known refusal of this key request is already recorded
  // as the denial of that row, before anything is sent for it.
  auto fetching =
      recoveryAsk(s, scope, row, s->parts.client.getCashDeliveryRecoveryAuthorizationKeys());
  const RecoveryJson reply = co_await fetching;
  const RecoveryJson keys = FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
  recoveryCurrent(*s);

  if (row) {
    auto reading = authority.status();
    const CashDeliveryRecoveryStatus status = co_await reading;
    // Only a request that is expired or denied is released, and resetting `row` makes the next
    // step prepare a fresh one. In any other state the row is kept and sent again under its own
    // command key.
    if (status.status() == QLatin1String("expired") || row->status == QLatin1String("denied")) {
      auto releasing = authority.releaseKnown(*row);
      co_await releasing;
      row.reset();
    }
  }
  auto preparation =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before request preparation", nullptr);
  co_await preparation;

  if (!row) {
    // The lambda is not a coroutine itself: it hands copies to recoveryPrepareIn(), whose frame
    // then owns them, so the running step does not depend on the lambda staying alive.
    std::function<QCoro::Task<RecoveryRow>(PosTransaction&)> body =
        [s, scope, keys](PosTransaction& transaction) {
          return recoveryPrepareIn(s, scope, keys, transaction);
        };
    auto preparing = s->parts.database->transaction(nullptr, std::move(body));
    row = co_await preparing;
  }
  // The boot count, elapsed time and nonce that are sent come from the stored row and are not
  // taken anew here, so a repeated request is built from the same record as the first.
  const FiscalGrantExpectation expected = authority.expected(*row);
  auto transmission =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before request transmission", nullptr);
  co_await transmission;

  // The row goes along with this call, so a listed refusal by the service marks exactly this
  // request as denied before the error is raised.
  auto sending = recoveryAsk(
      s, scope, row,
      s->parts.client.issueCashDeliveryRecoveryAuthorization(
          expected.bootCount(), expected.elapsedMillis(), scope.installationGeneration(),
          row->commandKey, scope.installationNo(), expected.requestNonce()));
  const RecoveryJson signedReply = co_await sending;
  recoveryCurrent(*s);
  const auto [authorizationNo, envelope] = recoveryReply(signedReply);
  auto replied = recoveryUnchanged(s, scopeKey, "Recovery scope changed", nullptr);
  co_await replied;

  // The list decoded above, never the raw answer.
  std::function<QCoro::Task<bool>(PosTransaction&)> body =
      [s, scope, accepted = *row, envelope, authorizationNo, keys](PosTransaction& transaction) {
        return recoveryAcceptIn(s, scope, accepted, envelope, authorizationNo, keys, transaction);
      };
  auto accepting = s->parts.database->transaction(nullptr, std::move(body));
  co_await accepting;
  recoveryCurrent(*s);
  // The reply is stored by now, so the failure below does not undo it. It tells the caller that
  // the stored authorization cannot be used for a confirmation and that authorize() has to be
  // called again.
  auto reading = authority.status();
  const CashDeliveryRecoveryStatus status = co_await reading;
  if (!status.usable()) {
    recoveryFails(
        "Original recovery saved for history; explicit new online authorization required");
  }
}

// One exchange at a time: a caller while one is in flight shares its outcome; the slot is freed
// when it ends, only while it still holds this exchange.
QCoro::Task<void> recoveryAuthorize(SharedRecovery s) {
  // No suspension lies between this test and the assignment of the new flight, so a second caller
  // on the same thread cannot slip in and start another exchange. After the wait, get() gives this
  // caller the same result or failure as the first.
  if (const RecoveryFlight shared = s->authorizing) {
    co_await shared->wait();
    shared->get();
    co_return;
  }
  const auto flight = std::make_shared<PosSharedOutcome<bool>>();
  s->authorizing = flight;
  try {
    auto exchanging = recoveryExchange(s);
    co_await exchanging;
    flight->succeed(true);
  } catch (...) {
    flight->fail(std::current_exception());
  }
  // The slot is emptied before finish() lets the waiters go on, so one that calls again at once
  // starts a new exchange instead of joining the ended one. The last get() raises the recorded
  // failure for the caller that ran it.
  if (s->authorizing == flight) s->authorizing.reset();
  flight->finish();
  flight->get();
}

QCoro::Task<CashDeliveryRecoveryStatus> recoveryStatus(SharedRecovery s) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto reading = authority.status();
  const CashDeliveryRecoveryStatus status = co_await reading;
  auto checking = recoveryUnchanged(s, scope.scopeKey(), "Recovery scope changed", nullptr);
  co_await checking;
  co_return status;
}

using RecoveryViews = QList<OriginalCashDeliveryView>;

// A view without an action counts as unconfirmed, and a true result means that `action()` may be
// dereferenced.
bool recoveryConfirmed(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed;
}

// Runs in one read transaction, so the review and the views belong to the same state of the
// database. With A and B unconfirmed and C unproven, all three are read but only A and B are
// returned. A read that throws fails the whole list, so no delivery is left out silently.
QCoro::Task<RecoveryViews> recoveryPendingIn(SharedRecovery s, PosTransaction& transaction) {
  auto scoping = recoveryScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  OriginalCashDeliveryRecovery& deliveries = s->parts.business->cashDeliveryRecovery();
  auto reviewing = deliveries.recoveryReview(scope, transaction);
  const OriginalCashDeliveryRecovery::RecoveryReview review = co_await reviewing;
  RecoveryViews kept;
  // The unconfirmed ones are listed; the confirmed ones not yet proven are read as proof only.
  const QStringList reviewed = review.unconfirmed + review.unproven;
  for (const QString& key : reviewed) {
    auto reading = recoveryRead(s, key, &transaction);
    OriginalCashDeliveryView view = co_await reading;
    if (!recoveryConfirmed(view)) kept.append(std::move(view));
  }
  // Comes after all reads have succeeded; a review is not kept as proven while one of its
  // deliveries could still be refused.
  auto keeping = deliveries.keepRecoveryReview(review, transaction);
  co_await keeping;
  auto checking =
      recoveryUnchanged(s, scope.scopeKey(), "Current recovery scope changed", &transaction);
  co_await checking;
  co_return kept;
}

// How many confirmed deliveries one short read transaction of a first review proves, so that an
// append waits for one such page at most.
constexpr qint64 kRecoveryProofPage = 16;

// A first review, a short read transaction at a time: proves a page of the confirmed deliveries
// the connection does not keep yet and keeps them. Stops once no more than a page is left, at a
// refusal, or when a page does not reach beyond the last (what it kept is gone: another writer);
// the review's one transaction then proves the rest and meets any refusal with its own text.
QCoro::Task<void> recoveryWarm(SharedRecovery s) {
  // The rowid up to which the last page reached; -1 lies below any page, so a first page ending at
  // 0 or more counts as progress. Pages ending at 40 and then 90 go on, while a second 90 stops
  // the loop and prevents it from running forever.
  qint64 reached = -1;
  for (;;) {
    // Built anew for each page, because the call below moves it away.
    std::function<QCoro::Task<qint64>(PosTransaction&)> body =
        [s](PosTransaction& transaction) -> QCoro::Task<qint64> {
      auto scoping = recoveryScope(s, &transaction);
      const LocalFiscalScope scope = co_await scoping;
      OriginalCashDeliveryRecovery& deliveries = s->parts.business->cashDeliveryRecovery();
      auto reviewing = deliveries.recoveryReview(scope, transaction, kRecoveryProofPage);
      const OriginalCashDeliveryRecovery::RecoveryReview review = co_await reviewing;
      if (!review.more) co_return qint64{-1};
      for (const QString& key : review.unproven) {
        // The view is dropped on purpose: what counts is that the read passed without a refusal.
        auto reading = recoveryRead(s, key, &transaction);
        co_await reading;
      }
      auto keeping = deliveries.keepRecoveryReview(review, transaction);
      co_await keeping;
      co_return review.throughRowid;
    };
    qint64 through = -1;
    try {
      auto proving = s->parts.database->transaction(std::move(body), PosTransactionKind::Read);
      through = co_await proving;
    } catch (...) {
      // The error is swallowed here because this pass only prepares. The listing that follows
      // reads what was not kept and raises the refusal to the caller.
      through = -1;
    }
    if (through < 0 || through <= reached) break;
    reached = through;
  }
}

QCoro::Task<RecoveryViews> recoveryPending(SharedRecovery s) {
  // The listing is complete without this pass; skipping it would only put all the proof into the
  // one transaction below.
  auto warming = recoveryWarm(s);
  co_await warming;
  std::function<QCoro::Task<RecoveryViews>(PosTransaction&)> body =
      [s](PosTransaction& transaction) { return recoveryPendingIn(s, transaction); };
  auto listing = s->parts.database->transaction(std::move(body), PosTransactionKind::Read);
  RecoveryViews views = co_await listing;
  co_return views;
}

// What the supervisor asked for, together with the view the decision was based on. That view
// serves for comparison with a fresh read and is not written as such.
struct RecoveryCommand {
  OriginalCashDeliveryView view;
  QString commandKey;
  QString reason;
};

// The decision and its time for a first confirmation: the active row's verified grant.
struct RecoveryDecided {
  CashDeliveryRecoveryDecision decision;
  qint64 occurredAtMillis = 0;
  std::optional<RecoveryRow> row;  // observed after a new confirmation
};

// Both views must have an action, which recoveryConfirmIn() has checked. The stored action must
// still be unknown at revision 2 with the very history that was shown, so an event added since
// then stops the confirmation.
QCoro::Task<RecoveryDecided> recoveryDecideIn(SharedRecovery s, LocalFiscalScope scope,
                                              RecoveryCommand command,
                                              OriginalCashDeliveryView fresh,
                                              PosTransaction& transaction) {
  const OriginalCashDeliveryAction& shown = *command.view.action();
  const OriginalCashDeliveryAction& now = *fresh.action();
  if (now.state() != OriginalCashDeliveryState::unknown || now.revision() != 2 ||
      now.historyJson() != shown.historyJson()) {
    recoveryFails("Original delivery changed before confirmation");
  }
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
  auto finding = authority.active(&transaction);
  const std::optional<RecoveryRow> row = co_await finding;
  if (!row) recoveryFails("Independent signed recovery authority required");
  // The recorded row is verified again at the moment of use, and the decision takes its
  // authorization number and fingerprint from the grant that results. The time, too, comes from
  // the authority for this row and grant, not from a clock read here.
  auto verifying = authority.verifyRecorded(*row);
  const CashDeliveryRecoveryGrant grant = co_await verifying;
  auto timing = authority.currentTime(*row, grant);
  const FiscalInstant at = co_await timing;
  CashDeliveryRecoveryDecision decision(command.commandKey, command.reason, grant.authorizationNo(),
                                        grant.fingerprint());
  // Microseconds become milliseconds by integer division, so 1500999 gives 1500.
  co_return RecoveryDecided{std::move(decision), at.microsecondsSinceEpoch() / 1000, row};
}

// A retry after success: the stored confirmation must be this supervisor's same command.
RecoveryDecided recoveryDecided(const RecoveryState& s, const RecoveryCommand& command,
                                const OriginalCashDeliveryAction& now) {
  const OriginalCashDeliveryEvent& last = now.events().back();
  const std::optional<CashDeliveryRecoveryDecision>& recovery = last.recovery();
  if (last.actorStaffNo() != s.parts.staffNo || !recovery ||
      recovery->commandKey() != command.commandKey || recovery->reason() != command.reason) {
    recoveryFails("Original confirmed supervisor command differs");
  }
  return RecoveryDecided{*recovery, last.occurredAtMillis(), std::nullopt};
}

// Reading, deciding, journalling and observing share one transaction, so the decision rests on the
// state it is written to.
QCoro::Task<OriginalCashDeliveryView> recoveryConfirmIn(SharedRecovery s, RecoveryCommand command,
                                                        PosTransaction& transaction) {
  auto scoping = recoveryScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  const QString key = command.view.source().operationKey();
  auto reading = recoveryRead(s, key, &transaction);
  const OriginalCashDeliveryView fresh = co_await reading;
  const std::optional<OriginalCashDeliveryAction>& shown = command.view.action();
  const std::optional<OriginalCashDeliveryAction>& now = fresh.action();
  // The shown view must be of an unknown delivery at revision 2 with an active attempt, and the
  // stored one must have the same scope, payload hash and attempt key. The stored state is left
  // open, since an earlier run of this command may have confirmed it already. Staff who made the
  // refund cannot confirm it themselves.
  if (fresh.source().scopeKey() != command.view.source().scopeKey() ||
      fresh.source().originalPayloadSha256() != command.view.source().originalPayloadSha256() ||
      !shown || shown->state() != OriginalCashDeliveryState::unknown || shown->revision() != 2 ||
      !shown->activeAttemptKey() || !now || now->activeAttemptKey() != shown->activeAttemptKey() ||
      fresh.refund().staffNo == s->parts.staffNo) {
    recoveryFails("Exact independent original recovery source required");
  }
  std::optional<RecoveryDecided> decided;
  if (now->state() == OriginalCashDeliveryState::confirmed) {
    decided = recoveryDecided(*s, command, *now);
  } else {
    auto deciding = recoveryDecideIn(s, scope, command, fresh, transaction);
    decided = co_await deciding;
  }
  // A retry passes through the journal as well, with the stored decision and time, so the journal
  // gets the same values as in the first run.
  OriginalCashDeliveryJournal journal(s->parts.database, recoveryTest(s));
  auto confirming =
      journal.confirmBySupervisor(fresh.source(), s->parts.staffNo, *shown->activeAttemptKey(),
                                  decided->decision, decided->occurredAtMillis, &transaction);
  co_await confirming;
  if (decided->row) {
    CashDeliveryRecoveryAuthority authority = recoveryAuthority(s, scope);
    auto observing = authority.observe(*decided->row, &transaction);
    co_await observing;
  }
  // The result is read back through the transaction, so the caller gets the delivery as recorded
  // and not a view put together here.
  auto again = recoveryRead(s, key, &transaction);
  OriginalCashDeliveryView confirmed = co_await again;
  auto checking = recoveryUnchanged(s, scope.scopeKey(), "Recovery scope changed", &transaction);
  co_await checking;
  recoveryCurrent(*s);
  co_return confirmed;
}

QCoro::Task<OriginalCashDeliveryView> recoveryConfirm(SharedRecovery s, RecoveryCommand command) {
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> body =
      [s, command](PosTransaction& transaction) {
        return recoveryConfirmIn(s, command, transaction);
      };
  auto confirming = s->parts.database->transaction(std::move(body));
  OriginalCashDeliveryView view = co_await confirming;
  co_return view;
}

// Each key is read on its own, outside a shared transaction. Unlike the pending list, which leaves
// confirmed deliveries out, this one refuses as a whole if a candidate is not confirmed, since an
// archive candidate has to carry a decision.
QCoro::Task<RecoveryViews> recoveryArchivePending(SharedRecovery s) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  auto listing = s->parts.archive->pendingKeys();
  const QStringList keys = co_await listing;
  RecoveryViews views;
  for (const QString& key : keys) {
    auto reading = recoveryRead(s, key, nullptr);
    OriginalCashDeliveryView view = co_await reading;
    if (!recoveryConfirmed(view)) recoveryFails("Archive candidate must be a verified decision");
    views.append(std::move(view));
  }
  auto checking =
      recoveryUnchanged(s, scope.scopeKey(), "Archive candidate installation changed", nullptr);
  co_await checking;
  co_return views;
}

QCoro::Task<CashDeliveryArchiveStatus> recoveryArchiveStatus(SharedRecovery s, QString key) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  // The key comes from the caller, so its form is checked before the archive is asked about it.
  validateFiscalReference(key);
  auto reading = s->parts.archive->status(key);
  CashDeliveryArchiveStatus status = co_await reading;
  auto checking =
      recoveryUnchanged(s, scope.scopeKey(), "Archive status installation changed", nullptr);
  co_await checking;
  co_return status;
}

QCoro::Task<CashDeliveryArchiveHistoryPage> recoveryHistory(SharedRecovery s, qint64 page) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  auto listing = s->parts.archive->historyPage(page);
  const CashDeliveryArchiveHistoryPage found = co_await listing;
  // The keys that the archive lists are checked like those of a caller; one malformed key refuses
  // the whole page.
  for (const QString& key : found.keys) validateFiscalReference(key);
  auto checking =
      recoveryUnchanged(s, scope.scopeKey(), "Archive history installation changed", nullptr);
  co_await checking;
  co_return found;
}

// The two confirmed tests stand first because the last line dereferences both actions. Comparing
// the whole history means that a single added event makes the views differ, even if both are
// confirmed.
bool sameRecoveryDecision(const OriginalCashDeliveryView& one,
                          const OriginalCashDeliveryView& other) {
  return recoveryConfirmed(one) && recoveryConfirmed(other) &&
         one.source().scopeKey() == other.source().scopeKey() &&
         one.source().originalPayloadSha256() == other.source().originalPayloadSha256() &&
         one.action()->historyJson() == other.action()->historyJson();
}

// The given view supplies the key and is compared with a fresh read; the archive step itself works
// from the key alone. This keeps a caller with an outdated view from archiving a decision it has
// not seen.
QCoro::Task<OriginalCashDeliveryView> recoveryArchive(SharedRecovery s,
                                                      OriginalCashDeliveryView view) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  const QString key = view.source().operationKey();
  auto reading = recoveryRead(s, key, nullptr);
  const OriginalCashDeliveryView fresh = co_await reading;
  if (!sameRecoveryDecision(view, fresh)) {
    recoveryFails("Exact original decision is required for archive");
  }
  auto archiving = s->parts.archive->archive(key);
  co_await archiving;
  // The archive step has ended by now, so an error from here on concerns the read or the scope and
  // does not mean that nothing was archived.
  auto again = recoveryRead(s, key, nullptr);
  OriginalCashDeliveryView archived = co_await again;
  auto checking =
      recoveryUnchanged(s, scope.scopeKey(), "Original archive installation changed", nullptr);
  co_await checking;
  co_return archived;
}

// No view is given, so there is nothing to compare beforehand. The key is checked, the archive
// restores it, and the read that follows must accept the restored delivery before it is returned.
QCoro::Task<OriginalCashDeliveryView> recoveryRestore(SharedRecovery s, QString key) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  validateFiscalReference(key);
  auto restoring = s->parts.archive->restore(key);
  co_await restoring;
  auto reading = recoveryRead(s, key, nullptr);
  OriginalCashDeliveryView restored = co_await reading;
  auto checking = recoveryUnchanged(s, scope.scopeKey(),
                                    "Original archive restoration installation changed", nullptr);
  co_await checking;
  co_return restored;
}

// The currency checks and the two permissions an upload of a refund needs.
void recoveryMayTransfer(const RecoveryState& s) {
  recoveryCurrent(s);
  const auto& may = s.parts.hasPermission;
  if (!may || !may(QStringLiteral("offline_sync.upload")) ||
      !may(QStringLiteral("bill.checkout"))) {
    recoveryFails("Current supervisor refund transfer permission changed");
  }
}

QCoro::Task<OriginalCashDeliveryView> recoverySync(SharedRecovery s,
                                                   OriginalCashDeliveryView view) {
  recoveryMayTransfer(*s);
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  const QString key = view.source().operationKey();
  auto reading = recoveryRead(s, key, nullptr);
  const OriginalCashDeliveryView fresh = co_await reading;
  recoveryMayTransfer(*s);
  // Stricter than for the archive: revision and active attempt must match too, the refund must be
  // another staff member's, and the last event must carry a supervisor's recovery decision. A
  // delivery confirmed in another way is therefore not sent from here.
  if (!sameRecoveryDecision(view, fresh) ||
      view.action()->revision() != fresh.action()->revision() ||
      view.action()->activeAttemptKey() != fresh.action()->activeAttemptKey() ||
      fresh.refund().staffNo == s->parts.staffNo || !fresh.action()->events().back().recovery()) {
    recoveryFails("Exact confirmed original delivery is required for sync");
  }
  auto syncing = s->parts.carrier->sync(key);
  co_await syncing;
  // If a permission was lost during the transfer, the caller gets an error in place of the view;
  // the transfer itself has already ended.
  recoveryMayTransfer(*s);
  auto again = recoveryRead(s, key, nullptr);
  OriginalCashDeliveryView synced = co_await again;
  auto checking = recoveryUnchanged(s, scope.scopeKey(),
                                    "Original refund transfer installation changed", nullptr);
  co_await checking;
  recoveryMayTransfer(*s);
  co_return synced;
}

}  // namespace

// `parts` is copied into the state and not moved, because the checks below still read it.
// Identity, business repository and recovery must share one database object, since a transaction
// opened on that database is passed to all of them.
OriginalCashDeliveryRecoveryRuntime::OriginalCashDeliveryRecoveryRuntime(
    OriginalCashDeliveryRecoveryParts parts)
    : s_(std::make_shared<State>(State{parts, parts.client.requestSessionScope(), nullptr})) {
  if (!parts.identity || !parts.database || parts.identity->database() != parts.database ||
      !parts.business || parts.business->database() != parts.database) {
    recoveryFails("Cash recovery must use the same installation database");
  }
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecoveryRuntime::read(
    QString refundOperationKey) {
  return recoveryRead(s_, std::move(refundOperationKey), nullptr);
}

QCoro::Task<QList<OriginalCashDeliveryView>> OriginalCashDeliveryRecoveryRuntime::pending() {
  return recoveryPending(s_);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecoveryRuntime::confirm(
    OriginalCashDeliveryView view, QString commandKey, QString reason) {
  return recoveryConfirm(
      s_, RecoveryCommand{std::move(view), std::move(commandKey), std::move(reason)});
}

QCoro::Task<QList<OriginalCashDeliveryView>> OriginalCashDeliveryRecoveryRuntime::archivePending() {
  return recoveryArchivePending(s_);
}

QCoro::Task<CashDeliveryArchiveStatus> OriginalCashDeliveryRecoveryRuntime::archiveStatus(
    QString refundOperationKey) {
  return recoveryArchiveStatus(s_, std::move(refundOperationKey));
}

// Returns the keys of page 0 only; the later pages are reached through readHistoryPage().
QCoro::Task<QStringList> OriginalCashDeliveryRecoveryRuntime::readHistory() {
  auto reading = recoveryHistory(s_, 0);
  const CashDeliveryArchiveHistoryPage page = co_await reading;
  co_return page.keys;
}

QCoro::Task<CashDeliveryArchiveHistoryPage> OriginalCashDeliveryRecoveryRuntime::readHistoryPage(
    qint64 page) {
  return recoveryHistory(s_, page);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecoveryRuntime::archive(
    OriginalCashDeliveryView view) {
  return recoveryArchive(s_, std::move(view));
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecoveryRuntime::restore(
    QString refundOperationKey) {
  return recoveryRestore(s_, std::move(refundOperationKey));
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecoveryRuntime::syncOriginalRefund(
    OriginalCashDeliveryView view) {
  return recoverySync(s_, std::move(view));
}

QCoro::Task<CashDeliveryRecoveryStatus> OriginalCashDeliveryRecoveryRuntime::authorizationStatus() {
  return recoveryStatus(s_);
}

QCoro::Task<void> OriginalCashDeliveryRecoveryRuntime::authorize() { return recoveryAuthorize(s_); }

}  // namespace pos
