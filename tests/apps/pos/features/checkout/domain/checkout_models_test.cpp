// The derived figures and rules of the checkout values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_split_input.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// The base row: 1000 was paid on a total of 1000 and 300 of that was given back, so the net paid
// is 700 and 300 is due again although the status is still paid. Each case below changes a copy of
// it.
CheckoutBill paidBill() {
  CheckoutBill bill;
  bill.id = 5;
  bill.status = QStringLiteral("paid");
  bill.splitMode = QStringLiteral("none");
  bill.totalMinor = 1000;
  bill.paidMinor = 1000;
  bill.prepaymentRefundAppliedMinor = 300;
  return bill;
}

// Net paid is the paid amount less both refund figures, and the due amount is the total less the
// net paid. In the row with both figures, 1000 - 300 - 1 gives 699 paid and 301 due. Having
// something due is not enough to continue: a child bill, a split bill, a voided bill and one
// without an id all have 300 due and still answer false.
TEST(CheckoutBillFigures, DueAndContinuation) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(CheckoutBill&)> change;
    qint64 netPaid;
    qint64 due;
    bool canContinue;
  } cases[] = {
      {"reopened by a prepayment refund", [](CheckoutBill&) {}, 700, 300, true},
      {"a child bill does not reopen", [](CheckoutBill& b) { b.parentBillId = 4; }, 700, 300,
       false},
      {"a split bill does not reopen", [](CheckoutBill& b) { b.splitMode = "by_item"; }, 700, 300,
       false},
      {"both figures at once", [](CheckoutBill& b) { b.prepaymentRefundRecollectibleMinor = 1; },
       699, 301, false},
      {"open with nothing due",
       [](CheckoutBill& b) {
         b.status = "open";
         // Without the refund the full 1000 counts as paid, so an open bill with nothing due
         // cannot continue.
         b.prepaymentRefundAppliedMinor = 0;
       },
       1000, 0, false},
      {"an open bill with something due",
       [](CheckoutBill& b) {
         b.status = "open";
         b.prepaymentRefundAppliedMinor = 0;
         // 1000 - 400 leaves 600 due, and an open bill needs no refund to go on collecting.
         b.paidMinor = 400;
       },
       400, 600, true},
      {"no id", [](CheckoutBill& b) { b.id = 0; }, 700, 300, false},
      {"paid more than the total",
       [](CheckoutBill& b) {
         // The due amount stops at 0 here and does not become -500, while the net paid keeps the
         // full 1500.
         b.paidMinor = 1500;
         b.prepaymentRefundAppliedMinor = 0;
       },
       1500, 0, false},
      {"a voided bill", [](CheckoutBill& b) { b.status = "voided"; }, 700, 300, false},
  };
  for (const Case& c : cases) {
    CheckoutBill bill = paidBill();
    c.change(bill);
    EXPECT_EQ(bill.netPaidMinor(), c.netPaid) << c.name;
    EXPECT_EQ(bill.dueMinor(), c.due) << c.name;
    EXPECT_EQ(bill.canContinue(), c.canContinue) << c.name;
  }
}

// Cash depends on code, provider and the online flag together: "Efectivo" with "MANUAL" is cash in
// spite of the letter case, but the same code with another provider is not. Tips are a separate
// rule: "Efectivo" is cash and takes none, "cash" does, and the online rows take them except the
// one whose provider is manual. The visual is a third answer, as "stripe_link" is drawn as an
// online card although its online flag is off.
TEST(CheckoutPaymentMethodRules, CashTipsAndVisual) {
  struct Case {
    const char* code;
    const char* provider;
    bool online;
    bool cash;
    bool tips;
    CheckoutPaymentVisual visual;
  } cases[] = {
      {"Efectivo", "MANUAL", false, true, false, CheckoutPaymentVisual::cash},
      {"efectivo", "redsys", false, false, false, CheckoutPaymentVisual::wallet},
      {"efectivo", "redsys", true, false, true, CheckoutPaymentVisual::onlineCard},
      {"cash", "manual", false, true, true, CheckoutPaymentVisual::cash},
      {"voucher", "manual", true, false, false, CheckoutPaymentVisual::onlineCard},
      {"bizum", "redsys", true, false, true, CheckoutPaymentVisual::qr},
      {"card", "manual", false, false, false, CheckoutPaymentVisual::card},
      {"redsys_tpv", "manual", false, false, false, CheckoutPaymentVisual::card},
      {"stripe_link", "stripe", false, false, false, CheckoutPaymentVisual::onlineCard},
  };
  for (const Case& c : cases) {
    CheckoutPaymentMethod method;
    method.id = 1;
    method.code = c.code;
    method.provider = c.provider;
    method.online = c.online;
    // The code alone repeats between rows, so the failure text names the provider too.
    EXPECT_EQ(method.isCash(), c.cash) << c.code << "/" << c.provider;
    EXPECT_EQ(method.supportsTipCollection(), c.tips) << c.code << "/" << c.provider;
    EXPECT_EQ(method.visual(), c.visual) << c.code << "/" << c.provider;
  }
}

