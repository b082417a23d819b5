// Guest checks against the service double: which bill is printed, the bill made for an order
// without one under a key kept across a lost answer, and the terminal's own refusals.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/features/checkout/application/guest_check_print_service.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/features/checkout/settlement_rig_test.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;

// Each test seeds the service double with orders and bills, runs printForOrder to its end, and
// judges it by the recorded requests as well as by the returned result. Requests to kBillCreations
// count the bills asked for, and printedBills() lists the bills sent to print. The print service
// is built anew for each call while the fixture keeps one preferences store, so a creation key
// that outlasts a call is not held by the service object. Faults scripted on the creation path
// leave the terminal without an answer.
const QString kBillCreations = QStringLiteral("/v2/pos/settlement-bills");

// Amounts are in minor units: a total of 2000 with 500 paid leaves 1500 due. Both %1 marks take
// the id, and the status is filled last because its mark is %5, though it stands near the front.
QByteArray guestCheckBill(qint64 id, qint64 orderId, qint64 total, qint64 paid,
                          const char* status = "open") {
  return QStringLiteral(
             R"({"id":%1,"bill_no":"B%1","status":"%5","split_mode":"none","currency":"EUR",)"
             R"("order_ids":[%2],"total_minor":%3,"paid_minor":%4,"items":[],"payers":[]})")
      .arg(id)
      .arg(orderId)
      .arg(total)
      .arg(paid)
      .arg(QString::fromLatin1(status))
      .toUtf8();
}

class GuestCheckPrintTest : public test::SettlementRigTest {
 protected:
  void SetUp() override {
    SettlementRigTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would go on with a half-built rig.
    if (HasFatalFailure()) return;
    preferences_ = std::make_shared<SharedPreferencesPOSStore>(dir_.filePath("prefs.json"));
  }

  // With false the repository stays unset while the context is still supplied. A temporary service
  // lives until the end of the full expression, long enough for awaitTask to finish the task it
  // started.
  GuestCheckPrintService service(bool withRepository = true) {
    GuestCheckPrintServiceOptions options;
    auto settlement = rig_->options();
    if (withRepository) options.repository = settlement.repository;
    options.context = settlement.context;
    options.preferences = preferences_;
    return GuestCheckPrintService(std::move(options));
  }

  // Bill ids come in request order with repeats kept, so a second request for the same bill shows
  // up as a second entry.
  QList<qint64> printedBills() const {
    QList<qint64> out;
    for (const auto& request : service_.requests()) {
      const QString path = request.path;
      // The leading slash makes section 0 empty, so in
      // /v2/pos/settlement-bills/903/guest-check-prints section 4 is 903.
      if (path.endsWith(QLatin1String("/guest-check-prints")))
        out.append(path.section(QLatin1Char('/'), 4, 4).toLongLong());
    }
    return out;
  }

  std::shared_ptr<SharedPreferencesPOSStore> preferences_;
};

TEST_F(GuestCheckPrintTest, APreferredBillOutsideTheActiveOnesIsIgnored) {
  ASSERT_TRUE(service_.putBill(guestCheckBill(901, 61, 2000, 0)));
  ASSERT_TRUE(service_.putBill(guestCheckBill(902, 61, 2000, 2000)));  // nothing due
  ASSERT_TRUE(service_.putBill(guestCheckBill(903, 61, 2000, 500)));
  ASSERT_TRUE(service_.putBill(guestCheckBill(999, 62, 2000, 0)));
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(
      61, 2000, 0,
      R"(,"settlement_bills":[{"id":902,"status":"open"},{"id":903,"status":"open"}])")));
  // Bill 999 belongs to order 62, and of the two bills listed on order 61 only 903 still has
  // something due, so 903 is printed.
  const auto printed = awaitTask(service().printForOrder(61, 999));
  ASSERT_TRUE(printed.isSuccess()) << printed.failure()->code().toStdString();
  EXPECT_EQ(printed.value(), 1);
  // Asked again: the service had queued it already.
  const auto again = awaitTask(service().printForOrder(61, 903));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value(), 0);
  // The repeat also went out as a request, so the 0 above comes after asking the service and not
  // from a local shortcut.
  EXPECT_EQ(printedBills(), (QList<qint64>{903, 903}));
  EXPECT_TRUE(service_.requestsTo(kBillCreations).isEmpty());
}

