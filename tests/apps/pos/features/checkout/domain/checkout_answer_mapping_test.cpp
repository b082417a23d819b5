// The service's checkout answers as checkout values: lenient fields, strict money, and the
// fixed refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_answer_mapping.h"
#include "apps/pos/features/checkout/domain/item_split_lines.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::errorMessageOf;

Json parse(const char* text) { return Json::parse(text); }

CheckoutOrder order(const char* text) {
  return mapCheckoutOrder(parse(text), "EUR", test::FakeRefundMapping());
}

TEST(CheckoutOrderMapping, Labels) {
  // The first usable of several fields becomes the label. A hash followed by digits alone is
  // passed over, even with spaces around it, so "#12" gives way to "A-7", while "#3a" stays. A
  // bare number 12 becomes text, and when the fields are all empty or passed over, the fixed label
  // 订单 is used.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"display_number_text":"#12","display_number":"A-7","order_no":"N1"})", "A-7"},
      {R"({"display_number_text":" #12 ","display_number":"#3","display_no":"","order_no":""})",
       "订单"},
      {R"({"display_no":"#3a","order_no":"N1"})", "#3a"},
      {R"({"display_number":12,"order_no":"N1"})", "12"},
      {R"({"order_no":"  N1  "})", "N1"},
  };
  for (const auto& [answer, label] : cases)
    EXPECT_EQ(order(answer).orderNo, QString::fromUtf8(label)) << answer;
}

TEST(CheckoutOrderMapping, FieldsAndBillLists) {
  const CheckoutOrder mapped = order(R"({
      "id": "42", "status": " Accepted ", "order_type": "DINE_IN", "checkout_mode": "PostPaid",
      "payment_status": "Unpaid", "total_minor": 1999.9, "table_session_party_id": 12,
      "payment_facts": [{"id": 5, "amount_minor": 300}, 7],
      "bill_facts": [{"id": 5, "status": "voided"}, {"id": 7, "status": "OPEN"}, {"id": 0}],
      "settlement_bills": [{"id": "7"}, {"id": 8, "status": "paid"}, "x"],
      "active_settlement_bill": {"id": 9, "status": "paid"}})");
  EXPECT_EQ(mapped.id, 42);
  EXPECT_EQ(mapped.currency, "EUR");
  EXPECT_EQ(mapped.status, "accepted");
  EXPECT_EQ(mapped.orderType, "dine_in");
  EXPECT_EQ(mapped.checkoutMode, "postpaid");
  // Unlike the three fields before it, the payment status keeps its case.
  EXPECT_EQ(mapped.paymentStatus, "Unpaid");
  // The fraction is cut off, not rounded: 1999.9 would round to 2000.
  EXPECT_EQ(mapped.totalMinor, 1999);
  EXPECT_EQ(mapped.tableSessionPartyId, 12);
  ASSERT_EQ(mapped.paymentFacts.size(), 1);
  EXPECT_EQ(mapped.paymentFacts[0].currency, "EUR");
  // Bill 9 comes first as the active settlement bill, although it is paid. Bill 7 is open in one
  // list and has no status in the other; 8 is paid, 5 is voided and 0 is no valid id, which leaves
  // 9 and 7.
  EXPECT_EQ(mapped.activeBillIds, (QList<qint64>{9, 7}));
  // Paid bills stay in this list, so 8 joins; the voided 5 does not, and 7 appears once though two
  // lists name it.
  EXPECT_EQ(mapped.billIds, (QList<qint64>{9, 7, 8}));
  EXPECT_FALSE(mapped.orderCollection);
}

// C++ leaves the conversion of a double beyond the integer range undefined, so 1e300 has to be
// clamped before it is cast. Text such as "12x" counts as no number and gives 0, not its leading
// 12.
TEST(CheckoutOrderMapping, HugeAndOddNumbersAreClamped) {
  const CheckoutOrder mapped =
      order(R"({"id": 1e300, "total_minor": -1e300, "table_session_party_id": "12x"})");
  EXPECT_EQ(mapped.id, std::numeric_limits<qint64>::max());
  EXPECT_EQ(mapped.totalMinor, std::numeric_limits<qint64>::min());
  EXPECT_EQ(mapped.tableSessionPartyId, 0);
}

