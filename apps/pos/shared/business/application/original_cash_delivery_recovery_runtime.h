// The service behind a supervisor's reconciliation of cash deliveries whose outcome stayed
// unknown, for one paired terminal with a confirmed installation: the deliveries not confirmed,
// the signed online recovery authorization the supervisor works under, the supervisor's
// confirmation, and the archive and upload of confirmed decisions through their coordinators.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/cash_delivery_recovery_status.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

namespace pos {

class FiscalClock;
class FiscalCoreService;
class LocalBusinessRepository;
class LocalFiscalIdentityRepository;
class OriginalCashDeliveryArchiveCoordinator;
class OriginalCashRefundCarrierCoordinator;
class POSLocalDatabase;

struct OriginalCashDeliveryRecoveryParts {
  PosApiClient client;
  FiscalPairingContext pairing;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  // The business database; the identity repository must work on the same one.
  std::shared_ptr<POSLocalDatabase> database;
  QString staffNo;  // the supervisor
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
  std::function<bool()> isCurrent;  // the composition test
  FiscalConsumerImplementation implementation;
  // True while the composition is current and the session holds that permission.
  std::function<bool(const QString&)> hasPermission;
  // Over `database`, the supervisor's; with the repository it rests on in `keep`.
  std::shared_ptr<LocalBusinessRepository> business;
  std::shared_ptr<OriginalCashDeliveryArchiveCoordinator> archive;
  std::shared_ptr<OriginalCashRefundCarrierCoordinator> carrier;
  std::shared_ptr<const void> keep;
};

// What `create` composes a runtime from.
struct OriginalCashDeliveryRecoveryComposition {
  QString appVersion;
  PosApiClient client;
  FiscalPairingContext pairing;
  std::shared_ptr<POSLocalDatabase> database;
  std::function<bool(const QString&)> hasPermission;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  std::function<bool()> sessionCurrent;  // the provider's current-session test
  QString staffNo;
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
};

// Failures are PosStateErrors with fixed texts; the authority's, the key decoder's and the API
// client's errors pass through unchanged.
class OriginalCashDeliveryRecoveryRuntime {
 public:
  // PosStateError "Cash recovery must use the same installation database" unless the identity
  // and business repositories work on that database.
  explicit OriginalCashDeliveryRecoveryRuntime(OriginalCashDeliveryRecoveryParts parts);

  // The runtime of the supervisor's session over the active binding of the pairing, its
  // repositories and coordinators built for it; its currency test holds while the session,
  // the client's request scope, terminal, tokens and origin, the four permissions of a
  // reconciliation and the fiscal core hold. PosStateError "Current supervisor composition
  // changed", "Current supervisor installation unavailable", "Current recovery installation must
  // be confirmed", "Recovery installation changed during composition"; the key decoder's and the
  // API client's errors pass through.
  static QCoro::Task<std::shared_ptr<OriginalCashDeliveryRecoveryRuntime>> create(
      OriginalCashDeliveryRecoveryComposition composition);

  // The delivery of any employee's refund.
  QCoro::Task<OriginalCashDeliveryView> read(QString refundOperationKey);
  // The deliveries of the installation not confirmed, of every employee, in one transaction: at
  // most 4096 (PosStateError "Recovery history requires bounded review"); a confirmed delivery
  // is proven once with the connection, then again only when its rows are written.
  QCoro::Task<QList<OriginalCashDeliveryView>> pending();

  QCoro::Task<CashDeliveryRecoveryStatus> authorizationStatus();
  // Completes once a usable authorization is held. One exchange at a time: a caller that comes
  // while one runs shares its outcome. A request whose reply was lost stays pending and is sent
  // again under its command key; a refusal is recorded only when it answered this session.
  QCoro::Task<void> authorize();
  // The supervisor closes the unknown delivery of `view` (as last shown) in one transaction under
  // the active authorization, whose observed time rises with it. A retry after success with the
  // same command key and reason answers the confirmed view.
  QCoro::Task<OriginalCashDeliveryView> confirm(OriginalCashDeliveryView view, QString commandKey,
                                                QString reason);

  QCoro::Task<QList<OriginalCashDeliveryView>> archivePending();
  QCoro::Task<CashDeliveryArchiveStatus> archiveStatus(QString refundOperationKey);
  // The history's first page; a history past 4096 refunds is read a page at a time.
  QCoro::Task<QStringList> readHistory();
  QCoro::Task<CashDeliveryArchiveHistoryPage> readHistoryPage(qint64 page);
  QCoro::Task<OriginalCashDeliveryView> archive(OriginalCashDeliveryView view);
  QCoro::Task<OriginalCashDeliveryView> restore(QString refundOperationKey);
  // Uploads another employee's refund whose delivery the supervisor confirmed.
  QCoro::Task<OriginalCashDeliveryView> syncOriginalRefund(OriginalCashDeliveryView view);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace pos
