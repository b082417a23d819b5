// Runs the fiscal setup steps one at a time for the setup screen and keeps what the last one
// showed. A result that arrives after the operations were rebuilt (another session state,
// client, database or menu selection) is dropped, and every failure ends in one of three kinds.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"

namespace pos {

class FiscalSetupOperationsProvider;

enum class FiscalSetupFailure {
  recoveryRequired,   // FiscalIdentityRecoveryRequired
  enrollmentMissing,  // the service's "NOT_FOUND"
  retryRequired,      // anything else
};

FiscalSetupFailure classifyFiscalSetupFailure(std::exception_ptr failure);

struct FiscalSetupState {
  FiscalSetupSnapshot snapshot;
  bool busy = false;
  std::optional<FiscalSetupFailure> failure;
};

class FiscalSetupController : public QObject {
  Q_OBJECT
 public:
  // Without a source no step runs.
  explicit FiscalSetupController(QPointer<FiscalSetupOperationsProvider> source,
                                 QObject* parent = nullptr);
  ~FiscalSetupController() override;

  const FiscalSetupState& state() const { return state_; }
  // How often the state was started afresh for new operations.
  int builds() const { return builds_; }
  // The source's operations now; none when it offers none, and none when it holds a failure
  // (an unusable pairing), which is then treated as no operations.
  std::shared_ptr<FiscalSetupOperations> operations() const;

  // Each reports its step's failure in the state; a step asked for while one runs, or without
  // operations, does nothing.
  QCoro::Task<> inspect();
  QCoro::Task<> initialize();
  QCoro::Task<> checkRegistration();
  QCoro::Task<> confirmAuthorization();
  QCoro::Task<> refreshAuthorization();
  QCoro::Task<> refreshPrinting();

 signals:
  void changed();

 private:
  using Step = std::function<QCoro::Task<FiscalSetupSnapshot>(FiscalSetupOperations&)>;
  void build();
  void setState(FiscalSetupState state);
  QCoro::Task<> run(Step step);

  QPointer<FiscalSetupOperationsProvider> source_;
  FiscalSetupState state_;
  int builds_ = 0;
};

}  // namespace pos
