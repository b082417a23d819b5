// The ticket's benefit preview against the service double: debounced requests, the request
// body, the code check and answers that come too late.
#include <QElapsedTimer>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Puts lines on a ticket and follows its benefit preview through the controller's state and the
// requests the double recorded. A line change makes the preview stale and starts a debounce; the
// request sent after it brings back an answer that makes the preview valid or invalid. Tests
// either wait for that cycle with waitFor() or call a refresh directly and await its result. A
// ticket attached to an order has its own preview status, path and refresh. The last test takes a
// quoted ticket through a lost submission and a new cashier.
const QString kPreviews = QStringLiteral("/v2/pos/order-previews");

class CashierBenefitPreview : public CashierDoubleTest {
 protected:
  // The factory has to be in place before readyCashier() builds the cashier, because preview()
  // relies on the type it creates.
  void SetUp() override {
    CashierDoubleTest::SetUp();
    benefitFactory = cashierBenefitParts;
  }

  // A cast to a reference throws std::bad_cast if the benefits part is of another type, so a wrong
  // setup fails here and not later.
  CashierBenefitPreviewState& preview() {
    return dynamic_cast<CashierBenefitPreviewState&>(*cashier->benefits());
  }
  int previewCount() const { return int(home.service.requestsTo(kPreviews).size()); }
  // Null until a preview has been sent.
  Json lastPreviewBody() const {
    const auto requests = home.service.requestsTo(kPreviews);
    return requests.isEmpty() ? Json() : Json::parse(requests.last().body.toStdString());
  }
  // A ticket of two priced lines whose first preview has come back.
  CashierController& previewedTicket() {
    CashierController& c = readyCashier();
    c.addConfiguredItem(*item(12), {});
    c.addConfiguredItem(*item(15), {});
    // Waiting for the first answer keeps the request of this setup apart from those a test scripts
    // or counts afterwards.
    EXPECT_TRUE(waitFor(
        [&] { return c.state().promotionPreviewStatus == CashierPromotionPreviewStatus::valid; }));
    return c;
  }
  // The fields are published directly and not through the ticket's own operations, so the benefits
  // are invalidated by hand to get a new preview.
  void publishWith(const CashierStateChange& change) {
    cashier->publish(cashier->state().copyWith(change));
    cashier->invalidateCashierBenefits();
  }
};

TEST_F(CashierBenefitPreview, ABurstOfChangesSendsOnePreviewAfterTheLast) {
  CashierController& c = readyCashier();
  home.service.clearRequests();
  QElapsedTimer sinceLast;
  c.addConfiguredItem(*item(12), {});
  // The pauses must stay shorter than the debounce, or a preview would go out between two changes
  // and the count would pass 1.
  QTest::qWait(90);
  c.addConfiguredItem(*item(15), {});
  QTest::qWait(90);
  c.addConfiguredItem(*item(12), {});
  // Started after the last change, because each change restarts the debounce and the delay is
  // measured from the final one.
  sinceLast.start();
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::stale);
  ASSERT_TRUE(waitFor([&] { return previewCount() == 1; }));
  // A coarse timer may fire up to 5 % early.
  EXPECT_GE(sinceLast.elapsed(), CashierBenefitPreviewState::kDebounceMs * 95 / 100 - 10);
  ASSERT_TRUE(waitFor(
      [&] { return c.state().promotionPreviewStatus == CashierPromotionPreviewStatus::valid; }));
  // Waits one more debounce and a margin, so that a second request would have had time to show up.
  QTest::qWait(CashierBenefitPreviewState::kDebounceMs + 100);
  EXPECT_EQ(previewCount(), 1);

  // A dine-in ticket without a table sends its guest count and no table keys.
  const Json body = lastPreviewBody();
  EXPECT_EQ(body["order_type"], "dine_in");
  EXPECT_EQ(body["guest_count"], c.state().guestCount);
  for (const char* key : {"table_id", "table_session_id", "table_session_party_id",
                          "promotion_code", "manual_benefits", "membership_id"})
    EXPECT_FALSE(body.contains(key)) << key;
  // Three additions give two entries, since item 12 was added twice.
  EXPECT_EQ(body["items"].size(), 2u);
  // The ticket shows the service's figures.
  const CashierBenefitsPreview* quoted = c.state().validNewOrderPreview();
  ASSERT_TRUE(quoted);
  EXPECT_EQ(c.state().dueMinor(), quoted->totalMinor);
  EXPECT_EQ(c.state().taxPriceMode, "inclusive");
  ASSERT_TRUE(c.state().lines[0].previewSubtotalMinor.has_value());
}

