/*
 * Drives the cashier's catalogue load against a service double and checks what is shown, what is
 * requested and when the next load is due. A load shows cached menus first, asks for the snapshot,
 * then fetches the tables, and the menus only when the snapshot no longer matches or the load is
 * forced; a timer is then armed for the next one. Tests hold a snapshot answer to look at the
 * state in the middle of a load, then release it. Requests are counted from the last clearing, so
 * the order of clearing, holding and loading matters.
 */
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

#include "apps/pos/features/cashier/data/pos_catalog_cache_store.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::cashier_test {
namespace {

using CashierCatalogLoad = CashierDoubleTest;

// A cache whose disk has gone: every read and write fails.
class BrokenCacheStore : public POSCatalogCacheStore {
 public:
  QCoro::Task<std::optional<QByteArray>> read(QString) override {
    throw PosStateError(QStringLiteral("disk gone"));
    // Never reached, but it makes this a coroutine, so the error is kept in the task and appears
    // where the read is awaited, not at the call. The write below works the same way.
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString, QByteArray) override {
    throw PosStateError(QStringLiteral("disk gone"));
    co_return;
  }
};

TEST_F(CashierCatalogLoad, CachedMenuShowsFirstAndAMatchingSnapshotSkipsTheMenus) {
  CashierController& first = readyCashier();
  // Both catalogue requests name the feature; the tables request names nothing.
  for (const char* tail : {"catalog-snapshot", "menus"}) {
    const QList<PosDoubleRequest> asked = requestsTo(tail);
    ASSERT_EQ(asked.size(), 1) << tail;
    EXPECT_EQ(asked[0].header("X-Quorvane-Features"), "spec-total-quantity-v1");
    EXPECT_EQ(asked[0].queryValue("order_type"), "dine_in");
    EXPECT_FALSE(asked[0].hasQuery("area_id"));
  }
  EXPECT_FALSE(requestsTo("tables")[0].hasHeader("X-Quorvane-Features"));
  ASSERT_TRUE(item(12));
  EXPECT_EQ(first.state().catalogError, QString());
  cashier.reset();
  // The cache outlives the controller, so the requests counted from here on belong to the second
  // start alone.
  home.service.clearRequests();

  // The next start shows the cached menus while the snapshot is held.
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"), PosDoubleFault::hold());
  // With the snapshot held, a menu that is ready can only have come from the cache.
  CashierController& second = startCashier();
  ASSERT_TRUE(waitFor([&] { return second.state().catalogStatus == CatalogStatus::ready; }));
  EXPECT_TRUE(item(12));
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  EXPECT_EQ(countOf("tables"), 0);
  home.service.releaseHeld();
  ASSERT_TRUE(waitFor([&] { return countOf("tables") == 1 && timers->pending(); }));
  EXPECT_EQ(countOf("catalog-snapshot"), 1);
  EXPECT_EQ(countOf("menus"), 0);

  // A forced load and the revalidation timer download the menus.
  await(second.catalogRefresh().loadCatalog(true));
  EXPECT_EQ(countOf("menus"), 1);
  // Firing the timer only starts the load, so the test has to wait for its request; the forced
  // load made one, this is the second.
  timers->firePending();
  ASSERT_TRUE(waitFor([&] { return countOf("menus") == 2; }));
  // A new version on the service: a plain load downloads them too.
  home.service.bumpCatalogVersion();
  await(second.catalogRefresh().loadCatalog());
  EXPECT_EQ(countOf("menus"), 3);
}

TEST_F(CashierCatalogLoad, RevalidationDelayComesFromTheServiceClockWithinFiveToThirtySeconds) {
  struct Case {
    qint64 seconds;
    bool serverTime;
    qint64 expectedMs;
  };
  // The delay is kept between 5 and 30 seconds: 3 s is raised to 5000 ms, 20 s stays 20000 and 120
  // s is cut to 30000. Without a server time the 20 s cannot be used and 30000 applies.
  const Case cases[] = {{3, true, 5000}, {20, true, 20000}, {120, true, 30000}, {20, false, 30000}};
  CashierController& c = readyCashier();
  for (const Case& test : cases) {
    home.service.setCatalogRevalidation(test.seconds, test.serverTime);
    await(c.catalogRefresh().loadCatalog(true));
    ASSERT_TRUE(timers->pending());
    EXPECT_EQ(timers->pending()->delay.count(), test.expectedMs)
        << test.seconds << " s, server time " << test.serverTime;
  }
}

TEST_F(CashierCatalogLoad, LoadsDuringALoadShareItAndAForcedOneIsNotDowngraded) {
  CashierController& c = readyCashier();
  home.service.clearRequests();
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"), PosDoubleFault::hold());
  auto first = c.catalogRefresh().loadCatalog();
  // The calls below overlap with the first load only once it is really waiting for its answer.
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  auto plain = c.catalogRefresh().loadCatalog();
  auto forced = c.catalogRefresh().loadCatalog(true);
  // A plain call after the forced one must not turn the shared follow-up load back into a plain
  // one.
  auto again = c.catalogRefresh().loadCatalog();
  home.service.releaseHeld();
  await(std::move(again));
  await(std::move(first));
  await(std::move(plain));
  await(std::move(forced));
  // The held load used the cache; exactly one further load, forced.
  EXPECT_EQ(countOf("catalog-snapshot"), 2);
  // The first load found its menus in the cache, so this one download is the forced load's.
  EXPECT_EQ(countOf("menus"), 1);
}

TEST_F(CashierCatalogLoad, AnAreaChosenDuringALoadDropsThatLoad) {
  CashierController& c = readyCashier();
  home.service.clearRequests();
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"), PosDoubleFault::hold());
  // Table 1 is in area 1 and table 11 in area 2; choosing the second while the first load waits
  // makes the first one's answer stale.
  auto hall = c.selectTable(*table(1));
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  EXPECT_EQ(c.state().catalogStatus, CatalogStatus::loading);
  auto terrace = c.selectTable(*table(11));
  home.service.releaseHeld();
  await(std::move(terrace));
  await(std::move(hall));
  EXPECT_EQ(c.state().catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(c.state().selectedTableId, 11);
  EXPECT_TRUE(item(21)) << "the terrace menu";
  // The hall's load stopped at its snapshot: no tables or menus of area 1 were asked for.
  for (const PosDoubleRequest& request : requestsTo("menus"))
    EXPECT_EQ(request.queryValue("area_id"), "2");
  EXPECT_EQ(countOf("tables"), 1);
}

TEST_F(CashierCatalogLoad, FailuresKeepAShownCatalogueAndRetryInThirtySeconds) {
  CashierController& c = readyCashier();
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"),
                           PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})"));
  // A catalogue is already shown, so the failed refresh leaves the status ready and the items in
  // place, and only sets the error text.
  await(c.catalogRefresh().loadCatalog(true));
  EXPECT_EQ(c.state().catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(c.state().catalogError, text("cashier.catalog_refresh_failed"));
  EXPECT_TRUE(item(12));
  ASSERT_TRUE(timers->pending());
  EXPECT_EQ(timers->pending()->delay.count(), 30000);

  // A menus answer of the wrong shape counts as a failure; without a catalogue: error.
  cashier.reset();
  // The new version makes the cached menus outdated, so the start has to ask for the menus and
  // meets the malformed answer.
  home.service.bumpCatalogVersion();
  home.service.scriptFault("GET", restaurantPath("menus"), PosDoubleFault::malformedJson());
  CashierController& fresh = startCashier();
  ASSERT_TRUE(waitFor([&] { return !fresh.state().catalogError.isEmpty(); }));
  // The cache of the first run was shown at once, so the failure keeps it.
  EXPECT_EQ(fresh.state().catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(fresh.state().catalogError, text("cashier.catalog_refresh_failed"));
}

TEST_F(CashierCatalogLoad, WithoutACatalogueAFailureIsAnErrorAndA401SignsOutSilently) {
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"),
                           PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})"));
  // Nothing is cached on this first start, so the 503 leaves no menu to fall back on: the status
  // is error and the text differs from that of a failed refresh.
  CashierController& c = startCashier();
  ASSERT_TRUE(waitFor([&] { return c.state().catalogStatus == CatalogStatus::error; }));
  EXPECT_EQ(c.state().catalogError, text("cashier.menu_load_failed"));
  EXPECT_EQ(timers->pending()->delay.count(), 30000);

