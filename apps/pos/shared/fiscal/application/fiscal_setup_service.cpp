/*
 * Leads a terminal through fiscal setup: identity, registration, authorization and then the
 * printer refresh. command() lets one command run at a time, and the private steps do the work and
 * answer with snapshots. Since each await can let the session change, current() is repeated before
 * results are relied on. A confirmed authorization is kept in confirmed_ and confirmedScope_,
 * which a later printer refresh starts from, or restores from local records when they are empty. A
 * printer refresh that fails is reported in the snapshot, while most other failures are thrown.
 */
#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"

#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"

namespace pos {

namespace {

const char kSetupPairingChanged[] = "Current fiscal setup pairing changed";

// False when either side is missing, so callers may use the identity after a true result without
// another test.
bool setupIdentityConfirmedAs(const std::optional<NativeFiscalIdentity>& identity,
                              const std::optional<QString>& generation) {
  return identity && generation && identity->phase == QLatin1String("confirmed") &&
         identity->generation == *generation;
}

bool setupIsActive(const RegisteredFiscalScope& registration) {
  return registration.status() == QLatin1String("active");
}

// Covers the envelope and the authorization number as well as the status, so callers can
// dereference both once this is true.
bool setupAccepted(const std::optional<POSFiscalAuthorizationRequest>& row) {
  return row && row->status == QLatin1String("accepted") && row->envelope && row->authorizationNo;
}

// Rounds down for negative times too, where plain division would round towards zero: 1999 gives 1,
// -1 gives -1 and -1001 gives -2.
qint64 setupFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// The installation row of an installation number, or none.
QCoro::Task<std::optional<POSFiscalInstallation>> setupInstallationRow(
    std::shared_ptr<POSLocalDatabase> database, QString installationNo) {
  // Captures the number by reference; that holds because the parameter lives in this coroutine's
  // frame until the await below is done.
  auto work = [&installationNo](PosSqlConnection& c) {
    return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE installation_no = ?"),
                                               {installationNo});
  };
  const std::vector<POSFiscalInstallation> rows = co_await posOnQueueWorker(*database, work);
  std::optional<POSFiscalInstallation> found;
  if (!rows.empty()) found = rows.front();
  co_return found;
}

// Runs in the constructor's initialiser list, before its body can test anything, so the null test
// for the identities has to be here. It also requires identities_ to be initialised before
// journal_.
SqlFiscalAuthorizationJournal setupJournalOver(
    const std::shared_ptr<LocalFiscalIdentityRepository>& identities) {
  if (!identities)
    throw PosArgumentError(QStringLiteral("Fiscal setup service requires its parts"));
  return SqlFiscalAuthorizationJournal(identities->database());
}

}  // namespace

// Matches codes exactly. recordableDenial() narrows the result by session and status, while
// refreshPrintingStep() uses it as it is to decide on recovery.
bool isFiscalSetupKnownDenial(const QString& code) {
  static const QStringList kCodes = {QStringLiteral("UNAUTHORIZED"),
                                     QStringLiteral("PERMISSION_DENIED"),
                                     QStringLiteral("FORBIDDEN"),
                                     QStringLiteral("NOT_FOUND"),
                                     QStringLiteral("POS_TERMINAL_UNAVAILABLE"),
                                     QStringLiteral("FISCAL_SETUP_INCOMPLETE"),
                                     QStringLiteral("FISCAL_MANUAL_REVIEW_REQUIRED")};
  return kCodes.contains(code);
}

// Cuts the instant to whole milliseconds before formatting: 1234567 microseconds become 1234
// milliseconds and are shown as 1234000 microseconds.
std::optional<QString> FiscalSetupSnapshot::authorizedUntilText() const {
  if (!authorizedUntil) return std::nullopt;
  return fiscalRequestInstantText(FiscalInstant::utc(setupFloorMillis(*authorizedUntil) * 1000));
}

