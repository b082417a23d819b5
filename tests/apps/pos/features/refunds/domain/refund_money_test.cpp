// The strict refund readers and the checks that decide whether money may be sent or believed.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/refunds/domain/refund_money.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::errorMessageOf;

// Follows refund money from the server's JSON to a decision: payment facts are read, an entered
// amount is checked against them, a command is tested for support and the answer is compared with
// it, and bill items are reduced by their refund history. Readers report bad input through an
// error text, where an empty text means success, while the checks answer with a bool. Amounts are
// whole minor units throughout. The JSON builders hold sums that fit exactly, and most cases move
// one number so that a single rule breaks.
Json plainFact() {
  return Json::parse(R"({"id":88,"payment_no":" P-88 ","provider":"manual","status":" Succeeded ",
    "amount_minor":3000,"refunded_amount_minor":500,"reserved_refund_amount_minor":800})");
}

// 3000 paid, 400 of it tip; 300 refunded of which 100 tip; 500 reserved of which 150 tip.
Json componentFact() {
  // Both parts add up in each group: 2600 + 400 = 3000 paid, 200 + 100 = 300 refunded, 350 + 150 =
  // 500 reserved. The reserved amounts already include what was refunded, so the two are not to be
  // added together.
  return Json::parse(R"({"id":89,"provider":"card","status":"captured","currency":"EUR",
    "amount_minor":3000,"refunded_amount_minor":300,"reserved_refund_amount_minor":500,
    "meal_amount_minor":2600,"tip_amount_minor":400,"meal_refunded_minor":200,
    "tip_refunded_minor":100,"meal_reserved_refund_minor":350,"tip_reserved_refund_minor":150})");
}

TEST(RefundMoney, StrictIntegers) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {{"5", true},      {"0", true},   {"9007199254740991", true},  {"5.0", false},
               {"\"5\"", false}, {"-1", false}, {"9007199254740992", false}, {"null", false},
               {"true", false}};
  for (const auto& c : cases) {
    // The value is spliced in as JSON text, so the parser picks its type: 5 becomes an integer,
    // 5.0 a float and "5" a string. Only the first is accepted, up to 2^53-1.
    const Json object = Json::parse(std::string(R"({"amount_minor":)") + c.value + "}");
    EXPECT_EQ(errorMessageOf([&] { refundMoneyInteger(object, "amount_minor"); }),
              c.valid ? "" : "Invalid refund money: amount_minor")
        << c.value;
  }
  // A missing key is reported like a bad value, with the key's name in the text.
  EXPECT_EQ(errorMessageOf([] { refundMoneyInteger(Json::object(), "tip_amount_minor"); }),
            "Invalid refund money: tip_amount_minor");
  // The currency must be three upper-case letters as sent. It is not trimmed or converted, unlike
  // the payment number and status below.
  for (const char* currency : {R"("eur")", R"("EURO")", "1", R"(" EUR")"})
    EXPECT_EQ(errorMessageOf([&] {
                refundMoneyCurrency(Json::parse(std::string(R"({"currency":)") + currency + "}"));
              }),
              "Invalid refund currency")
        << currency;
}

