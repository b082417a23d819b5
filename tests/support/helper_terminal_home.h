// What a helper process opens in the home its test left for it: the preferences file, the secure
// store and the local queue, and the session's options over them against the service at
// `baseUrl`, each of its calls keyed "pos-<operation>-helper".
#pragma once

#include <QDir>
#include <QStringList>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"

namespace pos::test {

struct HelperTerminalHome {
  HelperTerminalHome(const QDir& home, const QString& baseUrl)
      : prefs(std::make_shared<SharedPreferencesPOSStore>(home.filePath("pos_preferences.json"))),
        platformSecrets(std::make_shared<PosFileSecureStore>(secureStoreOptions(home))),
        database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(home.filePath("pos_local_queue.sqlite")))) {
    session.preferences = prefs;
    session.secrets = std::make_shared<SecurePOSSecretStore>(platformSecrets);
    session.baseUrls = {baseUrl, QStringLiteral("https://api.quorvane.com")};
    session.apiOptions.keyFactory = [](const QString& op) { return "pos-" + op + "-helper"; };
  }

  // From the helper's arguments: the home, then the service's base URL; none without both.
  static std::unique_ptr<HelperTerminalHome> fromArguments(const QStringList& args) {
    if (args.size() < 3) return nullptr;
    return std::make_unique<HelperTerminalHome>(QDir(args[1]), args[2]);
  }

  static PosFileSecureStore::Options secureStoreOptions(const QDir& home) {
    PosFileSecureStore::Options options;
    options.storePath = home.filePath("secure_store.bin");
    options.keyPath = home.filePath("keys/secure_store.key");
    return options;
  }

  std::shared_ptr<SharedPreferencesPOSStore> prefs;
  std::shared_ptr<PosFileSecureStore> platformSecrets;
  std::shared_ptr<POSLocalDatabase> database;
  PosSessionControllerOptions session;
};

}  // namespace pos::test
