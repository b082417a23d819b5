/*
 * Checks the cashier controller's ticket: when it is locked or replaced, how edits merge and
 * clamp, and how a new catalogue or language changes it. A session is started first, authenticated
 * or demo, then a controller built on it, and the tests call its edits or publish a ready-made
 * state and read the result back through state(). The benefits are replaced by a double that
 * counts calls, so a test can tell an edit that took effect from one that was refused. The two
 * tests at the end need no controller and call static functions with prepared values.
 */
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;
using namespace pos_session_keys;

// Counts what the controller asks of the benefits.
struct CountingBenefits : CashierBenefitsState {
  int* invalidations;
  int* disposals;
  // The counters belong to the test, because the controller owns this object and may destroy it
  // before they are read.
  CountingBenefits(int* i, int* d) : invalidations(i), disposals(d) {}
  void invalidateCashierBenefits() override { ++*invalidations; }
  void disposeCashierBenefitsState() override { ++*disposals; }
};

class CashierControllerTest : public ::testing::Test {
 protected:
  // Pairing data is saved first so that a given permission list, a JSON array as text, replaces
  // the one it wrote; home.start() comes last because the session restores itself from these
  // preferences.
  void startSession(bool withStaff, const char* permissions = nullptr) {
    home.savePairing(withStaff);
    if (permissions) awaitTask(home.prefs->setString(pref("staff_permissions"), permissions));
    session = home.start();
  }

  void startDemo() {
    session = home.start();
    // The session has to finish restoring itself before demo is published, or its own result could
    // replace that phase.
    ASSERT_TRUE(SessionHome::settle(*session));
    session->publish(session->state().copyWith({.phase = PosSessionPhase::demo}));
  }

  CashierController& startCashier(std::shared_ptr<POSPreferencesStore> preferences = nullptr) {
    CashierControllerOptions options;
    options.session = session.get();
    options.preferences = preferences ? preferences : home.prefs;
    options.catalogCache = std::make_shared<POSCatalogCacheRepository>(
        std::make_shared<PosFileCatalogCacheStore>(home.home.filePath("catalog_cache")));
    // Replaces the real benefits with the counting ones; the other parts stay as they are by
    // default, so the tests here do not use them.
    options.benefits = [this](CashierController&) {
      CashierBenefitParts parts;
      parts.benefits = std::make_unique<CountingBenefits>(&invalidations, &disposals);
      return parts;
    };
    cashier = std::make_unique<CashierController>(std::move(options));
    return *cashier;
  }

  // Two conditions, because the session can be authenticated while the ticket is still locked by
  // the restore.
  bool waitUnlocked() {
    return pos::test::waitUntil(
        [&] {
          return session->state().phase == PosSessionPhase::authenticated &&
                 !cashier->state().ticketEditLocked();
        },
        10000);
  }

  MenuItem demoItem(const char* id) const {
    for (const MenuItem& item : cashier->state().items)
      if (item.id == QLatin1String(id)) return item;
    // Marks the test as failed but lets it run on with an empty item, since a helper that returns
    // a value cannot use ASSERT.
    ADD_FAILURE() << "no demo item " << id;
    return {};
  }

  QString text(const char* key) const { return posT(cashier->state().langCode, key); }

  SessionHome home;
  // The controller keeps a raw pointer to the session, so the session is declared first and
  // destroyed after it.
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<CashierController> cashier;
  int invalidations = 0;
  int disposals = 0;
};

MenuItem catalogItem(qint64 menuItemId, qint64 price) {
  MenuItem item;
  item.id = cashierMenuItemTextId(1, 2, menuItemId);
  item.name = QStringLiteral("Item %1").arg(menuItemId);
  item.priceMinor = price;
  item.menuId = 1;
  item.categoryId = 2;
  item.menuItemId = menuItemId;
  return item;
}

