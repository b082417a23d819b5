// A terminal that opens the split of an order, collects its first share by card and waits for
// an answer that never comes, until it is killed. Arguments: the terminal's folder, the service
// double's base URL, the shift id and the order id.
#include <QApplication>

#include "tests/apps/pos/features/cashier/split_dialogs/split_collection_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

POS_TEST_HELPER(split_crash_helper) {
  QApplication app(argc, argv);
  if (argc != 5) return 2;
  pos::test::SplitCollectionRig rig(QString::fromLocal8Bit(argv[1]),
                                    QString::fromLocal8Bit(argv[2]),
                                    QByteArray(argv[3]).toLongLong(), nullptr);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  auto showing = pos::showRealSplitDialog(&host, rig.services(), QByteArray(argv[4]).toLongLong());
  auto* dialog = host.findChild<pos::RealSplitDialog*>();
  if (!dialog) return 3;
  (void)pos::test::waitUntil(
      [dialog] { return dialog->state().phase != pos::RealSplitPhase::preparing; }, 10000);
  // The unpaid plan opens for review: start it as the cashier would.
  if (dialog->state().phase == pos::RealSplitPhase::configure) dialog->submitPayers();
  if (!pos::test::waitUntil(
          [dialog] { return dialog->state().phase == pos::RealSplitPhase::collecting; }, 10000))
    return 4;
  pos::test::splitChooseMethod(dialog, pos::PosServiceDouble::kCardMethodId);
  dialog->collectCurrent();
  pos::test::reportCrashPoint("paying");
  return app.exec();
}
