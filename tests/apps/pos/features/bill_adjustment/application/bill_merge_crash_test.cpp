// A terminal killed while its merge is at the service, or once its answer is in but before the
// row is settled: the next start opens in recovery, the retry under the stored key gets the
// first answer, and the service merged once.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"
#include "tests/support/crash_child_service.h"

namespace pos {
namespace {

using test::awaitTask;

// A service with an open shift and the bills 17 and 23 of orders 41 and 42, a terminal's
// folder, and the terminal that merges them there until it is killed.
class BillMergeCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listen(0), 0);
    ASSERT_TRUE(dir.isValid());
    shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    test::putMergeOrder(service, 41, {{17, "open"}});
    test::putMergeOrder(service, 42, {{23, "open"}});
    test::putMergeBill(service, 17, {41});
    test::putMergeBill(service, 23, {42});
  }

  bool startChild(const QStringList& more = {}) {
    return child.start(QStringLiteral(BILL_MERGE_CRASH_HELPER),
                       QStringList{dir.path(), service.baseUrl(), QString::number(shiftId)} + more);
  }

  PosServiceDouble service;
  QTemporaryDir dir;
  qint64 shiftId = 0;
  const QString mergePath = QStringLiteral("/v2/pos/settlement-bills/17/merge");
  test::CrashChild child;
};

TEST_F(BillMergeCrash, AKilledMergeIsRetriedUnderItsKeyAfterRestart) {
  service.scriptFault("POST", mergePath, PosDoubleFault::hold());
  ASSERT_TRUE(startChild());
  // The service merges; its answer reaches nobody.
  ASSERT_NO_FATAL_FAILURE(test::killWhileTheServiceHolds(child, service));
  EXPECT_EQ(service.actedCount(mergePath), 1);
  const QString firstKey =
      QString::fromUtf8(service.requestsTo(mergePath).first().header("Idempotency-Key"));

  test::MergeTerminal restarted;
  restarted.startMerge(dir.path(), service.baseUrl(), shiftId);
  auto controller = restarted.makeMergeController();
  awaitTask(controller->load());
  ASSERT_EQ(controller->state().phase, BillMergePhase::recovery);
  EXPECT_TRUE(controller->state().orders.isEmpty());
  ASSERT_TRUE(controller->state().command);
  EXPECT_EQ(controller->state().command->key(), firstKey);
  EXPECT_EQ(controller->state().command->sourceBillIds(), QList<qint64>{23});

  awaitTask(controller->submit());
  ASSERT_EQ(controller->state().phase, BillMergePhase::done);
  EXPECT_EQ(controller->state().result->id, 17);
  EXPECT_EQ(controller->state().result->items.size(), 2);
  const auto sent = service.requestsTo(mergePath);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), firstKey);
  EXPECT_EQ(service.actedCount(mergePath), 1);
  EXPECT_FALSE(restarted.unresolvedMerge());
}

TEST_F(BillMergeCrash, AKillAfterTheAnswerBeforeTheRowIsSettledCompletesOnce) {
  ASSERT_TRUE(startChild({QStringLiteral("answered")}));
  child.waitForOutput("acknowledging ");
  const QByteArray& out = child.output();
  ASSERT_TRUE(out.contains("acknowledging ")) << child.diagnostics();
  child.kill();
  ASSERT_EQ(service.actedCount(mergePath), 1);
  const QString firstKey =
      QString::fromUtf8(service.requestsTo(mergePath).first().header("Idempotency-Key"));
  EXPECT_TRUE(out.contains(firstKey.toUtf8())) << "the answer of that key had come in";

  test::MergeTerminal restarted;
  restarted.startMerge(dir.path(), service.baseUrl(), shiftId);
  ASSERT_TRUE(restarted.unresolvedMerge()) << "the killed process settled nothing";
  auto controller = restarted.makeMergeController();
  awaitTask(controller->load());
  ASSERT_EQ(controller->state().phase, BillMergePhase::recovery);
  ASSERT_TRUE(controller->state().command);
  EXPECT_EQ(controller->state().command->key(), firstKey);
  awaitTask(controller->submit());
  ASSERT_EQ(controller->state().phase, BillMergePhase::done);
  EXPECT_EQ(controller->state().result->id, 17);
  const auto sent = service.requestsTo(mergePath);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), firstKey);
  EXPECT_EQ(service.actedCount(mergePath), 1) << "the resend got the first answer";
  EXPECT_FALSE(restarted.unresolvedMerge());
}

}  // namespace
}  // namespace pos
