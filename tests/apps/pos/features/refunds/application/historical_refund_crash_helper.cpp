// A terminal that records refund 61 of bill 70 on its items and waits for the registration's
// answer, until it is killed. Arguments: the terminal's folder and the service double's base URL.
#include <QCoreApplication>

#include "tests/apps/pos/features/refunds/history_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

POS_TEST_HELPER(historical_refund_crash_helper) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  pos::test::HistoryRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  pos::HistoricalRefundController controller(rig.options());
  pos::test::awaitTask(controller.load(pos::test::kHistoryBillId, QStringLiteral("EUR"),
                                       pos::test::kHistoryOrderId, {88, 89}));
  if (controller.state().phase != pos::HistoricalRefundPhase::ready) return 3;
  controller.select(controller.state().review->candidates[0]);
  controller.setAmount(501, 150);
  controller.setAmount(503, 50);
  auto submitting = controller.submit(QStringLiteral("wrong dish"));
  pos::test::reportCrashPoint("submitted");
  return app.exec();
}
