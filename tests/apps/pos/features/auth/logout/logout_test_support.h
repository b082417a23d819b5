// A terminal's stores, its local database and the service double, with the logout stack
// plugged into the session controller, for the logout tests.
#pragma once

#include <QTest>
#include <memory>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/data/pos_revocation_journal.h"
#include "apps/pos/features/auth/data/pos_session_revocation_repository.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

class LogoutHome : public SessionHome {
 public:
  QString databasePath() const { return home.filePath("pos_local_queue.sqlite"); }

  // The whole stack over the files of this home, as a start of the application builds it.
  std::unique_ptr<PosSessionController> startWithLogout(std::function<QDateTime()> clock = {}) {
    openLogout(clock);
    auto controller = std::make_unique<PosSessionController>(options());
    controller->attachLogout(logout);
    controller->build();
    return controller;
  }

  void openLogout(std::function<QDateTime()> clock = {}) {
    database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(databasePath()));
    cipher = openRecoveryCipher(platformSecrets);
    logout = posCreateLogoutController(database, cipher, {}, clock);
  }

  // Drops every object, as a crash does, keeping the files.
  void abandon(std::unique_ptr<PosSessionController>& controller) {
    controller.reset();
    logout.reset();
    cipher.reset();
    database.reset();
    reopenStores();
  }

  std::vector<POSSessionRevocationRow> rows() {
    return awaitTask(
        database->run([](PosSqlConnection& c) { return c.selectRows<POSSessionRevocationRow>(); }));
  }

  bool vaultHas(const QString& sealedRequest) {
    const auto payload = SealedRecoveryPayload::fromJsonText(sealedRequest);
    if (!payload) return false;
    return awaitTask(
        platformSecrets->containsKey(PlatformRecoveryKeyVault::entryName(payload->keyReference())));
  }

  static bool idle(const POSLogoutController& logout) {
    return pos::test::waitUntil([&] { return !logout.status().retrying; }, 10000);
  }

  // The revocation of the seeded staff session at this home's service.
  POSSessionRevocation seededRevocation() const {
    return POSSessionRevocation::create(service.baseUrl(), PosServiceDouble::kTerminalId,
                                        PosServiceDouble::kTerminalToken,
                                        PosServiceDouble::kStaffSessionToken);
  }

  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<RecoveryCipher> cipher;
  std::shared_ptr<POSLogoutController> logout;
};

}  // namespace pos::test
