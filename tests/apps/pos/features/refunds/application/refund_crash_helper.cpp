// A terminal that loads an order and submits a refund of 1000 (200 tip), then waits for an
// answer that never comes, until it is killed. Arguments: the terminal's folder, the service
// double's base URL and the order id; with "answered" after them, the answer comes and the
// terminal stops just before it settles the journal row, saying "acknowledging <key>".
#include <QCoreApplication>

#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

namespace {

// The real journal, whose acknowledge never completes: the killed process has the answer and
// has settled nothing.
using StallingRefundJournal =
    pos::test::StoppedBeforeAcknowledgeAbandoningJournal<pos::RefundCommandJournal,
                                                         pos::RefundCommand>;

}  // namespace

POS_TEST_HELPER(refund_crash_helper) {
  QCoreApplication app(argc, argv);
  if (argc != 4 && argc != 5) return 2;
  pos::test::RefundRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  pos::RefundControllerOptions options = rig.options();
  if (argc == 5 && QByteArray(argv[4]) == "answered")
    options.journal = std::make_shared<StallingRefundJournal>(rig.journal);
  pos::RefundController controller(options);
  pos::test::awaitTask(controller.load(QByteArray(argv[3]).toLongLong()));
  if (controller.state().phase != pos::RefundPhase::ready) return 3;
  auto submitting = controller.submit(1000, QStringLiteral("cold soup"), 200);
  pos::test::reportCrashPoint("submitted");
  return app.exec();
}
