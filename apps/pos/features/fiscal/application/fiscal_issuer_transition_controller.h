// What the issuer transition panel shows, and the runs that change it: one at a time, never
// while fiscal setup is busy, each failure classified into the state and none escaping.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"

namespace pos {

class FiscalIssuerBindingRevision;
class FiscalIssuerTransitionOperations;

enum class FiscalIssuerTransitionFailure {
  recovery,     // the journal, the native store or the registrations need recovery
  missing,      // the service has no confirmed change or no registration yet ("NOT_FOUND")
  unavailable,  // anything else
};

struct FiscalIssuerTransitionState {
  std::optional<LocalFiscalIssuerTransitionState> transition;
  bool busy = false;
  std::optional<FiscalIssuerTransitionFailure> failure;
};

// What the controller needs of fiscal setup: whether a setup step runs, and its inspect.
struct FiscalIssuerTransitionSetupPort {
  std::function<bool()> busy;
  std::function<QCoro::Task<void>()> inspect;
};

class FiscalIssuerTransitionController : public QObject {
  Q_OBJECT
 public:
  explicit FiscalIssuerTransitionController(FiscalIssuerTransitionSetupPort setup,
                                            FiscalIssuerBindingRevision* revision,
                                            QObject* parent = nullptr);

  const FiscalIssuerTransitionState& state() const { return state_; }
  const std::shared_ptr<FiscalIssuerTransitionOperations>& operations() const {
    return operations_;
  }
  bool setupBusy() const { return setup_.busy && setup_.busy(); }

  // New operations (or none) rebuild the controller: the idle state, and runs started before
  // no longer count.
  void setOperations(std::shared_ptr<FiscalIssuerTransitionOperations> operations);

  // Each completes without a failure; what went wrong is in the state.
  QCoro::Task<> inspect();
  QCoro::Task<> prepare();
  QCoro::Task<> recoverRegistration();

 signals:
  void changed();

 private:
  using Operation = std::function<QCoro::Task<std::optional<LocalFiscalIssuerTransitionState>>(
      FiscalIssuerTransitionOperations&)>;

  QCoro::Task<> run(Operation operation, bool handover);
  void setState(FiscalIssuerTransitionState state);

  FiscalIssuerTransitionSetupPort setup_;
  FiscalIssuerBindingRevision* revision_;
  std::shared_ptr<FiscalIssuerTransitionOperations> operations_;
  FiscalIssuerTransitionState state_;
  int runCounter_ = 0;
};

// The transition to show of a journal's changes: the one pending, else the latest confirmed,
// else none. FiscalIdentityRecoveryRequired for more than one pending.
std::optional<LocalFiscalIssuerTransitionState> fiscalIssuerTransitionShown(
    const std::vector<LocalFiscalIssuerTransitionState>& states);

}  // namespace pos