TEST(RefundMoney, PaymentFacts) {
  // plainFact() has no currency key, so the currency comes from the argument. Without any
  // component key the tip reads as 0 and hasComponents stays false.
  const CheckoutPaymentFact plain = mapRefundPaymentFact(plainFact(), "EUR");
  EXPECT_EQ(plain.paymentNo, "P-88");
  // The status is trimmed and put in lower case (" Succeeded " in the JSON); the payment number is
  // only trimmed.
  EXPECT_EQ(plain.status, "succeeded");
  EXPECT_FALSE(plain.hasComponents);
  EXPECT_EQ(plain.tipAmountMinor, 0);
  EXPECT_EQ(plain.currency, "EUR");
  // 3000 paid - 800 reserved = 2200. The 500 already refunded is part of the 800 and is not taken
  // off again.
  EXPECT_EQ(plain.refundableAmountMinor(), 2200);

  const CheckoutPaymentFact parts = mapRefundPaymentFact(componentFact(), "EUR");
  EXPECT_TRUE(parts.hasComponents);
  // Each part is worked out from its own reserve: tip 400 - 150 = 250, meal 2600 - 350 = 2250.
  EXPECT_EQ(parts.tipRefundableMinor(), 250);
  EXPECT_EQ(parts.mealRefundableMinor(), 2250);
  EXPECT_TRUE(parts.canRefund());

  const struct {
    const char* name;
    pos::test::TestFunction<Json()> make;
    const char* error;
  } cases[] = {
      {"meal one unit off",
       [] {
         auto j = componentFact();
         // 2599 + 400 = 2999, one short of the 3000 paid.
         j["meal_amount_minor"] = 2599;
         return j;
       },
       "Inconsistent refund payment components"},
      {"refunded above reserved",
       [] {
         auto j = plainFact();
         // 900 refunded against 800 reserved: the reserve can never be the smaller one, since it
         // includes the refunds.
         j["refunded_amount_minor"] = 900;
         return j;
       },
       "Inconsistent refund payment components"},
      {"tip refunded above refunded",
       [] {
         auto j = componentFact();
         // 400 is more than the 300 refunded in total and more than the 150 reserved for the tip.
         j["tip_refunded_minor"] = 400;
         return j;
       },
       "Inconsistent refund payment components"},
      {"other currency",
       [] {
         auto j = componentFact();
         j["currency"] = "USD";
         return j;
       },
       "Inconsistent refund payment components"},
      {"amount as 3000.0",
       [] {
         auto j = plainFact();
         j["amount_minor"] = 3000.0;
         return j;
       },
       "Invalid refund money: amount_minor"},
      {"one component key alone",
       [] {
         auto j = plainFact();
         // A single component key commits the fact to the full set, even with the value 0. The
         // reader then asks for the others and names tip_amount_minor as the missing one.
         j["tip_reserved_refund_minor"] = 0;
         return j;
       },
       "Invalid refund money: tip_amount_minor"},
      {"partial beside an attribution",
       [] {
         auto j = plainFact();
         // A payment may offer the full or the partial attribution, not both at once.
         j["refund_attribution_bill_id"] = 70;
         j["partial_refund_attribution"] = {{"bill_id", 70}, {"contract", "bill_items_partial_v1"}};
         return j;
       },
       "Conflicting partial refund capability"},
      {"partial with the full contract",
       [] {
         auto j = plainFact();
         // The contract name of the full attribution is not accepted inside the partial object.
         j["partial_refund_attribution"] = {{"bill_id", 70}, {"contract", "bill_items_v1"}};
         return j;
       },
       "Unsupported partial refund capability"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorMessageOf([&] { mapRefundPaymentFact(c.make(), "EUR"); }), c.error) << c.name;

  Json partial = plainFact();
  // The nested object is read into plain fields of the fact; the contract name kept beside the
  // bill id shows that it is the partial kind.
  partial["partial_refund_attribution"] = {{"bill_id", 70}, {"contract", "bill_items_partial_v1"}};
  const CheckoutPaymentFact withPartial = mapRefundPaymentFact(partial, "EUR");
  EXPECT_EQ(withPartial.refundAttributionBillId, 70);
  EXPECT_EQ(withPartial.refundAttributionContract, "bill_items_partial_v1");
}

Json componentAnswer() {
  return Json::parse(R"({"id":61,"refund_no":" R-61 ","status":"Pending","amount_minor":1000,
    "manual_action_required":true,"payment_transaction_id":88,"currency":"EUR",
    "meal_amount_minor":800,"tip_amount_minor":200,"refund_method":"manual_task"})");
}

