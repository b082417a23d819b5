// The root's environment over a session home: its preferences, secure store and local database,
// against the home's service double.
#pragma once

#include <QStandardPaths>
#include <memory>

#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos::test {

inline PosAppEnvironment homeAppEnvironment(SessionHome& home,
                                            std::shared_ptr<POSLocalDatabase> database) {
  PosAppEnvironment environment;
  environment.overrides.preferences = home.prefs;
  environment.overrides.secureStore = home.platformSecrets;
  environment.overrides.database = std::move(database);
  environment.overrides.baseUrls =
      PosApiBaseUrlPolicy{home.service.baseUrl(), QStringLiteral("https://api.quorvane.com")};
  return environment;
}

// The home paired, with what is still process-wide (the catalogue cache) in its data folder;
// its local database.
inline std::shared_ptr<POSLocalDatabase> openPairedHome(SessionHome& home) {
  QStandardPaths::setTestModeEnabled(false);
  qputenv("XDG_DATA_HOME", home.home.filePath("data").toUtf8());
  home.savePairing(true);
  return std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(home.home.filePath("pos_local_queue.sqlite")));
}

}  // namespace pos::test
