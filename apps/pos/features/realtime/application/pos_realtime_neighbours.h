// What the realtime controller asks of its neighbours in the session: the cashier's language
// and reloads, the server print dispatcher and printer health. Each is reached through a
// getter, since a neighbour may not exist (yet) when the controller needs it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class PosRealtimeCashier {
 public:
  virtual ~PosRealtimeCashier() = default;
  // The cashier's current language code.
  virtual QString langCode() const = 0;
  // Reloads the catalogue from the service, bypassing the cache; not awaited.
  virtual void reloadCatalogBypassingCache() = 0;
  // Reloads the restaurant's tables (a call during a reload shares it); not awaited.
  virtual void refreshTables() = 0;
};

class PosRealtimePrintDispatcher {
 public:
  virtual ~PosRealtimePrintDispatcher() = default;
  // Runs `refreshPrinterConfiguration` when given (its failure ignored), then claims the
  // service's pending print jobs of this terminal and dispatches them; fails when the claim
  // fails.
  virtual QCoro::Task<> recoverPendingJobs(
      PosApiClient client, std::function<QCoro::Task<>()> refreshPrinterConfiguration) = 0;
};

class PosRealtimePrinterHealth {
 public:
  virtual ~PosRealtimePrinterHealth() = default;
  // Re-probes every printable profile; a call during a refresh is folded into it.
  virtual void refresh() = 0;
};

}  // namespace pos
