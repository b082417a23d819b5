// Reading a bill's review of refunds without item detail, and finding a registered
// attribution in the bill's refund history.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/refunds/domain/historical_refund_review.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::errorMessageOf;

// Reads one JSON bill through mapHistoricalRefundReview and looks up an attribution in it with
// matchesHistoricalRefundReceipt. A case takes a new copy of the bill from readyBill(), changes it
// and compares either the error text or the yes/no answer; an empty error text stands for a read
// that went through. The order map here is what turns order ids into labels and decides which
// orders count as known. The builders depend on each other: registeredRow() and attribution()
// describe the same settlement of refund 61, so an id or amount changed in one must follow in the
// other.
const QHash<qint64, QString> kOrderNumbers{{11, QStringLiteral("A11")},
                                           {12, QStringLiteral("A12")}};

// Bill 70 of orders 11 (items 501: 600, 502: 400) and 12 (item 503: 500), paid 1500. Its
// history: 300 of item 501 refunded, 100 of item 502 pending, a failed row with broken items.
// Waiting: refund 61 (200, no order named) and refund 62 (300, made for order 12).
Json readyBill() {
  // Item amounts add up to the bill total (600 + 400 + 500 = 1500), and the two waiting refunds
  // add up to unattributed_minor (200 + 300 = 500). The cases below move one of these numbers by a
  // unit, so they rely on the starting sums being exact.
  return Json::parse(R"({"id":70,"currency":"EUR","bill_no":"B-70","status":"paid",
    "total_minor":1500,"paid_minor":1500,"refunded_minor":500,
    "items":[
      {"id":501,"order_id":11,"currency":"EUR","name_snapshot":"Soup","amount_minor":600},
      {"id":502,"order_id":11,"currency":"EUR","name_snapshot":"Bread","amount_minor":400},
      {"id":503,"order_id":12,"currency":"EUR","name_snapshot":"Tea","amount_minor":500}],
    "refunds":[
      {"id":900,"bill_id":70,"currency":"EUR","status":"succeeded","amount_minor":300,
       "items":[{"bill_item_id":501,"amount_minor":300,"bill_refund_id":900,"currency":"EUR"}]},
      {"id":901,"bill_id":70,"currency":"EUR","status":"failed","amount_minor":5,"items":"x"},
      {"id":902,"bill_id":70,"currency":"EUR","status":"pending","amount_minor":100,
       "items":[{"bill_item_id":502,"amount_minor":100,"bill_refund_id":902,"currency":"EUR"}]}],
    "refund_attribution_review":{"contract":"refund_attribution_review_v1","currency":"EUR",
      "status":"ready","reason":null,"unattributed_minor":500,"refunds":[
        {"id":61,"meal_amount_minor":200,"currency":"EUR","refund_no":"R-61",
         "payment_transaction_id":88},
        {"id":62,"meal_amount_minor":300,"original_order_id":12,"currency":"EUR",
         "refund_no":"R-62","payment_transaction_id":89}]}})");
}

HistoricalRefundReview read(const Json& bill) {
  // Bill id and currency are what the caller expects, not what the JSON says; the "other bill" and
  // "other currency" cases change the JSON side against these fixed values.
  return mapHistoricalRefundReview(bill, 70, QStringLiteral("EUR"), kOrderNumbers);
}

// Builds its own bill on each call, so a change made by one case cannot reach the next.
std::string readError(const pos::test::TestFunction<void(Json&)>& change) {
  Json bill = readyBill();
  change(bill);
  return errorMessageOf([&] { read(bill); });
}

// Gives a reference into the bill, so that cases can write in place. Use it at once: ordered_json
// keeps its keys in a vector, and adding or erasing a key of the bill can leave the reference
// dangling.
Json& review(Json& bill) { return bill["refund_attribution_review"]; }

