// The update-install guard of the terminal: an update waits while an order or money is in
// flight, or while the local work queue is processing a row. Each area that moves money or
// orders adds its own test of "in flight" to the hook list: a reading of its state, or a
// question to its journal where what is in flight may have been left by an earlier run.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/features/update/domain/pos_update_install_guard.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

struct CashierState;

class POSHighRiskOperationHooks {
 public:
  struct Hook {
    QString name;                    // the area it belongs to, for diagnostics
    std::function<bool()> inFlight;  // reads state only; may throw
  };

  struct JournalHook {
    QString name;
    std::function<QCoro::Task<bool>()> inFlight;  // may fail
  };

  void add(QString name, std::function<bool()> inFlight);
  void addAsync(QString name, std::function<QCoro::Task<bool>()> inFlight);
  const QList<Hook>& hooks() const { return hooks_; }
  const QList<JournalHook>& journalHooks() const { return journalHooks_; }
  // True when any state hook says so; a throwing hook fails the whole test.
  bool any() const;
  // True when any journal hook says so; asks every one in turn and fails with the first
  // that fails.
  QCoro::Task<bool> anyInJournals() const;

 private:
  QList<Hook> hooks_;
  QList<JournalHook> journalHooks_;
};

// An unsent ticket line, or a submission under way (also the start-up restore).
bool cashierHasHighRiskOperation(const CashierState& state);

using POSLocalQueueSummarySource = std::function<QCoro::Task<POSLocalQueueSummary>()>;

// Reads the hooks and the queue's summary afresh on every check: the state hooks first (a
// failure there fails the check), then the summary (rows in `processing` block), then the
// journal hooks, then the state hooks again because the state may have changed meanwhile. A
// failure after the first test answers `safetyCheckUnavailable`.
std::shared_ptr<POSUpdateInstallGuard> createPOSUpdateInstallGuard(
    std::shared_ptr<const POSHighRiskOperationHooks> hooks, POSLocalQueueSummarySource summary);

}  // namespace pos
