// The update-install guard of the terminal: an update waits while an order or money is in
// flight, or while the local work queue is processing a row. Each area that moves money or
// orders adds its own test of "in flight" to the hook list.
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

  // A durable journal's question: does the current scope hold an unresolved command? It may
  // throw, and then the check answers "safety check unavailable".
  struct JournalHook {
    QString name;
    std::function<QCoro::Task<bool>()> unresolved;
  };

  void add(QString name, std::function<bool()> inFlight);
  void addJournal(QString name, std::function<QCoro::Task<bool>()> unresolved);
  const QList<Hook>& hooks() const { return hooks_; }
  const QList<JournalHook>& journalHooks() const { return journalHooks_; }
  // True when any hook says so; a throwing hook fails the whole test.
  bool any() const;

 private:
  QList<Hook> hooks_;
  QList<JournalHook> journalHooks_;
};

// An unsent ticket line, or a submission under way (also the start-up restore).
bool cashierHasHighRiskOperation(const CashierState& state);

using POSLocalQueueSummarySource = std::function<QCoro::Task<POSLocalQueueSummary>()>;

// Reads the hooks and the queue's summary afresh on every check: high risk first (a failure
// there fails the check), then the journals (an unresolved command is high risk), then the
// summary (rows in `processing` block), then high risk again because the state may have
// changed meanwhile. A failure after the first test answers `safetyCheckUnavailable`.
std::shared_ptr<POSUpdateInstallGuard> createPOSUpdateInstallGuard(
    std::shared_ptr<const POSHighRiskOperationHooks> hooks, POSLocalQueueSummarySource summary);

}  // namespace pos
