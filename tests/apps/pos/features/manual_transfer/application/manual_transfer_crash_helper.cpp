// A terminal that confirms a transfer and waits for an answer that never comes, until it is
// killed. Arguments: the terminal's folder, the service double's base URL and the request id.
#include <QCoreApplication>
#include <cstdio>

#include "tests/apps/pos/features/manual_transfer/transfer_rig.h"
#include "tests/support/test_helper.h"

POS_TEST_HELPER(manual_transfer_crash_helper) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  pos::test::TransferRig rig(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  pos::ManualTransferController controller(rig.options());
  controller.build();
  if (!pos::test::TransferRig::settle(controller) || controller.state().items.isEmpty()) return 3;
  auto confirming = controller.confirm(QByteArray(argv[3]).toLongLong());
  std::printf("confirming\n");
  std::fflush(stdout);
  return app.exec();
}
