// A terminal signed in at the service double's TLS origin through the real session controller,
// with its stores in a temporary home, and the setup operations source built over it with the
// gate forced on, as the product would build it once fiscal setup ships.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline const QStringList kHarnessBothPermissions{QStringLiteral("bill.checkout"),
                                                 QStringLiteral("offline_sync.upload")};

// What the setup source reads of a real session controller.
inline FiscalSetupSessionPort harnessSessionPort(PosSessionController* controller) {
  return fiscalSetupSessionPort(controller);
}

class FiscalSetupTerminal {
 public:
  // `printers` makes the printing area's settings store over the terminal's preferences.
  using PrinterStoreFactory =
      std::function<std::shared_ptr<POSPrinterSettingsStore>(std::shared_ptr<POSPreferencesStore>)>;
  explicit FiscalSetupTerminal(const QStringList& permissions = kHarnessBothPermissions,
                               PrinterStoreFactory printers = {}) {
    // Listening comes first because service.baseUrl() is stored and passed to the controller
    // below. A constructor cannot use ASSERT, so a failure here is recorded and construction goes
    // on.
    EXPECT_NE(service.listenTls(0), 0);
    prefs = std::make_shared<SharedPreferencesPOSStore>(home.filePath("pos_preferences.json"));
    PosFileSecureStore::Options store;
    store.storePath = home.filePath("secure_store.bin");
    store.keyPath = home.filePath("keys/secure_store.key");
    // The key file sits in a subdirectory, which is created before the secure store is built over
    // it.
    QDir(home.path()).mkpath("keys");
    platformSecrets = std::make_shared<PosFileSecureStore>(store);
    secrets = std::make_shared<SecurePOSSecretStore>(platformSecrets);
    using namespace pos_session_keys;
    awaitTask(prefs->setString(pref("base_url"), service.baseUrl()));
    awaitTask(prefs->setInt(pref("terminal_id"), PosServiceDouble::kTerminalId));
    awaitTask(prefs->setInt(pref("restaurant_id"), PosServiceDouble::kRestaurantId));
    awaitTask(prefs->setString(pref("restaurant_name"), "Quorvane Demo"));
    awaitTask(prefs->setBool(pref("staff_locked"), false));
    awaitTask(prefs->setString(pref("staff_name"), "Ana"));
    awaitTask(prefs->setString(pref("staff_no"), PosServiceDouble::kStaffNo));
    // Joins the names into a JSON array, so a and b become ["a","b"]. Nothing is escaped, so a
    // name must not contain quotes or backslashes.
    awaitTask(prefs->setString(pref("staff_permissions"),
                               QStringLiteral("[\"%1\"]").arg(permissions.join("\",\""))));
    // Written straight to the platform store that secrets wraps, and before build(), so the
    // controller starts with both tokens in place.
    awaitTask(platformSecrets->write(secure("terminal_token"), PosServiceDouble::kTerminalToken));
    awaitTask(platformSecrets->write(secure("staff_session_token"),
                                     PosServiceDouble::kStaffSessionToken));

    PosSessionControllerOptions options;
    options.preferences = prefs;
    options.secrets = secrets;
    options.baseUrls = {service.baseUrl(), QStringLiteral("https://api.quorvane.com")};
    // The key depends on the operation alone: an op of "sync" gives "pos-sync-test" every time,
    // which keeps requests repeatable.
    options.apiOptions.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
    options.apiOptions.connectTimeout = std::chrono::milliseconds(3000);
    options.apiOptions.receiveTimeout = std::chrono::milliseconds(3000);
    // The client is given the double's own CA, since its certificate does not chain to a public
    // root.
    options.apiOptions.testCaCertificates = {service.caCertificate()};
    controller = std::make_unique<PosSessionController>(std::move(options));
    PosStaffLoginOptions login;
    // The factory gets the same preferences object the controller uses, so a test can read back
    // through prefs what the printer store saved. Without a factory the login options keep their
    // default.
    if (printers) login.printerSettings = printers(prefs);
    controller->setStaffLoginOptions(std::move(login));
    controller->build();
    // Any phase other than loading ends the wait, including a failed sign-in, so each test asserts
    // authenticated itself.
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return controller->state().phase != PosSessionPhase::loading; }, 10000));
  }

  const PosSessionState& state() const { return controller->state(); }

  // Members are destroyed in reverse order: the controller goes first, then the stores, then the
  // service, and the temporary directory last, once nothing uses its files.
  QTemporaryDir home;
  PosServiceDouble service;
  std::shared_ptr<SharedPreferencesPOSStore> prefs;
  std::shared_ptr<PosFileSecureStore> platformSecrets;
  std::shared_ptr<SecurePOSSecretStore> secrets;
  std::unique_ptr<PosSessionController> controller;
};

}  // namespace pos::test
