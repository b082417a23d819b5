/*
 * Fixed JSON answers are turned into a CashierBenefitsPreview, and the tests check what it stores,
 * what it refuses and how it applies prices back to ticket lines. The draft and quote helpers
 * share menu 1 and category 2, so a quote matches a draft line once index, item id and quantity
 * agree. Refusals are compared through formatErrorOf, whose empty result stands for no error.
 * Later tests go the other way, from cashier state and ticket lines to the JSON that is sent, and
 * finish with the promotion summary shown to staff.
 */
#include "apps/pos/features/cashier/domain/cashier_benefits.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"

namespace pos {
namespace {

using test::formatErrorOf;
using test::json;
using Json = nlohmann::ordered_json;

// Builds a line with no note, options, combos, gift flag or discount, so a test adds just the part
// it is about. The menu and category ids must stay equal to those in quote(), or the repricing
// tests would fail with an item mismatch for the wrong reason.
TicketLine draft(const char* id, qint64 menuItemId, qint64 quantity, qint64 unitPrice) {
  TicketLine line;
  line.id = QString::fromUtf8(id);
  line.name = QStringLiteral("Dish %1").arg(menuItemId);
  line.menuId = 1;
  line.categoryId = 2;
  line.menuItemId = menuItemId;
  line.quantity = quantity;
  line.unitPriceMinor = unitPrice;
  return line;
}

// Derives the subtotal from unit price and quantity, so a quote is consistent in itself: quote(0,
// 11, 2, 450) carries 900. A test that wants a disagreement has to make it in the index, the
// quantity or the order subtotal.
Json quote(qint64 index, qint64 menuItemId, qint64 quantity, qint64 unit) {
  return {{"input_index", index},
          {"menu_id", 1},
          {"category_id", 2},
          {"menu_item_id", menuItemId},
          {"quantity", quantity},
          {"unit_price_minor", unit},
          {"subtotal_minor", unit * quantity}};
}

TEST(CashierBenefitsPreviewTest, ReadsTheAnswerWithItsDefaults) {
  const auto preview = CashierBenefitsPreview::fromJson(json(R"({
    "currency": " eur ", "promotion_code": "spring", "subtotal_minor": 1200.7,
    "discount_minor": 200, "member_coupon_discount_minor": 0, "tax_price_mode": " inclusive ",
    "tax_minor": 100, "total_minor": 1000, "requires_coupon_void": "true",
    "promotion_results": [{"default_name": "Lunch", "promotion_type": "auto"},
                          {"default_name": "Lunch", "promotion_type": "code"},
                          {"default_name": " "}, 7],
    "manual_discount_minor": 50, "manual_approval_required": true,
    "manual_quote_version": "manual-v1"})"));
  // Surrounding blanks are trimmed and the code is upper-cased, so " eur " and "EUR" give the same
  // currency.
  EXPECT_EQ(preview.currency, "EUR");
  EXPECT_EQ(preview.promotionCode, "SPRING");
  // The fraction is cut off, not rounded: 1200.7 becomes 1200. The manual discount is stricter,
  // since 1.5 there is refused in the next test.
  EXPECT_EQ(preview.subtotalMinor, 1200);
  EXPECT_EQ(preview.taxPriceMode, "inclusive");
  EXPECT_FALSE(preview.requiresCouponVoid);  // only the boolean true counts
  // Repeated and nameless entries count but are shown once or not at all.
  EXPECT_EQ(preview.promotionCount, 4);
  EXPECT_EQ(preview.promotionNames, QStringList{"Lunch"});
  // The type is kept with the first entry of a name. The second "Lunch" is dropped whole, so its
  // "code" never reaches this list, and the nameless entry and the 7 add nothing.
  EXPECT_EQ(preview.promotionTypes, QStringList{"auto"});
  // Missing quotes are held as an absent value, which repriceDraftLines treats differently from
  // quotes that are present but do not match.
  EXPECT_FALSE(preview.itemQuotes);
  EXPECT_EQ(preview.manualDiscountMinor, 50);
  EXPECT_TRUE(preview.manualApprovalRequired);

  // An empty object is a valid answer: amounts fall back to 0 and texts to empty, and nothing is
  // thrown.
  const auto empty = CashierBenefitsPreview::fromJson(Json::object());
  EXPECT_EQ(empty.promotionCount, 0);
  EXPECT_TRUE(empty.currency.isEmpty());
  EXPECT_EQ(empty.totalMinor, 0);
}

// These answers break the type of a container, an amount or a quote field. A quote that lacks its
// ids is refused as well, and so is a quantity of 1.0, because the JSON parser stores it as a
// floating-point number although its value is whole.
TEST(CashierBenefitsPreviewTest, RefusesValuesOfTheWrongType) {
  for (const char* answer :
       {R"({"promotion_results": {}})", R"({"item_quotes": 3})", R"({"total_minor": "10"})",
        R"({"manual_discount_minor": 1.5})", R"({"manual_quote_version": 1})",
        R"({"item_quotes": [{"input_index": 0}]})",
        R"({"item_quotes": [{"input_index": 0, "menu_id": 1, "category_id": 2,
            "menu_item_id": 3, "quantity": 1.0, "unit_price_minor": 1, "subtotal_minor": 1}]})"}) {
    // An empty text would mean the answer was accepted; the exact wording is left open here.
    EXPECT_FALSE(formatErrorOf([&] { CashierBenefitsPreview::fromJson(json(answer)); }).isEmpty())
        << answer;
  }
}

