// A terminal that prepares an order and pays it by card, then is killed by the test in one of
// two windows. Arguments: the terminal's folder, the service double's base URL, the shift id,
// the order id and the window: "in-flight" (the answer never comes) or "answered" (the answer
// came and the terminal is killed before it resolves the command in its journal).
#include <QCoreApplication>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

namespace {

// The real journal, except that resolving a command tells the test and never ends.
class HaltingJournal : public pos::CollectionCommandJournal {
 public:
  explicit HaltingJournal(std::shared_ptr<pos::CollectionCommandJournal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<pos::CollectionCommand> prepare(pos::CollectionCommand command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<pos::CollectionCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> billIds) override {
    return inner_->findUnresolved(orderId, std::move(scopeKey), std::move(billIds));
  }
  QCoro::Task<> acknowledge(QString, QString) override { return halt(); }
  QCoro::Task<std::optional<pos::UnresolvedCollectionRow>> findUnresolvedRow(
      qint64 orderId, QString scopeKey, QList<qint64> billIds) override {
    return inner_->findUnresolvedRow(orderId, std::move(scopeKey), std::move(billIds));
  }
  QCoro::Task<> abandon(QString scopeKey, QString key,
                        pos::CollectionAbandonRecord record) override {
    return inner_->abandon(std::move(scopeKey), std::move(key), std::move(record));
  }
  QCoro::Task<> refuse(QString, QString, pos::CollectionRefusalRecord) override { return halt(); }
  QCoro::Task<QList<pos::UnresolvedCollectionRow>> findUnresolvedOfShift(QString scopeKey,
                                                                         qint64 shiftId) override {
    return inner_->findUnresolvedOfShift(std::move(scopeKey), shiftId);
  }

 private:
  static QCoro::Task<> halt() { return pos::test::stopAtCrashPoint("answered"); }
  std::shared_ptr<pos::CollectionCommandJournal> inner_;
};

}  // namespace

POS_TEST_HELPER(settlement_crash_helper) {
  QCoreApplication app(argc, argv);
  if (argc != 6) return 2;
  pos::test::SettlementRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                               QByteArray(argv[3]).toLongLong());
  pos::SettlementControllerOptions options = rig.options();
  if (QByteArray(argv[5]) == "answered") {
    auto journal = std::make_shared<HaltingJournal>(rig.home.journal);
    options.journal = journal;
    options.requestStore = std::make_shared<pos::CollectionRequestStore>(journal, rig.home.cipher);
  }
  pos::SettlementController controller(std::move(options));
  pos::test::awaitTask(controller.prepare(QByteArray(argv[4]).toLongLong()));
  if (controller.state().phase != pos::SettlementPhase::ready) return 3;
  for (const auto& method : controller.state().methods)
    if (method.id == pos::PosServiceDouble::kCardMethodId) controller.selectMethod(method);
  auto paying = controller.pay();
  pos::test::reportCrashPoint("paying");
  return app.exec();
}
