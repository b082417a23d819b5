// A terminal that splits the bill of an order by items and returns the family to edit, then
// waits until the test kills it.
#include <QApplication>
#include <cstdio>

#include "tests/apps/pos/features/cashier/split_dialogs/split_family_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_helper.h"

using namespace pos;

POS_TEST_HELPER(return_to_edit_crash_helper) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) return 2;
  test::SettlementRig rig(args[1], args[2], args[3].toLongLong());
  auto merges = std::make_shared<SqlBillMergeCommandJournal>(rig.home.database);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  std::optional<QCoro::Task<>> running;
  RealSplitDialog* dialog =
      test::openSplit(host, test::splitServices(rig, merges), args[4].toLongLong(), running);
  if (!dialog) return 3;
  dialog->selectMode(SplitCheckoutMode::byItem);
  dialog->pickItem(0, 1);
  dialog->submitItemsSplit();
  if (!pos::test::waitUntil(
          [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 10000))
    return 4;
  dialog->returnBillFamilyToEdit();
  std::printf("returning\n");
  std::fflush(stdout);
  return app.exec();
}