TEST_F(CashierControllerTest, AuthenticatedBuildStartsLockedAndUnlocksAfterTheRestore) {
  startSession(true);
  ASSERT_TRUE(SessionHome::settle(*session));
  ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
  CashierController& c = startCashier();
  // Built for the authenticated session: locked, the catalogue loading.
  EXPECT_TRUE(c.state().submitting);
  EXPECT_TRUE(c.state().ticketEditLocked());
  EXPECT_EQ(c.state().catalogStatus, CatalogStatus::loading);
  // An edit while locked is dropped without a change; the same call succeeds after the unlock.
  c.addConfiguredItem(catalogItem(5, 300), {});
  EXPECT_TRUE(c.state().lines.isEmpty());
  ASSERT_TRUE(waitUnlocked());
  EXPECT_EQ(c.state().currency, session->state().currency);
  c.addConfiguredItem(catalogItem(5, 300), {});
  EXPECT_EQ(c.state().lines.size(), 1);
  EXPECT_EQ(c.buildIdentity().staffNo, PosServiceDouble::kStaffNo);
  EXPECT_EQ(c.buildIdentity().requestSessionScope, session->apiClient()->requestSessionScope());
}

TEST_F(CashierControllerTest, OnlyANewSessionIdentityReplacesTheTicket) {
  startSession(true, R"(["offline_sync.resolve","order.read"])");
  CashierController& c = startCashier();
  ASSERT_TRUE(waitUnlocked());
  awaitTask(c.setLanguage("en"));
  c.addConfiguredItem(catalogItem(5, 300), {});
  c.addConfiguredItem(catalogItem(6, 400), {});
  // Holding the state object lets the test compare pointers: the same object afterwards means that
  // nothing was published in between, not merely that equal values were.
  const std::shared_ptr<const CashierState> ticket = c.stateObject();
  const int disposalsBefore = disposals;

  // The landed session publishes a permissions-only state from a permission refusal.
  session->handlePermissionDenied(session->apiClient()->requestSessionScope());
  // The refusal takes offline_sync.resolve away and leaves order.read, a change of the session
  // that is not a change of identity.
  ASSERT_EQ(session->state().permissions, QStringList{"order.read"});
  session->publish(session->state().copyWith({.busy = true, .error = QStringLiteral("x")}));
  session->publish(
      session->state().copyWith({.restaurantName = QStringLiteral("New"), .busy = false}));
  EXPECT_EQ(c.stateObject(), ticket);
  EXPECT_EQ(disposals, disposalsBefore);

  // Another staff member is another session.
  session->publish(session->state().copyWith({.staffNo = QStringLiteral("9999")}));
  EXPECT_TRUE(c.state().lines.isEmpty());
  // A new staffNo changes the identity, so besides the emptied ticket the benefits are disposed of
  // exactly once.
  EXPECT_EQ(disposals, disposalsBefore + 1);

  // A lock empties the ticket and keeps the language.
  session->signOut();
  ASSERT_EQ(session->state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().catalogStatus, CatalogStatus::none);
  EXPECT_EQ(c.state().langCode, "en");
  EXPECT_EQ(c.language(), "en");
}