TEST(RefundMoney, RefundAnswers) {
  // The short answer without components is valid too. Its parts stay absent instead of becoming 0,
  // so later checks can tell "not stated" from "no tip".
  const CheckoutRefundResult plain = mapRefundMoneyResult(
      Json::parse(R"({"id":61,"refund_no":"R-61","status":"succeeded","amount_minor":1000})"));
  EXPECT_FALSE(plain.mealAmountMinor);
  EXPECT_TRUE(plain.currency.isEmpty());
  const CheckoutRefundResult parts = mapRefundMoneyResult(componentAnswer());
  EXPECT_EQ(parts.refundNo, "R-61");
  // The status of a refund keeps its spelling, unlike that of a payment, yet "Pending" does not
  // stop canCompleteManually below.
  EXPECT_EQ(parts.status, "Pending");
  EXPECT_EQ(parts.tipAmountMinor, 200);
  EXPECT_TRUE(canCompleteManually(parts));

  // Once components are sent, the whole answer has to fit: 800 + 199 is not 1000, the flag must be
  // a real boolean and the payment id must be positive.
  const struct {
    const char* name;
    pos::test::TestFunction<void(Json&)> change;
    const char* error;
  } cases[] = {
      {"tip not amount - meal", [](Json& j) { j["tip_amount_minor"] = 199; },
       "Inconsistent refund components"},
      {"other method", [](Json& j) { j["refund_method"] = "cash"; },
       "Inconsistent refund components"},
      {"manual flag as text", [](Json& j) { j["manual_action_required"] = "true"; },
       "Inconsistent refund components"},
      {"no payment", [](Json& j) { j["payment_transaction_id"] = 0; },
       "Inconsistent refund components"},
      {"meal as text", [](Json& j) { j["meal_amount_minor"] = "800"; },
       "Invalid refund money: meal_amount_minor"},
      {"no currency", [](Json& j) { j.erase("currency"); }, "Invalid refund currency"},
  };
  for (const auto& c : cases) {
    Json answer = componentAnswer();
    c.change(answer);
    EXPECT_EQ(errorMessageOf([&] { mapRefundMoneyResult(answer); }), c.error) << c.name;
  }

  const struct {
    const char* name;
    pos::test::TestFunction<void(CheckoutRefundResult&)> change;
    bool can;
  } manual[] = {
      {"processing", [](CheckoutRefundResult& r) { r.status = "processing"; }, false},
      {"no manual action", [](CheckoutRefundResult& r) { r.manualActionRequired = false; }, false},
      {"provider method", [](CheckoutRefundResult& r) { r.refundMethod = "provider"; }, false},
      {"tip 0 skips the component test",
       [](CheckoutRefundResult& r) {
         // With a tip of 0 the parts are not looked at: a meal of 1 in a refund of 1000 and an
         // empty method still pass. With the tip of 200 in place, a meal of 700 is refused because
         // 700 + 200 is not 1000.
         r.tipAmountMinor = 0;
         r.mealAmountMinor = 1;
         r.refundMethod.clear();
       },
       true},
      {"parts not adding up", [](CheckoutRefundResult& r) { r.mealAmountMinor = 700; }, false},
  };
  for (const auto& c : manual) {
    // Starts from the completable answer each time, so a false result comes from the change alone.
    CheckoutRefundResult result = parts;
    c.change(result);
    EXPECT_EQ(canCompleteManually(result), c.can) << c.name;
  }
}