TEST(CashierBenefitsPreviewTest, RepricesDraftLinesOnlyFromMatchingQuotes) {
  // At their own prices these lines add up to 2 × 500 + 300 = 1300, the figure the later subtotals
  // are measured against.
  const QList<TicketLine> lines{draft("a", 11, 2, 500), draft("b", 12, 1, 300)};
  // The quotes add up to 2 × 450 + 250 = 1150. The order subtotal has to equal that sum, otherwise
  // the new prices are refused.
  Json answer = {{"subtotal_minor", 1150},
                 {"item_quotes", Json::array({quote(0, 11, 2, 450), quote(1, 12, 1, 250)})}};
  const QList<TicketLine> repriced =
      CashierBenefitsPreview::fromJson(answer).repriceDraftLines(lines);
  // The size is asserted first, since indexing a shorter list below would be out of range.
  ASSERT_EQ(repriced.size(), 2);
  EXPECT_EQ(repriced[0].unitPriceMinor, 450);
  EXPECT_EQ(repriced[0].previewSubtotalMinor, 900);
  EXPECT_EQ(repriced[1].id, "b");

  // Holds one refusal: the quotes, the order subtotal sent with them and the exact error expected.
  struct Case {
    const char* name;
    Json quotes;
    qint64 subtotal;
    const char* error;
  };
  // In the first three cases the subtotal agrees with the quotes given (1300, 3 × 500 + 300 =
  // 1800, and 1000), so order, quantity or count is the only thing that can cause the error. The
  // last case has matching quotes and is off by one minor unit, 1301 against 1300.
  const Case cases[] = {
      {"out of order", Json::array({quote(1, 12, 1, 300), quote(0, 11, 2, 500)}), 1300,
       "Order preview item mismatch"},
      {"other quantity", Json::array({quote(0, 11, 3, 500), quote(1, 12, 1, 300)}), 1800,
       "Order preview item mismatch"},
      {"one short", Json::array({quote(0, 11, 2, 500)}), 1000, "Order preview item count mismatch"},
      {"sum differs", Json::array({quote(0, 11, 2, 500), quote(1, 12, 1, 300)}), 1301,
       "Order preview subtotal mismatch"},
  };
  for (const Case& c : cases) {
    const auto preview = CashierBenefitsPreview::fromJson(
        {{"subtotal_minor", c.subtotal}, {"item_quotes", c.quotes}});
    EXPECT_EQ(formatErrorOf([&] { preview.repriceDraftLines(lines); }), c.error) << c.name;
  }
  // Without quotes the lines stay as they are when the subtotal agrees.
  const auto unquoted = CashierBenefitsPreview::fromJson({{"subtotal_minor", 1300}});
  EXPECT_EQ(unquoted.repriceDraftLines(lines)[0].unitPriceMinor, 500);
  // One minor unit below the 1300 of the lines is enough to refuse, as there are no quotes to
  // explain the difference.
  const auto stale = CashierBenefitsPreview::fromJson({{"subtotal_minor", 1299}});
  EXPECT_EQ(formatErrorOf([&] { stale.repriceDraftLines(lines); }),
            "Order preview lacks current item prices");
}

TEST(CashierBenefitsPreviewTest, ChecksTheManualQuote) {
  const auto quoted = [](const char* text) { return CashierBenefitsPreview::fromJson(json(text)); };
  const QString refused = "Unsupported or inconsistent manual benefit quote";
  // A manual discount equal to the whole discount, 100 of 100, is the highest accepted value; the
  // next check takes it to 101 and is refused.
  EXPECT_TRUE(formatErrorOf([&] {
                quoted(R"({"discount_minor": 100, "manual_discount_minor": 100,
                           "manual_quote_version": "manual-v1"})")
                    .validateManualIntentQuote(true);
              }).isEmpty());
  EXPECT_EQ(formatErrorOf([&] {
              quoted(R"({"discount_minor": 100, "manual_discount_minor": 101,
                         "manual_quote_version": "manual-v1"})")
                  .validateManualIntentQuote(true);
            }),
            refused);
  // With the flag true, an answer carrying no manual quote version is refused even though its
  // amounts do not conflict.
  EXPECT_EQ(
      formatErrorOf([&] { quoted(R"({"discount_minor": 0})").validateManualIntentQuote(true); }),
      refused);
  // With the flag false, an answer that still demands manual approval contradicts the request and
  // is refused.
  EXPECT_EQ(formatErrorOf([&] {
              quoted(R"({"manual_approval_required": true})").validateManualIntentQuote(false);
            }),
            refused);

  // These two checks take the raw JSON instead of a parsed preview. They can therefore tell a
  // missing key from a zero, which fromJson would turn into the same value.
  EXPECT_EQ(formatErrorOf([] { cashierCheckManualPreviewAnswer(json(R"({"total_minor": 1})")); }),
            "Incomplete manual benefit preview");
  // The answer is for order 8 while 9 is passed as the order being extended, so it is refused.
  EXPECT_EQ(formatErrorOf([] {
              cashierCheckAppendPreviewAnswer(
                  json(R"({"order_id": 8, "total_minor": 1, "subtotal_minor": 1,
                           "discount_minor": 0, "tax_minor": 0, "price_lines": [],
                           "tax_price_mode": "inclusive"})"),
                  9);
            }),
            "Incomplete append preview");
}

