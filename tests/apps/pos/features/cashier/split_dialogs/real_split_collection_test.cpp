// Collecting the shares of a split against the service double over a real journal file: each
// share paid once whatever is lost on the way, the recipient carried to every share, the
// finishing of the order, and the views of each collection phase.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_collection_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

const QString kPayments = QStringLiteral("/v2/pos/payment-transactions");

QString collectionText(const char* key) { return posT("en", key); }

class SplitCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    shift_ = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
    rig_ = std::make_unique<test::SplitCollectionRig>(dir_.path(), service_.baseUrl(), shift_,
                                                      &service_);
    host_.resize(1024, 768);
    host_.show();
  }

  // A payer split of the order in the double, opened on its first share.
  RealSplitDialog* openPayerSplit(qint64 orderId, qint64 billId,
                                  QList<QPair<qint64, qint64>> payers, qint64 orderTotal = 0,
                                  const char* type = "takeaway", const char* mode = "prepaid",
                                  qint64 party = 0) {
    qint64 total = 0;
    for (const auto& payer : payers) total += payer.second;
    EXPECT_TRUE(service_.putBill(test::splitPayerBillJson(billId, orderId, payers)));
    EXPECT_TRUE(service_.putOrder(test::splitOrderJson(orderId, orderTotal > 0 ? orderTotal : total,
                                                       billId, type, mode, party)));
    RealSplitDialog* dialog = openSettled(orderId);
    // An unpaid plan opens for review; starting it again only reads the bill back.
    if (!dialog || dialog->state().phase != RealSplitPhase::configure) return dialog;
    dialog->submitPayers();
    EXPECT_TRUE(QTest::qWaitFor(
        [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000));
    return dialog;
  }

  RealSplitDialog* openSettled(qint64 orderId) {
    const QList<RealSplitDialog*> before = host_.findChildren<RealSplitDialog*>();
    running_.emplace(showRealSplitDialog(&host_, rig_->services(), orderId));
    RealSplitDialog* dialog = nullptr;
    for (RealSplitDialog* found : host_.findChildren<RealSplitDialog*>())
      if (!before.contains(found)) dialog = found;
    EXPECT_TRUE(dialog);
    if (!dialog) return nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [dialog] { return dialog->state().phase != RealSplitPhase::preparing; }, 5000));
    return dialog;
  }

  // Presses the confirm button and waits until the step has ended.
  static void collect(RealSplitDialog* dialog) {
    QAbstractButton* confirm = test::splitShownButton(dialog, "split-confirm-payment");
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->state().paying; }, 5000));
  }

  static QString pendingKey(RealSplitDialog* dialog) {
    const RealSplitState& s = dialog->state();
    return s.shareCollectionKeys.value(splitShareIdentity(s.shares[s.currentIndex]));
  }

  int unresolvedRows(qint64 orderId) {
    return test::awaitTask(
               rig_->settlement.home.journal->findUnresolved(orderId, rig_->settlement.scope(), {}))
               ? 1
               : 0;
  }

  void shoot(RealSplitDialog* dialog, const char* name) {
    QTest::qWait(40);
    EXPECT_TRUE(test::saveWidgetScreenshot(host_, QString::fromLatin1(name), {dialog}));
  }

  QTemporaryDir dir_;
  PosServiceDouble service_;
  qint64 shift_ = 0;
  std::unique_ptr<test::SplitCollectionRig> rig_;
  QWidget host_;
  std::optional<QCoro::Task<>> running_;
};

