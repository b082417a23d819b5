// A terminal that submits a takeaway ticket over the files of a given home and waits, with the
// request on the wire or its answer lost, for the test to kill it. With "stall-completion" as
// third argument the answer arrives and the terminal stops just before its record is
// completed.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "tests/apps/pos/features/cashier/application/cashier_crash_terminal.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

// The terminal's journal, except that completing a record says so and never returns.
class StallingCompletion : public SubmissionRecoveryJournal {
 public:
  explicit StallingCompletion(std::shared_ptr<SubmissionRecoveryJournal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<SubmissionRecoveryRecord> prepare(SubmissionRecoveryRecord record) override {
    return inner_->prepare(std::move(record));
  }
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> read(QString scopeKey) override {
    return inner_->read(std::move(scopeKey));
  }
  QCoro::Task<bool> acknowledge(SubmissionRecoveryRecord) override {
    test::blockAtCrashPoint("completing");
  }
  QCoro::Task<bool> refile(SubmissionRecoveryRecord record,
                           SubmissionRecoveryRecord replacement) override {
    return inner_->refile(std::move(record), std::move(replacement));
  }
  QCoro::Task<bool> reseal(SubmissionRecoveryRecord record, QString sealedPayload) override {
    return inner_->reseal(std::move(record), std::move(sealedPayload));
  }

 private:
  std::shared_ptr<SubmissionRecoveryJournal> inner_;
};

QCoro::Task<> submitAndReport(CashierController* cashier) {
  test::reportCrashPoint("sending");
  QCoro::Task<> submitting = cashier->submission().submitOrder(nullptr, nullptr);
  co_await submitting;
  test::reportCrashPoint("answered");
}

}  // namespace

POS_TEST_HELPER(cashier_submission_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  CashierCrashTerminal terminal(QDir(args[1]), args[2]);
  if (args.size() > 3 && args[3] == QLatin1String("stall-completion")) {
    terminal.options.submissionRecovery = std::make_shared<SubmissionRecoveryStore>(
        std::make_shared<StallingCompletion>(
            std::make_shared<SqlSubmissionRecoveryJournal>(terminal.database)),
        openRecoveryCipher(terminal.platformSecrets));
  }
  CashierController cashier(terminal.options);
  // The takeaway menu, then one espresso, then the submit once the ticket can go.
  int stage = 0;
  QObject::connect(&cashier, &CashierController::changed, &app, [&] {
    const CashierState& state = cashier.state();
    const bool ready = !state.ticketEditLocked() && state.catalogStatus == CatalogStatus::ready;
    if (stage == 0 && ready) {
      stage = 1;
      QTimer::singleShot(0, &app,
                         [&] { cashier.orderContext().setOrderType(QStringLiteral("takeaway")); });
    } else if (stage == 1 && ready && state.orderType == QLatin1String("takeaway")) {
      stage = 2;
      QTimer::singleShot(0, &app, [&] {
        const QList<MenuItem> items = cashier.state().items;
        for (const MenuItem& item : items)
          if (item.menuItemId == 11) cashier.addConfiguredItem(item, {});
      });
    } else if (stage == 2 && state.canSubmit()) {
      stage = 3;
      QTimer::singleShot(0, &app, [&] { submitAndReport(&cashier); });
    }
  });
  const int code = app.exec();
  terminal.database->close();
  return code;
}
