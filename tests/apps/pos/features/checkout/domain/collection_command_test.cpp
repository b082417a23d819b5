// The collection command: its validation, its stored JSON form and binding text, and how a
// service receipt is matched against it.
#include <gtest/gtest.h>

#include "apps/pos/features/checkout/domain/collection_command.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::billCommand;
using test::orderCommand;

// Validation answers by throwing, and this turns it into a yes or no for the table. It also holds
// every refusal to one and the same message, so a row cannot tell which rule refused it; each row
// should therefore break just one.
bool isValid(const CollectionCommand& command) {
  try {
    validateCollectionCommand(command);
    return true;
  } catch (const PosFormatError& error) {
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(error.message(), "Invalid local collection command");
    return false;
  }
}

TEST(CollectionCommandRules, Validation) {
  struct Case {
    const char* name;
    // A maker and not a ready command, so that each row builds its own and edits it freely.
    pos::test::TestFunction<CollectionCommand()> make;
    bool valid;
  } cases[] = {
      {"a cash bill payment", [] { return billCommand(); }, true},
      {"an order payment", [] { return orderCommand(); }, true},
      {"a bill target without a bill",
       [] {
         auto c = billCommand();
         // An id of 0 stands for no bill, which a bill target cannot have.
         c.billId = 0;
         return c;
       },
       false},
      {"an order target with a bill",
       [] {
         auto c = orderCommand();
         // The target has to be unambiguous: an order command carries neither a bill nor, as the
         // next row shows, a payer of a bill.
         c.billId = 70;
         return c;
       },
       false},
      {"an order target with a payer",
       [] {
         auto c = orderCommand();
         c.settlementBillPayerId = 3;
         return c;
       },
       false},
      {"a tip equal to the amount",
       [] {
         auto c = billCommand();
         c.moneyContract = "tips_v1";
         // The amount includes the tip, so a tip of 1250 on an amount of 1250 would leave nothing
         // for the meal. The contract is set so that only the size of the tip is at fault.
         c.tipAmountMinor = 1250;
         return c;
       },
       false},
      {"a tip without the money contract",
       [] {
         auto c = billCommand();
         // The same tip is accepted two rows down, where the money contract is set.
         c.tipAmountMinor = 150;
         return c;
       },
       false},
      {"a cash tip with the contract",
       [] {
         auto c = billCommand();
         c.moneyContract = "tips_v1";
         c.tipAmountMinor = 150;
         return c;
       },
       true},
      {"a manual tip without a received amount",
       [] {
         auto c = billCommand();
         c.moneyContract = "tips_v1";
         c.tipAmountMinor = 150;
         // A manual payment with a tip has to say how much was received; without the tip, the
         // amount may be absent.
         c.receivedAmountMinor.reset();
         return c;
       },
       false},
      {"an online tip with a received amount",
       [] {
         auto c = billCommand();
         // The bill command brings a received amount of 2000 along, which an online payment with a
         // tip must not have.
         c.method = test::walletMethod();
         c.moneyContract = "tips_v1";
         c.tipAmountMinor = 150;
         return c;
       },
       false},
      {"received below the amount",
       [] {
         auto c = billCommand();
         // One less than the amount of 1250, so the lower bound is tested right at its edge.
         c.receivedAmountMinor = 1249;
         return c;
       },
       false},
      {"an unknown money contract",
       [] {
         auto c = billCommand();
         c.moneyContract = "tips_v2";
         return c;
       },
       false},
      {"an upper-case scope",
       [] {
         auto c = billCommand();
         c.scope = c.scope.toUpper();
         return c;
       },
       false},
      {"a key of 256 characters", [] { return billCommand(QString(256, QLatin1Char('k'))); },
       false},
      {"an amount over the safe limit",
       [] {
         auto c = billCommand();
         // This is 2 to the power of 53, one above the largest limit up to which a double holds
         // every integer exactly. The received amount is cleared below, since 2000 would otherwise
         // be too little and refuse the row for another reason.
         c.amountMinor = 9007199254740992;
         c.receivedAmountMinor.reset();
         return c;
       },
       false},
      {"a lower-case currency",
       [] {
         auto c = billCommand();
         c.currency = "eur";
         return c;
       },
       false},
      {"a method name of 256 characters",
       [] {
         auto c = billCommand();
         c.method.name = QString(256, QLatin1Char('n'));
         return c;
       },
       false},
      {"no shift",
       [] {
         auto c = billCommand();
         c.shiftId = 0;
         return c;
       },
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValid(c.make()), c.valid) << c.name;
}

// The binding text is the associated data of stored requests: it must never change.
TEST(CollectionCommandCodec, BindingTextIsAStoredFormat) {
  // Key and scope are fixed here so that the binding can be compared as one literal text.
  CollectionCommand bill = billCommand(QStringLiteral("k1"), QString(64, QLatin1Char('a')));
  // The name holds a quote and a character outside ASCII: the quote is escaped and the euro sign
  // is written as it is.
  bill.method.name = QStringLiteral("Caja \"€\"");
  // The sealed request is missing from the binding below, although the stored JSON form does
  // contain it. Adding it to the binding would change the associated data.
  bill.sealedRequest = QStringLiteral("{\"version\":1}");
  EXPECT_EQ(
      collectionCommandBinding(bill),
      QString::fromUtf8(
          R"({"key":"k1","scope":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
          R"("order":42,"bill":70,"payer":null,"shift":9,"method":1,"code":"cash",)"
          R"("name":"Caja \"€\"","provider":"manual","online":false,"amount":1250,)"
          R"("currency":"EUR","received":2000,"tip":0,"money_contract":""})"));
  // Only the order form has the target_type key; the bill form above goes without it. A received
  // amount that is not set is written as null and not left out.
  CollectionCommand order = orderCommand(QStringLiteral("k2"), QString(64, QLatin1Char('b')));
  order.receivedAmountMinor.reset();
  order.moneyContract = QStringLiteral("tips_v1");
  order.tipAmountMinor = 100;
  order.method = test::walletMethod();
  const QString binding = collectionCommandBinding(order);
  EXPECT_TRUE(binding.contains(R"("order":42,"bill":0,"target_type":"order","payer":null,)"));
  EXPECT_TRUE(binding.contains(R"("online":true,"amount":1250,)"));
  EXPECT_TRUE(binding.endsWith(R"("received":null,"tip":100,"money_contract":"tips_v1"})"));
  EXPECT_TRUE(
      QString::fromStdString(encodeCollectionCommand(bill).dump()).contains("sealed_request"));
}

