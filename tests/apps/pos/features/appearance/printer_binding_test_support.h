// A terminal signed in at the service double with its own preferences file, for the printers'
// bindings: the service of its session and what its settings store holds.
#pragma once

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos::test {

// A signed-in terminal over the double; the client makes a new key per call, as the app does.
struct BindingTerminal {
  BindingTerminal() {
    home.savePairing(true);
    session = home.start();
    SessionHome::settle(*session);
  }

  std::shared_ptr<const PosApiClient> client() {
    std::shared_ptr<const PosApiClient> signedIn = session->apiClient();
    if (!signedIn) return nullptr;
    PosApiClientOptions options;
    options.keyFactory = [](const QString& op) { return createPosIdempotencyKey(op); };
    return std::make_shared<PosApiClient>(PosApiClient::forBaseUrl(
        signedIn->baseUrl(), signedIn->terminalId(), signedIn->terminalToken(),
        signedIn->staffSessionToken(), options));
  }

  POSPrinterBindingService service(bool canUpdate = true) {
    return POSPrinterBindingService(PosServiceDouble::kRestaurantId, canUpdate, client(),
                                    home.prefs);
  }

  NetworkESCPOSPrinterSettings settingsOf(QList<NetworkESCPOSPrinterProfile> profiles) {
    NetworkESCPOSPrinterSettings settings;
    settings.profiles = std::move(profiles);
    settings.scope = awaitTask(POSPrinterSettingsScope::current(home.prefs));
    return settings;
  }

  NetworkESCPOSPrinterSettings stored() {
    return awaitTask(NetworkESCPOSPrinterSettings::load(home.prefs));
  }

  void allowPrinterUpdates(bool granted = true) {
    home.service.setStaffPermission(PosServiceDouble::kStaffNo,
                                    QString::fromLatin1(kPosPrinterSettingsUpdatePermission),
                                    granted);
  }

  SessionHome home;
  std::unique_ptr<PosSessionController> session;
};

}  // namespace pos::test
