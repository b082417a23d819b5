// A terminal killed while its attribution's answer is held: the next process over the same file
// checks the journalled command first, finds it on the bill and settles it; nothing is sent again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/refunds/history_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child_service.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(HistoricalRefundCrash, AKilledRegistrationIsFoundOnTheBillByTheNextProcess) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PosServiceDouble service;
  ASSERT_NE(service.listen(0), 0);
  test::seedHistoryBill(service);
  const QString path = QStringLiteral("/v2/pos/settlement-bills/70/refunds");
  service.scriptFault("POST", path, PosDoubleFault::actThenHold());

  test::CrashChild child;
  ASSERT_TRUE(
      child.start(QStringLiteral(HISTORICAL_REFUND_CRASH_HELPER), {dir.path(), service.baseUrl()}));
  ASSERT_NO_FATAL_FAILURE(test::killOnceTheServiceActed(child, service, path));

  test::HistoryRig rig(dir.path(), service.baseUrl());
  ASSERT_TRUE(awaitTask(rig.journal->findUnresolved(test::kHistoryOrderId, rig.scope(), {})));
  HistoricalRefundController controller(rig.options());
  awaitTask(controller.load(test::kHistoryBillId, QStringLiteral("EUR"), test::kHistoryOrderId,
                            {88, 89}));
  EXPECT_EQ(controller.state().phase, HistoricalRefundPhase::done);
  EXPECT_FALSE(awaitTask(rig.journal->findUnresolved(test::kHistoryOrderId, rig.scope(), {})));
  EXPECT_EQ(service.requestsTo(path).size(), 1);
  const auto bill = posParseJson(service.billJson(70));
  ASSERT_TRUE(bill);
  EXPECT_EQ((*bill)["refunds"].size(), 1u);
}

}  // namespace
}  // namespace pos
