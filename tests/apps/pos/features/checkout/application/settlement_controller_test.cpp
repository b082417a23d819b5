// The settlement controller against the service double on 127.0.0.1, over a real journal file
// and the real sealed request store: preparation, payment, completion, reconciliation, retry,
// pending wallet payments and the supervised abandon.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/features/checkout/settlement_rig_test.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::awaitTask;

using test::kBills;
using test::kLookup;
using test::kPayments;
const QString kMethods = QStringLiteral("/v2/pos/payment-methods");
// The order id is part of the path, so this constant matches only the test that settles order
// 4800. A slip check on another order needs a path of its own.
const QString kSlip = QStringLiteral("/v2/pos/orders/4800/payment-confirmation-print");

// Answers from its failure field without looking at the staff number or PIN. An approval names
// M001 whatever was typed and grants exactly the permission asked for, so tests choose the verdict
// by setting failure, not by the credentials they pass.
class ScriptedManagerCheck : public PosSupervisedAbandonCheck {
 public:
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    // Recorded before the verdict is chosen, so refused requests are kept too and asked.last() is
    // the latest request in either case.
    asked.append(request.permission);
    PosManagerCheckResult result;
    if (failure == PosManagerCheckFailure::none)
      result.manager = PosVerifiedManager{QStringLiteral("M001"), {request.permission}};
    else
      result.failure = failure;
    co_return result;
  }
  PosManagerCheckFailure failure = PosManagerCheckFailure::none;
  QStringList asked;
};

// Runs a Qt event loop for about ms milliseconds, so that timers, socket events and queued work
// can proceed on this thread; a plain sleep would block them. With 0 it lasts until a zero-length
// timer fires, which is enough for work deferred to the next turn.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Adds the manager check and short helpers to the shared rig fixture. Controllers take their
// options from whatever rig_ holds when they are built, so a test that replaces the rig must do it
// before calling make() or readyFor(). Changes to the rig's shift, clock or faults can also come
// later, and several tests rely on that.
class SettlementControllerTest : public test::SettlementRigTest {
 protected:
  std::unique_ptr<SettlementController> make() {
    SettlementControllerOptions options = rig_->options();
    // Set here and not in the rig, so a test that needs a controller without any manager check
    // builds one directly from rig_->options().
    options.managerCheck = check_;
    return std::make_unique<SettlementController>(std::move(options));
  }

  // Order `id` of 42.30 on party 8801, loaded in the ticket, prepared and ready.
  std::unique_ptr<SettlementController> readyFor(qint64 id, qint64 total = 4230) {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed setup is therefore reported, but the calling test still
    // runs on.
    EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(id, total, 8801)));
    // Set before prepare() so that the order counts as the one shown in the ticket. The payment
    // tests expect the party to be closed and the ticket cleared for such an order, while a draft
    // settled without this reports settlesLoadedOrder as false.
    rig_->cashier->loadedOrderId = id;
    auto controller = make();
    awaitTask(controller->prepare(id));
    EXPECT_EQ(controller->state().phase, SettlementPhase::ready)
        << (controller->state().error ? controller->state().error->code().toStdString() : "");
    return controller;
  }

  // Returns a copy, so the result stays valid when the controller replaces its state. An unknown
  // id marks the test as failed and yields a default method instead of stopping it.
  static CheckoutPaymentMethod methodOf(const SettlementController& controller, qint64 id) {
    for (const auto& method : controller.state().methods)
      if (method.id == id) return method;
    ADD_FAILURE() << "no method " << id;
    return {};
  }

  // Without an error this is an empty string, so a comparison with an expected code fails cleanly
  // instead of reading an empty optional.
  static QString code(const SettlementController& controller) {
    return controller.state().error ? controller.state().error->code() : QString();
  }

  // Asks the journal itself and not the controller, so it shows what has been stored on disk and
  // what a controller built later would find for this order.
  std::optional<CollectionCommand> unresolved(qint64 orderId) {
    return awaitTask(rig_->home.journal->findUnresolved(orderId, rig_->scope(), {}));
  }

  // The amount is decimal text as a cashier types it: "50.00" reaches the service as 5000 minor
  // units. The call returns only once pay() has finished, so a fault meant for this payment must
  // be scripted beforehand.
  void payCash(SettlementController& controller, const char* received) {
    controller.selectMethod(methodOf(controller, PosServiceDouble::kCashMethodId));
    controller.updateCashReceived(QString::fromUtf8(received));
    awaitTask(controller.pay());
  }

  // Another terminal's payment of the whole due of the controller's bill, under its own key.
  void payElsewhere(const SettlementController& controller) {
    // Goes straight to the repository and past the journal, so unresolved() does not see this
    // payment. The controller must already hold an order and a bill, since both are read without a
    // check. The key is built from the bill id, for example pos-payment-elsewhere-12 for bill 12,
    // so a second call for the same bill would repeat it.
    CollectionCommand other;
    other.key = QStringLiteral("pos-payment-elsewhere-%1").arg(controller.state().bill->id);
    other.scope = rig_->scope();
    other.orderId = controller.state().order->id;
    other.billId = controller.state().bill->id;
    other.targetType = CollectionTargetType::settlementBill;
    other.shiftId = shiftId_;
    other.method = methodOf(controller, PosServiceDouble::kCardMethodId);
    other.amountMinor = controller.state().bill->dueMinor();
    other.currency = QStringLiteral("EUR");
    const auto answer = awaitTask(rig_->repository->createOriginalPayment(
        CollectionRequest::original(other, std::nullopt, PosServiceDouble::kTerminalId)));
    // In a helper, ASSERT leaves only the helper. The calling test continues, with the failure
    // recorded.
    ASSERT_TRUE(answer.isSuccess());
  }

  // What the journal row of `key` keeps in place of its sealed request once it is resolved,
  // and whether it is resolved.
  std::pair<Json, bool> resolvedRecord(const QString& key) {
    // The key is captured by copy, so the query does not depend on how long the caller's reference
    // lives. A row counts as resolved only when it has an acknowledgement time and no longer holds
    // its order as active; either condition alone gives false.
    return awaitTask(rig_->home.database->run([key](PosSqlConnection& c) {
      const auto rows =
          c.select(QStringLiteral("SELECT sealed_request, acknowledged_at IS NOT NULL "
                                  "AND active_order IS NULL FROM "
                                  "pos_collection_commands WHERE command_key = ?"),
                   {key});
      // A missing row gives an empty object and false. Text that is not a JSON object is likewise
      // turned into an empty object below, so the callers' value() lookups fall back to their
      // defaults instead of throwing.
      if (rows.empty()) return std::make_pair(Json::object(), false);
      const QString text = std::get<QString>(rows.front().at(0));
      Json record = posParseJson(text.toUtf8()).value_or(Json::object());
      if (!record.is_object()) record = Json::object();
      return std::make_pair(record, std::get<qint64>(rows.front().at(1)) != 0);
    }));
  }

  // The index counts the payment requests since the last clearRequests(), starting at 0. That many
  // requests must have arrived, because at() does not accept an index out of range.
  QString sentKey(int index = 0) const {
    return QString::fromUtf8(service_.requestsTo(kPayments).at(index).header("Idempotency-Key"));
  }

  // Shared with the controllers that make() builds, so setting failure here changes the next
  // verdict of a controller that already exists.
  std::shared_ptr<ScriptedManagerCheck> check_ = std::make_shared<ScriptedManagerCheck>();
};