// The input index counts the lines that are sent, not their place in the ticket. Here the unknown
// line is skipped, so plain is 0, discounted is 1 and gift is 2. Numbering by ticket position
// would point each benefit at the wrong line.
TEST(CashierBenefitsPreviewTest, ManualIntentsComeGiftsFirstThenDiscountsThenTheOrder) {
  CashierState state = CashierState::initial(QStringLiteral("en"));
  TicketLine plain = draft("p", 10, 1, 400);
  TicketLine discounted = draft("d", 11, 1, 500);
  discounted.discountMinor = 120;
  TicketLine gift = draft("g", 12, 1, 300);
  gift.isGift = true;
  TicketLine unknown = draft("u", 13, 1, 100);
  unknown.menuId = 0;  // not sent, so not numbered
  state = state.copyWith({.lines = TicketLines({unknown, plain, discounted, gift}),
                          .billAdjustmentMinor = 96,
                          .billAdjustmentType = QStringLiteral("percentage"),
                          .billAdjustmentRateBasisPoints = 800});
  // A percentage adjustment sends its rate, 800 basis points or 8%, and leaves out the computed
  // 96.
  EXPECT_EQ(cashierManualBenefitIntents(state), json(R"([
    {"type": "gift", "input_index": 2},
    {"type": "item_discount", "input_index": 1, "amount_minor": 120},
    {"type": "percentage", "rate_basis_points": 800}])"));
  state =
      state.copyWith({.billAdjustmentMinor = 50, .billAdjustmentType = QStringLiteral("fixed")});
  // The adjustment of the whole order comes last, so back() finds it after the gift and the line
  // discount that are still in the state.
  EXPECT_EQ(cashierManualBenefitIntents(state).back(),
            json(R"({"type": "fixed", "amount_minor": 50})"));
  EXPECT_TRUE(cashierManualBenefitIntents(CashierState::initial(QStringLiteral("en"))).empty());
}

// Empty parts are left out as keys, not sent as empty values. The name, the unit price and an
// option's group id are not sent either.
TEST(CashierBenefitsPreviewTest, LinePayloadCarriesOnlyWhatTheLineHas) {
  TicketLine line = draft("a", 11, 2, 500);
  EXPECT_EQ(posOrderLinePayload(line),
            json(R"({"menu_id": 1, "category_id": 2, "menu_item_id": 11, "quantity": 2})"));
  line.note = QStringLiteral("no ice");
  line.options = {{.specGroupId = 4, .specOptionId = 41, .name = "Large", .quantity = 1}};
  TicketComboSelection combo;
  combo.comboGroupId = 5;
  combo.comboOptionId = 51;
  combo.quantity = 2;
  line.comboSelections = {combo};
  EXPECT_EQ(posOrderLinePayload(line), json(R"({"menu_id": 1, "category_id": 2,
    "menu_item_id": 11, "quantity": 2, "note": "no ice",
    "options": [{"spec_option_id": 41, "quantity": 1}],
    "combo_selections": [{"combo_group_id": 5, "combo_option_id": 51, "quantity": 2}]})"));
}

// A known type puts its label before the name, while the unknown type "other" leaves the bare name
// "Odd". The repeated "Lunch" appears once.
TEST(CashierBenefitsPreviewTest, SummaryLabelsEachPromotionOnce) {
  const auto preview = CashierBenefitsPreview::fromJson(json(R"({
    "promotion_results": [{"default_name": "Lunch", "promotion_type": "auto"},
                          {"default_name": "Lunch", "promotion_type": "auto"},
                          {"default_name": "VIP", "promotion_type": "code"},
                          {"default_name": "Odd", "promotion_type": "other"}]})"));
  EXPECT_EQ(cashierPromotionPreviewSummary(preview, u"en"),
            "Automatic promotion · Lunch + Promotion code · VIP + Odd");
  auto coupon = preview;
  // A member coupon discount above zero changes the label of the "code" promotion from promotion
  // code to member coupon; the automatic one keeps its label.
  coupon.memberCouponDiscountMinor = 100;
  EXPECT_EQ(cashierPromotionPreviewSummary(coupon, u"es"),
            "Promoción automática · Lunch + Cupón de socio · VIP + Odd");
}

}  // namespace
}  // namespace pos
