// The orderer split planner over bills of 10,000 and 100,000 items (plan, availability, groups
// and estimates), and the item picker with 50, 500 and 5000 lines.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/bill_family_split_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "apps/pos/features/checkout/domain/orderer_split_planner.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_family_world.h"

namespace {

// Items of 12 guests with names in mixed case, every seventh item a waiter's.
pos::CheckoutBill benchBill(int items) {
  pos::CheckoutBill bill;
  bill.id = 1;
  bill.status = QStringLiteral("open");
  bill.splitMode = QStringLiteral("none");
  for (int i = 0; i < items; ++i) {
    pos::CheckoutBillItem item;
    item.id = items - i;  // ids run against bill order, so every group is sorted
    item.nameSnapshot = QStringLiteral("Dish %1").arg(i);
    // Quantities cycle through 1000, 1500 and 2000 thousandths, so the bill mixes whole and
    // fractional amounts.
    item.quantityMilli = 1000 + (i % 3) * 500;
    item.quantity = double(item.quantityMilli) / 1000.0;
    item.amountMinor = 150 + i % 40;
    // Items 0, 7, 14 and so on keep their orderer fields unset; in a bill of 10,000 that is 1,429
    // items.
    if (i % 7 != 0) {
      // Item 13 belongs to guest 2, named "guest", and item 2 to guest 3, named "Guest". The names
      // differ only in case, so only the ids tell the guests apart.
      const int guest = i % 12 + 1;
      item.orderedByActorType = QStringLiteral("guest_identity");
      item.orderedByParticipantId = guest;
      item.orderedByGuestIdentityId = guest;
      item.orderedByName = guest % 2 ? QStringLiteral("Guest") : QStringLiteral("guest");
    }
    // Summed from the items, so the bill's total agrees with its lines at any size.
    bill.totalMinor += item.amountMinor;
    bill.items.append(item);
  }
  return bill;
}

// Returns one sample in milliseconds per round, with no warm-up rounds left out. The same callable
// runs each time, so state it captures by reference carries over from round to round.
template <typename F>
std::vector<double> timed(int rounds, F&& work) {
  std::vector<double> out;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    out.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  return out;
}

// The plan, assignments and groups are built once before any timing, so each stage is measured on
// ready inputs. Only the median of building the plan goes back through planMedian; the other
// figures are just printed.
void planner(int items, int rounds, double* planMedian) {
  const pos::CheckoutBill bill = benchBill(items);
  const pos::OrdererSplitPlan plan = pos::OrdererSplitPlan::fromBill(bill);
  QHash<qint64, pos::SharedItemAssignment> assignments;
  int n = 0;
  // n counts the shared items, not their positions in the bill: the first, third and fifth get a
  // default assignment, the second and fourth an equal split.
  for (const qsizetype at : plan.sharedItemIndexes())
    assignments.insert(plan.item(at).id,
                       n++ % 2 ? pos::SharedItemAssignment{pos::SharedItemSplitChoice::equal, 0}
                               : pos::SharedItemAssignment{});
  const auto label = [](const pos::OrdererSplitPerson& p) {
    return p.displayLabel([](int o) { return QStringLiteral("Guest %1").arg(o); });
  };
  const QList<pos::CheckoutSplitGroupInput> groups =
      plan.buildGroups(label, assignments, QStringLiteral("Shared bill"));
  char what[96];
  // The discarded plan is destroyed within the round, so freeing it is part of the sample.
  const auto plans = timed(rounds, [&] { (void)pos::OrdererSplitPlan::fromBill(bill); });
  std::snprintf(what, sizeof what, "plan, %d items", items);
  pos::bench::report(what, plans);
  *planMedian = pos::bench::median(plans);
  std::snprintf(what, sizeof what, "availability, %d items", items);
  pos::bench::report(what, timed(rounds, [&] { (void)plan.availability(bill, true); }));
  std::snprintf(what, sizeof what, "groups, %d items", items);
  pos::bench::report(what, timed(rounds, [&] {
                       (void)plan.buildGroups(label, assignments, QStringLiteral("Shared bill"));
                     }));
  std::snprintf(what, sizeof what, "estimates of %lld groups, %d items",
                static_cast<long long>(groups.size()), items);
  pos::bench::report(what,
                     timed(rounds, [&] { (void)pos::splitGroupEstimatesMinor(bill, groups); }));
}

// The item picker over a bill of `lines` lines: a pick and the screen update after it, the pick
// alone, a redraw in place after a group is added and removed, and a full rebuild (another
// mode and back).
int picker(pos::PosServiceDouble& service, pos::test::SettlementRig& rig,
           const std::shared_ptr<pos::SqlBillMergeCommandJournal>& merges, int lines,
           qint64 orderId, const QByteArray& only) {
  QList<pos::test::SplitItem> items;
  // Ids start at orderId * 100000, so orders cannot share an item id while a bill has at most
  // 100,000 lines. Every fourth line, from the first, has a fractional quantity.
  for (int i = 0; i < lines; ++i)
    items.append(
        {orderId * 100000 + i, QStringLiteral("Dish %1").arg(i), i % 4 ? "2.000" : "1.500", 300});
  pos::test::putSplitOrder(service, orderId, orderId / 10, items);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  // Declared after host, so it is destroyed before the widget the dialog was opened on.
  std::optional<QCoro::Task<>> running;
  pos::RealSplitDialog* dialog =
      pos::test::openSplit(host, pos::test::splitServices(rig, merges), orderId, running);
  // main returns this 2 as the exit code, which tells a dialog that did not open ready from the 1
  // of a failed setup.
  if (!dialog || dialog->state().phase != pos::RealSplitPhase::configure) return 2;
  dialog->selectMode(pos::SplitCheckoutMode::byItem);
  // Lets the first item view be drawn before the timing starts.
  QApplication::processEvents();
  const int rounds = lines > 1000 ? 5 : 20;
  int step = 0;
  char what[96];
  const auto redraws = timed(only == "picks" ? 300 : rounds * 3, [&] {
    dialog->pickItem(1, (step++ % 2) ? -1 : 1);
    QApplication::processEvents();
  });
  std::snprintf(what, sizeof what, "item pick and screen update, %d lines", lines);
  pos::bench::report(what, redraws);
  if (only == "picks") return 0;
  // No events are processed here, so screen updates still pending wait for the processEvents call
  // after the report, outside the samples.
  const auto pickOnly = timed(rounds * 3, [&] { dialog->pickItem(1, (step++ % 2) ? -1 : 1); });
  std::snprintf(what, sizeof what, "item pick alone, %d lines", lines);
  pos::bench::report(what, pickOnly);
  QApplication::processEvents();
  // Each round removes the group it added, so every round starts from the same list and index 0 is
  // the new group.
  const auto groups = timed(only == "groups" ? 60 : rounds, [&] {
    dialog->pickItem(2, 1);
    dialog->addCurrentItemGroup();
    QApplication::processEvents();
    dialog->removeItemGroup(0);
    QApplication::processEvents();
  });
  std::snprintf(what, sizeof what, "group added and removed (two redraws), %d lines", lines);
  pos::bench::report(what, groups);
  if (only == "groups") return 0;
  // Going through the equal view forces the item picker to be built again; the sample holds both
  // switches.
  const auto rebuilds = timed(rounds, [&] {
    dialog->selectMode(pos::SplitCheckoutMode::equal);
    QApplication::processEvents();
    dialog->selectMode(pos::SplitCheckoutMode::byItem);
    QApplication::processEvents();
  });
  std::snprintf(what, sizeof what, "equal view, then the item picker built anew, %d lines", lines);
  pos::bench::report(what, rebuilds);
  // The events are run after closing so that the dialog can finish while host and running still
  // exist.
  dialog->closeWithoutResult();
  QApplication::processEvents();
  return 0;
}

}  // namespace

