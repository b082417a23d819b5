/*
 * Drives the exchange with the cloud service that prepares, qualifies or stops a replacement
 * source, with the journal as the record of what was attempted and answered. A public operation
 * claims its command key in a shared running set and then runs its private counterpart. Apart from
 * a first prepare, which goes straight to sending, that counterpart looks up the service's present
 * answer and sends a step only if the answer allows it. Sending marks the attempt in the journal,
 * calls the service and records the receipt, in that order. Session and pairing are checked again
 * after waits, since either may change while a coroutine is suspended.
 */
#include "apps/pos/shared/business/data/cloud_invoice_replacement_source_coordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

using SourceState = LocalCloudInvoiceReplacementSourceState;
using SourceRequest = CloudInvoiceReplacementSourceRequest;
using SourceReceipt = CloudInvoiceReplacementSourceReceipt;

namespace {

[[noreturn]] void sourceCommandRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Takes a command's key out of the running set however its operation ends.
struct SourceRunEntry {
  // Refers to the coordinator's own set, so the coordinator must outlive its running operations.
  std::set<QString>& running;
  QString key;
  ~SourceRunEntry() { running.erase(key); }
};

// Any step other than the two named goes out as an abandon, so a new step needs a branch of its
// own here.
PosCloudSourceTask sendSourceStep(const PosApiClient& client, const SourceRequest& request,
                                  const QString& step) {
  if (step == u"prepare") return client.prepareCloudInvoiceReplacementSource(request);
  if (step == u"qualify") return client.qualifyCloudInvoiceReplacementSource(request);
  return client.abandonCloudInvoiceReplacementSource(request);
}

// False without a receipt, so callers may ask before anything was answered.
bool hasReplyState(const SourceState& state, const char* text) {
  return state.receipt() && state.receipt()->state() == QLatin1String(text);
}

}  // namespace

CloudInvoiceReplacementSourceCoordinator::CloudInvoiceReplacementSourceCoordinator(
    CloudInvoiceReplacementSourceParts parts)
    : p_(std::move(parts)) {}

// ---- Checks

void CloudInvoiceReplacementSourceCoordinator::_current() const {
  // Everything the session rests on must still agree: the callback (a missing one refuses), the
  // terminal number, both tokens and the server. The client's base URL may have no path but "/",
  // so one ending in "/api" is refused even on the right origin.
  p_.scope.validate();
  validateFiscalReference(p_.staffNo);
  const std::optional<FiscalHttpsAddress> base = fiscalHttpsAddress(p_.client.baseUrl());
  const std::optional<FiscalHttpsAddress> origin = fiscalHttpsAddress(p_.scope.serverOrigin());
  const bool current = p_.isCurrent && p_.isCurrent() && p_.terminalId >= 1 &&
                       p_.client.terminalId() == QString::number(p_.terminalId) &&
                       !p_.client.terminalToken().isEmpty() &&
                       !p_.client.staffSessionToken().isEmpty() && base && origin &&
                       (base->path.isEmpty() || base->path == QLatin1String("/")) &&
                       base->origin == origin->origin;
  if (!current) sourceCommandRefuses("Current cloud source pairing or authority changed");
}

// Adds to the session check that the request itself carries this coordinator's scope key and staff
// number, which matters for requests read back from the journal.
void CloudInvoiceReplacementSourceCoordinator::_bound(const SourceRequest& request) const {
  _current();
  if (request.scope().scopeKey() != p_.scope.scopeKey() || request.staffNo() != p_.staffNo) {
    sourceCommandRefuses("Cloud source application belongs to another session");
  }
}

// A stop is allowed only on a known answer that shows no signed source: "preparing" or
// "not_recorded". No receipt at all refuses too, because the outcome is then unknown.
void CloudInvoiceReplacementSourceCoordinator::_canStop(const SourceState& state) {
  const bool unsignedStart =
      state.receipt() && !state.receipt()->hasSignedSource() &&
      (hasReplyState(state, "preparing") || hasReplyState(state, "not_recorded"));
  if (!unsignedStart) sourceCommandRefuses("The original source requires result recovery");
}

// `key` and `body` belong to the caller, which awaits the run.
QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_run(const QString& key,
                                                                        const Body& body) {
  _current();
  // The insert both tests and claims the key, with no suspension between the two.
  if (!running_.insert(key).second) {
    sourceCommandRefuses("This original cloud source command is in progress");
  }
  // Created only after the insert succeeded; were it made earlier, a refused second call would
  // erase the key of the first one, still running. It lives in the coroutine frame, so the key is
  // released after a result and after an exception alike.
  const SourceRunEntry entry{running_, key};
  auto running = body();
  co_return co_await running;
}

