// A terminal that applies a manual discount to a loaded order over the files of a given home
// and waits, its request acted on but not answered, for the test to kill it.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"

using namespace pos;

namespace {

QCoro::Task<> discountAndReport(CashierController* cashier, qint64 orderId) {
  const nlohmann::ordered_json body{{"discount_type", "fixed"},
                                    {"amount_minor", 500},
                                    {"rate_basis_points", 0},
                                    {"order_item_id", 0},
                                    {"reason", "Regular"}};
  const LoadedManualBenefitCommand command{orderId, QStringLiteral("EUR"),
                                           QStringLiteral("discount"),
                                           std::make_shared<const nlohmann::ordered_json>(body)};
  std::fputs("sending\n", stdout);
  std::fflush(stdout);
  QCoro::Task<bool> preparing =
      cashier->benefitParts().loadedBenefitRecovery->prepareLoadedCouponOperation(
          command.payload());
  co_await preparing;
  std::fputs("answered\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) return 2;
  const qint64 orderId = args[3].toLongLong();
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
  options.benefits = cashierBenefitParts;
  CashierController cashier(options);
  // The order on the ticket once the terminal is ready, then the discount.
  int stage = 0;
  QObject::connect(&cashier, &CashierController::changed, &app, [&] {
    const CashierState& state = cashier.state();
    const bool ready = !state.ticketEditLocked() && state.catalogStatus == CatalogStatus::ready;
    if (stage == 0 && ready) {
      stage = 1;
      QTimer::singleShot(0, &app, [&] { cashier.loadOrderIntoTicket(orderId, QString()); });
    } else if (stage == 1 && ready && state.appendOrderId == orderId) {
      stage = 2;
      QTimer::singleShot(0, &app, [&] { discountAndReport(&cashier, orderId); });
    }
  });
  const int code = app.exec();
  database->close();
  return code;
}
