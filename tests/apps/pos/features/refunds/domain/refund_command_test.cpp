// The refund command's checks, the attribution's checks and its stored form.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::errorMessageOf;

// Checks the rules a refund command must meet before it is used, the limits of an attribution, its
// two JSON forms and the comparison of two commands. Cases start from valid commands of the test
// support and change as little as possible, because validateBrowserRefundCommand gives one text
// for every broken rule: a case that broke two rules would still pass if one of the checks were
// lost. The attribution tests then follow the data from makeRefundBillAttribution to the stored
// JSON and back.
TEST(RefundCommand, ChecksEveryRule) {
  const struct {
    const char* name;
    pos::test::TestFunction<RefundCommand()> make;
    bool valid;
  } cases[] = {
      {"create", [] { return test::createCommand(); }, true},
      {"complete with an empty reason", [] { return test::completeCommand(); }, true},
      {"attribute", [] { return test::attributeCommand(); }, true},
      {"create with tips",
       [] {
         auto c = test::createCommand();
         c.moneyContract = "tips_v1";
         c.tipAmountMinor = 200;
         return c;
       },
       true},
      {"create with an attribution of the meal part",
       [] {
         auto c = test::createCommand();
         c.moneyContract = "tips_v1";
         c.tipAmountMinor = 200;
         // The attribution covers the amount without the tip: 500 + 300 = 800, which is 1000 less
         // the tip of 200.
         c.attribution = test::twoItems(500, 300);
         return c;
       },
       true},
      {"empty key",
       [] {
         auto c = test::createCommand("");
         return c;
       },
       false},
      {"key of 256", [] { return test::createCommand(QString(256, 'k')); }, false},
      {"upper-case scope",
       [] {
         auto c = test::createCommand();
         c.scopeKey = c.scopeKey.toUpper();
         return c;
       },
       false},
      {"no shift",
       [] {
         auto c = test::createCommand();
         c.shiftId = 0;
         return c;
       },
       false},
      {"amount above 2^53-1",
       [] {
         auto c = test::createCommand();
         // This is 2^53, one above the largest accepted value. A qint64 holds it easily, so the
         // limit has to be checked explicitly; above 2^53-1 a double can no longer tell
         // neighbouring integers apart.
         c.amountMinor = 9007199254740992;
         return c;
       },
       false},
      {"lower-case currency",
       [] {
         auto c = test::createCommand();
         c.currency = "eur";
         return c;
       },
       false},
      {"reason of 256",
       [] {
         auto c = test::createCommand();
         c.reason = QString(256, 'r');
         return c;
       },
       false},
      {"blank create reason",
       [] {
         auto c = test::createCommand();
         // U+3000 is the ideographic space, so blank means Unicode white space and not just the
         // ASCII blank. An empty reason is fine for the complete command above.
         c.reason = " \u3000 ";
         return c;
       },
       false},
      {"create with a refund id",
       [] {
         auto c = test::createCommand();
         c.refundId = 61;
         return c;
       },
       false},
      {"tip above the amount",
       [] {
         auto c = test::createCommand();
         // One unit more than the whole refund of 1000.
         c.tipAmountMinor = 1001;
         return c;
       },
       false},
      {"attribution not the meal part",
       [] {
         auto c = test::createCommand();
         // 600 + 300 = 900 leaves 100 of the refund unassigned; without a tip the items must cover
         // the full 1000.
         c.attribution = test::twoItems(600, 300);
         return c;
       },
       false},
      {"complete with an attribution",
       [] {
         auto c = test::completeCommand();
         c.attribution = test::twoItems();
         return c;
       },
       false},
      {"complete without refund number",
       [] {
         auto c = test::completeCommand();
         c.refundNo = "";
         return c;
       },
       false},
      {"attribute without tip",
       [] {
         auto c = test::attributeCommand();
         // A create command may leave the tip absent, an attribute command may not: here absent
         // and 0 are different things.
         c.tipAmountMinor.reset();
         return c;
       },
       false},
      {"attribute with another contract",
       [] {
         auto c = test::attributeCommand();
         // The contract that a create command with tips carries is not accepted for an
         // attribution.
         c.moneyContract = "tips_v1";
         return c;
       },
       false},
      {"unknown action",
       [] {
         auto c = test::createCommand();
         c.action = "void";
         return c;
       },
       false},
  };
  for (const auto& c : cases) {
    const RefundCommand command = c.make();
    EXPECT_EQ(errorMessageOf([&] { validateBrowserRefundCommand(command); }),
              c.valid ? "" : "Invalid local refund command")
        << c.name;
  }
}