// With "picks N", "groups N" or "picker N" only the picks, the picks and the groups, or all
// of the picker of N lines are measured (for a profiler).
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The mode counts only when exactly two arguments are given, so argv[2] is sure to exist
  // wherever pickerOnly is true.
  const QByteArray only = argc == 3 ? QByteArray(argv[1]) : QByteArray();
  const bool pickerOnly = only == "picks" || only == "groups" || only == "picker";
  if (!pickerOnly) {
    double small = 0;
    double large = 0;
    planner(10000, 40, &small);
    planner(100000, 10, &large);
    // The prediction is 10 times the items times log 10^5 / log 10^4, which is 5/4, hence 12.5.
    std::printf("plan growth from 10^4 to 10^5 items at p50: %.2fx (n log n predicts ~12.5x)\n",
                large / small);
  }

  QTemporaryDir dir;
  pos::PosServiceDouble service;
  if (!dir.isValid() || service.listen(0) == 0) return 1;
  const qint64 shift = service.openShiftFor(pos::PosServiceDouble::kTerminalId, 0);
  pos::test::SettlementRig rig(dir.path(), service, shift);
  auto merges = std::make_shared<pos::SqlBillMergeCommandJournal>(rig.home.database);
  const QList<int> sizes =
      pickerOnly ? QList<int>{QByteArray(argv[2]).toInt()} : QList<int>{50, 500, 5000};
  // The order number follows from the size, 50 lines giving 1000, 500 giving 5500 and 5000 giving
  // 50500, so the runs use separate orders on the one service. The first failure ends the program
  // with its code.
  for (const int lines : sizes)
    if (const int failed = picker(service, rig, merges, lines, 500 + lines * 10, only))
      return failed;
  return 0;
}
