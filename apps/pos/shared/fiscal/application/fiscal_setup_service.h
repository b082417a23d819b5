// The steps of the fiscal setup screen for one authenticated staff session: the installation
// identity, the owner's registration, the offline grant and the fiscal printer routes. One
// command runs at a time, and the session is checked before and after every awaited step, so a
// staff change, a logout or a new pairing never completes a step for the wrong terminal.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"

namespace pos {

class FiscalAuthorizationCoordinator;
class FiscalCoreService;
class LocalFiscalIdentityRepository;
class PosApiException;

// What the setup screen shows after a step.
struct FiscalSetupSnapshot {
  std::optional<QString> setupCode;  // the installation generation shown to the owner
  bool prepared = false;             // the installation identity is still "prepared"
  std::optional<RegisteredFiscalScope> registration;
  std::optional<FiscalInstant> authorizedUntil;
  bool printingPending = false;  // the printer routes still have to follow the confirmation
  bool recovery = false;         // identity or binding no longer match the confirmation

  // The end of the authorization window as shown: milliseconds and "Z"; none without one.
  std::optional<QString> authorizedUntilText() const;
};

// What the setup controller calls.
class FiscalSetupOperations {
 public:
  virtual ~FiscalSetupOperations() = default;

  // The current state, without asking the service.
  virtual QCoro::Task<FiscalSetupSnapshot> inspect() = 0;
  // Prepares and confirms the installation identity.
  virtual QCoro::Task<FiscalSetupSnapshot> initialize() = 0;
  // The owner's registration of this installation, bound locally.
  virtual QCoro::Task<FiscalSetupSnapshot> checkRegistration() = 0;
  // Confirms the grant (or asks for a new window), then refreshes the printer routes.
  virtual QCoro::Task<FiscalSetupSnapshot> confirmAuthorization(bool refresh = false) = 0;
  // Refreshes the printer routes for the confirmed grant again.
  virtual QCoro::Task<FiscalSetupSnapshot> refreshPrinting() = 0;
};

// A coordinator for confirming (or renewing) the grant of a scope.
using FiscalSetupCoordinatorFactory =
    std::function<QCoro::Task<std::shared_ptr<FiscalAuthorizationCoordinator>>(LocalFiscalScope)>;
// Fetches the terminal's fiscal printer configuration for a registration.
using FiscalSetupPrinterRefresh = std::function<QCoro::Task<void>(RegisteredFiscalScope)>;
// Whether the stored fiscal receipt routes are complete, fresh, of this pairing and of the
// registration's installation generation.
using FiscalSetupPrintingCheck = std::function<QCoro::Task<bool>(RegisteredFiscalScope)>;

// Must outlive the tasks it returns. Every failure text is the step's own; on this build every
// command stops at its first identity read ("Android fiscal installation identity required").
class FiscalSetupService final : public FiscalSetupOperations {
 public:
  // PosArgumentError "Fiscal setup service requires its parts" without a repository or one of
  // the callbacks. `core` verifies a kept grant again; none: this build's own.
  FiscalSetupService(PosApiClient client, FiscalPairingContext pairing, QString staffNo,
                     std::shared_ptr<LocalFiscalIdentityRepository> identities,
                     FiscalSessionCheck isCurrent, FiscalSetupCoordinatorFactory coordinator,
                     FiscalSetupCoordinatorFactory renewalCoordinator,
                     FiscalSetupPrinterRefresh refreshPrinterConfiguration,
                     FiscalSetupPrintingCheck printingConfirmed,
                     std::shared_ptr<FiscalCoreService> core = nullptr);

  QCoro::Task<FiscalSetupSnapshot> inspect() override;
  QCoro::Task<FiscalSetupSnapshot> initialize() override;
  QCoro::Task<FiscalSetupSnapshot> checkRegistration() override;
  QCoro::Task<FiscalSetupSnapshot> confirmAuthorization(bool refresh = false) override;
  QCoro::Task<FiscalSetupSnapshot> refreshPrinting() override;

  // What the issuer transition is built from: the same client, pairing, repository and check.
  const PosApiClient& client() const { return client_; }
  const FiscalPairingContext& pairing() const { return pairing_; }
  const std::shared_ptr<LocalFiscalIdentityRepository>& identities() const { return identities_; }
  const FiscalSessionCheck& sessionCheck() const { return isCurrent_; }

 private:
  using Action = std::function<QCoro::Task<FiscalSetupSnapshot>()>;

  // PosStateError "Current fiscal setup pairing changed" unless the creating session holds and
  // the client still speaks for the pairing with a staff session.
  void current() const;
  // A second command while one runs fails at once; nothing is queued.
  QCoro::Task<FiscalSetupSnapshot> command(Action action);

  QCoro::Task<FiscalSetupSnapshot> inspectStep();
  QCoro::Task<FiscalSetupSnapshot> initializeStep();
  QCoro::Task<FiscalSetupSnapshot> checkRegistrationStep();
  QCoro::Task<FiscalSetupSnapshot> confirmAuthorizationStep(bool refresh);
  QCoro::Task<FiscalSetupSnapshot> refreshPrintingStep();

  // The owner's registration from the service, bound to the pairing.
  QCoro::Task<RegisteredFiscalScope> lookup();
  QCoro::Task<void> denyKnown(std::optional<RegisteredFiscalScope> registration, QString code);
  QCoro::Task<bool> printingRecoveryAvailable();
  QCoro::Task<FiscalSetupSnapshot> refreshPrintingFor(FiscalSetupSnapshot snapshot,
                                                      RegisteredFiscalScope registration);
  QCoro::Task<void> restorePrintingConfirmation();
  // Whether a refused registration lookup is the service's own word under this session.
  bool recordableDenial(const PosApiException& error) const;

  PosApiClient client_;
  FiscalPairingContext pairing_;
  QString staffNo_;
  std::shared_ptr<LocalFiscalIdentityRepository> identities_;
  SqlFiscalAuthorizationJournal journal_;
  FiscalSessionCheck isCurrent_;
  FiscalSetupCoordinatorFactory coordinator_;
  FiscalSetupCoordinatorFactory renewalCoordinator_;
  FiscalSetupPrinterRefresh refreshPrinterConfiguration_;
  FiscalSetupPrintingCheck printingConfirmed_;
  std::shared_ptr<FiscalCoreService> core_;

  std::shared_ptr<int> running_;  // the command in progress, or none
  std::optional<FiscalSetupSnapshot> confirmed_;
  std::optional<RegisteredFiscalScope> confirmedScope_;
};

// Whether the code is one the service's refusals of the setup steps are recorded with.
bool isFiscalSetupKnownDenial(const QString& code);

}  // namespace pos
