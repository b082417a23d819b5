// A terminal that merges the bills of orders 41 and 42 against the given service and waits for
// the answer until the test kills it.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"

using namespace pos;

namespace {

QCoro::Task<> mergeOnce(BillMergeController& controller) {
  QCoro::Task<> loading = controller.load();
  co_await loading;
  controller.toggle(41);
  controller.toggle(42);
  QCoro::Task<> preparing = controller.prepare();
  co_await preparing;
  std::printf("prepared %d\n", static_cast<int>(controller.state().phase));
  std::fflush(stdout);
  QCoro::Task<> submitting = controller.submit();
  co_await submitting;
  std::printf("answered\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) return 2;
  test::MergeTerminal terminal;
  terminal.startMerge(args[1], args[2], args[3].toLongLong());
  auto controller = terminal.makeMergeController();
  QCoro::Task<> running;
  QTimer::singleShot(0, &app, [&] { running = mergeOnce(*controller); });
  return app.exec();
}
