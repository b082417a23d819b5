// The orderer split planner over bills of 10,000 and 100,000 items (plan, availability, groups
// and estimates), and one redraw of the item picker with 500 lines.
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
    item.quantityMilli = 1000 + (i % 3) * 500;
    item.quantity = double(item.quantityMilli) / 1000.0;
    item.amountMinor = 150 + i % 40;
    if (i % 7 != 0) {
      const int guest = i % 12 + 1;
      item.orderedByActorType = QStringLiteral("guest_identity");
      item.orderedByParticipantId = guest;
      item.orderedByGuestIdentityId = guest;
      item.orderedByName = guest % 2 ? QStringLiteral("Guest") : QStringLiteral("guest");
    }
    bill.totalMinor += item.amountMinor;
    bill.items.append(item);
  }
  return bill;
}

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

void planner(int items, int rounds, double* planMedian) {
  const pos::CheckoutBill bill = benchBill(items);
  const pos::OrdererSplitPlan plan = pos::OrdererSplitPlan::fromBill(bill);
  QHash<qint64, pos::SharedItemAssignment> assignments;
  int n = 0;
  for (const pos::CheckoutBillItem& item : plan.sharedItems())
    assignments.insert(item.id,
                       n++ % 2 ? pos::SharedItemAssignment{pos::SharedItemSplitChoice::equal, 0}
                               : pos::SharedItemAssignment{});
  const auto label = [](const pos::OrdererSplitPerson& p) {
    return p.displayLabel([](int o) { return QStringLiteral("Guest %1").arg(o); });
  };
  const QList<pos::CheckoutSplitGroupInput> groups =
      plan.buildGroups(label, assignments, QStringLiteral("Shared bill"));
  char what[96];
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  double small = 0;
  double large = 0;
  planner(10000, 40, &small);
  planner(100000, 10, &large);
  std::printf("plan growth from 10^4 to 10^5 items at p50: %.2fx (n log n predicts ~12.5x)\n",
              large / small);

  QTemporaryDir dir;
  pos::PosServiceDouble service;
  if (!dir.isValid() || service.listen(0) == 0) return 1;
  const qint64 shift = service.openShiftFor(pos::PosServiceDouble::kTerminalId, 0);
  pos::test::SettlementRig rig(dir.path(), service, shift);
  QList<pos::test::SplitItem> items;
  for (int i = 0; i < 500; ++i)
    items.append({5000 + i, QStringLiteral("Dish %1").arg(i), i % 4 ? "2.000" : "1.500", 300});
  pos::test::putSplitOrder(service, 501, 51, items);
  auto merges = std::make_shared<pos::SqlBillMergeCommandJournal>(rig.home.database);
  QWidget host;
  host.resize(1024, 768);
  host.show();
  std::optional<QCoro::Task<>> running;
  pos::RealSplitDialog* dialog =
      pos::test::openSplit(host, pos::test::splitServices(rig, merges), 501, running);
  if (!dialog || dialog->state().phase != pos::RealSplitPhase::configure) return 2;
  dialog->selectMode(pos::SplitCheckoutMode::byItem);
  int step = 0;
  // One pick and its redraw: the whole picker is rebuilt and laid out.
  const auto redraws = timed(60, [&] {
    dialog->pickItem(1, (step++ % 2) ? -1 : 1);
    QApplication::processEvents();
  });
  pos::bench::report("item pick, 500 lines (line changed in place)", redraws);
  const auto pickOnly = timed(60, [&] { dialog->pickItem(1, (step++ % 2) ? -1 : 1); });
  pos::bench::report("item pick alone, 500 lines", pickOnly);
  const auto loopOnly = timed(10, [&] { QApplication::processEvents(); });
  pos::bench::report("event loop turn alone", loopOnly);
  const auto rebuilds = timed(20, [&] {
    dialog->selectMode(pos::SplitCheckoutMode::byItem);
    QApplication::processEvents();
  });
  pos::bench::report("item picker full redraw, 500 lines", rebuilds);
  return 0;
}