TEST(CheckoutOrderMapping, OrderCollection) {
  // The first placeholder adds members to the collection, the second to the order around it. A
  // tail may repeat a key already present: the parser keeps the last value, which is how the cases
  // below override one field.
  const char* kCollection =
      R"({"id":42,"currency":"EUR","status":"accepted","total_minor":1000,
          "fiscal_order_collection":{"order_id":42,"fiscal_document_id":3,"total_minor":1000,
          "paid_minor":400,"currency":"EUR"%s}%s})";
  const auto answer = [kCollection](const char* collectionTail, const char* orderTail = "") {
    return QString::asprintf(kCollection, collectionTail, orderTail).toStdString();
  };
  const CheckoutOrder collected = order(answer("").c_str());
  ASSERT_TRUE(collected.orderCollection);
  EXPECT_EQ(collected.orderCollection->dueMinor(), 600);

  // Money that decides what is still due gets no leniency: "400" as text, document id 0 or a
  // lower-case currency is refused. The collection must also match the order around it, so order
  // 43 inside order 42, an order total given as text or an open settlement bill is a source
  // mismatch.
  struct Case {
    std::string answer;
    const char* message;
  } cases[] = {
      {answer(R"(,"currency":"eur")"), "Invalid order collection currency"},
      {answer(R"(,"paid_minor":"400")"), "Invalid order collection money"},
      {answer(R"(,"fiscal_document_id":0)"), "Invalid order collection money"},
      {answer("", R"(,"settlement_bills":[{"id":7,"status":"open"}])"),
       "Original order collection source mismatch"},
      {answer(R"(,"order_id":43)"), "Original order collection source mismatch"},
      {answer("", R"(,"total_minor":"1000")"), "Original order collection source mismatch"},
      {answer(R"(,"prepayment_refund_recollectible_minor":100)", R"(,"status":"Completed")"),
       "Original order collection source mismatch"},
      {answer(
           R"(,"prepayment_refund_applied_minor":100,"prepayment_refund_recollectible_minor":5)"),
       "Invalid prepayment refund projection"},
      {R"({"id":42,"fiscal_order_collection":[1]})", "Invalid original order collection"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorMessageOf([&] { order(c.answer.c_str()); }), c.message) << c.answer;
}

TEST(CheckoutOrderMapping, WrongShapesAreUnreadable) {
  // A list member of the wrong kind refuses the whole answer, whereas a stray element inside a
  // proper list is dropped, as in the field test above.
  const char* cases[] = {
      R"({"bill_facts":{"id":5}})",
      R"({"settlement_bills":"7"})",
      R"({"payment_facts":{}})",
      R"([1,2])",
  };
  for (const char* answer : cases)
    EXPECT_EQ(errorMessageOf([&] { order(answer); }), "Unreadable checkout answer") << answer;
  // An error from the refund mapping reaches the caller in its own words, not turned into the
  // general unreadable message.
  EXPECT_EQ(errorMessageOf([] { order(R"({"payment_facts":[{"bad":1}]})"); }),
            "Invalid refund money: id");
}

