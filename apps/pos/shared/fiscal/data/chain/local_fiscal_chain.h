// The chain and the business authority it proves: the whole chain of an installation's original
// records walked again (complete, each record verified, numbered in its series, naming the record
// before it) against the head and the series counters, the first walk of a process run early,
// the business permissions a signed grant carries, and every check a business transaction makes
// before its body.
// May call: LocalFiscalRecordVerification, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain_proof.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalChain : private LocalFiscalFacet {
 public:
  LocalFiscalChain(LocalFiscalFrame& frame, LocalFiscalRecordVerification& records,
                   LocalFiscalUnsealedAuthority& unsealed)
      : LocalFiscalFacet(frame), records_(records), unsealed_(unsealed) {}

  // ---- Chain audit and business authority ----

  // Every check a business transaction makes before its body (the installation not suspended,
  // the stored grant of the current employee, no seal, the permissions, the archived catalogue,
  // the whole chain, a trusted time, the employee again, no seal again), without opening a
  // transaction and without writing: for callers that must know before acting outside the
  // database. A later business transaction repeats every check.
  QCoro::Task<void> checkCurrentBusinessAuthority(LocalFiscalScope scope, QSet<QString> permissions,
                                                  PosTransaction* transaction = nullptr);

  // ---- The first walk of the chain ----

  // Starts the whole walk of the scope's chain on this database unless one is running: every
  // record verified through the core, a page at a time with no transaction held between pages,
  // so other work on the database goes on. Returns at once; the walk outlives this repository.
  // A business transaction, commit or authority check of any repository over the database that
  // is called without a caller's transaction first waits for it (see chainNotice), then walks
  // only what the walk left; a walk that fails leaves the act to walk again and meet the
  // failure with its own text. Called when the repository of a process's business acts opens.
  void startChainWalk(LocalFiscalScope scope);
  // Whether a walk that startChainWalk started is running for the scope on this database.
  bool isChainWalkRunning(const LocalFiscalScope& scope) const;
  // Waits for that walk, if one is running, telling chainNotice unless `quietly` (a walk of
  // its own that follows it, not an act that waits).
  QCoro::Task<void> awaitChainWalk(LocalFiscalScope scope, bool quietly = false);

  // ---- For the facets that act on the chain ----

  // PosStateError "Signed offline business permission is missing" unless the set is not empty
  // and the grant carries every word of it; the grant's scope must be this implementation's.
  void requireBusinessCapabilities(const FiscalVerifiedGrant& grant,
                                   const QSet<QString>& permissions) const;
  // The number of the installation's records, once the whole chain is proven again: complete,
  // each record verified, numbered in its series, naming the record before it, and agreeing
  // with the head and the series counters.
  QCoro::Task<qint64> audit(LocalFiscalScope scope, POSFiscalInstallation installation,
                            PosTransaction* transaction);
  // `start` once the first walk of the scope's chain has ended; at once inside a caller's
  // transaction (the walk's pages would wait for it).
  template <class R>
  QCoro::Task<R> afterChainWalk(LocalFiscalScope scope, PosTransaction* transaction,
                                std::function<QCoro::Task<R>()> start);

 private:
  friend class SqlLocalFiscalRepositoryAccess;  // tests only

  // The newest record is the one the installation head describes, and verifies.
  QCoro::Task<void> verifyHead(LocalFiscalScope scope, POSFiscalInstallation installation,
                               PosTransaction* transaction);
  // The audit of a caller without a transaction, over one state of the file: its statements run
  // one by one, so a commit may land between two pages; a walk that fails while the head moved
  // is walked once more inside a read transaction. The installation row it proved.
  // The records after `walk` walked with every check, then the head and the counters; where the
  // walk reached.
  QCoro::Task<FiscalChainProof> auditWalk(LocalFiscalScope scope,
                                          POSFiscalInstallation installation,
                                          std::vector<POSFiscalSery> series, FiscalChainProof walk,
                                          PosTransaction* transaction);
  QCoro::Task<POSFiscalInstallation> auditOneState(LocalFiscalScope scope,
                                                   POSFiscalInstallation installation);
  QCoro::Task<POSFiscalInstallation> auditedInstallationIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope);
  // A chain of its own for the first walk, over a copy of the frame, so the walk may outlive the
  // repository that started it.
  std::shared_ptr<LocalFiscalChain> walkingCopy() const;
  // The first walk on `self`, a copy of the chain that started it, so it may outlive it.
  static QCoro::Task<void> runChainWalk(std::shared_ptr<LocalFiscalChain> self,
                                        LocalFiscalScope scope);

  LocalFiscalRecordVerification& records_;
  LocalFiscalUnsealedAuthority& unsealed_;
  qint64 auditPageRecords_ = 256;  // records read by one statement of the audit
};

template <class R>
QCoro::Task<R> LocalFiscalChain::afterChainWalk(LocalFiscalScope scope, PosTransaction* transaction,
                                                std::function<QCoro::Task<R>()> start) {
  if (!transaction) {
    auto waiting = awaitChainWalk(scope);
    co_await waiting;
  }
  auto starting = start();
  if constexpr (std::is_void_v<R>) {
    co_await starting;
  } else {
    R value = co_await starting;
    co_return value;
  }
}

}  // namespace pos
