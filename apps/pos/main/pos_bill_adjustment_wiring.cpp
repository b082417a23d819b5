/*
 * Connects the adjustment dialog and its recovery notice to the session scope. The notice gets the
 * scope's reader of unresolved adjustments, the means to inspect a record, and a recover callback.
 * Recovering builds the dialog's services afresh, opens the dialog on the stored command and
 * finishes when it closes. Session and scope are held by guarded pointers, so callbacks that run
 * after either was destroyed find null and do nothing or answer with an empty value.
 */
#include "apps/pos/main/pos_bill_adjustment_wiring.h"

#include <QDialog>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_recovery_notice.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

namespace pos {
namespace {

// The adjustment dialog in recovery of the command; done once it closed.
QCoro::Task<> openAdjustmentRecovery(QPointer<PosSessionController> session,
                                     QPointer<PosSessionScope> scope, QWidget* context,
                                     QString lang, BillAdjustmentCommand command) {
  // The notice can stay on screen while the session or scope goes away, so both are tested again
  // when the recovery starts, before the scope is dereferenced.
  if (!session || !scope || !scope->billAdjustments() || !context) co_return;
  BillAdjustmentDialogServices services = posBillAdjustmentDialogServices(session, *scope);
  const qint64 billId = command.billId();
  const qint64 orderId = command.orderId();
  QPointer<QDialog> dialog =
      showBillAdjustmentDialog(context, std::move(services), billId, lang, orderId, command);
  // The recovery task stays unfinished while the dialog is open, so whoever awaits it can read the
  // journal again once the cashier has left the dialog.
  auto closing = posDialogFinished(dialog);
  co_await closing;
}

BillAdjustmentInspectionServices inspectionServicesOf(QPointer<PosSessionController> session,
                                                      PosSessionScope& scope) {
  BillAdjustmentInspectionServices out;
  out.repair = scope.adjustmentRepairs();
  out.journal = scope.adjustmentJournal();
  // Keeps what commandScope() returned and asks it for the context at each call, so the key
  // follows a change of context. Without a context the answer is nullopt, which is distinct from
  // an empty key.
  out.scopeKey = [commands = scope.commandScope()]() -> std::optional<QString> {
    const auto context = commands->current();
    return context ? std::optional<QString>(context->scope()) : std::nullopt;
  };
  out.staffNo = [session] { return session ? session->state().staffNo : QString(); };
  // The state object's address serves as an opaque token to compare, null once the session is
  // gone. It holds no share in the object, so it must not be cast back and read.
  out.sessionToken = [session]() -> const void* {
    return session ? session->stateObject().get() : nullptr;
  };
  return out;
}

}  // namespace

BillAdjustmentDialogServices posBillAdjustmentDialogServices(QPointer<PosSessionController> session,
                                                             PosSessionScope& scope) {
  BillAdjustmentDialogServices services;
  services.controller = scope.billAdjustments();
  // A plain lambda that returns the callee's task, so nothing reads the captured session through
  // the closure after it returns. The language is copied into the environment first, because the
  // last argument moves it away.
  services.approval = [session](QWidget* context, BillAdjustmentApprovalRequest asked,
                                QString lang) -> QCoro::Task<std::optional<QString>> {
    ManagerApprovalEnvironment environment{session, ManagerApprovalService::sourceFor(session),
                                           lang};
    CashierBenefitApprovalRequest request;
    request.operation = CashierBenefitOperation::billAdjustment;
    request.approvalType = asked.approvalType;
    request.targetType = asked.targetType;
    request.targetId = asked.targetId;
    request.amountMinor = asked.amountMinor;
    request.currency = asked.currency;
    request.reason = asked.reason;
    return requestCashierBenefitApproval(context, std::move(environment), std::move(request),
                                         std::move(lang));
  };
  return services;
}

std::function<QWidget*(qint64 orderId, QString langCode)> posBillAdjustmentRecoveryNotices(
    QPointer<PosSessionController> session, QPointer<PosSessionScope> scope) {
  // Null means there is no notice to place, so the caller must test the result. The check runs per
  // order, when the notice is asked for, and not when this factory is made.
  return [session, scope](qint64 orderId, QString lang) -> QWidget* {
    if (!session || !scope || !scope->unresolvedAdjustments()) return nullptr;
    BillAdjustmentRecoveryNoticeServices services;
    services.reads = scope->unresolvedAdjustments();
    services.inspection = inspectionServicesOf(session, *scope);
    // The coroutine behind this takes its guards, language and command by value, so it can go on
    // after the notice and this closure are destroyed.
    services.recover = [session, scope, lang](QWidget* context, BillAdjustmentCommand command) {
      return openAdjustmentRecovery(session, scope, context, lang, std::move(command));
    };
    return new OriginalBillAdjustmentRecoveryNotice(orderId, lang, std::move(services));
  };
}

}  // namespace pos
