// The root's environment over a session home: its preferences, secure store and local database,
// against the home's service double.
#pragma once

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

}  // namespace pos::test
