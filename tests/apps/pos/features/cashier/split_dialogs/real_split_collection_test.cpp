// Collecting the shares of a split against the service double over a real journal file: each
// share paid once whatever is lost on the way, the recipient carried to every share, the
// finishing of the order, and the views of each collection phase.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_collection_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/crash_child_service.h"

namespace pos {
namespace {

// Faults are scripted on this route and the sent requests are read back from it, so an empty list
// for it means that no payment was posted. Lookups of a saved payment go to another route and do
// not count here.
const QString kPayments = QStringLiteral("/v2/pos/payment-transactions");

// Expected texts are looked up by key in English, so a test names the message it wants and keeps
// passing when the wording changes.
QString collectionText(const char* key) { return posT("en", key); }

// The service double, the journal directory and the rig are shared by all dialogs of one test. A
// test can therefore close a dialog, change the shift or script a fault, and open the order again
// over the same saved rows. Tests that loop over cases take a new order and bill number for each
// round, so that payments and rows of earlier rounds do not count.
class SplitCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The double must be listening and have an open shift before the rig is built, because the rig
    // is given both the address and the shift id.
    ASSERT_NE(service_.listen(0), 0);
    shift_ = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
    rig_ = std::make_unique<test::SplitCollectionRig>(dir_.path(), service_.baseUrl(), shift_,
                                                      &service_);
    // A child widget counts as visible only while its parent is shown, so the host is shown before
    // any dialog is opened in it. The fixed size gives the screenshots the same frame.
    host_.resize(1024, 768);
    host_.show();
  }

