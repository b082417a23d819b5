// A terminal that confirms one bill adjustment against the given service and waits for its
// answer until the test kills it; with "answered" the answer comes and the terminal stops just
// before it settles the journal row, saying "acknowledging <key>"; with "stop-unrecorded" it
// stops the damaged original whose key hash follows instead.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

// The evidence store, whose acknowledge never completes.
class StallingAdjustmentJournal : public BillAdjustmentCommandJournal {
 public:
  explicit StallingAdjustmentJournal(std::shared_ptr<BillAdjustmentCommandJournal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<BillAdjustmentCommand> prepare(BillAdjustmentCommand command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<BillAdjustmentCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) override {
    return inner_->findUnresolved(orderId, std::move(scopeKey), std::move(targetBillIds));
  }
  QCoro::Task<> acknowledge(QString, QString commandKey) override {
    std::printf("acknowledging %s\n", qPrintable(commandKey));
    std::fflush(stdout);
    co_await QCoro::sleepFor(std::chrono::hours(1));
  }
  QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) override {
    return inner_->inspectUnresolved(std::move(scopeHash));
  }

 private:
  std::shared_ptr<BillAdjustmentCommandJournal> inner_;
};

QCoro::Task<std::optional<QString>> noApproval(BillAdjustmentApprovalRequest) {
  co_return std::nullopt;
}

QCoro::Task<> confirmOnce(BillAdjustmentController& controller, qint64 billId) {
  QCoro::Task<> loading = controller.load(billId, 42, std::nullopt);
  co_await loading;
  std::printf("loaded %d\n", static_cast<int>(controller.state().phase));
  std::fflush(stdout);
  QCoro::Task<> confirming =
      controller.confirm(QStringLiteral("discount"), 500, QStringLiteral("Guest complaint"),
                         BillAdjustmentApprove(noApproval));
  co_await confirming;
  std::printf("answered\n");
  std::fflush(stdout);
}

QCoro::Task<> stopOnce(std::shared_ptr<BillAdjustmentRepairActions> actions, QString keyHash) {
  QCoro::Task<BillAdjustmentEvidencePtr> asking = actions->query(keyHash);
  const BillAdjustmentEvidencePtr evidence = co_await asking;
  std::printf("queried %s\n", qPrintable(evidence->status));
  std::fflush(stdout);
  QCoro::Task<> stopping = actions->confirmUnrecordedStop(keyHash, evidence);
  co_await stopping;
  std::printf("stopped\n");
  std::fflush(stdout);
}

}  // namespace

POS_TEST_HELPER(bill_adjustment_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) return 2;
  test::AdjustmentTerminal terminal;
  terminal.start(args[1], args[2], args[3].toLongLong());
  if (args.size() > 5 && args[5] == QLatin1String("answered"))
    terminal.controllerJournal_ = std::make_shared<StallingAdjustmentJournal>(terminal.journal_);
  auto controller = terminal.makeController();
  QCoro::Task<> running;
  if (args.size() > 6 && args[5] == QLatin1String("stop-unrecorded")) {
    auto provider = terminal.makeRepairProvider();
    QTimer::singleShot(0, &app,
                       [&, provider] { running = stopOnce(provider->actions(), args[6]); });
    return app.exec();
  }
  QTimer::singleShot(0, &app, [&] { running = confirmOnce(*controller, args[4].toLongLong()); });
  return app.exec();
}