TEST(CollectionCommandCodec, SameIntent) {
  // Two commands can have the same intent with different sealed texts, but not when only one of
  // them is sealed. A different amount or payer is a different intent.
  const CollectionCommand a = billCommand().withSealedRequest("one");
  EXPECT_TRUE(sameCollectionIntent(a, billCommand().withSealedRequest("two")));
  EXPECT_FALSE(sameCollectionIntent(a, billCommand()));
  CollectionCommand other = billCommand().withSealedRequest("one");
  other.amountMinor = 1300;
  EXPECT_FALSE(sameCollectionIntent(a, other));
  CollectionCommand payer = billCommand().withSealedRequest("one");
  payer.settlementBillPayerId = 3;
  EXPECT_FALSE(sameCollectionIntent(a, payer));
}

// The slots join the scope with an id, such as the scope and ":42" for the order. A bill command
// fills both slots and allocates to bill 70; an order command has no bill slot and allocates to
// order 42.
TEST(CollectionCommandRules, DerivedSlots) {
  const CollectionCommand bill = billCommand();
  EXPECT_EQ(bill.activeOrder(), bill.scope + ":42");
  EXPECT_EQ(bill.activeBill(), bill.scope + ":70");
  EXPECT_EQ(bill.allocationId(), 70);
  EXPECT_EQ(bill.allocationType(), "settlement_bill");
  const CollectionCommand order = orderCommand();
  EXPECT_FALSE(order.activeBill());
  EXPECT_EQ(order.allocationId(), 42);
  EXPECT_EQ(order.allocationType(), "order");
}

// The base receipt agrees with the bill command: 1250 paid from 2000 received gives 750 change.
// Each row alters a copy.
TEST(CollectionCommandRules, MatchesReceipt) {
  CheckoutPaymentReceipt base;
  base.id = 101;
  base.status = "succeeded";
  base.amountMinor = 1250;
  base.currency = "EUR";
  base.paymentMethodId = 1;
  base.mealAmountMinor = 1250;
  base.receivedAmountMinor = 2000;
  base.changeDueMinor = 750;
  struct Case {
    const char* name;
    pos::test::TestFunction<void(CheckoutPaymentReceipt&)> change;
    bool matches;
  } cases[] = {
      {"the same payment", [](CheckoutPaymentReceipt&) {}, true},
      {"another change", [](CheckoutPaymentReceipt& r) { r.changeDueMinor = 700; }, false},
      {"another received amount", [](CheckoutPaymentReceipt& r) { r.receivedAmountMinor = 1250; },
       false},
      {"no cash figures at all",
       [](CheckoutPaymentReceipt& r) {
         // Both cash figures at 0 count as not reported and are accepted. A change of 750 with a
         // received amount of 0, as in the next row, contradicts itself and is refused.
         r.receivedAmountMinor = 0;
         r.changeDueMinor = 0;
       },
       true},
      {"a change without the received amount",
       [](CheckoutPaymentReceipt& r) { r.receivedAmountMinor = 0; }, false},
      {"a tip the command has not",
       [](CheckoutPaymentReceipt& r) {
         // 1150 + 100 still makes 1250, so the total agrees and only the division into meal and
         // tip gives the difference away.
         r.mealAmountMinor = 1150;
         r.tipAmountMinor = 100;
       },
       false},
      {"already refunded", [](CheckoutPaymentReceipt& r) { r.refundedMinor = 1; }, false},
      {"another method", [](CheckoutPaymentReceipt& r) { r.paymentMethodId = 2; }, false},
      {"no id", [](CheckoutPaymentReceipt& r) { r.id = 0; }, false},
  };
  for (const Case& c : cases) {
    CheckoutPaymentReceipt receipt = base;
    c.change(receipt);
    EXPECT_EQ(billCommand().matches(receipt), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace pos
