/*
 * Checks how the cashier keeps its tables and the selected table consistent while answers arrive
 * late, fail or describe a changed floor. Most tests drive a ready controller against a scripted
 * service double: a fault is set, a refresh is started, the test waits until the request has
 * reached the service, and only then is competing work begun and the result read from the
 * controller's state. The reconciliation test needs no controller, as it passes hand-built states
 * and tables straight to a static function. The remaining tests follow a draft ticket through
 * choosing a table, switching to take-away and changing guests or area.
 */
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

using CashierTables = CashierDoubleTest;

// While one request is in flight, later refresh calls share a single follow-up instead of sending
// one each. Three calls therefore give two requests: the held one and one for the second and third
// calls together.
TEST_F(CashierTables, RefreshesDuringADrainGiveOneFurtherRequest) {
  CashierController& c = readyCashier();
  home.service.clearRequests();
  home.service.scriptFault("GET", restaurantPath("tables"), PosDoubleFault::hold());
  auto first = c.catalogRefresh().refreshTables();
  // The first request must already be held at the service before the next calls are made;
  // otherwise they would not be certain to overlap it.
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  auto second = c.catalogRefresh().refreshTables();
  auto third = c.catalogRefresh().refreshTables();
  // Release comes before any await because the first refresh cannot finish while its answer is
  // held. Awaiting the third first shows that a merged call completes too.
  home.service.releaseHeld();
  await(std::move(third));
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(countOf("tables"), 2);
}

TEST_F(CashierTables, AnOlderTablesAnswerNeverReplacesANewerOne) {
  CashierController& c = readyCashier();
  home.service.scriptFault("GET", restaurantPath("tables"), PosDoubleFault::hold());
  auto late = c.catalogRefresh().refreshTables();
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  // A catalogue load's tables come after the held request's and are applied first.
  await(c.catalogRefresh().loadCatalog(true));
  ASSERT_TRUE(table(5));
  // Removing the table only after the newer load was applied makes the two answers differ: the
  // late one lacks table 5, so its presence below proves that the late answer was dropped.
  home.service.removeTable(5);
  home.service.releaseHeld();
  await(std::move(late));
  EXPECT_TRUE(table(5)) << "the older answer was applied";

  // Nor does its error: a stalled request fails after the newer tables were applied.
  home.service.scriptFault("GET", restaurantPath("tables"), PosDoubleFault::stall());
  // The count is taken before the call so that the wait ends on this request and not on an earlier
  // one. The catalogue load then certainly starts after the stalled request.
  const int before = countOf("tables");
  auto stalled = c.catalogRefresh().refreshTables();
  ASSERT_TRUE(waitFor([&] { return countOf("tables") > before; }));
  await(c.catalogRefresh().loadCatalog(true));
  // The newer load sees the removal made above, so table 5 disappears now.
  EXPECT_FALSE(table(5));
  await(std::move(stalled));
  EXPECT_EQ(c.state().tableRefreshError, QString());

  // A failure that is the newest says so and keeps the tables.
  home.service.scriptFault("GET", restaurantPath("tables"),
                           PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})"));
  await(c.catalogRefresh().refreshTables());
  EXPECT_EQ(c.state().tableRefreshError, text("cashier.catalog_refresh_failed"));
  EXPECT_TRUE(table(1));
}

// Builds a table in area 1 whose texts and order derive from its id: diningTable(1, 61, true) has
// key t1, name T1, session 61 and one open order, 901, labelled A1. Session and occupancy are set
// independently, so a case can combine them freely.
DiningTable diningTable(qint64 id, qint64 sessionId, bool occupied, qint64 guests = 0) {
  DiningTable table;
  table.key = QStringLiteral("t%1").arg(id);
  table.name = QStringLiteral("T%1").arg(id);
  table.tableId = id;
  table.areaId = 1;
  table.sessionId = sessionId;
  table.guestCount = guests;
  table.occupied = occupied;
  table.operationalState = occupied ? QStringLiteral("in_service") : QStringLiteral("vacant");
  table.statusLabel = occupied ? QStringLiteral("用餐中") : QStringLiteral("空台");
  if (occupied) {
    DiningTableOrderSummary order;
    order.id = 900 + id;
    order.label = QStringLiteral("A%1").arg(id);
    table.orderSummaries = {order};
    table.openOrderCount = 1;
  }
  return table;
}

