// Hands out the merge journal of the session's phase: a fresh memory journal for a demo
// session (its merges end with it), the database journal otherwise. A change of phase or of the
// database rebuilds it.
#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

class BillMergeCommandJournal;
class POSLocalDatabase;

class BillMergeCommandJournalProvider {
 public:
  struct Sources {
    std::function<std::shared_ptr<const PosSessionState>()> session;
    std::function<std::shared_ptr<POSLocalDatabase>()> database;
  };

  explicit BillMergeCommandJournalProvider(Sources sources);

  // Nothing outside a demo session while there is no database.
  std::shared_ptr<BillMergeCommandJournal> journal();

 private:
  Sources sources_;
  std::optional<PosSessionPhase> phase_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<BillMergeCommandJournal> journal_;
};

// The update install guard's journal hook: an unresolved merge of the signed-in session's
// scope blocks; without a signed-in scope nothing does. Throws when the journal cannot be had
// or read (the guard answers "safety check unavailable").
QCoro::Task<bool> posSessionBillMergeBlocksInstall(
    std::shared_ptr<BillMergeCommandJournalProvider> journals,
    std::shared_ptr<const PosSessionState> session);

}  // namespace pos
