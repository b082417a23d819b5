/*
 * Closes one offline authority in two requests, first the seal and then the inventory return, and
 * hands back the receipt of the return. Each answer is kept in the repository before the closure
 * moves on, so a closure that stopped midway picks up from the receipts already kept. The pairing
 * is checked again around the waits, because the session can change while a task is suspended.
 * Calls for the authorization number already in flight share its outcome, and a call for another
 * number fails.
 */
#include "apps/pos/shared/fiscal/application/offline_business_closure_coordinator.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"

#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

// What a closure works with, shared with the closure in flight so that it may outlive the
// coordinator.
struct OfflineBusinessClosureCoordinator::State {
  PosApiClient client;
  LocalFiscalScope scope;
  qint64 terminalNo = 0;
  std::shared_ptr<SqlLocalFiscalRepository> repository;
  FiscalCurrentCheck isCurrent;
  OfflineBusinessClosureGuard guard;
  // Set only while a closure runs; flightAuthorizationNo names its authority and is cleared with
  // it.
  std::shared_ptr<PosSharedOutcome<OfflineBusinessSealReceipt>> flight;
  QString flightAuthorizationNo;
};

namespace {

using ClosureState = OfflineBusinessClosureCoordinator::State;

[[noreturn]] void failClosurePairing() {
  throw PosStateError(QStringLiteral("Current original closure pairing unavailable"));
}

// A missing port counts as 443, so an origin without a port equals the same origin with ":443".
bool sameClosureOrigin(const QUrl& one, const QUrl& other) {
  return one.scheme() == other.scheme() && one.host() == other.host() &&
         one.port(443) == other.port(443);
}

// The session, the terminal and the service address the scope was paired with.
void requireClosurePairing(const ClosureState& s) {
  s.scope.validate();
  const QString& baseUrl = s.client.baseUrl();
  // An empty isCurrent fails the pairing instead of being called, which would throw
  // std::bad_function_call. The terminal id is compared as decimal text: number 7 matches "7" but
  // not "07".
  const bool paired = s.isCurrent && s.isCurrent() && s.terminalNo > 0 &&
                      s.client.terminalId() == QString::number(s.terminalNo) &&
                      !s.client.terminalToken().isEmpty() &&
                      !s.client.staffSessionToken().isEmpty() && isBareHttpsOrigin(baseUrl) &&
                      sameClosureOrigin(QUrl(baseUrl, QUrl::StrictMode),
                                        QUrl(s.scope.serverOrigin(), QUrl::StrictMode));
  if (!paired) failClosurePairing();
}

QCoro::Task<void> guardClosureRequest(const ClosureState& s) {
  // A missing guard refuses the closure; it does not mean that no check is wanted.
  if (!s.guard) failClosurePairing();
  auto guarding = s.guard();
  co_await guarding;
}

// One request of the closure inside the guard, its answer decoded and kept before it is
// returned.
QCoro::Task<OfflineBusinessSealReceipt> sendClosureStep(std::shared_ptr<ClosureState> s,
                                                        OfflineBusinessSealCommand seal,
                                                        bool returned) {
  auto before = guardClosureRequest(*s);
  co_await before;
  const nlohmann::ordered_json body = returned ? seal.returnBody() : seal.values();
  const QString key = returned ? seal.returnKey() : seal.sealKey();
  auto sending = returned
                     ? s->client.returnOriginalOfflineInventory(seal.authorizationNo(), body, key)
                     : s->client.sealOriginalOfflineAuthority(seal.authorizationNo(), body, key);
  const nlohmann::ordered_json answer = co_await sending;
  // Checked again because the session may have changed during the request. If either check throws,
  // the answer is not kept, and a later closure that finds no receipt sends this step again.
  auto after = guardClosureRequest(*s);
  co_await after;
  requireClosurePairing(*s);
  const OfflineBusinessSealReceipt receipt =
      OfflineBusinessSealReceipt::fromResponse(answer, returned);
  auto keeping =
      s->repository->businessSeal().retainBusinessSealReceipt(seal, receipt, s->isCurrent);
  co_await keeping;
  co_return receipt;
}

QCoro::Task<OfflineBusinessSealReceipt> closeAuthority(std::shared_ptr<ClosureState> s,
                                                       QString authorizationNo) {
  requireClosurePairing(*s);
  auto preparing = s->repository->businessSeal().prepareBusinessSeal(s->scope, authorizationNo);
  const OfflineBusinessSealCommand seal = co_await preparing;
  requireClosurePairing(*s);

  // A seal receipt kept by an earlier run skips the first request. If sealing throws, the closure
  // ends here and the inventory return is not sent.
  auto findingSeal = s->repository->businessSeal().businessSealReceipt(seal, false);
  const std::optional<OfflineBusinessSealReceipt> sealed = co_await findingSeal;
  if (!sealed) {
    auto sealing = sendClosureStep(s, seal, false);
    co_await sealing;
  }

  requireClosurePairing(*s);
  auto findingReturn = s->repository->businessSeal().businessSealReceipt(seal, true);
  const std::optional<OfflineBusinessSealReceipt> kept = co_await findingReturn;
  // Both steps were already done, so the kept receipt answers without a request.
  if (kept) {
    OfflineBusinessSealReceipt receipt = *kept;
    co_return receipt;
  }
  auto returning = sendClosureStep(s, seal, true);
  const OfflineBusinessSealReceipt receipt = co_await returning;
  requireClosurePairing(*s);
  co_return receipt;
}

// One closure in flight; the state is the coroutine's parameter (see CONVENTIONS.md).
QCoro::Task<OfflineBusinessSealReceipt> closeSharedAuthority(std::shared_ptr<ClosureState> s,
                                                             QString authorizationNo) {
  requireClosurePairing(*s);
  // With "A" in flight, a second call for "A" waits for its outcome, while a call for "B" throws
  // at once.
  if (s->flight) {
    if (s->flightAuthorizationNo != authorizationNo) {
      throw PosStateError(QStringLiteral("Another original authority closure is in flight"));
    }
    // Held locally because the running closure resets s->flight before it wakes its waiters.
    const std::shared_ptr<PosSharedOutcome<OfflineBusinessSealReceipt>> shared = s->flight;
    co_await shared->wait();
    co_return shared->get();
  }
  const auto flight = std::make_shared<PosSharedOutcome<OfflineBusinessSealReceipt>>();
  // Nothing suspends between the test of s->flight and this assignment, so on one thread two calls
  // cannot both start a closure.
  s->flight = flight;
  s->flightAuthorizationNo = authorizationNo;
  try {
    auto closing = closeAuthority(s, authorizationNo);
    const OfflineBusinessSealReceipt receipt = co_await closing;
    flight->succeed(receipt);
  } catch (...) {
    // The failure is stored, not thrown on here, so that the cleanup below still runs; otherwise
    // later calls would join a flight that has ended.
    flight->fail(std::current_exception());
  }
  if (s->flight == flight) {
    s->flight.reset();
    s->flightAuthorizationNo.clear();
  }
  // Comes after the reset, so a woken caller that tries again starts a new closure.
  flight->finish();
  co_return flight->get();
}

}  // namespace

// The braces fill State in the order of its fields, so a reordered field must move here too.
OfflineBusinessClosureCoordinator::OfflineBusinessClosureCoordinator(
    PosApiClient client, LocalFiscalScope scope, qint64 terminalNo,
    std::shared_ptr<SqlLocalFiscalRepository> repository, FiscalCurrentCheck isCurrent,
    OfflineBusinessClosureGuard guard)
    : state_(std::make_shared<State>(State{std::move(client), std::move(scope), terminalNo,
                                           std::move(repository), std::move(isCurrent),
                                           std::move(guard), nullptr, QString()})) {}

QCoro::Task<OfflineBusinessSealReceipt> OfflineBusinessClosureCoordinator::closeOriginalAuthority(
    QString authorizationNo) {
  // A plain call, not a coroutine: the task holds its own reference to the state and never touches
  // this object.
  return closeSharedAuthority(state_, std::move(authorizationNo));
}

}  // namespace pos
