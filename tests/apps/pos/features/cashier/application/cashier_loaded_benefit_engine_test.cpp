// The loaded-order benefit engine against the service double: a command is stored before it is
// sent, proven only by its receipt on the order, kept for a retry while its outcome is
// unknown, and ended plainly when refused.
#include <QProcess>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"
#include "tests/support/crash_child.h"

namespace pos::cashier_test {
namespace {

// A free coroutine: GCC 12 destroys by-value parameters of coroutine lambdas twice.
QCoro::Task<> prepareInBackground(CashierLoadedBenefitEngine* engine,
                                  nlohmann::ordered_json payload, bool* answer, bool* finished) {
  // The pointers must outlive the coroutine. It writes answer before finished, so whoever waits
  // for finished can then read answer; if the engine throws, finished stays false.
  QCoro::Task<bool> preparing = engine->prepareLoadedCouponOperation(std::move(payload));
  *answer = co_await preparing;
  *finished = true;
}

// Each test starts with a ready English cashier whose ticket holds a takeaway order already on the
// service. Commands go straight to the engine, and the tests compare four places: the cashier's
// state, the requests the double received, the order's adjustments there and the stored recovery
// record.
class CashierLoadedBenefitEngineTest : public CashierDoubleTest {
 protected:
  void SetUp() override {
    CashierDoubleTest::SetUp();
    // English is needed because one test compares an error with its literal English text.
    orderId = englishCashierWithOrder(cashierBenefitParts);
    loadOrder();
  }

  // Must follow the creation of the order, since the engine refuses a command whose order is not
  // the one on the ticket.
  void loadOrder() {
    await(cashier->loadOrderIntoTicket(orderId, QString()));
    ASSERT_EQ(cashier->state().appendOrderId, orderId);
  }

  CashierLoadedBenefitEngine& engine() {
    // The cast is unchecked and relies on cashierBenefitParts having been the factory. The engine
    // is looked up through the current cashier, so after a restart this gives the new one; do not
    // keep the reference across startCashier().
    return static_cast<CashierLoadedBenefitEngine&>(*cashier->benefitParts().loadedBenefitRecovery);
  }
  // The crash helper builds this same body with 500, which lets the restart test compare the
  // stored payload with this one. Change both together.
  Json discountPayload(qint64 amount = 500) const {
    const Json body{{"discount_type", "fixed"},
                    {"amount_minor", amount},
                    {"rate_basis_points", 0},
                    {"order_item_id", 0},
                    {"reason", "Regular"}};
    return LoadedManualBenefitCommand{orderId, QStringLiteral("EUR"), QStringLiteral("discount"),
                                      std::make_shared<const Json>(body)}
        .payload();
  }
  Json promotionPayload(const char* code) const {
    return LoadedPromotionCodeCommand{orderId, QStringLiteral("EUR"), QString::fromLatin1(code)}
        .payload();
  }
  QString path(const char* tail) const {
    return QStringLiteral("/v2/pos/orders/%1/%2").arg(orderId).arg(QLatin1String(tail));
  }
  QList<PosDoubleRequest> sent(const char* tail) const {
    return home.service.requestsTo(path(tail));
  }
  // Reads the service's side rather than the cashier's state, so it shows how often a command
  // really took effect.
  int adjustmentsOf(const char* type) const {
    int count = 0;
    const Json adjustments = Json::parse(home.service.orderAdjustmentsJson(orderId).toStdString());
    for (const auto& a : adjustments) count += a["adjustment_type"] == type;
    return count;
  }
  QString scope() const {
    return submissionRecoveryScope(*cashier->apiClient(), PosServiceDouble::kRestaurantId);
  }
  // Empty when no record is stored for this scope, which is how the tests see that a command has
  // ended.
  std::optional<QString> recordKey() { return await(recoveryStore()->recordCommandKey(scope())); }
  bool prepare(Json payload) {
    return await(engine().prepareLoadedCouponOperation(std::move(payload)));
  }
  // Empty means only that no PosApiException came out; prepare may have answered either true or
  // false.
  std::optional<PosApiException> refusalOf(Json payload) {
    try {
      prepare(std::move(payload));
    } catch (const PosApiException& error) {
      return error;
    }
    return std::nullopt;
  }
  QString notice(const char* mode) const {
    return CashierLoadedBenefitEngine::noticeFor(cashier->state().langCode,
                                                 QString::fromLatin1(mode));
  }

