// The prepaid order's acts through the workspace controller and the factory's runtime, on a real
// database file with the fiscal core double and the service double over TLS on 127.0.0.1: the
// reduction's context, its keys (checked against texts written here by hand), its legs and
// application, a stranded reduction set aside by a manager, and the final settlement's context.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/business/application/original_prepaid_consumption_adjustment_runtime.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/prepaid_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/scripted_manager_check.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::controller_prepaid_test {
namespace {

QString member(const Json& object, const char* name) {
  return QString::fromStdString(object.at(name).get<std::string>());
}

bool absent(const Json& object, const char* name) {
  return !object.contains(name) || object.at(name).is_null();
}

class OriginalBusinessControllerPrepaid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// Three advances, or two without the installation's leave, are not offered the reduction.
TEST_F(OriginalBusinessControllerPrepaid, TheReductionIsOfferedForOneAdvanceOrTwoWhenAllowed) {
  struct Case {
    const char* name;
    PrepaidControllerSetup setup;
    bool offered;
  };
  const Case cases[] = {
      {"one advance", {{1650}, false}, true},
      {"two advances allowed", {{1000, 650}, true}, true},
      {"two advances not allowed", {{1000, 650}, false}, false},
      {"three advances", {{600, 600, 450}, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosServiceDouble double_;
    ASSERT_NE(double_.listenTls(0), 0);
    PrepaidControllerWorld w(double_, c.setup);
    const OriginalBusinessOrderView view = w.shown();
    EXPECT_EQ(w.controller->isPrepaidConsumptionAdjustmentContextCurrent(view, w.generation()),
              c.offered);
    EXPECT_FALSE(
        w.controller->isPrepaidConsumptionAdjustmentContextCurrent(view, w.generation() - 1));
    if (!c.offered) {
      EXPECT_FALSE(w.prepare().has_value());
    }
  }
}

// The preparation's own conditions: none for each, nothing written, no command run.
TEST_F(OriginalBusinessControllerPrepaid, AnOrderNotFullyPrepaidOrAnotherLineGetsNoIntent) {
  PrepaidControllerWorld w(service);
  using Edit = std::function<void(OriginalBusinessOrderViewFields&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::vector<OriginalOrderVoidSelection> selections;
  };
  const Case cases[] = {
      {"an advance with a tip", [](auto& f) { f.cashPrepayments[0].tipMinor = 100; }, {}},
      {"advances short of the total", [](auto& f) { f.totalMinor += 100; }, {}},
      {"revision 2", [](auto& f) { f.revision = 2; }, {}},
      {"a refunded amount", [](auto& f) { f.refundedMinor = 100; }, {}},
      {"the second line", {}, {w.paella(1, "L2")}},
      {"quantity 2", {}, {w.paella(2)}},
      {"two selections", {}, {w.paella(), w.paella(1, "L2")}},
  };
  const QString before = w.counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalBusinessOrderViewFields fields = w.shown().fields();
    if (c.edit) c.edit(fields);
    const OriginalBusinessOrderView view(fields, Json::object());
    const std::vector<OriginalOrderVoidSelection> selections =
        c.selections.empty() ? std::vector<OriginalOrderVoidSelection>{w.paella()} : c.selections;
    EXPECT_FALSE(
        awaitBounded(w.controller->preparePrepaidConsumptionAdjustmentIntent(
                         view, w.generation(), QStringLiteral("Guest request"), selections))
            .has_value());
  }
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.counts(), before);
  EXPECT_EQ(w.journal.controlRows(), QString());
}

// One advance: no refund commands are passed, and the one leg the intent keeps is the one
// derived from the reduction's key; read again, the same intent.
TEST_F(OriginalBusinessControllerPrepaid, OneAdvanceKeepsTheLegDerivedFromTheReductionsKey) {
  PrepaidControllerWorld w(service);
  const QString a = handWrittenDocumentReference(w.keyText());
  EXPECT_EQ(w.controller->prepaidConsumptionAdjustmentKey(w.shown()), a);
  EXPECT_FALSE(w.readIntent().has_value());
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  EXPECT_EQ(intent->operationKey(), a);
  EXPECT_EQ(intent->protocolVersion(), 1);
  const Json identities = intent->refundIdentities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(member(identities[0], "operation_key"),
            handWrittenDocumentReference(a + "-refund-operation"));
  EXPECT_EQ(member(identities[0], "refund_no"), handWrittenDocumentReference(a + "-refund"));
  EXPECT_EQ(member(identities[0], "fiscal_operation_key"),
            handWrittenDocumentReference(a + "-correction"));
  const auto read = w.readIntent();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->encode(), intent->encode());
}