// Finds the retained request for a key. Without a digest any retained request will do; with one, a
// missing request and a different digest give the same refusal.
QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_original(
    QString serverCommandKey, std::optional<QString> requestDigest) {
  _current();
  auto reading = p_.journal.read(p_.scope, serverCommandKey);
  const std::optional<SourceState> state = co_await reading;
  _current();
  if (!state || (requestDigest && *requestDigest != state->request().requestDigest())) {
    sourceCommandRefuses("Exact retained cloud source request required");
  }
  _bound(state->request());
  SourceState found = *state;
  co_return found;
}

// Does nothing when no check was supplied. The null argument marks a call outside a transaction;
// `_lookup` also hands the check itself to the journal for the one that keeps the reply.
QCoro::Task<void> CloudInvoiceReplacementSourceCoordinator::_ensureCurrent() {
  if (!p_.ensureCurrent) co_return;
  auto ensuring = p_.ensureCurrent(nullptr);
  co_await ensuring;
}

// ---- The exchange

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_send(SourceState state,
                                                                         QString step) {
  const SourceRequest request = state.request();
  _bound(request);
  // Abandon is left out: stopping makes no new claim, so it needs no production authority.
  if (request.scope().environment() == QLatin1String("production") &&
      (step == u"prepare" || step == u"qualify")) {
    if (!p_.ensureNewSourceAuthority) {
      sourceCommandRefuses("Current production cloud source authority required");
    }
    auto checking = p_.ensureNewSourceAuthority();
    co_await checking;
    // The authority check may have suspended for long, so the session is tested again before the
    // attempt is marked.
    _bound(request);
  }
  // Committed before the request leaves: a lost answer is looked up, never guessed.
  auto marking = p_.journal.markAttempt(p_.scope, request.serverCommandKey(), step);
  const SourceState marked = co_await marking;
  _bound(marked.request());
  PosCloudSourceTask sending = sendSourceStep(p_.client, marked.request(), step);
  const SourceReceipt answer = co_await sending;
  // If the session changed while the service answered, the receipt is not recorded. The mark stays
  // in the journal, so a later operation looks the answer up.
  _bound(marked.request());
  auto recording =
      p_.journal.recordReceipt(p_.scope, marked.request().serverCommandKey(), answer.values());
  co_return co_await recording;
}

// Asks the service what it holds and records the reply without marking an attempt. The optional
// check runs before the request, after it, and again through the journal as the reply is kept.
QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_lookup(SourceState state) {
  const SourceRequest request = state.request();
  _bound(request);
  auto ensuring = _ensureCurrent();
  co_await ensuring;
  _bound(request);
  PosCloudSourceTask sending = p_.client.lookupCloudInvoiceReplacementSource(request);
  const SourceReceipt answer = co_await sending;
  auto ensuringAgain = _ensureCurrent();
  co_await ensuringAgain;
  _bound(request);
  auto recording = p_.journal.recordReceipt(p_.scope, request.serverCommandKey(), answer.values(),
                                            p_.ensureCurrent);
  co_return co_await recording;
}

