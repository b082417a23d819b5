// Closes an offline authority with the service before its business is handed over: the business
// sealed at its durable local head, then the unused inventory returned, each receipt kept in the
// local fiscal repository before the next request, a kept receipt never asked for again.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"

namespace pos {

// The handover's full check around every request: completes, or fails with its own error.
using OfflineBusinessClosureGuard = std::function<QCoro::Task<void>()>;

// A closure interrupted anywhere is resumed by the next call: the stored seal is read back and
// each request still without a kept receipt is sent again with its stored key and body.
class OfflineBusinessClosureCoordinator {
 public:
  OfflineBusinessClosureCoordinator(PosApiClient client, LocalFiscalScope scope, qint64 terminalNo,
                                    std::shared_ptr<SqlLocalFiscalRepository> repository,
                                    FiscalCurrentCheck isCurrent,
                                    OfflineBusinessClosureGuard guard);

  // The kept inventory return receipt of the authorization, after sealing and returning what is
  // not kept yet. Callers for the authorization whose closure is running share its outcome;
  // another authorization meanwhile fails with PosStateError "Another original authority closure
  // is in flight". PosStateError "Current original closure pairing unavailable" before any step
  // while the session, the terminal or the service address is not the scope's.
  QCoro::Task<OfflineBusinessSealReceipt> closeOriginalAuthority(QString authorizationNo);

  // What the coordinator and its running closure share; defined with them.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pos