// Two advances: a leg per advance, the second's keys from texts ending in "-1"; each leg
// recorded names its refund for the delivery, and the reduction is applied only once both
// legs' cash is handed over.
TEST_F(OriginalBusinessControllerPrepaid, TwoAdvancesAreRefundedHandedOverAndReduced) {
  PrepaidControllerWorld w(service, {{1000, 650}, true});
  const QString a = handWrittenDocumentReference(w.keyText());
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  const Json identities = intent->refundIdentities();
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(member(identities[0], "operation_key"),
            handWrittenDocumentReference(a + "-refund-operation"));
  EXPECT_EQ(member(identities[1], "operation_key"),
            handWrittenDocumentReference(a + "-refund-operation-1"));
  EXPECT_EQ(member(identities[1], "refund_no"), handWrittenDocumentReference(a + "-refund-1"));
  EXPECT_EQ(member(identities[1], "fiscal_operation_key"),
            handWrittenDocumentReference(a + "-correction-1"));

  // No leg yet, a position past the legs: nothing runs.
  EXPECT_FALSE(w.apply(*intent));
  EXPECT_FALSE(w.leg(*intent, 2));
  EXPECT_FALSE(w.leg(*intent, -1));

  ASSERT_TRUE(w.leg(*intent, 0));
  EXPECT_EQ(w.controller->lastRefundKey(), handWrittenDocumentReference(a + "-refund-operation"));
  // Recorded but its cash not yet handed over: no application.
  EXPECT_FALSE(w.apply(*intent));
  w.deliver(handWrittenDocumentReference(a + "-refund-operation"), 0);
  // One of the two legs delivered: still none.
  EXPECT_FALSE(w.apply(*intent));
  ASSERT_TRUE(w.leg(*intent, 1));
  EXPECT_EQ(w.controller->lastRefundKey(), handWrittenDocumentReference(a + "-refund-operation-1"));
  w.deliver(handWrittenDocumentReference(a + "-refund-operation-1"), 1);

  const qint64 total = intent->plan().after().state().draft().at("total_minor").get<qint64>();
  ASSERT_TRUE(w.apply(*intent));
  EXPECT_EQ(w.shown().fields().totalMinor, total);
  EXPECT_EQ(w.journal.f.world().text(
                QStringLiteral("SELECT count(*) || '' FROM pos_business_operations WHERE "
                               "operation_key = ?"),
                {handWrittenDocumentReference(a + "-apply")}),
            QStringLiteral("1"));
}

// A single-advance intent saved under the order's key with a leg identity of its own is not the
// controller's: neither its leg nor its application runs, and the order stays as it was.
TEST_F(OriginalBusinessControllerPrepaid, ASingleLegOfAnotherIdentityIsNeverRefundedOrApplied) {
  PrepaidControllerWorld w(service);
  const OriginalBusinessOrderView view = w.shown();
  const OriginalBusinessOrderViewFields& f = view.fields();
  OriginalPrepaidAdjustmentPreparation p;
  p.operationKey = handWrittenDocumentReference(w.keyText());
  p.fiscalOperationKey = kLegFiscal;
  p.expectedBillVersion = f.billVersion;
  p.expectedContentRevision = *f.revision;
  p.contentSha256 = *f.contentSha256;
  p.paymentNo = f.cashPrepayments.front().paymentNo;
  p.reason = QStringLiteral("Guest request");
  p.refundNo = kLegRefund;
  p.refundOperationKey = kLegKey;
  p.voidLines = Json::array({w.paella().toJson()});
  p.shiftNo = f.shiftNo;
  p.sourceOrderOperationKey = f.sourceOperationKey;
  const OriginalPrepaidConsumptionAdjustmentRuntime runtime(w.source->read());
  w.journal.f.trustAt(kPrepareMillis);
  awaitBounded(runtime.preparePrepaidConsumptionAdjustmentIntent(w.client(), p));
  const auto read =
      awaitBounded(w.controller->readPrepaidConsumptionAdjustmentIntent(view, w.generation()));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(member(read->refundIdentity(), "operation_key"), kLegKey);
  const QString before = w.counts();
  EXPECT_FALSE(w.leg(*read, 0));
  EXPECT_FALSE(w.apply(*read));
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.counts(), before);
  EXPECT_EQ(w.shown().fields().totalMinor, 1650);
}

