/*
 * Chooses the merge journal by session phase and keeps it until the phase or the database changes.
 * Demo gets a memory journal; other phases get a SQL journal over the current database, or null
 * when there is none. The install check asks whichever journal is current.
 */
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

BillMergeCommandJournalProvider::BillMergeCommandJournalProvider(Sources sources)
    : sources_(std::move(sources)) {
  if (!sources_.session || !sources_.database)
    throw PosArgumentError(QStringLiteral("The bill merge journal provider lacks a source"));
}

std::shared_ptr<BillMergeCommandJournal> BillMergeCommandJournalProvider::journal() {
  const auto session = sources_.session();
  const PosSessionPhase phase = session ? session->phase : PosSessionPhase::loading;
  if (phase == PosSessionPhase::demo) {
    // Staying in demo keeps the journal and its commands; entering it again starts an empty one.
    if (phase_ != phase || !journal_) {
      journal_ = std::make_shared<MemoryBillMergeCommandJournal>();
      database_.reset();
    }
    phase_ = phase;
    return journal_;
  }
  auto database = sources_.database();
  // A new SQL journal loses nothing, since its rows live in the database. Without a database,
  // journal_ stays null and each call tries again.
  if (phase_ != phase || database != database_ || !journal_) {
    database_ = database;
    journal_ = database ? std::make_shared<SqlBillMergeCommandJournal>(database)
                        : std::shared_ptr<BillMergeCommandJournal>();
  }
  phase_ = phase;
  return journal_;
}

QCoro::Task<bool> posSessionBillMergeBlocksInstall(
    std::shared_ptr<BillMergeCommandJournalProvider> journals,
    std::shared_ptr<const PosSessionState> session) {
  if (!session) co_return false;
  const auto context = commandScopeContextFor(*session, 0);
  if (!context) co_return false;
  // Throws instead of returning false, so an absent journal is not mistaken for one without open
  // merges.
  if (!journals) throw PosStateError(QStringLiteral("The bill merge journal cannot be had"));
  auto journal = journals->journal();
  if (!journal) throw PosStateError(QStringLiteral("The bill merge journal cannot be had"));
  QCoro::Task<bool> asking = posBillMergeBlocksInstall(journal, context->scope());
  const bool blocks = co_await asking;
  co_return blocks;
}

}  // namespace pos