TEST(CheckoutBillMapping, ItemsQuantitiesAndPayers) {
  const CheckoutBill bill = mapCheckoutBill(parse(R"({
      "id": 70, "parent_bill_id": null, "bill_no": " B-70 ", "status": "LOCKED",
      "split_mode": "By_Payer", "total_minor": 1000, "paid_minor": 0,
      "adjustments": [{"id": 1}],
      "items": [{"id": 1, "order_id": 42, "quantity": "1,25", "amount_minor": "500"},
                {"id": 2, "quantity": "0.3333"}, {"id": 3, "quantity": -2},
                {"id": 4, "quantity": "1.2.3"}, {"id": 5, "quantity": ".5"},
                {"id": 6, "quantity": 2.5}, {"id": 7, "quantity": "abc"}],
      "payers": [{"id": 3, "payer_label": "Ana", "payer_amount_minor": 500,
                  "payment_transaction_id": null}]})"),
                                            "USD");
  EXPECT_EQ(bill.currency, "USD");
  EXPECT_EQ(bill.billNo, "B-70");
  EXPECT_EQ(bill.status, "locked");
  EXPECT_EQ(bill.splitMode, "by_payer");
  EXPECT_TRUE(bill.hasAdjustments);
  // Each pair is the quantity in thousandths and as a plain number, in item order. The two
  // readings differ: "1,25" gives 1250 thousandths but 0 as a number, and -2 gives 0 thousandths
  // but stays -2. "0.3333" keeps three decimals, 333, in the first and all four in the second.
  const std::pair<qint64, double> quantities[] = {{1250, 0},  {333, 0.3333}, {0, -2}, {0, 0},
                                                  {500, 0.5}, {2500, 2.5},   {0, 0}};
  ASSERT_EQ(bill.items.size(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(bill.items[i].quantityMilli, quantities[i].first) << i;
    EXPECT_DOUBLE_EQ(bill.items[i].quantity, quantities[i].second) << i;
  }
  EXPECT_EQ(bill.items[0].amountMinor, 500);
  EXPECT_EQ(bill.items[0].orderId, 42);
  ASSERT_EQ(bill.payers.size(), 1);
  EXPECT_EQ(bill.payers[0].payerLabel, "Ana");
  EXPECT_EQ(bill.payers[0].paymentTransactionId, 0);
}

// Whether what the service gives adds up before anything is charged: an order's active lines
// and price lines make its total, a bill's lines and adjustments make the bill's.
TEST(CheckoutFiguresMapping, LinesBenefitsAndTotalsAgree) {
  struct Case {
    const char* name;
    const char* answer;
    bool agrees;
  };
  // The first order adds up as 1500 + 2000 - 700 = 2800; the second has the same lines but still
  // asks 3500. Tax is added where prices exclude it, 1000 + 100 = 1100, while the 91 held in an
  // inclusive 1000 is not added again. With no lines there is nothing to compare, so such an order
  // counts as agreeing.
  const Case orders[] = {
      {"a discount lowers the total",
       R"({"total_minor":2800,"items":[{"total_minor":1500},{"total_minor":2000}],
           "price_lines":[{"line_type":"percentage","amount_minor":-700}]})",
       true},
      {"a discount that never reached the total",
       R"({"total_minor":3500,"items":[{"total_minor":1500},{"total_minor":2000}],
           "price_lines":[{"line_type":"percentage","amount_minor":-700}]})",
       false},
      {"a coupon that never reached the total",
       R"({"total_minor":1600,"items":[{"total_minor":1600}],
           "price_lines":[{"line_type":"discount","amount_minor":-500,
                           "metadata":{"member_coupon_id":9001}}]})",
       false},
      {"a discount and its reversal",
       R"({"total_minor":1600,"items":[{"total_minor":1600}],
           "price_lines":[{"amount_minor":-600},{"amount_minor":600}]})",
       true},
      {"combo parts and a charge; a voided line and a voided price line left out",
       R"({"total_minor":1750,"items":[{"total_minor":1500},{"total_minor":50,
           "parent_order_item_id":1},{"total_minor":180,"status":"Voided"}],
           "price_lines":[{"line_type":"service_charge","amount_minor":200},
                          {"amount_minor":-300,"status":"voided"},
                          {"amount_minor":-100,"status":"Active"}]})",
       true},
      {"the tax added where prices exclude it",
       R"({"total_minor":1100,"tax_price_mode":"Exclusive","tax_minor":100,
           "items":[{"total_minor":1000}]})",
       true},
      {"the tax held in prices that include it",
       R"({"total_minor":1000,"tax_price_mode":"inclusive","tax_minor":91,
           "items":[{"total_minor":1000}]})",
       true},
      {"figures given as text",
       R"({"total_minor":"900","items":[{"total_minor":"1000"}],
           "price_lines":[{"amount_minor":"-100"}]})",
       true},
      {"an answer that lists no lines", R"({"total_minor":4250,"items":[]})", true},
  };
  for (const Case& c : orders) {
    const CheckoutOrder mapped = order(c.answer);
    EXPECT_EQ(checkoutFiguresAgree(&mapped, nullptr), c.agrees) << c.name;
  }
  // Bill lines carry amount_minor where order lines carry total_minor. 1250 + 1050 = 2300, and the
  // adjustment of -460 brings it to the 1840 asked; without that adjustment the same lines miss
  // it.
  const Case bills[] = {
      {"the order's discount carried as an adjustment",
       R"({"total_minor":1840,"items":[{"amount_minor":1250},{"amount_minor":1050}],
           "adjustments":[{"amount_minor":-460}]})",
       true},
      {"an adjustment that never reached the total",
       R"({"total_minor":1250,"items":[{"amount_minor":1250}],
           "adjustments":[{"amount_minor":-250}]})",
       false},
      {"lines that miss the total",
       R"({"total_minor":1840,"items":[{"amount_minor":1250},{"amount_minor":1050}]})", false},
      {"a bill that lists no lines", R"({"total_minor":2000,"items":[]})", true},
  };
  for (const Case& c : bills) {
    const CheckoutBill mapped = mapCheckoutBill(parse(c.answer), "EUR");
    EXPECT_EQ(checkoutFiguresAgree(nullptr, &mapped), c.agrees) << c.name;
  }
  // Both must agree on their own: the order adds up, but the bill asks 900 for lines worth 1000,
  // and that alone makes the result false.
  const CheckoutOrder fine = order(R"({"total_minor":1000,"items":[{"total_minor":1000}]})");
  const CheckoutBill off =
      mapCheckoutBill(parse(R"({"total_minor":900,"items":[{"amount_minor":1000}]})"), "EUR");
  EXPECT_FALSE(checkoutFiguresAgree(&fine, &off));
}