// A sale between the preparation and the leg strands the reduction: a manager sets it aside,
// the order's key then carries the count of abandons, and a new reduction is prepared under it.
TEST_F(OriginalBusinessControllerPrepaid, AStrandedReductionIsSetAsideAndTheNextTakesANewKey) {
  PrepaidControllerWorld w(service);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> first = w.prepare();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(awaitBounded(
                w.controller->readPrepaidConsumptionAdjustmentStranding(w.shown(), w.generation())),
            OriginalPrepaidAdjustmentStranding::none);
  w.journal.anotherSale();
  awaitBounded(w.controller->refresh());
  EXPECT_EQ(awaitBounded(
                w.controller->readPrepaidConsumptionAdjustmentStranding(w.shown(), w.generation())),
            OriginalPrepaidAdjustmentStranding::beforeRefund);

  w.manager->verifies(QStringLiteral("M-9"), {QStringLiteral("order.void_item")});
  ASSERT_TRUE(awaitBounded(w.controller->abandonPrepaidConsumptionAdjustment(
      w.shown(), *first, w.generation(), QStringLiteral("M-9"), QStringLiteral("123456"))));
  ASSERT_EQ(w.manager->asked.size(), 1);
  EXPECT_EQ(w.journal.controlRows(), QStringLiteral("failed abandoned:S001:M-9"));
  // Read twice: the abandoned reduction is passed over, no intent under the next key.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(w.readIntent().has_value());
  }
  // The set-aside intent is no longer the order's.
  EXPECT_FALSE(w.leg(*first, 0));
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> next = w.prepare();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->operationKey(), handWrittenDocumentReference(w.keyText() + ":abandoned-1"));
  const Json identity = next->refundIdentities().at(0);
  EXPECT_EQ(member(identity, "operation_key"),
            handWrittenDocumentReference(
                handWrittenDocumentReference(w.keyText() + ":abandoned-1") + "-refund-operation"));

  // Stranded again and set aside again: the second abandon's suffix, and a new intent under it.
  w.journal.anotherSale(2);
  awaitBounded(w.controller->refresh());
  EXPECT_EQ(awaitBounded(
                w.controller->readPrepaidConsumptionAdjustmentStranding(w.shown(), w.generation())),
            OriginalPrepaidAdjustmentStranding::beforeRefund);
  ASSERT_TRUE(awaitBounded(w.controller->abandonPrepaidConsumptionAdjustment(
      w.shown(), *next, w.generation(), QStringLiteral("M-9"), QStringLiteral("123456"))));
  EXPECT_EQ(w.manager->asked.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(w.readIntent().has_value());
  }
  EXPECT_FALSE(w.leg(*next, 0));
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> third = w.prepare();
  ASSERT_TRUE(third.has_value());
  const QString second = handWrittenDocumentReference(w.keyText() + ":abandoned-2");
  EXPECT_EQ(third->operationKey(), second);
  EXPECT_EQ(member(third->refundIdentities().at(0), "operation_key"),
            handWrittenDocumentReference(second + "-refund-operation"));
  // Read again, the intent under the second suffix.
  const auto read = w.readIntent();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->encode(), third->encode());
}

