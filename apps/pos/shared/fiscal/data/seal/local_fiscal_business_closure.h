// Business closure: every original business row of a scope reconciled with the business journal
// before a seal (each row accounted for by one journal operation that agrees with it, every
// request fingerprint recomputed, every bill and shift balanced).
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalOrderMutations.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class OriginalBusinessSourceReaders;
class PosSqlConnection;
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
  // One page of a start's walk: the costly proofs of up to `rows` more operations of the
  // journal, kept with the connection as a reconciliation keeps its own (the last page keeps the
  // source tables as well), so that the first reconciliation after the walk proves only what was
  // written since. Whether more is left;
  // false too once a reconciliation's own answers are kept, or when the readers keep nothing.
  // Reads inside the caller's handle and writes nothing; fails as the reconciliation would.
  QCoro::Task<bool> walkOriginalBusinessSourcesPage(LocalFiscalScope scope,
                                                    PosTransaction* transaction, qint64 rows);
  // The walk's last step, once its pages are done: the reconciliation itself over what they
  // kept, kept as a reconciliation keeps its answers, so that the first one after the start asks
  // again only the readers that prove every time. A refusal keeps what the pages kept and is
  // left to the act, which meets it with its own text: false then.
  QCoro::Task<bool> walkOriginalBusinessSourcesPass(LocalFiscalScope scope,
                                                    PosTransaction* transaction);

 private:
  QCoro::Task<void> reconcileOriginalBusinessSources(LocalFiscalScope scope,
                                                     PosTransaction* transaction,
                                                     OriginalSourceJournal* walked,
                                                     bool keepOnRefusal);

  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalOrderMutations& orderMutations_;
};

// The scope's source tables as this connection keeps them, amended by the rows it wrote since as
// the next reconciliation takes them, against a whole read of the same file: empty when equal,
// else the first member that differs. `amended` tells whether they were amended rather than read
// whole. For tests; runs on the connection's worker.
QString originalSourceTablesDifference(PosSqlConnection& c, const QString& scopeKey, bool* amended);

// The operations the walk of a passed reconciliation of the scope by `readers`' kind checked,
// when it is kept with the connection for the next to take; none when nothing is. For tests;
// runs on the connection's worker.
std::optional<qsizetype> originalSourcePassChecked(PosSqlConnection& c,
                                                   const OriginalBusinessSourceReaders& readers,
                                                   const QString& scopeKey);

}  // namespace pos
