// The loaded order's own benefit commands against the service double: member coupons voided
// one stored command each, the promotion code and a manual benefit through the engine, and a
// stored promotion code held again when the controller starts.
#include "apps/pos/features/cashier/application/cashier_loaded_order_benefits.h"
#include <QCryptographicHash>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Sends discounts, promotion codes and coupon voids for a loaded EUR order with member 12, then
// compares the service's requests, the ticket state and the stored recovery record. benefits()
// starts the commands and engine() retries one whose outcome is unknown. recordKey() shows which
// of the two happened: a settled or refused command leaves no record, a lost answer leaves one
// with its key. A separate table test covers reading coupon ids from an error.
class CashierLoadedOrderBenefitsTest : public CashierDoubleTest {
 protected:
  void SetUp() override {
    CashierDoubleTest::SetUp();
    orderId = englishCashierWithOrder(cashierBenefitParts);
    Json order = Json::parse(home.service.orderJson(orderId).toStdString());
    order["member"] = {{"membership_id", 12}, {"binding_source", "pos_staff"}};
    // The member is put on the double's order first and the order loaded after, so that the ticket
    // takes the member over.
    ASSERT_TRUE(home.service.putOrder(QByteArray::fromStdString(order.dump())));
    await(cashier->loadOrderIntoTicket(orderId, QString()));
    ASSERT_EQ(cashier->state().appendOrderId, orderId);
  }

  CashierLoadedOrderBenefits& benefits() {
    // Fetched through cashier on every call and not kept, because a restarted cashier has parts of
    // its own.
    return static_cast<CashierLoadedOrderBenefits&>(*cashier->benefitParts().loadedOrderBenefits);
  }
  CashierLoadedBenefitEngine& engine() {
    return static_cast<CashierLoadedBenefitEngine&>(*cashier->benefitParts().loadedBenefitRecovery);
  }
  QString scope() const {
    return submissionRecoveryScope(*cashier->apiClient(), PosServiceDouble::kRestaurantId);
  }
  // Empty when no command is stored under this service and restaurant scope.
  std::optional<QString> recordKey() { return await(recoveryStore()->recordCommandKey(scope())); }
  QList<PosDoubleRequest> sent(const QString& path) const { return home.service.requestsTo(path); }
  QString orderPath(const char* tail) const {
    return QStringLiteral("/v2/pos/orders/%1/%2").arg(orderId).arg(QLatin1String(tail));
  }

  int adjustmentsOf(const char* type) const {
    int count = 0;
    const Json adjustments = Json::parse(home.service.orderAdjustmentsJson(orderId).toStdString());
    // Adds 1 for each match, as the comparison gives a bool. A void is an entry of its own type,
    // so it is counted apart from the discount it cancels.
    for (const auto& a : adjustments) count += a["adjustment_type"] == type;
    return count;
  }
  Json sentBody(const PosDoubleRequest& request) const {
    return Json::parse(request.body.toStdString());
  }
  // Two order discounts on the service, both read into the ticket.
  void twoOrderDiscounts() {
    // Goes past applyLoadedOrderDiscount, which would replace the first discount with the second.
    // The amounts also give each command its own key, k-seed-100 and k-seed-200.
    for (const qint64 amount : {100, 200}) {
      const Json body{{"discount_type", "fixed"},
                      {"amount_minor", amount},
                      {"rate_basis_points", 0},
                      {"order_item_id", 0},
                      {"reason", "Regular"}};
      const LoadedManualBenefitCommand command{orderId, QStringLiteral("EUR"),
                                               QStringLiteral("discount"),
                                               std::make_shared<const Json>(body)};
      await(benefits().submitLoadedManualBenefit(command, QStringLiteral("k-seed-%1").arg(amount)));
    }
    // Sent directly, the commands leave `submitting` to their caller.
    cashier->publish(cashier->state().copyWith({.submitting = false}));
    ASSERT_EQ(cashier->state().loadedOrderAdjustmentIds.size(), 2);
  }

