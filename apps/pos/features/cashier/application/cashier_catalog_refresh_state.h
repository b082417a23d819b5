// The controller's part that keeps the catalogue of the cashier state in step with the
// service: the cached menus shown at once, the snapshot that tells whether they are still
// current, the menus downloaded when not, the revalidation a few seconds later, and the
// single-flight refresh of the tables. A load that no longer fits the controller's session
// or catalogue context writes nothing.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/data/pos_shared_run.h"
#include "apps/pos/features/cashier/application/cashier_timers.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

class CashierController;
class PosApiClient;

// Which catalogue the cashier sells from; compared field by field.
struct CashierCatalogContext {
  qint64 areaId = 0;
  QString langCode;
  QString orderType;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  bool operator==(const CashierCatalogContext&) const = default;
};

class CashierCatalogRefreshState {
 public:
  explicit CashierCatalogRefreshState(CashierController& controller);
  ~CashierCatalogRefreshState();

  // Loads the catalogue of the current context: the cached copy when the screen has nothing
  // usable, then the snapshot and the tables, and the menus unless the cache still matches
  // (or `forceRefresh`). Calls during a load share it and add one more load for the newest
  // context. Completes when the load that serves this call is over; never fails. Nothing
  // without an API client or a restaurant.
  QCoro::Task<> loadCatalog(bool forceRefresh = false);
  // Stops the catalogue and table work of the current build: timer, pending and running
  // loads (they end without effect) and what was loaded.
  void disposeCatalogRefresh();

  // Reads the tables again. Calls during a refresh share it and add one more refresh; an
  // older answer never replaces a newer one. Failures go to the state (`tableRefreshError`);
  // the task fails only with an unexpected error.
  QCoro::Task<> refreshTables();

  // The dining area the catalogue of `state` is for: that of its selected dine-in table
  // when the table is among its tables, else 0.
  static qint64 catalogAreaId(const CashierState& state);
  // `state` showing `catalog`: the selected table checked against its tables, the lines
  // renamed into its language and its currency taken (both kept while a recovery is
  // pending), the category selection kept when it still exists, the status ready.
  static CashierState catalogState(const CashierCatalog& catalog, const CashierState& state);
  // `state` with its selected table of a new dine-in ticket corrected against `tables`.
  static CashierState reconcileSelectedTableContext(const CashierState& state,
                                                    const QList<DiningTable>& tables);

 private:
  // One load or table refresh to run, as the controller stood when it was asked for.
  struct Request {
    CashierCatalogContext context;
    std::shared_ptr<const PosApiClient> client;
    PosSessionIdentity identity;  // the session (and its client's scope) that asked
    QString currency;
    qint64 refreshGeneration = 0;
    qint64 catalogGeneration = 0;
    bool forceRefresh = false;
  };
  using Self = QPointer<CashierController>;

  CashierCatalogContext currentContext() const;
  std::optional<Request> request(bool forceRefresh) const;
  // The request's session, client and refresh generation are still the controller's.
  bool sameSession(const Request& request) const;
  // As sameSession, and the request's catalogue context is still the one asked for.
  bool isCurrent(const Request& request) const;
  bool hasUsableCatalog(const Request& request) const;
  void applyCatalog(const CashierCatalog& catalog);
  // A failed load: the catalogue shown stays (refresh-failed text) or the status is error;
  // another try in 30 s.
  void failLoad(const Request& request);
  // (Re)arms the revalidation: the snapshot's time less its server time, within 5..30 s;
  // 30 s without both. Nothing outside `authenticated`.
  void scheduleCatalogRevalidation(const std::optional<QString>& nextRevalidateAt,
                                   const std::optional<QString>& serverTime);

  static QCoro::Task<bool> drainCatalog(Self self, qint64 generation);
  static QCoro::Task<> refreshCatalog(Self self, Request request);
  static QCoro::Task<bool> drainTables(Self self, qint64 generation);
  static QCoro::Task<> refreshTableFacts(Self self, Request request);

  CashierController& controller_;
  std::unique_ptr<CashierTimers::Timer> revalidationTimer_;
  std::optional<PosSharedRun<bool>> catalogRun_;
  std::optional<Request> pendingCatalog_;
  std::optional<PosSharedRun<bool>> tableRun_;
  std::optional<Request> pendingTables_;
  std::optional<CashierCatalogContext> requestedContext_;
  std::optional<CashierCatalogContext> loadedContext_;
  qint64 refreshGeneration_ = 0;
  qint64 catalogGeneration_ = 0;
  qint64 tableRefreshSequence_ = 0;
  qint64 appliedTableRefreshSequence_ = 0;
  std::shared_ptr<const nlohmann::ordered_json> lastTablesResponse_;
};

}  // namespace pos