TEST_F(GuestCheckPrintTest, ALostCreationIsAskedAgainUnderTheSameKey) {
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(71, 3000, 0, R"(,"order_ids":[71])")));
  service_.scriptFault("POST", kBillCreations, PosDoubleFault::closeWithoutAnswer());
  const auto lost = awaitTask(service().printForOrder(71));
  ASSERT_FALSE(lost.isSuccess());
  // Without an answer the terminal cannot know whether the bill exists, so the failure asks for
  // reconciliation.
  EXPECT_EQ(lost.failure()->kind(), CheckoutFailureKind::reconciliationRequired);
  const auto printed = awaitTask(service().printForOrder(71));
  ASSERT_TRUE(printed.isSuccess()) << printed.failure()->code().toStdString();
  const auto creations = service_.requestsTo(kBillCreations);
  ASSERT_EQ(creations.size(), 2);
  // Equal keys mark both requests as one creation, which guards against a second bill if the first
  // request had taken effect.
  EXPECT_EQ(creations[0].header("Idempotency-Key"), creations[1].header("Idempotency-Key"));
  EXPECT_TRUE(creations[0].header("Idempotency-Key").startsWith("pos-guest-check-bill-71-"));
  // A bill obtained: the next creation of this order would take a new key.
  EXPECT_FALSE(
      awaitTask(preferences_->getString(
                    QStringLiteral("guest_check.bill_creation_key.%1.71").arg(rig_->scope())))
          .has_value());
  // The lost attempt stopped before printing; only the second call sent a print.
  EXPECT_EQ(printedBills().size(), 1);
}

TEST_F(GuestCheckPrintTest, ACreationActedOnButUnansweredIsFoundOnTheOrder) {
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(72, 3000, 0, R"(,"order_ids":[72])")));
  service_.scriptFault("POST", kBillCreations, PosDoubleFault::dropAfterActing());
  const auto printed = awaitTask(service().printForOrder(72));
  ASSERT_TRUE(printed.isSuccess()) << printed.failure()->code().toStdString();
  // The bill was made before the connection dropped, so the same call succeeds with no second
  // creation.
  EXPECT_EQ(service_.requestsTo(kBillCreations).size(), 1);
  EXPECT_EQ(printedBills().size(), 1);
}

TEST_F(GuestCheckPrintTest, RefusalsMadeOnTheTerminal) {
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(73, 3000)));
  // This relies on the generated order containing the word accepted; without it the replacement
  // would change nothing and the order would not be closed.
  const QByteArray closed = test::settlementOrderJson(74, 3000).replace("accepted", "closed");
  ASSERT_TRUE(service_.putOrder(closed));
  ASSERT_TRUE(service_.putBill(guestCheckBill(904, 75, 1000, 1000)));
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(75, 1000, 0, R"(,"order_ids":[75])")));
  struct Case {
    qint64 orderId;
    bool repository;
    const char* code;
    QString englishText;
  };
  // Order 73 is acceptable in itself, so its refusal comes from the absent repository. Order id 0
  // is refused with the same code although a repository is present.
  const Case cases[] = {
      {73, false, "AUTH_REQUIRED", posT("en", "settlement.login_expired")},
      {0, true, "AUTH_REQUIRED", posT("en", "settlement.login_expired")},
      {74, true, "ORDER_STATUS_INVALID", QString::fromLatin1(kGuestCheckOrderClosed)},
  };
  for (const Case& c : cases) {
    const auto result = awaitTask(service(c.repository).printForOrder(c.orderId));
    ASSERT_FALSE(result.isSuccess()) << c.orderId;
    EXPECT_EQ(result.failure()->code(), c.code);
    EXPECT_EQ(guestCheckFailureText("en", *result.failure()), c.englishText);
  }
  const auto closedAnswer = awaitTask(service().printForOrder(74));
  EXPECT_EQ(guestCheckFailureText("es", *closedAnswer.failure()),
            "Este pedido ya está pagado o cerrado.");
  EXPECT_EQ(guestCheckFailureText("zh-TW", *closedAnswer.failure()), "此訂單已付款或已關閉。");
  // None of the calls above, including the extra one for order 74, got as far as a print request.
  EXPECT_TRUE(printedBills().isEmpty());
}

}  // namespace
}  // namespace pos