TEST_F(SettlementControllerTest, FullCashPaymentCompletesOnceAndClearsTheTicket) {
  auto controller = readyFor(4201);
  const qint64 billId = controller->state().bill->id;
  payCash(*controller, "50.00");
  ASSERT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  // The tender of 5000 less the due 4230 leaves 770.
  EXPECT_EQ(controller->state().changeMinor, 770);
  EXPECT_EQ(controller->state().paidWith, "Cash");

  const auto sent = service_.requestsTo(kPayments);
  ASSERT_EQ(sent.size(), 1);
  const QString key = QString::fromUtf8(sent[0].header("Idempotency-Key"));
  // The anchored pattern must match the whole key, so extra text at either end fails. The key has
  // to carry the bill id and the amount in minor units, followed by 22 characters that need no
  // escaping in a header.
  EXPECT_TRUE(
      QRegularExpression(QRegularExpression::anchoredPattern(
                             QStringLiteral("pos-payment-%1-1-4230-[A-Za-z0-9_-]{22}").arg(billId)))
          .match(key)
          .hasMatch())
      << key.toStdString();
  const Json body = *posParseJson(sent[0].body);
  // The allocation is what the bill is credited with, 4230, while the received amount is the whole
  // tender, 5000. Mixing them up would record the change as paid.
  EXPECT_EQ(body["allocations"][0]["amount_minor"], 4230);
  EXPECT_EQ(body["received_amount_minor"], 5000);
  EXPECT_FALSE(unresolved(4201));
  // One turn of the event loop lets the deferred table refresh happen. Without it the list below
  // would be compared before its last entry arrives.
  spin(0);
  // The whole list is compared, so order and repetition matter: the unpaid facts from preparation,
  // the paid facts after the payment, the party closed before the ticket is cleared, then the
  // refreshes. A second clearing or closing would fail here.
  EXPECT_EQ(rig_->cashier->events,
            (QStringList{QStringLiteral("bill-facts %1 0/4230").arg(billId),
                         QStringLiteral("bill-facts %1 4230/4230").arg(billId), "close-party 4201",
                         "clear-ticket 4201 A4201", "refresh-tables", "refresh-tables"}));
  EXPECT_EQ(rig_->printedOrders, QList<qint64>{4201});
}

TEST_F(SettlementControllerTest, AnswerWithoutCashFiguresTakesTheChangeFromTheTender) {
  auto controller = readyFor(4202);
  const qint64 billId = controller->state().bill->id;
  // The receipt agrees with the command on amount, method and currency but has no received or
  // change figure. The controller must then work out the change itself, 5000 - 4230 = 770.
  const QByteArray receipt =
      QStringLiteral(R"({"id":880,"status":"succeeded","amount_minor":4230,)"
                     R"("payment_method_id":1,"currency":"EUR","meal_amount_minor":4230,)"
                     R"("tip_amount_minor":0,"refunded_minor":0})")
          .toUtf8();
  // errorBody sets a status and a body, and here it carries a 201 success. The scripted answer
  // replaces the double's own handling, so no payment is recorded against the bill.
  service_.scriptFault("POST", kPayments, PosDoubleFault::errorBody(201, receipt));
  payCash(*controller, "50.00");
  ASSERT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  EXPECT_EQ(controller->state().changeMinor, 770);
  // The service did not take the money here, so the bill still owes it: neither the ticket nor
  // the party is touched, and the tables are refreshed on the next turn only.
  EXPECT_FALSE(rig_->cashier->events.contains("close-party 4202"));
  EXPECT_FALSE(rig_->cashier->events.contains("refresh-tables"));
  spin(0);
  EXPECT_EQ(rig_->cashier->events.last(), "refresh-tables");
  // One entry comes from the preparation and one from reading the bill again after the payment.
  // Both say 0 paid, because the bill at the service has not changed.
  EXPECT_EQ(rig_->cashier->events.count(QStringLiteral("bill-facts %1 0/4230").arg(billId)), 2);
}