TEST_F(CashierBenefitPreview, ATakeAwayTicketSendsNoTableKeys) {
  CashierController& c = readyCashier();
  c.orderContext().setOrderType(QStringLiteral("takeaway"));
  // The order type is switched first, and the item is added once the catalog is ready for it.
  ASSERT_TRUE(waitFor([&] { return c.state().catalogStatus == CatalogStatus::ready; }));
  c.addConfiguredItem(*item(15), {});
  // Checks the count first, as there is no body to look into before a preview has gone out.
  ASSERT_TRUE(
      waitFor([&] { return previewCount() >= 1 && lastPreviewBody()["items"].size() == 1; }));
  const Json body = lastPreviewBody();
  EXPECT_EQ(body["order_type"], "takeaway");
  EXPECT_FALSE(body.contains("guest_count"));
  EXPECT_FALSE(body.contains("table_id"));
}

TEST_F(CashierBenefitPreview, ATypedCodeIsValidOnlyWhenThePreviewAppliesIt) {
  CashierController& c = previewedTicket();
  // The code is trimmed and put in capitals before it is sent and stored.
  EXPECT_TRUE(await(preview().refreshNewOrderPreview(QStringLiteral(" spring10 "))));
  EXPECT_EQ(lastPreviewBody()["promotion_code"], "SPRING10");
  EXPECT_EQ(c.state().promotionCode, "SPRING10");
  EXPECT_TRUE(c.state().promotionPreviewLabel.contains("Spring 10%"));
  EXPECT_GT(c.state().promotionPreviewDiscountMinor, 0);

  const QString refused =
      QStringLiteral("This promotion code does not apply to the current ticket.");
  // The refusal is compared with its English text.
  await(c.setLanguage("en"));
  struct Case {
    const char* name;
    std::optional<qint64> automatic;
  };
  // With the automatic promotion of 150 the preview does carry a discount, but not from the typed
  // code. The code must be refused in both cases, so a discount alone is not taken as proof.
  for (const Case& each :
       {Case{"no promotion at all", std::nullopt}, Case{"only an automatic promotion", 150}}) {
    home.service.setAutomaticPromotion(each.automatic);
    EXPECT_FALSE(await(preview().refreshNewOrderPreview(QStringLiteral(" abc "))));
    EXPECT_EQ(lastPreviewBody()["promotion_code"], "ABC") << each.name;
    EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::invalid)
        << each.name;
    EXPECT_EQ(c.state().promotionPreviewError, refused) << each.name;
    // The refused code stays on the ticket next to its error.
    EXPECT_EQ(c.state().promotionCode, "ABC") << each.name;
  }
}

TEST_F(CashierBenefitPreview, ManualBenefitsAreSentGiftDiscountThenOrder) {
  CashierController& c = readyCashier();
  c.addConfiguredItem(*item(12), {});
  c.addConfiguredItem(*item(15), {});
  c.addConfiguredItem(*item(16), {});
  c.replaceLine(0, c.state().lines[0].copyWith({.isGift = true}));
  c.replaceLine(1, c.state().lines[1].copyWith({.discountMinor = 50}));
  publishWith({.billAdjustmentMinor = 40,
               .billAdjustmentType = QStringLiteral("percentage"),
               .billAdjustmentRateBasisPoints = 800});
  ASSERT_TRUE(waitFor(
      [&] { return c.state().promotionPreviewStatus == CashierPromotionPreviewStatus::valid; }));
  // input_index is the line's position on the ticket. The percentage travels as its rate of 800
  // basis points, which is 8 %, and the stored amount of 40 is not sent.
  EXPECT_EQ(lastPreviewBody()["manual_benefits"], Json::parse(R"([
    {"type": "gift", "input_index": 0},
    {"type": "item_discount", "input_index": 1, "amount_minor": 50},
    {"type": "percentage", "rate_basis_points": 800}])"));
  ASSERT_TRUE(c.state().validNewOrderPreview());
  EXPECT_EQ(c.state().validNewOrderPreview()->manualQuoteVersion, "manual-v1");
}

// A language switch renames the lines, which drops their preview: a ticket with a discount is
// sent only over a valid preview, so the preview is asked for again and the ticket can be sent.
TEST_F(CashierBenefitPreview, ALanguageSwitchAsksForTheDiscountedTicketsPreviewAgain) {
  CashierController& c = readyCashier();
  c.addConfiguredItem(*item(12), {});
  c.addConfiguredItem(*item(15), {});
  publishWith({.billAdjustmentMinor = 100, .billAdjustmentType = QStringLiteral("fixed")});
  ASSERT_TRUE(waitFor([&] { return c.state().validNewOrderPreview() != nullptr; }));
  const QString before = c.state().lines[0].name;
  // Counted before the switch, so that exactly one further preview can be expected.
  const int previews = previewCount();
  await(c.setLanguage("en"));
  // The new name is awaited first, because until the lines are renamed the old preview could still
  // pass for the new one.
  ASSERT_TRUE(waitFor([&] { return c.state().lines[0].name != before; }));
  ASSERT_TRUE(waitFor([&] { return c.state().validNewOrderPreview() != nullptr; }));
  EXPECT_EQ(previewCount(), previews + 1);
  EXPECT_EQ(lastPreviewBody()["lang_code"], "en");
}

