/*
 * Fills the dialog slots of the cashier workspace with callables that open the item dialogs. Each
 * ticket command captures a QPointer to the cashier controller and passes it to a coroutine, which
 * checks it before reading the state. An adjustment collects currency, language and session
 * settings as it opens, so later changes to them do not reach a dialog already shown. When the
 * controller has gone, no dialog opens: the adjustment answers nullopt and the other two simply
 * end.
 */
#include "apps/pos/features/cashier/presentation/dialogs/cashier_item_dialog_commands.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/dialogs/item_spec_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_item_adjustment_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/split_checkout_dialog.h"

namespace pos {
namespace {

// Without a session the time zone, cutover and format fields keep the defaults of
// OrderItemAdjustmentSettings; currency and language are filled in either way.
OrderItemAdjustmentSettings adjustmentSettingsOf(const CashierController& cashier) {
  OrderItemAdjustmentSettings settings;
  settings.currency = cashier.state().currency;
  settings.langCode = cashier.state().langCode;
  if (const PosSessionController* session = cashier.session()) {
    const PosSessionState& state = session->state();
    settings.timeZone = state.timezone;
    settings.cutoverTime = state.businessDayCutoverTime;
    settings.dateFormat = state.effectiveDateFormat;
    settings.timeFormat = state.effectiveTimeFormat;
  }
  return settings;
}

QCoro::Task<std::optional<OrderItemAdjustmentRequest>> askItemAdjustment(
    QPointer<CashierController> cashier, QWidget* screen, OrderItemAdjustmentAction action,
    TicketLine line) {
  if (!cashier) co_return std::nullopt;
  OrderItemAdjustmentSettings settings = adjustmentSettingsOf(*cashier);
  auto asking = showOrderItemAdjustmentDialog(screen, action, std::move(line), std::move(settings));
  std::optional<OrderItemAdjustmentRequest> request = co_await std::move(asking);
  co_return request;
}

QCoro::Task<> explainBlockedAdjustment(QPointer<CashierController> cashier, QWidget* screen) {
  if (!cashier) co_return;
  // The language is copied out before the wait, so nothing here touches the controller while the
  // dialog is open.
  const QString lang = cashier->state().langCode;
  co_await showOrderItemAdjustmentBlockedDialog(screen, lang);
}

// Carries no answer: the coroutine ends as soon as showSplitCheckoutDialog returns.
QCoro::Task<> openSplitPreview(QPointer<CashierController> cashier, QWidget* screen) {
  if (cashier) showSplitCheckoutDialog(screen, cashier->state());
  co_return;
}

}  // namespace

void installCashierItemSpecDialog(CashierWorkspaceContext& context) {
  context.itemSpecDialog = showItemSpecDialog;
}

void installCashierItemDialogCommands(CashierTicketCommands& commands,
                                      QPointer<CashierController> cashier) {
  commands.itemAdjustmentDialog = [cashier](QWidget* screen, OrderItemAdjustmentAction action,
                                            TicketLine line) {
    return askItemAdjustment(cashier, screen, action, std::move(line));
  };
  commands.itemAdjustmentBlockedDialog = [cashier](QWidget* screen) {
    return explainBlockedAdjustment(cashier, screen);
  };
  commands.demoSplitDialog = [cashier](QWidget* screen) {
    return openSplitPreview(cashier, screen);
  };
}

}  // namespace pos
