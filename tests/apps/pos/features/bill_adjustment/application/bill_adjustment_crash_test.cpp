// A terminal killed while its adjustment is at the service, or once its answer is in but before
// the row is settled: the next start finds the command in recovery, a lookup or a resend under
// the same key proves it, and the service holds exactly one adjustment.
#include <gtest/gtest.h>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/support/crash_child_service.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::awaitTask;

// A service with an open shift and a terminal's folder in which bill 42 is open for 5000.
class BillAdjustmentCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listen(0), 0);
    ASSERT_TRUE(dir.isValid());
    shiftId = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  }

  // Opens the bill with a terminal over the folder; `then` works on with that terminal.
  void openBill(const pos::test::TestFunction<void(test::AdjustmentTerminal&)>& then = {}) {
    // The terminal is local to this method, so it is gone again before the child process or a
    // restarted terminal opens the same folder.
    test::AdjustmentTerminal setup;
    setup.start(dir.path(), service.baseUrl(), shiftId);
    // The bill id is stored before `then` runs, because the callback builds its command from the
    // member.
    billId = test::openAdjustableBill(service, *setup.repository_, 42, 5000);
    if (then) then(setup);
  }

  // Starts the killed terminal over the folder, with `more` after its usual arguments.
  bool startChild(const QStringList& more = {}) {
    return child.start(QStringLiteral(BILL_ADJUSTMENT_CRASH_HELPER),
                       QStringList{dir.path(), service.baseUrl(), QString::number(shiftId),
                                   QString::number(billId)} +
                           more);
  }

  PosServiceDouble service;
  QTemporaryDir dir;
  qint64 shiftId = 0;
  qint64 billId = 0;
  test::CrashChild child;
};

TEST_F(BillAdjustmentCrash, AKilledSendIsFoundAndProvenAfterRestart) {
  openBill();
  // The path holds the bill id, so the fault can be scripted only after openBill, and it has to be
  // in place before the child sends.
  service.scriptFault("POST", QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId),
                      PosDoubleFault::hold());
  ASSERT_TRUE(startChild());
  // The service acts; its answer reaches nobody.
  ASSERT_NO_FATAL_FAILURE(test::killWhileTheServiceHolds(child, service));
  // The adjustment counts at the service although its terminal died without an answer. The same
  // count at the end shows that neither the restart nor the lookup applied it again.
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);

  test::AdjustmentTerminal restarted;
  restarted.start(dir.path(), service.baseUrl(), shiftId);
  EXPECT_EQ(restarted.home_->vault->held().size(), 0);  // this process wrote no key itself
  auto controller = restarted.makeController();
  awaitTask(controller->load(billId, 42, std::nullopt));
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::recovery);
  ASSERT_TRUE(controller->state().command);
  // The envelope is read while the command is still in the state. Its key reference is needed
  // again after the row is settled, to look for the key once more.
  const QString envelope = controller->state().command->sealedRecovery();
  ASSERT_FALSE(envelope.isEmpty());
  const QString keyReference = readBillAdjustmentEnvelope(envelope).keyReference();
  EXPECT_TRUE(awaitTask(restarted.home_->secureStore->read(
                            PlatformRecoveryKeyVault::entryName(keyReference)))
                  .has_value());

  awaitTask(controller->checkOriginal());
  ASSERT_EQ(controller->state().phase, BillAdjustmentPhase::done);
  // 5000 less one adjustment of 500 leaves 4500; a second one would have left 4000.
  EXPECT_EQ(controller->state().bill->totalMinor, 4500);
  EXPECT_FALSE(restarted.unresolved(42));
  // The store entry that was found before the lookup is gone now: settling the row also removes
  // its recovery key.
  EXPECT_FALSE(awaitTask(restarted.home_->secureStore->read(
                             PlatformRecoveryKeyVault::entryName(keyReference)))
                   .has_value());
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST_F(BillAdjustmentCrash, AKillAfterTheAnswerBeforeTheRowIsSettledCompletesOnce) {
  openBill();
  const QString path = QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId);
  ASSERT_TRUE(startChild({QStringLiteral("answered")}));
  // The marker puts the kill at a known point: the answer has arrived and the row is not settled
  // yet. The assertion after the wait turns a missing marker into a failure with the child's
  // diagnostics.
  child.waitForOutput("acknowledging ");
  const QByteArray& out = child.output();
  ASSERT_TRUE(out.contains("acknowledging ")) << child.diagnostics();
  child.kill();
  ASSERT_EQ(service.appliedAdjustmentCount(), 1);
  // The key is taken from the request the service received, then compared with the child's output,
  // the recovered command and the resend, so all four have to agree.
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
  // Two requests, one from the killed child and one from the resend, but one applied adjustment:
  // the service recognises the repeated key.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), firstKey);
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST_F(BillAdjustmentCrash, AKilledUnrecordedStopIsClosedUnderTheSameKey) {
  const QString key = QStringLiteral("pos-bill-adjust-killed-stop");
  openBill([&](test::AdjustmentTerminal& setup) {
    // The command goes into the journal and is not sent, so the service has no record of the key,
    // which is the state an unrecorded stop is for.
    awaitTask(setup.journal_->prepare(
        BillAdjustmentCommand({key, setup.scope(), 42, billId, shiftId, 5000, 500, "EUR",
                               "discount", "Guest complaint"})));
    // A lone brace is not valid JSON, so the command can't be read from its row. The statement
    // needs no WHERE because this folder holds a single row.
    std::function<void(PosSqlConnection&)> damage = [](PosSqlConnection& c) {
      c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET command_json = '{'"));
    };
    awaitTask(setup.home_->database->run(std::move(damage)));
  });
  const QString path =
      QStringLiteral("/v2/pos/settlement-bills/%1/adjustment-commands/abandon-unrecorded")
          .arg(billId);
  service.scriptFault("POST", path, PosDoubleFault::actThenHold());
  const QString keyHash = billAdjustmentOriginalKeyHash(key);
  ASSERT_TRUE(startChild({QStringLiteral("stop-unrecorded"), keyHash}));
  ASSERT_NO_FATAL_FAILURE(test::killWhileTheServiceHolds(child, service));
  // The service has carried out the stop, while the terminal's folder holds no more than the
  // intent written before sending.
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
  // The same read that returned the bill id a moment ago now fails, which shows that the row was
  // closed.
  EXPECT_EQ(test::errorMessageOf([&] {
              awaitTask(restarted.journal_->readQueryReference(restarted.scope(), keyHash));
            }),
            "Original adjustment unavailable");
  // The killed child and the restarted terminal send one stop each, under the same key, and the
  // service counts them as one.
  QStringList keys;
  for (const auto& request : service.requests())
    if (request.path == path) keys << QString::fromUtf8(request.header("Idempotency-Key"));
  EXPECT_EQ(keys, (QStringList{key, key}));
  EXPECT_EQ(service.unrecordedAdjustmentStops(key), 1);
}

}  // namespace
}  // namespace pos