FiscalSetupService::FiscalSetupService(
    PosApiClient client, FiscalPairingContext pairing, QString staffNo,
    std::shared_ptr<LocalFiscalIdentityRepository> identities, FiscalSessionCheck isCurrent,
    FiscalSetupCoordinatorFactory coordinator, FiscalSetupCoordinatorFactory renewalCoordinator,
    FiscalSetupPrinterRefresh refreshPrinterConfiguration,
    FiscalSetupPrintingCheck printingConfirmed, std::shared_ptr<FiscalCoreService> core)
    : client_(std::move(client)),
      pairing_(std::move(pairing)),
      staffNo_(std::move(staffNo)),
      identities_(std::move(identities)),
      journal_(setupJournalOver(identities_)),
      isCurrent_(std::move(isCurrent)),
      coordinator_(std::move(coordinator)),
      renewalCoordinator_(std::move(renewalCoordinator)),
      refreshPrinterConfiguration_(std::move(refreshPrinterConfiguration)),
      printingConfirmed_(std::move(printingConfirmed)),
      core_(std::move(core)) {
  if (!isCurrent_ || !coordinator_ || !renewalCoordinator_ || !refreshPrinterConfiguration_ ||
      !printingConfirmed_)
    throw PosArgumentError(QStringLiteral("Fiscal setup service requires its parts"));
  // Fills in a core when none is given, so restorePrintingConfirmation() can call it without a
  // null test.
  if (!core_) core_ = std::make_shared<AndroidFiscalCoreService>(nullptr);
}

// Compares the client with the pairing as well as asking the session check, so a client of another
// origin or terminal, or one without a staff token, is refused too.
void FiscalSetupService::current() const {
  const bool holds = isCurrent_() && client_.baseUrl() == pairing_.origin() &&
                     !client_.staffSessionToken().isEmpty() &&
                     client_.terminalId() == QString::number(pairing_.terminalId());
  if (!holds) throw PosStateError(QString::fromLatin1(kSetupPairingChanged));
}