TEST_F(SplitCollectionTest, AnEqualSplitIsCollectedShareByShareInCashAndByCard) {
  CheckoutFiscalRecipient ana;
  ana.name = QStringLiteral("Ana SL");
  ana.identifierType = QStringLiteral("nif");
  ana.identifier = QStringLiteral("B12345678");
  ana.addressLine1 = QStringLiteral("Calle Mayor 1");
  ana.city = QStringLiteral("Madrid");
  ana.countryCode = QStringLiteral("ES");
  ana.postalCode = QStringLiteral("28001");
  rig_->recipientAnswer = {true, ana};
  rig_->settlement.cashier->loadedOrderId = 2001;
  RealSplitDialog* dialog = openPayerSplit(2001, 201, {{2011, 334}, {2012, 333}, {2013, 333}});
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting)
      << dialog->state().errorText.toStdString();
  EXPECT_EQ(dialog->state().currentIndex, 0);
  EXPECT_FALSE(test::splitShownButton(dialog, "split-confirm-payment")->isEnabled())
      << "no method chosen yet";

  // P1 pays 5.00 in cash: the change is shown, then the next share is current.
  test::splitChooseMethod(dialog, PosServiceDouble::kCashMethodId);
  dialog->updateCashInput(QStringLiteral("3.00"));
  EXPECT_FALSE(test::splitShownButton(dialog, "split-confirm-payment")->isEnabled());
  dialog->updateCashInput(QStringLiteral("5.00"));
  shoot(dialog, "split_collecting_cash");
  QAbstractButton* confirm = test::splitShownButton(dialog, "split-confirm-payment");
  ASSERT_TRUE(confirm->isEnabled());
  confirm->click();
  ASSERT_TRUE(test::splitConfirmTip(&host_));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return dialog->state().phase == RealSplitPhase::paymentComplete; }, 5000))
      << dialog->state().errorText.toStdString();
  EXPECT_EQ(dialog->state().finalChangeMinor, 166);
  QAbstractButton* given = test::splitShownButton(dialog, "split-acknowledge-payment");
  EXPECT_EQ(given->text(), collectionText("settlement.change_completed"));
  ASSERT_TRUE(dialog->findChild<QWidget*>("split-final-change"));
  shoot(dialog, "split_payment_complete_change");
  given->click();
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  EXPECT_EQ(dialog->state().currentIndex, 1);
  EXPECT_TRUE(dialog->state().shares[0].paid);

  // P2 and P3 pay by card; the last one finishes the split and the order.
  for (int share = 1; share <= 2; ++share) {
    test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
    collect(dialog);
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete)
        << dialog->state().errorText.toStdString();
    EXPECT_EQ(test::splitShownButton(dialog, "split-acknowledge-payment")->text(),
              collectionText("common.done"));
    if (share == 1) test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  }
  EXPECT_TRUE(dialog->state().splitFinished);
  EXPECT_TRUE(dialog->state().completionText.isEmpty());
  shoot(dialog, "split_payment_complete_finished");

  // The recipient was asked once and sent with every share.
  EXPECT_EQ(rig_->recipientQuestions, 1);
  const QList<PosDoubleRequest> posts = service_.requestsTo(kPayments);
  ASSERT_EQ(posts.size(), 3);
  for (const PosDoubleRequest& post : posts) {
    const auto body = nlohmann::json::parse(post.body.toStdString());
    EXPECT_EQ(body["fiscal_recipient"]["name"], "Ana SL") << post.body.toStdString();
  }
  EXPECT_EQ(service_.paymentCountForBill(201), 3);
  EXPECT_TRUE(service_.orderJson(2001).contains("\"payment_status\":\"paid\""));
  EXPECT_TRUE(rig_->settlement.cashier->events.contains(QStringLiteral("clear-ticket 2001 A2001")));
  EXPECT_EQ(unresolvedRows(2001), 0);
  test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_.findChildren<RealSplitDialog*>().isEmpty(); }));
}

TEST_F(SplitCollectionTest, ALostOrAmbiguousAnswerIsSettledUnderItsKeyWithOnePayment) {
  struct Fault {
    const char* name;
    PosDoubleFault fault;
    bool acted;  // the service made the payment before the answer went astray
  };
  const QList<Fault> faults{
      {"dropped answer", PosDoubleFault::dropAfterActing(), true},
      {"503", PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Busy"})"), false},
      {"408", PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT","message":"Late"})"), false},
      {"409 idempotency",
       PosDoubleFault::errorBody(
           409, R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING","message":"Processing"})"),
       false},
  };
  qint64 order = 2100;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ++order;
    const qint64 bill = order * 10;
    RealSplitDialog* dialog = openPayerSplit(order, bill, {{bill + 1, 600}, {bill + 2, 400}});
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
    service_.scriptFault("POST", kPayments, f.fault);
    test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
    collect(dialog);
    EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
    EXPECT_EQ(dialog->state().errorText, collectionText("settlement.collection_unconfirmed"));
    const QString key = pendingKey(dialog);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_TRUE(dialog->currentSharePending());
    EXPECT_EQ(test::splitShownButton(dialog, "split-confirm-payment")->text(),
              collectionText("settlement.refresh_ticket"));
    EXPECT_EQ(service_.paymentCountForBill(bill), f.acted ? 1 : 0);

    // Whatever is pressed next asks the service under the same key first.
    collect(dialog);
    if (!f.acted) {
      EXPECT_TRUE(dialog->currentSharePending());
      EXPECT_EQ(pendingKey(dialog), key);
      test::splitShownButton(dialog, "split-retry-original")->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->state().paying; }, 5000));
      ASSERT_EQ(dialog->state().phase, RealSplitPhase::recovery);
      EXPECT_FALSE(dialog->state().savedPaidMethodName.isEmpty());
      // Only Close is left once the saved attempt is found paid.
      EXPECT_FALSE(test::splitShownButton(dialog, "split-recovery-refresh", 100));
      EXPECT_TRUE(test::splitShownButton(dialog, "split-close"));
    } else {
      EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
    }
    EXPECT_EQ(service_.paymentCountForBill(bill), 1);
    for (const PosDoubleRequest& post : service_.requestsTo(kPayments)) {
      if (post.body.contains(QByteArray::number(bill + 1))) {
        EXPECT_EQ(post.header("Idempotency-Key"), key.toUtf8());
      }
    }
    EXPECT_EQ(unresolvedRows(order), 0);
    dialog->closeWithoutResult();
    QTest::qWait(10);
  }
}

