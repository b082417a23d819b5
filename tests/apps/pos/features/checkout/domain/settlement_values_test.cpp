/*
 * Checks the money rules of a settlement on plain values, without a server or widgets. Cash
 * tenders are read from typed text against a due amount and give a status, change and shortfall,
 * all counted in minor units. Orders start from one collected order that each case alters, to show
 * when its collection is used and when it can still be paid. The last test joins both sides of the
 * state and shows that a bill takes precedence over the order's collection.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/features/checkout/domain/settlement_state.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// The due amount is 2000, that is 20.00 EUR. "20,01" reads as 2001 and leaves 1 in change; "19.99"
// reads as 1999 and is 1 short. Text that can't be read counts as nothing received, so the whole
// 2000 stays short.
TEST(CashTender, ReadsTheEntryAgainstTheDueAmount) {
  struct Case {
    const char* text;
    CashTenderStatus status;
    qint64 change;
    qint64 shortfall;
  };
  const Case cases[] = {
      {"20", CashTenderStatus::exact, 0, 0},           {"20,01", CashTenderStatus::changeDue, 1, 0},
      {"19.99", CashTenderStatus::insufficient, 0, 1}, {"", CashTenderStatus::invalid, 0, 2000},
      {"abc", CashTenderStatus::invalid, 0, 2000},     {"-5", CashTenderStatus::invalid, 0, 2000},
      {"20.001", CashTenderStatus::invalid, 0, 2000},
  };
  for (const Case& c : cases) {
    const auto tender = CashTenderState::fromInput(2000, QString::fromUtf8(c.text), "EUR");
    EXPECT_EQ(tender.status, c.status) << c.text;
    EXPECT_EQ(tender.changeMinor(), c.change) << c.text;
    EXPECT_EQ(tender.shortfallMinor(), c.shortfall) << c.text;
  }
  // A currency without minor units takes no fraction.
  EXPECT_EQ(CashTenderState::fromInput(1250, "12.5", "JPY").status, CashTenderStatus::invalid);
}

TEST(CashTender, ExactTenderWritesTheDueAmount) {
  const auto tender = CashTenderState::exact(4230, "EUR");
  EXPECT_EQ(tender.inputText, "42.30");
  EXPECT_EQ(tender.status, CashTenderStatus::exact);
  EXPECT_EQ(CashTenderState::exact(1250, "JPY").inputText, "1250");
  // The separator is a choice of the caller and a point by default. A negative amount is written
  // as zero, not with a sign.
  EXPECT_EQ(formatCashTenderInput(1250, "EUR", ","), "12,50");
  EXPECT_EQ(formatCashTenderInput(-3, "EUR"), "0.00");
}

// The due amount comes first, followed by three larger round amounts in rising order. A due amount
// that is already round is not repeated: 1500 goes on with 2000. Nothing due gives no buttons. The
// steps count minor units, so 1234 gives the same list in EUR and JPY.
TEST(CashTender, QuickAmounts) {
  struct Case {
    qint64 due;
    const char* currency;
    QList<qint64> amounts;
  };
  const Case cases[] = {
      {0, "EUR", {}},
      {1, "EUR", {1, 500, 1000, 2000}},
      {5, "EUR", {5, 500, 1000, 2000}},
      {1234, "EUR", {1234, 1500, 2000, 5000}},
      {1500, "EUR", {1500, 2000, 5000, 10000}},
      {10000, "EUR", {10000, 10500, 11000, 12000}},
      {1234, "JPY", {1234, 1500, 2000, 5000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cashTenderQuickAmounts(c.due, c.currency), c.amounts) << c.due << c.currency;
}

// An order whose collection matches it in id, currency and total and which has no bill. The cases
// below rely on this start, as each changes just what it is about.
CheckoutOrder collectedOrder() {
  CheckoutOrder order;
  order.id = 5;
  order.orderNo = "A5";
  order.currency = "EUR";
  order.status = "submitted";
  order.paymentStatus = "unpaid";
  order.totalMinor = 1000;
  CheckoutOrderCollection collection;
  collection.orderId = 5;
  collection.fiscalDocumentId = 77;
  collection.totalMinor = 1000;
  collection.currency = "EUR";
  order.orderCollection = collection;
  return order;
}

// The two answers are independent: a cancelled order still uses its collection but can't be paid,
// and an order with a bill doesn't use it but can be paid.
TEST(SettlementRules, OrderCollectionAndPayability) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(CheckoutOrder&)> change;
    bool collection;
    bool payable;
  };
  const Case cases[] = {
      {"collected whole", [](CheckoutOrder&) {}, true, true},
      {"no fiscal document", [](CheckoutOrder& o) { o.orderCollection->fiscalDocumentId = 0; },
       false, true},
      {"has a bill", [](CheckoutOrder& o) { o.billIds = {3}; }, false, true},
      {"other currency", [](CheckoutOrder& o) { o.orderCollection->currency = "USD"; }, false,
       true},
      {"completed, collected whole", [](CheckoutOrder& o) { o.status = "completed"; }, true, true},
      {"completed with a bill",
       [](CheckoutOrder& o) {
         o.status = "completed";
         // Dropping the collection makes the difference to the completed row above, which stays
         // payable.
         o.orderCollection.reset();
       },
       false, false},
      {"cancelled", [](CheckoutOrder& o) { o.status = "Cancelled"; }, true, false},
      {"partially refunded",
       [](CheckoutOrder& o) {
         o.orderCollection.reset();
         o.paymentStatus = "partially_refunded";
       },
       false, false},
      {"reopened by a refund, something due",
       [](CheckoutOrder& o) {
         // Of the 1000 paid, 200 went back, so 800 counts against the total of 1000 and 200 is
         // due. That outweighs the status "paid".
         o.paymentStatus = "paid";
         o.orderCollection->paidMinor = 1000;
         o.orderCollection->prepaymentRefundAppliedMinor = 200;
       },
       true, true},
      {"reopened by a refund, nothing due",
       [](CheckoutOrder& o) {
         // 1200 paid less 200 refunded covers the total of 1000. The status is still "unpaid"
         // here, so the amount decides.
         o.orderCollection->paidMinor = 1200;
         o.orderCollection->prepaymentRefundAppliedMinor = 200;
       },
       true, false},
  };
  for (const Case& c : cases) {
    // A fresh order for each case, so no change carries over to the next.
    CheckoutOrder order = collectedOrder();
    c.change(order);
    EXPECT_EQ(checkoutOrderUsesOrderCollection(order), c.collection) << c.name;
    EXPECT_EQ(checkoutOrderIsPayable(order), c.payable) << c.name;
  }
}

TEST(SettlementRules, DueComesFromTheBillElseTheCollection) {
  SettlementState state;
  EXPECT_EQ(state.dueMinor(), 0);
  state.order = collectedOrder();
  state.order->orderCollection->paidMinor = 300;
  EXPECT_TRUE(state.usesOrderCollection());
  // 1000 in total less 300 paid.
  EXPECT_EQ(state.dueMinor(), 700);
  EXPECT_EQ(state.collectionOrderId(), 5);
  CheckoutBill bill;
  bill.id = 9;
  bill.totalMinor = 4230;
  bill.paidMinor = 230;
  // The order and its collection stay in the state, yet the bill now decides: 4230 less 230 gives
  // 4000, and the collection's order id falls back to 0.
  state.bill = bill;
  EXPECT_FALSE(state.usesOrderCollection());
  EXPECT_EQ(state.dueMinor(), 4000);
  EXPECT_EQ(state.collectionOrderId(), 0);
}

}  // namespace
}  // namespace pos
