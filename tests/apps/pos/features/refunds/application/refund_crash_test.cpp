// A terminal killed while its refund's answer is outstanding, or once the answer is in but
// before the row is settled: the next process over the same file restores the unresolved row,
// resolves it under its key, and the service made one refund.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child_service.h"

namespace pos {
namespace {

using test::awaitTask;

// A terminal's folder and a service with order 42, paid by card with a tip, to refund.
class RefundCrash : public ::testing::Test {
 protected:
  // The service runs in the test's process, not in the child's. It outlives the kill and keeps its
  // record of requests and refunds for the second terminal.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_NE(service.listen(0), 0);
    ASSERT_TRUE(service.putOrder(test::tippedOrderJson(42, 88, "card")));
  }

  QTemporaryDir dir;
  PosServiceDouble service;
  const QString refunds = QStringLiteral("/v2/pos/payment-refunds");
  test::CrashChild child;
};

TEST_F(RefundCrash, AKilledSubmitIsResolvedUnderItsKeyOnce) {
  // The service makes the refund but never answers, so the child dies with an unresolved row for a
  // refund that exists.
  service.scriptFault("POST", refunds, PosDoubleFault::actThenStall());

  ASSERT_TRUE(
      child.start(QStringLiteral(REFUND_CRASH_HELPER), {dir.path(), service.baseUrl(), "42"}));
  // Killing earlier could leave no refund to find. The wrapper is needed because a fatal failure
  // inside the helper leaves only the helper.
  ASSERT_NO_FATAL_FAILURE(test::killOnceTheServiceActed(child, service, refunds));

  // Built over the same folder only after the child is dead; it plays the restarted terminal.
  test::RefundRig rig(dir.path(), service.baseUrl());
  // Read before the controller loads, since that load settles the row. An empty payment list
  // searches by the order alone.
  const auto stored = awaitTask(rig.journal->findUnresolved(42, rig.scope(), {}));
  ASSERT_TRUE(stored) << "the row was stored before it was sent";
  RefundController controller(rig.options());
  // The load by itself finds the row and resolves it; nobody calls reconcile.
  awaitTask(controller.load(42));
  EXPECT_EQ(controller.state().phase, RefundPhase::succeeded);
  EXPECT_TRUE(controller.state().restored);
  const auto lookups = service.requestsTo(QStringLiteral("/v2/pos/payment-refund-commands"));
  ASSERT_EQ(lookups.size(), 1);
  EXPECT_EQ(lookups[0].header("Idempotency-Key"), stored->key.toUtf8());
  EXPECT_FALSE(awaitTask(rig.journal->findUnresolved(42, rig.scope(), {88})));
  // The count includes the child's own send, so 1 means the second terminal sent nothing.
  EXPECT_EQ(service.requestsTo(refunds).size(), 1);
  EXPECT_EQ(nlohmann::json::parse(service.refundsJson().toStdString()).size(), 1u);
}

// The later gap: the service answers normally, but the child's journal never completes its
// acknowledge. The refund is proved and the row still says unresolved.
TEST_F(RefundCrash, AKillAfterTheAnswerBeforeTheRowIsSettledCompletesOnce) {
  ASSERT_TRUE(child.start(QStringLiteral(REFUND_CRASH_HELPER),
                          {dir.path(), service.baseUrl(), "42", "answered"}));
  child.waitForOutput("acknowledging ");
  const QByteArray& out = child.output();
  // Tells a child that got this far from a wait that ended without the line.
  ASSERT_TRUE(out.contains("acknowledging ")) << child.diagnostics();
  child.kill();
  ASSERT_EQ(service.actedCount(refunds), 1);
  // Taken from the service's side, then compared with the child's output, the stored row and the
  // lookup, which must all name one key.
  const QString sentKey =
      QString::fromUtf8(service.requestsTo(refunds).first().header("Idempotency-Key"));
  EXPECT_TRUE(out.contains(sentKey.toUtf8())) << "the answer of that key had come in";

  test::RefundRig rig(dir.path(), service.baseUrl());
  const auto stored = awaitTask(rig.journal->findUnresolved(42, rig.scope(), {}));
  ASSERT_TRUE(stored) << "the killed process settled nothing";
  EXPECT_EQ(stored->key, sentKey);
  RefundController controller(rig.options());
  awaitTask(controller.load(42));
  EXPECT_EQ(controller.state().phase, RefundPhase::succeeded);
  EXPECT_TRUE(controller.state().restored);
  const auto lookups = service.requestsTo(QStringLiteral("/v2/pos/payment-refund-commands"));
  ASSERT_EQ(lookups.size(), 1);
  EXPECT_EQ(QString::fromUtf8(lookups[0].header("Idempotency-Key")), sentKey);
  EXPECT_FALSE(awaitTask(rig.journal->findUnresolved(42, rig.scope(), {88})));
  EXPECT_EQ(service.requestsTo(refunds).size(), 1) << "never sent again";
  EXPECT_EQ(nlohmann::json::parse(service.refundsJson().toStdString()).size(), 1u);
}

}  // namespace
}  // namespace pos