// The action is a parameter and so lives in the coroutine frame, which keeps the lambda's captures
// valid while its step is suspended.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::command(Action action) {
  current();
  if (running_) throw PosStateError(QStringLiteral("Fiscal setup command already running"));
  // A fresh object marks this run; the slot is released below only if it still holds this very
  // mark.
  const auto mine = std::make_shared<int>(0);
  running_ = mine;
  std::exception_ptr failure;
  std::optional<FiscalSetupSnapshot> result;
  try {
    result = co_await action();
  } catch (...) {
    // Held back so that the slot is released before the failure reaches the caller, who can then
    // start another command.
    failure = std::current_exception();
  }
  if (running_ == mine) running_.reset();
  if (failure) std::rethrow_exception(failure);
  FiscalSetupSnapshot out = *result;
  co_return out;
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::inspect() {
  return command([this] { return inspectStep(); });
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::initialize() {
  return command([this] { return initializeStep(); });
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::checkRegistration() {
  return command([this] { return checkRegistrationStep(); });
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::confirmAuthorization(bool refresh) {
  return command([this, refresh] { return confirmAuthorizationStep(refresh); });
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::refreshPrinting() {
  return command([this] { return refreshPrintingStep(); });
}

// Makes no call through client_. Without an active identity the setup code stays empty and
// prepared is false.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::inspectStep() {
  const std::optional<NativeFiscalIdentity> identity =
      co_await identities_->activeIdentity(pairing_);
  current();
  const bool pending = co_await printingRecoveryAvailable();
  FiscalSetupSnapshot snapshot;
  if (identity) snapshot.setupCode = identity->generation;
  snapshot.prepared = identity && identity->phase == QLatin1String("prepared");
  snapshot.printingPending = pending;
  co_return snapshot;
}

QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::initializeStep() {
  const NativeFiscalIdentity identity = co_await identities_->initialize(isCurrent_);
  current();
  FiscalSetupSnapshot snapshot;
  snapshot.setupCode = identity.generation;
  co_return snapshot;
}

// An inactive registration is still returned in the snapshot, because lookup() records its state
// but does not throw for it.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::checkRegistrationStep() {
  const RegisteredFiscalScope registration = co_await lookup();
  current();
  const bool pending = co_await printingRecoveryAvailable();
  FiscalSetupSnapshot snapshot;
  snapshot.setupCode = registration.scope().installationGeneration();
  snapshot.registration = registration;
  snapshot.printingPending = pending;
  co_return snapshot;
}

bool FiscalSetupService::recordableDenial(const PosApiException& error) const {
  // An error raised under another request scope belongs to another session and must not be
  // recorded against this employee's request.
  if (error.sessionScope() != client_.requestSessionScope()) return false;
  if (!isFiscalSetupKnownDenial(error.code())) return false;
  // A passing fault, an unknown outcome or an expired staff token says nothing about the
  // registration; only the service's own refusal is kept against the request.
  const int status = error.statusCode();
  // A FORBIDDEN with status 403 passes this test; the same code with 408 or 503 does not.
  if (status < 400 || status >= 500 || status == 408) return false;
  return error.code() != QLatin1String("UNAUTHORIZED");
}

// Asks the service for the registration, binds it locally and returns it, active or not. Refusals
// and unusable answers are recorded against the employee's latest request before they are thrown.
QCoro::Task<RegisteredFiscalScope> FiscalSetupService::lookup() {
  current();
  const std::optional<NativeFiscalIdentity> identity = co_await identities_->read();
  current();
  if (!identity || identity->phase != QLatin1String("confirmed"))
    throw FiscalIdentityRecoveryRequired();
  const std::optional<RegisteredFiscalScope> local = co_await identities_->binding(pairing_);
  QString generation = identity->generation;
  // An existing binding decides the generation that is asked for, ahead of the identity's own. The
  // answer is then checked against the same generation.
  if (local) generation = local->scope().installationGeneration();

  current();
  nlohmann::ordered_json answer;
  std::optional<PosApiException> refused;
  try {
    answer = co_await client_.getRegisteredAndroidFiscalScope(generation);
  } catch (const PosApiException& error) {
    // Copied out of the handler because recording the refusal needs co_await, which C++ does not
    // allow inside a catch block.
    refused = error;
  }
  if (refused) {
    // If the session changed during the call, this throws first and the refusal is not recorded.
    current();
    if (recordableDenial(*refused)) {
      const QString code = refused->code();
      co_await denyKnown(local, code);
    }
    throw *refused;
  }

  current();
  // Just these two kinds of failure lead to the manual review code; anything else thrown here
  // leaves without a record.
  std::exception_ptr failure;
  std::optional<RegisteredFiscalScope> registration;
  try {
    registration = RegisteredFiscalScope::fromResponse(answer, generation, pairing_.origin());
    co_await identities_->bind(pairing_, *registration, isCurrent_);
  } catch (const PosFormatError&) {
    failure = std::current_exception();
  } catch (const FiscalIdentityRecoveryRequired&) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString review = QStringLiteral("FISCAL_MANUAL_REVIEW_REQUIRED");
    // Uses the binding read before the call, since the answer could not be accepted. On a terminal
    // without a binding nothing is recorded.
    co_await denyKnown(local, review);
    std::rethrow_exception(failure);
  }

  current();
  // The registration is already bound at this point. The request is marked incomplete, but the
  // caller decides what an inactive registration means: confirmAuthorizationStep() throws,
  // checkRegistrationStep() shows it.
  if (!setupIsActive(*registration)) {
    const QString incomplete = QStringLiteral("FISCAL_SETUP_INCOMPLETE");
    co_await denyKnown(registration, incomplete);
  }
  RegisteredFiscalScope out = *registration;
  co_return out;
}

QCoro::Task<void> FiscalSetupService::denyKnown(std::optional<RegisteredFiscalScope> registration,
                                                QString code) {
  // Without a registration there is no scope to look up a request in, so the refusal goes
  // unrecorded.
  if (!registration) co_return;
  current();
  const std::optional<POSFiscalAuthorizationRequest> latest =
      co_await journal_.latest(registration->scope(), staffNo_);
  current();
  // Having no request for this employee is normal and leaves the journal as it is.
  if (latest) co_await journal_.deny(*latest, code, isCurrent_);
}

// Looks up the registration, obtains a verified grant for it, keeps the confirmation and then
// refreshes the printers. Everything before the last step must succeed; a printer failure comes
// back as a pending flag.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::confirmAuthorizationStep(bool refresh) {
  const RegisteredFiscalScope registration = co_await lookup();
  current();
  if (!setupIsActive(registration))
    throw PosStateError(QStringLiteral("Fiscal installation is not active"));
  const LocalFiscalScope scope = registration.scope();
  const std::optional<POSFiscalInstallation> installation =
      co_await setupInstallationRow(identities_->database(), scope.installationNo());
  current();
  // The service holds records this terminal no longer has: the chain must be recovered first.
  if (registration.lastRecordSequence() > 0 && !installation)
    throw FiscalIdentityRecoveryRequired();

  std::shared_ptr<FiscalAuthorizationCoordinator> coordinator;
  // The same flag picks the factory here and the coordinator call below. The two must agree, since
  // the renewal factory chooses the menu selection by other rules.
  if (refresh) {
    coordinator = co_await renewalCoordinator_(scope);
  } else {
    coordinator = co_await coordinator_(scope);
  }
  if (!coordinator)
    throw PosArgumentError(QStringLiteral("Fiscal setup service requires its parts"));
  current();
  std::optional<FiscalVerifiedGrant> grant;
  if (refresh) {
    grant = co_await coordinator->refresh();
  } else {
    grant = co_await coordinator->confirm();
  }
  current();

  // Read again because the identity may have changed during the awaits since lookup(); the grant
  // counts only for the generation it was requested for.
  const std::optional<NativeFiscalIdentity> identity =
      co_await identities_->activeIdentity(pairing_);
  current();
  const std::optional<QString> generation = scope.installationGeneration();
  if (!setupIdentityConfirmedAs(identity, generation)) throw FiscalIdentityRecoveryRequired();

  FiscalSetupSnapshot snapshot;
  snapshot.setupCode = identity->generation;
  snapshot.registration = registration;
  snapshot.authorizedUntil = grant->authorization().validUntil();
  // Both are stored before the printer refresh: refreshPrintingFor() compares against
  // confirmedScope_, and the confirmation remains if that call throws.
  confirmed_ = snapshot;
  confirmedScope_ = registration;
  co_return co_await refreshPrintingFor(snapshot, registration);
}

