/*
 * Assembles the services behind the cashier's order dialogs: the shared dialogs object, the open
 * orders dialog, and the approval hook of the member lookup. Session lookups are deferred to the
 * moment of use, so a dialog works with the session's current client and currency. Guarded or weak
 * references stand between the callbacks and the objects they reach, and a lost target gives a
 * null, an empty value or a finished task.
 */
#include "apps/pos/main/pos_cashier_order_dialogs_root.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_order_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/main/pos_session_scope.h"

namespace pos {

namespace {
// Gives callers a task they can await when there is no shift to ask; a default-made task would
// have no coroutine behind it.
QCoro::Task<> nothingToShow() { co_return; }
}  // namespace

std::shared_ptr<CashierOrderDialogs> posCashierOrderDialogs(CashierController* cashier,
                                                            PosSessionController* session,
                                                            PosSessionScope* scope,
                                                            CashierChannelFeature channel) {
  CashierOrderDialogsOptions options;
  options.cashier = cashier;
  options.channelFeature = std::move(channel);
  // The shift is taken from the scope once, here, so the scope must already have it. If it is
  // absent now, or destroyed later, opening a shift shows nothing.
  const QPointer<PosShellShift> shift = scope ? scope->shellShift() : nullptr;
  options.openShift = [shift](QWidget* context) -> QCoro::Task<> {
    if (!shift) return nothingToShow();
    return shift->showOpenShiftDialog(context);
  };
  options.approval.session = session;
  options.approval.service = ManagerApprovalService::sourceFor(session);
  return std::make_shared<CashierOrderDialogs>(std::move(options));
}

OpenOrdersDialogServices posOpenOrdersDialogServices(CashierController* cashier,
                                                     PosSessionController* session,
                                                     CashierDialogs* dialogs,
                                                     OpenOrdersEntryPoints entries) {
  const QPointer<PosSessionController> sessionRef(session);
  OpenOrdersDialogServices services;
  services.cashier = cashier;
  // The repository is asked for at each use, over the client the session has then, so a caller
  // should not keep it across a change of session. Without a session it is null.
  services.orders = [sessionRef]() -> std::shared_ptr<OrdersRepository> {
    return sessionRef ? posOrdersRepositoryFor(sessionRef->apiClient()) : nullptr;
  };
  services.handleUnauthorized = [sessionRef](const std::optional<QString>& scope) {
    if (sessionRef) sessionRef->handleUnauthorized(scope);
  };
  // An empty text means the currency is unknown because the session is gone.
  services.sessionCurrency = [sessionRef] {
    return sessionRef ? sessionRef->state().currency : QString();
  };
  services.dialogs = dialogs;
  services.entries = std::move(entries);
  return services;
}

CashierOpenOrdersDialog posTableOpenOrdersDialog(CashierController* cashier,
                                                 PosSessionController* session,
                                                 CashierDialogs* dialogs,
                                                 OpenOrdersEntryPoints entries) {
  const QPointer<CashierController> cashierRef(cashier);
  const QPointer<PosSessionController> sessionRef(session);
  // The services are built anew for each opening, and the entry points are copied into them
  // because the closure keeps its own for the next one. The dialogs object is captured as a plain
  // pointer, so it must outlive the returned callback.
  return [cashierRef, sessionRef, dialogs, entries](QWidget* context, qint64 tableSessionId,
                                                    QString tableLabel) {
    showOpenOrdersDialog(context,
                         posOpenOrdersDialogServices(cashierRef, sessionRef, dialogs, entries),
                         tableSessionId, std::move(tableLabel));
  };
}

MemberLookupApplyHooks posMemberLookupHooks(std::shared_ptr<CashierOrderDialogs> dialogs,
                                            QPointer<CashierController> cashier) {
  MemberLookupApplyHooks hooks;
  // The hooks hold the dialogs weakly, so a lookup that keeps its hooks does not prolong the life
  // of the dialogs object, and no ownership cycle can form through them.
  std::weak_ptr<CashierOrderDialogs> held = dialogs;
  hooks.managerApproval =
      [held, cashier](QWidget* screen,
                      CashierManagerApprovalAsk ask) -> QCoro::Task<std::optional<QString>> {
    const std::shared_ptr<CashierOrderDialogs> owner = held.lock();
    // The surrounding lambda is not a coroutine and must return a task, so an inner coroutine is
    // called on the spot to give nullopt. It captures nothing, so the closure's end right after
    // the call does no harm.
    if (!owner) return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    CashierBenefitApprovalRequest request;
    request.approvalType = ask.action;
    request.targetType = ask.targetType;
    request.targetId = ask.targetId;
    request.reason = ask.reasonText;
    // The language is read at the time of asking, so a switch made after wiring is respected; it
    // is empty when the cashier is gone.
    const QString lang = cashier ? cashier->state().langCode : QString();
    return owner->requestBenefitApproval(screen, std::move(request), lang);
  };
  return hooks;
}

}  // namespace pos
