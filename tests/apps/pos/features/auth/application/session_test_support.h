// A terminal's stores in a temporary home and the service double, for the session tests.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// A login text as an English-speaking cashier reads it.
inline QString en(PosLoginText key, const QString& code = {}) {
  return posLoginText(u"en", key, code);
}

using namespace pos_session_keys;

// Owns the directory, the service double and the stores of one terminal. Write saved state with
// savePairing() before start(), since the restore reads it from these stores.
class SessionHome {
 public:
  SessionHome() {
    // Both options() and savePairing() take the address from service.baseUrl(), so the double
    // listens before either can be called.
    service.listen();
    reopenStores();
  }

  // A new object over the same files, as after a restart.
  void reopenStores() {
    prefs = std::make_shared<SharedPreferencesPOSStore>(home.filePath("pos_preferences.json"));
    PosFileSecureStore::Options options;
    options.storePath = home.filePath("secure_store.bin");
    options.keyPath = home.filePath("keys/secure_store.key");
    // A fresh temporary directory has no "keys" folder, and the key file is to be placed inside
    // it.
    QDir(home.path()).mkpath("keys");
    platformSecrets = std::make_shared<PosFileSecureStore>(options);
    // Wraps the same platform store, so a value written raw through platformSecrets is what the
    // controller later meets through secrets.
    secrets = std::make_shared<SecurePOSSecretStore>(platformSecrets);
  }

  PosSessionControllerOptions options() {
    PosSessionControllerOptions o;
    o.preferences = prefs;
    o.secrets = secrets;
    o.baseUrls = {service.baseUrl(), QStringLiteral("https://api.quorvane.com")};
    // Makes request keys predictable: the operation "login" gives "pos-login-test".
    o.apiOptions.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
    // Two seconds for each timeout stays well below the ten seconds that settle() waits.
    o.apiOptions.connectTimeout = std::chrono::milliseconds(2000);
    o.apiOptions.receiveTimeout = std::chrono::milliseconds(2000);
    return o;
  }

  // The restore may still be running on return, so call settle() before reading the state.
  std::unique_ptr<PosSessionController> start() {
    auto controller = std::make_unique<PosSessionController>(options());
    controller->build();
    return controller;
  }

  // Waits until the restore has published something other than `loading`.
  static bool settle(PosSessionController& controller) {
    return pos::test::waitUntil(
        [&] { return controller.state().phase != PosSessionPhase::loading; }, 10000);
  }

  void savePairing(bool withStaff) {
    // Each write is awaited, so the pairing is complete on return. The address is saved with a
    // trailing slash, unlike service.baseUrl().
    awaitTask(prefs->setString(pref("base_url"), service.baseUrl() + "/"));
    awaitTask(prefs->setInt(pref("terminal_id"), PosServiceDouble::kTerminalId));
    awaitTask(prefs->setInt(pref("restaurant_id"), PosServiceDouble::kRestaurantId));
    // Differs from the restaurant name in loginAnswer(), so a saved name can be told from one the
    // service sent.
    awaitTask(prefs->setString(pref("restaurant_name"), "Old name"));
    awaitTask(prefs->setString(pref("login_id"), "cashier@example.com"));
    // The token goes to the secure store, while the fields above are plain preferences.
    awaitTask(platformSecrets->write(secure("terminal_token"), PosServiceDouble::kTerminalToken));
    if (withStaff) {
      awaitTask(prefs->setBool(pref("staff_locked"), false));
      awaitTask(prefs->setString(pref("staff_name"), "Ana"));
      awaitTask(prefs->setString(pref("staff_no"), PosServiceDouble::kStaffNo));
      // Permissions are kept as JSON text inside a string preference, not as a list.
      awaitTask(prefs->setString(pref("staff_permissions"), R"(["bill.checkout"])"));
      awaitTask(platformSecrets->write(secure("staff_session_token"),
                                       PosServiceDouble::kStaffSessionToken));
    }
  }

  // Every byte of every file under the home, to look for secrets in the clear.
  QByteArray allFileBytes() const {
    QByteArray all;
    // Hidden files and subfolders are included, so the key folder is searched as well as the
    // stores.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
  }

  // Declared before the stores and therefore destroyed after them, so the directory outlasts the
  // pointers held here.
  QTemporaryDir home;
  PosServiceDouble service;
  std::shared_ptr<SharedPreferencesPOSStore> prefs;
  std::shared_ptr<PosFileSecureStore> platformSecrets;
  std::shared_ptr<SecurePOSSecretStore> secrets;
};

}  // namespace pos::test