// A terminal without a manager sign-in sets no stranded reduction aside: the runtime refuses
// before anyone is asked, the command fails and nothing is written.
TEST_F(OriginalBusinessControllerPrepaid, WithoutAManagerSignInNothingIsSetAside) {
  PrepaidControllerWorld w(service, {{1650}, false, false});
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  w.journal.anotherSale();
  awaitBounded(w.controller->refresh());
  ASSERT_EQ(awaitBounded(
                w.controller->readPrepaidConsumptionAdjustmentStranding(w.shown(), w.generation())),
            OriginalPrepaidAdjustmentStranding::beforeRefund);
  const QString before = w.counts();
  const QString control = w.journal.controlRows();
  const OriginalPrepaidConsumptionAdjustmentRuntime runtime(w.source->read());
  EXPECT_EQ(originalActOutcome([&] {
              awaitBounded(runtime.abandonPrepaidConsumptionAdjustment(
                  intent->operationKey(), QStringLiteral("M-9"), QStringLiteral("123456")));
            }),
            "PosStateError: Manager approval is unavailable on this terminal");
  EXPECT_FALSE(awaitBounded(w.controller->abandonPrepaidConsumptionAdjustment(
      w.shown(), *intent, w.generation(), QStringLiteral("M-9"), QStringLiteral("123456"))));
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_TRUE(w.manager->asked.isEmpty());
  EXPECT_EQ(w.counts(), before);
  EXPECT_EQ(w.journal.controlRows(), control);
}

// A leg whose cash hand-over was started but not confirmed is no delivered leg: no application.
TEST_F(OriginalBusinessControllerPrepaid, ALegWhoseHandOverIsOnlyStartedIsNotApplied) {
  PrepaidControllerWorld w(service);
  const QString a = handWrittenDocumentReference(w.keyText());
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  ASSERT_TRUE(w.leg(*intent, 0));
  const QString legKey = handWrittenDocumentReference(a + "-refund-operation");
  OriginalCashDeliveryJournal deliveries(w.journal.f.world().database, [] { return true; });
  const OriginalCashDeliverySource source = OriginalCashDeliveryRecovery::cashDeliverySource(
      w.journal.f.scope(), w.journal.f.row(legKey));
  awaitTask(deliveries.start(source, "S001", kDeliveredAttempt, 1, kPrepareMillis + 4000));
  awaitBounded(w.controller->refresh());
  ASSERT_EQ(w.shown().refunds().size(), 1);
  ASSERT_TRUE(w.shown().refunds().front().cashDeliveryAction.has_value());
  EXPECT_EQ(w.shown().refunds().front().cashDeliveryAction->state(),
            OriginalCashDeliveryState::unknown);
  const QString before = w.counts();
  EXPECT_FALSE(w.apply(*intent));
  EXPECT_EQ(w.counts(), before);
  EXPECT_EQ(w.shown().fields().totalMinor, 1650);
  // Confirmed, the same intent is applied.
  awaitTask(deliveries.confirm(source, "S001", kDeliveredAttempt, 2, kPrepareMillis + 5000));
  awaitBounded(w.controller->refresh());
  EXPECT_TRUE(w.apply(*intent));
}

// A reduction stranded after its leg needs review: the abandon is refused and nothing is
// written; without a manager sign-in nothing is set aside either.
TEST_F(OriginalBusinessControllerPrepaid, AReductionStrandedAfterItsLegIsNeverAbandoned) {
  PrepaidControllerWorld w(service);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  ASSERT_TRUE(w.leg(*intent, 0));
  w.journal.anotherSale();
  awaitBounded(w.controller->refresh());
  EXPECT_EQ(awaitBounded(
                w.controller->readPrepaidConsumptionAdjustmentStranding(w.shown(), w.generation())),
            OriginalPrepaidAdjustmentStranding::afterRefund);
  w.manager->verifies(QStringLiteral("M-9"), {QStringLiteral("order.void_item")});
  const QString before = w.counts();
  EXPECT_FALSE(awaitBounded(w.controller->abandonPrepaidConsumptionAdjustment(
      w.shown(), *intent, w.generation(), QStringLiteral("M-9"), QStringLiteral("123456"))));
  EXPECT_TRUE(w.manager->asked.isEmpty());
  EXPECT_EQ(w.counts(), before);
  EXPECT_EQ(w.journal.controlRows(), QStringLiteral("uncertain "));
}

// ---- The final cash settlement ----

