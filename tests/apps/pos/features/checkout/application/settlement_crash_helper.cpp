// A terminal that prepares an order and pays it by card, then waits for an answer that never
// comes, until it is killed. Arguments: the terminal's folder, the service double's base URL,
// the shift id and the order id.
#include <QCoreApplication>
#include <cstdio>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 5) return 2;
  pos::test::SettlementRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                               QByteArray(argv[3]).toLongLong());
  pos::SettlementController controller(rig.options());
  pos::test::awaitTask(controller.prepare(QByteArray(argv[4]).toLongLong()));
  if (controller.state().phase != pos::SettlementPhase::ready) return 3;
  for (const auto& method : controller.state().methods)
    if (method.id == pos::PosServiceDouble::kCardMethodId) controller.selectMethod(method);
  auto paying = controller.pay();
  std::printf("paying\n");
  std::fflush(stdout);
  return app.exec();
}
