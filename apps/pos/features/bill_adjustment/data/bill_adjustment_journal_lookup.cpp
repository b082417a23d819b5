/*
 * Turns a journal search into a yes or no for the checkout and install guards, letting errors out
 * instead of reading them as "no".
 */
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_journal_lookup.h"

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

BillAdjustmentJournalLookup::BillAdjustmentJournalLookup(
    std::shared_ptr<BillAdjustmentCommandJournal> journal)
    : journal_(std::move(journal)) {
  if (!journal_) throw PosArgumentError(QStringLiteral("A bill adjustment journal is required"));
}

QCoro::Task<bool> BillAdjustmentJournalLookup::hasUnresolved(qint64 orderId, QString scopeKey,
                                                             QList<qint64> targetBillIds) {
  // The local copy keeps the journal alive until the search ends, even if this object goes away
  // during the await.
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
      journal->findUnresolved(orderId, scopeKey, targetBillIds);
  const std::optional<BillAdjustmentCommand> found = co_await finding;
  co_return found.has_value();
}

QCoro::Task<bool> posBillAdjustmentBlocksInstall(
    std::shared_ptr<BillAdjustmentCommandJournal> journal, QString scopeKey) {
  if (!journal) throw PosArgumentError(QStringLiteral("A bill adjustment journal is required"));
  // Order 0 with no bills matches the first unresolved command of the scope, whatever order it
  // belongs to.
  QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
      journal->findUnresolved(0, scopeKey, {});
  const std::optional<BillAdjustmentCommand> found = co_await finding;
  co_return found.has_value();
}

}  // namespace pos
