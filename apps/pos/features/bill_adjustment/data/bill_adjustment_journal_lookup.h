// The checkout guard's view of the bill adjustment journal: a command found, or a journal that
// cannot be read, keeps the guarded write from going ahead.
#pragma once

#include <memory>

#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"

namespace pos {

class BillAdjustmentCommandJournal;

class BillAdjustmentJournalLookup : public BillAdjustmentUnresolvedLookup {
 public:
  explicit BillAdjustmentJournalLookup(std::shared_ptr<BillAdjustmentCommandJournal> journal);
  // The journal's errors pass, and the guard refuses on them.
  QCoro::Task<bool> hasUnresolved(qint64 orderId, QString scopeKey,
                                  QList<qint64> targetBillIds) override;

 private:
  std::shared_ptr<BillAdjustmentCommandJournal> journal_;
};

// The update install guard's question: does the scope hold an unresolved adjustment? A journal
// that cannot be read propagates its error (the guard then refuses).
QCoro::Task<bool> posBillAdjustmentBlocksInstall(
    std::shared_ptr<BillAdjustmentCommandJournal> journal, QString scopeKey);

}  // namespace pos
