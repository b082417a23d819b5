#include "apps/pos/main/pos_bill_adjustment_wiring.h"

#include <QDialog>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_recovery_notice.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

namespace pos {
namespace {

// The adjustment dialog in recovery of the command; done once it closed.
QCoro::Task<> openAdjustmentRecovery(QPointer<PosSessionScope> scope, QWidget* context,
                                     QString lang, BillAdjustmentCommand command) {
  if (!scope || !scope->billAdjustments() || !context) co_return;
  BillAdjustmentDialogServices services;
  services.controller = scope->billAdjustments();
  const qint64 billId = command.billId();
  const qint64 orderId = command.orderId();
  QPointer<QDialog> dialog =
      showBillAdjustmentDialog(context, std::move(services), billId, lang, orderId, command);
  auto closing = posDialogFinished(dialog);
  co_await closing;
}

BillAdjustmentInspectionServices inspectionServicesOf(QPointer<PosSessionController> session,
                                                      PosSessionScope& scope) {
  BillAdjustmentInspectionServices out;
  out.repair = scope.adjustmentRepairs();
  out.journal = scope.adjustmentJournal();
  out.scopeKey = [commands = scope.commandScope()]() -> std::optional<QString> {
    const auto context = commands->current();
    return context ? std::optional<QString>(context->scope()) : std::nullopt;
  };
  out.staffNo = [session] { return session ? session->state().staffNo : QString(); };
  out.sessionToken = [session]() -> const void* {
    return session ? session->stateObject().get() : nullptr;
  };
  return out;
}

}  // namespace

std::function<QWidget*(qint64 orderId, QString langCode)> posBillAdjustmentRecoveryNotices(
    QPointer<PosSessionController> session, QPointer<PosSessionScope> scope) {
  return [session, scope](qint64 orderId, QString lang) -> QWidget* {
    if (!session || !scope || !scope->unresolvedAdjustments()) return nullptr;
    BillAdjustmentRecoveryNoticeServices services;
    services.reads = scope->unresolvedAdjustments();
    services.inspection = inspectionServicesOf(session, *scope);
    services.recover = [scope, lang](QWidget* context, BillAdjustmentCommand command) {
      return openAdjustmentRecovery(scope, context, lang, std::move(command));
    };
    return new OriginalBillAdjustmentRecoveryNotice(orderId, lang, std::move(services));
  };
}

}  // namespace pos