TEST(RefundMoney, EntrySelection) {
  CheckoutPaymentFact noTip = mapRefundPaymentFact(plainFact(), "EUR");
  CheckoutPaymentFact tipped = mapRefundPaymentFact(componentFact(), "EUR");
  // The limits come from the two facts: 2200 left without components; 2250 meal and 250 tip with
  // them. An amount of 2300 with a tip of 40 asks for 2260 of the meal, which is too much although
  // the total would fit. With components the tip must be stated; without them it may be absent or
  // 0.
  const struct {
    const char* name;
    const CheckoutPaymentFact* payment;
    qint64 amount;
    std::optional<qint64> tip;
    const char* currency;
    bool valid;
  } cases[] = {
      {"no tip, none asked", &noTip, 1000, std::nullopt, "EUR", true},
      {"no tip, tip 0", &noTip, 1000, 0, "EUR", true},
      {"no tip, tip 1", &noTip, 1000, 1, "EUR", false},
      {"all that is left", &noTip, 2200, std::nullopt, "EUR", true},
      {"one unit more", &noTip, 2201, std::nullopt, "EUR", false},
      {"zero", &noTip, 0, std::nullopt, "EUR", false},
      {"tipped, within both parts", &tipped, 1000, 200, "EUR", true},
      {"tipped, tip above its part", &tipped, 1000, 251, "EUR", false},
      {"tipped, meal above its part", &tipped, 2300, 40, "EUR", false},
      {"tipped, no tip given", &tipped, 1000, std::nullopt, "EUR", false},
      {"tipped, other currency", &tipped, 1000, 200, "USD", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validRefundSelection(*c.payment, c.amount, c.currency, c.tip), c.valid) << c.name;
  // Has to come after the loop, because the cases point at this object. The same selection passed
  // in the table, so the status alone turns it down.
  noTip.status = "failed";
  EXPECT_FALSE(validRefundSelection(noTip, 1000, "EUR", std::nullopt));
}

TEST(RefundMoney, SupportedCommandsAndMatchingAnswers) {
  RefundCommand legacy = test::createCommand();
  RefundCommand tips = test::createCommand();
  tips.moneyContract = "tips_v1";
  tips.tipAmountMinor = 200;
  RefundCommand attributed = legacy;
  attributed.attribution = test::twoItems();
  RefundCommand badTip = tips;
  // A tip of 200 without the contract that covers tips is not supported.
  badTip.moneyContract.clear();
  EXPECT_TRUE(supportedRefundCommand(legacy));
  EXPECT_TRUE(supportedRefundCommand(tips));
  EXPECT_TRUE(supportedRefundCommand(attributed));
  EXPECT_TRUE(supportedRefundCommand(test::completeCommand()));
  // The attribute command is valid for validateBrowserRefundCommand but does not belong to the
  // commands supported here.
  EXPECT_FALSE(supportedRefundCommand(test::attributeCommand()));
  EXPECT_FALSE(supportedRefundCommand(badTip));

  // Stands for the short answer: id and amount, with no payment, currency or parts to compare.
  CheckoutRefundResult plain;
  plain.id = 61;
  plain.amountMinor = 1000;
  CheckoutRefundResult parts = plain;
  parts.paymentTransactionId = 88;
  parts.currency = "EUR";
  parts.mealAmountMinor = 1000;
  parts.tipAmountMinor = 0;
  parts.refundMethod = "provider";
  // Takes the answer by value and returns the changed copy, so the base answers stay as they are
  // for the other cases.
  auto with = [](CheckoutRefundResult r, pos::test::TestFunction<void(CheckoutRefundResult&)> f) {
    f(r);
    return r;
  };
  const CheckoutRefundResult tipParts = with(parts, [](auto& r) {
    r.mealAmountMinor = 800;
    r.tipAmountMinor = 200;
  });
  // Builds on tipParts, so it keeps the split of 800 and 200 and differs in how the refund is
  // carried out.
  const CheckoutRefundResult manualPending = with(tipParts, [](auto& r) {
    r.refundMethod = "manual_task";
    r.status = "pending";
    r.manualActionRequired = true;
  });
  // How much an answer must prove depends on the command. A plain answer is enough for the legacy
  // command but not for one with an attribution or a tip contract. For tips the refund method must
  // also suit the payment's provider: "manual_task" goes with "manual", and "provider" with a
  // card.
  const struct {
    const char* name;
    const RefundCommand* command;
    CheckoutRefundResult answer;
    std::optional<QString> provider;
    bool matches;
  } cases[] = {
      {"legacy, plain answer", &legacy, plain, std::nullopt, true},
      {"legacy, parts with tip 0", &legacy, parts, std::nullopt, true},
      {"legacy, parts with tip 50", &legacy,
       with(parts,
            [](auto& r) {
              r.tipAmountMinor = 50;
              r.mealAmountMinor = 950;
            }),
       std::nullopt, false},
      {"legacy, other payment", &legacy, with(parts, [](auto& r) { r.paymentTransactionId = 89; }),
       std::nullopt, false},
      {"attributed, plain answer", &attributed, plain, std::nullopt, false},
      {"tips, provider", &tips, tipParts, QString("card"), true},
      {"tips, provider on a manual payment", &tips, tipParts, QString("manual"), false},
      {"tips, manual task pending", &tips, manualPending, QString("manual"), true},
      {"tips, manual task on a card", &tips, manualPending, QString("card"), false},
      {"tips, manual task succeeded", &tips,
       with(manualPending,
            [](auto& r) {
              // A finished manual task no longer asks for action and still matches.
              r.status = "succeeded";
              r.manualActionRequired = false;
            }),
       QString("manual"), true},
      {"tips, tip off by one", &tips,
       with(tipParts,
            [](auto& r) {
              // 201 + 799 is still 1000, so the answer is consistent in itself; it fails because
              // the command asked for a tip of 200.
              r.tipAmountMinor = 201;
              r.mealAmountMinor = 799;
            }),
       QString("card"), false},
      {"tips, plain answer", &tips, plain, QString("card"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesRefundMoney(*c.command, c.answer, c.provider), c.matches) << c.name;
}

// The refunded_minor of 200 counts the succeeded row alone. The pending 300 is not in it, and the
// failed row has no items, so its 999 has no effect on what is left.
Json billAnswer() {
  return Json::parse(R"({"id":70,"bill_no":"B-70","status":"paid","currency":"EUR",
    "total_minor":1500,"paid_minor":1500,"refunded_minor":200,
    "items":[{"id":501,"order_id":42,"name_snapshot":"Soup","amount_minor":1000,"currency":"EUR"},
             {"id":502,"order_id":42,"name_snapshot":"Bread","amount_minor":500,"currency":"EUR"}],
    "refunds":[
      {"id":1,"bill_id":70,"currency":"EUR","status":"succeeded","amount_minor":200,
       "items":[{"bill_item_id":502,"amount_minor":200,"currency":"EUR","bill_refund_id":1}]},
      {"id":2,"bill_id":70,"currency":"EUR","status":"pending","amount_minor":300,
       "items":[{"bill_item_id":501,"amount_minor":300,"currency":"EUR","bill_refund_id":2}]},
      {"id":3,"bill_id":70,"currency":"EUR","status":"failed","amount_minor":999,"items":[]}]})");
}

TEST(RefundMoney, BillSources) {
  const QHash<qint64, QString> labels{{42, "A42"}};
  const RefundBillSource source = mapRefundBillSource(billAnswer(), 70, "EUR", labels);
  ASSERT_EQ(source.items.size(), 2);
  EXPECT_EQ(source.items[0].amountMinor, 700) << "a pending refund holds its part back";
  // 500 - 200 of the succeeded refund = 300, and this is the limit the selections at the end run
  // into.
  EXPECT_EQ(source.items[1].amountMinor, 300);
  EXPECT_EQ(source.items[1].orderLabel, "A42");

  const struct {
    const char* name;
    pos::test::TestFunction<void(Json&)> change;
    const char* error;
  } cases[] = {
      {"paid below total", [](Json& j) { j["paid_minor"] = 1400; }, "Refund bill is not eligible"},
      {"open, nothing paid",
       [](Json& j) {
         j["status"] = "open";
         j["paid_minor"] = 0;
         j["refunded_minor"] = 0;
       },
       "Refund bill is not eligible"},
      {"other bill", [](Json& j) { j["id"] = 71; }, "Refund bill is not eligible"},
      {"items as an object", [](Json& j) { j["items"] = Json::object(); }, "Invalid refund rows"},
      {"no items", [](Json& j) { j["items"] = Json::array(); }, "Refund items require review"},
      {"item of an unknown order", [](Json& j) { j["items"][0]["order_id"] = 43; },
       "Invalid original refund item"},
      {"item amount as text", [](Json& j) { j["items"][0]["amount_minor"] = "1000"; },
       "Invalid refund money: amount_minor"},
      {"refund of another bill", [](Json& j) { j["refunds"][0]["bill_id"] = 71; },
       "Invalid refund history"},
      {"unknown status", [](Json& j) { j["refunds"][1]["status"] = "reversed"; },
       "Unknown refund history status"},
      {"refund above the item",
       [](Json& j) {
         // Item 502 is worth 500. The row and bill totals move to 600 as well, so those sums still
         // fit and the item's balance is what breaks.
         j["refunds"][0]["items"][0]["amount_minor"] = 600;
         j["refunds"][0]["amount_minor"] = 600;
         j["refunded_minor"] = 600;
       },
       "Inconsistent refund item history"},
      {"items not adding up", [](Json& j) { j["refunds"][1]["amount_minor"] = 301; },
       "Unattributed refund history"},
      {"refunded counting a pending refund", [](Json& j) { j["refunded_minor"] = 500; },
       "Refund history requires reconciliation"},
  };
  for (const auto& c : cases) {
    // A new bill for each case; the labels know order 42 only, which makes order 43 an unknown
    // one.
    Json bill = billAnswer();
    c.change(bill);
    EXPECT_EQ(errorMessageOf([&] { mapRefundBillSource(bill, 70, "EUR", labels); }), c.error)
        << c.name;
  }

  // A locked bill may be partly paid, here 1000 of 1500, while the "paid" bill with 1400 was
  // refused above.
  Json locked = billAnswer();
  locked["status"] = "locked";
  locked["paid_minor"] = 1000;
  EXPECT_EQ(errorMessageOf([&] { mapRefundBillSource(locked, 70, "EUR", labels); }), "");

  // Zero everywhere means that nothing was chosen: the result is empty and no error is raised.
  EXPECT_FALSE(refundSourceSelection(source, {{501, 0}, {502, 0}}));
  EXPECT_EQ(errorMessageOf([&] {
              refundSourceSelection(source, {{999, 5}});
            }),
            "Unknown refund item");
  EXPECT_EQ(errorMessageOf([&] {
              // One above the 300 that are left of item 502, although its original amount of 500
              // would cover it.
              refundSourceSelection(source, {{502, 301}});
            }),
            "Refund item exceeds remaining");
  // Rows with 0 are dropped, and taking exactly what is left is allowed. The name in the result
  // comes from the source, as the selection gives only id and amount.
  const auto chosen = refundSourceSelection(source, {{501, 0}, {502, 300}});
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->items.size(), 1);
  EXPECT_EQ(chosen->items[0].name, "Bread");
}

}  // namespace
}  // namespace pos
