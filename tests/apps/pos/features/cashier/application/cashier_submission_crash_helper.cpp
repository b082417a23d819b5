// A terminal that submits a takeaway ticket over the files of a given home and waits, with the
// request on the wire or its answer lost, for the test to kill it.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"

using namespace pos;

namespace {

QCoro::Task<> submitAndReport(CashierController* cashier) {
  std::fputs("sending\n", stdout);
  std::fflush(stdout);
  QCoro::Task<> submitting = cashier->submission().submitOrder(nullptr, nullptr);
  co_await submitting;
  std::fputs("answered\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  const QDir home(args[1]);
  auto prefs = std::make_shared<SharedPreferencesPOSStore>(home.filePath("pos_preferences.json"));
  PosFileSecureStore::Options secureOptions;
  secureOptions.storePath = home.filePath("secure_store.bin");
  secureOptions.keyPath = home.filePath("keys/secure_store.key");
  auto platformSecrets = std::make_shared<PosFileSecureStore>(secureOptions);
  PosSessionControllerOptions sessionOptions;
  sessionOptions.preferences = prefs;
  sessionOptions.secrets = std::make_shared<SecurePOSSecretStore>(platformSecrets);
  sessionOptions.baseUrls = {args[2], QStringLiteral("https://api.quorvane.com")};
  sessionOptions.apiOptions.receiveTimeout = std::chrono::minutes(10);
  PosSessionController session(sessionOptions);
  session.build();

  auto database = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(home.filePath("pos_local_queue.sqlite")));
  CashierControllerOptions options;
  options.session = &session;
  options.preferences = prefs;
  options.catalogCache = std::make_shared<POSCatalogCacheRepository>(
      std::make_shared<PosFileCatalogCacheStore>(home.filePath("catalog_cache_child")));
  options.submissionRecovery = std::make_shared<SubmissionRecoveryStore>(
      std::make_shared<SqlSubmissionRecoveryJournal>(database),
      openRecoveryCipher(platformSecrets));
  CashierController cashier(options);
  // The takeaway menu, then one espresso, then the submit once the ticket can go.
  int stage = 0;
  QObject::connect(&cashier, &CashierController::changed, &app, [&] {
    const CashierState& state = cashier.state();
    const bool ready = !state.ticketEditLocked() && state.catalogStatus == CatalogStatus::ready;
    if (stage == 0 && ready) {
      stage = 1;
      QTimer::singleShot(0, &app,
                         [&] { cashier.orderContext().setOrderType(QStringLiteral("takeaway")); });
    } else if (stage == 1 && ready && state.orderType == QLatin1String("takeaway")) {
      stage = 2;
      QTimer::singleShot(0, &app, [&] {
        const QList<MenuItem> items = cashier.state().items;
        for (const MenuItem& item : items)
          if (item.menuItemId == 11) cashier.addConfiguredItem(item, {});
      });
    } else if (stage == 2 && state.canSubmit()) {
      stage = 3;
      QTimer::singleShot(0, &app, [&] { submitAndReport(&cashier); });
    }
  });
  const int code = app.exec();
  database->close();
  return code;
}