// Ready, picked up and settled with the rest in cash: the quote of the order, the intent under
// the quote's keys, found again by the read, and applied once with the residual cash.
TEST_F(OriginalBusinessControllerPrepaid, APrepaidOrderIsPickedUpAndSettledWithTheRestInCash) {
  FinalControllerWorld w(service, 3, 1000);
  EXPECT_FALSE(w.controller->canCompletePrepaidPickup(w.shown(), w.generation()));
  EXPECT_FALSE(w.controller->isCashFinalPrepaymentContextCurrent(w.shown(), w.generation()));
  w.readyAndPickedUp();
  const OriginalBusinessOrderView done = w.shown();
  ASSERT_TRUE(done.fields().completeOperationKey);
  ASSERT_TRUE(w.controller->isCashFinalPrepaymentContextCurrent(done, w.generation()));
  const std::optional<OriginalCashFinalPrepaymentQuote> quote =
      awaitBounded(w.controller->quoteCashFinalPrepayment(done, w.generation()));
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->amountMinor(), 2000);
  const QString f = w.finalKey(*quote);
  EXPECT_EQ(w.controller->cashFinalPrepaymentKey(*quote), f);
  EXPECT_FALSE(
      awaitBounded(w.controller->readCashFinalPrepaymentIntent(done, *quote, w.generation()))
          .has_value());
  const std::optional<LocalCashFinalPrepaymentIntent> intent =
      awaitBounded(w.controller->prepareCashFinalPrepaymentIntent(done, *quote, w.generation()));
  ASSERT_TRUE(intent.has_value());
  const Json request = intent->request().values();
  EXPECT_EQ(member(request, "operation_key"), f);
  EXPECT_EQ(member(request, "payment_no"), handWrittenDocumentReference(f + "-payment"));
  EXPECT_EQ(member(request, "fiscal_operation_key"), handWrittenDocumentReference(f + "-fiscal"));
  const auto read =
      awaitBounded(w.controller->readCashFinalPrepaymentIntent(w.shown(), *quote, w.generation()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->encode(), intent->encode());
  EXPECT_TRUE(awaitBounded(w.controller->applyCashFinalPrepaymentIntent(
      w.shown(), *intent, w.generation(), 0, 2000, 0)));
  EXPECT_EQ(w.journal.world().text(
                QStringLiteral("SELECT count(*) || '' FROM pos_business_payments WHERE "
                               "payment_no = ?"),
                {handWrittenDocumentReference(f + "-payment")}),
            QStringLiteral("1"));
}

// Nothing left to pay: no payment number, fiscal key or recipient even when one is passed, and
// the settlement's context needs neither collection permission.
TEST_F(OriginalBusinessControllerPrepaid, AZeroBalanceIsSettledWithoutCashOrItsPermissions) {
  FinalControllerWorld w(service, 1, 1000);
  w.readyAndPickedUp();
  w.revoke(QStringLiteral("payment.create"));
  w.revoke(QStringLiteral("bill.checkout"));
  const OriginalBusinessOrderView done = w.shown();
  ASSERT_TRUE(w.controller->isCashFinalPrepaymentContextCurrent(done, w.generation()));
  const std::optional<OriginalCashFinalPrepaymentQuote> quote =
      awaitBounded(w.controller->quoteCashFinalPrepayment(done, w.generation()));
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->amountMinor(), 0);
  const std::optional<LocalCashFinalPrepaymentIntent> intent =
      awaitBounded(w.controller->prepareCashFinalPrepaymentIntent(done, *quote, w.generation(),
                                                                  advanceRecipient()));
  ASSERT_TRUE(intent.has_value());
  EXPECT_TRUE(intent->request().zeroBalance());
  const Json request = intent->request().values();
  EXPECT_TRUE(absent(request, "payment_no"));
  EXPECT_TRUE(absent(request, "fiscal_operation_key"));
  EXPECT_TRUE(absent(request, "invoice_recipient"));
  EXPECT_TRUE(awaitBounded(
      w.controller->applyCashFinalPrepaymentIntent(w.shown(), *intent, w.generation())));
}

