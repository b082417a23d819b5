// A terminal that merges the bills of orders 41 and 42 against the given service and waits for
// the answer until the test kills it. With "answered" as a fourth argument the answer comes and
// the terminal stops just before it settles the journal row, saying "acknowledging <key>".
#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

// The file's journal, whose acknowledge never completes.
class StallingMergeJournal : public BillMergeCommandJournal {
 public:
  explicit StallingMergeJournal(std::shared_ptr<BillMergeCommandJournal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<BillMergeCommand> prepare(BillMergeCommand command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<BillMergeCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) override {
    return inner_->findUnresolved(orderId, std::move(scopeKey), std::move(targetBillIds));
  }
  QCoro::Task<> acknowledge(QString, QString commandKey) override {
    std::printf("acknowledging %s\n", qPrintable(commandKey));
    std::fflush(stdout);
    co_await QCoro::sleepFor(std::chrono::hours(1));
  }
  QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                        QString managerStaffNo) override {
    return inner_->abandon(std::move(scopeKey), std::move(commandKey), std::move(cashierStaffNo),
                           std::move(managerStaffNo));
  }

 private:
  std::shared_ptr<BillMergeCommandJournal> inner_;
};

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