TEST(CashierTableReconciliation, CorrectsTheTableOfANewDineInTicket) {
  const QString lang = QStringLiteral("en");
  const auto t = [&](const char* key) { return posT(lang, key); };
  TicketLine draft;
  draft.id = QStringLiteral("i1-2-3");
  draft.name = QStringLiteral("Soup");
  draft.quantity = 1;
  // Every case starts from one draft line on table 1 in session 50, so a differing session on the
  // same table means that the old one is over.
  const CashierState base = CashierState::initial(lang).copyWith({.tableName = QStringLiteral("T1"),
                                                                  .lines = TicketLines({draft}),
                                                                  .selectedTableId = 1,
                                                                  .selectedTableSessionId = 50});
  struct Case {
    const char* name;
    CashierState state;
    QList<DiningTable> tables;
    qint64 tableId, sessionId;
    // An empty text means no error; QString compares null and empty as equal.
    QString submitError;
    bool choosing;
    QString tableName;
    qint64 guests;
  };
  // The party id alone changes the outcome for an occupied table with new session 61: without it
  // the table is cleared to 0 and choosing starts again, with it table 1 and session 50 stay and
  // only the error is set.
  const CashierState bound = base.copyWith({.selectedTableSessionPartyId = 9});
  const Case cases[] = {
      {"same session", base, {diningTable(1, 50, true)}, 1, 50, "", false, "T1", 1},
      {"table gone",
       base,
       {diningTable(2, 0, false)},
       0,
       0,
       t("ticket.select_table_first"),
       true,
       t("ticket.no_table"),
       1},
      {"new session that may start", base, {diningTable(1, 0, false, 3)}, 1, 0, "", false, "T1", 3},
      {"new session, occupied",
       base,
       {diningTable(1, 61, true)},
       0,
       0,
       t("ticket.table_occupied_for_new_order"),
       true,
       t("ticket.no_table"),
       1},
      {"party whose session ended",
       bound,
       {diningTable(1, 61, true)},
       1,
       50,
       t("ticket.append_context_unavailable"),
       false,
       "T1",
       1},
  };
  for (const Case& c : cases) {
    const CashierState out =
        CashierCatalogRefreshState::reconcileSelectedTableContext(c.state, c.tables);
    EXPECT_EQ(out.selectedTableId, c.tableId) << c.name;
    EXPECT_EQ(out.selectedTableSessionId, c.sessionId) << c.name;
    EXPECT_EQ(out.submitError, c.submitError) << c.name;
    EXPECT_EQ(out.selectingTableForNewTicket, c.choosing) << c.name;
    EXPECT_EQ(out.tableName, c.tableName) << c.name;
    EXPECT_EQ(out.guestCount, c.guests) << c.name;
    // The right-hand mode is checked only where the cashier is sent back to choose a table.
    if (c.choosing) {
      EXPECT_EQ(out.rightMode, CashierRightMode::tables) << c.name;
    }
  }
  // Left alone: take-away, a loaded order, a recovery pending.
  const QList<DiningTable> none;
  // With no tables at all, the plain base state would count as having lost its table. Keeping
  // table 1 without an error shows that these states are exempt.
  for (const CashierState& state :
       {base.copyWith({.orderType = QStringLiteral("takeaway"), .selectedTableId = 1}),
        base.copyWith({.appendOrderId = 4}), base.copyWith({.submissionRecoveryPending = true})}) {
    const CashierState out = CashierCatalogRefreshState::reconcileSelectedTableContext(state, none);
    EXPECT_EQ(out.selectedTableId, 1);
    EXPECT_EQ(out.submitError, QString());
  }
}