  // A payer split of the order in the double, opened on its first share.
  RealSplitDialog* openPayerSplit(qint64 orderId, qint64 billId,
                                  QList<QPair<qint64, qint64>> payers, qint64 orderTotal = 0,
                                  const char* type = "takeaway", const char* mode = "prepaid",
                                  qint64 party = 0) {
    // The shares add up to the bill, and an orderTotal of 0 makes the order equal to it: 334 + 333
    // + 333 gives a bill and an order of 1000. A larger orderTotal, such as 1500 over a single
    // share of 500, leaves the order partly paid once the split is finished.
    qint64 total = 0;
    for (const auto& payer : payers) total += payer.second;
    EXPECT_TRUE(service_.putBill(test::splitPayerBillJson(billId, orderId, payers)));
    EXPECT_TRUE(service_.putOrder(test::splitOrderJson(orderId, orderTotal > 0 ? orderTotal : total,
                                                       billId, type, mode, party)));
    // A dialog that does not open for review is returned as it stands, so callers assert the
    // collecting phase themselves where they depend on it.
    RealSplitDialog* dialog = openSettled(orderId);
    // An unpaid plan opens for review; starting it again only reads the bill back.
    if (!dialog || dialog->state().phase != RealSplitPhase::configure) return dialog;
    dialog->submitPayers();
    EXPECT_TRUE(pos::test::waitUntil(
        [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000));
    return dialog;
  }

  RealSplitDialog* openSettled(qint64 orderId) {
    // A dialog closed earlier in the test may still be a child of the host. The new one is found
    // as the one that was not there before, not as the first that turns up.
    const QList<RealSplitDialog*> before = host_.findChildren<RealSplitDialog*>();
    // The task runs up to its first suspension inside this call, so the dialog already exists when
    // the search below starts. The handle is kept in the fixture because the task outlives this
    // helper.
    running_.emplace(showRealSplitDialog(&host_, rig_->services(), orderId));
    RealSplitDialog* dialog = nullptr;
    for (RealSplitDialog* found : host_.findChildren<RealSplitDialog*>())
      if (!before.contains(found)) dialog = found;
    EXPECT_TRUE(dialog);
    if (!dialog) return nullptr;
    // Only the end of the preparation is awaited, not a particular result: the same helper serves
    // orders that open on the review, recovery, done, unsplit or error view.
    EXPECT_TRUE(pos::test::waitUntil(
        [dialog] { return dialog->state().phase != RealSplitPhase::preparing; }, 5000));
    return dialog;
  }

  // Presses the confirm button and waits until the step has ended.
  static void collect(RealSplitDialog* dialog) {
    // A fatal assertion leaves this helper only, not the test that called it, so a button that is
    // missing or disabled shows up here first and then again in the checks of the caller.
    QAbstractButton* confirm = test::splitShownButton(dialog, "split-confirm-payment");
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // The end of the step says nothing about its result: a payment, a refusal and a lost answer
    // all clear paying. Callers check the phase and the error text afterwards.
    ASSERT_TRUE(pos::test::waitUntil([dialog] { return !dialog->state().paying; }, 5000));
  }

  static QString pendingKey(RealSplitDialog* dialog) {
    const RealSplitState& s = dialog->state();
    // Keys are held by the identity of the share, not by its position. A share without a saved
    // attempt gives an empty string, which is why tests assert that the key is not empty before
    // comparing with it.
    return s.shareCollectionKeys.value(splitShareIdentity(s.shares[s.currentIndex]));
  }

  int unresolvedRows(qint64 orderId) {
    // The journal is asked for an unresolved command of the order in the rig's scope and the
    // answer is folded into 1 or 0. A result of 1 means that one was found, not that exactly one
    // row exists.
    return test::awaitTask(
               rig_->settlement.home.journal->findUnresolved(orderId, rig_->settlement.scope(), {}))
               ? 1
               : 0;
  }

  // What the journal row of `key` keeps in place of its sealed request, and whether the row is
  // resolved.
  std::pair<nlohmann::json, bool> resolvedRecord(const QString& key) {
    return test::awaitTask(rig_->settlement.home.database->run([key](PosSqlConnection& c) {
      // A row counts as resolved only when all three hold: it has an acknowledged time, and both
      // its active bill and its active order are cleared. SQLite gives the combined test as the
      // integer 1 or 0, which is read as a qint64 below.
      const auto rows = c.select(
          QStringLiteral("SELECT sealed_request, acknowledged_at IS NOT NULL AND active_bill IS "
                         "NULL AND active_order IS NULL FROM pos_collection_commands WHERE "
                         "command_key = ?"),
          {key});
      // A missing row gives an empty record that is not resolved, so a wrong key fails the
      // expectations instead of reading past the end of the result.
      if (rows.empty()) return std::make_pair(nlohmann::json::object(), false);
      // Parsing is told not to throw. Text that is not JSON becomes a discarded value, which the
      // next line turns into an empty object, because value() throws on anything that is not an
      // object.
      nlohmann::json record = nlohmann::json::parse(
          std::get<QString>(rows.front().at(0)).toStdString(), nullptr, false);
      if (!record.is_object()) record = nlohmann::json::object();
      return std::make_pair(record, std::get<qint64>(rows.front().at(1)) != 0);
    }));
  }

  // Presses a button of the dialog and waits until the step it started has ended.
  static void press(RealSplitDialog* dialog, const char* name) {
    // The name is streamed into both assertions, since this helper is used for many buttons and
    // the failing line alone would not tell which one was missing.
    QAbstractButton* button = test::splitShownButton(dialog, QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
    ASSERT_TRUE(pos::test::waitUntil([dialog] { return !dialog->state().paying; }, 5000));
  }

  // Waits for a preparation started again to end; the unpaid plan it opens for review is
  // started again, which only reads the bill back.
  static bool reviewAndCollect(RealSplitDialog* dialog) {
    // Only these two phases count as prepared. If the preparation ends on the error or recovery
    // view instead, the wait runs out after five seconds and the helper returns false, which
    // callers assert on.
    const auto prepared = [dialog] {
      const RealSplitPhase phase = dialog->state().phase;
      return phase == RealSplitPhase::configure || phase == RealSplitPhase::collecting;
    };
    if (!pos::test::waitUntil(prepared, 5000)) return false;
    // Starting the plan is needed only from the review. If the dialog is already collecting, this
    // is skipped and the last wait succeeds at once.
    if (dialog->state().phase == RealSplitPhase::configure) dialog->submitPayers();
    return pos::test::waitUntil(
        [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000);
  }

  // Signs the manager in on the check dialog the abandon button opened.
  void signManagerIn(RealSplitDialog* dialog) {
    // The abandon step is over as soon as paying is clear, yet the check dialog may appear a
    // little later, so it is awaited separately below.
    press(dialog, "split-abandon-collection");
    PosManagerCheckDialog* pin = nullptr;
    ASSERT_TRUE(pos::test::waitUntil([&] {
      for (PosManagerCheckDialog* shown : host_.findChildren<PosManagerCheckDialog*>())
        if (shown->isVisible()) pin = shown;
      return pin != nullptr;
    }));
    // The same number and PIN are typed every time. Whether the check passes is decided by the
    // result scripted in the rig's managerCheck, which passes unless a test sets another one.
    pin->setStaffNumber(QStringLiteral("M001"));
    pin->pin()->setText(QStringLiteral("654321"));
    pin->submit();
    // Only the end of the verification is awaited here. Whether the row was abandoned is left to
    // the caller, because one test signs in with a check that fails on purpose.
    ASSERT_TRUE(pos::test::waitUntil([&] { return !pin->isVerifying(); }, 5000));
  }

  void shoot(RealSplitDialog* dialog, const char* name) {
    // The event loop runs for a moment so that pending layout and paint events are handled before
    // the picture is taken.
    QTest::qWait(40);
    EXPECT_TRUE(test::saveWidgetScreenshot(host_, QString::fromLatin1(name), {dialog}));
  }

  // Members are destroyed in reverse order: the task first, then the host with its dialogs, then
  // the rig, the service and last the directory. Keep this order, since the rig works on files in
  // the directory and holds the address of the service.
  QTemporaryDir dir_;
  PosServiceDouble service_;
  // The shift open at the start. Tests of a shift change put another id into the rig and leave
  // this one as it was.
  qint64 shift_ = 0;
  std::unique_ptr<test::SplitCollectionRig> rig_;
  QWidget host_;
  // Optional because there is no task until a dialog is opened; each further opening replaces the
  // handle.
  std::optional<QCoro::Task<>> running_;
};

// An order of 1000 is split into 334, 333 and 333. The first share is paid in cash with change and
// the others by card, and the recipient answered once must appear in the body of each of the three
// payments.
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
  // The order is made the one loaded at the cashier, which is what the clearing of the ticket at
  // the end of the test depends on.
  rig_->settlement.cashier->loadedOrderId = 2001;
  RealSplitDialog* dialog = openPayerSplit(2001, 201, {{2011, 334}, {2012, 333}, {2013, 333}});
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting)
      << dialog->state().errorText.toStdString();
  EXPECT_EQ(dialog->state().currentIndex, 0);
  EXPECT_FALSE(test::splitShownButton(dialog, "split-confirm-payment")->isEnabled())
      << "no method chosen yet";

  // P1 pays 5.00 in cash: the change is shown, then the next share is current.
  test::splitChooseMethod(dialog, PosServiceDouble::kCashMethodId);
  // The share is 3.34, so 3.00 leaves the button disabled and 5.00 enables it.
  dialog->updateCashInput(QStringLiteral("3.00"));
  EXPECT_FALSE(test::splitShownButton(dialog, "split-confirm-payment")->isEnabled());
  dialog->updateCashInput(QStringLiteral("5.00"));
  shoot(dialog, "split_collecting_cash");
  QAbstractButton* confirm = test::splitShownButton(dialog, "split-confirm-payment");
  ASSERT_TRUE(confirm->isEnabled());
  // Clicked directly instead of through collect(), because the tip dialog has to be answered
  // before the step can end, and collect() would only wait for that end.
  confirm->click();
  ASSERT_TRUE(test::splitConfirmTip(&host_));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return dialog->state().phase == RealSplitPhase::paymentComplete; }, 5000))
      << dialog->state().errorText.toStdString();
  // 500 handed over minus the share of 334 leaves 166 to give back. Because there is change, the
  // button carries the text for completed change instead of the plain Done of the card payments.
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
    // The last share is not acknowledged in the loop: its view is still needed for the checks and
    // the screenshot below, and acknowledging it closes the dialog.
    if (share == 1) test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  }
  EXPECT_TRUE(dialog->state().splitFinished);
  EXPECT_TRUE(dialog->state().completionText.isEmpty());
  shoot(dialog, "split_payment_complete_finished");

  // The recipient was asked once and sent with every share.
  EXPECT_EQ(rig_->recipientQuestions, 1);
  const QList<PosDoubleRequest> posts = service_.requestsTo(kPayments);
  // Exactly one request per share, so none was sent twice on the way to the three payments counted
  // below.
  ASSERT_EQ(posts.size(), 3);
  for (const PosDoubleRequest& post : posts) {
    const auto body = nlohmann::json::parse(post.body.toStdString());
    EXPECT_EQ(body["fiscal_recipient"]["name"], "Ana SL") << post.body.toStdString();
  }
  EXPECT_EQ(service_.paymentCountForBill(201), 3);
  EXPECT_TRUE(service_.orderJson(2001).contains("\"payment_status\":\"paid\""));
  EXPECT_TRUE(rig_->settlement.cashier->events.contains(QStringLiteral("clear-ticket 2001 A2001")));
  EXPECT_EQ(unresolvedRows(2001), 0);
  // Acknowledging an earlier share moved on to the next one; after the last share the same button
  // ends the dialog, and the host is left without one.
  test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  EXPECT_TRUE(
      pos::test::waitUntil([&] { return host_.findChildren<RealSplitDialog*>().isEmpty(); }));
}