TEST(HistoricalRefundReview, ReadsOpenAmountsCandidatesAndSources) {
  const HistoricalRefundReview got = read(readyBill());
  EXPECT_TRUE(got.isReady());
  EXPECT_EQ(got.billNo, "B-70");
  ASSERT_EQ(got.items.size(), 3);
  // The succeeded and the pending row both take from what is open; the failed one does not.
  EXPECT_EQ(got.items[0].amountMinor, 300);
  EXPECT_EQ(got.items[1].amountMinor, 300);
  // No history row names item 503, so its full 500 stays open.
  EXPECT_EQ(got.items[2].amountMinor, 500);
  EXPECT_EQ(got.items[2].orderLabel, "A12");
  ASSERT_EQ(got.candidates.size(), 2);
  // Candidates keep the order of the JSON list: index 0 is refund 61, index 1 is refund 62.
  EXPECT_EQ(got.candidates[1].originalOrderId, 12);
  EXPECT_EQ(got.candidates[0].paymentId, 88);

  // Refund 61 names no order, so all three items of the bill may carry it. Refund 62 was made for
  // order 12 and is narrowed to that order's one item.
  EXPECT_EQ(got.sourceFor(got.candidates[0]).items.size(), 3);
  const RefundBillSource ofOrder = got.sourceFor(got.candidates[1]);
  ASSERT_EQ(ofOrder.items.size(), 1);
  EXPECT_EQ(ofOrder.items[0].billItemId, 503);
  // A copy that differs in its id alone is still refused, so sourceFor looks the candidate up
  // among those it read instead of relying on the fields handed in.
  HistoricalRefundCandidate stranger = got.candidates[0];
  stranger.id = 99;
  EXPECT_EQ(errorMessageOf([&] { got.sourceFor(stranger); }),
            "Unverified historical refund selection");
}

// The two states without work exclude each other's details: "not_needed" must come without a
// reason, "blocked" must give one, and "blocked" may not list refunds.
TEST(HistoricalRefundReview, ReviewsWithoutWork) {
  const struct {
    const char* status;
    const char* reason;
    bool withRefund;
    const char* error;
  } cases[] = {
      {"not_needed", "", false, ""},
      {"blocked", "split bill", false, ""},
      {"not_needed", "because", false, "Contradictory history review"},
      {"blocked", "", false, "Contradictory history review"},
      {"blocked", "split bill", true, "Contradictory history review"},
      {"maybe", "", false, "Unknown history status"},
  };
  for (const auto& c : cases) {
    Json bill = readyBill();
    review(bill)["status"] = c.status;
    review(bill)["reason"] = c.reason;
    review(bill)["unattributed_minor"] = 0;
    // Without this line the two refunds of readyBill() stay listed, which is the contradiction the
    // withRefund case wants.
    if (!c.withRefund) review(bill)["refunds"] = Json::array();
    EXPECT_EQ(errorMessageOf([&] { read(bill); }), c.error) << c.status << "/" << c.reason;
  }
  // The reason stays null here, while the table wrote an empty string; both count as no reason.
  Json bill = readyBill();
  review(bill)["status"] = "not_needed";
  review(bill)["unattributed_minor"] = 0;
  review(bill)["refunds"] = Json::array();
  const HistoricalRefundReview got = read(bill);
  EXPECT_TRUE(got.candidates.isEmpty());
  // The bill still has three items, but none are handed out when there is nothing to attribute.
  EXPECT_TRUE(got.items.isEmpty());
}

