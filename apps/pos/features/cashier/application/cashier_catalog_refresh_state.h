// The controller's part that keeps the catalogue of the cashier state in step with the
// service, and the step that puts a catalogue into the state.
#pragma once

#include <QCoroTask>
#include <QList>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

class CashierController;

class CashierCatalogRefreshState {
 public:
  explicit CashierCatalogRefreshState(CashierController& controller) : controller_(controller) {}

  // Loads the catalogue of the current context from the cache and the service. Never fails.
  // The service's catalogue comes with the catalogue loading; until then nothing is loaded.
  QCoro::Task<> loadCatalog(bool forceRefresh = false);
  // Stops the catalogue work of the current build.
  void disposeCatalogRefresh();

  // `state` showing `catalog`: the selected table checked against its tables, the lines
  // renamed into its language and its currency taken (both kept while a recovery is
  // pending), the category selection kept when it still exists, the status ready.
  static CashierState catalogState(const CashierCatalog& catalog, const CashierState& state);
  // `state` with its selected table of a new dine-in ticket corrected against `tables`.
  static CashierState reconcileSelectedTableContext(const CashierState& state,
                                                    const QList<DiningTable>& tables);

 private:
  CashierController& controller_;
};

}  // namespace pos