TEST_F(CashierBenefitPreview, QuotesOutOfOrderMakeThePreviewInvalid) {
  CashierController& c = previewedTicket();
  // The quotes below repeat the ids and quantities of the request that was just previewed.
  const Json quotes = Json::parse(lastPreviewBody()["items"].dump());
  Json answer = {{"currency", "EUR"},
                 {"subtotal_minor", 0},
                 {"discount_minor", 0},
                 {"total_minor", 0},
                 {"item_quotes", Json::array()}};
  // Adds the quote for input 1 before the one for input 0, against the order of the request.
  for (int index : {1, 0}) {
    const Json& item = quotes[index];
    answer["item_quotes"].push_back({{"input_index", index},
                                     {"menu_id", item["menu_id"]},
                                     {"category_id", item["category_id"]},
                                     {"menu_item_id", item["menu_item_id"]},
                                     {"quantity", item["quantity"]},
                                     {"unit_price_minor", 100},
                                     {"subtotal_minor", 100}});
  }
  answer["subtotal_minor"] = 200;
  home.service.scriptFault(
      "POST", kPreviews,
      PosDoubleFault::answer(200, "application/json", QByteArray::fromStdString(answer.dump())));
  // The answer is a 200 with readable JSON, so the refusal comes from its content; the ticket
  // still shows the network error text.
  EXPECT_FALSE(await(preview().refreshNewOrderPreview()));
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::invalid);
  EXPECT_EQ(c.state().promotionPreviewError, text("error.network"));
  EXPECT_FALSE(c.state().validNewOrderPreview());
}

TEST_F(CashierBenefitPreview, AnAnswerAfterALineChangeOrDisposalChangesNothing) {
  CashierController& c = previewedTicket();
  // A held request stays unanswered until releaseHeld(), which lets the test choose what happens
  // in between.
  home.service.scriptFault("POST", kPreviews, PosDoubleFault::hold());
  auto late = preview().refreshNewOrderPreview(QStringLiteral("SPRING10"));
  // The request must have reached the double before the line changes, or there would be no late
  // answer to test.
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  c.incrementLine(c.state().lines[1].id);  // a line change restarts the debounce
  // Taken after the increment, so the comparison shows whether the late answer wrote anything into
  // the lines.
  const TicketLines changed = c.state().lines;
  home.service.releaseHeld();
  EXPECT_FALSE(await(std::move(late)));
  EXPECT_TRUE(c.state().lines.isSameList(changed));
  EXPECT_NE(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::valid);

  // Disposed while a request is out: the answer is dropped and no timer fires later.
  home.service.scriptFault("POST", kPreviews, PosDoubleFault::hold());
  auto dropped = preview().refreshNewOrderPreview();
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  // A copy and not a reference, as it has to keep the status from before the disposal.
  const CashierState before = c.state();
  preview().disposeCashierBenefitsState();
  EXPECT_FALSE(preview().debouncePending());
  home.service.releaseHeld();
  // The awaited call still finishes after the disposal, with false, so its caller is not left
  // hanging.
  EXPECT_FALSE(await(std::move(dropped)));
  EXPECT_EQ(c.state().promotionPreviewStatus, before.promotionPreviewStatus);
}

