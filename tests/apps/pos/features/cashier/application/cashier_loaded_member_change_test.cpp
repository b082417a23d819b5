// The member change of a loaded order against the service double, over operations of the test's
// own that send the real preview and the real durable membership command.
#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"
#include "apps/pos/features/cashier/application/cashier_loaded_order_member_change.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Runs updateLoadedOrderMember on a loaded takeaway order and checks three things: the requests
// the service double received, the cashier state afterwards and the idempotency key still held.
// The subclass answers the base class's hooks: the preview goes to the repository, the membership
// command goes through prepareLoadedMembership to the recovery engine, and coupon voids are only
// recorded. The fixture installs it through benefitFactory. Each test binds member 12, scripts a
// fault if it needs one, then calls update(), whose callbacks record every question and give the
// answer passed in.
class TestMemberChange : public CashierLoadedOrderMemberChange {
 public:
  using CashierLoadedOrderMemberChange::CashierLoadedOrderMemberChange;
  // One entry per call, so a call with no ids still shows as one empty list and can be told from
  // no call at all.
  QList<QList<qint64>> voided;

 protected:
  QCoro::Task<CashierBenefitsPreview> previewExistingOrder(
      std::shared_ptr<CashierBenefitsController> benefits, QString promotionCode,
      qint64 memberId) override {
    // An empty string means no code here and goes on as nullopt, not as a code without characters.
    const std::optional<QString> code =
        promotionCode.isEmpty() ? std::nullopt : std::optional<QString>(promotionCode);
    // The order comes from the ticket state and not from a parameter, so the order must be loaded
    // before a member change is previewed.
    return benefits->repository().previewExistingOrder(memberId, controller().state().appendOrderId,
                                                       code);
  }
  QCoro::Task<> voidMemberCoupons(std::shared_ptr<CashierBenefitsController>, QList<qint64> ids,
                                  qint64) override {
    // No request is sent: a test sees that the void step was reached and with which ids, while the
    // coupons on the double stay as they were.
    voided.append(ids);
    co_return;
  }
  QCoro::Task<bool> updateMembershipWithCouponRecovery(std::shared_ptr<CashierBenefitsController>,
                                                       QString token, CashierCouponVoidConfirm,
                                                       QString key, qint64 memberId,
                                                       qint64 orderId) override {
    // The confirm callback is not used at this stage, so voidQuestions holds only what was asked
    // before the membership command.
    return prepareLoadedMembership(std::move(token), std::move(key), memberId, orderId);
  }
  QCoro::Task<bool> prepareLoadedMembership(QString token, QString key, qint64 memberId,
                                            qint64 orderId) override {
    // The token is part of the payload, while the key travels beside it. The currency is taken
    // from the loaded ticket.
    const LoadedMembershipCommand command{orderId, controller().state().currency, memberId, token};
    return controller().benefitParts().loadedBenefitRecovery->prepareLoadedCouponOperation(
        command.payload(), std::move(key));
  }
};

// Free coroutines behind plain lambdas (GCC 12 and by-value parameters of coroutine lambdas).
QCoro::Task<std::optional<QString>> recordApproval(QList<QPair<qint64, qint64>>* asked,
                                                   qint64 current, qint64 next,
                                                   std::optional<QString> answer) {
  // The list is reached by pointer and has to outlive the task; the callers pass a fixture member.
  // The other parameters are copied into the coroutine frame, so they survive the lambda call that
  // made the task.
  asked->append({current, next});
  co_return answer;
}
QCoro::Task<bool> recordVoidQuestion(QList<QList<qint64>>* asked, QList<qint64> ids, bool answer) {
  // Recorded before the answer is given, so a declined question counts as asked too.
  asked->append(ids);
  co_return answer;
}

class CashierLoadedMemberChangeTest : public CashierDoubleTest {
 protected:
  void SetUp() override {
    CashierDoubleTest::SetUp();
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    // Set before readyCashier so that the cashier it readies carries the test's member change;
    // change() relies on that.
    benefitFactory = [](CashierController& c) {
      // Starts from the regular parts and swaps a single one, which leaves the real
      // loadedBenefitRecovery behind the membership command.
      CashierBenefitParts parts = cashierBenefitParts(c);
      parts.loadedOrderBenefits = std::make_unique<TestMemberChange>(c);
      return parts;
    };
    readyCashier();
    await(cashier->setLanguage(QStringLiteral("en")));
  }