// Each row breaks one precondition and names the code that preparation must end with. The count of
// bill requests shows how far it got: a stop after a bill was made is acceptable only where the
// row says so.
TEST_F(SettlementControllerTest, PreparationStopsBeforeAnythingIsCreated) {
  struct Case {
    const char* name;
    // Runs after the default order 4300 has been stored, so a row can overwrite that order, change
    // the rig or script a fault before the controller is built.
    pos::test::TestFunction<void(PosServiceDouble&, test::SettlementRig&)> setUp;
    const char* code;
    // True only for the empty method list, where the bill is requested before preparation fails.
    // The other rows must stop without asking for a bill.
    bool billCreated;
  };
  const Case cases[] = {
      {"no shift", [](PosServiceDouble&, test::SettlementRig& rig) { rig.shift->shiftId = 0; },
       "SHIFT_REQUIRED", false},
      {"no methods",
       [](PosServiceDouble& service, test::SettlementRig&) {
         service.scriptFault("GET", kMethods, PosDoubleFault::errorBody(200, R"({"items":[]})"));
       },
       "NO_PAYMENT_METHODS", true},
      {"an unresolved adjustment",
       [](PosServiceDouble&, test::SettlementRig& rig) {
         BillAdjustmentCommand::Fields fields{QStringLiteral("pos-bill-adjust-x"),
                                              rig.scope(),
                                              4300,
                                              1,
                                              5,
                                              4230,
                                              100,
                                              QStringLiteral("EUR"),
                                              QStringLiteral("discount"),
                                              QStringLiteral("r")};
         // An exception from the journal is reported with its message under this row's name, and
         // the remaining rows still run.
         try {
           awaitTask(rig.adjustments->prepare(
               BillAdjustmentCommand(fields).withSealedRecovery(QStringLiteral("sealed"))));
         } catch (const PosError& error) {
           ADD_FAILURE() << error.message().toStdString();
         }
       },
       "BILL_ADJUSTMENT_UNCONFIRMED", false},
      {"a paid order without a bill to continue",
       [](PosServiceDouble& service, test::SettlementRig&) {
         // The replacement works on literal text. If the helper wrote the field with other
         // spacing, nothing would be replaced, the order would stay unpaid and the row would fail.
         service.putOrder(
             test::settlementOrderJson(4300, 4230, 0)
                 .replace(R"("payment_status":"unpaid")", R"("payment_status":"paid")"));
       },
       "BILL_NOT_PAYABLE", false},
      // What the service asks for must be what its lines and benefits make: nothing is charged
      // otherwise.
      {"an order whose discount never reached its total",
       [](PosServiceDouble& service, test::SettlementRig&) {
         // The single line makes 4230 and the fixed price line takes off 600, so the parts come to
         // 3630 while the order still asks for 4230.
         service.putOrder(test::settlementOrderJson(
             4300, 4230, 0,
             R"(,"items":[{"id":1,"total_minor":4230}],)"
             R"("price_lines":[{"line_type":"fixed","amount_minor":-600}])"));
       },
       "BILL_FIGURES_DISAGREE", false},
      {"an open bill whose adjustment never reached its total",
       [](PosServiceDouble& service, test::SettlementRig&) {
         // The bill facts tie the order to an open bill, so preparation continues with bill 4390
         // and creates none. Its item of 4230 and adjustment of -600 make 3630, against a stated
         // total of 4230.
         service.putOrder(test::settlementOrderJson(
             4300, 4230, 0, R"(,"bill_facts":[{"id":4390,"status":"open"}])"));
         service.putBill(R"({"id":4390,"bill_no":"B4390","status":"open","split_mode":"none",)"
                         R"("currency":"EUR","order_ids":[4300],"total_minor":4230,"paid_minor":0,)"
                         R"("items":[{"id":1,"order_id":4300,"amount_minor":4230}],)"
                         R"("adjustments":[{"id":2,"amount_minor":-600}],"payers":[]})");
       },
       "BILL_FIGURES_DISAGREE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    service_.clearFaults();
    // The request log outlives each row, so it is emptied here; otherwise the bill count below
    // would include requests from earlier rows.
    service_.clearRequests();
    QTemporaryDir folder;
    // A new folder means an empty journal, so the adjustment left unresolved by one row cannot
    // stop the next one. make() reads rig_, so this has to come before it.
    rig_ = std::make_unique<test::SettlementRig>(folder.path(), service_, shiftId_);
    // Stored again for each row, because an earlier row may have replaced order 4300 with a paid
    // or inconsistent one.
    ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(4300, 4230, 0)));
    c.setUp(service_, *rig_);
    auto controller = make();
    awaitTask(controller->prepare(4300));
    EXPECT_EQ(controller->state().phase, SettlementPhase::failed);
    EXPECT_EQ(code(*controller), c.code);
    EXPECT_EQ(service_.requestsTo(kBills).size(), c.billCreated ? 1 : 0);
    if (QString::fromUtf8(c.code) == "BILL_ADJUSTMENT_UNCONFIRMED") {
      EXPECT_TRUE(controller->state().pendingBillAdjustment);
    }
    if (QString::fromUtf8(c.code) == "BILL_FIGURES_DISAGREE") {
      // The disputed bill is kept out of the state, so nothing can be charged from its figures.
      EXPECT_FALSE(controller->state().bill);
      // The cashier reads why in her language, never the text's key.
      for (const char* lang : {"en", "zh-CN"})
        EXPECT_FALSE(settlementFailureText(QString::fromLatin1(lang), *controller->state().error)
                         .contains(QStringLiteral("bill_figures")))
            << lang;
    }
  }
}

