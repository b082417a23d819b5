#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QCoro::Task<> CashierCatalogRefreshState::loadCatalog(bool forceRefresh) {
  (void)forceRefresh;
  co_return;
}

void CashierCatalogRefreshState::disposeCatalogRefresh() {
  // No catalogue work runs yet: no timer, no load in flight.
}

CashierState CashierCatalogRefreshState::catalogState(const CashierCatalog& catalog,
                                                      const CashierState& state) {
  const CashierState reconciled = reconcileSelectedTableContext(state, catalog.tables);
  CashierStateChange change;
  // While a recovery is pending its lines and currency are what will be sent.
  if (!reconciled.submissionRecoveryPending && !reconciled.loadedBenefitRecoveryPending()) {
    change.lines = TicketLines(localizeTicketLinesForCatalog(reconciled.lines, catalog));
    change.currency = catalog.currency;
  }
  const auto hasCategory = [&](const QString& id) {
    for (const MenuCategory& category : catalog.categories)
      if (category.id == id) return true;
    return false;
  };
  if (hasCategory(reconciled.selectedCategoryId))
    change.selectedCategoryId = reconciled.selectedCategoryId;
  else if (hasCategory(QStringLiteral("__all__")))
    change.selectedCategoryId = QStringLiteral("__all__");
  else if (catalog.categories.isEmpty())
    change.selectedCategoryId = QString();
  else
    change.selectedCategoryId = catalog.categories.first().id;
  change.categories = catalog.categories;
  change.items = catalog.items;
  change.tables = catalog.tables;
  change.catalogStatus = CatalogStatus::ready;
  change.catalogError = QString();
  return reconciled.copyWith(change);
}

CashierState CashierCatalogRefreshState::reconcileSelectedTableContext(
    const CashierState& state, const QList<DiningTable>& tables) {
  if (state.submissionRecoveryPending || state.loadedBenefitRecoveryPending() ||
      state.orderType != QLatin1String("dine_in") || state.selectedTableId <= 0 ||
      state.appendOrderId >= 1)
    return state;
  const DiningTable* table = nullptr;
  for (const DiningTable& candidate : tables) {
    if (candidate.tableId == state.selectedTableId) {
      table = &candidate;
      break;
    }
  }
  const auto text = [&](const char* key) { return posT(state.langCode, QLatin1String(key)); };
  if (state.selectedTableSessionPartyId >= 1 &&
      (!table || table->sessionId != state.selectedTableSessionId))
    return state.copyWith({.submitError = text("ticket.append_context_unavailable")});
  const auto unselected = [&](const char* errorKey) {
    return state.copyWith({.tableName = text("ticket.no_table"),
                           .rightMode = CashierRightMode::tables,
                           .selectedTableId = 0,
                           .selectedTableSessionId = 0,
                           .submitError = text(errorKey),
                           .selectingTableForNewTicket = state.hasPendingLine()});
  };
  if (!table) return unselected("ticket.select_table_first");
  if (table->sessionId == state.selectedTableSessionId) return state;
  if (!table->canStartNewTicket()) return unselected("ticket.table_occupied_for_new_order");
  CashierStateChange change{.tableName = table->name, .selectedTableSessionId = 0};
  if (table->guestCount >= 1) change.guestCount = table->guestCount;
  return state.copyWith(change);
}

}  // namespace pos