TEST_F(SplitCollectionTest, ARefusalIsAcknowledgedAndTheNextAttemptTakesANewKey) {
  RealSplitDialog* dialog = openPayerSplit(2201, 221, {{2211, 600}, {2212, 400}});
  service_.scriptFault(
      "POST", kPayments,
      PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"Card declined"})"));
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  EXPECT_EQ(dialog->state().errorText, QStringLiteral("Card declined"));
  EXPECT_FALSE(dialog->currentSharePending());
  EXPECT_EQ(unresolvedRows(2201), 0);
  const QByteArray refused = service_.requestsTo(kPayments).last().header("Idempotency-Key");
  shoot(dialog, "split_collecting_refused");

  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
  EXPECT_NE(service_.requestsTo(kPayments).last().header("Idempotency-Key"), refused);
  EXPECT_TRUE(service_.requestsTo(kPayments)
                  .last()
                  .header("Idempotency-Key")
                  .startsWith("pos-split-payment-221-2-600-"));
  EXPECT_EQ(service_.paymentCountForBill(221), 1);
}

TEST_F(SplitCollectionTest, NothingIsSentForShortCashOrChangedTipDetails) {
  RealSplitDialog* dialog = openPayerSplit(2301, 231, {{2311, 600}, {2312, 400}});
  test::splitChooseMethod(dialog, PosServiceDouble::kCashMethodId);
  dialog->updateCashInput(QStringLiteral("2.00"));
  dialog->collectCurrent();
  EXPECT_EQ(dialog->state().errorText,
            posT("en", "split.cash_insufficient", {{"amount", formatMoneyMinor(600, "EUR")}}));

  // The shift changes while the tip is being chosen.
  dialog->updateCashInput(QStringLiteral("6.00"));
  dialog->collectCurrent();
  rig_->settlement.shift->shiftId = shift_ + 1000;
  ASSERT_TRUE(test::splitConfirmTip(&host_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->state().paying; }, 5000));
  EXPECT_EQ(dialog->state().errorText, collectionText("tipping.changed"));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  EXPECT_FALSE(dialog->currentSharePending());
}

TEST_F(SplitCollectionTest, AStoreThatCannotSaveSendsNothingAndSaysSo) {
  ASSERT_TRUE(service_.putBill(test::splitPayerBillJson(2351, 2350, {{23511, 600}, {23512, 400}})));
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2350, 1000, 2351)));
  RealSplitDialogServices services = rig_->services();
  services.settlement.controller.requestStore.reset();
  running_.emplace(showRealSplitDialog(&host_, services, 2350));
  RealSplitDialog* dialog = host_.findChild<RealSplitDialog*>();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().phase == RealSplitPhase::configure; }));
  dialog->submitPayers();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().phase == RealSplitPhase::collecting; }));
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().errorText, collectionText("split.collection_not_saved"));
  EXPECT_FALSE(dialog->currentSharePending());
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  EXPECT_EQ(unresolvedRows(2350), 0);
}

