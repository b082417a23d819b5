// Copies a confirmed cash delivery decision to the service as an archive record of the fiscal
// installation, keeps the service's receipt beside the local delivery row, and tells per refund
// how far that has come. The request is captured once in the row and every retry sends the same
// bytes under the same key; a receipt that does not match the local decision is never kept.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

namespace pos {

class FiscalCoreService;
class LocalFiscalIdentityRepository;

// What the coordinator is built from; every value is fixed for its life.
struct OriginalCashDeliveryArchiveParts {
  PosApiClient client;
  FiscalPairingContext pairing;
  // Asked for "pos.approval.approve".
  std::function<bool(const QString&)> permission;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  // The composition's currency; together with the fiscal core's availability it is the test
  // every guard asks first.
  std::function<bool()> isCurrent;
  std::shared_ptr<FiscalCoreService> core;
  // Its database is the one written here, and must be the identity repository's.
  LocalBusinessRepository business;
  QString staffNo;
  // Only the signed-in staff member's own refunds.
  bool ownHistoryOnly = false;
};

// One page of the reconciliation history, at most one read's bound of 4096 refunds.
struct CashDeliveryArchiveHistoryPage {
  QStringList keys;  // oldest first
  qint64 page = 0;   // from 0
  qint64 pages = 1;  // of the whole history, at least one
};

// Every failure of its own is a PosStateError with a fixed text; the repositories', the codecs'
// and the API client's errors (transport failures included) pass through. Every step re-checks
// the session, the pairing and the fiscal binding. It keeps nothing between calls but the runs
// in flight; it must outlive nothing, its runs keep what they need.
class OriginalCashDeliveryArchiveCoordinator {
 public:
  // PosStateError "Cash archive stores must share one installation database" when the business
  // and identity repositories work on different databases.
  explicit OriginalCashDeliveryArchiveCoordinator(OriginalCashDeliveryArchiveParts parts);
  ~OriginalCashDeliveryArchiveCoordinator();

  // The refund operation keys of the history, oldest first, each refund's owner proven on the
  // way; a history past one read's bound is read by pages (PosArgumentError for a page below 0;
  // one past the last is empty). Every read is a read transaction: a refund proven once stays
  // proven with the connection until its rows are written, and a first proof goes a few refunds
  // per short read transaction. `historyKeys` is the first page.
  QCoro::Task<QStringList> historyKeys();
  QCoro::Task<CashDeliveryArchiveHistoryPage> historyPage(qint64 page);
  // The keys of the whole history whose confirmed decision still needs archiving.
  QCoro::Task<QStringList> pendingKeys();
  // A status found once stays kept as the refund's proof does.
  QCoro::Task<CashDeliveryArchiveStatus> status(QString refundOperationKey);
  // Completes once the archive receipt is stored; an archived decision sends nothing. Callers
  // while a run for the key is in flight share its outcome.
  QCoro::Task<void> archive(QString refundOperationKey);
  // Brings the archived decision back: completes once the local row is the archived confirmed
  // decision with its receipt, a supervisor's proof verified against keys this terminal pinned
  // and kept as a historical authorization. The archive is read outside any transaction; the
  // write re-reads the refund and extends the local history only. Shared like `archive`.
  QCoro::Task<void> restore(QString refundOperationKey);

  // What the coordinator and its runs share; defined with them.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The confirmed action of an archived history of exactly three events, which the action's restore
// checks in full; PosStateError "Only complete original decisions may be restored" or "Exact
// original archive events required" before that.
OriginalCashDeliveryAction cashDeliveryActionFromArchive(const OriginalCashDeliverySource& source,
                                                         const QString& historyJson);

}  // namespace pos
