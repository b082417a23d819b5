/*
 * Runs one issuer transition operation at a time and publishes each outcome as a whole new state
 * through changed(). The public calls only choose an operation; run() does the gating, the mapping
 * of failures and the dropping of outdated results. setOperations() swaps the operations and
 * raises a run number, which tells a suspended run that its result no longer counts. Recovery
 * works on the transition already in the state, so an earlier inspect or prepare must have brought
 * one. A recovery that ends confirmed also marks the binding revision and has fiscal setup
 * inspected again.
 */
#include "apps/pos/features/fiscal/application/fiscal_issuer_transition_controller.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_transition_coordinator.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/format/pos_error_kind.h"

namespace pos {
namespace {

using ShownTransition = std::optional<LocalFiscalIssuerTransitionState>;

// The operations come by reference, so the caller must keep them alive until the task ends; run()
// does this with its own shared_ptr. A journal with two pending transitions throws from here and
// ends as the recovery failure.
QCoro::Task<ShownTransition> inspectTransitions(FiscalIssuerTransitionOperations& operations) {
  auto inspecting = operations.inspect();
  const std::vector<LocalFiscalIssuerTransitionState> states = co_await inspecting;
  co_return fiscalIssuerTransitionShown(states);
}

QCoro::Task<ShownTransition> prepareTransition(FiscalIssuerTransitionOperations& operations) {
  auto preparing = operations.prepare();
  ShownTransition prepared = co_await preparing;
  co_return prepared;
}

// The transition is taken by value so that the coroutine owns it while suspended, whatever happens
// to the controller's state meanwhile.
QCoro::Task<ShownTransition> recoverTransition(FiscalIssuerTransitionOperations& operations,
                                               LocalFiscalIssuerTransitionState shown) {
  auto recovering = operations.recoverRegistration(std::move(shown));
  ShownTransition recovered = co_await recovering;
  co_return recovered;
}

}  // namespace

// With rows 3 and 5 confirmed and row 4 pending, row 4 is returned although 5 is newer; without
// row 4 it is row 5. The order of the vector does not matter.
std::optional<LocalFiscalIssuerTransitionState> fiscalIssuerTransitionShown(
    const std::vector<LocalFiscalIssuerTransitionState>& states) {
  const LocalFiscalIssuerTransitionState* pending = nullptr;
  const LocalFiscalIssuerTransitionState* latest = nullptr;
  for (const LocalFiscalIssuerTransitionState& state : states) {
    if (!state.confirmed()) {
      if (pending) throw FiscalIdentityRecoveryRequired();
      pending = &state;
    }
    if (!latest || state.rowId() > latest->rowId()) latest = &state;
  }
  if (pending) return *pending;
  if (latest) return *latest;
  return std::nullopt;
}

FiscalIssuerTransitionController::FiscalIssuerTransitionController(
    FiscalIssuerTransitionSetupPort setup, FiscalIssuerBindingRevision* revision, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), revision_(revision) {}

void FiscalIssuerTransitionController::setOperations(
    std::shared_ptr<FiscalIssuerTransitionOperations> operations) {
  operations_ = std::move(operations);
  // Needed even when the same operations are set again, which a comparison of pointers would not
  // notice. The reset below also clears busy, so a new run may start while an old one is still
  // suspended.
  ++runCounter_;
  setState(FiscalIssuerTransitionState{});
}

void FiscalIssuerTransitionController::setState(FiscalIssuerTransitionState state) {
  state_ = std::move(state);
  emit changed();
}

QCoro::Task<> FiscalIssuerTransitionController::inspect() {
  auto running = run(inspectTransitions, false);
  co_await running;
}

QCoro::Task<> FiscalIssuerTransitionController::prepare() {
  auto running = run(prepareTransition, false);
  co_await running;
}

QCoro::Task<> FiscalIssuerTransitionController::recoverRegistration() {
  const ShownTransition shown = state_.transition;
  // With nothing to recover this returns early and leaves the state, including an earlier failure,
  // as it was.
  if (!shown || !shown->generation()) co_return;
  Operation recover = [shown](FiscalIssuerTransitionOperations& operations) {
    return recoverTransition(operations, *shown);
  };
  auto running = run(std::move(recover), true);
  co_await running;
}

QCoro::Task<> FiscalIssuerTransitionController::run(Operation operation, bool handover) {
  if (state_.busy || setupBusy()) co_return;
  // This copy keeps the operations alive across the await, even if setOperations() replaces them
  // meanwhile.
  const std::shared_ptr<FiscalIssuerTransitionOperations> operations = operations_;
  if (!operations) co_return;
  const int runNumber = runCounter_;
  const QPointer<FiscalIssuerTransitionController> self(this);
  // The controller may be destroyed while the run is suspended, so self is tested before a member
  // is read.
  const auto isCurrent = [&] {
    return self && runCounter_ == runNumber && operations_ == operations;
  };
  // Busy is set before the first await, which is what turns a second call away. The transition
  // stays shown and the old failure is cleared.
  setState(FiscalIssuerTransitionState{state_.transition, true, std::nullopt});

  ShownTransition result;
  std::optional<FiscalIssuerTransitionFailure> failure;
  try {
    auto running = operation(*operations);
    result = co_await running;
  } catch (const FiscalIdentityRecoveryRequired&) {
    failure = FiscalIssuerTransitionFailure::recovery;
  } catch (const PosApiException& error) {
    failure = error.code() == QLatin1String("NOT_FOUND")
                  ? FiscalIssuerTransitionFailure::missing
                  : FiscalIssuerTransitionFailure::unavailable;
  } catch (...) {
    failure = FiscalIssuerTransitionFailure::unavailable;
  }
  // A run overtaken by a rebuild leaves the state alone, whatever it brought.
  if (!isCurrent()) co_return;
  if (failure) {
    // A failure does not take away the transition shown before, so a recovery can be tried again.
    setState(FiscalIssuerTransitionState{state_.transition, false, failure});
    co_return;
  }
  setState(FiscalIssuerTransitionState{result, false, std::nullopt});
  // Only recoverRegistration() passes handover; an inspect that merely finds a confirmed
  // transition stops here.
  if (!handover || !result || !result->confirmed()) co_return;
  if (revision_) revision_->markChanged();
  if (!setup_.inspect) co_return;
  // The recovered state is already published, so an exception caught here is logged and does not
  // turn the recovery into a failure.
  try {
    auto inspecting = setup_.inspect();
    co_await inspecting;
  } catch (const std::exception& error) {
    // The kind only: the text may carry what the service answered.
    qWarning("Fiscal setup inspection after the issuer handover failed (%s)",
             qPrintable(posErrorKind(error)));
  }
}

}  // namespace pos

#include "moc_fiscal_issuer_transition_controller.cpp"
