/*
 * Builds the cash delivery recovery controller from the session scope, opens the supervisor's
 * dialog over it, and tells whether an enabled fiscal source lacks its runtime. The controller
 * reads session state and client through callbacks at the time of use, so a session that ends
 * leaves it with null instead of a stale object.
 */
#include "apps/pos/main/pos_cash_recovery_wiring.h"

#include <QPointer>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/supervisor_cash_delivery_dialog.h"
#include "apps/pos/features/refunds/application/runtime_cash_delivery_recovery_controller.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"

namespace pos {

namespace {

// An absent source counts as not missing, since there is nothing to report on. A source whose read
// is empty or throws counts as holding no runtime.
template <class Source>
bool holdsNoRuntime(const Source* source) {
  if (!source) return false;
  try {
    return !source->read();
  } catch (...) {
    return true;
  }
}

}  // namespace

// A source behind a closed gate is not read at all. With the original business gate open and its
// read empty, the answer is true whatever the cash recovery source holds; with both gates closed
// it is false.
bool posFiscalRuntimeMissing(const PosSessionScope& scope) {
  const PosSessionScope::Options& o = scope.options();
  return (o.originalBusinessEnabled && holdsNoRuntime(scope.originalBusiness())) ||
         (o.cashRecoveryEnabled && holdsNoRuntime(scope.cashRecovery()));
}

CashDeliveryRecoveryController* makeCashDeliveryRecoveryController(PosSessionScope& scope,
                                                                   QObject* parent) {
  RuntimeCashDeliveryRecoveryController::Options options;
  options.source = scope.cashRecovery();
  const QPointer<PosSessionController> session(scope.options().session);
  options.session = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  options.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  options.enabled = scope.options().cashRecoveryEnabled;
  return new RuntimeCashDeliveryRecoveryController(std::move(options), parent);
}

void openCashDeliveryRecoveryDialog(QWidget* context, PosSessionScope& scope,
                                    PosSessionController* session) {
  if (!context) return;
  // One controller per opening: each opening starts from a fresh build.
  CashDeliveryRecoveryController* controller = makeCashDeliveryRecoveryController(scope, nullptr);
  // The dialog needs the controller in its constructor, so the controller starts without a parent
  // and is handed to the dialog right after. From then on closing the dialog deletes both, through
  // the delete-on-close attribute set below.
  auto* dialog = new SupervisorCashDeliveryDialog(context->window(), controller, session,
                                                  scope.options().cashRecoveryEnabled);
  controller->setParent(dialog);
  dialog->setDismissOnBarrierTap(false);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace pos