TEST_F(SettlementControllerTest, AmbiguousBillCreationFindsTheBillOnReload) {
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(4400, 1500, 0)));
  service_.scriptFault("POST", kBills, PosDoubleFault::dropAfterActing());
  auto controller = make();
  awaitTask(controller->prepare(4400));
  ASSERT_EQ(controller->state().phase, SettlementPhase::ready) << code(*controller).toStdString();
  EXPECT_EQ(controller->state().bill->totalMinor, 1500);
  // The service created the bill although its answer was lost. A blind second creation would raise
  // this count to 2.
  EXPECT_EQ(service_.actedCount(kBills), 1);
}

TEST_F(SettlementControllerTest, DraftIsSubmittedOnceAcrossTwoRuns) {
  rig_->draft->orderId = 4500;
  rig_->draft->orderJson = test::settlementOrderJson(4500, 2000, 0);
  SettlementControllerOptions options = rig_->options();
  auto journal = rig_->adjustments;
  // The counter is held by a shared pointer so that it stays a single count even if the function
  // object is copied.
  auto calls = std::make_shared<int>(0);
  options.pendingAdjustment =
      [journal, calls](qint64 orderId, QString scope,
                       QList<qint64> ids) -> QCoro::Task<std::optional<BillAdjustmentCommand>> {
    // The lambda contains no co_await or co_return, so it is a plain function: this exception
    // leaves the call itself and is not stored in a returned task. Only the first call fails;
    // later ones reach the real journal.
    if (++*calls == 1) throw PosStateError(QStringLiteral("database busy"));
    return journal->findUnresolved(orderId, scope, ids);
  };
  SettlementController controller(std::move(options));
  awaitTask(controller.prepare(0));
  ASSERT_EQ(controller.state().phase, SettlementPhase::ready) << code(controller).toStdString();
  // prepare() was called once and the adjustment lookup failed once, yet preparation reached
  // ready. The draft must not be submitted again on the way, or the kitchen would get the same
  // lines twice.
  EXPECT_EQ(rig_->draft->submissions, 1);
  EXPECT_EQ(controller.state().order->id, 4500);
  EXPECT_FALSE(controller.state().settlesLoadedOrder);

  rig_->draft->refuse = true;
  SettlementController refused(rig_->options());
  awaitTask(refused.prepare(0));
  EXPECT_EQ(code(refused), "ORDER_SUBMIT_FAILED");
  // The code names the failed step in general, while the message carries the draft's own reason
  // through to the cashier.
  EXPECT_EQ(refused.state().error->messageKey(), "Kitchen closed");
}

// A draft submitted for payment and left unpaid: once the dialog goes, the ticket is handed
// the order the draft became, so those lines are never sent again; a settlement of a loaded
// order hands nothing on.
TEST_F(SettlementControllerTest, ADraftLeftUnpaidIsShownAsItsOrderWhenTheSettlementEnds) {
  rig_->draft->orderId = 4501;
  rig_->draft->orderJson = test::settlementOrderJson(4501, 2000, 0);
  rig_->cashier->draftOrderId = 4501;
  auto controller = make();
  awaitTask(controller->prepare(0));
  ASSERT_EQ(controller->state().phase, SettlementPhase::ready) << code(*controller).toStdString();
  controller->dispose();
  // The exact list shows that handing over the order is the one event recorded, from preparation
  // to disposal.
  EXPECT_EQ(rig_->cashier->events, QStringList{"show-order 4501 4501"});

  rig_->cashier->events.clear();
  auto loaded = readyFor(4202);
  loaded->dispose();
  // Only the hand-over is looked for, because preparing a loaded order records other events of its
  // own, such as its bill facts.
  EXPECT_TRUE(rig_->cashier->events.filter("show-order").isEmpty());
}

TEST_F(SettlementControllerTest, RefusalAcknowledgesAndReturnsToReady) {
  auto controller = readyFor(4600);
  service_.scriptFault("POST", kPayments,
                       PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR"})"));
  payCash(*controller, "42.30");
  EXPECT_EQ(controller->state().phase, SettlementPhase::ready);
  EXPECT_EQ(code(*controller), "VALIDATION_ERROR");
  EXPECT_FALSE(unresolved(4600));
  // A new attempt is a new payment under a new key.
  service_.clearRequests();
  // The method and the 42.30 are still in the state from the first attempt, so pay() needs no new
  // input. The scripted refusal was used up by the first request.
  awaitTask(controller->pay());
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded);
}

TEST_F(SettlementControllerTest, MismatchedReceiptKeepsTheCommandUnresolved) {
  auto controller = readyFor(4610);
  service_.scriptMismatchedReceipts();
  payCash(*controller, "42.30");
  // The service answered, but its receipt does not agree with the command. That proves neither
  // success nor refusal, so the command has to stay in the journal; dropping it could lead to a
  // second charge.
  EXPECT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  EXPECT_EQ(code(*controller), "COLLECTION_FACT_MISMATCH");
  EXPECT_TRUE(unresolved(4610));
}

