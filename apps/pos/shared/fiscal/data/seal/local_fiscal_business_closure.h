// Business closure: every original business row of a scope reconciled with the business journal
// before a seal (each row accounted for by one journal operation that agrees with it, every
// request fingerprint recomputed, every bill and shift balanced).
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalOrderMutations.
#pragma once

#include <QCoroTask>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalOrderMutations;
class OriginalSourceJournal;

class LocalFiscalBusinessClosure : private LocalFiscalFacet {
 public:
  LocalFiscalBusinessClosure(LocalFiscalFrame& frame,
                             LocalFiscalBusinessSourceAuthority& sourceAuthority,
                             LocalFiscalOrderMutations& orderMutations)
      : LocalFiscalFacet(frame),
        sourceAuthority_(sourceAuthority),
        orderMutations_(orderMutations) {}

  // ---- For the business seal ----

  // Every original business row of the scope accounted for by exactly one journal operation
  // that agrees with it, every request fingerprint recomputed, every bill and shift balanced.
  // Reads inside the caller's handle and writes nothing; fails with the first discrepancy.
  QCoro::Task<void> requireOriginalBusinessSources(LocalFiscalScope scope,
                                                   PosTransaction* transaction);
  // The same, taking the operations a walk in this transaction already decoded where they
  // prove to be every row of the scope.
  QCoro::Task<void> requireOriginalBusinessSources(LocalFiscalScope scope,
                                                   PosTransaction* transaction,
                                                   OriginalSourceJournal* walked);

 private:
  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalOrderMutations& orderMutations_;
};

}  // namespace pos
