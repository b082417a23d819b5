// Hands the offline business of the installation's current authorization over to the service:
// the control row begun or resumed, the business seal attached, every operation of the frozen
// prefix proven to hold its verified final receipt, the local authority closed, then prepare,
// acknowledge and release, each receipt kept before the next request is sent.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// What the runtime answers for the run: whether its employee, pairing and session are still
// current; whether the current employee holds a permission; and the online command barrier,
// which fails while an online command of the terminal is unacknowledged. The barrier is given
// the run's open transaction when there is one (else null) and reads the journals through it.
struct OfflineCloudHandoverRuntime {
  std::function<bool()> isCurrent;
  std::function<bool(const QString&)> hasPermission;
  std::function<QCoro::Task<void>(PosTransaction*)> onlineBarrier;
};

// Every run starts from what the journal holds: an interrupted one resends the first stage
// without a kept receipt under its stored key and body, and a released handover is returned
// without a request.
class OfflineCloudHandoverCoordinator {
 public:
  // `readers` none: the product's readers.
  OfflineCloudHandoverCoordinator(PosApiClient client,
                                  std::shared_ptr<LocalFiscalIdentityRepository> identity,
                                  FiscalPairingContext pairing, LocalFiscalScope scope,
                                  QString staffNo,
                                  std::shared_ptr<SqlLocalFiscalRepository> repository,
                                  OfflineCloudHandoverRuntime runtime,
                                  std::shared_ptr<OriginalBusinessReaders> readers = nullptr);

  // The kept "released" receipt. Callers while a run is in flight share its outcome; the next
  // call after it ends starts a new run.
  QCoro::Task<OfflineCloudHandoverReceipt> handOver();

  // What the coordinator and its run share; defined with them.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pos
