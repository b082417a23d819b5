// Carries another employee's offline cash refund, whose cash a supervisor reconciled, to the
// service: its original records stored, its command captured once, a batch of its one operation
// created and uploaded, and the ingest with the supervisor's delivery history, whose answer is the
// refund's final receipt. Every key and body comes from durable local data, so a rerun after a
// lost answer sends the same requests under the same keys.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class FiscalCoreService;
class LocalFiscalIdentityRepository;
class PosTransaction;

// What the coordinator is built from; every value is fixed for its life.
struct OriginalCashRefundCarrierParts {
  // The batch body's app version.
  QString appVersion;
  PosApiClient client;
  FiscalPairingContext pairing;
  // Kept for the composition; nothing here asks it.
  std::function<bool(const QString&)> permission;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  // The composition's currency; together with the fiscal core's availability it is the test
  // every guard asks first.
  std::function<bool()> isCurrent;
  std::shared_ptr<FiscalCoreService> core;
  // Its database must be the identity repository's.
  LocalBusinessRepository business;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  // The active installation's scope when the composition was made.
  LocalFiscalScope scope;
};

// Its own failures are PosStateError or PosFormatError with fixed texts; the API client's, the
// decoders' and the repositories' errors pass through, OriginalCashRefundDependenciesPending
// among them. Nothing is retried inside a run; the caller runs `sync` again, which goes on from
// what is stored.
class OriginalCashRefundCarrierCoordinator {
 public:
  // PosStateError "Original refund carrier requires one database".
  explicit OriginalCashRefundCarrierCoordinator(OriginalCashRefundCarrierParts parts);
  ~OriginalCashRefundCarrierCoordinator();

  // The refund's final receipt. The session, pairing and authority are checked before the task
  // exists (PosStateError "Current original refund carrier pairing or authority changed");
  // callers while a run for the key is in flight share its outcome.
  QCoro::Task<OfflineOriginalCashRefundReceipt> sync(const QString& refundOperationKey);

  // Completes when the fiscal binding is still the coordinator's, read through `transaction`
  // when given (PosStateError "Original refund carrier installation changed").
  QCoro::Task<void> same(PosTransaction* transaction = nullptr);

  // What the coordinator and its runs share; defined with them.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pos