  qint64 orderId = 0;
};

TEST(CashierCouponIdsFromError, TheNamedCouponsOrTheTicketsOwn) {
  struct Case {
    const char* name;
    const char* details;  // none: no details
    qint64 memberCoupon;
    QList<qint64> ids;
  };
  // What matters for the fallback is whether a list is there, not what it holds: an empty list
  // gives no ids even with coupon 3 on the ticket. Inside a list, 7.9 becomes 7, while null, the
  // string "8", zero and -2 are dropped. Repeats pass through, so whoever voids the coupons has to
  // skip them.
  const Case cases[] = {
      {"listed, zero and repeats kept in order", R"({"coupon_ids":[7,7,0,9]})", 3, {7, 7, 9}},
      {"a number that is no integer is cut", R"({"coupon_ids":[7.9,null,"8",-2]})", 3, {7}},
      {"an empty list is no fallback", R"({"coupon_ids":[]})", 3, {}},
      {"no list: the ticket's coupon", R"({"other":1})", 3, {3}},
      {"details that are no map", R"([1,2])", 3, {3}},
      {"no details and no coupon", nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const nlohmann::ordered_json> details;
    // Without details the pointer stays null, which is a different input from details of the wrong
    // shape such as an array.
    if (c.details)
      details =
          std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::parse(c.details));
    const PosApiException error(409, QStringLiteral("MEMBER_COUPON_VOID_REQUIRED"), QString(),
                                details);
    EXPECT_EQ(cashierCouponIdsFromError(error, c.memberCoupon), c.ids) << c.name;
  }
}

TEST_F(CashierLoadedOrderBenefitsTest, EachCouponIsVoidedOnceAsItsOwnCommand) {
  // Redeeming first gives both coupons a price line on the ticket, which the void needs to find
  // them by.
  ASSERT_TRUE(await(engine().prepareLoadedCouponRedemption(7, 12, orderId)));
  ASSERT_TRUE(await(engine().prepareLoadedCouponRedemption(9, 12, orderId)));
  ASSERT_GT(cashier->state().loadedCouponPriceLineIds.value(7), 0);
  ASSERT_GT(cashier->state().loadedCouponPriceLineIds.value(9), 0);

  // Four ids lead to two requests: the second 7 is skipped as a repeat and 0 as no coupon.
  await(benefits().voidMemberCoupons(engine().benefitsController(), {7, 7, 0, 9}, orderId));
  const auto seven = sent(QStringLiteral("/v2/pos/member-coupons/7/redemption/void"));
  const auto nine = sent(QStringLiteral("/v2/pos/member-coupons/9/redemption/void"));
  ASSERT_EQ(seven.size(), 1);
  ASSERT_EQ(nine.size(), 1);
  // Under a shared key the service could take the second void for a repeat of the first.
  EXPECT_NE(seven[0].header("Idempotency-Key"), nine[0].header("Idempotency-Key"));
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());

  // A coupon the ticket knows no price line of: refused before anything is sent.
  try {
    await(benefits().voidMemberCoupons(engine().benefitsController(), {5}, orderId));
    // Reached only if nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "a coupon without a price line was voided";
  } catch (const PosApiException& error) {
    // This 409 is raised on the client: the check after the block finds no request for coupon 5.
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.code(), "ORDER_PRICE_CHANGED");
  }
  EXPECT_TRUE(sent(QStringLiteral("/v2/pos/member-coupons/5/redemption/void")).isEmpty());
}

