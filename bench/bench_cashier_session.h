// The demo session and cashier the cashier benchmarks time against: preferences and secrets in a
// temporary home, an API that answers nowhere, the session built and published in demo.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::bench {

// Item `n` of a benchmark menu: twelve categories, prices from 5.00 up.
inline MenuItem benchMenuItem(int n) {
  MenuItem item;
  item.menuId = 1;
  item.categoryId = 1 + n % 12;
  item.menuItemId = 1000 + n;
  item.id = cashierMenuItemTextId(item.menuId, item.categoryId, item.menuItemId);
  item.categoryKey = QStringLiteral("c%1").arg(item.categoryId);
  item.name = QStringLiteral("Dish number %1").arg(n);
  item.priceMinor = 500 + n % 2000;
  return item;
}

class BenchCashierSession {
 public:
  // `adjust` changes the session's options before it is built. Made after the application.
  explicit BenchCashierSession(
      const std::function<void(PosSessionControllerOptions&)>& adjust = {}) {
    QDir(home_.path()).mkpath(QStringLiteral("keys"));
    PosSessionControllerOptions options;
    options.preferences = std::make_shared<SharedPreferencesPOSStore>(prefsPath());
    PosFileSecureStore::Options secure;
    secure.storePath = home_.filePath(QStringLiteral("secure.bin"));
    secure.keyPath = home_.filePath(QStringLiteral("keys/secure.key"));
    options.secrets =
        std::make_shared<SecurePOSSecretStore>(std::make_shared<PosFileSecureStore>(secure));
    options.baseUrls = {QStringLiteral("http://127.0.0.1:9"),
                        QStringLiteral("https://api.quorvane.com")};
    if (adjust) adjust(options);
    session_ = std::make_unique<PosSessionController>(std::move(options));
    session_->build();
    if (!pos::test::waitUntil([&] { return session_->state().phase != PosSessionPhase::loading; },
                              10000)) {
      return;
    }
    session_->publish(session_->state().copyWith({.phase = PosSessionPhase::demo}));

    CashierControllerOptions cashierOptions;
    cashierOptions.session = session_.get();
    cashierOptions.preferences = std::make_shared<SharedPreferencesPOSStore>(prefsPath());
    cashier_ = std::make_unique<CashierController>(std::move(cashierOptions));
  }

  // False when the session never finished loading; there is no cashier then.
  bool ready() const { return cashier_ != nullptr; }
  PosSessionController& session() { return *session_; }
  CashierController& cashier() { return *cashier_; }

 private:
  QString prefsPath() const { return home_.filePath(QStringLiteral("prefs.json")); }

  QTemporaryDir home_;
  std::unique_ptr<PosSessionController> session_;
  std::unique_ptr<CashierController> cashier_;
};

}  // namespace pos::bench
