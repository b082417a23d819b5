/*
 * Takes a change of issuer through the local journal in stages: prepared, registration retained,
 * confirmed. Each command claims the single running slot in start(), holds it with a scoped flag
 * and awaits a private step that does the work. The steps repeat the session check between their
 * awaits and pass the same check into the journal calls that advance a change. The state prepare()
 * returns is what recoverRegistration() takes further, and a change still pending locally is
 * resumed before the service is asked for one.
 */
#include "apps/pos/shared/fiscal/application/fiscal_issuer_transition_coordinator.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Clears the running flag however the command ends.
class IssuerCommandFlag {
 public:
  // Must be created after start() has succeeded: made earlier, a refused second command would
  // clear the flag of the command still running.
  explicit IssuerCommandFlag(bool& running) : running_(running) {}
  ~IssuerCommandFlag() { running_ = false; }
  IssuerCommandFlag(const IssuerCommandFlag&) = delete;
  IssuerCommandFlag& operator=(const IssuerCommandFlag&) = delete;

 private:
  bool& running_;
};

}  // namespace

FiscalIssuerTransitionCoordinator::FiscalIssuerTransitionCoordinator(
    PosApiClient client, FiscalPairingContext pairing,
    std::shared_ptr<LocalFiscalIdentityRepository> identities, FiscalSessionCheck isCurrent,
    std::shared_ptr<LocalFiscalIssuerTransitionRepository> journal)
    : client_(std::move(client)),
      pairing_(std::move(pairing)),
      identities_(std::move(identities)),
      isCurrent_(std::move(isCurrent)),
      journal_(std::move(journal)),
      sessionScope_(client_.requestSessionScope()) {
  // The members are tested because the parameters have been moved from. Both comparisons are by
  // object, so a second journal or database object is refused even if it reads the same data.
  if (!identities_ || !journal_ || !isCurrent_ || identities_->issuerBindings() != journal_ ||
      identities_->database() != journal_->database()) {
    throw PosArgumentError(QStringLiteral("Issuer transition requires the owning binding reader"));
  }
}

// sessionScope_ was read from the client at construction, so a later change of the client's
// request scope makes this false even when origin, terminal and token still fit.
bool FiscalIssuerTransitionCoordinator::valid() const {
  return isCurrent_() && client_.baseUrl() == pairing_.origin() &&
         client_.terminalId() == QString::number(pairing_.terminalId()) &&
         !client_.staffSessionToken().isEmpty() && client_.requestSessionScope() == sessionScope_;
}

void FiscalIssuerTransitionCoordinator::current() const {
  if (!valid()) throw PosStateError(QString::fromLatin1(kFiscalIssuerTransitionSessionChangedText));
}

// The returned check holds a bare this, so it must not be called once the coordinator is gone.
FiscalSessionCheck FiscalIssuerTransitionCoordinator::check() const {
  return [this] { return valid(); };
}

// The session is checked before the flag, so an outdated session is reported as such even while a
// command runs. A throw here leaves running_ as it was.
void FiscalIssuerTransitionCoordinator::start() {
  current();
  if (running_) throw PosStateError(QString::fromLatin1(kFiscalIssuerTransitionRunningText));
  running_ = true;
}

QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>>
FiscalIssuerTransitionCoordinator::inspect() {
  start();
  const IssuerCommandFlag flag(running_);
  auto step = inspectStep();
  co_return co_await step;
}

QCoro::Task<LocalFiscalIssuerTransitionState> FiscalIssuerTransitionCoordinator::prepare() {
  start();
  const IssuerCommandFlag flag(running_);
  auto step = prepareStep();
  co_return co_await step;
}

QCoro::Task<LocalFiscalIssuerTransitionState>
FiscalIssuerTransitionCoordinator::recoverRegistration(
    LocalFiscalIssuerTransitionState transition) {
  start();
  const IssuerCommandFlag flag(running_);
  auto step = recoverStep(std::move(transition));
  co_return co_await step;
}

QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>>
FiscalIssuerTransitionCoordinator::inspectStep() {
  // Reading the binding checks the whole chain before the rows are shown.
  auto binding = identities_->binding(pairing_);
  co_await binding;
  current();
  auto listing = journal_->history(pairing_);
  std::vector<LocalFiscalIssuerTransitionState> states = co_await listing;
  current();
  co_return states;
}

QCoro::Task<LocalFiscalIssuerTransitionState> FiscalIssuerTransitionCoordinator::prepareStep() {
  auto binding = identities_->binding(pairing_);
  const std::optional<RegisteredFiscalScope> bound = co_await binding;
  current();
  if (!bound) throw FiscalIdentityRecoveryRequired();
  auto listing = journal_->history(pairing_);
  const std::vector<LocalFiscalIssuerTransitionState> states = co_await listing;
  current();
  std::vector<LocalFiscalIssuerTransitionState> pending;
  for (const LocalFiscalIssuerTransitionState& state : states) {
    if (!state.confirmed()) pending.push_back(state);
  }
  // One unconfirmed change can be resumed; two leave no way to tell which to go on with. A history
  // of two confirmed changes and one open one resumes the open one without a service call.
  if (pending.size() > 1) throw FiscalIdentityRecoveryRequired();
  if (pending.size() == 1) {
    auto resuming = journal_->resumePreparation(pending.front(), check());
    co_return co_await resuming;
  }
  auto fetching = client_.getAndroidFiscalIssuerTransition(bound->scope().installationNo());
  const nlohmann::ordered_json document = co_await fetching;
  current();
  // The answer is read against the bound scope before prepare() is called, so an answer that is
  // refused here records no new change.
  const AndroidIssuerTransitionContext context =
      AndroidIssuerTransitionContext::fromResponse(document, bound->scope());
  auto preparing = journal_->prepare(pairing_, context, check());
  co_return co_await preparing;
}

QCoro::Task<LocalFiscalIssuerTransitionState> FiscalIssuerTransitionCoordinator::recoverStep(
    LocalFiscalIssuerTransitionState transition) {
  if (transition.pairing().key() != pairing_.key()) throw FiscalIdentityRecoveryRequired();
  auto resuming = journal_->resumePreparation(std::move(transition), check());
  const LocalFiscalIssuerTransitionState prepared = co_await resuming;
  current();
  // The generation comes from the state the journal has just returned, not from the caller's copy,
  // which may be older.
  const std::optional<QString> generation = prepared.generation();
  if (!generation) throw FiscalIdentityRecoveryRequired();
  auto fetching = client_.getBoundAndroidIssuerRegistration(*generation);
  const nlohmann::ordered_json document = co_await fetching;
  current();
  auto retaining = journal_->retainRegistration(prepared, document, check());
  const LocalFiscalIssuerTransitionState registered = co_await retaining;
  current();
  auto confirming = journal_->confirm(registered, check());
  co_return co_await confirming;
}

// Tests the constructor's journal and database conditions first, so a setup that does not meet
// them gives null instead of PosArgumentError. A null setup ends the same way, since the cast
// yields null.
std::shared_ptr<FiscalIssuerTransitionOperations> fiscalIssuerTransitionOperationsFor(
    const std::shared_ptr<FiscalSetupOperations>& setup) {
  const auto service = std::dynamic_pointer_cast<FiscalSetupService>(setup);
  if (!service || !service->identities()) return nullptr;
  const std::shared_ptr<LocalFiscalIssuerTransitionRepository>& journal =
      service->identities()->issuerBindings();
  if (!journal || journal->database() != service->identities()->database()) return nullptr;
  return std::make_shared<FiscalIssuerTransitionCoordinator>(service->client(), service->pairing(),
                                                             service->identities(),
                                                             service->sessionCheck(), journal);
}

}  // namespace pos