  qint64 orderId = 0;
};

TEST_F(CashierLoadedBenefitEngineTest, AProvenDiscountIsAppliedAndItsRecordGoes) {
  EXPECT_TRUE(prepare(discountPayload()));
  const CashierState& state = cashier->state();
  EXPECT_FALSE(state.loadedBenefitRecoveryPending());
  EXPECT_TRUE(state.submitting);  // a first run leaves it to its caller
  EXPECT_EQ(state.billAdjustmentMinor, 500);
  EXPECT_FALSE(recordKey());
  ASSERT_TRUE(engine().lastConfirmedManualOrder());
  EXPECT_EQ((*engine().lastConfirmedManualOrder())["id"], orderId);
  // The fixture's key factory joins pos-, the operation and a counter, so this prefix shows which
  // operation asked for the key.
  const QByteArray key = sent("discounts")[0].header("Idempotency-Key");
  EXPECT_TRUE(key.startsWith("pos-loaded-manual-benefit-"));
}

TEST_F(CashierLoadedBenefitEngineTest, ALostAnswerIsProvenLaterByTheReceiptAlone) {
  // A manual discount: the retry finds the receipt and sends nothing.
  home.service.scriptFault("POST", path("discounts"), PosDoubleFault::dropAfterActing());
  // The service has applied the discount but the answer is lost, so the engine reports false
  // instead of throwing and keeps the ticket locked.
  EXPECT_FALSE(prepare(discountPayload()));
  EXPECT_TRUE(cashier->state().loadedManualBenefitRecoveryPending);
  EXPECT_TRUE(cashier->state().ticketEditLocked());
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_EQ(cashier->state().submitError, notice(kLoadedManualBenefitMode));
  const QByteArray key = sent("discounts")[0].header("Idempotency-Key");
  EXPECT_EQ(recordKey(), QString::fromLatin1(key));
  EXPECT_FALSE(
      await(engine().prepareLoadedCouponOperation(discountPayload(100))));  // one at a time
  EXPECT_TRUE(await(engine().retryLoadedCouponOperation()));
  // Still the first request alone: neither the second command for 100 nor the retry reached this
  // endpoint.
  EXPECT_EQ(sent("discounts").size(), 1);
  EXPECT_EQ(adjustmentsOf("fixed"), 1);
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_FALSE(recordKey());

  // A promotion code: the retry sends the same request under the same key.
  home.service.scriptFault("PUT", path("promotion-code"), PosDoubleFault::dropAfterActing());
  EXPECT_FALSE(prepare(promotionPayload("SPRING10")));
  EXPECT_EQ(cashier->state().submitError, notice(kLoadedPromotionCodeMode));
  EXPECT_TRUE(await(engine().retryLoadedCouponOperation()));
  const auto puts = sent("promotion-code");
  ASSERT_EQ(puts.size(), 2);
  EXPECT_EQ(puts[1].header("Idempotency-Key"), puts[0].header("Idempotency-Key"));
  EXPECT_EQ(puts[1].body, puts[0].body);
  // Two requests under one key leave a single adjustment, so resending did not apply the code
  // twice.
  EXPECT_EQ(adjustmentsOf("promotion_code_update"), 1);
  EXPECT_EQ(cashier->state().promotionCode, "SPRING10");
}

TEST_F(CashierLoadedBenefitEngineTest, ASuccessWithoutItsReceiptIsReadAgainNotResent) {
  // A 200 whose empty object carries no receipt: the service answered, yet nothing proves the
  // command.
  home.service.scriptFault("PUT", path("promotion-code"),
                           PosDoubleFault::answer(200, "application/json", "{}"));
  EXPECT_FALSE(prepare(promotionPayload("SPRING10")));
  EXPECT_TRUE(cashier->state().loadedPromotionCodeRecoveryPending);
  EXPECT_TRUE(engine().sentMark());
  // Taken before the retry so that the retry's own read of the order can be counted: one more than
  // this, with no second PUT.
  const auto readsBefore =
      home.service.requestsTo(QStringLiteral("/v2/pos/orders/%1").arg(orderId));
  EXPECT_FALSE(await(engine().retryLoadedCouponOperation()));
  EXPECT_EQ(sent("promotion-code").size(), 1);
  EXPECT_EQ(home.service.requestsTo(QStringLiteral("/v2/pos/orders/%1").arg(orderId)).size(),
            readsBefore.size() + 1);
  EXPECT_EQ(cashier->state().submitError, notice(kLoadedPromotionCodeMode));
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(recordKey());
}

TEST_F(CashierLoadedBenefitEngineTest, AManualRefusalOnTheFirstRunEndsTheCommand) {
  home.service.scriptFault(
      "POST", path("discounts"),
      PosDoubleFault::errorBody(422, R"({"code":"DISCOUNT_TOO_LARGE","message":"Too large."})"));
  // A manual refusal reaches the caller as an exception, whereas a refused promotion code answers
  // false and leaves its error in the state.
  const std::optional<PosApiException> refused = refusalOf(discountPayload());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 422);
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  EXPECT_TRUE(cashier->state().submitting);  // the caller shows the error and ends it
  // Both the intent in memory and the stored record are gone, so nothing is left for a retry to
  // send.
  EXPECT_FALSE(engine().intent());
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierLoadedBenefitEngineTest, AnUnknownOutcomeKeepsTheRecord) {
  struct Case {
    const char* name;
    QByteArray body;
    int status;
  };
  // None of these answers settles whether the command was applied, so even the 4xx ones must not
  // end it as a 422 does.
  const Case cases[] = {
      {"too many requests", R"({"code":"RATE_LIMITED","message":"Slow down."})", 429},
      {"time-out", R"({"code":"TIMEOUT","message":"Late."})", 408},
      {"idempotency conflict", R"({"code":"IDEMPOTENCY_CONFLICT","message":"Busy."})", 409},
      {"unavailable", R"({"code":"UNAVAILABLE","message":"Down."})", 503},
  };
  // The rows share one order and one record slot. Each retry has to clear its record, or the next
  // row's command would be turned away.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.service.scriptFault("POST", path("discounts"),
                             PosDoubleFault::errorBody(c.status, c.body));
    EXPECT_FALSE(prepare(discountPayload()));
    EXPECT_TRUE(cashier->state().loadedManualBenefitRecoveryPending);
    EXPECT_EQ(cashier->state().submitError, notice(kLoadedManualBenefitMode));
    EXPECT_FALSE(cashier->state().submitting);
    EXPECT_TRUE(recordKey());
    // The retry sends the same body again under the same key and is proven.
    EXPECT_TRUE(await(engine().retryLoadedCouponOperation()));
    EXPECT_FALSE(recordKey());
  }
  // One discount from each of the four rows: the failed first sends added nothing and each retry
  // added exactly one.
  EXPECT_EQ(adjustmentsOf("fixed"), 4);
}