// Success gives pending false and recovery false. A mismatch of identity or binding gives both
// true. A refresh that fails by itself gives pending true, with recovery depending on a second
// look at identity and binding.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::refreshPrintingFor(
    FiscalSetupSnapshot snapshot, RegisteredFiscalScope registration) {
  bool pending = false;
  bool recovery = false;
  bool matchFailed = false;
  try {
    // A session that no longer holds is caught by this try as well; the check after both tries
    // then reports it.
    current();
    const std::optional<NativeFiscalIdentity> identity =
        co_await identities_->activeIdentity(pairing_);
    const std::optional<RegisteredFiscalScope> binding = co_await identities_->binding(pairing_);
    current();
    const QString scopeKey = registration.scope().scopeKey();
    // The registration just looked up, the stored binding and the confirmed scope must all have
    // one scope key, so printers are not set up for a scope that was not confirmed.
    const bool matches = setupIsActive(registration) &&
                         setupIdentityConfirmedAs(identity, snapshot.setupCode) && binding &&
                         setupIsActive(*binding) && binding->scope().scopeKey() == scopeKey &&
                         confirmedScope_ && confirmedScope_->scope().scopeKey() == scopeKey;
    if (!matches) {
      // Set before the throw, because the handler below treats all exceptions alike and could not
      // tell a mismatch from a printer failure.
      matchFailed = true;
      throw FiscalIdentityRecoveryRequired();
    }
    co_await refreshPrinterConfiguration_(registration);
    current();
  } catch (...) {
    pending = true;
  }
  if (pending && matchFailed) recovery = true;
  if (pending && !matchFailed) {
    // A refresh that failed on its own leaves the confirmation as it is, unless the identity or
    // binding moved meanwhile.
    try {
      const std::optional<NativeFiscalIdentity> identity =
          co_await identities_->activeIdentity(pairing_);
      const std::optional<RegisteredFiscalScope> binding = co_await identities_->binding(pairing_);
      recovery = !(setupIdentityConfirmedAs(identity, snapshot.setupCode) && binding &&
                   setupIsActive(*binding) && confirmedScope_ &&
                   binding->scope().scopeKey() == confirmedScope_->scope().scopeKey());
    } catch (...) {
      // If identity or binding cannot be read, the confirmation can no longer be shown to hold, so
      // it counts as moved.
      recovery = true;
    }
  }
  current();
  FiscalSetupSnapshot next;
  next.setupCode = snapshot.setupCode;
  next.authorizedUntil = snapshot.authorizedUntil;
  next.registration = registration;
  next.printingPending = pending;
  next.recovery = recovery;
  confirmed_ = next;
  co_return next;
}

