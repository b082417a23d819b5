// The business seal and its receipts: the seal of an authorization over the scope's whole
// business journal and its fiscal head, stored once and re-derived on every read (against the
// prefix digest a walk of this connection kept, while nothing it rests on changed), and the
// service's seal and inventory return receipts kept against it.
// May call: LocalFiscalBusinessClosure, LocalFiscalBusinessSourceAuthority, LocalFiscalChain,
// LocalFiscalOrderMutations, LocalFiscalRecordVerification, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"

namespace pos {

struct FiscalSealArchiveFacts;
struct FiscalSealWalkFacts;
struct FiscalSealWalkPoint;
struct FiscalSealWalkResume;
class LocalFiscalBusinessClosure;
class LocalFiscalBusinessSourceAuthority;
class LocalFiscalChain;
class LocalFiscalOrderMutations;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalBusinessSeal : private LocalFiscalFacet {
 public:
  LocalFiscalBusinessSeal(LocalFiscalFrame& frame, LocalFiscalUnsealedAuthority& unsealed,
                          LocalFiscalBusinessClosure& closure,
                          LocalFiscalBusinessSourceAuthority& sourceAuthority,
                          LocalFiscalChain& chain, LocalFiscalOrderMutations& orderMutations,
                          LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        unsealed_(unsealed),
        closure_(closure),
        sourceAuthority_(sourceAuthority),
        chain_(chain),
        orderMutations_(orderMutations),
        records_(records) {}

  // ---- Business seal and its receipts ----
  // Each opens one transaction (joined as a savepoint of the caller's); a failure stores nothing,
  // and a stored seal or receipt is never replaced or cleared.

  // The seal of the authorization over the scope's whole business journal and its fiscal head,
  // stored once; an authorization already sealed gets its stored seal back, re-derived, with
  // nothing written. Only the employee whose request obtained the authorization, in a current
  // session, may seal.
  QCoro::Task<OfflineBusinessSealCommand> prepareBusinessSeal(
      LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction = nullptr);
  // The stored seal, once the journal prefix folds again to its digest and the fiscal head it
  // names still verifies.
  QCoro::Task<OfflineBusinessSealCommand> readBusinessSeal(LocalFiscalScope scope,
                                                           QString authorizationNo,
                                                           PosTransaction* transaction = nullptr);
  // The same read of an earlier authorization's seal as history: its grant proven against the
  // keys it was granted under, whoever is signed in now (a colleague's released day).
  QCoro::Task<OfflineBusinessSealCommand> readEarlierBusinessSeal(
      LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction = nullptr);
  // Keeps the service's seal receipt, or its inventory return receipt once the seal receipt is
  // kept, against the re-derived seal; the identical receipt again writes nothing. `isCurrent`
  // and the repository's authority check are asked before and after the write.
  QCoro::Task<void> retainBusinessSealReceipt(OfflineBusinessSealCommand seal,
                                              OfflineBusinessSealReceipt receipt,
                                              FiscalCurrentCheck isCurrent,
                                              PosTransaction* transaction = nullptr);
  // The kept receipt of that kind, after the seal is re-derived; none while it is not kept.
  QCoro::Task<std::optional<OfflineBusinessSealReceipt>> businessSealReceipt(
      OfflineBusinessSealCommand seal, bool returned = false,
      PosTransaction* transaction = nullptr);

  // A page of a process's early walk: folds up to `rows` rows (whole pages of the core's fold)
  // of the scope's journal past where this connection's walks stand, and keeps where it ends, so
  // that the seal's own walk later folds only the rows after it. What only the journal's end
  // proves (its head, the reconciliation, the holds) is left to that walk. Whether rows are left.
  QCoro::Task<bool> walkBusinessSealPage(LocalFiscalScope scope, PosTransaction& transaction,
                                         qint64 rows);

 private:
  friend class SqlLocalFiscalBusinessSealAccess;  // tests only

  // An early walk's page: the rows it may fold, and whether rows were left past them.
  struct SealWalkPage {
    qint64 rows = 0;
    bool more = false;
  };

  // The one authorization row of the scope with that number, holding its envelope.
  QCoro::Task<POSFiscalAuthorizationRequest> closureArchive(LocalFiscalScope scope,
                                                            QString authorizationNo,
                                                            PosTransaction* transaction);
  // The core's cursor over the journal prefix, every operation proven on the way; without
  // `finalSequence` the whole journal, with its inventory and sources accounted for and the
  // connection's change count proving nothing was written; with it, sequences 1 to it.
  // `walked`, when given, receives what the walk learnt besides its digest. The rows up to a point
  // an earlier walk of this connection reached are not walked again while they stand as walked.
  QCoro::Task<OfflineBusinessSealCursor> businessSealPrefix(LocalFiscalScope scope,
                                                            std::optional<qint64> finalSequence,
                                                            PosTransaction& transaction,
                                                            FiscalSealWalkFacts* walked = nullptr,
                                                            SealWalkPage* page = nullptr);
  // The walk itself, going on from the newest point of `resume` it may; `reached` receives the
  // points a later walk may go on from, once every check passed. With `page`, only that page.
  QCoro::Task<OfflineBusinessSealCursor> businessSealWalk(
      LocalFiscalScope scope, std::optional<qint64> finalSequence, PosTransaction& transaction,
      FiscalSealWalkFacts& learnt, const FiscalSealWalkResume& resume,
      std::vector<std::shared_ptr<const FiscalSealWalkPoint>>& reached, SealWalkPage* page);
  // The archive a kept prefix rested on grown by the requests archived since (`written`, by id),
  // each proven as a walk proves it; none on any doubt (one of its own requests written again, a
  // failure, a duplicate), which leaves the prefix to a walk.
  QCoro::Task<std::shared_ptr<const FiscalSealArchiveFacts>> sealArchiveSince(
      LocalFiscalScope scope, std::shared_ptr<const FiscalSealArchiveFacts> facts,
      std::vector<qint64> written, PosTransaction& transaction);
  QCoro::Task<OfflineBusinessSealCommand> readBusinessSealIn(PosTransaction& transaction,
                                                             LocalFiscalScope scope,
                                                             QString authorizationNo,
                                                             bool earlier = false);
  QCoro::Task<OfflineBusinessSealCommand> prepareBusinessSealIn(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                QString authorizationNo);
  QCoro::Task<void> retainBusinessSealReceiptIn(PosTransaction& transaction,
                                                OfflineBusinessSealCommand seal,
                                                OfflineBusinessSealReceipt receipt,
                                                FiscalCurrentCheck isCurrent);

  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalBusinessClosure& closure_;
  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalChain& chain_;
  LocalFiscalOrderMutations& orderMutations_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