// Each fault leaves the terminal without a usable answer, whether the service made the payment or
// not. The share has to stay pending under its first key until a lookup or a resend settles it,
// and the service must end up with one payment in either case.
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
    // The numbers follow from the round: the first case uses order 2101, bill 21010 and payers
    // 21011 and 21012, so its payments cannot be mixed up with those of another case.
    ++order;
    const qint64 bill = order * 10;
    RealSplitDialog* dialog = openPayerSplit(order, bill, {{bill + 1, 600}, {bill + 2, 400}});
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
    // The fault is spent on the first request. A resend later in the round gets a real answer from
    // the double.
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
      // The lookup found nothing, so the saved request is sent again under its own key. The
      // payment made now is shown on the recovery view as the saved attempt found paid, not as a
      // fresh payment.
      test::splitShownButton(dialog, "split-retry-original")->click();
      ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->state().paying; }, 5000));
      ASSERT_EQ(dialog->state().phase, RealSplitPhase::recovery);
      EXPECT_FALSE(dialog->state().savedPaidMethodName.isEmpty());
      // Only Close is left once the saved attempt is found paid.
      EXPECT_FALSE(test::splitShownButton(dialog, "split-recovery-refresh", 100));
      EXPECT_TRUE(test::splitShownButton(dialog, "split-close"));
    } else {
      EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
    }
    EXPECT_EQ(service_.paymentCountForBill(bill), 1);
    // Requests pile up over the rounds because they are not cleared here. Those of this round are
    // picked out by the payer id in the body, such as 21011 for the first case.
    for (const PosDoubleRequest& post : service_.requestsTo(kPayments)) {
      if (post.body.contains(QByteArray::number(bill + 1))) {
        EXPECT_EQ(post.header("Idempotency-Key"), key.toUtf8());
      }
    }
    EXPECT_EQ(unresolvedRows(order), 0);
    // The dialog is closed and the event loop runs briefly, so that the closing is dealt with
    // before the next round opens its own dialog.
    dialog->closeWithoutResult();
    QTest::qWait(10);
  }
}

// A definite refusal frees the share at once: nothing stays pending and the journal row is
// resolved. The next attempt is therefore a new payment and must not reuse the refused key, or it
// would count as the old request.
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
  // Read from the request itself, because after the refusal the dialog no longer holds a key for
  // this share.
  const QByteArray refused = service_.requestsTo(kPayments).last().header("Idempotency-Key");
  shoot(dialog, "split_collecting_refused");

  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
  EXPECT_NE(service_.requestsTo(kPayments).last().header("Idempotency-Key"), refused);
  // The key carries the bill 221 and the amount 600. Its tail is left open here; only its
  // difference from the refused key is checked above.
  EXPECT_TRUE(service_.requestsTo(kPayments)
                  .last()
                  .header("Idempotency-Key")
                  .startsWith("pos-split-payment-221-2-600-"));
  EXPECT_EQ(service_.paymentCountForBill(221), 1);
}