  // An order with member 12 bound as `binding`, loaded on the ticket.
  void loadOrderWithMember(const char* binding) {
    // Each call creates another order and points orderId at it, so path() and membershipPuts()
    // then look at the new order alone. The member has to be on the double's order before the
    // load, because the ticket reads it from there.
    orderId = createTakeawayOrder(1);
    Json order = Json::parse(home.service.orderJson(orderId).toStdString());
    order["member"] = {{"membership_id", 12}, {"binding_source", binding}};
    ASSERT_TRUE(home.service.putOrder(QByteArray::fromStdString(order.dump())));
    await(cashier->loadOrderIntoTicket(orderId, QString()));
    // A failed ASSERT in a helper leaves only the helper; the calling test would still go on.
    ASSERT_EQ(cashier->state().memberId, 12);
  }

  TestMemberChange& change() {
    // The unchecked cast holds only while SetUp's factory supplies this part.
    return static_cast<TestMemberChange&>(*cashier->benefitParts().loadedOrderBenefits);
  }
  // By default a manager's question is cancelled and a void question is agreed to, so an approval
  // that should not be asked makes the update fail as well as show in approvalsAsked. Member 0
  // removes the member, and coupon 0 means none.
  bool update(qint64 memberId, std::optional<QString> approval = std::nullopt,
              bool agreeToVoid = true, qint64 couponId = 0) {
    CashierMemberChangeApproval approve = [this, approval](qint64 current, qint64 next) {
      return recordApproval(&approvalsAsked, current, next, approval);
    };
    CashierCouponVoidConfirm confirm = [this, agreeToVoid](QList<qint64> ids) {
      return recordVoidQuestion(&voidQuestions, std::move(ids), agreeToVoid);
    };
    // Waiting here for the whole coroutine keeps both local callbacks alive for as long as it may
    // call them.
    return await(change().updateLoadedOrderMember(confirm, couponId, memberId, approve));
  }
  // The tail brings its own slash, and an empty tail names the order itself, which is how reads of
  // the order are counted.
  QString path(const char* tail) const {
    return QStringLiteral("/v2/pos/orders/%1%2").arg(orderId).arg(QLatin1String(tail));
  }
  QList<PosDoubleRequest> membershipPuts() const {
    return home.service.requestsTo(path("/membership"));
  }
  // Gives 0 for an order without a member, the same value update() takes to remove one.
  qint64 serviceMember() const {
    const Json order = Json::parse(home.service.orderJson(orderId).toStdString());
    return order["member"].is_object() ? order["member"]["membership_id"].get<qint64>() : 0;
  }

  qint64 orderId = 0;
  // Pairs of current and next member, gathered over all updates of a test until it clears them.
  QList<QPair<qint64, qint64>> approvalsAsked;
  QList<QList<qint64>> voidQuestions;
};

TEST_F(CashierLoadedMemberChangeTest, AMemberTheCashierBoundNeedsNoApproval) {
  loadOrderWithMember("pos_staff");
  EXPECT_TRUE(update(20));
  EXPECT_TRUE(approvalsAsked.isEmpty());
  EXPECT_EQ(serviceMember(), 20);
  EXPECT_EQ(cashier->state().memberId, 20);
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(cashier->state().submitError.isEmpty());
  // An empty description shows that the finished change no longer holds a key.
  EXPECT_TRUE(change().mutationDescription().isEmpty());
}

TEST_F(CashierLoadedMemberChangeTest, OverridingAnotherBindingAsksAManager) {
  loadOrderWithMember("member_app");
  // Cancelled: nothing changes, `submitting` included.
  EXPECT_FALSE(update(0));
  EXPECT_EQ(approvalsAsked, (QList<QPair<qint64, qint64>>{{12, 0}}));
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(membershipPuts().isEmpty());
  EXPECT_EQ(serviceMember(), 12);
  // Approved: the token goes with the command, which its receipt proves.
  const QString token = home.service.issueApprovedToken();
  // The blanks around the token must be trimmed on the way, since the body is compared with the
  // bare token below.
  EXPECT_TRUE(update(0, " " + token + " "));
  // Exactly one, because the cancelled attempt above sent none.
  ASSERT_EQ(membershipPuts().size(), 1);
  EXPECT_EQ(Json::parse(membershipPuts()[0].body.toStdString())["approval_token"],
            token.toStdString());
  EXPECT_EQ(serviceMember(), 0);
  // The member the order already has: no approval, still the preview and the command.
  approvalsAsked.clear();
  loadOrderWithMember("member_app");
  // Member 12 stays member 12, so no binding is overridden even though the cashier did not make
  // it.
  EXPECT_TRUE(update(12));
  EXPECT_TRUE(approvalsAsked.isEmpty());
}