// Reserved refunds count against what can still be refunded: 1000 - 500 leaves 500 in all, and 200
// - 100 leaves 100 of the tip. The meal part is the rest, 500 - 100 = 400.
TEST(CheckoutPaymentFactRules, RefundableParts) {
  CheckoutPaymentFact fact;
  fact.status = QStringLiteral("succeeded");
  fact.amountMinor = 1000;
  fact.tipAmountMinor = 200;
  fact.reservedRefundAmountMinor = 500;
  fact.tipReservedRefundMinor = 100;
  EXPECT_EQ(fact.refundableAmountMinor(), 500);
  EXPECT_EQ(fact.tipRefundableMinor(), 100);
  EXPECT_EQ(fact.mealRefundableMinor(), 400);
  EXPECT_TRUE(fact.canRefund());
  fact.reservedRefundAmountMinor = 1200;  // more reserved than paid
  // 1000 - 1200 is held at 0, and with nothing refundable a succeeded payment cannot be refunded.
  EXPECT_EQ(fact.refundableAmountMinor(), 0);
  EXPECT_FALSE(fact.canRefund());
}

// A preview matches only if its target, method, currency and amounts agree with what the caller is
// about to collect. The base agrees on all of them, so each false row fails for the one thing it
// changes.
TEST(CheckoutPaymentPreviewRules, MatchesItsTarget) {
  CheckoutPaymentMethod wallet;
  wallet.id = 3;
  wallet.code = "wallet";
  wallet.provider = "quorvanepay";
  wallet.online = true;
  CheckoutPaymentPreview base;
  base.billId = 70;
  base.paymentMethodId = 3;
  base.mealAmountMinor = 1000;
  base.amountMinor = 1000;
  base.currency = "EUR";
  struct Case {
    const char* name;
    pos::test::TestFunction<void(CheckoutPaymentPreview&)> change;
    qint64 order;
    // The payer the caller expects; nullopt means none, so a preview that names payer 4 is
    // refused.
    std::optional<qint64> payer;
    bool matches;
  } cases[] = {
      {"no tip without tipping", [](CheckoutPaymentPreview&) {}, 0, std::nullopt, true},
      {"a tip without tipping",
       [](CheckoutPaymentPreview& p) {
         // The amounts still add up, 1000 + 50 = 1050, so the row is refused only because tips are
         // not available. The next row differs in that flag alone and matches.
         p.tipAmountMinor = 50;
         p.amountMinor = 1050;
       },
       0, std::nullopt, false},
      {"a tip with tipping",
       [](CheckoutPaymentPreview& p) {
         p.tipAmountMinor = 50;
         p.amountMinor = 1050;
         p.tipAvailable = true;
       },
       0, std::nullopt, true},
      {"the payer differs", [](CheckoutPaymentPreview& p) { p.settlementBillPayerId = 4; }, 0,
       std::nullopt, false},
      {"an order with a payer",
       [](CheckoutPaymentPreview& p) {
         // Order 42 and payer 4 both equal what the caller passes, and the answer is still false:
         // an order target takes no payer.
         p.billId = 0;
         p.orderId = 42;
         p.settlementBillPayerId = 4;
       },
       42, 4, false},
      {"amounts that do not add up", [](CheckoutPaymentPreview& p) { p.amountMinor = 999; }, 0,
       std::nullopt, false},
      {"another currency", [](CheckoutPaymentPreview& p) { p.currency = "USD"; }, 0, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    CheckoutPaymentPreview preview = base;
    c.change(preview);
    // A target is either a bill or an order, so the bill id is 0 whenever the row names an order.
    const qint64 bill = c.order > 0 ? 0 : 70;
    EXPECT_EQ(preview.matchesTarget(bill, "EUR", 1000, wallet, c.order, c.payer), c.matches)
        << c.name;
  }
}

// The base is complete without an identifier country because its type is "nif"; a passport needs
// one. Text made only of blanks or a tab counts as missing.
TEST(CheckoutFiscalRecipientRules, CompleteForSpain) {
  CheckoutFiscalRecipient base;
  base.name = "Ana";
  base.identifier = "12345678Z";
  base.identifierType = "nif";
  base.addressLine1 = "Calle 1";
  base.city = "Madrid";
  base.countryCode = "es";
  base.postalCode = "28001";
  struct Case {
    const char* name;
    pos::test::TestFunction<void(CheckoutFiscalRecipient&)> change;
    bool complete;
  } cases[] = {
      {"a lower-case address country", [](CheckoutFiscalRecipient&) {}, true},
      {"Spain without a postal code",
       [](CheckoutFiscalRecipient& r) {
         // Blank postal code with a Spanish address: incomplete. The same gap is accepted for the
         // French address below.
         r.countryCode = "ES";
         r.postalCode = " ";
       },
       false},
      {"France without a postal code",
       [](CheckoutFiscalRecipient& r) {
         r.countryCode = "FR";
         r.postalCode.clear();
       },
       true},
      {"a passport needs its country",
       [](CheckoutFiscalRecipient& r) { r.identifierType = "passport"; }, false},
      {"a passport with its country",
       [](CheckoutFiscalRecipient& r) {
         r.identifierType = "passport";
         // Surrounding blanks and lower case do not make the country invalid.
         r.identifierCountry = " fr ";
       },
       true},
      {"no city", [](CheckoutFiscalRecipient& r) { r.city = "  "; }, false},
      {"no identifier", [](CheckoutFiscalRecipient& r) { r.identifier = "\t"; }, false},
  };
  for (const Case& c : cases) {
    CheckoutFiscalRecipient recipient = base;
    c.change(recipient);
    // The argument is "ES" in every row, so the French row shows that the postal code rule looks
    // at the country of the address and not only at this argument.
    EXPECT_EQ(recipient.isCompleteForCountry("ES"), c.complete) << c.name;
  }
}

// Compares the exact text, which also fixes the order of the keys. Fields left empty are not
// written at all, so the minimal form has four keys.
TEST(CheckoutFiscalRecipientRules, JsonForm) {
  CheckoutFiscalRecipient minimal;
  minimal.name = " Ana ";
  minimal.identifierType = "nif";
  minimal.identifier = "X1";
  EXPECT_EQ(posCompactJson(minimal.toJson()),
            R"({"invoice_requested":true,"name":"Ana","identifier_type":"nif","identifier":"X1"})");
  // The city stays empty here, so the address is written without it. Countries become upper case,
  // while the language keeps the case it was given.
  CheckoutFiscalRecipient full = minimal;
  full.identifierCountry = "pt";
  full.email = " ana@example.test ";
  full.addressLine1 = "Rua 2";
  full.postalCode = "1000";
  full.countryCode = "pt";
  full.language = "pt";
  EXPECT_EQ(posCompactJson(full.toJson()),
            R"({"invoice_requested":true,"name":"Ana","identifier_type":"nif","identifier":"X1",)"
            R"("identifier_country":"PT","email":"ana@example.test","address":{"address_line1":)"
            R"("Rua 2","country_code":"PT","postal_code":"1000"},"language":"pt"})");
}

// Whole thousandths become decimal text without trailing zeros: 2250 gives "2.25" and 10010 gives
// "10.01", where the inner zero has to stay.
TEST(CheckoutSplitInputs, QuantityText) {
  const std::pair<qint64, const char*> cases[] = {{2000, "2"},  {1500, "1.5"}, {2250, "2.25"},
                                                  {1, "0.001"}, {0, "0"},      {10010, "10.01"}};
  for (const auto& [milli, text] : cases)
    EXPECT_EQ((CheckoutSplitGroupItemInput{1, milli}.quantityText()), QString::fromLatin1(text));
}

// The trimmed order number wins over the bill number. A blank one counts as missing and the bill
// number takes its place; with no bill either, the result is empty.
TEST(CheckoutOperationalReference, OrderThenBill) {
  CheckoutBill bill;
  bill.billNo = " B-9 ";
  CheckoutOrder order;
  order.orderNo = " A-7 ";
  EXPECT_EQ(checkoutOperationalReference(&bill, &order), "A-7");
  order.orderNo = " ";
  EXPECT_EQ(checkoutOperationalReference(&bill, &order), "B-9");
  EXPECT_EQ(checkoutOperationalReference(nullptr, &order), "");
}

}  // namespace
}  // namespace pos