  // Noted before the 401, so that an unchanged count proves that signing out arms no retry.
  const qsizetype armed = timers->armedCount();
  home.service.scriptFault("GET", restaurantPath("catalog-snapshot"),
                           PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED"})"));
  await(c.catalogRefresh().loadCatalog());
  EXPECT_EQ(session->state().phase, PosSessionPhase::locked);
  EXPECT_EQ(c.state().catalogError, QString());
  EXPECT_EQ(timers->armedCount(), armed);
  EXPECT_FALSE(timers->pending());
}

TEST_F(CashierCatalogLoad, ABrokenCacheOnlyAddsANoticeAfterTheLiveLoad) {
  CashierControllerOptions options;
  // A raw pointer: the fixture's session has to outlive the controller.
  options.session = session.get();
  options.preferences = home.prefs;
  options.catalogCache =
      std::make_shared<POSCatalogCacheRepository>(std::make_shared<BrokenCacheStore>());
  options.timers = timers;
  cashier = std::make_unique<CashierController>(std::move(options));
  // The notice comes only after the live load, so by then the menu is there in spite of the cache
  // errors.
  ASSERT_TRUE(waitFor([&] { return !cashier->state().catalogError.isEmpty(); }));
  EXPECT_EQ(cashier->state().catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(cashier->state().catalogError, text("cashier.catalog_cache_unavailable"));
  EXPECT_TRUE(item(12));
}

TEST_F(CashierCatalogLoad, ALanguageChangeRenamesTheTicketUnlessARecoveryIsPending) {
  CashierController& c = readyCashier();
  await(c.setLanguage("en"));
  ASSERT_TRUE(waitFor([&] { return item(12) && item(12)->name == "Burger"; }));
  c.addConfiguredItem(*item(15), {});
  ASSERT_EQ(c.state().lines[0].name, "Fries");
  await(c.setLanguage("es"));
  ASSERT_TRUE(waitFor([&] { return c.state().lines[0].name == "Patatas fritas"; }));
  await(c.setLanguage("zh-CN"));
  ASSERT_TRUE(waitFor([&] { return c.state().lines[0].name == QStringLiteral("薯条"); }));

  // With a recovery pending, the lines and the currency are what will be sent.
  CashierCatalog catalog;
  catalog.currency = QStringLiteral("USD");
  catalog.items = c.state().items;
  for (MenuItem& each : catalog.items) each.name = QStringLiteral("renamed");
  const CashierState pending = c.state().copyWith({.submissionRecoveryPending = true});
  const CashierState kept = CashierCatalogRefreshState::catalogState(catalog, pending);
  EXPECT_EQ(kept.lines[0].name, QStringLiteral("薯条"));
  EXPECT_EQ(kept.currency, pending.currency);
  const CashierState renamed = CashierCatalogRefreshState::catalogState(catalog, c.state());
  EXPECT_EQ(renamed.lines[0].name, "renamed");
  EXPECT_EQ(renamed.currency, "USD");
}

// A revalidation of the same menu renames nothing: the ticket keeps its lines, quoted prices
// included, so whatever belongs to this ticket (a payment under way, a preview) still finds it.
TEST_F(CashierCatalogLoad, ARevalidationOfTheSameMenuKeepsTheTicketsLines) {
  CashierController& c = readyCashier();
  ASSERT_TRUE(waitFor([&] { return timers->pending() != nullptr; }));
  c.addConfiguredItem(*item(15), {});
  // The quoted subtotal of 123 lives on the line alone; a line rebuilt from the menu would lose
  // it.
  TicketLine quoted = c.state().lines[0].copyWith({.previewSubtotalMinor = 123});
  c.publish(c.state().copyWith({.lines = TicketLines({quoted})}));
  const TicketLines before = c.state().lines;
  const int menus = countOf("menus");
  timers->firePending();
  // One more menus request and a timer armed again together show that the revalidation ran to its
  // end.
  ASSERT_TRUE(waitFor([&] { return countOf("menus") == menus + 1 && timers->pending(); }));
  ASSERT_TRUE(waitFor([&] { return c.state().catalogStatus == CatalogStatus::ready; }));
  EXPECT_TRUE(c.state().lines.isSameList(before));
  EXPECT_EQ(c.state().lines[0].subtotalMinor(), 123);
}

}  // namespace
}  // namespace pos::cashier_test