TEST_F(CashierLoadedBenefitEngineTest, ARefusedPromotionCodeUnlocksTheTicketWithTheError) {
  const std::optional<PosApiException> refused = refusalOf(promotionPayload("WRONG"));
  // No exception here, unlike a manual refusal: the engine ends the command itself, clears
  // submitting and puts the cause in submitError.
  EXPECT_FALSE(refused);
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_FALSE(cashier->state().ticketEditLocked());
  // The expected text comes from the same formatter, given the refusal's status and code, so a
  // change of wording does not break the test.
  EXPECT_EQ(cashier->state().submitError,
            cashierDiscountPolicyErrorText(
                cashier->state().langCode,
                PosApiException(422, QStringLiteral("PROMOTION_CODE_INVALID"),
                                QStringLiteral("The promotion code is not valid."))));
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(engine().intent());
}

TEST_F(CashierLoadedBenefitEngineTest, ALocalRefusalUnlocksTheTicketWithItsCause) {
  // A command for another order than the ticket's: nothing is stored or sent.
  Json payload = discountPayload();
  // Any id other than the ticket's order will do; the payload is otherwise valid, so the order
  // alone causes the refusal.
  payload["order_id"] = orderId + 1000;
  EXPECT_FALSE(prepare(payload));
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  EXPECT_EQ(
      cashier->state().submitError,
      QStringLiteral("This ticket cannot change members or benefits. Refresh and try again."));
  // A payload its parser refuses is never stored.
  Json broken = discountPayload();
  // The JSON library keeps 1.0 as a floating-point number, distinct from an integer, and the
  // parser refuses it.
  broken["version"] = 1.0;
  EXPECT_FALSE(prepare(broken));
  EXPECT_FALSE(cashier->state().loadedBenefitRecoveryPending());
  // Checked after both commands, so it covers the wrong order as well as the broken payload.
  EXPECT_FALSE(recordKey());
  EXPECT_TRUE(sent("discounts").isEmpty());
}