TEST_F(CashierLoadedMemberChangeTest, ACouponVoidAskedWithoutACouponOnTheTicket) {
  loadOrderWithMember("pos_staff");
  const QByteArray preview = R"({"order_id":1,"currency":"EUR","requires_coupon_void":true})";
  home.service.scriptFault("POST", path("/benefit-previews"),
                           PosDoubleFault::answer(200, "application/json", preview));
  // Declined: `submitting` off, nothing sent.
  EXPECT_FALSE(update(20, std::nullopt, false));
  // The question was put once, with an empty list: the preview demands a void but the ticket has
  // no coupon to name.
  EXPECT_EQ(voidQuestions, (QList<QList<qint64>>{{}}));
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(membershipPuts().isEmpty());
  // Agreed: nothing to void and the change goes on.
  home.service.scriptFault("POST", path("/benefit-previews"),
                           PosDoubleFault::answer(200, "application/json", preview));
  EXPECT_TRUE(update(20));
  // One entry from two attempts: the declined one never reached the void step.
  EXPECT_EQ(change().voided, (QList<QList<qint64>>{{}}));
  EXPECT_EQ(serviceMember(), 20);
}

TEST_F(CashierLoadedMemberChangeTest, APreviewRefusalForgetsTheKeyAnUnknownOneKeepsIt) {
  loadOrderWithMember("pos_staff");
  const QString description = QStringLiteral("membership-%1-20").arg(orderId);
  // Asking for the key up front makes the later comparison possible. The description must match
  // the one the change builds from order and member, for example membership-5-20 for order 5 and
  // member 20.
  const QString held = change().loadedMutationKey(description);
  const auto reads = [this] { return home.service.requestsTo(path("")).size(); };

  // Loading the order has already read it, so only the difference counts.
  const qsizetype before = reads();
  home.service.scriptFault(
      "POST", path("/benefit-previews"),
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Down."})"));
  EXPECT_FALSE(update(20));
  EXPECT_EQ(reads(), before + 1);  // the order was read again and shown
  EXPECT_EQ(cashier->state().submitError, QStringLiteral("Down."));
  EXPECT_FALSE(cashier->state().submitting);
  // After a 503 the outcome is unknown, so a further attempt has to go out under the same key.
  EXPECT_EQ(change().loadedMutationKey(description), held);

  home.service.scriptFault(
      "POST", path("/benefit-previews"),
      PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"No such member."})"));
  EXPECT_FALSE(update(20));
  EXPECT_FALSE(cashier->state().submitError.isEmpty());
  // A 422 is a definite refusal: the change is over, and its key is dropped with it.
  EXPECT_TRUE(change().mutationDescription().isEmpty());
  EXPECT_TRUE(membershipPuts().isEmpty());
}

TEST_F(CashierLoadedMemberChangeTest, ALostMembershipAnswerLeavesTheMemberNotice) {
  loadOrderWithMember("pos_staff");
  // The service carries out the change and only its answer is lost, so the false below does not
  // mean that the member stayed the same.
  home.service.scriptFault("PUT", path("/membership"), PosDoubleFault::dropAfterActing());
  EXPECT_FALSE(update(20));
  EXPECT_TRUE(cashier->state().loadedMembershipRecoveryPending);
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_EQ(cashier->state().submitError,
            CashierLoadedBenefitEngine::noticeFor(QStringLiteral("en"),
                                                  QString::fromLatin1(kLoadedMembershipMode)));
  // The key of the change is still held: the command's retry uses it.
  EXPECT_EQ(membershipPuts()[0].header("Idempotency-Key"),
            change().loadedMutationKey(QStringLiteral("membership-%1-20").arg(orderId)).toUtf8());
}

TEST_F(CashierLoadedMemberChangeTest, TheNewMemberStaysWhenItsCouponFails) {
  loadOrderWithMember("pos_staff");
  // The refusal hits the coupon, which comes after the membership command has gone through.
  home.service.scriptCouponRefusal(409, QStringLiteral("COUPON_NOT_USABLE"),
                                   QStringLiteral("The coupon cannot be used."));
  // False covers the whole operation, although its first half succeeded; the member change is not
  // rolled back.
  EXPECT_FALSE(update(20, std::nullopt, true, 77));
  EXPECT_EQ(serviceMember(), 20);
  EXPECT_EQ(cashier->state().memberId, 20);
  // A 409 settles the coupon's outcome, so nothing is left to retry and only the error text
  // remains.
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_FALSE(cashier->state().submitError.isEmpty());
}

}  // namespace
}  // namespace pos::cashier_test
