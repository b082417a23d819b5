/*
 * Binds the operations of one cashier controller to the callbacks of a CashierTicketCommands. The
 * callbacks hold the controller through a QPointer and hand it to free coroutines, which test it
 * before use, so a command run after the controller is gone ends without effect. The awaited
 * operations' outcomes are not returned to the caller.
 */
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"

#include <QPointer>

#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"
#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// The parameters are taken by value so that the coroutine frame owns them while it is suspended;
// the callbacks then outlive the std::function call that started the submission.
QCoro::Task<> submitThroughEngine(QPointer<CashierController> controller,
                                  CashierBenefitApprove approve, CashierCapacityConfirm capacity) {
  if (!controller) co_return;
  // The panel's capacity question asks for a reason only; the service's mode stays with the
  // engine, which sends once more with the reason.
  OrderCapacityConfirm confirm;
  // An empty capacity callback leaves confirm empty too. Wrapping it regardless would hide that
  // from the engine and throw std::bad_function_call once the question is asked.
  if (capacity)
    confirm = [capacity](OrderCapacityConfirmation) -> QCoro::Task<std::optional<QString>> {
      return capacity();
    };
  QCoro::Task<> sending = controller->submission().submitOrder(std::move(approve), confirm);
  co_await std::move(sending);
}

QCoro::Task<> adjustThroughEngine(QPointer<CashierController> controller, QString token,
                                  TicketLine line, OrderItemAdjustmentRequest request) {
  if (!controller) co_return;
  QCoro::Task<> sending = controller->itemAdjustments().adjustSubmittedLine(
      std::move(token), std::move(line), std::move(request));
  co_await std::move(sending);
}

QCoro::Task<> refreshPreview(QPointer<CashierController> controller, bool append) {
  // A null result covers two cases, a controller that is gone and a benefits object that does not
  // implement CashierBenefitPreviewState; both end the refresh quietly.
  auto* previews =
      controller ? dynamic_cast<CashierBenefitPreviewState*>(controller->benefits()) : nullptr;
  if (!previews) co_return;
  if (append) {
    QCoro::Task<bool> refreshing = previews->refreshAppendPreview();
    co_await std::move(refreshing);
  } else {
    // Only for a new ticket with draft lines, signed in and not submitting.
    QCoro::Task<bool> refreshing =
        CashierBenefitOperations(controller.data()).refreshNewOrderPreview();
    // The bool result is dropped, so whoever awaits the command learns that the refresh ended, not
    // how.
    co_await std::move(refreshing);
  }
}

}  // namespace

CashierTicketCommands cashierEngineTicketCommands(CashierController* controller) {
  CashierTicketCommands commands;
  // Without a controller all commands stay empty, which callers read as unavailable.
  if (!controller) return commands;
  const QPointer<CashierController> engine(controller);
  commands.submitOrder = [engine](CashierBenefitApprove approve, CashierCapacityConfirm capacity) {
    return submitThroughEngine(engine, std::move(approve), std::move(capacity));
  };
  commands.adjustSubmittedLine = [engine](QString token, TicketLine line,
                                          OrderItemAdjustmentRequest request) {
    return adjustThroughEngine(engine, std::move(token), std::move(line), std::move(request));
  };
  commands.refreshNewOrderPreview = [engine] { return refreshPreview(engine, false); };
  commands.refreshAppendPreview = [engine] { return refreshPreview(engine, true); };
  return commands;
}

QString cashierCommandUnavailableText(QStringView langCode) {
  return posAdhocTextForLang(langCode, QStringLiteral("Not available on this terminal yet."),
                             QStringLiteral("Todavía no está disponible en este terminal."),
                             QStringLiteral("此终端暂不支持此功能。"),
                             {.zhTW = QStringLiteral("此終端暫不支援此功能。")});
}

}  // namespace pos
