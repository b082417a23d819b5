// A terminal that merges the bills of orders 41 and 42 against the given service and waits for
// the answer until the test kills it. With "answered" as a fourth argument the answer comes and
// the terminal stops just before it settles the journal row, saying "acknowledging <key>".
#include <QCoreApplication>
#include <QTimer>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

// The file's journal, whose acknowledge never completes.
using StallingMergeJournal =
    test::StoppedBeforeAcknowledgeAbandoningJournal<BillMergeCommandJournal, BillMergeCommand>;

QCoro::Task<> mergeOnce(BillMergeController& controller) {
  QCoro::Task<> loading = controller.load();
  co_await loading;
  controller.toggle(41);
  controller.toggle(42);
  QCoro::Task<> preparing = controller.prepare();
  co_await preparing;
  test::reportCrashPoint("prepared", QString::number(static_cast<int>(controller.state().phase)));
  QCoro::Task<> submitting = controller.submit();
  co_await submitting;
  test::reportCrashPoint("answered");
}

}  // namespace

POS_TEST_HELPER(bill_merge_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) return 2;
  test::MergeTerminal terminal;
  terminal.startMerge(args[1], args[2], args[3].toLongLong());
  if (args.size() > 4 && args[4] == QLatin1String("answered"))
    terminal.controllerMergeJournal_ =
        std::make_shared<StallingMergeJournal>(terminal.mergeJournal_);
  auto controller = terminal.makeMergeController();
  QCoro::Task<> running;
  QTimer::singleShot(0, &app, [&] { running = mergeOnce(*controller); });
  return app.exec();
}