// A share's payment ends only when the service refuses it for good, on the first send as on a
// resend after a lost answer: the row is resolved as refused (its refusal kept, its key
// forgotten) and the refusal is shown. Every other answer keeps it pending under its key until
// it is proven, with one payment at the service; where every resend must get the same answer,
// a manager may abandon it.
TEST_F(SplitCollectionTest, AShareEndsOnlyOnADefiniteRefusal) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    bool ended;
    const char* code;       // the refusal kept when it ended
    bool abandonableAgain;  // sent again, the answer will never change
  };
  // The body is put together as plain text, so a code passed in must not contain characters that
  // JSON would need escaped.
  auto refusal = [](int status, const char* code) {
    return PosDoubleFault::errorBody(
        status, QByteArray(R"({"code":")") + code + R"(","message":"Refused here."})");
  };
  // The status alone does not decide. A 422 with VALIDATION_ERROR ends the share while a 422 with
  // IDEMPOTENCY_KEY_REUSED keeps it pending, and 409 likewise appears on both sides. A 409 without
  // a code also stays pending, since nothing in it says that the payment was refused.
  const Case cases[] = {
      {"409 bill not payable", refusal(409, "BILL_NOT_PAYABLE"), true, "BILL_NOT_PAYABLE", false},
      {"403", refusal(403, "PERMISSION_DENIED"), true, "PERMISSION_DENIED", false},
      {"404", refusal(404, "NOT_FOUND"), true, "NOT_FOUND", false},
      {"422", refusal(422, "VALIDATION_ERROR"), true, "VALIDATION_ERROR", false},
      {"status 0", PosDoubleFault::closeWithoutAnswer(), false, "", false},
      {"401", refusal(401, "UNAUTHENTICATED"), false, "", false},
      {"408", refusal(408, "TIMEOUT"), false, "", false},
      {"429", refusal(429, "RATE_LIMITED"), false, "", false},
      {"500", refusal(500, "INTERNAL"), false, "", false},
      {"503 without a body", PosDoubleFault::answer(503, "text/plain", "busy"), false, "", false},
      {"malformed answer", PosDoubleFault::malformedJson(), false, "", false},
      {"409 without a code", PosDoubleFault::errorBody(409, "{}"), false, "", false},
      {"409 still processing", refusal(409, "IDEMPOTENCY_REQUEST_PROCESSING"), false, "", false},
      {"422 key reused", refusal(422, "IDEMPOTENCY_KEY_REUSED"), false, "", true},
      {"409 the service's shift changed", refusal(409, "PAYMENT_COLLECTION_CONTEXT_CHANGED"), false,
       "", true},
  };
  qint64 order = 3100;
  for (const Case& c : cases) {
    // Each case runs twice, once with the fault on the first send and once on a resend. The order
    // number grows by one per run, so the first case uses 3101 and then 3102.
    for (const bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (again ? ", sent again" : ", first send"));
      // Leftover faults and requests are dropped so that last() and posts[0] below refer to this
      // run only.
      service_.clearFaults();
      service_.clearRequests();
      ++order;
      const qint64 bill = order * 10;
      RealSplitDialog* dialog = openPayerSplit(order, bill, {{bill + 1, 600}, {bill + 2, 400}});
      ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
      test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
      QString key;
      if (again) {
        // For the resend, the first request is lost without any answer. That leaves a saved
        // attempt with a key, and the fault of the case then meets the second request.
        service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
        collect(dialog);
        ASSERT_TRUE(dialog->currentSharePending());
        key = pendingKey(dialog);
      }
      service_.scriptFault("POST", kPayments, c.fault);
      if (again) {
        press(dialog, "split-retry-original");
      } else {
        collect(dialog);
      }
      // The key is taken from the wire because a refused first send leaves none in the dialog. On
      // a resend it must equal the key saved before; on a first send it becomes the key that later
      // requests are compared with.
      const QString sent =
          QString::fromUtf8(service_.requestsTo(kPayments).last().header("Idempotency-Key"));
      if (again) {
        EXPECT_EQ(sent, key);
      } else {
        key = sent;
      }
      if (c.ended) {
        // Shown where it was sent: in place on the first send, as the end of the saved attempt
        // after a resend.
        EXPECT_EQ(dialog->state().phase,
                  again ? RealSplitPhase::error : RealSplitPhase::collecting);
        EXPECT_EQ(dialog->state().errorText,
                  settlementFailureText("en", CheckoutFailure(CheckoutFailureKind::rejected, c.code,
                                                              "Refused here.")));
        EXPECT_FALSE(dialog->currentSharePending());
        EXPECT_FALSE(dialog->state().collectionCommand);
        EXPECT_EQ(unresolvedRows(order), 0);
        // The row stays in the journal after the refusal, but as a small readable record in place
        // of the request: the outcome, the code and the staff number of the cashier.
        const auto [record, resolved] = resolvedRecord(sent);
        EXPECT_TRUE(resolved);
        EXPECT_EQ(record.value("outcome", ""), "refused");
        EXPECT_EQ(record.value("code", ""), c.code);
        EXPECT_EQ(record.value("staff_no", ""), PosServiceDouble::kStaffNo);
        // The vault is shared by all runs of this test, so finding it empty also shows that no
        // earlier run left a key behind.
        EXPECT_TRUE(rig_->settlement.home.vault->held().isEmpty());
        EXPECT_EQ(service_.paymentCountForBill(bill), 0);
        // Order 3102 is the resend of the first case, which is enough for one picture of a refused
        // resend.
        if (again && order == 3102) shoot(dialog, "split_resend_refused");
        dialog->closeWithoutResult();
        QTest::qWait(10);
        continue;
      }
      // An unproven first send stays in the collecting view with its message, while an unproven
      // resend moves on to the recovery view.
      EXPECT_EQ(dialog->state().phase,
                again ? RealSplitPhase::recovery : RealSplitPhase::collecting);
      EXPECT_EQ(dialog->state().errorText, collectionText("settlement.collection_unconfirmed"));
      // The abandon needs both conditions: the request has been sent again, and the answer is one
      // that every further resend would get too. The same codes on a first send do not offer it
      // yet.
      EXPECT_EQ(static_cast<bool>(test::splitShownButton(dialog, "split-abandon-collection", 50)),
                again && c.abandonableAgain);
      EXPECT_EQ(unresolvedRows(order), 1);
      EXPECT_EQ(pendingKey(dialog), key);
      // Proven at last, under the same key and body, with one payment at the service.
      service_.clearFaults();
      // The button depends on the view the share is in: the recovery view has its own retry, and
      // the collecting view offers to retry the original.
      press(dialog, again ? "split-recovery-retry" : "split-retry-original");
      EXPECT_EQ(dialog->state().phase, RealSplitPhase::recovery);
      EXPECT_EQ(dialog->state().savedPaidMethodName, QStringLiteral("Card"));
      EXPECT_FALSE(test::splitShownButton(dialog, "split-abandon-collection", 50));
      // All posts of this run are compared with the first one, byte for byte. There are up to two
      // after a first send and up to three after a resend, and a body built anew with any change
      // would fail here.
      const auto posts = service_.requestsTo(kPayments);
      for (const auto& post : posts) {
        EXPECT_EQ(post.header("Idempotency-Key"), key.toUtf8());
        EXPECT_EQ(post.body, posts[0].body);
      }
      EXPECT_EQ(service_.paymentCountForBill(bill), 1);
      EXPECT_EQ(unresolvedRows(order), 0);
      EXPECT_TRUE(rig_->settlement.home.vault->held().isEmpty());
      dialog->closeWithoutResult();
      QTest::qWait(10);
    }
  }
}

