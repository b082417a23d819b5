/*
 * Decides whether an update may be installed now, from in-flight tests that other areas register
 * and from the local queue's summary. The guard made here keeps the shared hook list and runs one
 * coroutine per check, which stops at the first reason to block. State hooks answer at once, while
 * journal hooks and the summary are awaited.
 */
#include "apps/pos/main/pos_high_risk_operation_hooks.h"

#include <algorithm>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

namespace {

// Both parameters are taken by value, so the coroutine keeps the hooks and the source alive while
// it is suspended.
QCoro::Task<POSUpdateInstallReadiness> checkInstallReadiness(
    std::shared_ptr<const POSHighRiskOperationHooks> hooks, POSLocalQueueSummarySource summary) {
  using Reason = POSUpdateInstallBlockReason;
  // Outside the handling below on purpose: the update controller counts a failed check as
  // unavailable too.
  if (hooks->any()) co_return POSUpdateInstallReadiness::blocked(Reason::highRiskOperation);
  try {
    if (!summary) co_return POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable);
    const POSLocalQueueSummary counts = co_await summary();
    // With 2 rows in processing the answer is localQueueProcessing and no journal is asked.
    if (counts.processing > 0)
      co_return POSUpdateInstallReadiness::blocked(Reason::localQueueProcessing);
    auto asking = hooks->anyInJournals();
    if (co_await asking) co_return POSUpdateInstallReadiness::blocked(Reason::highRiskOperation);
    if (hooks->any()) co_return POSUpdateInstallReadiness::blocked(Reason::highRiskOperation);
    co_return POSUpdateInstallReadiness::ready();
  } catch (...) {
    co_return POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable);
  }
}

}  // namespace

// An empty function is dropped here, since calling it in any() would throw and fail every check.
void POSHighRiskOperationHooks::add(QString name, std::function<bool()> inFlight) {
  if (inFlight) hooks_.append({std::move(name), std::move(inFlight)});
}

void POSHighRiskOperationHooks::addAsync(QString name,
                                         std::function<QCoro::Task<bool>()> inFlight) {
  if (inFlight) journalHooks_.append({std::move(name), std::move(inFlight)});
}

QCoro::Task<bool> POSHighRiskOperationHooks::anyInJournals() const {
  // A copy: a hook added while this one is asked waits for the next check.
  const QList<JournalHook> hooks = journalHooks_;
  for (const JournalHook& hook : hooks) {
    // Asked one after another; the first true ends the loop and later journals are not asked.
    auto asking = hook.inFlight();
    if (co_await asking) co_return true;
  }
  co_return false;
}

bool POSHighRiskOperationHooks::any() const {
  return std::any_of(hooks_.begin(), hooks_.end(),
                     [](const Hook& hook) { return hook.inFlight(); });
}

bool cashierHasHighRiskOperation(const CashierState& state) {
  return state.submitting || !state.pendingLines().isEmpty();
}

std::shared_ptr<POSUpdateInstallGuard> createPOSUpdateInstallGuard(
    std::shared_ptr<const POSHighRiskOperationHooks> hooks, POSLocalQueueSummarySource summary) {
  // A missing list becomes an empty one, which reports nothing in flight, so the queue summary
  // alone decides.
  if (!hooks) hooks = std::make_shared<POSHighRiskOperationHooks>();
  return std::make_shared<CallbackPOSUpdateInstallGuard>(
      [hooks = std::move(hooks), summary = std::move(summary)] {
        // The list is shared, not copied, so a hook added after the guard was made counts from the
        // next check on.
        return checkInstallReadiness(hooks, summary);
      });
}

}  // namespace pos