TEST_F(CashierLoadedOrderBenefitsTest, AManualBenefitThatDoesNotReadBackIsNeverStored) {
  // The body differs from the accepted one further down in two fields only, discount_type and
  // order_item_id.
  const Json rounding{{"discount_type", "rounding"},
                      {"amount_minor", 50},
                      {"rate_basis_points", 0},
                      {"order_item_id", 5},
                      {"reason", "Regular"}};
  const LoadedManualBenefitCommand command{orderId, QStringLiteral("EUR"),
                                           QStringLiteral("discount"),
                                           std::make_shared<const Json>(rounding)};
  try {
    await(benefits().submitLoadedManualBenefit(command, QStringLiteral("k-manual")));
    ADD_FAILURE() << "an invalid body was sent";
  } catch (const PosApiException& error) {
    EXPECT_EQ(error.statusCode(), 400);
    EXPECT_EQ(error.code(), "VALIDATION_ERROR");
    EXPECT_EQ(error.message(), "Invalid discount, gift or reversal details");
  }
  // The body is checked before storing, so a command that could not be read back on a restart
  // leaves no record to get stuck on.
  EXPECT_FALSE(recordKey());
  EXPECT_TRUE(sent(orderPath("discounts")).isEmpty());

  Json fixed = rounding;
  fixed["discount_type"] = "fixed";
  fixed["order_item_id"] = 0;
  const LoadedManualBenefitCommand good{orderId, QStringLiteral("EUR"), QStringLiteral("discount"),
                                        std::make_shared<const Json>(fixed)};
  // The same key can serve the corrected body, because the refused attempt never reached the
  // service.
  const Json order = await(benefits().submitLoadedManualBenefit(good, QStringLiteral("k-manual")));
  EXPECT_EQ(order["id"], orderId);
  ASSERT_EQ(sent(orderPath("discounts")).size(), 1);
  EXPECT_EQ(sent(orderPath("discounts"))[0].header("Idempotency-Key"), "k-manual");
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierLoadedOrderBenefitsTest, AStoredPromotionCodeIsHeldAgainWhenTheCashierStarts) {
  // The code is applied on the service but the answer is lost, so the client must treat the
  // outcome as open.
  home.service.scriptFault("PUT", orderPath("promotion-code"), PosDoubleFault::dropAfterActing());
  EXPECT_FALSE(await(benefits().prepareLoadedPromotionCode(
      orderId, QString::fromLatin1(PosServiceDouble::kPromotionCode))));
  EXPECT_TRUE(cashier->state().loadedPromotionCodeRecoveryPending);
  // Kept to prove later that the retry after the restart is the same command.
  const std::optional<QString> key = recordKey();
  ASSERT_TRUE(key);

  // A new controller over the same files opens the record and holds it with its ticket.
  recoveryStoreReset();
  CashierController& c = startCashier();
  // The record is opened asynchronously, so the test waits until the cashier is both idle and
  // holding it.
  ASSERT_TRUE(waitFor(
      [&] { return !c.state().submitting && c.state().loadedPromotionCodeRecoveryPending; }));
  // The two recoveries have separate flags: a stored promotion code must not be taken for an
  // unfinished order submission.
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_EQ(c.state().appendOrderId, orderId);
  // Editing stays locked while the outcome is open, so the ticket cannot drift away from the
  // stored command.
  EXPECT_TRUE(c.state().ticketEditLocked());
  EXPECT_EQ(c.state().submitError,
            CashierLoadedBenefitEngine::noticeFor(c.state().langCode,
                                                  QStringLiteral("loaded-promotion-code")));

  // engine() now reaches the new controller's parts, so the retry works from the record read from
  // disk and not from memory of the first attempt.
  EXPECT_TRUE(await(engine().retryLoadedCouponOperation())) << c.state().submitError.toStdString();
  const auto puts = sent(orderPath("promotion-code"));
  // The number of sends is left open; the rule is that every one of them carries the first key, so
  // the service can recognise the repeat.
  ASSERT_GE(puts.size(), 1);
  for (const PosDoubleRequest& put : puts)
    EXPECT_EQ(QString::fromUtf8(put.header("Idempotency-Key")), *key);
  EXPECT_FALSE(c.state().loadedBenefitRecoveryPending());
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierLoadedOrderBenefitsTest, APromotionCodeIsPreviewedFirstAndRemovedWithoutOne) {
  const QString code = QString::fromLatin1(PosServiceDouble::kPromotionCode);
  // The preview turns the code down, and the result is shown in the promotion fields without any
  // command being sent.
  EXPECT_FALSE(
      await(benefits().validateAndApplyLoadedOrderPromotionCode(QStringLiteral(" nope "))));
  EXPECT_EQ(cashier->state().promotionPreviewStatus, CashierPromotionPreviewStatus::invalid);
  EXPECT_FALSE(cashier->state().promotionPreviewError.isEmpty());
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(sent(orderPath("promotion-code")).isEmpty());

  // Typed in lower case, yet the command must carry the code in the service's own spelling.
  EXPECT_TRUE(await(benefits().validateAndApplyLoadedOrderPromotionCode(code.toLower())));
  auto puts = sent(orderPath("promotion-code"));
  ASSERT_EQ(puts.size(), 1);
  EXPECT_EQ(Json::parse(puts[0].body.toStdString())["promotion_code"],
            PosServiceDouble::kPromotionCode);
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_FALSE(recordKey());

  // Counted beforehand, since the removal must add no preview to those of the two attempts above.
  const int previews = int(sent(orderPath("benefit-previews")).size());
  await(benefits().clearLoadedOrderPromotionCode());
  puts = sent(orderPath("promotion-code"));
  ASSERT_EQ(puts.size(), 2);
  // Removing is the same command with an empty code, not a request of another kind.
  EXPECT_EQ(Json::parse(puts[1].body.toStdString())["promotion_code"], "");
  EXPECT_EQ(sent(orderPath("benefit-previews")).size(), previews);
  EXPECT_TRUE(cashier->state().promotionCode.isEmpty());
}

