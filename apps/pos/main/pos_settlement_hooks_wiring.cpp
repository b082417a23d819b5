/*
 * Makes callbacks and one provider that the settlement and orders screens use long after they were
 * wired, so the closures hold session, cashier and scope through QPointers and look at the live
 * object when they run. Two functions supply the questions a draft may raise, one over the
 * approval dialog and one over the capacity dialog. The other two work as a pair: the provider
 * built over the journal and the current scope key is what the notice factory puts into each
 * notice it creates. The provider pulls its key through a function, so signals from the session
 * and the shell shift tell it when to look again.
 */
#include "apps/pos/main/pos_settlement_hooks_wiring.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_capacity_confirmation_dialog.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"
#include "apps/pos/features/checkout/presentation/original_collection_recovery_notice.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/main/pos_session_scope.h"

namespace pos {

SettlementApprovalAsk posSettlementApprovalAsk(QPointer<PosSessionController> session,
                                               CashierBenefitApprovalRequest request) {
  // Not a coroutine itself: it returns the dialog's task, so no frame here reads the captures
  // after the closure is gone. The environment is built for each request and copies `lang` before
  // the call moves it.
  return [session, request](QWidget* context, QString lang) -> QCoro::Task<std::optional<QString>> {
    ManagerApprovalEnvironment environment{session, ManagerApprovalService::sourceFor(session),
                                           lang};
    return requestCashierBenefitApproval(context, std::move(environment), request, std::move(lang));
  };
}

void posInstallSettlementDraftAsks(SettlementDialogServices& services) {
  // Read once, now: `services.cashier` has to be filled in before this function is called, as a
  // later assignment is not seen by the closure.
  QPointer<SettlementTicketSource> cashier = services.cashier;
  services.requestCapacityConfirmation = [cashier](QWidget* context) {
    return requestOrderCapacityConfirmation(
        context, cashier ? cashier->ticket().langCode : QStringLiteral("en"));
  };
}

std::shared_ptr<UnresolvedCollectionForOrderProvider> posUnresolvedCollections(
    std::shared_ptr<CollectionCommandJournal> journal, QPointer<PosSessionController> session,
    QPointer<PosSessionScope> scope) {
  auto scopeKey = [scope]() -> std::optional<QString> {
    const auto context =
        scope && scope->commandScope() ? scope->commandScope()->current() : nullptr;
    return context ? std::optional<QString>(context->scope()) : std::nullopt;
  };
  auto collections =
      std::make_shared<UnresolvedCollectionForOrderProvider>(std::move(journal), scopeKey);
  // The command scope follows who is signed in where and the open shift.
  UnresolvedCollectionForOrderProvider* provider = collections.get();
  if (session)
    QObject::connect(session.data(), &PosSessionController::changed, provider,
                     &UnresolvedCollectionForOrderProvider::contextChanged);
  // The shell shift stays one object while shift controllers are replaced, so a single connection
  // is enough. With the provider as receiver, the connection ends when the provider is destroyed.
  if (scope && scope->shellShift())
    QObject::connect(scope->shellShift(), &PosShellShift::changed, provider,
                     &UnresolvedCollectionForOrderProvider::contextChanged);
  return collections;
}

std::function<QWidget*(qint64 orderId, std::function<QCoro::Task<>(QString scopeKey)> open)>
posCollectionRecoveryNotices(std::shared_ptr<UnresolvedCollectionForOrderProvider> collections,
                             QPointer<CashierController> cashier) {
  return [collections, cashier](qint64 orderId,
                                std::function<QCoro::Task<>(QString)> open) -> QWidget* {
    // Order ids start at 1, so 0 or a negative id gives no widget and the caller has to expect
    // null.
    if (!collections || orderId < 1) return nullptr;
    OriginalCollectionRecoveryNoticeServices services;
    services.collections = collections;
    services.recover = std::move(open);
    const QString lang = cashier ? cashier->state().langCode : QStringLiteral("en");
    // Created without a parent, so the caller has to place it in a widget or delete it.
    return new OriginalCollectionRecoveryNotice(orderId, lang, std::move(services));
  };
}

}  // namespace pos
