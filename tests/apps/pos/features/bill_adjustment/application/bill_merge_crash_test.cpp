// A terminal killed while its merge is at the service, or once its answer is in but before the
// row is settled: the next start opens in recovery, the retry under the stored key gets the
// first answer, and the service merged once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(BillMergeCrash, AKilledMergeIsRetriedUnderItsKeyAfterRestart) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  test::putMergeOrder(service, 41, {{17, "open"}});
  test::putMergeOrder(service, 42, {{23, "open"}});
  test::putMergeBill(service, 17, {41});
  test::putMergeBill(service, 23, {42});
  const QString mergePath = QStringLiteral("/v2/pos/settlement-bills/17/merge");
  service.scriptFault("POST", mergePath, PosDoubleFault::hold());
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(BILL_MERGE_CRASH_HELPER),
               {dir.path(), service.baseUrl(), QString::number(shiftId)});
  ASSERT_TRUE(helper.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (service.heldCount() == 0 && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(service.heldCount(), 1) << helper.readAllStandardOutput().toStdString();
  ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
  helper.waitForFinished();
  service.releaseHeld();  // the service merges; its answer reaches nobody
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

TEST(BillMergeCrash, AKillAfterTheAnswerBeforeTheRowIsSettledCompletesOnce) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  test::putMergeOrder(service, 41, {{17, "open"}});
  test::putMergeOrder(service, 42, {{23, "open"}});
  test::putMergeBill(service, 17, {41});
  test::putMergeBill(service, 23, {42});
  const QString mergePath = QStringLiteral("/v2/pos/settlement-bills/17/merge");
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(BILL_MERGE_CRASH_HELPER),
               {dir.path(), service.baseUrl(), QString::number(shiftId), "answered"});
  ASSERT_TRUE(helper.waitForStarted());
  QByteArray out;
  QElapsedTimer waited;
  waited.start();
  while (!out.contains("acknowledging ") && waited.elapsed() < 60000 &&
         helper.state() == QProcess::Running) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    out += helper.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("acknowledging ")) << out.toStdString();
  ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
  helper.waitForFinished();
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