// The lookup needs no shift: a payment the service made before the shift changed is found by
// the retry, and nothing is sent again; one it never recorded is offered to the abandon.
TEST_F(SplitCollectionTest, AfterAShiftChangeTheRetryLooksThePaymentUpFirst) {
  RealSplitDialog* dialog = openPayerSplit(3201, 321, {{3211, 600}, {3212, 400}});
  // The service makes the payment and only its answer is lost, so there is something for the
  // lookup to find after the shift has changed.
  service_.scriptFault("POST", kPayments, PosDoubleFault::dropAfterActing());
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  ASSERT_TRUE(dialog->currentSharePending());
  // The terminal now works in a newly opened shift, while the saved request still belongs to the
  // earlier one.
  rig_->settlement.shift->shiftId = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  press(dialog, "split-retry-original");
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::recovery);
  EXPECT_EQ(dialog->state().savedPaidMethodName, QStringLiteral("Card"));
  // The single request is the original send. The retry was answered by the lookup, so the payment
  // was proven without posting again.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  EXPECT_EQ(service_.paymentCountForBill(321), 1);
  EXPECT_EQ(unresolvedRows(3201), 0);
  dialog->closeWithoutResult();
  QTest::qWait(10);

  // Never recorded, it cannot go out in the new shift: abandoned, the split takes a new payment
  // in the shift now open.
  service_.clearRequests();
  dialog = openPayerSplit(3202, 322, {{3221, 600}, {3222, 400}});
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  ASSERT_TRUE(dialog->currentSharePending());
  rig_->settlement.shift->shiftId = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  press(dialog, "split-retry-original");
  // The one request is the send that got no answer. The retry found no payment and did not post
  // the old request into the new shift, so the abandon is offered.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  EXPECT_TRUE(test::splitShownButton(dialog, "split-abandon-collection", 50));
  signManagerIn(dialog);
  ASSERT_TRUE(reviewAndCollect(dialog));
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete)
      << dialog->state().errorText.toStdString();
  // The abandoned attempt never reached the books of the service, so the new payment is the only
  // one on the bill.
  EXPECT_EQ(service_.paymentCountForBill(322), 1);
  EXPECT_EQ(unresolvedRows(3202), 0);
}

// Opened again in another shift, a share's payment the service never recorded can be neither
// proven nor sent again: the abandon is offered, a manager's check ends it with both staff
// numbers and the time kept, and the split is prepared again for a new payment.
TEST_F(SplitCollectionTest, InAnotherShiftAnUnrecordedShareIsAbandonedByAManager) {
  RealSplitDialog* first = openPayerSplit(3301, 331, {{3311, 600}, {3312, 400}});
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  test::splitChooseMethod(first, PosServiceDouble::kCardMethodId);
  collect(first);
  const QString oldKey = pendingKey(first);
  ASSERT_FALSE(oldKey.isEmpty());
  // Closing does not resolve the row. It stays in the journal, and the next opening of the order
  // finds it and starts on the recovery view.
  first->closeWithoutResult();
  QTest::qWait(10);

  rig_->settlement.shift->shiftId = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  // The lost send is removed from the list, so the later checks for an empty list prove that
  // neither the lookups nor the abandon posted a payment.
  service_.clearRequests();
  RealSplitDialog* dialog = openSettled(3301);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::recovery);
  EXPECT_FALSE(test::splitShownButton(dialog, "split-abandon-collection", 50))
      << "nothing is known yet";
  // The lookup is what makes the abandon available: before it, the payment might still have been
  // recorded by the service.
  press(dialog, "split-recovery-refresh");
  EXPECT_TRUE(test::splitShownButton(dialog, "split-abandon-collection", 50));
  press(dialog, "split-recovery-retry");  // the lookup again; the request stays unsent
  EXPECT_TRUE(test::splitShownButton(dialog, "split-abandon-collection", 50));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  ASSERT_TRUE(dialog->findChild<QLabel*>("split-abandon-explanation"));
  shoot(dialog, "split_recovery_abandon");

  // A check that does not pass changes nothing.
  rig_->managerCheck->result = PosManagerCheckResult{};
  // The scripted check fails for a missing permission. The row must stay unresolved and the
  // recovery view must stay up.
  rig_->managerCheck->result.failure = PosManagerCheckFailure::permissionMissing;
  signManagerIn(dialog);
  EXPECT_EQ(unresolvedRows(3301), 1);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::recovery);
  // The failed check dialog is still open. It is dismissed first, because signManagerIn looks for
  // a visible check dialog and could otherwise pick up the old one.
  for (PosManagerCheckDialog* shown : host_.findChildren<PosManagerCheckDialog*>()) shown->reject();
  QTest::qWait(10);

  rig_->managerCheck->result = test::ScriptedAbandonCheck::verified();
  // A second is allowed on either side, so that a time kept without its fraction still falls
  // within the range.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  signManagerIn(dialog);
  // Two checks were asked for, the failed one and the one that passed. The second is examined for
  // the permission it asked.
  ASSERT_EQ(rig_->managerCheck->asked.size(), 2);
  EXPECT_EQ(rig_->managerCheck->asked[1].permission, QStringLiteral("payment.create"));
  ASSERT_TRUE(reviewAndCollect(dialog));
  EXPECT_EQ(unresolvedRows(3301), 0);
  // The row is found by the key of the first dialog. It now names both the cashier and the
  // manager, so the abandon can be traced to two people.
  const auto [record, resolved] = resolvedRecord(oldKey);
  EXPECT_TRUE(resolved);
  EXPECT_EQ(record.value("cashier_staff_no", ""), PosServiceDouble::kStaffNo);
  EXPECT_EQ(record.value("manager_staff_no", ""), "M001");
  const auto at = posParseIso8601(QString::fromStdString(record.value("abandoned_at", "")));
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before);
  EXPECT_LE(*at, QDateTime::currentDateTimeUtc().addSecs(1));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());

  // The share takes a new payment in the new shift, under a new key.
  EXPECT_FALSE(dialog->currentSharePending());
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete)
      << dialog->state().errorText.toStdString();
  ASSERT_EQ(service_.requestsTo(kPayments).size(), 1);
  // The new payment must not go out under the abandoned key, which the service could otherwise
  // match to the old request.
  EXPECT_NE(service_.requestsTo(kPayments)[0].header("Idempotency-Key"), oldKey.toUtf8());
  EXPECT_EQ(service_.paymentCountForBill(331), 1);
}