TEST_F(SettlementControllerTest, StorageFailureBeforeSendingIsLocal) {
  auto controller = readyFor(4620);
  rig_->shift->shiftId = 0;  // the command cannot be bound to a shift: nothing is journalled
  payCash(*controller, "42.30");
  EXPECT_EQ(controller->state().phase, SettlementPhase::ready);
  EXPECT_EQ(code(*controller), "COLLECTION_STORAGE_UNAVAILABLE");
  // The cashier must learn that no money moved, because this case differs from a lost answer:
  // trying again is a fresh start and needs no reconciliation.
  EXPECT_EQ(settlementFailureText("en", *controller->state().error),
            "Not saved on this terminal. Nothing was sent; try again.");
  // Two languages giving the same text would mean that both had fallen back to a common one.
  EXPECT_NE(settlementFailureText("es", *controller->state().error),
            settlementFailureText("zh-TW", *controller->state().error));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  EXPECT_FALSE(unresolved(4620));
}

TEST_F(SettlementControllerTest, LostAnswerIsReconciledByItsKey) {
  auto controller = readyFor(4700);
  service_.scriptFault("POST", kPayments, PosDoubleFault::dropAfterActing());
  payCash(*controller, "42.30");
  ASSERT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  // The payment was taken once, and the single lookup by key found it. Success therefore comes
  // from the service's record and not from sending again.
  EXPECT_EQ(service_.actedCount(kPayments), 1);
  EXPECT_EQ(service_.requestsTo(kLookup).size(), 1);
  EXPECT_FALSE(unresolved(4700));
}

TEST_F(SettlementControllerTest, RetryWhoseLookupFindsThePaymentSendsNothing) {
  auto controller = readyFor(4710);
  service_.scriptFault("POST", kPayments, PosDoubleFault::dropAfterActing());
  // Both faults are needed: the payment is recorded but its answer is lost, and the lookup that
  // would prove it fails as well. Each fault serves one request, so the lookup made by the retry
  // gets a real answer.
  service_.scriptFault("GET", kLookup, PosDoubleFault::closeWithoutAnswer());
  payCash(*controller, "42.30");
  // The lookup failed too: the send's own failure stays.
  ASSERT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  EXPECT_EQ(controller->state().error->kind(), CheckoutFailureKind::reconciliationRequired);
  awaitTask(controller->retryOriginal());
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  // The retry looks up the key before sending. It found the payment, so the first request remains
  // the only one.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  EXPECT_FALSE(unresolved(4710));
}

TEST_F(SettlementControllerTest, RetryAfterAShiftChangeSendsNothing) {
  auto controller = readyFor(4720);
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  payCash(*controller, "42.30");
  ASSERT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  // Changed after the command was journalled under the old shift. The command is bound to that
  // shift, so the retry may look it up but must not send it now.
  rig_->shift->shiftId = shiftId_ + 100;
  awaitTask(controller->retryOriginal());
  EXPECT_EQ(code(*controller), "ORIGINAL_COLLECTION_RETRY_UNAVAILABLE");
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  // Neither proven nor to be sent in this shift: a manager may abandon it.
  EXPECT_EQ(controller->state().abandonableKey, sentKey());
  rig_->shift->shiftId = shiftId_;
  awaitTask(controller->retryOriginal());  // the same key, the same body, sent once more
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  const auto sent = service_.requestsTo(kPayments);
  ASSERT_EQ(sent.size(), 2);
  // Key and body must both be identical. The service recognises a repeated payment by its key, and
  // the same key with another body is the kind of request it can refuse as a reused key.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, sent[1].body);
}

TEST_F(SettlementControllerTest, UnresolvedCommandTakesOverPreparation) {
  auto first = readyFor(4730);
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  payCash(*first, "42.30");
  ASSERT_EQ(first->state().phase, SettlementPhase::reconciliationRequired);
  first.reset();  // the dialog closes; the command stays journalled

  service_.clearRequests();
  auto second = make();
  awaitTask(second->prepare(4730));
  EXPECT_EQ(second->state().phase, SettlementPhase::reconciliationRequired);
  // The choice is narrowed to the method of the journalled command, so the cashier cannot start a
  // different payment while the first is unproven.
  EXPECT_EQ(second->state().methods.size(), 1);
  EXPECT_EQ(second->state().selectedMethod->id, PosServiceDouble::kCashMethodId);
  EXPECT_EQ(service_.requestsTo(kLookup).size(), 1);  // reconciled at once
  // No bill is requested: the pending command is dealt with before any new settlement is prepared.
  EXPECT_TRUE(service_.requestsTo(kBills).isEmpty());
  awaitTask(second->retryOriginal());
  EXPECT_EQ(second->state().phase, SettlementPhase::succeeded);
  EXPECT_FALSE(unresolved(4730));
}

TEST_F(SettlementControllerTest, PendingWalletPaymentCompletesWhenTheCustomerPays) {
  auto controller = readyFor(4800);
  controller->selectMethod(methodOf(*controller, PosServiceDouble::kWalletMethodId));
  awaitTask(controller->pay());
  ASSERT_EQ(controller->state().phase, SettlementPhase::awaitingPayment);
  EXPECT_TRUE(SettlementController::anyInFlight());
  // The slip is requested separately from pay(), so the test waits for it in steps of 10 ms, for
  // about 500 ms at most, and goes on as soon as it arrives.
  for (int i = 0; i < 50 && service_.requestsTo(kSlip).isEmpty(); ++i) spin(10);
  EXPECT_EQ(service_.requestsTo(kSlip).size(), 1);  // the slip prints once by itself
  // Leaves time for the controller's own timers while the customer has not paid. The phase must
  // not move on time alone.
  spin(120);
  EXPECT_EQ(controller->state().phase, SettlementPhase::awaitingPayment);
  ASSERT_TRUE(service_.settlePendingPayment(controller->state().pendingReceipt->id));
  // Nothing tells the controller directly that the payment was settled; it has to notice while the
  // event loop runs. The wait ends after 50 steps of 20 ms, about one second.
  for (int i = 0; i < 50 && controller->state().phase != SettlementPhase::succeeded; ++i) spin(20);
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded);
  EXPECT_FALSE(unresolved(4800));
  EXPECT_FALSE(SettlementController::anyInFlight());
}

