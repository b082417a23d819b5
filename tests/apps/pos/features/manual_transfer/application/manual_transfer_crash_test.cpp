// A terminal killed while its confirmation is on the wire: after the restart the same request
// is confirmed under the same key, the service replays its first answer and holds one
// confirmation.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "apps/pos/features/manual_transfer/data/manual_transfer_confirm_keys.h"
#include "tests/apps/pos/features/manual_transfer/transfer_rig.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

TEST(ManualTransferCrash, AConfirmationKilledInFlightIsSentUnderItsKeyAfterTheRestart) {
  PosServiceDouble service;
  service.listen();
  QTemporaryDir dir;
  const QString confirmPath =
      QStringLiteral("/v2/pos/terminals/manual-transfer-requests/501/confirm");
  service.setManualTransfers(R"([{"id":501,"status":"proof_submitted","amount_minor":4200,
                                   "currency":"EUR","order_payment_status":"unpaid"}])");
  // The double carries out the confirmation and then never answers, so the process is killed after
  // the service has acted but before it can know.
  service.scriptFault("POST", confirmPath, PosDoubleFault::actThenStall());
  QProcess child;
  child.setProgram(QStringLiteral(MANUAL_TRANSFER_CRASH_HELPER));
  child.setArguments({dir.path(), service.baseUrl(), QStringLiteral("501")});
  child.start();
  ASSERT_TRUE(child.waitForStarted());
  // Waits for the request at the double and not for the helper's printed line, which is written
  // without waiting for the request to arrive.
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return service.requestsTo(confirmPath).size() == 1; }, 20000))
      << child.readAllStandardError().toStdString();
  EXPECT_EQ(service.manualTransferConfirmations(501), 1);
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(5000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  // The same folder gives this rig the preferences the killed process left behind. A key can be
  // found there only if it was stored before the request went out.
  test::TransferRig rig(dir.path(), service.baseUrl());
  ManualTransferConfirmKeys keys(rig.preferences, PosServiceDouble::kRestaurantId,
                                 PosServiceDouble::kTerminalId);
  const auto kept = test::awaitTask(keys.load());
  ASSERT_EQ(kept.size(), 1);
  ManualTransferController controller(rig.options());
  controller.build();
  // Confirms straight after build(), without waiting for the list to settle; the stored key must
  // be used even so.
  EXPECT_TRUE(test::awaitTask(controller.confirm(501)));

  const auto sent = service.requestsTo(confirmPath);
  // One request came from the killed process and one from this controller. Equal keys and a count
  // that stays at 1 show that the second was a replay.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), kept.value(501));
  EXPECT_EQ(service.manualTransferConfirmations(501), 1);
  EXPECT_TRUE(test::awaitTask(keys.load()).isEmpty());
}

}  // namespace
}  // namespace pos
