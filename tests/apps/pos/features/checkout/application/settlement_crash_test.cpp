// A terminal killed after the service took its card payment, before the command was resolved
// on the terminal: while the answer was still on its way, or once it had arrived. The next
// process prepares the order, restores the command, reconciles it by its key and completes;
// the service holds one payment, the row is acknowledged and its key is gone.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(SettlementCrash, AKilledCardPaymentIsCompletedByItsKeyOnce) {
  struct Case {
    const char* window;
    bool answered;  // the terminal had the service's answer when it was killed
  };
  const Case cases[] = {{"in-flight", false}, {"answered", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listen(0), 0);
    const qint64 shift = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    ASSERT_TRUE(service.putOrder(test::settlementOrderJson(5100, 3150, 0)));
    const QString payments = QStringLiteral("/v2/pos/payment-transactions");
    if (!c.answered) service.scriptFault("POST", payments, PosDoubleFault::actThenStall());

    test::CrashChild child;
    ASSERT_TRUE(
        child.start(QStringLiteral(SETTLEMENT_CRASH_HELPER),
                    {dir.path(), service.baseUrl(), QString::number(shift), "5100", c.window}));
    const auto inWindow = [&] {
      return c.answered ? child.output().contains("answered\n") : service.actedCount(payments) == 1;
    };
    child.waitUntil(inWindow);
    ASSERT_TRUE(inWindow()) << child.diagnostics();
    child.kill();
    ASSERT_EQ(service.actedCount(payments), 1);

    test::SettlementRig rig(dir.path(), service, shift);
    const auto stored = awaitTask(rig.home.journal->findUnresolved(5100, rig.scope(), {}));
    ASSERT_TRUE(stored) << "the command was journalled before it was sent";
    const QString keyReference =
        CollectionRequestEnvelope::fromText(stored->sealedRequest).keyReference;
    ASSERT_TRUE(awaitTask(rig.home.vault->read(keyReference)));

    SettlementController controller(rig.options());
    awaitTask(controller.prepare(5100));
    EXPECT_EQ(controller.state().phase, SettlementPhase::succeeded);
    EXPECT_EQ(controller.state().paidWith, "Card");
    const auto lookups = service.requestsTo(QStringLiteral("/v2/pos/payment-collection-commands"));
    ASSERT_EQ(lookups.size(), 1);
    EXPECT_EQ(lookups[0].header("Idempotency-Key"), stored->key.toUtf8());
    EXPECT_EQ(service.requestsTo(payments).size(), 1);
    ASSERT_TRUE(controller.state().bill);
    EXPECT_EQ(service.paymentCountForBill(controller.state().bill->id), 1);
    EXPECT_FALSE(awaitTask(rig.home.journal->findUnresolved(5100, rig.scope(), {})));
    EXPECT_FALSE(awaitTask(rig.home.vault->read(keyReference)));
  }
}

}  // namespace
}  // namespace pos