TEST_F(CashierControllerTest, DemoSessionEditsATicket) {
  startDemo();
  CashierController& c = startCashier();
  // Stands for the state before any edit; an edit publishes a new state object, so later checks
  // call c.state() again.
  const CashierState& s = c.state();
  ASSERT_EQ(s.catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(s.currency, "EUR");
  ASSERT_EQ(s.items.size(), 10);
  ASSERT_EQ(s.categories.size(), 5);
  EXPECT_EQ(c.state().selectedCategoryId, "hot");
  for (const MenuItem& item : c.state().items) {
    QFile picture(QStringLiteral(":/") + item.imageAsset);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly)) << item.imageAsset.toStdString();
    // The picture has to start with the PNG signature, so a wrong or empty resource fails here.
    EXPECT_TRUE(picture.read(8).startsWith("\x89PNG"));
  }

  const MenuItem beef = demoItem("m1");
  c.addConfiguredItem(beef, {});
  c.addConfiguredItem(beef, {});
  ASSERT_EQ(c.state().lines.size(), 1);
  EXPECT_EQ(c.state().lines[0].quantity, 2);
  EXPECT_EQ(c.state().selectedLineId, "m1");
  // A note makes the line a different one, so it does not merge; as m1 is taken, its id gets a
  // variant suffix, which counts up to variant:2 below.
  c.addConfiguredItem(beef, {}, QStringLiteral("no onion"));
  ASSERT_EQ(c.state().lines.size(), 2);
  EXPECT_EQ(c.state().lines[1].id, "m1|variant:1");
  EXPECT_EQ(c.state().selectedLineId, "m1|variant:1");
  // A discounted line no longer merges with a plain add.
  c.replaceLine(0, c.state().lines[0].copyWith({.discountMinor = 100}));
  c.addConfiguredItem(beef, {});
  ASSERT_EQ(c.state().lines.size(), 3);
  EXPECT_EQ(c.state().lines[2].id, "m1|variant:2");
  // A packed tea twice is one line.
  c.addConfiguredItem(demoItem("m6"), {}, std::nullopt, true);
  c.addConfiguredItem(demoItem("m6"), {}, std::nullopt, true);
  EXPECT_EQ(c.state().lines[3].quantity, 2);
  // 2560 for the discounted pair, 1280 with the note, 1280 plain and 760 for tea make 5880; the
  // discount of 100 is not part of the subtotal.
  EXPECT_EQ(c.state().subtotalMinor(), 2 * 1280 + 1280 + 1280 + 2 * 380);

  MenuItem soldOut = demoItem("m7");
  soldOut.isSoldOut = true;
  // A sold-out item and unknown line ids have to leave the very same state object, so these
  // refusals publish nothing.
  const std::shared_ptr<const CashierState> before = c.stateObject();
  c.addConfiguredItem(soldOut, {});
  c.incrementLine("nope");
  c.decrementLine("nope");
  c.removeLine("nope");
  EXPECT_EQ(c.stateObject(), before);

  c.removeLine("m1|variant:1");
  EXPECT_EQ(c.state().selectedLineId, "m6");  // the last remaining line
  c.decrementLine("m6");
  EXPECT_EQ(c.state().lines[2].quantity, 1);
  c.decrementLine("m6");
  c.incrementLine("m1");
  EXPECT_EQ(c.state().lines[0].quantity, 3);
  c.removeLine("m1");
  c.removeLine("m1|variant:2");
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(c.state().selectedLineId);

  c.setRightMode(CashierRightMode::tables);
  // The right-hand mode decides which query is set, the tables' or the menu's; the text is kept
  // with its spaces.
  c.setSearchQuery(" Mesa ");
  EXPECT_EQ(c.state().tableSearchQuery, " Mesa ");
  c.setRightMode(CashierRightMode::menu);
  c.setSearchQuery("rice");
  EXPECT_EQ(c.state().menuSearchQuery, "rice");
  c.selectCategory("drink");
  EXPECT_EQ(c.state().selectedCategoryId, "drink");
}

