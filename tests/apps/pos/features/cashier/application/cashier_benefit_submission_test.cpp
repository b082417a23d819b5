// The draft's gifts and discounts applied to the order the submission made, against the
// service double: each lands on the new item its line became, with a manager's approval when
// the service asks for one.
#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_benefit_submission_state.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Free coroutines behind plain lambdas: GCC 12 destroys by-value parameters of coroutine
// lambdas twice.
QCoro::Task<std::optional<QString>> recordAndAnswer(
    std::vector<CashierBenefitApprovalRequest>* asked, CashierBenefitApprovalRequest request,
    QString answer) {
  asked->push_back(std::move(request));
  co_return answer;
}

class CashierBenefitSubmissionTest : public CashierDoubleTest {
 protected:
  // benefitFactory is set before readyCashier() so that the controller it starts is built with the
  // benefit parts under test; client comes last because it is taken from that controller.
  void SetUp() override {
    CashierDoubleTest::SetUp();
    benefitFactory = cashierBenefitParts;
    readyCashier();
    client = cashier->apiClient();
  }

  CashierBenefitSubmissionState& benefits() { return *cashier->benefitParts().benefitSubmission; }

  // Copies name, ids and price from the loaded menu, so menuItemId has to be on it. Two lines of
  // one dish then differ only in id, and the dish alone cannot tell which order item belongs to
  // which line.
  TicketLine dish(const char* id, qint64 menuItemId) const {
    TicketLine line;
    line.id = QString::fromUtf8(id);
    line.name = item(menuItemId)->name;
    line.menuId = item(menuItemId)->menuId;
    line.categoryId = item(menuItemId)->categoryId;
    line.menuItemId = menuItemId;
    line.unitPriceMinor = item(menuItemId)->priceMinor;
    return line;
  }
  // Keeps the order of the lines; the tests rely on this when they pick an answer's items by
  // index.
  Json payloads(const QList<TicketLine>& lines) const {
    Json items = Json::array();
    for (const TicketLine& line : lines) items.push_back(posOrderLinePayload(line));
    return items;
  }
  Json adjustments(qint64 orderId) const {
    return Json::parse(home.service.orderAdjustmentsJson(orderId).toStdString());
  }
  // Refused attempts are listed too: an approval round leaves two requests here but one
  // adjustment.
  QList<PosDoubleRequest> discountRequests(qint64 orderId) const {
    return home.service.requestsTo(QStringLiteral("/v2/pos/orders/%1/discounts").arg(orderId));
  }
  // Each submission built here has the same key prefix, from which the expected idempotency keys
  // are made. Without an approval callback nobody can be asked, and a refusal reaches the caller
  // as an exception.
  CashierBenefitSubmission submission(qint64 orderId, const Json& order,
                                      CashierBenefitApprovalCallback approval = {}) const {
    return {client, orderId, std::make_shared<const Json>(order), QStringLiteral("pos-submit-1"),
            std::move(approval)};
  }
  // A new order made of `lines`, which become the ticket's draft.
  Json createdOrder(const QList<TicketLine>& lines) {
    // A submission carries the order but not the ticket's lines, so gifts and discounts have to be
    // in the published state before they are applied.
    cashier->publish(cashier->state().copyWith({.lines = TicketLines(lines)}));
    PosOrderTarget target;
    target.orderType = QStringLiteral("takeaway");
    target.langCode = QStringLiteral("en");
    return await(client->createOrder(target, payloads(lines), std::nullopt, std::nullopt));
  }

  std::shared_ptr<const PosApiClient> client;
};

TEST_F(CashierBenefitSubmissionTest, AppendedLinesOfADishAlreadyOnTheOrderGetTheirOwnItems) {
  // An order already holding the dish, loaded on the ticket.
  const Json original = createdOrder({dish("first", 12)});
  const qint64 orderId = original["id"].get<qint64>();
  const qint64 oldItem = original["items"][0]["id"].get<qint64>();
  TicketLine submitted = dish("submitted", 12);
  submitted.isSubmittedSnapshot = true;
  // orderItemId ties this line to the old item, so only the other two lines look for one.
  submitted.orderItemId = oldItem;
  TicketLine discounted = dish("discounted", 12).copyWith({.discountMinor = 200});
  TicketLine gift = dish("gift", 12).copyWith({.isGift = true});
  cashier->publish(cashier->state().copyWith({.lines = TicketLines({submitted, discounted, gift}),
                                              .appendOrderId = orderId,
                                              .appendModeActive = true}));
  // Only the two new lines are sent, yet the answer lists the whole order: the old item at 0, then
  // the discounted one and the gift.
  const Json appended =
      await(client->addOrderItems(orderId, payloads({discounted, gift}), QString(), std::nullopt));
  ASSERT_EQ(appended["items"].size(), 3u);
  const qint64 discountedItem = appended["items"][1]["id"].get<qint64>();
  const qint64 giftItem = appended["items"][2]["id"].get<qint64>();

  // Both calls return the names of lines that found no item, so empty means that everything
  // landed. Gifts go first, which is why the gift is adjustment 0 and the discount adjustment 1.
  EXPECT_TRUE(await(benefits().applyGiftLines(submission(orderId, appended))).isEmpty());
  EXPECT_TRUE(await(benefits().applyDiscounts(submission(orderId, appended))).isEmpty());
  const Json applied = adjustments(orderId);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0]["adjustment_type"], "gift");
  EXPECT_EQ(applied[0]["order_item_id"], giftItem);
  EXPECT_EQ(applied[0]["reason"], "POS gift");
  EXPECT_EQ(applied[0]["reason_code"], "other");
  EXPECT_EQ(applied[1]["order_item_id"], discountedItem);
  EXPECT_EQ(applied[1]["amount_minor"], -200);
  EXPECT_EQ(applied[1]["reason"], ("POS item discount: " + discounted.name).toStdString());
  EXPECT_EQ(discountRequests(orderId).first().header("Idempotency-Key"),
            "pos-submit-1-item-discount-" + QByteArray::number(discountedItem));
}