// Two texts separate the levels: one for the attribution as a whole (bill id, bill number, number
// of items), one for a single item (repeated id, amount, name length, running sum).
TEST(RefundCommand, AttributionLimits) {
  const auto item = [](qint64 id, qint64 amount, QString name = "Soup") {
    return RefundAttributionItem{id, amount, name, "A42"};
  };
  QList<RefundAttributionItem> many;
  // Distinct ids and amounts of one unit keep the other rules satisfied, so that the count alone
  // separates 200 from 201.
  for (int i = 1; i <= 201; ++i) many.append(item(i, 1));
  const struct {
    const char* name;
    qint64 billId;
    QString billNo;
    QList<RefundAttributionItem> items;
    const char* error;
  } cases[] = {
      {"two items", 70, "B-70", {item(1, 5), item(2, 6)}, ""},
      {"empty bill number", 70, "", {item(1, 5)}, ""},
      {"200 items", 70, "B", many.mid(0, 200), ""},
      {"201 items", 70, "B", many, "Invalid refund attribution"},
      {"no items", 70, "B", {}, "Invalid refund attribution"},
      {"bill 0", 0, "B", {item(1, 5)}, "Invalid refund attribution"},
      {"bill number of 256", 70, QString(256, 'b'), {item(1, 5)}, "Invalid refund attribution"},
      {"repeated item", 70, "B", {item(1, 5), item(1, 6)}, "Invalid refund attribution item"},
      {"zero amount", 70, "B", {item(1, 0)}, "Invalid refund attribution item"},
      {"sum past 2^53-1",
       70,
       "B",
       {item(1, 9007199254740991), item(2, 1)},
       "Invalid refund attribution item"},
      {"name of 512", 70, "B", {item(1, 5, QString(512, 'n'))}, ""},
      {"name of 513", 70, "B", {item(1, 5, QString(513, 'n'))}, "Invalid refund attribution item"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorMessageOf([&] { makeRefundBillAttribution(c.billId, c.billNo, c.items); }),
              c.error)
        << c.name;
}

TEST(RefundCommand, AttributionFormsAndReadingBack) {
  const RefundBillAttribution attribution = test::twoItems();
  // Compared as text, so key order counts as well. This form carries ids and amounts only; the
  // stored form below adds the version, bill number, names and order labels.
  EXPECT_EQ(posCompactJson(attribution.toJson()),
            R"({"bill_id":70,"items":[{"bill_item_id":501,"amount_minor":600},)"
            R"({"bill_item_id":502,"amount_minor":400}]})");
  const Json stored = refundAttributionLocalJson(attribution);
  EXPECT_EQ(posCompactJson(stored),
            R"({"version":1,"bill_id":70,"bill_no":"B-70","items":[{"bill_item_id":501,)"
            R"("amount_minor":600,"name":"Soup","order_label":"A42"},{"bill_item_id":502,)"
            R"("amount_minor":400,"name":"Bread","order_label":"A42"}]})");
  // Reading back and storing again must give the same text, so no field may be lost on the way.
  EXPECT_EQ(posCompactJson(refundAttributionLocalJson(refundAttributionFromLocalJson(stored))),
            posCompactJson(stored));

  // Reading is strict about types: 5.0 is refused although it is a whole number, and so is an id
  // given as text. A repeated item gets the same text as in makeRefundBillAttribution.
  const struct {
    const char* name;
    pos::test::TestFunction<void(Json&)> change;
    const char* error;
  } broken[] = {
      {"version 2", [](Json& j) { j["version"] = 2; }, "Unsupported refund attribution"},
      {"bill id as text", [](Json& j) { j["bill_id"] = "70"; }, "Invalid refund attribution"},
      {"amount as 5.0", [](Json& j) { j["items"][0]["amount_minor"] = 5.0; },
       "Invalid refund attribution"},
      {"name missing", [](Json& j) { j["items"][0].erase("name"); }, "Invalid refund attribution"},
      {"repeated item", [](Json& j) { j["items"][1]["bill_item_id"] = 501; },
       "Invalid refund attribution item"},
  };
  for (const auto& c : broken) {
    // Works on a copy, because stored serves all the cases.
    Json changed = stored;
    c.change(changed);
    EXPECT_EQ(errorMessageOf([&] { refundAttributionFromLocalJson(changed); }), c.error) << c.name;
  }
}

TEST(RefundCommand, SameCommandIgnoresOnlyTheKey) {
  const RefundCommand a = test::createCommand("k1");
  // Two attempts with different keys still count as the same refund.
  EXPECT_TRUE(sameRefundCommand(a, test::createCommand("k2")));
  RefundCommand b = a;
  b.amountMinor = 999;
  EXPECT_FALSE(sameRefundCommand(a, b));
  b = a;
  // Writes 0 where the other command has no tip at all.
  b.tipAmountMinor = 0;
  EXPECT_FALSE(sameRefundCommand(a, b)) << "an absent tip equals only an absent tip";
  RefundCommand c = test::attributeCommand(), d = test::attributeCommand();
  // Ids and amounts stay equal; a different item name is enough to make the commands differ.
  d.attribution->items[0].name = "Stew";
  EXPECT_FALSE(sameRefundCommand(c, d));
}

}  // namespace
}  // namespace pos
