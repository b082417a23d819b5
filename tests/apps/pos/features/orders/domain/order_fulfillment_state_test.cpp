// The handover, settle and fiscal bill rules over the service's order object.
#include "apps/pos/features/orders/domain/order_fulfillment_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

using nlohmann::ordered_json;
using Stage = OrderFulfillmentStage;

// The cases separate orders that need an action from those that do not: a paid takeaway is ready
// without one unless the kitchen is pending, while a paid delivery and an unpaid postpaid takeaway
// need an enabled action.
TEST(OrderFulfillmentState, StageFromTheOrder) {
  struct Case {
    const char* name;
    const char* order;
    // The stage comes first, then two flags, and {} is the default state, expected where the order
    // offers no handover.
    OrderFulfillmentState expected;
  };
  // A pending kitchen wins over an enabled action. The text "true" is not a boolean, so that
  // action counts as not enabled and the order waits. The action "go" is not an object and gives
  // the default state, although the same order without an action would be ready.
  const Case cases[] = {
      {"paid takeaway preparing, kitchen pending",
       R"({"order_type":"takeaway","status":"preparing","payment_status":"paid","effective_kds_pending":true})",
       {Stage::waitingForKitchen, false, false}},
      {"paid takeaway, kitchen done",
       R"({"order_type":"takeaway","status":"preparing","payment_status":"paid","effective_kds_pending":false})",
       {Stage::readyForConfirmation, false, false}},
      {"paid takeaway, no kitchen flag",
       R"({"order_type":"takeaway","status":"ready","payment_status":"partially_refunded"})",
       {Stage::readyForConfirmation, false, false}},
      {"paid delivery without an action",
       R"({"order_type":"delivery","status":"ready","payment_status":"paid"})",
       {}},
      {"paid delivery with an enabled delivered action",
       R"({"order_type":"delivery","status":"ready","payment_status":"paid",)"
       R"("fulfillment_action":{"code":"merchant_delivered","enabled":true}})",
       {Stage::readyForConfirmation, true, false}},
      {"delivery with the pickup code",
       R"({"order_type":"delivery","status":"ready","payment_status":"paid",)"
       R"("fulfillment_action":{"code":"customer_picked_up","enabled":true}})",
       {}},
      {"postpaid takeaway ready and unpaid, with an action",
       R"({"order_type":"takeaway","status":"ready","payment_status":"unpaid","checkout_mode":"postpaid",)"
       R"("fulfillment_action":{"code":"customer_picked_up","enabled":true}})",
       {Stage::readyForConfirmation, false, true}},
      {"postpaid takeaway ready and unpaid, no action",
       R"({"order_type":"takeaway","status":"ready","payment_status":"unpaid","checkout_mode":"postpaid"})",
       {}},
      {"dine-in", R"({"order_type":"dine_in","status":"ready","payment_status":"paid"})", {}},
      {"enabled given as text",
       R"({"order_type":"takeaway","status":"ready","payment_status":"paid",)"
       R"("fulfillment_action":{"code":"customer_picked_up","enabled":"true"}})",
       {Stage::waitingForKitchen, false, false}},
      {"enabled action but kitchen pending",
       R"({"order_type":"takeaway","status":"ready","payment_status":"paid","effective_kds_pending":true,)"
       R"("fulfillment_action":{"code":"customer_picked_up","enabled":true}})",
       {Stage::waitingForKitchen, false, false}},
      {"action that is not an object",
       R"({"order_type":"takeaway","status":"ready","payment_status":"paid","fulfillment_action":"go"})",
       {}},
      {"unpaid takeaway",
       R"({"order_type":"takeaway","status":"ready","payment_status":"unpaid"})",
       {}},
      {"completed takeaway",
       R"({"order_type":"takeaway","status":"completed","payment_status":"paid"})",
       {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrderFulfillmentState::fromOrder(ordered_json::parse(c.order)), c.expected) << c.name;
}

TEST(OrderFulfillmentState, SettleRuleFoldsCaseAndSpaces) {
  struct Case {
    const char* mode;
    const char* payment;
    const char* status;
    bool canSettle;
  };
  // An unpaid pending order can be settled in auto_paid mode but not with an empty mode. The first
  // row gets there only after trimming and case folding. A partly paid order needs no mode, while
  // paid, voided and cancelled ones are refused.
  const Case cases[] = {
      {" AUTO_PAID ", "Unpaid", "Pending", true},
      {"", "unpaid", "pending", false},
      {"", "paid", "accepted", false},
      {"", "partially_paid", "ready", true},
      {"auto_paid", "unpaid", "Voided", false},
      {"", "unpaid", "cancelled", false},
      {"", "partial", "accepted", true},
      {"auto_paid", "paid", "submitted", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posOrderCanSettle(c.mode, c.payment, c.status), c.canSettle)
        << c.mode << "/" << c.payment << "/" << c.status;
}

TEST(OrderFulfillmentState, FiscalBillLocators) {
  const char* doc1 = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  // A leading 7 is the highest accepted here; the case that starts with 8 yields no locator.
  const char* doc2 = "7ZZZZZZZZZZZZZZZZZZZZZZZZZ";
  // The id is taken as JSON and not as an integer, so that a case can pass 3.0 and keep it a
  // float.
  auto fact = [](ordered_json id, const char* billNo, const char* document,
                 const char* status = "issued") {
    // Every element is a pair that starts with a string, so nlohmann builds an object from this
    // list and not an array of arrays.
    return ordered_json{{"id", id},
                        {"bill_no", billNo},
                        {"fiscal_document_no", document},
                        {"provider_invoice_type", "F2"},
                        {"currency", "EUR"},
                        {"status", status}};
  };
  struct Case {
    const char* name;
    ordered_json facts;
    QList<qint64> ids;
  };
  // Duplicates remove every fact involved, not just the later one. The voided fact 9 would give no
  // locator itself, yet its document number still counts and takes bill 3 with it. The largest
  // accepted id is 2^53-1, so 9007199254740992, which is 2^53, falls just outside.
  const Case cases[] = {
      {"two valid bills",
       ordered_json::array({fact(3, "B-3", doc1), fact(4, "B-4", doc2)}),
       {3, 4}},
      {"shared document number",
       ordered_json::array({fact(3, "B-3", doc1), fact(4, "B-4", doc1)}),
       {}},
      {"a voided fact sharing the number removes the valid one",
       ordered_json::array({fact(3, "B-3", doc1), fact(9, "B-9", doc1, "voided")}),
       {}},
      {"repeated id", ordered_json::array({fact(3, "B-3", doc1), fact(3, "B-3", doc2)}), {}},
      {"blank bill number", ordered_json::array({fact(3, "   ", doc1)}), {}},
      {"lower-case document",
       ordered_json::array({fact(3, "B-3", "01arz3ndektsv4rrffq69g5fav")}),
       {}},
      {"first character above 7",
       ordered_json::array({fact(3, "B-3", "8ZZZZZZZZZZZZZZZZZZZZZZZZZ")}),
       {}},
      {"id as a float", ordered_json::array({fact(3.0, "B-3", doc1)}), {}},
      {"id beyond 2^53-1", ordered_json::array({fact(9007199254740992LL, "B-3", doc1)}), {}},
      {"not a list", ordered_json::object(), {}},
  };
  for (const Case& c : cases) {
    QList<qint64> ids;
    for (const auto& locator : OrderFiscalBillLocator::fromBillFacts(c.facts))
      ids.append(locator.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // Spaces matter only for the blank check: a number of spaces alone is dropped, but " B 5 " is
  // kept exactly as the service sent it.
  const auto kept =
      OrderFiscalBillLocator::fromBillFacts(ordered_json::array({fact(5, " B 5 ", doc1)}));
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].billNo, " B 5 ");
  EXPECT_EQ(kept[0].fiscalDocumentNo, doc1);
  EXPECT_EQ(kept[0].providerInvoiceType, "F2");
}

TEST(OrderFulfillmentState, CloudFiscalBills) {
  // The bill number is built from the dumped id, so id 3 becomes N3. Taking the id as JSON lets a
  // case pass the text "5".
  auto bill = [](ordered_json id, const char* currency = "EUR", const char* status = "open") {
    return ordered_json{
        {"id", id}, {"bill_no", "N" + id.dump()}, {"currency", currency}, {"status", status}};
  };
  struct Case {
    const char* name;
    ordered_json facts;
    QList<qint64> ids;
  };
  // A repeated id empties the whole list, so 3, 4, 3 loses bill 4 as well. A voided bill, one in
  // USD, an id of 0 or a text id is skipped by itself, which leaves 6.
  const Case cases[] = {
      {"3 and 4", ordered_json::array({bill(3), bill(4)}), {3, 4}},
      {"3, 4, 3 offers none", ordered_json::array({bill(3), bill(4), bill(3)}), {}},
      {"skips voided, foreign and bad ids",
       ordered_json::array({bill(3, "EUR", "voided"), bill(4, "USD"), bill(0), bill("5"), bill(6)}),
       {6}},
      {"not a list", ordered_json("x"), {}},
  };
  for (const Case& c : cases) {
    // The ids are gathered in the order returned and compared as lists, so a change of order fails
    // too.
    QList<qint64> ids;
    for (const auto& b : posCloudFiscalBills(c.facts)) ids.append(b.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

}  // namespace
}  // namespace pos