TEST_F(SplitCollectionTest, AnotherUnresolvedCollectionOfTheBillGoesToRecoveryUnsent) {
  RealSplitDialog* dialog = openPayerSplit(2401, 241, {{2411, 600}, {2412, 400}});
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  CollectionCommand older;
  older.key = QStringLiteral("pos-split-payment-241-2-400-older");
  older.scope = rig_->settlement.scope();
  older.orderId = 2401;
  older.billId = 241;
  older.shiftId = shift_;
  older.method = dialog->state().methods[1];
  older.amountMinor = 400;
  older.currency = QStringLiteral("EUR");
  older.settlementBillPayerId = 2412;
  test::awaitTask(rig_->settlement.home.store->prepare(
      CollectionRequest::original(older, std::nullopt, PosServiceDouble::kTerminalId)));

  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::recovery);
  EXPECT_EQ(dialog->state().collectionCommand->key, older.key);
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  shoot(dialog, "split_recovery");
}

TEST_F(SplitCollectionTest, AnAnswerAfterSignOutIsNotAppliedAndTheDialogStaysClosable) {
  RealSplitDialog* dialog = openPayerSplit(2501, 251, {{2511, 600}, {2512, 400}});
  service_.scriptFault("POST", kPayments, PosDoubleFault::hold());
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  test::splitShownButton(dialog, "split-confirm-payment")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service_.heldCount() == 1; }, 5000));
  EXPECT_FALSE(test::splitShownButton(dialog, "split-pause")->isEnabled());
  rig_->settlement.repository = rig_->settlement.makeRepository();  // signed out and in again
  service_.releaseHeld();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->state().paying; }, 5000));
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  EXPECT_FALSE(dialog->state().shares[0].paid);
  EXPECT_TRUE(test::splitShownButton(dialog, "split-pause")->isEnabled());
  EXPECT_EQ(unresolvedRows(2501), 1) << "left for the next opening";
}

TEST_F(SplitCollectionTest, ALaggingBillKeepsTheSharePaidAndOffersNoSecondCollection) {
  RealSplitDialog* dialog = openPayerSplit(2601, 261, {{2611, 600}, {2612, 400}});
  service_.scriptLaggingBillReads(1);
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
  EXPECT_TRUE(dialog->state().shares[0].paid);
  EXPECT_EQ(dialog->state().nextIndex, 1);
  EXPECT_FALSE(dialog->state().splitFinished);
  test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  EXPECT_EQ(dialog->state().currentIndex, 1);
  dialog->selectShare(0);
  EXPECT_EQ(dialog->state().currentIndex, 1) << "a paid share cannot be chosen again";
  EXPECT_FALSE(test::splitShownButton(dialog, "split-payer-0")->isEnabled());
  EXPECT_EQ(service_.paymentCountForBill(261), 1);
}

TEST_F(SplitCollectionTest, FinishingThePaidSplit) {
  const qint64 session = service_.openTableSession(1, 2);
  const qint64 party = service_.firstTablePartyId(session);
  // The party is already closed on the service (another terminal finished it).
  const test::DoubleReply closed = test::awaitTask(test::callDouble(
      service_, {"POST", QStringLiteral("/v2/pos/table-parties/%1/complete-and-close").arg(party),
                 QByteArray(), R"({"trigger":"staff_confirmed"})"}));
  ASSERT_EQ(closed.status, 200) << closed.body.toStdString();
  struct Case {
    const char* name;
    qint64 orderTotal;  // above the bill: the order stays partly paid
    const char* type;
    const char* mode;
    qint64 party;
    bool ticketReplaced;
    bool notice;
    bool cleared;
  };
  const QList<Case> cases{
      {"take-away", 0, "takeaway", "prepaid", 0, false, false, true},
      {"postpaid party already closed", 0, "dine_in", "postpaid", party, false, false, true},
      {"still partly paid", 1500, "takeaway", "prepaid", 0, false, true, false},
      {"ticket replaced meanwhile", 0, "takeaway", "prepaid", 0, true, false, false},
  };
  qint64 order = 2700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++order;
    const qint64 bill = order * 10;
    rig_->cashier->events.clear();
    rig_->cashier->loadedOrderId = order;
    rig_->cashier->ticketUnchanged = true;
    rig_->cashier->party = c.party;
    RealSplitDialog* dialog =
        openPayerSplit(order, bill, {{bill + 1, 500}}, c.orderTotal, c.type, c.mode, c.party);
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
    rig_->cashier->ticketUnchanged = !c.ticketReplaced;
    test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
    collect(dialog);
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
    EXPECT_TRUE(dialog->state().splitFinished);
    EXPECT_EQ(!dialog->state().completionText.isEmpty(), c.notice);
    EXPECT_EQ(rig_->cashier->events.contains(QStringLiteral("clear-ticket %1 A%1").arg(order)),
              c.cleared);
    if (c.notice) {
      ASSERT_TRUE(dialog->findChild<QLabel*>("split-table-completion-notice"));
      shoot(dialog, "split_payment_complete_notice");
    }
    dialog->closeWithoutResult();
    QTest::qWait(10);
  }
}