TEST_F(CashierControllerTest, BillAdjustmentFollowsWhatTheLinesAreDue) {
  startDemo();
  CashierController& c = startCashier();
  c.addConfiguredItem(demoItem("m10"), {});  // 220
  c.addConfiguredItem(demoItem("m10"), {});
  c.addConfiguredItem(demoItem("m9"), {});  // 180
  // Lines due 620 with an adjustment of 300, as the benefits would leave them.
  c.publish(c.state().copyWith({.billAdjustmentMinor = 300,
                                .billAdjustmentType = QStringLiteral("percentage"),
                                .billAdjustmentRateBasisPoints = 1000,
                                .billAdjustmentReason = QStringLiteral("regular")}));
  // Both m10 go at once, which leaves 180 due, and the 300 is lowered to it while type and rate
  // stay.
  c.removeLine("m10");
  EXPECT_EQ(c.state().billAdjustmentMinor, 180);  // lowered to what is due
  EXPECT_EQ(c.state().billAdjustmentType, "percentage");
  EXPECT_EQ(c.state().billAdjustmentRateBasisPoints, 1000);
  // Back to 400 due, so 300 can stand again until the decrement removes the single m9 and leaves
  // 220.
  c.addConfiguredItem(demoItem("m10"), {});
  c.publish(c.state().copyWith({.billAdjustmentMinor = 300}));
  c.decrementLine("m9");  // 180 removed: the lines are due 220
  EXPECT_EQ(c.state().billAdjustmentMinor, 220);
  // A gift is due nothing, and an adjustment that falls to 0 also resets type, rate and reason, so
  // no old percentage lingers.
  c.replaceLine(0, c.state().lines[0].copyWith({.isGift = true}));
  EXPECT_EQ(c.state().billAdjustmentMinor, 0);
  EXPECT_EQ(c.state().billAdjustmentType, "fixed");
  EXPECT_EQ(c.state().billAdjustmentRateBasisPoints, 0);
  EXPECT_FALSE(c.state().billAdjustmentReason);

  // The Part's case in numbers: 300 on lines due 300, a decrement leaves 200.
  c.removeLine(c.state().lines[0].id);
  MenuItem hundred = demoItem("m9");
  hundred.priceMinor = 100;
  c.addConfiguredItem(hundred, {});
  c.addConfiguredItem(hundred, {});
  c.addConfiguredItem(hundred, {});
  c.publish(c.state().copyWith({.billAdjustmentMinor = 300}));
  c.decrementLine("m9");
  EXPECT_EQ(c.state().billAdjustmentMinor, 200);
  // A gift's discount goes, and a discount stays within the subtotal.
  c.replaceLine(0, c.state().lines[0].copyWith(
                       {.discountMinor = 900, .discountReason = QStringLiteral("r")}));
  // The line is two at 100, so the 900 is cut to the subtotal of 200.
  EXPECT_EQ(c.state().lines[0].discountMinor, 200);
  c.replaceLine(0, c.state().lines[0].copyWith({.isGift = true}));
  EXPECT_EQ(c.state().lines[0].discountMinor, 0);
  EXPECT_TRUE(c.state().lines[0].discountReason.isEmpty());
}

TEST_F(CashierControllerTest, EditsInvalidateTheBenefitsAndRefusalsDoNot) {
  startDemo();
  CashierController& c = startCashier();
  const MenuItem beef = demoItem("m1");
  c.addConfiguredItem(beef, {});
  c.addConfiguredItem(beef, {});
  c.incrementLine("m1");
  c.selectLine("m1");
  c.removeLine("m1");
  // Two adds, the increment and the removal make four; selecting a line changes nothing that a
  // benefit rests on.
  EXPECT_EQ(invalidations, 4);
  c.publish(c.state().copyWith({.submitting = true}));
  // This add is refused by the lock, so the count stays at 4.
  c.addConfiguredItem(beef, {});
  c.removeLine("m1");
  c.selectLine("x");  // selecting is allowed while locked
  EXPECT_EQ(c.state().selectedLineId, "x");
  EXPECT_EQ(invalidations, 4);
}

