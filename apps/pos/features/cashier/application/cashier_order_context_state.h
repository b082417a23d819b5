// The controller's part for the order context: order type, the take-away switch and the
// choosing of a table for a new ticket, with the menu item tapped before the table was chosen.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

class CashierController;

class CashierOrderContextState {
 public:
  explicit CashierOrderContextState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

  // "dine_in" or "takeaway"; a change reloads the catalogue (without waiting).
  void setOrderType(const QString& orderType);
  // The current draft becomes a take-away ticket and the menu shows; waits for the
  // catalogue of take-away when the type changed.
  QCoro::Task<> switchCurrentDraftToTakeaway();
  QCoro::Task<> addItemAsTakeaway(MenuItem item, ItemConfiguration configuration);
  // Shows the table grid to place a new ticket, remembering the tapped item when given.
  void beginTableSelectionForNewTicket(const std::optional<MenuItem>& item = std::nullopt,
                                       const ItemConfiguration& configuration = {});
  void cancelTableSelectionForNewTicket();
  QCoro::Task<> switchPendingTableSelectionToTakeaway();

  // Applies the order type; false when refused (locked, bound to a party, unknown type) or
  // unchanged.
  bool applyOrderType(const QString& orderType,
                      std::optional<CashierRightMode> rightMode = std::nullopt);
  // Adds the remembered item when the menu still sells it, else says it is unavailable.
  void resumePendingMenuItem(const PendingMenuItemIntent& intent);

  // Whether selecting `table` in `state` would drop the ticket's draft lines (or its bill
  // adjustment): a table change outside the choosing of a table for a new ticket, on a ticket
  // with draft lines. The workspace asks the cashier first when it does.
  static bool selectTableDropsDraft(const CashierState& state, const DiningTable& table);

 private:
  using Self = QPointer<CashierController>;
  static QCoro::Task<> runSwitchToTakeaway(Self self);
  static QCoro::Task<> runAddAsTakeaway(Self self, PendingMenuItemIntent intent);
  static QCoro::Task<> runPendingToTakeaway(Self self);

  CashierController& controller_;
};

}  // namespace pos