// What a lookup of a pending share finds: only an answer that can never prove it, while the
// request cannot go out again either, takes it to the abandon.
TEST_F(SplitCollectionTest, ALookupThatCanNeverProveAShareOffersTheAbandon) {
  // The lookup has its own route, so a fault can be placed on it while the payment route stays
  // untouched.
  const QString lookup = QStringLiteral("/v2/pos/payment-collection-commands");
  struct Case {
    const char* name;
    PosDoubleFault fault;
    bool abandonable;
  };
  // The second case answers with a payment of 1 while the share is 600, so what is stored under
  // the key is not this payment. Together with the definite 404 it can never prove the share. The
  // last two answers may change on a later try and leave the share where it was.
  const Case cases[] = {
      {"refused for good",
       PosDoubleFault::errorBody(404, R"({"code":"NOT_FOUND","message":"No such bill"})"), true},
      {"another payment under the key",
       PosDoubleFault::errorBody(200,
                                 R"({"payment":{"id":991,"status":"succeeded","amount_minor":1,)"
                                 R"("payment_method_id":1,"currency":"EUR","meal_amount_minor":1,)"
                                 R"("tip_amount_minor":0,"refunded_minor":0}})"),
       true},
      {"no answer", PosDoubleFault::closeWithoutAnswer(), false},
      {"503", PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Busy"})"), false},
  };
  qint64 order = 3400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++order;
    const qint64 bill = order * 10;
    RealSplitDialog* dialog = openPayerSplit(order, bill, {{bill + 1, 600}, {bill + 2, 400}});
    service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
    test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
    collect(dialog);
    ASSERT_TRUE(dialog->currentSharePending());
    const QString key = pendingKey(dialog);
    // The lost send is dropped from the list, so that exactly one lookup and no payment can be
    // counted afterwards.
    service_.clearRequests();
    service_.scriptFault("GET", lookup, c.fault);
    collect(dialog);  // "Refresh ticket": the lookup alone
    EXPECT_EQ(dialog->state().phase,
              c.abandonable ? RealSplitPhase::recovery : RealSplitPhase::collecting);
    EXPECT_EQ(static_cast<bool>(test::splitShownButton(dialog, "split-abandon-collection", 50)),
              c.abandonable);
    // Offering the abandon resolves nothing by itself. The row and its key stay as they are until
    // a manager has been checked.
    EXPECT_EQ(unresolvedRows(order), 1);
    EXPECT_EQ(pendingKey(dialog), key);
    EXPECT_EQ(service_.requestsTo(lookup).size(), 1);
    EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
    dialog->closeWithoutResult();
    QTest::qWait(10);
  }
}

// A journal row that no longer reads as a command stops no split for ever: it opens on the
// recovery view, whose only ways out are Close and the manager's abandon.
TEST_F(SplitCollectionTest, AnUnreadableSavedRowOpensOnTheAbandon) {
  RealSplitDialog* first = openPayerSplit(3501, 351, {{3511, 600}, {3512, 400}});
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  test::splitChooseMethod(first, PosServiceDouble::kCardMethodId);
  collect(first);
  const QString key = pendingKey(first);
  first->closeWithoutResult();
  QTest::qWait(10);
  test::awaitTask(rig_->settlement.home.database->run([](PosSqlConnection& c) {
    // A currency of 'eu' makes the row unreadable as a command. The update needs no condition
    // because this test has saved only one row.
    c.execute(QStringLiteral("UPDATE pos_collection_commands SET currency='eu'"));
  }));

  RealSplitDialog* dialog = openSettled(3501);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::recovery)
      << dialog->state().errorText.toStdString();
  // The abandon is there at once, without a lookup, and the two buttons that would need the saved
  // request are not shown.
  EXPECT_TRUE(test::splitShownButton(dialog, "split-abandon-collection", 50));
  EXPECT_FALSE(test::splitShownButton(dialog, "split-recovery-refresh", 50));
  EXPECT_FALSE(test::splitShownButton(dialog, "split-recovery-retry", 50));
  signManagerIn(dialog);
  ASSERT_TRUE(reviewAndCollect(dialog));
  EXPECT_TRUE(resolvedRecord(key).second);
  // The single request is the lost first send; neither the opening nor the abandon sent anything.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
}

