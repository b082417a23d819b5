// Hands out the merge journal of the session's phase: a fresh memory journal for a demo
// session (its merges end with it), the database journal otherwise. A change of phase or of the
// database rebuilds it.
#pragma once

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

}  // namespace pos
