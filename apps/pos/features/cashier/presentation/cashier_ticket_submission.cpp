/*
 * Asks what must be settled before a ticket is sent, then calls the submission callback from the
 * context. The order-context step comes first when used and ends in the open-shift guard, which is
 * the one place that calls submitOrder. Both coroutines own their context by value and test its
 * guarded pointers again after waiting, because the panel or controller can be destroyed while a
 * dialog is open.
 */
#include "apps/pos/features/cashier/presentation/cashier_ticket_submission.h"

#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

CashierConfirmRequest openShiftRequiredQuestion(QStringView lang) {
  CashierConfirmRequest request;
  request.title = posAdhocTextForLang(
      lang, QStringLiteral("No open shift"), QStringLiteral("No hay turno abierto"),
      QStringLiteral("没有已开班次"), {.zhTW = QStringLiteral("沒有已開班次")});
  request.message = posAdhocTextForLang(
      lang,
      QStringLiteral(
          "Open a shift before processing orders or payments. The current ticket will be kept."),
      QStringLiteral("Abra un turno antes de procesar pedidos o pagos. Se conservará el ticket "
                     "actual."),
      QStringLiteral("处理订单或付款前请先开班。当前单据将保留。"),
      {.zhTW = QStringLiteral("處理訂單或付款前請先開班。目前單據將保留。")});
  request.cancelLabel = posT(lang, "common.cancel");
  request.confirmLabel = posT(lang, "settlement.go_open_shift");
  request.icon = QStringLiteral("clock");
  request.confirmIcon = QStringLiteral("play");
  return request;
}

// Free coroutines, not coroutine lambdas: their arguments live in the frame.
QCoro::Task<std::optional<QString>> askBenefitApproval(QPointer<QWidget> screen,
                                                       CashierDialogs* dialogs,
                                                       CashierBenefitApprovalRequest request,
                                                       QString lang) {
  // A closed panel counts as no approval: nullopt is returned and dialogs is not touched.
  if (!screen) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking =
      dialogs->requestBenefitApproval(screen, std::move(request), lang);
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

QCoro::Task<std::optional<QString>> askCapacityConfirmation(QPointer<QWidget> screen,
                                                            CashierDialogs* dialogs) {
  if (!screen) co_return std::nullopt;
  std::optional<QString> reason = co_await dialogs->requestOrderCapacityConfirmation(screen);
  co_return reason;
}

}  // namespace

// Runs in a fixed order: check the pointers, refresh a loading shift, require an open shift, then
// submit. The demo session skips the shift steps and so may come without a shift controller.
QCoro::Task<> cashierSubmitWithOpenShiftGuard(CashierSubmissionContext context) {
  if (!context.screen || !context.controller || !context.dialogs) co_return;
  if (!context.demoSession) {
    if (!context.shifts) co_return;
    // While the shift is still loading, isOpen() may not reflect the real shift yet, so the
    // refresh is awaited before judging. Otherwise a cashier with an open shift could be told to
    // open one.
    if (context.shifts->state().loading) {
      co_await context.shifts->refresh();
      if (!context.screen || !context.controller || !context.shifts) co_return;
    }
    if (!context.shifts->state().isOpen()) {
      // Drops an earlier submission error first, so that it does not stand beside the shift
      // question.
      context.controller->clearSubmitError();
      if (!context.screen) co_return;
      const QString lang = context.controller->state().langCode;
      CashierConfirmRequest question = openShiftRequiredQuestion(lang);
      QCoro::Task<bool> asking = context.dialogs->confirm(context.screen, std::move(question));
      const bool open = co_await std::move(asking);
      // Opening a shift does not resume the submission. The coroutine ends either way, and the
      // cashier sends the ticket again.
      if (open && context.screen) co_await context.dialogs->showOpenShiftDialog(context.screen);
      co_return;
    }
  }
  // Without the engine's submission nothing is sent; the button says why.
  if (!context.submitOrder) co_return;
  // The callbacks below may run long after this point, so they capture copies rather than the
  // context: a QPointer that turns null with the panel, and the raw dialogs pointer, which is used
  // only after that check.
  const QPointer<QWidget> screen = context.screen;
  CashierDialogs* dialogs = context.dialogs;
  const QString lang = context.controller->state().langCode;
  CashierBenefitApprove approve = [screen, dialogs, lang](CashierBenefitApprovalRequest request) {
    return askBenefitApproval(screen, dialogs, std::move(request), lang);
  };
  CashierCapacityConfirm capacity = [screen, dialogs] {
    return askCapacityConfirmation(screen, dialogs);
  };
  QCoro::Task<> sending = context.submitOrder(std::move(approve), std::move(capacity));
  co_await std::move(sending);
}

// Choosing a table starts the selection and stops; choosing take-away converts the draft and goes
// on to the guarded submission.
QCoro::Task<> cashierResolveOrderContextAndSubmit(CashierSubmissionContext context,
                                                  bool dineInEnabled, bool takeawayEnabled) {
  if (!context.screen || !context.controller || !context.dialogs) co_return;
  const QString lang = context.controller->state().langCode;
  const std::optional<OrderContextResolution> answer =
      co_await context.dialogs->resolveOrderContext(context.screen, dineInEnabled, takeawayEnabled,
                                                    lang);
  // No answer means the question was dismissed: the draft keeps its context and nothing is sent.
  if (!answer || !context.screen || !context.controller) co_return;
  if (*answer == OrderContextResolution::selectTable) {
    context.controller->orderContext().beginTableSelectionForNewTicket();
    co_return;
  }
  co_await context.controller->orderContext().switchCurrentDraftToTakeaway();
  // The switch is awaited and reports no result here, so the state is read afresh; a draft that
  // still cannot be submitted stops before the shift guard.
  if (!context.screen || !context.controller || !context.controller->state().canSubmit()) co_return;
  co_await cashierSubmitWithOpenShiftGuard(std::move(context));
}

}  // namespace pos
