/*
 * Checks the mapping from table JSON to DiningTable, the rules computed from the result, and the
 * order label that posDisplayOrderLabel picks. The helpers diningOrder and table build the JSON,
 * and onlyTable sends a single table through buildTablesFromApi and returns it, so the rule tests
 * run on mapped data and not on hand-filled objects. Status label and ticket rules are listed as
 * cases that combine occupancy, operational state, orders and session counts. EUR is passed as the
 * fallback currency throughout.
 */
#include "apps/pos/features/cashier/domain/dining_table.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_display_order_label.h"
#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"

namespace pos {
namespace {

using test::json;
using test::Json;

// Maps one table wrapped in an items list. A table that gets dropped is reported by the size
// check, and the caller still receives a value.
DiningTable onlyTable(const Json& table) {
  const QList<DiningTable> tables =
      buildTablesFromApi(Json{{"items", Json::array({table})}}, "EUR");
  // ASSERT_EQ would not compile here, because it returns without a value from a function that must
  // return one.
  EXPECT_EQ(tables.size(), 1);
  // value(0) yields a default-built table when the list is empty, where indexing would be out of
  // range.
  return tables.value(0);
}

// Candidates are tried as display_number_text, display_number, display_no, then order_no, each
// trimmed. A "#" followed only by ASCII digits is skipped in the first three but kept in order_no,
// so "#1", "#2", "#3" and "#99" give "#99". The fallback is trimmed and held to the same bare
// number rule, so "#7" ends in the generic label.
TEST(PosDisplayOrderLabelTest, SkipsBareLegacyNumbersAndFallsBack) {
  // A root that is not an object, like the [1,2] case, acts as an order without fields and goes
  // straight to the fallback.
  struct Case {
    const char* order;
    const char* fallback;
    const char* label;
  } cases[] = {
      {R"({"display_number_text":"A12","display_number":"B7"})", "", "A12"},
      {R"({"display_number_text":"#12","display_number":"T3-7"})", "", "T3-7"},
      {R"({"display_number_text":" #12 ","display_no":" 45 "})", "", "45"},
      {R"({"display_number_text":"#1","display_number":"#2","display_no":"#3","order_no":"#99"})",
       "", "#99"},
      {R"({"display_number":"#12a"})", "", "#12a"},
      {R"({"display_number":"#12\n"})", "", "订单"},
      {R"({"display_number":"#١٢"})", "", "#١٢"},
      {R"({"order_no":"  "})", "#7", "订单"},
      {R"({})", "  Table 4 ", "Table 4"},
      {R"({})", "", "订单"},
      {R"({"display_number":null,"order_no":"PO-1"})", "", "PO-1"},
      {R"([1,2])", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(posDisplayOrderLabel(json(c.order), QString::fromUtf8(c.fallback)),
              QString::fromUtf8(c.label));
  }
  // A null field is passed over, but a number is not converted to text: it throws and names the
  // field.
  EXPECT_EQ(test::formatErrorOf([] { posDisplayOrderLabel(json(R"({"display_number":12})")); }),
            QStringLiteral("Unexpected JSON type for \"display_number\""));
}

// Sends a full table, a string and an empty object. The string is dropped and the empty object is
// kept, so two tables come back, the second made of defaults alone.
TEST(DiningTableTest, MapsFieldsWithTheirDefaults) {
  const QList<DiningTable> tables = buildTablesFromApi(json(R"({"items":[
    {"id":7,"area_id":2,"area_name":"Terraza","table_code":"T7","capacity":4.9,
     "occupancy":"occupied","pending_acceptance_count":1,"pending_payment_count":2,
     "oldest_pending_at":"2024-05-01T10:00:00Z",
     "current_session":{"id":31,"guest_count":3,"opened_at":"2024-05-01T09:00:00+02:00",
       "parties":[{"open_order_count":1,"open_bill_count":1},{"open_order_count":2},"x"]},
     "billing_summary":{"total_minor":1000,"paid_minor":-5,"currency":" USD "}},
    "not a table",
    {}
  ]})"),
                                                       "EUR");
  ASSERT_EQ(tables.size(), 2);
  const DiningTable& t = tables[0];
  // The key is "t" plus the id, so a table without an id becomes t0.
  EXPECT_EQ(t.key, QStringLiteral("t7"));
  EXPECT_EQ(t.areaName, QStringLiteral("Terraza"));
  EXPECT_EQ(t.name, QStringLiteral("T7"));
  // The fraction is cut off, not rounded: 4.9 gives 4.
  EXPECT_EQ(t.capacity, 4);
  EXPECT_EQ(t.areaId, 2);
  EXPECT_EQ(t.sessionId, 31);
  EXPECT_EQ(t.guestCount, 3);
  ASSERT_TRUE(t.openedAt.has_value());
  // The offset in the text is honoured: 09:00 at +02:00 is 07:00 UTC.
  EXPECT_EQ(t.openedAt->toUTC(), QDateTime(QDate(2024, 5, 1), QTime(7, 0), Qt::UTC));
  // Counts are summed over the session's parties: 1 + 2 = 3. The "x" among them is skipped, and a
  // party without open_bill_count adds 0 to the bills.
  EXPECT_EQ(t.openOrderCount, 3);
  EXPECT_EQ(t.openBillCount, 1);
  // No operational_state was sent, so the occupancy stands in for it.
  EXPECT_EQ(t.operationalState, QStringLiteral("occupied"));
  EXPECT_EQ(t.pendingAcceptanceCount, 1);
  EXPECT_TRUE(t.oldestPendingAt.has_value());
  EXPECT_TRUE(t.occupied);
  ASSERT_TRUE(t.billingSummary.has_value());
  EXPECT_EQ(t.billingSummary->totalMinor, 1000);
  // The negative amount of -5 is raised to 0.
  EXPECT_EQ(t.billingSummary->paidMinor, 0);
  // A missing due amount becomes 0; it is not worked out as total minus paid, which would be 1000
  // here.
  EXPECT_EQ(t.billingSummary->dueMinor, 0);
  EXPECT_EQ(t.billingSummary->currency, QStringLiteral("USD"));

  const DiningTable& bare = tables[1];
  EXPECT_EQ(bare.key, QStringLiteral("t0"));
  EXPECT_EQ(bare.name, QStringLiteral("桌台"));
  EXPECT_EQ(bare.areaName, QStringLiteral("默认区域"));
  EXPECT_EQ(bare.statusLabel, QStringLiteral("空台"));
  EXPECT_EQ(bare.operationalState, QStringLiteral("vacant"));
  EXPECT_FALSE(bare.openedAt.has_value());
  EXPECT_FALSE(bare.billingSummary.has_value());
  EXPECT_TRUE(bare.canStartNewTicket());

  // A missing items key means no tables, while items of the wrong type is an error, as the next
  // test shows.
  EXPECT_TRUE(buildTablesFromApi(json("{}"), "EUR").isEmpty());
  // An empty billing_summary object still produces a summary, with the caller's currency; only
  // leaving the key out gives none.
  EXPECT_EQ(onlyTable(json(R"({"billing_summary":{},"table_code":"T1","name":"Ventana"})"))
                .billingSummary->currency,
            QStringLiteral("EUR"));
}

// Each document has one present field of the wrong type, and one is enough to fail the whole list.
// This differs from a list element that is not an object, which the mapping skips. Only the
// presence of a message is checked, not its wording.
TEST(DiningTableTest, AWrongTypeFailsTheMapping) {
  const char* cases[] = {
      R"({"items":{}})",
      R"({"items":[{"id":"7"}]})",
      R"({"items":[{"capacity":true}]})",
      R"({"items":[{"name":5}]})",
      R"({"items":[{"pending_payment_count":"2"}]})",
      R"({"items":[{"current_session":[]}]})",
      R"({"items":[{"current_session":{"parties":[{"open_bill_count":"1"}]}}]})",
      R"({"items":[{"current_session":{"opened_at":1714550400}}]})",
      R"({"items":[{"billing_summary":{"due_minor":"5"}}]})",
      R"({"items":[{"active_order_summaries":[{"id":1,"kds_status":3}]}]})",
      R"({"items":[{"active_order_summaries":[{"id":1,"display_number":4}]}]})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(test::formatErrorOf([&] { buildTablesFromApi(json(c), "EUR"); }).isEmpty());
  }
}

// A summary of one order: paid or not, kitchen required, kitchen pending, acceptance mode.
Json diningOrder(qint64 id, const char* payment, bool kdsRequired = false, bool kdsPending = false,
                 const char* acceptance = "", const char* submitted = nullptr) {
  Json o = {{"id", id},
            {"order_no", "PO-" + std::to_string(id)},
            {"payment_status", payment},
            {"effective_kds_required", kdsRequired},
            {"effective_kds_pending", kdsPending},
            {"acceptance_mode", acceptance}};
  // Without a time the key is left out altogether, which the sorting test uses for orders that
  // have none.
  if (submitted) o["submitted_at"] = submitted;
  return o;
}

// A null occupancy or state leaves the key out, while "" writes an empty value, and the cases
// below rely on the difference. The counts go into a single party. A session object is always
// written, so cases without a session pass id 0.
Json table(const char* occupancy, const char* state, Json orders, qint64 openOrders = 0,
           qint64 openBills = 0, qint64 sessionId = 5) {
  Json t = {{"id", 1}, {"active_order_summaries", std::move(orders)}};
  if (occupancy) t["occupancy"] = occupancy;
  if (state) t["operational_state"] = state;
  t["current_session"] = {
      {"id", sessionId},
      {"parties",
       Json::array({{{"open_order_count", openOrders}, {"open_bill_count", openBills}}})}};
  return t;
}

// The number in a case name is the rule expected to match, and the first match wins. Refunded and
// partially refunded orders count as paid here. Under rule 6 a single pending kitchen order is
// enough: order 2 is done, but order 1 still makes the table wait for output.
TEST(DiningTableTest, StatusLabelRulesInTheirOrder) {
  const Json none = Json::array();
  // Cases that fall to rule 3 miss one condition of an earlier rule and so get the plain label of
  // their state, without the paid prefix.
  struct Case {
    const char* name;
    Json table;
    const char* label;
  } cases[] = {
      {"1 awaiting output, all paid",
       table("occupied", "awaiting_output", {diningOrder(1, "paid")}), "已付款 · 等待出品"},
      {"1 awaiting output, one unpaid falls to 3",
       table("occupied", "awaiting_output", {diningOrder(1, "paid"), diningOrder(2, "unpaid")}),
       "等待出品"},
      {"2 in service, auto paid without kitchen",
       table("occupied", "in_service",
             {diningOrder(1, "paid", false, false, "auto_paid"),
              diningOrder(2, "refunded", false, false, "auto_paid_unpaid_manual")}),
       "已付款 · 用餐中"},
      {"2 in service, kitchen required falls to 3",
       table("occupied", "in_service", {diningOrder(1, "paid", true, false, "auto_paid")}),
       "用餐中"},
      {"2 in service, manual acceptance falls to 3",
       table("occupied", "in_service", {diningOrder(1, "paid", false, false, "manual")}), "用餐中"},
      {"3 waiting acceptance", table("occupied", "waiting_acceptance", none), "等待接单"},
      {"3 waiting payment", table("occupied", "waiting_payment", none), "等待付款"},
      {"3 partially paid", table("occupied", "partially_paid", none), "部分结账"},
      {"3 ready to close", table("occupied", "ready_to_close", none), "已出品 · 待清台"},
      {"3 vacant state", table("occupied", "vacant", none), "空台"},
      {"4 occupied, no orders, an open order", table("occupied", "occupied", none, 1, 0), "需处理"},
      {"4 occupied, no orders, an open bill", table("occupied", nullptr, none, 0, 1), "需处理"},
      {"5 occupied, nothing open", table("occupied", nullptr, none), "已开台 · 暂无菜品"},
      {"6 all paid, kitchen pending",
       table("occupied", nullptr,
             {diningOrder(1, "paid", true, true), diningOrder(2, "paid", true, false)}),
       "已付款 · 等待出品"},
      {"7 all paid, kitchen done",
       table("occupied", nullptr, {diningOrder(1, "paid", true, false)}), "已出品 · 待清台"},
      {"8 all paid, no kitchen", table("occupied", nullptr, {diningOrder(1, "partially_refunded")}),
       "已结账 · 可清台"},
      {"9 occupied with an unpaid order", table("occupied", nullptr, {diningOrder(1, "unpaid")}),
       "用餐中"},
      {"9 reserved", table("reserved", nullptr, none), "已预订"},
      {"9 cleaning", table("cleaning", nullptr, none), "待清台"},
      {"9 unknown occupancy as it stands", table("blocked", nullptr, none), "blocked"},
      {"9 absent occupancy", table(nullptr, nullptr, none), "空台"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(onlyTable(c.table).statusLabel, QString::fromUtf8(c.label));
  }
}

// Orders or unresolved counts block a new ticket even when the state looks free. An open session
// with nothing in it allows one unless the table is waiting for payment, and an occupied table
// without a session does not.
TEST(DiningTableTest, CanStartNewTicket) {
  const Json none = Json::array();
  // Session id 0 and an empty state leave only the vacant occupancy to allow the ticket.
  Json labelled = table("vacant", "", none, 0, 0, 0);
  // "Available" passes through as an unknown occupancy and is matched as a label without regard to
  // case. An empty label allows nothing.
  struct Case {
    const char* name;
    Json table;
    bool can;
  } cases[] = {
      {"active orders", table("vacant", "vacant", {diningOrder(1, "unpaid")}), false},
      {"unresolved records", table("occupied", "in_service", none, 1, 0), false},
      {"empty open session, in service", table("occupied", "in_service", none), true},
      {"empty open session, vacant state", table("occupied", "vacant", none), true},
      {"empty open session, empty state", table("occupied", "", none), true},
      {"empty open session, waiting payment", table("occupied", "waiting_payment", none), false},
      {"occupied without a session", table("occupied", "in_service", none, 0, 0, 0), false},
      {"vacant", table("vacant", nullptr, none, 0, 0, 0), true},
      {"reserved", table("reserved", nullptr, none, 0, 0, 0), false},
      {"vacant table with an empty state", labelled, true},
      {"upper-case English label", table("Available", nullptr, none, 0, 0, 0), true},
      {"empty label, empty state", table("", "", none, 0, 0, 0), false},
      {"empty label, other state", table("", "blocked", none, 0, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(onlyTable(c.table).canStartNewTicket(), c.can);
  }
  // The two flags split occupied tables without listed orders: an open count of 1 makes the table
  // unresolved, a count of 0 makes it an empty session.
  const DiningTable unresolved = onlyTable(table("occupied", nullptr, none, 1, 0));
  EXPECT_TRUE(unresolved.hasUnresolvedTableRecords());
  EXPECT_FALSE(unresolved.isEmptyOpenSession());
  const DiningTable empty = onlyTable(table("occupied", nullptr, none));
  EXPECT_TRUE(empty.isEmptyOpenSession());
  EXPECT_FALSE(empty.hasUnresolvedTableRecords());
  EXPECT_TRUE(onlyTable(table("occupied", "waiting_payment", none)).isWaitingPayment());
  EXPECT_TRUE(onlyTable(table("occupied", "waiting_acceptance", none)).isWaitingAcceptance());
}

// Nine orders go in and eight come out, because id 0 is dropped. The input is deliberately out of
// order, so the result cannot come from keeping the input sequence.
TEST(DiningTableTest, OrdersDropTheUnusableAndSortByUrgencyTimeAndId) {
  Json noLabel = diningOrder(9, "unpaid");
  // With order_no gone and a blank display_number, no label candidate is left for order 9.
  noLabel.erase("order_no");
  noLabel["display_number"] = "  ";
  const DiningTable t = onlyTable(table(
      "occupied", nullptr,
      {diningOrder(1, "paid"), diningOrder(2, "paid", true, false),
       diningOrder(3, "paid", true, true), diningOrder(0, "unpaid"),
       diningOrder(8, "partial", false, false, "", "2024-05-01T10:00:00Z"),
       diningOrder(7, "unpaid", false, false, "", "2024-05-01T09:00:00Z"), diningOrder(6, "unpaid"),
       diningOrder(5, "unpaid", false, false, "", "2024-05-01T09:00:00Z"), noLabel}));
  // Orders 6 and 9 have no time, so they lead and their ids break the tie; 5 and 7 share 09:00 and
  // are settled the same way, ahead of 8 at 10:00.
  QList<qint64> ids;
  for (const DiningTableOrderSummary& o : t.orderSummaries) ids.push_back(o.id);
  // Unpaid first (no time counts as 1970), then kitchen pending, kitchen done, other paid;
  // an order without any label is still listed under the generic one.
  EXPECT_EQ(ids, (QList<qint64>{6, 9, 5, 7, 8, 3, 2, 1}));
  EXPECT_EQ(t.orderSummaries[1].label, QStringLiteral("订单"));
  // Index 4 is order 8. A partial payment sorts with the unpaid orders and does not count as paid.
  const DiningTableOrderSummary& partial = t.orderSummaries[4];
  EXPECT_TRUE(partial.isPartiallyPaid());
  EXPECT_FALSE(partial.isPaid());
  // diningOrder writes no currency, so the caller's EUR applies.
  EXPECT_EQ(partial.currency, QStringLiteral("EUR"));
  EXPECT_EQ(t.orderSummaries[0].label, QStringLiteral("PO-6"));
  // Index 5 is order 3, whose kitchen work is pending; index 6 is order 2, whose work is required
  // but no longer pending.
  EXPECT_TRUE(t.orderSummaries[5].hasPendingKDS());
  EXPECT_TRUE(t.orderSummaries[6].hasCompletedKDS());

  // Leaves out the payment status and kitchen fields to show their defaults, and sets a currency
  // that must win over the EUR fallback.
  Json defaults = {{"id", 4}, {"order_no", "A"}, {"currency", "USD"}};
  // Copied by value because the table that owns the list is a temporary; a reference would dangle
  // after this statement.
  const DiningTableOrderSummary o =
      onlyTable(table("occupied", nullptr, {defaults})).orderSummaries[0];
  EXPECT_EQ(o.paymentStatus, QStringLiteral("unpaid"));
  EXPECT_EQ(o.currency, QStringLiteral("USD"));
  EXPECT_FALSE(o.kdsRequired);
}

}  // namespace
}  // namespace pos
