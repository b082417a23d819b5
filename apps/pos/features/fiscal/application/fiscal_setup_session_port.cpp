/*
 * Wraps the session controller in three functions: one reads the session, one gets its client, one
 * refreshes its printers. Each looks at the controller anew when called, so a port made once
 * follows later logins and stays callable after the controller is gone.
 */
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"

#include <QPointer>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// As a coroutine it owns its arguments while suspended, and a vanished session is reported through
// the task when that is awaited, not thrown at the call.
QCoro::Task<void> fiscalSetupPrinterRefresh(QPointer<PosSessionController> session,
                                            std::shared_ptr<const PosApiClient> client,
                                            RegisteredFiscalScope registration) {
  if (!session) throw PosStateError(QStringLiteral("Current fiscal printer setup changed"));
  auto refreshing = session->refreshFiscalPrinterConfiguration(client, registration);
  co_await refreshing;
}

}  // namespace

FiscalSetupSessionPort fiscalSetupSessionPort(PosSessionController* controller) {
  const QPointer<PosSessionController> session(controller);
  FiscalSetupSessionPort port;
  port.read = [session] {
    FiscalSetupSessionView view;
    if (!session) return view;
    // The fields below are all taken from this one state object, so they describe the same moment.
    const auto state = session->stateObject();
    view.stateObject = state;
    view.authenticated = state->phase == PosSessionPhase::authenticated;
    view.baseUrl = state->baseUrl;
    view.restaurantId = state->restaurantId;
    view.terminalId = state->terminalId;
    view.staffNo = state->staffNo;
    view.permissions = state->permissions;
    return view;
  };
  port.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  port.refreshPrinters = [session](std::shared_ptr<const PosApiClient> client,
                                   RegisteredFiscalScope registration) {
    return fiscalSetupPrinterRefresh(session, std::move(client), std::move(registration));
  };
  return port;
}

}  // namespace pos
