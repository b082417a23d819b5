/*
 * Runs each setup step against the operations the source offers at that moment and turns its
 * result or exception into a new state, announced by changed(). The public steps only hand run()
 * the call to make. A change of the source resets the state and raises the build count, and run()
 * compares both the count and the operations after its await before it shows anything.
 */
#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"

namespace pos {

// A null pointer skips the rethrow and gives retryRequired. A service error with a code other than
// NOT_FOUND leaves its handler and reaches the same last line.
FiscalSetupFailure classifyFiscalSetupFailure(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const FiscalIdentityRecoveryRequired&) {
    return FiscalSetupFailure::recoveryRequired;
  } catch (const PosApiException& error) {
    if (error.code() == QLatin1String("NOT_FOUND")) return FiscalSetupFailure::enrollmentMissing;
  } catch (...) {
  }
  return FiscalSetupFailure::retryRequired;
}

FiscalSetupController::FiscalSetupController(QPointer<FiscalSetupOperationsProvider> source,
                                             QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  if (source_)
    connect(source_, &FiscalSetupOperationsProvider::changed, this, [this] {
      // The state is reset before the signal, so listeners already read the idle state of the new
      // build.
      build();
      emit changed();
    });
  build();
}

FiscalSetupController::~FiscalSetupController() = default;

std::shared_ptr<FiscalSetupOperations> FiscalSetupController::operations() const {
  if (!source_) return nullptr;
  try {
    return source_->read();
  } catch (...) {
    return nullptr;
  }
}

// The fresh state is not busy, so a step for the new operations can start while one for the old is
// still awaited; the raised count makes that older result be dropped.
void FiscalSetupController::build() {
  ++builds_;
  state_ = FiscalSetupState{};
}

void FiscalSetupController::setState(FiscalSetupState state) {
  state_ = std::move(state);
  emit changed();
}

QCoro::Task<> FiscalSetupController::inspect() {
  return run([](FiscalSetupOperations& o) { return o.inspect(); });
}
QCoro::Task<> FiscalSetupController::initialize() {
  return run([](FiscalSetupOperations& o) { return o.initialize(); });
}
QCoro::Task<> FiscalSetupController::checkRegistration() {
  return run([](FiscalSetupOperations& o) { return o.checkRegistration(); });
}
// Confirming and refreshing the authorization are one operation, told apart only by its flag.
QCoro::Task<> FiscalSetupController::confirmAuthorization() {
  return run([](FiscalSetupOperations& o) { return o.confirmAuthorization(false); });
}
QCoro::Task<> FiscalSetupController::refreshAuthorization() {
  return run([](FiscalSetupOperations& o) { return o.confirmAuthorization(true); });
}
QCoro::Task<> FiscalSetupController::refreshPrinting() {
  return run([](FiscalSetupOperations& o) { return o.refreshPrinting(); });
}

QCoro::Task<> FiscalSetupController::run(Step step) {
  if (state_.busy) co_return;
  // Held for the whole step: the service must outlive the tasks it returns.
  const std::shared_ptr<FiscalSetupOperations> operations = this->operations();
  if (!operations) co_return;
  const int builds = builds_;
  const QPointer<FiscalSetupController> self(this);
  // The last snapshot stays visible while the step runs; only the earlier failure is cleared.
  setState(FiscalSetupState{state_.snapshot, true, std::nullopt});
  std::optional<FiscalSetupSnapshot> result;
  std::exception_ptr failure;
  try {
    result = co_await step(*operations);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a result of these very operations, for this build, is shown.
  if (!self || builds_ != builds || this->operations() != operations) co_return;
  if (result) {
    setState(FiscalSetupState{*result, false, std::nullopt});
    co_return;
  }
  // A success replaces the whole snapshot, but a failure keeps just these two fields. The others
  // fall back to their defaults, so what an earlier step found is not shown as still current.
  FiscalSetupSnapshot kept;
  kept.setupCode = state_.snapshot.setupCode;
  kept.prepared = state_.snapshot.prepared;
  setState(FiscalSetupState{kept, false, classifyFiscalSetupFailure(failure)});
}

}  // namespace pos

#include "moc_fiscal_setup_controller.cpp"