TEST_F(CashierLoadedOrderBenefitsTest, AReplacedDiscountThatIsRefusedSaysTheOldOnesAreGone) {
  twoOrderDiscounts();
  // Copied before the call, because the ticket's own list is emptied once the discounts are
  // voided.
  const QList<qint64> old = cashier->state().loadedOrderAdjustmentIds;
  home.service.scriptFault(
      "POST", orderPath("discounts"),
      PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"No."})"));
  // Replacing takes several commands: both old discounts are voided first, then the new one is
  // sent. The refusal comes at the last step, when the voids can no longer be taken back.
  await(benefits().applyLoadedOrderDiscount(300, QStringLiteral("fixed"), 0,
                                            QStringLiteral(" Regular "), {}));
  for (const qint64 id : old) {
    const auto voids =
        sent(QStringLiteral("/v2/pos/orders/%1/adjustments/%2/void").arg(orderId).arg(id));
    ASSERT_EQ(voids.size(), 1);
    EXPECT_EQ(sentBody(voids[0])["reason"], "replaced_by_order_discount");
  }
  // Both voids stand on the service, and the ticket below agrees that no order discount is left.
  EXPECT_EQ(adjustmentsOf("adjustment_void"), 2);
  EXPECT_TRUE(cashier->state().loadedOrderAdjustmentIds.isEmpty());
  const CashierState& state = cashier->state();
  EXPECT_FALSE(state.submitting);
  // Only the beginning is fixed. The cashier has to learn first that the old discounts are gone,
  // whatever text follows.
  EXPECT_TRUE(state.submitError.startsWith(
      CashierLoadedOrderBenefits::replacedNotAppliedText(state.langCode)))
      << state.submitError.toStdString();
  // A 422 is a definite answer, so the ticket opens again with no record behind it.
  EXPECT_FALSE(state.ticketEditLocked());
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierLoadedOrderBenefitsTest, ADiscountTriedAgainKeepsItsKeyAndANewAmountGetsOne) {
  // An unknown outcome: the record stays, the ticket waits, the retry sends the same key.
  home.service.scriptFault(
      "POST", orderPath("discounts"),
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Later."})"));
  // The blanket answer 503 does not tell whether the discount was booked, so sending it anew under
  // another key could book it twice.
  await(benefits().applyLoadedOrderDiscount(300, QStringLiteral("fixed"), 0,
                                            QStringLiteral("Regular"), {}));
  EXPECT_TRUE(cashier->state().loadedManualBenefitRecoveryPending);
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(await(engine().retryLoadedCouponOperation()));
  auto posts = sent(orderPath("discounts"));
  ASSERT_EQ(posts.size(), 2);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  // Two requests but a single discount on the order.
  EXPECT_EQ(adjustmentsOf("fixed"), 1);
  const QByteArray key = posts[0].header("Idempotency-Key");
  // The adjustment carries a SHA-256 digest, in hex, of the operation name, a line break and the
  // key. That ties the booked discount to this very command without holding the key itself.
  const QByteArray hash =
      QCryptographicHash::hash("pos.order_discount\n" + key, QCryptographicHash::Sha256).toHex();
  EXPECT_TRUE(home.service.orderAdjustmentsJson(orderId).contains(hash));

  // Another amount: the earlier discount is replaced under a key of its own.
  await(benefits().applyLoadedOrderDiscount(400, QStringLiteral("fixed"), 0,
                                            QStringLiteral("Regular"), {}));
  posts = sent(orderPath("discounts"));
  ASSERT_EQ(posts.size(), 3);
  // A new amount is a new command; under the old key it would clash with the discount of 300
  // already booked.
  EXPECT_NE(posts[2].header("Idempotency-Key"), key);
  EXPECT_TRUE(cashier->state().submitError.isEmpty());
  // One id and not two: the discount of 400 took the place of the 300.
  EXPECT_EQ(cashier->state().loadedOrderAdjustmentIds.size(), 1);

  // A percentage sends its rate and no amount; its key still names the amount.
  await(benefits().applyLoadedOrderDiscount(120, QStringLiteral("percentage"), 1000,
                                            QStringLiteral("Regular"), {}));
  posts = sent(orderPath("discounts"));
  ASSERT_EQ(posts.size(), 4);
  // The default of 0 accepts a body that leaves the amount out as well as one that sends zero.
  EXPECT_EQ(sentBody(posts[3]).value("amount_minor", 0), 0);
  EXPECT_EQ(sentBody(posts[3])["rate_basis_points"], 1000);
}