// Repeats the printer refresh for a confirmation already held. Failures of the lookup or the
// refresh become a pending snapshot, but failures while restoring the confirmation are thrown,
// since there is nothing to show yet.
QCoro::Task<FiscalSetupSnapshot> FiscalSetupService::refreshPrintingStep() {
  if (!confirmed_) co_await restorePrintingConfirmation();
  if (!confirmed_ || !confirmed_->authorizedUntil)
    throw PosStateError(QStringLiteral("Confirmed original fiscal setup is required"));

  bool toRecovery = false;
  try {
    const RegisteredFiscalScope registration = co_await lookup();
    current();
    const FiscalSetupSnapshot confirmed = *confirmed_;
    co_return co_await refreshPrintingFor(confirmed, registration);
  } catch (const FiscalIdentityRecoveryRequired&) {
    toRecovery = true;
  } catch (const PosFormatError&) {
    toRecovery = true;
  } catch (const PosApiException& error) {
    // A known refusal calls for recovery. Other service errors leave just the printing pending, so
    // the command can be repeated.
    toRecovery = isFiscalSetupKnownDenial(error.code());
  } catch (...) {
  }
  // A changed session may have ended in the catch-all above; it is raised here before confirmed_
  // is overwritten.
  current();
  FiscalSetupSnapshot next;
  // Recovery stays set through further failures here. It can clear again when refreshPrintingFor()
  // completes and stores its own result.
  next.recovery = confirmed_->recovery || toRecovery;
  next.setupCode = confirmed_->setupCode;
  next.authorizedUntil = confirmed_->authorizedUntil;
  next.printingPending = true;
  // The registration is left out during recovery, so the snapshot does not present one that may no
  // longer apply.
  if (!next.recovery) next.registration = confirmed_->registration;
  confirmed_ = next;
  co_return next;
}