TEST_F(SplitCollectionTest, NothingIsSentForShortCashOrChangedTipDetails) {
  RealSplitDialog* dialog = openPayerSplit(2301, 231, {{2311, 600}, {2312, 400}});
  test::splitChooseMethod(dialog, PosServiceDouble::kCashMethodId);
  dialog->updateCashInput(QStringLiteral("2.00"));
  // Called directly, because the button is disabled while the cash is short. The check must hold
  // in the step itself: 2.00 does not cover the share of 6.00.
  dialog->collectCurrent();
  EXPECT_EQ(dialog->state().errorText,
            posT("en", "split.cash_insufficient", {{"amount", formatMoneyMinor(600, "EUR")}}));

  // The shift changes while the tip is being chosen.
  dialog->updateCashInput(QStringLiteral("6.00"));
  dialog->collectCurrent();
  // The step is now waiting for the tip, and the shift it started with is replaced by another id.
  // Confirming the tip must notice the change and stop before anything is saved or sent.
  rig_->settlement.shift->shiftId = shift_ + 1000;
  ASSERT_TRUE(test::splitConfirmTip(&host_));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->state().paying; }, 5000));
  EXPECT_EQ(dialog->state().errorText, collectionText("tipping.changed"));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  EXPECT_FALSE(dialog->currentSharePending());
}

TEST_F(SplitCollectionTest, AStoreThatCannotSaveSendsNothingAndSaysSo) {
  ASSERT_TRUE(service_.putBill(test::splitPayerBillJson(2351, 2350, {{23511, 600}, {23512, 400}})));
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2350, 1000, 2351)));
  // A copy of the services loses its request store, and the rig keeps its own. The order is set up
  // by hand here because openPayerSplit opens the dialog with the services of the rig.
  RealSplitDialogServices services = rig_->services();
  services.settlement.controller.requestStore.reset();
  running_.emplace(showRealSplitDialog(&host_, services, 2350));
  RealSplitDialog* dialog = host_.findChild<RealSplitDialog*>();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return dialog->state().phase == RealSplitPhase::configure; }));
  dialog->submitPayers();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return dialog->state().phase == RealSplitPhase::collecting; }));
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  // The request has to be saved before it may be sent. If it cannot be saved, a lost answer could
  // not be settled later, so the step stops with a message and leaves neither a key nor a row.
  EXPECT_EQ(dialog->state().errorText, collectionText("split.collection_not_saved"));
  EXPECT_FALSE(dialog->currentSharePending());
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  EXPECT_EQ(unresolvedRows(2350), 0);
}

TEST_F(SplitCollectionTest, AnotherUnresolvedCollectionOfTheBillGoesToRecoveryUnsent) {
  RealSplitDialog* dialog = openPayerSplit(2401, 241, {{2411, 600}, {2412, 400}});
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  // A command for the second share, payer 2412, is saved behind the back of the dialog, which is
  // already collecting the first share. The dialog can meet it only when it tries to collect.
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
  // The recovery view shows the older command, not the one just attempted: a bill with an
  // unresolved collection takes no other until that one is settled, even for a different share.
  EXPECT_EQ(dialog->state().collectionCommand->key, older.key);
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  shoot(dialog, "split_recovery");
}

TEST_F(SplitCollectionTest, AnAnswerAfterSignOutIsNotAppliedAndTheDialogStaysClosable) {
  RealSplitDialog* dialog = openPayerSplit(2501, 251, {{2511, 600}, {2512, 400}});
  // The request is held by the service, which gives the test time to change the session while the
  // payment is on its way.
  service_.scriptFault("POST", kPayments, PosDoubleFault::hold());
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  // Clicked directly, since collect() would wait for the end of a step that cannot end before the
  // answer is released.
  test::splitShownButton(dialog, "split-confirm-payment")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 1; }, 5000));
  // Pausing is blocked while a payment is on its way and must be possible again afterwards, or the
  // dialog could not be left.
  EXPECT_FALSE(test::splitShownButton(dialog, "split-pause")->isEnabled());
  rig_->settlement.repository = rig_->settlement.makeRepository();  // signed out and in again
  service_.releaseHeld();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->state().paying; }, 5000));
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  // The answer belongs to the earlier session, so the share is not marked paid from it. The row
  // stays unresolved, and the payment can be proven when the order is opened again.
  EXPECT_FALSE(dialog->state().shares[0].paid);
  EXPECT_TRUE(test::splitShownButton(dialog, "split-pause")->isEnabled());
  EXPECT_EQ(unresolvedRows(2501), 1) << "left for the next opening";
}

