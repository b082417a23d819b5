// The payment hand-off of a pending wallet payment against the service double: the session
// request and its keys, the QR code of the page, and the browser launch.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/presentation/checkout_qr_code.h"
#include "apps/pos/features/checkout/presentation/payment_handoff_dialog.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/features/checkout/settlement_rig_test.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;

// Takes the browser's place. It keeps the fully encoded address of a launch and reports success,
// so a test can compare the exact string handed over, and an empty list shows that no launch got
// this far.
class RecordingLauncher : public PaymentHandoffLauncher {
 public:
  bool openUrl(const QUrl& address) override {
    opened.append(address.toString(QUrl::FullyEncoded));
    return true;
  }
  QStringList opened;
};

// SetUp leaves one wallet payment waiting for its customer and keeps a copy of its collection
// command. The tests then build hand-off controllers on that command, and read what happened from
// the service double's request log and from the launcher's list.
class PaymentHandoffTest : public test::SettlementRigTest {
 protected:
  void SetUp() override {
    SettlementRigTest::SetUp();
    // A fatal failure in the base SetUp ends that function but not this one. Without this check
    // the lines below would use a rig that may not be there.
    if (HasFatalFailure()) return;
    // A wallet payment that waits for the customer.
    ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(6101, 2400, 8801)));
    rig_->cashier->loadedOrderId = 6101;
    settlement_ = std::make_unique<SettlementController>(rig_->options());
    awaitTask(settlement_->prepare(6101));
    for (const auto& method : settlement_->state().methods)
      if (method.id == PosServiceDouble::kWalletMethodId) settlement_->selectMethod(method);
    awaitTask(settlement_->pay());
    // The command is an optional, so it must be proved present before the next line dereferences
    // it.
    ASSERT_TRUE(settlement_->state().collectionCommand);
    command_ = *settlement_->state().collectionCommand;
    // The command has been copied by now, so the tests no longer need the controller that made it.
    settlement_->dispose();
    paymentId_ = service_.lastPaymentId();
  }

  // Takes the repository and context from the rig's settlement options, so the hand-off works on
  // the same service double as the payment. The factory captures local copies of the client and
  // the launcher, not the fixture itself.
  PaymentHandoffControllerOptions options() {
    PaymentHandoffControllerOptions out;
    auto settlement = rig_->options();
    out.command = command_;
    out.repository = settlement.repository;
    out.context = settlement.context;
    auto launcher = launcher_;
    auto client = rig_->client;
    out.handoff = [client, launcher]() -> std::shared_ptr<PaymentHandoffRepository> {
      return std::make_shared<ApiPaymentHandoffRepository>(client, launcher);
    };
    return out;
  }

  // Waits up to five seconds for the controller to stop being busy. It uses EXPECT, so a timeout
  // is recorded and the test goes on.
  static void settle(const PaymentHandoffController& controller) {
    EXPECT_TRUE(pos::test::waitUntil([&] { return !controller.state().busy; }, 5000));
  }

  // Session requests the double has received for this payment, oldest first. Refused ones are in
  // the list too, which is what lets the tests compare a failed attempt with its repeat.
  QList<PosDoubleRequest> sessionRequests() const {
    return service_.requestsTo(
        QStringLiteral("/v2/pos/payment-transactions/%1/checkout-sessions").arg(paymentId_));
  }

  std::unique_ptr<SettlementController> settlement_;
  CollectionCommand command_;
  qint64 paymentId_ = 0;
  // Shared with the repositories built from options(), so launches through different controllers
  // end up in one list.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
};

