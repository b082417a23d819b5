// A terminal over the files of a test's home, signed in against the double at a given address:
// what the helpers that a test kills mid-request share.
#pragma once

#include <QDir>
#include <chrono>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {

// Sets up a till's session, preferences, secure store, queue database and recovery store from the
// files of one directory, and gathers them in options for a CashierController. The constructor
// starts the session with build() but does not wait for the sign-in, so its user has to watch the
// controller's state. The controller's options borrow the session as a raw pointer, so this object
// must outlive each controller made from them.
struct CashierCrashTerminal {
  CashierCrashTerminal(const QDir& home, const QString& baseUrl) {
    prefs = std::make_shared<SharedPreferencesPOSStore>(home.filePath("pos_preferences.json"));
    PosFileSecureStore::Options secureOptions;
    secureOptions.storePath = home.filePath("secure_store.bin");
    secureOptions.keyPath = home.filePath("keys/secure_store.key");
    platformSecrets = std::make_shared<PosFileSecureStore>(secureOptions);
    PosSessionControllerOptions sessionOptions;
    sessionOptions.preferences = prefs;
    sessionOptions.secrets = std::make_shared<SecurePOSSecretStore>(platformSecrets);
    sessionOptions.baseUrls = {baseUrl, QStringLiteral("https://api.quorvane.com")};
    // Long enough that a stalled request is still open when the test kills the process; a shorter
    // limit could end it as a time-out first.
    sessionOptions.apiOptions.receiveTimeout = std::chrono::minutes(10);
    session = std::make_unique<PosSessionController>(sessionOptions);
    session->build();
    // The same file name as in CashierDoubleTest, so the test can read the record this process
    // leaves behind.
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(home.filePath("pos_local_queue.sqlite")));
    options.session = session.get();
    options.preferences = prefs;
    // A directory apart from the fixture's catalog_cache, so the two processes do not share
    // catalogue files.
    options.catalogCache = std::make_shared<POSCatalogCacheRepository>(
        std::make_shared<PosFileCatalogCacheStore>(home.filePath("catalog_cache_child")));
    options.submissionRecovery = std::make_shared<SubmissionRecoveryStore>(
        std::make_shared<SqlSubmissionRecoveryJournal>(database),
        openRecoveryCipher(platformSecrets));
  }

  std::shared_ptr<SharedPreferencesPOSStore> prefs;
  std::shared_ptr<PosFileSecureStore> platformSecrets;
  std::unique_ptr<PosSessionController> session;
  std::shared_ptr<POSLocalDatabase> database;
  CashierControllerOptions options;  // session, preferences, catalogue cache, recovery store
};

}  // namespace pos