// A bill's dishes read in the cashier's language wherever the service names them in it, whatever
// language the order was taken in; a name in one language only, as it is.
TEST(CheckoutBillMapping, TheDishesAreNamedInTheCashiersLanguage) {
  const CheckoutBill bill = mapCheckoutBill(parse(R"({"id": 71, "total_minor": 950,
      "items": [{"id": 1, "name_snapshot": "Garlic prawns", "quantity": "1.000",
                 "name_snapshot_translations": {"en": "Garlic prawns", "es": "Gambas al ajillo",
                                                "zh": "蒜香虾"}},
                {"id": 2, "name_snapshot": "Tapas board", "quantity": "1.000"}]})"),
                                            "EUR");
  struct Case {
    const char* lang;
    const char* first;
  };
  // Both Chinese variants take the zh entry. French has none and gets the snapshot name, which
  // here is also the English one.
  const Case cases[] = {{"zh-CN", "蒜香虾"},
                        {"zh-TW", "蒜香虾"},
                        {"es", "Gambas al ajillo"},
                        {"en", "Garlic prawns"},
                        {"fr", "Garlic prawns"}};
  for (const Case& c : cases) {
    // The name is chosen when the split lines are made, not when the bill is mapped, so one mapped
    // bill has to keep its translations and serve each language in turn.
    const QList<SplitLine> lines = splitLinesFromBill(bill, QString::fromLatin1(c.lang));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].name, QString::fromUtf8(c.first)) << c.lang;
    EXPECT_EQ(lines[1].name, "Tapas board") << c.lang;
  }
}

TEST(CheckoutBillMapping, PrepaymentRefundProjection) {
  // The accepted figures keep applied within paid and paid within total, with applied and
  // recollectible not both above zero. So 300 applied to 200 paid fails, and so does 1000 paid on
  // a total of 500. The applied amount must be a JSON integer: 300.0 and null are refused, though
  // leaving the recollectible amount out is accepted.
  struct Case {
    const char* answer;
    const char* message;  // "" when it maps
  } cases[] = {
      {R"({"total_minor":1000,"paid_minor":1000,"prepayment_refund_applied_minor":300})", ""},
      {R"({"total_minor":1000,"paid_minor":1000,"prepayment_refund_applied_minor":300,
          "prepayment_refund_recollectible_minor":100})",
       "Invalid prepayment refund projection"},
      {R"({"total_minor":1000,"paid_minor":200,"prepayment_refund_applied_minor":300})",
       "Invalid prepayment refund projection"},
      {R"({"total_minor":1000,"paid_minor":1000,"prepayment_refund_applied_minor":300.0})",
       "Invalid prepayment refund projection"},
      {R"({"total_minor":500,"paid_minor":1000,"prepayment_refund_applied_minor":300})",
       "Invalid prepayment refund projection"},
      {R"({"total_minor":1000,"paid_minor":1000,"prepayment_refund_applied_minor":0,
          "prepayment_refund_recollectible_minor":100})",
       ""},
      {R"({"total_minor":1000,"paid_minor":1000,"prepayment_refund_applied_minor":null})",
       "Invalid prepayment refund projection"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorMessageOf([&] { mapCheckoutBill(parse(c.answer), "EUR"); }), c.message)
        << c.answer;
}