// ---- The operations

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_prepare(
    SourceRequest request, qint64 createdAtMillis) {
  _bound(request);
  auto preparing = p_.journal.prepare(request, createdAtMillis);
  const SourceState stored = co_await preparing;
  _bound(stored.request());
  // Only a request with no marked attempt is sent. If the program stopped after the mark but
  // before the answer, the same call comes here with `prepareAttempted` set and looks up instead,
  // even when the service then says "not_recorded"; sending again is left to `_resumePrepare`.
  if (!stored.prepareAttempted() && !stored.abandonAttempted()) {
    const QString step = QStringLiteral("prepare");
    auto sending = _send(stored, step);
    co_return co_await sending;
  }
  auto looking = _lookup(stored);
  co_return co_await looking;
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_resumePrepare(
    QString serverCommandKey, QString requestDigest) {
  const std::optional<QString> digest = requestDigest;
  auto finding = _original(serverCommandKey, digest);
  const SourceState state = co_await finding;
  // Once a later step was attempted, repeating the prepare could no longer be the right recovery,
  // so this refuses before contacting the service.
  if (state.abandonAttempted() || state.qualifyAttempted()) {
    sourceCommandRefuses("This source requires original result recovery");
  }
  auto looking = _lookup(state);
  SourceState looked = co_await looking;
  // A lost prepare that never arrived is answered "not_recorded" and sent again; one answered
  // "preparing" did arrive, and that state is returned as it stands.
  if (hasReplyState(looked, "not_recorded")) {
    const QString step = QStringLiteral("prepare");
    auto sending = _send(looked, step);
    co_return co_await sending;
  }
  co_return looked;
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_qualify(
    QString serverCommandKey, QString requestDigest) {
  const std::optional<QString> digest = requestDigest;
  auto finding = _original(serverCommandKey, digest);
  const SourceState state = co_await finding;
  // An earlier qualify does not refuse here, so this operation also serves as its own recovery
  // after a lost answer.
  if (state.abandonAttempted()) {
    sourceCommandRefuses("Stopped or uncertain stop requires result recovery");
  }
  auto looking = _lookup(state);
  SourceState looked = co_await looking;
  if (!looked.receipt() || hasReplyState(looked, "not_recorded") || looked.stopped()) {
    sourceCommandRefuses("The original cloud source must be prepared first");
  }
  // A source signed by an earlier attempt is found by the lookup and returned, so the step is not
  // sent twice for it.
  if (looked.receipt()->hasSignedSource() || hasReplyState(looked, "completed")) co_return looked;
  const QString step = QStringLiteral("qualify");
  auto sending = _send(looked, step);
  co_return co_await sending;
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_abandon(
    QString serverCommandKey, QString requestDigest) {
  const std::optional<QString> digest = requestDigest;
  auto finding = _original(serverCommandKey, digest);
  const SourceState state = co_await finding;
  // After a qualify attempt a signed source may exist even if its answer was lost, so the request
  // can't be stopped here.
  if (state.qualifyAttempted()) {
    sourceCommandRefuses("Attempted qualification cannot be silently released");
  }
  auto looking = _lookup(state);
  SourceState looked = co_await looking;
  // Tests the state from before the lookup. If an abandon was already marked, the looked-up state
  // is returned even if it still says "preparing"; only `_resumeAbandon` sends the step again.
  if (state.abandonAttempted() || looked.stopped()) co_return looked;
  _canStop(looked);
  const QString step = QStringLiteral("abandon");
  auto sending = _send(looked, step);
  co_return co_await sending;
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_resumeAbandon(
    QString serverCommandKey, QString requestDigest) {
  const std::optional<QString> digest = requestDigest;
  auto finding = _original(serverCommandKey, digest);
  const SourceState state = co_await finding;
  // The counterpart of `_abandon`: it demands the earlier mark that makes `_abandon` hold back, so
  // a first stop can't enter this way.
  if (!state.abandonAttempted() || state.qualifyAttempted()) {
    sourceCommandRefuses("An original uncertain stop is required");
  }
  auto looking = _lookup(state);
  SourceState looked = co_await looking;
  if (looked.stopped()) co_return looked;
  // The lookup may have shown progress since the lost stop, so the answer must still permit
  // stopping before the step is repeated.
  _canStop(looked);
  const QString step = QStringLiteral("abandon");
  auto sending = _send(looked, step);
  co_return co_await sending;
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_lookupKey(
    QString serverCommandKey) {
  // Left empty so that `_original` skips the digest comparison and the key alone selects the
  // request.
  const std::optional<QString> anyDigest;
  auto finding = _original(serverCommandKey, anyDigest);
  const SourceState state = co_await finding;
  auto looking = _lookup(state);
  co_return co_await looking;
}

// Each operation under its server command key; the key and the start are named locals, as a
// lambda temporary in a co_await is destroyed twice by the compiler in use.
QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::prepare(SourceRequest request,
                                                                           qint64 createdAtMillis) {
  // `_run` takes the key and body by reference; awaiting it here keeps both locals alive until it
  // ends.
  const QString key = request.serverCommandKey();
  const Body body = [this, request, createdAtMillis] { return _prepare(request, createdAtMillis); };
  co_return co_await _run(key, body);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::_runExact(
    QString serverCommandKey, QString requestDigest, ExactOperation operation) {
  // The body copies the key and digest and calls the chosen private operation through the member
  // pointer, so the four exact operations share one way of claiming their key.
  const Body body = [this, serverCommandKey, requestDigest, operation] {
    return (this->*operation)(serverCommandKey, requestDigest);
  };
  co_return co_await _run(serverCommandKey, body);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::qualify(QString serverCommandKey,
                                                                           QString requestDigest) {
  // No coroutine is needed here: the strings move into `_runExact` by value, so nothing refers
  // back to this call once it returns.
  return _runExact(std::move(serverCommandKey), std::move(requestDigest),
                   &CloudInvoiceReplacementSourceCoordinator::_qualify);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::resumePrepare(
    QString serverCommandKey, QString requestDigest) {
  return _runExact(std::move(serverCommandKey), std::move(requestDigest),
                   &CloudInvoiceReplacementSourceCoordinator::_resumePrepare);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::abandon(QString serverCommandKey,
                                                                           QString requestDigest) {
  return _runExact(std::move(serverCommandKey), std::move(requestDigest),
                   &CloudInvoiceReplacementSourceCoordinator::_abandon);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::resumeAbandon(
    QString serverCommandKey, QString requestDigest) {
  return _runExact(std::move(serverCommandKey), std::move(requestDigest),
                   &CloudInvoiceReplacementSourceCoordinator::_resumeAbandon);
}

QCoro::Task<SourceState> CloudInvoiceReplacementSourceCoordinator::lookup(
    QString serverCommandKey) {
  // A lookup claims the key as well, so it is refused while a prepare of the same request runs,
  // though requests under other keys may proceed.
  const Body body = [this, serverCommandKey] { return _lookupKey(serverCommandKey); };
  co_return co_await _run(serverCommandKey, body);
}

}  // namespace pos