// Each case breaks one rule of a bill that otherwise reads well, and the expected text shows which
// check answered. Several checks share a text, so the case name is printed to tell them apart.
TEST(HistoricalRefundReview, RefusesWhatDoesNotHoldTogether) {
  const struct {
    const char* name;
    pos::test::TestFunction<void(Json&)> change;
    const char* error;
  } cases[] = {
      {"other bill", [](Json& b) { b["id"] = 71; }, "Wrong bill"},
      {"other currency", [](Json& b) { b["currency"] = "USD"; }, "Wrong bill"},
      {"blank number", [](Json& b) { b["bill_no"] = " "; }, "Missing history identity"},
      {"no review", [](Json& b) { b.erase("refund_attribution_review"); },
       "Missing history capability"},
      {"other contract", [](Json& b) { review(b)["contract"] = "v2"; },
       "Missing history capability"},
      {"reason not text", [](Json& b) { review(b)["reason"] = 3; }, "Invalid review reason"},
      {"ready with reason", [](Json& b) { review(b)["reason"] = "x"; },
       "Unverified payable history"},
      {"open bill", [](Json& b) { b["status"] = "open"; }, "Unverified payable history"},
      {"underpaid", [](Json& b) { b["paid_minor"] = 1499; }, "Unverified payable history"},
      {"refunds not a list", [](Json& b) { review(b)["refunds"] = Json::object(); },
       "Missing history list"},
      {"float money", [](Json& b) { review(b)["unattributed_minor"] = 500.0; },
       "Invalid refund money: unattributed_minor"},
      {"item twice", [](Json& b) { b["items"][1]["id"] = 501; }, "Unknown original item"},
      {"item of unknown order", [](Json& b) { b["items"][2]["order_id"] = 13; },
       "Unknown original item"},
      {"no items", [](Json& b) { b["items"] = Json::array(); }, "Missing original items"},
      {"row twice", [](Json& b) { b["refunds"][2]["id"] = 900; }, "Wrong refund history"},
      {"row of other bill", [](Json& b) { b["refunds"][0]["bill_id"] = 71; },
       "Wrong refund history"},
      {"row status", [](Json& b) { b["refunds"][0]["status"] = "odd"; }, "Unknown group status"},
      {"row above open",
       [](Json& b) {
         // The row's own amount moves along with its item. With the item alone at 601 the row
         // would also fail to add up to 300, and the case would no longer single out the balance
         // check (601 taken from an item of 600).
         b["refunds"][0]["items"][0]["amount_minor"] = 601;
         b["refunds"][0]["amount_minor"] = 601;
       },
       "Invalid historic item balance"},
      {"row linked elsewhere", [](Json& b) { b["refunds"][0]["items"][0]["bill_refund_id"] = 1; },
       "Invalid historic item balance"},
      {"row sum", [](Json& b) { b["refunds"][0]["amount_minor"] = 301; },
       "Incomplete historic item allocation"},
      {"candidate twice", [](Json& b) { review(b)["refunds"][1]["id"] = 61; },
       "Invalid original money"},
      {"candidate beyond unattributed", [](Json& b) { review(b)["unattributed_minor"] = 400; },
       "Invalid original money"},
      {"candidate of foreign order",
       [](Json& b) { review(b)["refunds"][1]["original_order_id"] = 13; },
       "Invalid original money"},
      {"unattributed left over", [](Json& b) { review(b)["unattributed_minor"] = 501; },
       "Historic money does not reconcile"},
      {"refunded off", [](Json& b) { b["refunded_minor"] = 501; },
       "Historic money does not reconcile"},
  };
  for (const auto& c : cases) EXPECT_EQ(readError(c.change), c.error) << c.name;
}

// Tests both sides of the limit: 50 refunds are read, 51 are refused with the same text as a
// history that is not payable.
TEST(HistoricalRefundReview, ListsAtMostFiftyRefunds) {
  for (const int count : {50, 51}) {
    Json bill = readyBill();
    Json refunds = Json::array();
    // Ids must differ, because a repeated candidate is refused for its own reason. At one unit
    // each, the refunds sum to count.
    for (int i = 0; i < count; ++i)
      refunds.push_back({{"id", 1000 + i},
                         {"meal_amount_minor", 1},
                         {"currency", "EUR"},
                         {"refund_no", "R-" + std::to_string(i)},
                         {"payment_transaction_id", 88}});
    review(bill)["refunds"] = refunds;
    // Has to equal the sum of the listed refunds; a remainder would fail the reconciliation and
    // hide what the limit does.
    review(bill)["unattributed_minor"] = count;
    bill["refunded_minor"] = 300 + count;
    EXPECT_EQ(errorMessageOf([&] { read(bill); }), count == 50 ? "" : "Unverified payable history");
  }
}

