// A signed-in cashier against the service double: real cache files in the test's home, the
// revalidation timers on a clock the test drives.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QUrlQuery>
#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos::cashier_test {

// Timers that fire only when the test says so.
class ManualTimers : public CashierTimers {
 public:
  struct Armed {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    bool cancelled = false;
  };
  class Handle : public Timer {
   public:
    explicit Handle(std::shared_ptr<Armed> armed) : armed_(std::move(armed)) {}
    ~Handle() override { armed_->cancelled = true; }

   private:
    std::shared_ptr<Armed> armed_;
  };

  std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                               std::function<void()> fire) override {
    auto armed = std::make_shared<Armed>(Armed{delay, std::move(fire)});
    armed_.push_back(armed);
    return std::make_unique<Handle>(armed);
  }

  // The timer still armed, if any.
  std::shared_ptr<Armed> pending() const {
    for (auto it = armed_.rbegin(); it != armed_.rend(); ++it)
      if (!(*it)->cancelled) return *it;
    return nullptr;
  }
  void firePending() {
    const std::shared_ptr<Armed> armed = pending();
    ASSERT_TRUE(armed);
    armed->cancelled = true;
    armed->fire();
  }
  qsizetype armedCount() const { return armed_.size(); }

 private:
  std::vector<std::shared_ptr<Armed>> armed_;
};

class CashierDoubleTest : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    home.savePairing(true);
    // Every write gets a key of its own, as a terminal's random keys do.
    PosSessionControllerOptions options = home.options();
    options.apiOptions.keyFactory = [count = std::make_shared<int>(0)](const QString& op) {
      return "pos-" + op + "-" + QString::number(++*count);
    };
    session = std::make_unique<PosSessionController>(options);
    session->build();
    ASSERT_TRUE(test::SessionHome::settle(*session));
    ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
  }

  std::shared_ptr<POSCatalogCacheRepository> cache() {
    if (!cache_)
      cache_ = std::make_shared<POSCatalogCacheRepository>(
          std::make_shared<PosFileCatalogCacheStore>(home.home.filePath("catalog_cache")));
    return cache_;
  }

  // The terminal's recovery records: a database file and the secure store in the home.
  std::shared_ptr<POSLocalDatabase> database() {
    if (!database_)
      database_ = std::make_shared<POSLocalDatabase>(
          PosQueryExecutor::file(home.home.filePath("pos_local_queue.sqlite")));
    return database_;
  }
  std::shared_ptr<SubmissionRecoveryStore> recoveryStore() {
    if (!recoveryStore_)
      recoveryStore_ = std::make_shared<SubmissionRecoveryStore>(
          std::make_shared<SqlSubmissionRecoveryJournal>(database()),
          openRecoveryCipher(vault ? vault : home.platformSecrets));
    return recoveryStore_;
  }

  // The next store opens the files again (with `vault`).
  void recoveryStoreReset() { recoveryStore_.reset(); }

  CashierController& startCashier(POSFeatureState membership = POSFeatureState::enabled) {
    CashierControllerOptions options;
    options.submissionRecovery = recoveryStore();
    options.session = session.get();
    options.preferences = home.prefs;
    options.catalogCache = cache();
    options.timers = timers;
    options.membershipFeature = [membership] { return membership; };
    options.benefits = benefitFactory;
    options.ownerResolver = ownerResolver;
    options.managerCheck = managerCheck;
    cashier = std::make_unique<CashierController>(std::move(options));
    return *cashier;
  }

  // Started, unlocked and showing a ready catalogue that is in the cache.
  CashierController& readyCashier() {
    CashierController& c = startCashier();
    EXPECT_TRUE(waitFor([&] {
      return !c.state().ticketEditLocked() && c.state().catalogStatus == CatalogStatus::ready &&
             !c.state().tables.isEmpty();
    }));
    const POSCatalogCacheContext context{PosServiceDouble::kRestaurantId, c.state().langCode,
                                         c.state().orderType, 0};
    EXPECT_TRUE(waitFor([&] { return test::awaitTask(cache()->load(context)).has_value(); }));
    return c;
  }

  static bool waitFor(const pos::test::TestFunction<bool()>& done, int ms = 10000) {
    return pos::test::waitUntil(done, ms);
  }

  template <class T>
  static auto await(T&& task) {
    return test::awaitTask(std::forward<T>(task));
  }

  QList<PosDoubleRequest> requestsTo(const char* tail) const {
    return home.service.requestsTo(
        QStringLiteral("/v2/pos/restaurants/%1/%2").arg(PosServiceDouble::kRestaurantId).arg(tail));
  }
  int countOf(const char* tail) const { return int(requestsTo(tail).size()); }
  QString restaurantPath(const char* tail) const {
    return QStringLiteral("/v2/pos/restaurants/%1/%2")
        .arg(PosServiceDouble::kRestaurantId)
        .arg(tail);
  }

  const MenuItem* item(qint64 menuItemId) const {
    for (const MenuItem& i : cashier->state().items)
      if (i.menuItemId == menuItemId) return &i;
    return nullptr;
  }
  // A takeaway order of item 11 made on the service through the cashier's client; its id.
  qint64 createTakeawayOrder(int quantity = 2) {
    PosOrderTarget target;
    target.orderType = QStringLiteral("takeaway");
    target.langCode = QStringLiteral("en");
    const Json items = Json::array({{{"menu_id", item(11)->menuId},
                                     {"category_id", item(11)->categoryId},
                                     {"menu_item_id", 11},
                                     {"quantity", quantity}}});
    const Json order =
        await(cashier->apiClient()->createOrder(target, items, std::nullopt, std::nullopt));
    return order["id"].get<qint64>();
  }
  // A ready cashier in English with `benefits` as its benefit parts and a new takeaway order
  // under an open shift; the order's id.
  qint64 englishCashierWithOrder(CashierBenefitFactory benefits) {
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    benefitFactory = std::move(benefits);
    readyCashier();
    await(cashier->setLanguage(QStringLiteral("en")));
    return createTakeawayOrder();
  }
  const DiningTable* table(qint64 tableId) const {
    for (const DiningTable& t : cashier->state().tables)
      if (t.tableId == tableId) return &t;
    return nullptr;
  }
  QString text(const char* key) const { return posT(cashier->state().langCode, key); }

  test::SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::unique_ptr<CashierController> cashier;
  CashierBenefitFactory benefitFactory;  // none: the controller runs without benefit parts
  // None: the home's secure store.
  std::shared_ptr<PosSecureStore> vault;
  // None: the owner read from the profile.
  SubmissionRecoveryOwnerResolver ownerResolver;
  // None: no supervised abandon is offered on screen.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<SubmissionRecoveryStore> recoveryStore_;
  std::shared_ptr<POSCatalogCacheRepository> cache_;
};

}  // namespace pos::cashier_test