TEST_F(CashierBenefitPreview, AnAppendDraftIsPreviewedAgainstItsOrderAndA401GoesToTheSession) {
  CashierController& c = readyCashier();
  PosOrderTarget target;
  target.orderType = QStringLiteral("takeaway");
  target.langCode = QStringLiteral("en");
  const Json items = Json::array({{{"menu_id", item(12)->menuId},
                                   {"category_id", item(12)->categoryId},
                                   {"menu_item_id", 12},
                                   {"quantity", 1}}});
  // Created through the API client, so the ticket knows nothing of the order until its id is
  // published below.
  const Json order = await(c.apiClient()->createOrder(target, items, std::nullopt, std::nullopt));
  const qint64 orderId = order["id"].get<qint64>();
  TicketLine draft;
  draft.id = QStringLiteral("fries");
  draft.name = item(15)->name;
  draft.menuId = item(15)->menuId;
  draft.categoryId = item(15)->categoryId;
  draft.menuItemId = 15;
  draft.unitPriceMinor = item(15)->priceMinor;
  // Lines, order id and append mode are published together, so the ticket is never seen half
  // attached.
  publishWith({.lines = TicketLines({draft}), .appendOrderId = orderId, .appendModeActive = true});
  EXPECT_EQ(c.state().appendPreviewStatus, CashierPromotionPreviewStatus::stale);
  ASSERT_TRUE(waitFor(
      [&] { return c.state().appendPreviewStatus == CashierPromotionPreviewStatus::valid; }));
  ASSERT_TRUE(c.state().validAppendPreview());
  // The total covers the draft alone: the price of item 15, without the item 12 already on the
  // order.
  EXPECT_EQ(c.state().validAppendPreview()->totalMinor, item(15)->priceMinor);
  EXPECT_EQ(previewCount(), 0);  // no new-order preview for an attached ticket

  home.service.scriptFault(
      "POST", QStringLiteral("/v2/pos/orders/%1/item-previews").arg(orderId),
      PosDoubleFault::errorBody(401, R"({"code": "UNAUTHORIZED", "message": "Signed out."})"));
  // The 401 fails this preview and also ends the signed-in phase of the session, which is waited
  // for.
  EXPECT_FALSE(await(preview().refreshAppendPreview()));
  EXPECT_TRUE(waitFor([&] { return session->state().phase != PosSessionPhase::authenticated; }));
}

TEST_F(CashierBenefitPreview, RemovingTheLastLineClearsThePreview) {
  CashierController& c = previewedTicket();
  // Removed from the back, so index 0 still names the other line for the second removal.
  c.removeLine(c.state().lines[1].id);
  c.removeLine(c.state().lines[0].id);
  // Checked without waiting: an empty ticket has nothing to preview, so the status is reset and
  // the timer stopped at once.
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::idle);
  EXPECT_FALSE(preview().debouncePending());
}

TEST_F(CashierBenefitPreview, ARestoredTicketShowsItsQuotedTotalAndKeepsItsSealedLines) {
  // The promotion makes the amount due lower than the sum of the lines. Without that gap, a
  // restored ticket that had lost its quote would show the same total.
  home.service.setAutomaticPromotion(150);
  CashierController& first = readyCashier();
  first.orderContext().setOrderType(QStringLiteral("takeaway"));
  ASSERT_TRUE(waitFor([&] { return first.state().catalogStatus == CatalogStatus::ready; }));
  first.addConfiguredItem(*item(12), {});
  first.addConfiguredItem(*item(15), {});
  ASSERT_TRUE(waitFor([&] { return first.state().validNewOrderPreview() != nullptr; }));
  const qint64 due = first.state().dueMinor();
  ASSERT_LT(due, first.state().billableMinor());
  // The service never hears of the order: the ticket awaits its recovery.
  PosDoubleFault lost = PosDoubleFault::closeWithoutAnswer();
  // Covers two requests, so a second attempt is lost as well.
  lost.times = 2;
  home.service.scriptFault("POST", QStringLiteral("/v2/pos/orders"), lost);
  await(first.submission().submitOrder(nullptr, nullptr));
  ASSERT_TRUE(first.state().submissionRecoveryPending);
  // The new cashier has to rebuild the ticket from what was stored, since nothing of the first one
  // is left in memory.
  cashier.reset();

  CashierController& c = startCashier();
  ASSERT_TRUE(
      waitFor([&] { return !c.state().submitting && c.state().submissionRecoveryPending; }));
  // Encoded before the new preview arrives and compared once it has. Equal text shows that the
  // preview changes the displayed total but not the draft that will be sent again.
  const std::string sealed = posCompactJson(encodeSubmissionDraft(c.state()));
  const TicketLines restored = c.state().lines;
  ASSERT_TRUE(waitFor([&] { return c.state().validNewOrderPreview() != nullptr; }));
  EXPECT_EQ(c.state().dueMinor(), due);
  EXPECT_TRUE(c.state().lines.isSameList(restored));
  EXPECT_EQ(posCompactJson(encodeSubmissionDraft(c.state())), sealed);
  EXPECT_EQ(c.state().submitError, CashierOrderSubmissionState::recoveryNotice(c.state().langCode));
  EXPECT_TRUE(c.state().ticketEditLocked());

  // The same submit now gets through. One order exists in the end, and the ticket is emptied and
  // no longer awaits recovery.
  await(c.submission().submitOrder(nullptr, nullptr));
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.state().lines.isEmpty());
}

}  // namespace
}  // namespace pos::cashier_test