TEST(CheckoutMethodMapping, OrderIdsAndTipping) {
  // Two kinds of method get tips here: manual cash and the online stripe wallet, both with
  // availability as a real boolean and the tips_v1 contract. Method 6 is online but manual, 7 has
  // a space before its code, 8 gives is_online as text and 9 gives availability as text, so these
  // four get none.
  const auto methods = mapCheckoutPaymentMethods(parse(R"({"items": [
      {"id": 3, "method_code": "cash", "provider": "manual",
       "tipping": {"available": true, "money_contract": "tips_v1"}},
      {"id": 0, "method_code": "lost"},
      {"id": 5, "method_code": "wallet", "display_name": " Wallet ", "provider": "stripe",
       "is_online": true, "tipping": {"available": true, "money_contract": "tips_v1"}},
      {"id": 6, "method_code": "card", "provider": "manual", "is_online": true,
       "tipping": {"available": true, "money_contract": "tips_v1"}},
      {"id": 7, "method_code": " cash", "provider": "manual",
       "tipping": {"available": true, "money_contract": "tips_v1"}},
      {"id": 8, "method_code": "qr", "provider": "stripe", "is_online": "true",
       "tipping": {"available": true, "money_contract": "tips_v1"}},
      {"id": 9, "method_code": "cash", "provider": "manual", "tipping": {"available": "true"}}]})"));
  QList<qint64> ids;
  QList<bool> tipping;
  for (const auto& method : methods) {
    ids << method.id;
    tipping << method.tippingAvailable;
  }
  // The entry with id 0 is gone, which shifts the indexes used below: methods[3] is id 7.
  EXPECT_EQ(ids, (QList<qint64>{3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(tipping, (QList<bool>{true, true, false, false, false, false}));
  EXPECT_EQ(methods[0].name, "cash");
  EXPECT_EQ(methods[1].name, "Wallet");
  EXPECT_EQ(methods[3].code, "cash");  // trimmed, but the raw code decided the tipping
}

TEST(CheckoutPolicyAndReceiptMapping, Fields) {
  // A limit given as text is read as 40000, but "true" as text does not switch on the identity
  // requirement: a flag must be a real boolean.
  const CheckoutFiscalPolicy policy = mapCheckoutFiscalPolicy(parse(
      R"({"country_code":" es ","provider_code":"VeriFactu","invoice_available":true,
          "final_consumer_limit_minor":"40000","identity_required":"true",
          "supported_identifier_types":[" NIF ","",null,"passport",3]})"));
  EXPECT_EQ(policy.countryCode, "ES");
  EXPECT_EQ(policy.providerCode, "verifactu");
  EXPECT_TRUE(policy.invoiceAvailable);
  EXPECT_FALSE(policy.identityRequired);
  EXPECT_EQ(policy.finalConsumerLimitMinor, 40000);
  // Types are trimmed and lower-cased; empty and null entries vanish, while the number 3 becomes
  // text.
  EXPECT_EQ(policy.supportedIdentifierTypes, (QStringList{"nif", "passport", "3"}));

  const CheckoutPaymentReceipt receipt = mapCheckoutPaymentReceipt(parse(
      R"({"id":101,"status":"Pending","amount_minor":1100,"payment_no":"P-101",
          "provider":"quorvanepay","payment_method_id":3,"meal_amount_minor":1000,
          "tip_amount_minor":100,"client_action":{"qr_payload":"pay://101",
          "expires_at":"2030-01-01T00:00:00Z"}})"));
  EXPECT_EQ(receipt.status, "Pending");
  EXPECT_TRUE(receipt.isPending());
  EXPECT_EQ(receipt.qrPayload, "pay://101");
  EXPECT_EQ(receipt.expiresAt, "2030-01-01T00:00:00Z");
  // Unlike the order and bill mappers, this one takes no fallback currency, so a missing one stays
  // empty.
  EXPECT_EQ(receipt.currency, "");
  // A client_action that is not an object is ignored, not refused.
  EXPECT_EQ(mapCheckoutPaymentReceipt(parse(R"({"client_action":"qr"})")).qrPayload, "");

  const CheckoutSplitFamily family = mapCheckoutSplitFamily(
      parse(R"({"root_bill_id":70,"bills":[{"id":70},{"id":71,"parent_bill_id":70},1]})"), "EUR");
  EXPECT_EQ(family.rootBillId, 70);
  ASSERT_EQ(family.bills.size(), 2);
  EXPECT_EQ(family.bills[1].parentBillId, 70);
}

TEST(CheckoutPreviewDecoding, StrictRefusals) {
  // Supplies a valid contract and currency, so the cases vary the rest. The last case needs a
  // wrong currency and therefore spells out its answer in full.
  const auto preview = [](const char* fields) {
    return QString::asprintf(R"({"money_contract":"tips_v1","currency":"EUR",%s})", fields)
        .toStdString();
  };
  const char* tipping = R"("tipping":{"available":true,"money_contract":"tips_v1"})";
  // The joined string is a temporary that lives until the call has returned, so its c_str() stays
  // valid throughout.
  const auto with = [&](const char* rest) {
    return preview((std::string(tipping) + "," + rest).c_str());
  };
  const char* money =
      R"("payment_method_id":3,"meal_amount_minor":1000,"tip_amount_minor":100,"amount_minor":1100)";
  // The preview must name a bill or an order, not both and not neither; a payer next to an order
  // is refused as well. The money must add up, 1000 + 100 = 1100, so a tip of 1 on 1000 with 1000
  // in total fails. Amounts are plain integers below 2^53: 1000.0 is refused although its value is
  // whole.
  struct Case {
    std::string answer;
    const char* message;
  } cases[] = {
      {with((std::string(R"("bill_id":70,)") + money).c_str()), ""},
      {with((std::string(R"("bill_id":70,"order_id":42,)") + money).c_str()),
       "Ambiguous payment preview source"},
      {with(money), "Ambiguous payment preview source"},
      {with((std::string(R"("order_id":42,"settlement_bill_payer_id":3,)") + money).c_str()),
       "Ambiguous payment preview source"},
      {preview((std::string(R"("tipping":{"available":false},"bill_id":70,)") + money).c_str()),
       "Inconsistent payment preview money"},
      {preview((std::string(R"("tipping":{"available":"true"},"bill_id":70,)") + money).c_str()),
       "Invalid payment preview contract"},
      {preview((std::string(R"("tipping":{"available":true},"bill_id":70,)") + money).c_str()),
       "Unsupported tipping capability"},
      {with(
           R"("bill_id":70,"payment_method_id":3,"meal_amount_minor":1000.0,"tip_amount_minor":0,"amount_minor":1000)"),
       "Invalid payment preview integer"},
      {with(
           R"("bill_id":70,"payment_method_id":3,"meal_amount_minor":1000,"tip_amount_minor":0,"amount_minor":9007199254740992)"),
       "Invalid payment preview integer"},
      {with(
           R"("bill_id":70,"payment_method_id":3,"meal_amount_minor":1000,"tip_amount_minor":1,"amount_minor":1000)"),
       "Inconsistent payment preview money"},
      {R"({"money_contract":"tips_v1","currency":"eur","tipping":{"available":false}})",
       "Invalid payment preview contract"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorMessageOf([&] { decodePaymentPreview(parse(c.answer.c_str())); }), c.message)
        << c.answer;
  // Reuses the first case, so that one must stay an accepted answer with bill 70 and a total of
  // 1100.
  const CheckoutPaymentPreview decoded = decodePaymentPreview(parse(cases[0].answer.c_str()));
  EXPECT_EQ(decoded.billId, 70);
  EXPECT_EQ(decoded.amountMinor, 1100);
  EXPECT_TRUE(decoded.tipAvailable);
  EXPECT_FALSE(decoded.settlementBillPayerId);
}

}  // namespace
}  // namespace pos