// A refund of another order whose cash is still to be handed over blocks both the pickup of a
// prepaid order and its settlement, each until that hand-over is confirmed.
TEST_F(OriginalBusinessControllerPrepaid, APendingDeliveryAnywhereBlocksThePickupAndSettlement) {
  FinalControllerWorld w(service, 3, 1000);
  BusinessJournalFixture& f = w.journal;
  // The fixture's own rows go after what the product wrote.
  const auto adoptHead = [&f] {
    f.orders.adopt(f.row(
        f.world().text(QStringLiteral("SELECT operation_key FROM pos_business_operations ORDER BY "
                                      "operation_sequence DESC LIMIT 1"))));
  };
  // Another order of the scope, paid in cash with a tip, refunded twice in tip only.
  adoptHead();
  f.world().core->clock().advance(1000);
  JournalCash cash;
  cash.tipMinor = 200;
  JournalOrderShape shape = JournalOrderShape::numbered("O-2");
  shape.items = Json::array({ordersLine("L1", 5, 1)});
  f.collectCash(f.createOrder(shape), cash);
  // A tip refund of O-2 through the runtime's own act, which opens its delivery.
  const auto refundTip = [&](const QString& number) {
    f.world().core->clock().advance(1000);
    const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
    const OriginalCashRefundQuote quoted = awaitBounded(
        runtime->quoteCashRefund(f.billVersion(QStringLiteral("B-2")), QStringLiteral("P-1"),
                                 Json::array(), QStringLiteral("S-1"), 100));
    const QString key = QStringLiteral("op-refund-R-") + number;
    awaitBounded(runtime->refundCash(quoted.quoteFingerprint(), quoted.expectedVersion(),
                                     std::nullopt, 0, key, QStringLiteral("P-1"),
                                     QStringLiteral("Cold soup"), QStringLiteral("R-") + number,
                                     quoted.selections(), QStringLiteral("S-1"), 100));
    awaitBounded(w.controller->refresh());
    w.settle();
    return key;
  };
  const auto deliver = [&](const QString& key) {
    f.confirmCashDelivery(key);
    awaitBounded(w.controller->refresh());
    w.settle();
  };

  f.world().core->clock().advance(1000);
  ASSERT_TRUE(awaitBounded(w.controller->ready(w.shown())));
  ASSERT_TRUE(w.controller->canCompletePrepaidPickup(w.shown(), w.generation()));
  const QString first = refundTip(QStringLiteral("1"));
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 1);
  EXPECT_FALSE(w.shown().deliveryPending());
  EXPECT_FALSE(w.controller->canCompletePrepaidPickup(w.shown(), w.generation()));
  deliver(first);
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 0);
  ASSERT_TRUE(w.controller->canCompletePrepaidPickup(w.shown(), w.generation()));
  f.world().core->clock().advance(1000);
  ASSERT_TRUE(awaitBounded(w.controller->pickup(w.shown())));
  ASSERT_TRUE(w.controller->isCashFinalPrepaymentContextCurrent(w.shown(), w.generation()));

  const QString second = refundTip(QStringLiteral("2"));
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 1);
  EXPECT_FALSE(w.controller->isCashFinalPrepaymentContextCurrent(w.shown(), w.generation()));
  EXPECT_FALSE(
      awaitBounded(w.controller->quoteCashFinalPrepayment(w.shown(), w.generation())).has_value());
  deliver(second);
  EXPECT_TRUE(w.controller->isCashFinalPrepaymentContextCurrent(w.shown(), w.generation()));
  EXPECT_TRUE(
      awaitBounded(w.controller->quoteCashFinalPrepayment(w.shown(), w.generation())).has_value());
}

// The settlement reads the views' content while only the fulfilment is allowed.
TEST_F(OriginalBusinessControllerPrepaid, TheFulfilmentAloneStillReadsTheMutationContent) {
  FinalControllerWorld w(service, 3, 1000);
  OriginalRuntimeShape fulfilment;
  fulfilment.enabledOperations = {QStringLiteral("order.fulfill")};
  w.factory.session.hold({QStringLiteral("order.update")});
  EXPECT_TRUE(w.factory.make(fulfilment)->mutationContentEnabled());
  w.factory.session.hold({QStringLiteral("order.read")});
  EXPECT_FALSE(w.factory.make(fulfilment)->mutationContentEnabled());
}

}  // namespace
}  // namespace pos::test::controller_prepaid_test
