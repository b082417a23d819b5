// Runs a change of issuer for the setup screen: one command at a time, over the service and the
// issuer journal, for the one staff session and pairing it was made for.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

namespace pos {

class FiscalSetupOperations;

inline constexpr const char* kFiscalIssuerTransitionRunningText =
    "Fiscal issuer transition already running";

// What the issuer transition controller calls.
class FiscalIssuerTransitionOperations {
 public:
  virtual ~FiscalIssuerTransitionOperations() = default;

  // Every change of the pairing, after the whole chain was checked. In no order.
  virtual QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>> inspect() = 0;
  // Records and prepares the change the service confirmed, or resumes the one pending.
  virtual QCoro::Task<LocalFiscalIssuerTransitionState> prepare() = 0;
  // Fetches the owner's registration of a prepared change, records it and confirms the change.
  virtual QCoro::Task<LocalFiscalIssuerTransitionState> recoverRegistration(
      LocalFiscalIssuerTransitionState transition) = 0;
};

// Must outlive the tasks it returns. A second command while one runs fails with PosStateError
// "Fiscal issuer transition already running"; a staff, token or address change fails the next
// check with "Fiscal issuer transition session changed".
class FiscalIssuerTransitionCoordinator final : public FiscalIssuerTransitionOperations {
 public:
  // PosArgumentError "Issuer transition requires the owning binding reader" unless `journal` is
  // the very journal `identities` resolves its bindings through, on the same database.
  FiscalIssuerTransitionCoordinator(PosApiClient client, FiscalPairingContext pairing,
                                    std::shared_ptr<LocalFiscalIdentityRepository> identities,
                                    FiscalSessionCheck isCurrent,
                                    std::shared_ptr<LocalFiscalIssuerTransitionRepository> journal);

  QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>> inspect() override;
  QCoro::Task<LocalFiscalIssuerTransitionState> prepare() override;
  QCoro::Task<LocalFiscalIssuerTransitionState> recoverRegistration(
      LocalFiscalIssuerTransitionState transition) override;

  // True while the session the coordinator was made for holds; the journal's session check.
  bool valid() const;

 private:
  void current() const;
  FiscalSessionCheck check() const;
  void start();

  QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>> inspectStep();
  QCoro::Task<LocalFiscalIssuerTransitionState> prepareStep();
  QCoro::Task<LocalFiscalIssuerTransitionState> recoverStep(
      LocalFiscalIssuerTransitionState transition);

  PosApiClient client_;
  FiscalPairingContext pairing_;
  std::shared_ptr<LocalFiscalIdentityRepository> identities_;
  FiscalSessionCheck isCurrent_;
  std::shared_ptr<LocalFiscalIssuerTransitionRepository> journal_;
  QString sessionScope_;
  bool running_ = false;
};

// The coordinator for the setup operations, when they are the setup service and its identity
// repository resolves bindings through an issuer journal; none otherwise.
std::shared_ptr<FiscalIssuerTransitionOperations> fiscalIssuerTransitionOperationsFor(
    const std::shared_ptr<FiscalSetupOperations>& setup);

}  // namespace pos