// The command that attributes refund 61 (200) to items 501 (150) and 503 (50).
RefundCommand attribution() {
  // Fields not set here come from the shared attribute command. Payment 88 and amount 200 are
  // those of refund 61 in readyBill().
  RefundCommand command = test::attributeCommand();
  command.amountMinor = 200;
  command.paymentId = 88;
  // The parts must add up to the command's amount: 150 + 50 = 200.
  command.attribution =
      makeRefundBillAttribution(70, QStringLiteral("B-70"),
                                {{501, 150, QStringLiteral("Soup"), QStringLiteral("A11")},
                                 {503, 50, QStringLiteral("Tea"), QStringLiteral("A12")}});
  return command;
}

// Lists item 503 before 501, the reverse of the command, so a match cannot depend on the order of
// the items. The link to the original refund sits in payment_refunds, while bill_refund_id points
// back to the row itself.
Json registeredRow() {
  return Json::parse(R"({"id":950,"bill_id":70,"currency":"EUR","status":"succeeded",
    "amount_minor":200,
    "payment_refunds":[{"payment_refund_id":61,"payment_transaction_id":88,"refund_no":"R-61",
      "amount_minor":200,"currency":"EUR"}],
    "items":[{"bill_item_id":503,"amount_minor":50,"bill_refund_id":950,"currency":"EUR"},
             {"bill_item_id":501,"amount_minor":150,"bill_refund_id":950,"currency":"EUR"}]})");
}

// A match needs exactly one succeeded row that agrees in payment, refund number and each item
// amount. A second row linking the same refund makes the answer false, and the number is compared
// untrimmed ("R-61 " fails).
TEST(HistoricalRefundReceipt, FindsExactlyTheRegisteredAttribution) {
  const struct {
    const char* name;
    pos::test::TestFunction<void(Json&)> change;
    bool matches;
  } cases[] = {
      {"as registered", [](Json&) {}, true},
      {"not yet", [](Json& b) { b["refunds"].erase(b["refunds"].end() - 1); }, false},
      {"two rows link it", [](Json& b) { b["refunds"].push_back(b["refunds"].back()); }, false},
      {"one unit off", [](Json& b) { b["refunds"].back()["items"][1]["amount_minor"] = 149; },
       false},
      {"still pending", [](Json& b) { b["refunds"].back()["status"] = "pending"; }, false},
      {"other payment",
       [](Json& b) { b["refunds"].back()["payment_refunds"][0]["payment_transaction_id"] = 89; },
       false},
      {"other refund number",
       [](Json& b) { b["refunds"].back()["payment_refunds"][0]["refund_no"] = "R-61 "; }, false},
      {"an item missing", [](Json& b) { b["refunds"].back()["items"].erase(0); }, false},
      {"malformed bill", [](Json& b) { b["refunds"] = "x"; }, false},
  };
  for (const auto& c : cases) {
    Json bill = readyBill();
    // Must be the last row, since the changes reach it through back() or end() - 1.
    bill["refunds"].push_back(registeredRow());
    c.change(bill);
    // Called without errorMessageOf: a malformed bill has to give false, and an exception would
    // fail the test.
    EXPECT_EQ(matchesHistoricalRefundReceipt(bill, attribution()), c.matches) << c.name;
  }
  Json bill = readyBill();
  bill["refunds"].push_back(registeredRow());
  RefundCommand refund = attribution();
  // The bill does hold the matching row, so the action alone decides here: a command that is not
  // an attribution never finds a receipt.
  refund.action = QStringLiteral("create");
  EXPECT_FALSE(matchesHistoricalRefundReceipt(bill, refund));
}

}  // namespace
}  // namespace pos
