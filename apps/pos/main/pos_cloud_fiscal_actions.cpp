/*
 * Puts two factories into the orders page's hand-offs, each of which turns an order's action into
 * a widget, or into nullptr when the source does not qualify. The factories hold QPointers to the
 * session and the scope, so they can outlive both and test them again on each call. The widgets
 * get provider callbacks that look a workflow up when asked, and a watch callback that tells them
 * when to ask again. Both gates are read once, while the hand-offs are filled.
 */
#include "apps/pos/main/pos_cloud_fiscal_actions.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/presentation/cloud_fiscal_create_dialog.h"
#include "apps/pos/features/cashier/presentation/cloud_invoice_replacement_dialog.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/features/orders/presentation/orders_page_handoffs.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"

namespace pos {

void posFillCloudFiscalActions(OrdersPageHandoffs& handoffs, PosSessionController* session,
                               QPointer<PosSessionScope> scope) {
  // Without a session or a scope both hand-offs stay as the caller left them.
  if (!session || !scope) return;
  QPointer<PosSessionController> owner(session);
  // The test terminal's gate input offers the fiscal create provider too.
  const bool fiscalCreateOffered =
      kPosCloudFiscalCreateOffered || scope->options().originalBusinessEnabled;
  if (fiscalCreateOffered) {
    handoffs.fiscalCreate = [owner, scope](OrdersFiscalCreate action) -> QWidget* {
      if (!owner || !scope ||
          !CloudFiscalCreateOrderAction::accepts(action.sourceType, action.sourceId))
        return nullptr;
      CloudFiscalCreateWorkflowProvider provider;
      // Tested again because the widget may call this long after the factory ran; nullptr then
      // stands for no workflow.
      provider.read = [owner, scope]() -> std::shared_ptr<POSCloudFiscalCreateWorkflow> {
        if (!owner || !scope) return nullptr;
        return posCloudFiscalCreateWorkflowProvider(fiscalSetupSessionPort(owner),
                                                    scope->options().database,
                                                    scope->options().cipher, true);
      };
      // The receiver is the context of the connection, so Qt drops it when the receiver is
      // destroyed.
      provider.watch = [owner](QObject* receiver, std::function<void()> changed) {
        if (owner) QObject::connect(owner, &PosSessionController::changed, receiver, changed);
      };
      return new CloudFiscalCreateOrderAction(std::move(provider), action.sourceType,
                                              action.langCode, action.billNo, action.sourceId);
    };
  }
  // Comes after fiscalCreate is set, so this return leaves only the replacement hand-off unfilled.
  if (!scope->options().originalBusinessEnabled || !scope->cloudInvoiceReplacement()) return;
  handoffs.invoiceReplacement = [scope](OrdersInvoiceReplacement action) -> QWidget* {
    if (!scope || !CloudInvoiceReplacementOrderAction::accepts(action.fiscalDocumentNo,
                                                               action.providerInvoiceType))
      return nullptr;
    QPointer<CloudInvoiceReplacementWorkflowSource> workflows = scope->cloudInvoiceReplacement();
    // After release() nothing owns the source until setParent below, so a return added between the
    // two would leak it.
    QPointer<CloudInvoiceReplacementSourceHistorySource> history =
        scope->cloudSourceHistory(action.fiscalDocumentNo).release();
    CloudInvoiceReplacementProviders providers;
    providers.workflow = [workflows]() -> std::shared_ptr<CloudInvoiceReplacementWorkflow> {
      return workflows ? workflows->read() : nullptr;
    };
    providers.history = [history]() -> std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> {
      return history ? history->read() : nullptr;
    };
    // Either source may be missing or already gone; the receiver is then told only of the other
    // one's changes.
    providers.watch = [workflows, history](QObject* receiver, std::function<void()> changed) {
      if (workflows)
        QObject::connect(workflows, &CloudInvoiceReplacementWorkflowSource::changed, receiver,
                         changed);
      if (history)
        QObject::connect(history, &CloudInvoiceReplacementSourceHistorySource::changed, receiver,
                         changed);
    };
    providers.managerCheck = scope->managerCheck();
    auto* widget = new CloudInvoiceReplacementOrderAction(
        std::move(providers), action.fiscalDocumentNo, action.providerInvoiceType, action.langCode,
        action.billNo);
    // The reader source lives as long as the action that shows its document.
    if (history) history->setParent(widget);
    return widget;
  };
}

}  // namespace pos