TEST_F(SettlementControllerTest, PendingPaymentReplacedByAnotherIdReconciles) {
  auto controller = readyFor(4810);
  controller->selectMethod(methodOf(*controller, PosServiceDouble::kWalletMethodId));
  awaitTask(controller->pay());
  ASSERT_EQ(controller->state().phase, SettlementPhase::awaitingPayment);
  // A non-zero id means that the double did put another payment in place of the one being watched.
  ASSERT_NE(service_.replacePendingPayment(controller->state().pendingReceipt->id), 0);
  for (int i = 0; i < 50 && controller->state().phase == SettlementPhase::awaitingPayment; ++i)
    spin(20);
  EXPECT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  EXPECT_EQ(code(*controller), "PAYMENT_STATUS_UNKNOWN");
  // A payment under another id does not prove this command, so the command stays pending instead
  // of being completed or dropped.
  EXPECT_TRUE(unresolved(4810));
}

TEST_F(SettlementControllerTest, PendingPaymentFoundByReconciliationReturnsToTheQrView) {
  auto controller = readyFor(4820);
  controller->selectMethod(methodOf(*controller, PosServiceDouble::kWalletMethodId));
  service_.scriptFault("POST", kPayments, PosDoubleFault::dropAfterActing());
  awaitTask(controller->pay());
  ASSERT_EQ(controller->state().phase, SettlementPhase::awaitingPayment)
      << code(*controller).toStdString();
  // The pending payment was found by lookup and not in the answer to the send. Its QR payload must
  // come with it, or the customer would have nothing to scan.
  EXPECT_FALSE(controller->state().pendingReceipt->qrPayload.isEmpty());
  // It expires when the clock passes the payment's expiry.
  rig_->now = rig_->now.addSecs(3600);
  for (int i = 0; i < 50 && controller->state().phase == SettlementPhase::awaitingPayment; ++i)
    spin(20);
  EXPECT_EQ(code(*controller), "PAYMENT_LINK_EXPIRED");
}

TEST_F(SettlementControllerTest, AbandonNeedsAnotherManagerAndLeavesTheOrderPayable) {
  auto first = readyFor(4900);
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  payCash(*first, "42.30");
  ASSERT_EQ(first->state().phase, SettlementPhase::reconciliationRequired);
  // Copied now, because the command leaves the state once it is abandoned and the last check still
  // needs the old key.
  const QString oldKey = first->state().collectionCommand->key;
  // The request's key is gone from the vault: the command can be neither proven nor sent.
  for (const QString& reference : rig_->home.vault->held())
    awaitTask(rig_->home.vault->remove(reference));
  awaitTask(first->retryOriginal());
  ASSERT_EQ(code(*first), "ORIGINAL_COLLECTION_UNRECOVERABLE");
  ASSERT_EQ(first->state().abandonableKey, oldKey);

  // Built without a manager check, which must not count as approval: the row has to survive the
  // abandon below, even with credentials that are accepted elsewhere.
  SettlementControllerOptions unchecked = rig_->options();
  SettlementController withoutCheck(std::move(unchecked));
  awaitTask(withoutCheck.prepare(4900));
  // The retry takes this controller through the same step as the first one, so that the missing
  // check is what keeps the row in place.
  awaitTask(withoutCheck.retryOriginal());
  awaitTask(withoutCheck.abandonUnrecoverable("M001", "123456"));
  EXPECT_TRUE(unresolved(4900));

  check_->failure = PosManagerCheckFailure::sameStaff;
  awaitTask(first->abandonUnrecoverable("S001", "123456"));
  EXPECT_EQ(code(*first), "PERMISSION_DENIED");
  EXPECT_TRUE(unresolved(4900));

  check_->failure = PosManagerCheckFailure::none;
  awaitTask(first->abandonUnrecoverable("M001", "123456"));
  // The abandon must ask for a named permission; a manager's valid PIN alone is not the condition.
  EXPECT_EQ(check_->asked.last(), "payment.create");
  EXPECT_FALSE(unresolved(4900));
  ASSERT_EQ(first->state().phase, SettlementPhase::ready) << code(*first).toStdString();
  service_.clearRequests();
  payCash(*first, "42.30");
  EXPECT_EQ(first->state().phase, SettlementPhase::succeeded);
  // The new payment needs its own key. Under the old one the service could treat it as a repeat of
  // the abandoned request.
  EXPECT_NE(QString::fromUtf8(service_.requestsTo(kPayments)[0].header("Idempotency-Key")), oldKey);
}

TEST_F(SettlementControllerTest, PrepareIsIgnoredWhileTheServiceHoldsTheAnswer) {
  auto controller = readyFor(4950);
  service_.scriptFault("POST", kPayments, PosDoubleFault::actThenHold());
  controller->selectMethod(methodOf(*controller, PosServiceDouble::kCardMethodId));
  // Started but not awaited, so that the test can act while the payment is still under way. The
  // task is kept and awaited further down.
  auto paying = controller->pay();
  for (int i = 0; i < 100 && service_.heldCount() == 0; ++i) spin(10);
  ASSERT_EQ(service_.actedCount(kPayments), 1);  // the money is taken, the answer waits
  ASSERT_EQ(controller->state().phase, SettlementPhase::submitting);
  EXPECT_TRUE(SettlementController::anyInFlight());
  // A second preparation at this point must change nothing. Restarting would lose track of a
  // payment that the service has already taken.
  awaitTask(controller->prepare(4950));
  EXPECT_EQ(controller->state().phase, SettlementPhase::submitting);
  // The answer has to be released before the task is awaited, because pay() cannot finish while
  // the double holds it.
  service_.releaseHeld();
  awaitTask(std::move(paying));
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded);
  EXPECT_EQ(controller->state().changeMinor, 0);
  // The answer came late but was not lost, so there was nothing to look up.
  EXPECT_TRUE(service_.requestsTo(kLookup).isEmpty());
}