TEST_F(PaymentHandoffTest, ARefusedIssueRepeatsTheSameKeysAndTheQrGivesThePage) {
  QWidget host;
  host.resize(900, 760);
  host.show();
  auto* dialog = new PaymentHandoffDialog(&host, options(), QStringLiteral("en"));
  dialog->open();
  PaymentHandoffController& controller = dialog->controller();
  // A new controller cannot issue at once. Calling issue() before canIssue is set would not test
  // the request.
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller.state().canIssue; }, 5000));
  // The 409 answers the first issue alone; the second one gets a grant without the faults being
  // cleared.
  service_.scriptFault(
      "POST", QStringLiteral("/v2/pos/payment-transactions/%1/checkout-sessions").arg(paymentId_),
      PosDoubleFault::errorBody(409, R"({"code":"PAYMENT_BUSY"})"));
  awaitTask(controller.issue());
  settle(controller);
  EXPECT_FALSE(controller.state().grant);
  EXPECT_EQ(controller.state().errorKey, "settlement.collection_unconfirmed");
  awaitTask(controller.issue());
  settle(controller);
  ASSERT_TRUE(controller.state().grant);
  const auto sent = sessionRequests();
  ASSERT_EQ(sent.size(), 2);
  // The same key and the same body make the second attempt a repeat of the first request and not a
  // request for another session.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, sent[1].body);
  const auto body = nlohmann::json::parse(sent[0].body.toStdString());
  EXPECT_EQ(body["exchange_key"].get<std::string>().size(), 43u);

  // Copied now, because the grant is gone from the state once the payment is settled, and the
  // address is still compared after that.
  const QString address = controller.state().grant->checkoutPage.toString(QUrl::FullyEncoded);
  EXPECT_TRUE(address.startsWith("https://checkout.quorvane.com/payment-checkout#"));
  CheckoutQrCodeView* qr = nullptr;
  // The code is drawn some time after the grant arrives, so the lookup is repeated until the view
  // exists.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (qr = dialog->findChild<CheckoutQrCodeView*>("payment-handoff-qr")); }, 2000));
  const QString image = dir_.filePath("handoff.png");
  ASSERT_TRUE(qr->image().save(image));
  // The saved picture is decoded by the external zbarimg program, which must be installed where
  // the test runs. Its output ends with a line break, hence the trim before the comparison with
  // the page address.
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--quiet"), QStringLiteral("--raw"), image});
  ASSERT_TRUE(zbar.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), address);
  QTest::qWait(20);
  EXPECT_TRUE(test::saveWidgetScreenshot(host, "payment-handoff-dialog", {dialog}));

  awaitTask(controller.open());
  // One launch, with the same address that the QR code carries.
  EXPECT_EQ(launcher_->opened, QStringList{address});
  // Paid by the customer: the dialog says so and closes reporting it.
  ASSERT_TRUE(service_.settlePendingPayment(paymentId_));
  awaitTask(controller.refresh());
  settle(controller);
  EXPECT_FALSE(controller.state().grant);
  EXPECT_TRUE(dialog->paid());
  std::optional<bool> closed;
  // Connected before accept(), since the signal comes with the closing. The optional tells a
  // signal that never came (empty) from one that reported false.
  QObject::connect(dialog, &PaymentHandoffDialog::closedWithPaid,
                   [&closed](bool paid) { closed = paid; });
  dialog->accept();
  EXPECT_EQ(closed, true);
}

TEST_F(PaymentHandoffTest, APageOutsideTheDomainNeverReachesTheLauncher) {
  // The double's pages are on quorvane.com: a terminal of another web domain refuses them.
  PaymentHandoffControllerOptions foreignDomain = options();
  auto client = rig_->client;
  auto launcher = launcher_;
  // Differs from the factory in options() by its last argument, the web domain that pages must
  // belong to.
  foreignDomain.handoff = [client, launcher]() -> std::shared_ptr<PaymentHandoffRepository> {
    return std::make_shared<ApiPaymentHandoffRepository>(client, launcher,
                                                         QStringLiteral("quorvane.net"));
  };
  PaymentHandoffController controller(foreignDomain);
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller.state().canIssue; }, 5000));
  awaitTask(controller.issue());
  settle(controller);
  EXPECT_FALSE(controller.state().grant);
  EXPECT_EQ(controller.state().errorKey, "settlement.collection_unconfirmed");
  // With no grant in the state, open() has no page to launch, and the launcher's list must stay
  // empty.
  awaitTask(controller.open());
  EXPECT_TRUE(launcher_->opened.isEmpty());
  // A grant that is already expired is dropped, and the next issue takes new keys.
  QDateTime now = QDateTime::currentDateTimeUtc().addSecs(3600);
  PaymentHandoffControllerOptions late = options();
  // The clock is an hour ahead, so a grant fresh from the service already counts as expired. It
  // reads the variable by reference, which lets the test turn the time back below; the variable is
  // declared before the controller and so outlives it.
  late.clock = [&now] { return now; };
  PaymentHandoffController fresh(late);
  ASSERT_TRUE(pos::test::waitUntil([&] { return fresh.state().canIssue; }, 5000));
  awaitTask(fresh.issue());
  settle(fresh);
  EXPECT_FALSE(fresh.state().grant);
  now = QDateTime::currentDateTimeUtc();
  awaitTask(fresh.issue());
  settle(fresh);
  ASSERT_TRUE(fresh.state().grant);
  const auto sent = sessionRequests();
  // One request came from the controller of the other domain and two from this one, so indexes 1
  // and 2 are the pair to compare.
  ASSERT_EQ(sent.size(), 3);
  // Unlike a refused issue, which repeats its keys, an expired grant uses them up: both the header
  // and the body change.
  EXPECT_NE(sent[1].header("Idempotency-Key"), sent[2].header("Idempotency-Key"));
  EXPECT_NE(sent[1].body, sent[2].body);
  EXPECT_TRUE(launcher_->opened.isEmpty());
  // The repository itself refuses to open a page outside the domain.
  PaymentHandoffGrant foreign = *fresh.state().grant;
  foreign.checkoutPage.setHost(QStringLiteral("checkout.evil.net"));
  ApiPaymentHandoffRepository repository(rig_->client, launcher_);
  EXPECT_FALSE(repository.open(foreign));
  EXPECT_TRUE(launcher_->opened.isEmpty());
}

}  // namespace
}  // namespace pos