// A loaded order 9 with two submitted lines, as the order loading leaves it.
CashierState loadedOrder(const CashierState& base, bool appendActive) {
  // The pattern for the other three lines: each copy changes what makes it impossible to add
  // again.
  TicketLine kept;
  kept.id = QStringLiteral("submitted-11");
  kept.name = QStringLiteral("Old name");
  kept.quantity = 2;
  kept.unitPriceMinor = 250;  // the menu now asks 300
  kept.menuId = 1;
  kept.categoryId = 2;
  kept.menuItemId = 5;
  kept.orderItemId = 11;
  kept.isSubmittedSnapshot = true;
  kept.snapshotTotalMinor = 500;
  kept.note = QStringLiteral("well done");
  TicketLine gone = kept;
  gone.id = QStringLiteral("submitted-12");
  // No item 99 is in the menu below, so this line has nothing to be added from.
  gone.menuItemId = 99;
  TicketLine soldOut = kept;
  soldOut.id = QStringLiteral("submitted-13");
  soldOut.menuItemId = 7;
  TicketLine optioned = kept;
  optioned.id = QStringLiteral("submitted-14");
  optioned.menuItemId = 6;
  // Item 6 is on the menu but offers no options, so the choice stored here no longer exists.
  optioned.options = {{1, 61, QStringLiteral("Gone"), 0, 1}};
  MenuItem sold = catalogItem(7, 100);
  sold.isSoldOut = true;
  return base.copyWith({.lines = TicketLines({kept, gone, soldOut, optioned}),
                        .items = QList{catalogItem(5, 300), catalogItem(6, 100), sold},
                        .catalogStatus = CatalogStatus::ready,
                        .appendOrderId = 9,
                        .appendModeActive = appendActive,
                        .loadedOrderStatus = QStringLiteral("accepted")});
}