// Sent again after a lost answer, the same request ends only when the service refuses it for
// good: the row is resolved as refused (its refusal kept, its key forgotten) and the refusal is
// shown. Every other answer keeps it pending under its key until it is proven. The first send
// follows the same rule.
TEST_F(SettlementControllerTest, APaymentEndsOnlyOnADefiniteRefusal) {
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;  // none: the bill was paid elsewhere meanwhile
    bool ended;
    const char* code;       // the refusal shown when it ended
    bool abandonableAgain;  // sent again, the answer will never change
  };
  auto refusal = [](int status, const char* code) {
    return PosDoubleFault::errorBody(
        status, QByteArray(R"({"code":")") + code + R"(","message":"Refused here."})");
  };
  const Case cases[] = {
      {"409 bill not payable (the double's own)", std::nullopt, true, "BILL_NOT_PAYABLE", false},
      {"409 bill not payable", refusal(409, "BILL_NOT_PAYABLE"), true, "BILL_NOT_PAYABLE", false},
      {"403", refusal(403, "PERMISSION_DENIED"), true, "PERMISSION_DENIED", false},
      {"404", refusal(404, "NOT_FOUND"), true, "NOT_FOUND", false},
      {"422", refusal(422, "VALIDATION_ERROR"), true, "VALIDATION_ERROR", false},
      {"status 0", PosDoubleFault::closeWithoutAnswer(), false, "", false},
      {"408", refusal(408, "TIMEOUT"), false, "", false},
      {"500", refusal(500, "INTERNAL"), false, "", false},
      {"503 without a body", PosDoubleFault::answer(503, "text/plain", "busy"), false, "", false},
      {"malformed answer", PosDoubleFault::malformedJson(), false, "", false},
      {"409 without a code", PosDoubleFault::errorBody(409, "{}"), false, "", false},
      {"409 still processing", refusal(409, "IDEMPOTENCY_REQUEST_PROCESSING"), false, "", false},
      {"422 key reused", refusal(422, "IDEMPOTENCY_KEY_REUSED"), false, "", true},
      {"409 the service's shift changed", refusal(409, "PAYMENT_COLLECTION_CONTEXT_CHANGED"), false,
       "", true},
  };
  // Each run uses a new order and so a new bill, since the earlier ones end up paid or refused.
  // The 14 rows run twice and take the ids 5001 to 5028, clear of the orders in the other tests.
  qint64 orderId = 5000;
  for (const Case& c : cases) {
    for (const bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (again ? ", sent again" : ", first send"));
      service_.clearFaults();
      service_.clearRequests();
      ++orderId;
      // An order of its own bill, outside any table party.
      ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(orderId, 4230, 0)));
      auto controller = make();
      awaitTask(controller->prepare(orderId));
      ASSERT_EQ(controller->state().phase, SettlementPhase::ready);
      const qint64 billId = controller->state().bill->id;
      if (again) {
        // The first send gets no answer and leaves a pending command. This fault is used up before
        // the row's own one is scripted, so the row's answer meets the second send.
        service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
        payCash(*controller, "42.30");
        ASSERT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired)
            << code(*controller).toStdString();
      }
      if (c.fault) {
        service_.scriptFault("POST", kPayments, *c.fault);
      } else {
        payElsewhere(*controller);
      }
      if (again) {
        awaitTask(controller->retryOriginal());
      } else {
        payCash(*controller, "42.30");
      }
      // The last request is the controller's latest send. The first one may be the payment made
      // elsewhere, which has a different key.
      const QString key = sentKey(service_.requestsTo(kPayments).size() - 1);
      if (c.ended) {
        // After a refused first send the prepared bill is still there and the cashier can pay
        // again. After a refused retry the settlement ends as failed.
        EXPECT_EQ(controller->state().phase,
                  again ? SettlementPhase::failed : SettlementPhase::ready);
        EXPECT_EQ(code(*controller), c.code);
        EXPECT_FALSE(controller->state().abandonableKey);
        EXPECT_FALSE(unresolved(orderId));
        const auto [record, resolved] = resolvedRecord(key);
        EXPECT_TRUE(resolved);
        EXPECT_EQ(record.value("outcome", ""), "refused");
        EXPECT_EQ(record.value("code", ""), c.code);
        EXPECT_EQ(record.value("staff_no", ""), PosServiceDouble::kStaffNo);
        // With the row resolved, its sealing key must be gone as well; otherwise keys would pile
        // up in the vault.
        EXPECT_TRUE(rig_->home.vault->held().isEmpty());
        // A refused command must leave no payment behind. The single payment in the row without a
        // fault is the one made elsewhere.
        EXPECT_EQ(service_.paymentCountForBill(billId), c.fault ? 0 : 1);
        continue;
      }
      EXPECT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
      // The abandon is offered only when a retry meets an answer that repeating cannot change. The
      // same answer to a first send leaves the command pending without the offer.
      EXPECT_EQ(controller->state().abandonableKey.has_value(), again && c.abandonableAgain);
      ASSERT_TRUE(unresolved(orderId));
      // The pending row must keep the key that was sent, since the later lookup and retry can find
      // the payment under no other.
      EXPECT_EQ(unresolved(orderId)->key, key);
      // Proven at last, under the same key and body, with one payment at the service.
      service_.clearFaults();
      awaitTask(controller->retryOriginal());
      EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded)
          << code(*controller).toStdString();
      const auto sent = service_.requestsTo(kPayments);
      for (const auto& request : sent) {
        EXPECT_EQ(request.header("Idempotency-Key"), key.toUtf8());
        EXPECT_EQ(request.body, sent[0].body);
      }
      // However many times the request was sent, the shared key makes it one payment.
      EXPECT_EQ(service_.paymentCountForBill(billId), 1);
      EXPECT_FALSE(unresolved(orderId));
      EXPECT_TRUE(rig_->home.vault->held().isEmpty());
    }
  }
}

