// A terminal that loads an order and submits a refund of 1000 (200 tip), then waits for an
// answer that never comes, until it is killed. Arguments: the terminal's folder, the service
// double's base URL and the order id.
#include <QCoreApplication>
#include <cstdio>

#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/shared/await_task.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  pos::test::RefundRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  pos::RefundController controller(rig.options());
  pos::test::awaitTask(controller.load(QByteArray(argv[3]).toLongLong()));
  if (controller.state().phase != pos::RefundPhase::ready) return 3;
  auto submitting = controller.submit(1000, QStringLiteral("cold soup"), 200);
  std::printf("submitted\n");
  std::fflush(stdout);
  return app.exec();
}
