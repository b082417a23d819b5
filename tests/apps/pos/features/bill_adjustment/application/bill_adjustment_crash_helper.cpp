// A terminal that confirms one bill adjustment against the given service and waits for its
// answer until the test kills it; with "answered" the answer comes and the terminal stops just
// before it settles the journal row, saying "acknowledging <key>"; with "stop-unrecorded" it
// stops the damaged original whose key hash follows instead.
#include <QCoreApplication>
#include <QTimer>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

// The evidence store, whose acknowledge never completes.
class StallingAdjustmentJournal
    : public test::StoppedBeforeAcknowledgeJournal<BillAdjustmentCommandJournal,
                                                   BillAdjustmentCommand> {
 public:
  using StoppedBeforeAcknowledgeJournal::StoppedBeforeAcknowledgeJournal;
  QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) override {
    return inner_->inspectUnresolved(std::move(scopeHash));
  }
};

QCoro::Task<std::optional<QString>> noApproval(BillAdjustmentApprovalRequest) {
  co_return std::nullopt;
}

QCoro::Task<> confirmOnce(BillAdjustmentController& controller, qint64 billId) {
  QCoro::Task<> loading = controller.load(billId, 42, std::nullopt);
  co_await loading;
  test::reportCrashPoint("loaded", QString::number(static_cast<int>(controller.state().phase)));
  QCoro::Task<> confirming =
      controller.confirm(QStringLiteral("discount"), 500, QStringLiteral("Guest complaint"),
                         BillAdjustmentApprove(noApproval));
  co_await confirming;
  test::reportCrashPoint("answered");
}

QCoro::Task<> stopOnce(std::shared_ptr<BillAdjustmentRepairActions> actions, QString keyHash) {
  QCoro::Task<BillAdjustmentEvidencePtr> asking = actions->query(keyHash);
  const BillAdjustmentEvidencePtr evidence = co_await asking;
  test::reportCrashPoint("queried", evidence->status);
  QCoro::Task<> stopping = actions->confirmUnrecordedStop(keyHash, evidence);
  co_await stopping;
  test::reportCrashPoint("stopped");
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