TEST_F(SplitCollectionTest, ALaggingBillKeepsTheSharePaidAndOffersNoSecondCollection) {
  RealSplitDialog* dialog = openPayerSplit(2601, 261, {{2611, 600}, {2612, 400}});
  // One read of the bill still shows the state before the payment. The share must count as paid
  // because of the payment answer and must not fall back to unpaid because of the older bill.
  service_.scriptLaggingBillReads(1);
  test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
  collect(dialog);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
  EXPECT_TRUE(dialog->state().shares[0].paid);
  EXPECT_EQ(dialog->state().nextIndex, 1);
  EXPECT_FALSE(dialog->state().splitFinished);
  test::splitShownButton(dialog, "split-acknowledge-payment")->click();
  EXPECT_EQ(dialog->state().currentIndex, 1);
  // The share is chosen through the method as well as checked through its button, so a paid share
  // is refused even when the disabled button is bypassed.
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
  // The ticket is cleared only when the order is fully paid and still the one on the ticket. The
  // partly paid order of 1500 keeps it and shows a notice; the replaced ticket is left alone
  // without one.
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
    // The events of the previous round are removed, so a clear-ticket found below was caused by
    // this round.
    rig_->cashier->events.clear();
    rig_->cashier->loadedOrderId = order;
    rig_->cashier->ticketUnchanged = true;
    rig_->cashier->party = c.party;
    // One payer of 500 makes up the whole split, so a single card payment is enough to reach the
    // finishing.
    RealSplitDialog* dialog =
        openPayerSplit(order, bill, {{bill + 1, 500}}, c.orderTotal, c.type, c.mode, c.party);
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
    // Changed only after the dialog has opened, so the ticket is replaced between the opening and
    // the payment and not before.
    rig_->cashier->ticketUnchanged = !c.ticketReplaced;
    test::splitChooseMethod(dialog, PosServiceDouble::kCardMethodId);
    collect(dialog);
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::paymentComplete);
    EXPECT_TRUE(dialog->state().splitFinished);
    EXPECT_EQ(!dialog->state().completionText.isEmpty(), c.notice);
    // Both markers are filled with the same number, so order 2701 is expected as "clear-ticket
    // 2701 A2701".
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
  // Both payers of 500 already have a payment and the bill of 1000 is fully paid, so the dialog
  // opens on the done view with nothing left to collect.
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2801, 1000, 281)));
  RealSplitDialog* done = openSettled(2801);
  ASSERT_EQ(done->state().phase, RealSplitPhase::done);
  shoot(done, "split_done");
  done->closeWithoutResult();

  ASSERT_TRUE(service_.putBill(
      R"({"id":291,"bill_no":"B-291","currency":"EUR","status":"open","split_mode":"none",)"
      R"("total_minor":1000,"paid_minor":300,"parent_bill_id":0,"order_ids":[2901],"items":[],"payers":[]})"));
  // The bill is not split but has 300 of its 1000 paid, so it cannot be opened as a new split and
  // goes to the view that continues the unsplit payment.
  ASSERT_TRUE(service_.putOrder(test::splitOrderJson(2901, 1000, 291)));
  RealSplitDialog* unsplit = openSettled(2901);
  ASSERT_EQ(unsplit->state().phase, RealSplitPhase::resumeUnsplit);
  shoot(unsplit, "split_resume_unsplit");
  unsplit->closeWithoutResult();

  // With shift id 0, the order that has just opened on the unsplit view opens on the error view
  // instead.
  rig_->settlement.shift->shiftId = 0;
  RealSplitDialog* error = openSettled(2901);
  ASSERT_EQ(error->state().phase, RealSplitPhase::error);
  shoot(error, "split_error");
}

// A separate process pays the first share and is killed after the service has made the payment but
// before any answer arrives. What it saved on disk has to be enough for a new dialog to find the
// payment without sending a second one.
TEST(SplitCollectionCrash, AKilledTerminalReopensOnTheSavedCollectionAndPaysOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  const qint64 shift = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  ASSERT_TRUE(service.putBill(test::splitPayerBillJson(301, 3001, {{3011, 600}, {3012, 400}})));
  ASSERT_TRUE(service.putOrder(test::splitOrderJson(3001, 1000, 301)));
  // The service makes the payment and then gives no answer, which holds the child at the point
  // where it has been charged but does not know it.
  service.scriptFault("POST", kPayments, PosDoubleFault::actThenStall());

  test::CrashChild child;
  // The child works on the same directory, service, shift and order as the dialog opened later, so
  // its journal is the one read after the kill.
  ASSERT_TRUE(child.start(QStringLiteral(SPLIT_CRASH_HELPER),
                          {dir.path(), service.baseUrl(), QString::number(shift), "3001"}));
  // Fatal failures inside the helper would not stop this test by themselves; the wrapper ends it
  // here if the child was not killed as intended.
  ASSERT_NO_FATAL_FAILURE(test::killOnceTheServiceActed(child, service, kPayments));
  ASSERT_EQ(service.paymentCountForBill(301), 1);

  // Built only after the child is gone, so the journal is opened in the state the killed process
  // left it in.
  test::SplitCollectionRig rig(dir.path(), service.baseUrl(), shift, &service);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  auto showing = showRealSplitDialog(&host, rig.services(), 3001);
  RealSplitDialog* dialog = host.findChild<RealSplitDialog*>();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return dialog->state().phase == RealSplitPhase::recovery; }, 5000))
      << realSplitPhaseName(dialog->state().phase).toStdString();
  ASSERT_TRUE(dialog->state().collectionCommand);
  // The command found is for payer 3011, the first share, read from the disk since this process
  // has not collected anything.
  EXPECT_EQ(dialog->state().collectionCommand->settlementBillPayerId, 3011);
  QAbstractButton* refresh = test::splitShownButton(dialog, "split-recovery-refresh");
  ASSERT_TRUE(refresh);
  refresh->click();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !dialog->state().savedPaidMethodName.isEmpty(); }, 5000));
  EXPECT_EQ(dialog->state().savedPaidMethodName, QStringLiteral("Card"));
  EXPECT_FALSE(test::awaitTask(
      rig.settlement.home.journal->findUnresolved(3001, rig.settlement.scope(), {})));
  // The one request is the one the child sent. The refresh used the lookup, so the new process
  // posted nothing and the bill has a single payment.
  EXPECT_EQ(service.requestsTo(kPayments).size(), 1);
  EXPECT_EQ(service.paymentCountForBill(301), 1);
  QTest::qWait(40);
  EXPECT_TRUE(
      test::saveWidgetScreenshot(host, QStringLiteral("split_recovery_found_paid"), {dialog}));
  dialog->closeWithoutResult();
}

}  // namespace
}  // namespace pos