// Rebuilds the confirmation from local records when this service object holds none: it verifies
// the stored grant again and then compares it with the installation, request and binding rows.
// Nothing is assigned until all of them agree.
QCoro::Task<void> FiscalSetupService::restorePrintingConfirmation() {
  const std::optional<RegisteredFiscalScope> registration = co_await identities_->binding(pairing_);
  current();
  if (!registration) throw FiscalIdentityRecoveryRequired();
  const LocalFiscalScope scope = registration->scope();
  const std::optional<POSFiscalAuthorizationRequest> active =
      co_await journal_.active(scope, staffNo_);
  current();
  if (!setupAccepted(active))
    throw PosStateError(QStringLiteral("Confirmed original fiscal outcome is required"));

  {
    // Only that a coordinator can be built for the scope now; it is not used.
    const std::shared_ptr<FiscalAuthorizationCoordinator> discarded = co_await coordinator_(scope);
  }
  current();

  // The expectation is derived from the stored request, so the envelope is verified against what
  // was asked for then, with the keys kept in the same row.
  const FiscalAuthorizationRequest request =
      SqlFiscalAuthorizationJournal::restore(*active, scope, staffNo_);
  const nlohmann::ordered_json keys = SqlFiscalAuthorizationJournal::keys(*active);
  const QString envelope = *active->envelope;
  const FiscalGrantExpectation expectation = request.expectation();
  const FiscalVerifiedGrant grant = co_await core_->verifyOfflineGrant(envelope, keys, expectation);
  current();

  // Request and binding are read a second time because either may have been replaced while the
  // grant was being verified.
  const std::optional<POSFiscalInstallation> installation =
      co_await setupInstallationRow(identities_->database(), scope.installationNo());
  const std::optional<POSFiscalAuthorizationRequest> again =
      co_await journal_.active(scope, staffNo_);
  const std::optional<RegisteredFiscalScope> binding = co_await identities_->binding(pairing_);
  current();

  const LocalFiscalAuthorization& authorization = grant.authorization();
  // The stored expiry has whole milliseconds, so the grant's is rounded down first: 5000999
  // microseconds match a stored 5000. An unchanged envelope and decision revision show that the
  // request is still the one verified.
  const bool holds =
      installation && installation->scopeKey == scope.scopeKey() &&
      installation->authorizationNo == *active->authorizationNo &&
      authorization.authorizationNo() == *active->authorizationNo &&
      installation->authorizationFingerprint == authorization.fingerprint() &&
      installation->validUntilMillis == setupFloorMillis(authorization.validUntil()) &&
      setupAccepted(again) && again->envelope == active->envelope &&
      again->decisionRevision == active->decisionRevision && binding &&
      binding->scope().scopeKey() == scope.scopeKey();
  if (!holds) throw FiscalIdentityRecoveryRequired();

  confirmedScope_ = *registration;
  FiscalSetupSnapshot restored;
  restored.setupCode = scope.installationGeneration();
  restored.registration = *registration;
  restored.authorizedUntil = authorization.validUntil();
  // Both flags start as true because the service has not been asked yet. If the following lookup
  // fails, recovery therefore stays set; a completed printer refresh replaces both.
  restored.printingPending = true;
  restored.recovery = true;
  confirmed_ = restored;
}

// True when an accepted authorization matches the installation row but printing is not confirmed
// for it. Without a binding or such an authorization there is nothing to resume, so the answer is
// false.
QCoro::Task<bool> FiscalSetupService::printingRecoveryAvailable() {
  const std::optional<RegisteredFiscalScope> registration = co_await identities_->binding(pairing_);
  current();
  if (!registration) co_return false;
  const LocalFiscalScope scope = registration->scope();
  const std::optional<POSFiscalAuthorizationRequest> active =
      co_await journal_.active(scope, staffNo_);
  const std::optional<POSFiscalInstallation> installation =
      co_await setupInstallationRow(identities_->database(), scope.installationNo());
  current();
  // The order matters: setupAccepted() and the installation test must pass before the
  // authorization number and the row are dereferenced.
  if (!setupAccepted(active) || !installation || installation->scopeKey != scope.scopeKey() ||
      installation->authorizationNo != *active->authorizationNo)
    co_return false;
  bool confirmed = false;
  bool failed = false;
  try {
    confirmed = co_await printingConfirmed_(*registration);
  } catch (...) {
    // A check that throws counts as not confirmed, so printing is offered again instead of the
    // whole command failing. A changed session is still thrown by current() below.
    failed = true;
  }
  current();
  co_return failed || !confirmed;
}

}  // namespace pos
