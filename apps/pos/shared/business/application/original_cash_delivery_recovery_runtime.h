// The service behind a supervisor's reconciliation of cash deliveries whose outcome stayed
// unknown: the signed online recovery authorization the supervisor works under, for one paired
// terminal with a confirmed installation.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/domain/cash_delivery_recovery_status.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

namespace pos {

class FiscalClock;
class FiscalCoreService;
class LocalFiscalIdentityRepository;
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
};

// Failures are PosStateErrors with fixed texts; the authority's, the key decoder's and the API
// client's errors pass through unchanged.
class OriginalCashDeliveryRecoveryRuntime {
 public:
  // PosStateError "Cash recovery must use the same installation database" unless the identity
  // repository works on the business database.
  explicit OriginalCashDeliveryRecoveryRuntime(OriginalCashDeliveryRecoveryParts parts);

  QCoro::Task<CashDeliveryRecoveryStatus> authorizationStatus();
  // Completes once a usable authorization is held. One exchange at a time: a caller that comes
  // while one runs shares its outcome. A request whose reply was lost stays pending and is sent
  // again under its command key; a refusal is recorded only when it answered this session.
  QCoro::Task<void> authorize();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace pos