TEST_F(CashierTables, ChoosingATableForANewTicketKeepsTheDraftAndAddsTheRememberedItem) {
  CashierController& c = readyCashier();
  CashierOrderContextState& context = c.orderContext();
  c.addConfiguredItem(*item(11), {});
  // An occupied table is refused; nothing else changes.
  context.beginTableSelectionForNewTicket(*item(16));
  ASSERT_TRUE(c.state().selectingTableForNewTicket);
  // During choosing, a table pick keeps the draft; the same check gives true further down, once
  // choosing has ended.
  EXPECT_FALSE(CashierOrderContextState::selectTableDropsDraft(c.state(), *table(1)));
  await(c.selectTable(*table(PosServiceDouble::kUnpaidTableId)));
  EXPECT_EQ(c.state().submitError, text("ticket.table_occupied_for_new_order"));
  EXPECT_EQ(c.state().selectedTableId, 0);
  EXPECT_TRUE(c.state().selectingTableForNewTicket);

  await(c.selectTable(*table(1)));
  EXPECT_EQ(c.state().selectedTableId, 1);
  EXPECT_EQ(c.state().rightMode, CashierRightMode::menu);
  EXPECT_FALSE(c.state().selectingTableForNewTicket);
  // The draft's item 11 stays first and the remembered item 16 is appended after it.
  ASSERT_EQ(c.state().lines.size(), 2);
  EXPECT_EQ(c.state().lines[0].menuItemId, 11);
  EXPECT_EQ(c.state().lines[1].menuItemId, 16);

  // A sold-out remembered item is not added.
  await(c.selectTable(*table(2)));
  EXPECT_TRUE(c.state().lines.isEmpty()) << "a table change outside choosing drops the draft";
  c.addConfiguredItem(*item(11), {});
  EXPECT_TRUE(CashierOrderContextState::selectTableDropsDraft(c.state(), *table(5)));
  context.beginTableSelectionForNewTicket(*item(17));
  await(c.selectTable(*table(5)));
  // The one line is the kept draft item; item 17 is refused with an error although the table
  // change itself goes through.
  EXPECT_EQ(c.state().lines.size(), 1);
  EXPECT_EQ(c.state().submitError, text("ticket.item_unavailable_for_table"));
}

TEST_F(CashierTables, TakeAwayInsteadOfATableAddsTheRememberedItem) {
  CashierController& c = readyCashier();
  CashierOrderContextState& context = c.orderContext();
  c.addConfiguredItem(*item(11), {});
  context.beginTableSelectionForNewTicket(*item(15));
  // Clearing here makes the count below cover only loads caused by the switch.
  home.service.clearRequests();
  await(context.switchPendingTableSelectionToTakeaway());
  EXPECT_EQ(c.state().orderType, "takeaway");
  EXPECT_EQ(c.state().rightMode, CashierRightMode::menu);
  EXPECT_FALSE(c.state().selectingTableForNewTicket);
  ASSERT_EQ(c.state().lines.size(), 2);
  EXPECT_EQ(c.state().lines[1].menuItemId, 15);
  // The take-away catalogue was loaded before the item was added.
  ASSERT_EQ(countOf("catalog-snapshot"), 1);
  EXPECT_EQ(requestsTo("catalog-snapshot")[0].queryValue("order_type"), "takeaway");

  // Already take-away: the item is added without another load.
  await(context.addItemAsTakeaway(*item(16), {}));
  EXPECT_EQ(c.state().lines.size(), 3);
  EXPECT_EQ(countOf("catalog-snapshot"), 1);
  // Choosing can also begin without an item; cancelling returns to the menu with nothing
  // remembered.
  context.beginTableSelectionForNewTicket();
  context.cancelTableSelectionForNewTicket();
  EXPECT_EQ(c.state().rightMode, CashierRightMode::menu);
  EXPECT_FALSE(c.state().pendingMenuItemIntent);
}

// Take-away releases the table, and an unsupported order type is refused with false. Guest counts
// are clamped to 1 to 99, so 0 becomes 1 and 150 becomes 99.
TEST_F(CashierTables, OrderTypeGuestsAndAreaFilter) {
  CashierController& c = readyCashier();
  await(c.selectTable(*table(2)));
  c.orderContext().setOrderType(QStringLiteral("takeaway"));
  EXPECT_EQ(c.state().selectedTableId, 0);
  EXPECT_EQ(c.state().tableName, text("ticket.takeaway"));
  EXPECT_FALSE(c.orderContext().applyOrderType(QStringLiteral("delivery")));
  c.setGuestCount(0);
  EXPECT_EQ(c.state().guestCount, 1);
  c.setGuestCount(150);
  EXPECT_EQ(c.state().guestCount, 99);
  c.setTableAreaFilter(QStringLiteral("Hall"));
  EXPECT_EQ(c.state().tableAreaFilter, "Hall");
  // The label for all areas is stored as an empty filter, not as an area name.
  c.setTableAreaFilter(QStringLiteral("全部"));
  EXPECT_EQ(c.state().tableAreaFilter, QString());
  EXPECT_EQ(c.state().rightMode, CashierRightMode::tables);
}

}  // namespace
}  // namespace pos::cashier_test