TEST_F(CashierControllerTest, QuickReAddOfSubmittedLines) {
  startDemo();
  CashierController& c = startCashier();
  const CashierState demo = c.state();

  struct Case {
    const char* name;
    CashierState state;
    const char* lineId;
    const char* error;  // nullptr: no message
  } cases[] = {
      {"locked", loadedOrder(demo, true).copyWith({.submitting = true}), "submitted-11", nullptr},
      {"unknown line", loadedOrder(demo, true), "submitted-77", nullptr},
      {"order no longer open",
       loadedOrder(demo, true).copyWith({.loadedOrderStatus = QStringLiteral("completed")}),
       "submitted-11", "ticket.append_target_changed"},
      {"item gone from the menu", loadedOrder(demo, true), "submitted-12",
       "ticket.item_unavailable_for_table"},
      {"item sold out", loadedOrder(demo, true), "submitted-13", "ticket.sold_out"},
      {"options changed", loadedOrder(demo, true), "submitted-14", "ticket.repeat_reselect"},
      // The order must be read again first, and the demo has nothing to read it from.
      {"append mode not on yet", loadedOrder(demo, false), "submitted-11", "error.network"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case publishes a full state of its own, so an error message left by one cannot pass for
    // the next one's.
    c.publish(k.state);
    EXPECT_FALSE(awaitTask(c.quickAddSubmittedLine(k.lineId)));
    EXPECT_EQ(c.state().lines.size(), k.state.lines.size());
    EXPECT_EQ(c.state().submitError, k.error ? text(k.error) : QString());
    if (k.error) {
      // The comparison above would also hold if both sides were the bare key, so this rules out a
      // missing translation.
      EXPECT_NE(c.state().submitError, QString::fromLatin1(k.error));  // never a raw key
    }
  }

  c.publish(loadedOrder(demo, true));
  EXPECT_TRUE(c.canQuickAddSubmittedLine(c.state().lines[0]));
  EXPECT_FALSE(c.canQuickAddSubmittedLine(c.state().lines[1]));
  // The order has two of the dish at 250, but the new line starts at one and takes name and price
  // from today's menu; the note comes from the old line.
  ASSERT_TRUE(awaitTask(c.quickAddSubmittedLine("submitted-11")));
  ASSERT_EQ(c.state().lines.size(), 5);
  // A reference into the current state, so it is read before the next call replaces that state.
  const TicketLine& added = c.state().lines[4];
  EXPECT_FALSE(added.isSubmittedSnapshot);
  EXPECT_EQ(added.unitPriceMinor, 300);  // today's price
  EXPECT_EQ(added.name, "Item 5");
  EXPECT_EQ(added.note, "well done");
  EXPECT_EQ(added.quantity, 1);
  ASSERT_TRUE(awaitTask(c.quickAddSubmittedLine("submitted-11")));
  EXPECT_EQ(c.state().lines[4].quantity, 2);  // merged with the first re-add

  // Viewing a loaded order, adding from the menu asks for append mode first.
  c.publish(loadedOrder(demo, false));
  c.addConfiguredItem(catalogItem(5, 300), {});
  EXPECT_EQ(c.state().lines.size(), 4);
  EXPECT_EQ(c.state().submitError, text("ticket.enter_append_hint"));
  c.clearSubmitError();
  EXPECT_TRUE(c.state().submitError.isEmpty());
  c.enterAppendMode();
  EXPECT_TRUE(c.state().appendModeActive);
}

TEST_F(CashierControllerTest, ALinesMenuItemIsTheOneItemOfTheCurrentMenu) {
  startDemo();
  CashierController& c = startCashier();
  TicketLine placed;
  placed.id = QStringLiteral("submitted-11");
  placed.menuId = 1;
  placed.categoryId = 2;
  placed.menuItemId = 5;
  TicketLine bare;
  // Without menu ids the part before the bar is compared with the item's own id.
  bare.id = QStringLiteral("i-free|note");
  MenuItem free = catalogItem(0, 100);
  free.id = QStringLiteral("i-free");
  free.menuItemId = 0;
  const auto withItems = [&c](QList<MenuItem> items) {
    c.publish(c.state().copyWith({.items = std::move(items)}));
  };
  withItems({catalogItem(4, 100), catalogItem(5, 300), free});
  ASSERT_TRUE(c.repeatMenuItem(placed).has_value());
  EXPECT_EQ(c.repeatMenuItem(placed)->priceMinor, 300);
  ASSERT_TRUE(c.repeatMenuItem(bare).has_value());
  EXPECT_EQ(c.repeatMenuItem(bare)->priceMinor, 100);
  // A new menu is looked at, not the one seen before; two matching items are none.
  withItems({catalogItem(5, 350)});
  EXPECT_EQ(c.repeatMenuItem(placed)->priceMinor, 350);
  EXPECT_FALSE(c.repeatMenuItem(bare).has_value());
  // The items at 300 and 310 share the same ids; picking either could charge the wrong price, so
  // neither is returned.
  withItems({catalogItem(5, 300), catalogItem(5, 310), free, free});
  EXPECT_FALSE(c.repeatMenuItem(placed).has_value());
  EXPECT_FALSE(c.repeatMenuItem(bare).has_value());
  withItems({});
  EXPECT_FALSE(c.repeatMenuItem(placed).has_value());
}

TEST_F(CashierControllerTest, QuickReAddNeedsThePermissionToAppend) {
  startSession(true);  // permissions: bill.checkout only
  CashierController& c = startCashier();
  ASSERT_TRUE(waitUnlocked());
  // This is the state in which the demo session could add the line again, so the refusal comes
  // from the missing permission; enterAppendMode() below is held to the same rule.
  c.publish(loadedOrder(c.state(), true));
  EXPECT_FALSE(c.canQuickAddSubmittedLine(c.state().lines[0]));
  EXPECT_FALSE(awaitTask(c.quickAddSubmittedLine("submitted-11")));
  EXPECT_EQ(c.state().submitError, text("ticket.append_permission_required"));
  c.publish(loadedOrder(c.state(), false));
  c.enterAppendMode();
  EXPECT_FALSE(c.state().appendModeActive);
  EXPECT_EQ(c.state().submitError, text("ticket.append_permission_required"));
}

TEST_F(CashierControllerTest, LanguageIsRestoredAndWrittenOnlyWhenItChanges) {
  awaitTask(home.prefs->setString(kLanguagePreference, " en_GB "));
  startDemo();
  CashierController& c = startCashier();
  EXPECT_EQ(c.state().langCode, "zh-CN");
  ASSERT_TRUE(pos::test::waitUntil([&] { return c.state().langCode == "en"; }, 5000));
  EXPECT_EQ(c.language(), "en");

  // With the stored value gone, any write would show. EN is the same language as en, so nothing
  // may be written.
  awaitTask(home.prefs->remove(kLanguagePreference));
  awaitTask(c.setLanguage("EN"));
  EXPECT_FALSE(awaitTask(home.prefs->getString(kLanguagePreference)));
  awaitTask(c.setLanguage("fr-FR"));
  EXPECT_EQ(c.state().langCode, "fr");
  EXPECT_EQ(awaitTask(home.prefs->getString(kLanguagePreference)), "fr");

  // Not while a recovery is pending.
  c.publish(c.state().copyWith({.submissionRecoveryPending = true}));
  awaitTask(c.setLanguage("de"));
  EXPECT_EQ(c.state().langCode, "fr");
}

TEST_F(CashierControllerTest, TheNoTablePlaceholderFollowsTheLanguageButATableNameStays) {
  startDemo();
  CashierController& c = startCashier();
  awaitTask(c.setLanguage("en"));
  EXPECT_EQ(c.state().tableName, "No table");
  awaitTask(c.setLanguage("es"));
  EXPECT_EQ(c.state().tableName, posT("es", "ticket.no_table"));
  // The takeaway label is put in as Spanish text; it is recognised as a placeholder and
  // translated, not taken for a table's name.
  c.publish(c.state().copyWith({.tableName = posT("es", "ticket.takeaway")}));
  awaitTask(c.setLanguage("en"));
  EXPECT_EQ(c.state().tableName, "Takeaway");
  c.publish(c.state().copyWith({.tableName = QStringLiteral("T2"), .selectedTableId = 2}));
  awaitTask(c.setLanguage("zh-CN"));
  EXPECT_EQ(c.state().tableName, "T2");
}

TEST_F(CashierControllerTest, AFailedLanguageWriteFailsTheCallButTheLanguageApplies) {
  startDemo();
  // A plain file where the store needs a directory makes the write of blocker/p.json fail.
  QFile blocker(home.home.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  CashierController& c = startCashier(
      std::make_shared<SharedPreferencesPOSStore>(home.home.filePath("blocker/p.json")));
  // The caller learns that the choice was not stored, while the controller goes on using it.
  EXPECT_ANY_THROW(awaitTask(c.setLanguage("de")));
  EXPECT_EQ(c.state().langCode, "de");
  EXPECT_EQ(c.language(), "de");
}

// Shows the rules for a decoded value: fractions are cut towards zero, so -7.9 gives -7; numbers
// too large stop at the qint64 limits; text may have spaces around it, a sign and a 0x prefix, so
// -0x1F gives -31. Text that is not a whole number, such as 12.5 or 1e3, gives 0, and so do
// booleans, null and arrays.
TEST(CashierIntegerValueTest, ReadsAnyDecodedValue) {
  using Json = nlohmann::ordered_json;
  struct Case {
    Json value;
    qint64 expected;
  } cases[] = {
      {Json(42), 42},
      {Json(-7.9), -7},
      {Json(1e300), std::numeric_limits<qint64>::max()},
      {Json(std::uint64_t(18446744073709551615ull)), std::numeric_limits<qint64>::max()},
      {Json(" 12 "), 12},
      {Json("+5"), 5},
      {Json("-0x1F"), -31},
      {Json("0Xff"), 255},
      {Json("\t-19\n"), -19},
      {Json("99999999999999999999"), std::numeric_limits<qint64>::max()},
      {Json("-99999999999999999999"), std::numeric_limits<qint64>::min()},
      {Json("-9223372036854775808"), std::numeric_limits<qint64>::min()},
      {Json("12.5"), 0},
      {Json("0x"), 0},
      {Json("1e3"), 0},
      {Json(""), 0},
      {Json(true), 0},
      {Json(nullptr), 0},
      {Json::array({1}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(CashierController::integerValue(c.value), c.expected);
  }
}

TEST(CashierCatalogStateTest, TablesOfANewDineInTicketAreCheckedAgainstTheCatalogue) {
  DiningTable free;
  free.tableId = 4;
  free.name = QStringLiteral("Mesa 4");
  free.sessionId = 0;
  free.guestCount = 3;
  free.statusLabel = QStringLiteral("空台");
  // Same table, but with session 55, which is not the draft's session 40.
  DiningTable busy = free;
  busy.sessionId = 55;
  busy.occupied = true;
  busy.openOrderCount = 1;
  TicketLine pending;
  pending.id = QStringLiteral("m1");
  // A ticket begun on table 4 during session 40, not yet sent; the checks below vary the tables or
  // the draft and look at what becomes of that choice.
  const CashierState draft =
      CashierState::initial("en").copyWith({.tableName = QStringLiteral("Mesa 4"),
                                            .lines = TicketLines({pending}),
                                            .selectedTableId = 4,
                                            .selectedTableSessionId = 40});
  using R = CashierCatalogRefreshState;

  // The table is missing from the new list, so the selection is cleared and the cashier is sent to
  // pick another one.
  const CashierState gone = R::reconcileSelectedTableContext(draft, {});
  EXPECT_EQ(gone.selectedTableId, 0);
  EXPECT_EQ(gone.tableName, posT("en", "ticket.no_table"));
  EXPECT_EQ(gone.rightMode, CashierRightMode::tables);
  EXPECT_TRUE(gone.selectingTableForNewTicket);
  EXPECT_EQ(gone.submitError, posT("en", "ticket.select_table_first"));

  // The table is free, so the old session 40 is dropped and the guest count comes from the table.
  const CashierState reopened = R::reconcileSelectedTableContext(draft, {free});
  EXPECT_EQ(reopened.selectedTableSessionId, 0);
  EXPECT_EQ(reopened.guestCount, 3);

  ASSERT_FALSE(busy.canStartNewTicket());
  EXPECT_EQ(R::reconcileSelectedTableContext(draft, {busy}).submitError,
            posT("en", "ticket.table_occupied_for_new_order"));
  EXPECT_EQ(
      R::reconcileSelectedTableContext(draft.copyWith({.selectedTableSessionPartyId = 8}), {busy})
          .submitError,
      posT("en", "ticket.append_context_unavailable"));
  // Occupied, but by the draft's own session, so the ticket may stay although the table could not
  // start a new one.
  busy.sessionId = 40;
  EXPECT_EQ(R::reconcileSelectedTableContext(draft, {busy}).submitError, QString());
  // A pending recovery freezes the table: it stays 4 even when the list is empty.
  EXPECT_EQ(
      R::reconcileSelectedTableContext(draft.copyWith({.submissionRecoveryPending = true}), {})
          .selectedTableId,
      4);

  // Applying a catalogue keeps the category when it still exists, else the first one.
  CashierCatalog catalog;
  catalog.currency = QStringLiteral("MXN");
  catalog.categories = {{QStringLiteral("c1"), QStringLiteral("Uno")},
                        {QStringLiteral("c2"), QStringLiteral("Dos")}};
  catalog.tables = {free};
  const CashierState applied =
      R::catalogState(catalog, draft.copyWith({.selectedCategoryId = QStringLiteral("c2")}));
  EXPECT_EQ(applied.selectedCategoryId, "c2");
  EXPECT_EQ(applied.currency, "MXN");
  EXPECT_EQ(applied.catalogStatus, CatalogStatus::ready);
  EXPECT_EQ(R::catalogState(catalog, draft).selectedCategoryId, "c1");
  // Currency and lines are frozen as well while a recovery is pending: EUR stays instead of MXN.
  const CashierState recovering =
      R::catalogState(catalog, draft.copyWith({.submissionRecoveryPending = true}));
  EXPECT_EQ(recovering.currency, "EUR");
  EXPECT_TRUE(recovering.lines.isSameList(draft.lines));
}

}  // namespace
}  // namespace pos
