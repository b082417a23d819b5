// A terminal killed while its adjustment is at the service, or once its answer is in but before
// the row is settled: the next start finds the command in recovery, a lookup or a resend under
// the same key proves it, and the service holds exactly one adjustment.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(BillAdjustmentCrash, AKilledSendIsFoundAndProvenAfterRestart) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  qint64 billId = 0;
  {
    test::AdjustmentTerminal setup;
    setup.start(dir.path(), service.baseUrl(), shiftId);
    billId = test::openAdjustableBill(service, *setup.repository_, 42, 5000);
  }
  service.scriptFault("POST", QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId),
                      PosDoubleFault::hold());
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(BILL_ADJUSTMENT_CRASH_HELPER),
               {dir.path(), service.baseUrl(), QString::number(shiftId), QString::number(billId)});
  ASSERT_TRUE(helper.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (service.heldCount() == 0 && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(service.heldCount(), 1) << helper.readAllStandardOutput().toStdString();
  ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
  helper.waitForFinished();
  service.releaseHeld();  // the service acts; its answer reaches nobody
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);

  test::AdjustmentTerminal restarted;
  restarted.start(dir.path(), service.baseUrl(), shiftId);
  EXPECT_EQ(restarted.home_->vault->held().size(), 0);  // this process wrote no key itself
  auto controller = restarted.makeController();
  awaitTask(controller->load(billId, 42, std::nullopt));
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::recovery);
  ASSERT_TRUE(controller->state().command);
  const QString envelope = controller->state().command->sealedRecovery();
  ASSERT_FALSE(envelope.isEmpty());
  const QString keyReference = readBillAdjustmentEnvelope(envelope).keyReference();
  EXPECT_TRUE(awaitTask(restarted.home_->secureStore->read(
                            PlatformRecoveryKeyVault::entryName(keyReference)))
                  .has_value());

  awaitTask(controller->checkOriginal());
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::done);
  EXPECT_EQ(controller->state().bill->totalMinor, 4500);
  EXPECT_FALSE(restarted.unresolved(42));
  EXPECT_FALSE(awaitTask(restarted.home_->secureStore->read(
                             PlatformRecoveryKeyVault::entryName(keyReference)))
                   .has_value());
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST(BillAdjustmentCrash, AKillAfterTheAnswerBeforeTheRowIsSettledCompletesOnce) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  qint64 billId = 0;
  {
    test::AdjustmentTerminal setup;
    setup.start(dir.path(), service.baseUrl(), shiftId);
    billId = test::openAdjustableBill(service, *setup.repository_, 42, 5000);
  }
  const QString path = QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId);
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(BILL_ADJUSTMENT_CRASH_HELPER),
               {dir.path(), service.baseUrl(), QString::number(shiftId), QString::number(billId),
                QStringLiteral("answered")});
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
  ASSERT_EQ(service.appliedAdjustmentCount(), 1);
  const QString firstKey =
      QString::fromUtf8(service.requestsTo(path).first().header("Idempotency-Key"));
  EXPECT_TRUE(out.contains(firstKey.toUtf8())) << "the answer of that key had come in";

  test::AdjustmentTerminal restarted;
  restarted.start(dir.path(), service.baseUrl(), shiftId);
  auto controller = restarted.makeController();
  awaitTask(controller->load(billId, 42, std::nullopt));
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::recovery);
  ASSERT_TRUE(controller->state().command) << "the killed process settled nothing";
  EXPECT_EQ(controller->state().command->idempotencyKey(), firstKey);
  // The resend under the same key gets the first answer.
  awaitTask(controller->retryOriginal({}));
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::done);
  EXPECT_EQ(controller->state().bill->totalMinor, 4500);
  EXPECT_FALSE(restarted.unresolved(42));
  const auto sent = service.requestsTo(path);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), firstKey);
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST(BillAdjustmentCrash, AKilledUnrecordedStopIsClosedUnderTheSameKey) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const qint64 shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  const QString key = QStringLiteral("pos-bill-adjust-killed-stop");
  qint64 billId = 0;
  {
    test::AdjustmentTerminal setup;
    setup.start(dir.path(), service.baseUrl(), shiftId);
    billId = test::openAdjustableBill(service, *setup.repository_, 42, 5000);
    awaitTask(setup.journal_->prepare(
        BillAdjustmentCommand({key, setup.scope(), 42, billId, shiftId, 5000, 500, "EUR",
                               "discount", "Guest complaint"})));
    std::function<void(PosSqlConnection&)> damage = [](PosSqlConnection& c) {
      c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET command_json = '{'"));
    };
    awaitTask(setup.home_->database->run(std::move(damage)));
  }
  const QString path =
      QStringLiteral("/v2/pos/settlement-bills/%1/adjustment-commands/abandon-unrecorded")
          .arg(billId);
  service.scriptFault("POST", path, PosDoubleFault::actThenHold());
  const QString keyHash = billAdjustmentOriginalKeyHash(key);
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  helper.start(QStringLiteral(BILL_ADJUSTMENT_CRASH_HELPER),
               {dir.path(), service.baseUrl(), QString::number(shiftId), QString::number(billId),
                QStringLiteral("stop-unrecorded"), keyHash});
  ASSERT_TRUE(helper.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (service.heldCount() == 0 && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(service.heldCount(), 1) << helper.readAllStandardOutput().toStdString();
  ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
  helper.waitForFinished();
  service.releaseHeld();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(service.unrecordedAdjustmentStops(key), 1);

  test::AdjustmentTerminal restarted;
  restarted.start(dir.path(), service.baseUrl(), shiftId);
  const auto provider = restarted.makeRepairProvider();
  const auto inspection = awaitTask(restarted.journal_->inspectUnresolved(restarted.scope()));
  ASSERT_EQ(inspection.records.size(), 1);
  EXPECT_EQ(inspection.records[0].originalKeyHash, keyHash);
  std::function<QString(PosSqlConnection&)> readHistory = [](PosSqlConnection& c) {
    const auto value =
        c.scalar(QStringLiteral("SELECT repair_history FROM pos_bill_adjustment_commands"), {});
    const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
    return text ? *text : QString();
  };
  EXPECT_EQ(
      awaitTask(restarted.home_->database->run(readHistory)).count("unrecorded_stop_intent_v1"), 1);
  // Still unresolved: the service is asked about it again.
  EXPECT_EQ(awaitTask(restarted.journal_->readQueryReference(restarted.scope(), keyHash)).billId,
            billId);

  const auto actions = provider->actions();
  const auto evidence = awaitTask(actions->query(keyHash));
  awaitTask(actions->confirmUnrecordedStop(keyHash, evidence));
  EXPECT_EQ(test::errorMessageOf([&] {
              awaitTask(restarted.journal_->readQueryReference(restarted.scope(), keyHash));
            }),
            "Original adjustment unavailable");
  QStringList keys;
  for (const auto& request : service.requests())
    if (request.path == path) keys << QString::fromUtf8(request.header("Idempotency-Key"));
  EXPECT_EQ(keys, (QStringList{key, key}));
  EXPECT_EQ(service.unrecordedAdjustmentStops(key), 1);
}

}  // namespace
}  // namespace pos