// The lookup needs no shift: a payment the service holds completes after the shift changed.
TEST_F(SettlementControllerTest, AfterAShiftChangeTheLookupStillProvesThePayment) {
  auto controller = readyFor(5200);
  service_.scriptFault("POST", kPayments, PosDoubleFault::dropAfterActing());
  service_.scriptFault("GET", kLookup, PosDoubleFault::closeWithoutAnswer());
  payCash(*controller, "42.30");
  ASSERT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  // The shift is opened at the service and then given to the rig, so both sides agree on the new
  // one and only the journalled command belongs to the old.
  const qint64 next = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  rig_->shift->shiftId = next;
  awaitTask(controller->retryOriginal());
  EXPECT_EQ(controller->state().phase, SettlementPhase::succeeded)
      << code(*controller).toStdString();
  // Success with a single payment request shows that the lookup proved the payment and that
  // nothing was sent in the new shift.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  EXPECT_FALSE(unresolved(5200));
}

// After a restart in another shift, a payment the service never recorded can be neither
// proven nor sent again: the abandon is offered at once, records both staff members and the
// time, and the order takes a new payment in the new shift.
TEST_F(SettlementControllerTest, ARestartInAnotherShiftOffersTheAbandonAtOnce) {
  auto first = readyFor(5300);
  const qint64 billId = first->state().bill->id;
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  payCash(*first, "42.30");
  ASSERT_EQ(first->state().phase, SettlementPhase::reconciliationRequired);
  // Read before the request log is cleared below, and before the controller that sent it goes
  // away.
  const QString oldKey = sentKey();
  first.reset();

  const qint64 next = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  rig_->shift->shiftId = next;
  service_.clearRequests();
  auto second = make();
  awaitTask(second->prepare(5300));
  ASSERT_EQ(second->state().phase, SettlementPhase::reconciliationRequired);
  EXPECT_EQ(second->state().abandonableKey, oldKey);
  EXPECT_EQ(service_.requestsTo(kLookup).size(), 1);
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());

  // One second of slack on each side keeps the comparison valid if the stored time is cut to whole
  // seconds.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  awaitTask(second->abandonUnrecoverable("M001", "123456"));
  EXPECT_FALSE(unresolved(5300));
  const auto [record, resolved] = resolvedRecord(oldKey);
  EXPECT_TRUE(resolved);
  EXPECT_EQ(record.value("cashier_staff_no", ""), PosServiceDouble::kStaffNo);
  EXPECT_EQ(record.value("manager_staff_no", ""), "M001");
  const auto at = posParseIso8601(QString::fromStdString(record.value("abandoned_at", "")));
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before);
  EXPECT_LE(*at, QDateTime::currentDateTimeUtc().addSecs(1));
  ASSERT_EQ(second->state().phase, SettlementPhase::ready) << code(*second).toStdString();
  payCash(*second, "42.30");
  EXPECT_EQ(second->state().phase, SettlementPhase::succeeded);
  EXPECT_NE(sentKey(), oldKey);
  // The bill holds the new payment alone. The abandoned one never reached the service's records,
  // so the guest is charged once.
  EXPECT_EQ(service_.paymentCountForBill(billId), 1);
}

// A lookup that finds another payment under the key: sending again would only bring it back,
// so the command is offered to the supervised abandon and sends nothing.
TEST_F(SettlementControllerTest, ALookedUpReceiptThatContradictsTheCommandCanBeAbandoned) {
  auto controller = readyFor(5400);
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  PosDoubleFault other = PosDoubleFault::errorBody(
      200, R"({"payment":{"id":991,"status":"succeeded","amount_minor":1000,)"
           R"("payment_method_id":1,"currency":"EUR","meal_amount_minor":1000,)"
           R"("tip_amount_minor":0,"refunded_minor":0}})");
  // One answer serves the lookup made inside pay() and the second serves the one made by the
  // retry. With a single use the retry would find no payment and could send the request again.
  other.times = 2;
  service_.scriptFault("GET", kLookup, other);
  payCash(*controller, "42.30");
  ASSERT_EQ(controller->state().phase, SettlementPhase::reconciliationRequired);
  EXPECT_EQ(controller->state().abandonableKey, sentKey());
  awaitTask(controller->retryOriginal());
  // The receipt says 1000 where the command asked for 4230, so it cannot be accepted as proof of
  // this payment.
  EXPECT_EQ(code(*controller), "COLLECTION_FACT_MISMATCH");
  EXPECT_EQ(controller->state().abandonableKey, sentKey());
  // The retry stopped after the lookup, so the first request is still the only one.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  awaitTask(controller->abandonUnrecoverable("M001", "123456"));
  EXPECT_FALSE(unresolved(5400));
}

}  // namespace
}  // namespace pos