TEST_F(CashierLoadedBenefitEngineTest, ARunWhoseTicketChangedStopsAndKeepsItsRecord) {
  home.service.scriptFault("POST", path("discounts"), PosDoubleFault::hold());
  bool done = false;
  // Starts as true so that the false expected below can only have been written by the coroutine.
  bool answer = true;
  // Not awaited here, because the answer is held and waiting would block the test before it could
  // change the ticket. The task is declared after the variables it writes to, so it is destroyed
  // before them.
  QCoro::Task<> task = prepareInBackground(&engine(), discountPayload(), &answer, &done);
  // The ticket may change only once the request has arrived; earlier, the run could stop before
  // sending and test something else.
  ASSERT_TRUE(waitFor([&] { return sent("discounts").size() == 1; }));
  // The cashier opens another order meanwhile.
  const qint64 other = createTakeawayOrder();
  // Publishes the new order id directly, which swaps the ticket under the running command without
  // going through a load.
  cashier->publish(cashier->state().copyWith({.appendOrderId = other}));
  home.service.releaseHeld();
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_FALSE(answer);
  // The stopped run must not write its own order back over the ticket the cashier has since
  // opened.
  EXPECT_EQ(cashier->state().appendOrderId, other);
  // The command was sent but never checked against its order, so the record stays for a later
  // retry.
  EXPECT_TRUE(recordKey());
}

TEST_F(CashierLoadedBenefitEngineTest, AKilledTerminalsDiscountIsProvenAfterTheRestartNotResent) {
  // The service applies the discount and never answers, which leaves the child waiting inside its
  // request.
  home.service.scriptFault("POST", path("discounts"), PosDoubleFault::actThenStall());
  test::CrashChild child;
  // The helper reads its arguments in this order: home directory, service address, order id.
  ASSERT_TRUE(child.start(QStringLiteral(CASHIER_LOADED_BENEFIT_CRASH_HELPER),
                          {home.home.path(), home.service.baseUrl(), QString::number(orderId)}));
  // Longer than the usual ten seconds, since the child must first start, sign in and load the
  // order.
  ASSERT_TRUE(waitFor([&] { return sent("discounts").size() == 1; }, 15000)) << child.diagnostics();
  // Killing the child before the discount exists would leave no receipt for the restarted terminal
  // to find.
  ASSERT_TRUE(waitFor([&] { return adjustmentsOf("fixed") == 1; }));
  child.kill();
  ASSERT_EQ(child.process().state(), QProcess::NotRunning);
  EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit);
  // The helper prints this word only after its prepare call returns, so its absence shows the
  // process died mid-request.
  EXPECT_FALSE(child.output().contains("answered"));
  // Otherwise a fault left over from the child's run could affect the new terminal's requests.
  home.service.clearFaults();
  const QByteArray key = sent("discounts")[0].header("Idempotency-Key");

  // A new terminal opens the record at start and holds it with its ticket, locked.
  recoveryStoreReset();
  // Not readyCashier(), which waits for an unlocked ticket: here the recovered command keeps it
  // locked, so that wait would run out.
  CashierController& c = startCashier();
  ASSERT_TRUE(waitFor(
      [&] { return !c.state().submitting && c.state().loadedManualBenefitRecoveryPending; }));
  ASSERT_TRUE(engine().intent());
  EXPECT_EQ(engine().intent()->originalKey, QString::fromLatin1(key));
  // Compared as text, which works because ordered_json keeps the keys in the order they were
  // written.
  EXPECT_EQ(engine().intent()->payloadJson, posCompactJson(discountPayload()));
  EXPECT_EQ(c.state().appendOrderId, orderId);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.state().ticketEditLocked());
  EXPECT_EQ(c.state().submitError, notice(kLoadedManualBenefitMode));

  EXPECT_TRUE(await(engine().retryLoadedCouponOperation()));
  // The only POST is still the killed child's: the retry was proven by the receipt on the order.
  EXPECT_EQ(sent("discounts").size(), 1);
  EXPECT_EQ(adjustmentsOf("fixed"), 1);
  EXPECT_EQ(c.state().billAdjustmentMinor, 500);
  EXPECT_FALSE(c.state().ticketEditLocked());
  EXPECT_FALSE(recordKey());
}

}  // namespace
}  // namespace pos::cashier_test