TEST_F(CashierBenefitSubmissionTest, ALineWithoutANewItemIsNotSentAndNamed) {
  TicketLine discounted = dish("discounted", 12).copyWith({.discountMinor = 100});
  const Json order = createdOrder({discounted});
  const qint64 orderId = order["id"].get<qint64>();
  // The answer lists the item with another quantity: it is not this line.
  Json answer = order;
  answer["items"][0]["quantity"] = 3;
  // The item matches in dish but not in quantity, so the line comes back by name and the check
  // below finds no request.
  EXPECT_EQ(await(benefits().applyDiscounts(submission(orderId, answer))),
            QStringList{discounted.name});
  EXPECT_TRUE(discountRequests(orderId).isEmpty());
}

TEST_F(CashierBenefitSubmissionTest, ApprovalIsAskedOnceAndTheSameKeyCarriesTheToken) {
  // A limit of 0 makes the 300 taken off below need a manager's approval.
  home.service.setBenefitApprovalAbove(0);
  const Json order = createdOrder({dish("a", 12), dish("b", 15)});
  const qint64 orderId = order["id"].get<qint64>();
  // No line has a discount of its own, so the bill adjustment is the one benefit to send and the
  // requests seen below belong to it.
  cashier->publish(cashier->state().copyWith({.billAdjustmentMinor = 300,
                                              .billAdjustmentType = QStringLiteral("fixed"),
                                              .billAdjustmentReason = QStringLiteral("Regular")}));
  std::vector<CashierBenefitApprovalRequest> asked;
  const QString token = home.service.issueApprovedToken();
  CashierBenefitApprovalCallback approve = [&asked, token](CashierBenefitApprovalRequest request) {
    // The token is answered with a space on each side; the retry has to carry it trimmed, which
    // the approval_token check below proves.
    return recordAndAnswer(&asked, std::move(request), " " + token + " ");
  };
  await(benefits().applyDiscounts(submission(orderId, order, approve)));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].operation, CashierBenefitOperation::orderDiscount);
  EXPECT_EQ(asked[0].approvalType, "discount_override");
  EXPECT_EQ(asked[0].targetId, orderId);
  EXPECT_EQ(asked[0].amountMinor, 300);
  EXPECT_EQ(asked[0].currency, "EUR");
  EXPECT_EQ(asked[0].reason, "Regular");
  const auto sent = discountRequests(orderId);
  // The first request is refused for want of approval and the second repeats it with the token.
  // With the same idempotency key both are attempts at one discount, and a single adjustment
  // results.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), "pos-submit-1-order-discount");
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(Json::parse(sent[1].body.toStdString())["approval_token"], token.toStdString());
  EXPECT_EQ(adjustments(orderId).size(), 1u);
}

TEST_F(CashierBenefitSubmissionTest, ABlankTokenCancelsAndNothingMoreIsSent) {
  home.service.setBenefitApprovalAbove(0);
  TicketLine gift = dish("g", 12).copyWith({.isGift = true});
  TicketLine discounted = dish("d", 15).copyWith({.discountMinor = 50});
  const Json order = createdOrder({gift, discounted});
  const qint64 orderId = order["id"].get<qint64>();
  std::vector<CashierBenefitApprovalRequest> asked;
  CashierBenefitApprovalCallback blank = [&asked](CashierBenefitApprovalRequest request) {
    // Three spaces trim to nothing, which counts as the manager declining, not as a token to try.
    return recordAndAnswer(&asked, std::move(request), QStringLiteral("   "));
  };
  bool cancelled = false;
  try {
    await(benefits().applyGiftLines(submission(orderId, order, blank)));
  } catch (const CashierBenefitApprovalCancelled&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].operation, CashierBenefitOperation::gift);
  EXPECT_EQ(asked[0].approvalType, "gift_override");
  const qint64 giftItem = order["items"][0]["id"].get<qint64>();
  // One request is the attempt that was refused; a second would mean that the blank token had been
  // sent.
  EXPECT_EQ(
      home.service
          .requestsTo(QStringLiteral("/v2/pos/orders/%1/items/%2/gift").arg(orderId).arg(giftItem))
          .size(),
      1);
  EXPECT_TRUE(adjustments(orderId).empty());

  // Without a callback the refusal passes on as the service's error.
  bool refused = false;
  // The discount of 50 on the second line needs approval too, but this submission has nobody to
  // ask.
  try {
    await(benefits().applyDiscounts(submission(orderId, order)));
  } catch (const PosApiException& error) {
    refused = error.code() == "APPROVAL_TOKEN_REQUIRED";
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace pos::cashier_test