TEST_F(CashierLoadedOrderBenefitsTest, AnApprovalLeftWithoutATokenSendsNothingMore) {
  // The discount of 900 below lies above this limit of 500, so it needs a manager.
  home.service.setBenefitApprovalAbove(500);
  int asked = 0;
  CashierBenefitApprovalRequest request;
  CashierBenefitApprovalCallback approve = [&](CashierBenefitApprovalRequest r) {
    ++asked;
    request = r;
    // The inner lambda captures nothing, so its coroutine may outlive the temporary it was called
    // on. Its nullopt stands for a manager's dialog closed without approval.
    return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
  };
  await(benefits().applyLoadedOrderDiscount(900, QStringLiteral("fixed"), 0,
                                            QStringLiteral("Regular"), approve));
  // A dialog closed without a token is final; the question is not put again.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(request.operation, CashierBenefitOperation::orderDiscount);
  EXPECT_EQ(request.targetType, "order");
  EXPECT_EQ(request.targetId, orderId);
  EXPECT_EQ(request.amountMinor, 900);
  // The one request is the attempt made without a token; no second one follows it.
  EXPECT_EQ(sent(orderPath("discounts")).size(), 1);
  EXPECT_FALSE(cashier->state().submitting);
  // Backing out of the approval is a choice and not a failure, so the cashier sees no error and
  // the ticket is free again.
  EXPECT_TRUE(cashier->state().submitError.isEmpty());
  EXPECT_FALSE(recordKey());
}

}  // namespace
}  // namespace pos::cashier_test
