/*
 * Carries the cashier from a loaded order into append mode or into a new order on the same table,
 * and back out of append mode. Both coroutines note the loaded order's id, suspend while the
 * controller prepares or the cashier answers, and then check the widget, the controller and the id
 * again before acting. The controller keeps the ticket state and makes the changes; this code only
 * orders the steps.
 */
#include "apps/pos/features/cashier/presentation/dialogs/order_continuation_flow.h"

#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// An empty function counts as a disabled channel, as does any state other than enabled.
bool channelEnabled(const CashierChannelFeature& channel, const QString& orderType) {
  return channel && channel(orderType) == POSFeatureState::enabled;
}

}  // namespace

QCoro::Task<bool> continueCurrentTicket(QPointer<QWidget> context,
                                        QPointer<CashierController> controller,
                                        CashierChannelFeature channel) {
  if (!context || !controller) co_return false;
  const CashierState& start = controller->state();
  if (start.appendOrderId < 1 || start.appendModeActive || start.submitting) co_return false;
  // These values are copied because the code below suspends: the state behind the reference may
  // have changed, or the controller may be gone, by the time they are used.
  const qint64 loadedOrderId = start.appendOrderId;
  const QString orderType = start.orderType;
  const QString lang = start.langCode;
  const OrderContinuation continuation = start.orderContinuation();
  if (continuation == OrderContinuation::newSameTable && !channelEnabled(channel, orderType))
    co_return false;
  const bool prepared = co_await controller->continuation().prepareOrderContinuation(continuation);
  if (!prepared || !context || !controller) co_return false;
  switch (continuation) {
    case OrderContinuation::blocked:
      co_return false;
    case OrderContinuation::append: {
      controller->enterAppendMode();
      const CashierState& now = controller->state();
      // enterAppendMode's outcome is read back from the state, so true is returned only if the
      // mode is really on with an order id above zero.
      co_return now.appendModeActive&& now.appendOrderId > 0;
    }
    case OrderContinuation::newSameTable:
      break;
  }
  CashierPlainAlert alert;
  alert.title = posT(lang, "ticket.new_same_table");
  alert.message = posT(lang, "ticket.new_same_table_confirm");
  alert.cancelLabel = posT(lang, "common.cancel");
  alert.confirmLabel = posT(lang, "common.confirm");
  alert.objectName = QStringLiteral("new-same-table-confirm");
  QCoro::Task<bool> asking = cashierAskPlainAlert(context, std::move(alert));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !context || !controller) co_return false;
  // The ticket or the channel setting may have changed while the question was open, so a
  // confirmation given for one order is not applied to another.
  if (controller->state().appendOrderId != loadedOrderId || !channelEnabled(channel, orderType))
    co_return false;
  const bool started = co_await controller->continuation().startNewOrderOnSameTable();
  co_return started;
}

QCoro::Task<> cancelCurrentAppend(QPointer<QWidget> context,
                                  QPointer<CashierController> controller) {
  if (!context || !controller) co_return;
  const CashierState& start = controller->state();
  if (start.submitting) co_return;
  const qint64 loadedOrderId = start.appendOrderId;
  // With no pending lines nothing would be lost, so the question is skipped and append mode ends
  // at once.
  if (!start.pendingLines().isEmpty()) {
    CashierPlainAlert alert;
    alert.message = posT(start.langCode, "ticket.append_cancel_confirm");
    alert.cancelLabel = posT(start.langCode, "common.cancel");
    alert.confirmLabel = posT(start.langCode, "common.confirm");
    alert.objectName = QStringLiteral("append-cancel-confirm");
    QCoro::Task<bool> asking = cashierAskPlainAlert(context, std::move(alert));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !context || !controller) co_return;
  }
  if (controller->state().appendOrderId == loadedOrderId) controller->cancelAppendMode();
}

}  // namespace pos