TEST_F(SplitCollectionTest, TheRemainingViews) {
  // Done: every payer paid; error: a bill that cannot be read; the unsplit continuation.
  ASSERT_TRUE(service_.putBill(
      R"({"id":281,"bill_no":"B-281","currency":"EUR","status":"locked","split_mode":"by_payer",)"
      R"("total_minor":1000,"paid_minor":1000,"parent_bill_id":0,"order_ids":[2801],"items":[],)"
      R"("payers":[{"id":2811,"payer_label":"P1","payer_amount_minor":500,"payment_transaction_id":7},)"
      R"({"id":2812,"payer_label":"P2","payer_amount_minor":500,"payment_transaction_id":8}]})"));
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2801, 1000, 281)));
  RealSplitDialog* done = openSettled(2801);
  ASSERT_EQ(done->state().phase, RealSplitPhase::done);
  shoot(done, "split_done");
  done->closeWithoutResult();

  ASSERT_TRUE(service_.putBill(
      R"({"id":291,"bill_no":"B-291","currency":"EUR","status":"open","split_mode":"none",)"
      R"("total_minor":1000,"paid_minor":300,"parent_bill_id":0,"order_ids":[2901],"items":[],"payers":[]})"));
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2901, 1000, 291)));
  RealSplitDialog* unsplit = openSettled(2901);
  ASSERT_EQ(unsplit->state().phase, RealSplitPhase::resumeUnsplit);
  shoot(unsplit, "split_resume_unsplit");
  unsplit->closeWithoutResult();

  rig_->settlement.shift->shiftId = 0;
  RealSplitDialog* error = openSettled(2901);
  ASSERT_EQ(error->state().phase, RealSplitPhase::error);
  shoot(error, "split_error");
}

TEST(SplitCollectionCrash, AKilledTerminalReopensOnTheSavedCollectionAndPaysOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  const qint64 shift = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  ASSERT_TRUE(service.putBill(test::splitPayerBillJson(301, 3001, {{3011, 600}, {3012, 400}})));
  ASSERT_TRUE(service.putOrder(test::splitOrderJson(3001, 1000, 301)));
  service.scriptFault("POST", kPayments, PosDoubleFault::actThenStall());

  QProcess child;
  child.start(QStringLiteral(SPLIT_CRASH_HELPER),
              {dir.path(), service.baseUrl(), QString::number(shift), "3001"});
  ASSERT_TRUE(child.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (service.actedCount(kPayments) == 0 && waited.elapsed() < 30000 &&
         child.state() == QProcess::Running)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(service.actedCount(kPayments), 1)
      << "helper exit " << child.exitCode() << ": " << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  child.waitForFinished();
  ASSERT_EQ(service.paymentCountForBill(301), 1);

  test::SplitCollectionRig rig(dir.path(), service.baseUrl(), shift, &service);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  auto showing = showRealSplitDialog(&host, rig.services(), 3001);
  RealSplitDialog* dialog = host.findChild<RealSplitDialog*>();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dialog->state().phase == RealSplitPhase::recovery; }, 5000))
      << realSplitPhaseName(dialog->state().phase).toStdString();
  ASSERT_TRUE(dialog->state().collectionCommand);
  EXPECT_EQ(dialog->state().collectionCommand->settlementBillPayerId, 3011);
  QAbstractButton* refresh = test::splitShownButton(dialog, "split-recovery-refresh");
  ASSERT_TRUE(refresh);
  refresh->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !dialog->state().savedPaidMethodName.isEmpty(); }, 5000));
  EXPECT_EQ(dialog->state().savedPaidMethodName, QStringLiteral("Card"));
  EXPECT_FALSE(test::awaitTask(
      rig.settlement.home.journal->findUnresolved(3001, rig.settlement.scope(), {})));
  EXPECT_EQ(service.requestsTo(kPayments).size(), 1);
  EXPECT_EQ(service.paymentCountForBill(301), 1);
  QTest::qWait(40);
  EXPECT_TRUE(
      test::saveWidgetScreenshot(host, QStringLiteral("split_recovery_found_paid"), {dialog}));
  dialog->closeWithoutResult();
}

}  // namespace
}  // namespace pos
