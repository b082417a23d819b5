// A terminal that loads an order and submits a refund of 1000 (200 tip), then waits for an
// answer that never comes, until it is killed. Arguments: the terminal's folder, the service
// double's base URL and the order id; with "answered" after them, the answer comes and the
// terminal stops just before it settles the journal row, saying "acknowledging <key>".
#include <QCoreApplication>
#include <QCoroTimer>
#include <chrono>
#include <cstdio>

#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_helper.h"

namespace {

// The real journal, whose acknowledge never completes: the killed process has the answer and
// has settled nothing.
class StallingRefundJournal : public pos::RefundCommandJournal {
 public:
  explicit StallingRefundJournal(std::shared_ptr<pos::RefundCommandJournal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<pos::RefundCommand> prepare(pos::RefundCommand command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<pos::RefundCommand>> findUnresolved(qint64 orderId, QString scopeKey,
                                                                QList<qint64> paymentIds) override {
    return inner_->findUnresolved(orderId, std::move(scopeKey), std::move(paymentIds));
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
  std::shared_ptr<pos::RefundCommandJournal> inner_;
};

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
  std::printf("submitted\n");
  std::fflush(stdout);
  return app.exec();
}
