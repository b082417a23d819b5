// Opening the split dialog to a usable configure view against the service double on loopback:
// the order, the journal lookups, the bill, the fiscal policy and the methods, with the
// collection journal holding 10,000 and then 100,000 resolved rows of the same scope.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/split_dialog_bench
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <vector>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_settlement_world.h"
#include "bench/bench_stats.h"
#include "bench/bench_wait.h"
#include "bench/collection_journal_rows.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

constexpr qint64 kOrderId = 7101;
constexpr qint64 kBillId = 71;

}  // namespace

int main(int argc, char** argv) {
  pos::bench::BenchSettlementWorld world(argc, argv);
  if (!world.open()) return 1;
  pos::PosServiceDouble& service = world.service;
  pos::test::SettlementRig& rig = *world.rig;
  // A by-amount split left unpaid: the dialog restores its payers into the configure view.
  service.putBill(
      R"({"id":71,"bill_no":"B-71","currency":"EUR","status":"open","split_mode":"by_amount",)"
      R"("total_minor":2500,"paid_minor":0,"parent_bill_id":0,"items":[],"payers":[)"
      R"({"id":711,"payer_label":"P1","payer_amount_minor":1500},)"
      R"({"id":712,"payer_label":"P2","payer_amount_minor":1000}]})");
  service.putOrder(pos::test::settlementOrderJson(
      kOrderId, 2500, 0, R"(,"settlement_bills":[{"id":71,"status":"open"}])"));
  auto merges = std::make_shared<pos::SqlBillMergeCommandJournal>(rig.home.database);
  QWidget host;
  host.resize(1024, 768);
  host.show();

  const auto openOnce = [&]() -> double {
    pos::RealSplitDialogServices services;
    services.settlement.controller = rig.options();
    services.pendingMerge = [merges](qint64 orderId, QString scope, QList<qint64> targets) {
      return merges->findUnresolved(orderId, std::move(scope), std::move(targets));
    };
    QElapsedTimer timer;
    timer.start();
    auto running = pos::showRealSplitDialog(&host, services, kOrderId);
    auto* dialog = host.findChild<pos::RealSplitDialog*>();
    const bool ready = pos::bench::waitUntil(
        [dialog] {
          if (dialog->state().phase != pos::RealSplitPhase::configure) return false;
          for (auto* start : dialog->findChildren<QAbstractButton*>("split-start"))
            if (start->isVisible() && start->isEnabled()) return true;
          return false;
        },
        5000);
    const double millis = double(timer.nsecsElapsed()) / 1e6;
    if (!ready) std::fprintf(stderr, "a dialog did not reach its configure view\n");
    dialog->reject();
    if (!pos::bench::waitUntil([&host] { return !host.findChild<pos::RealSplitDialog*>(); }, 5000))
      std::fprintf(stderr, "a dialog was not deleted\n");
    return millis;
  };
  const auto measure = [&](int rounds) {
    std::vector<double> out;
    for (int i = 0; i < 5; ++i) openOnce();
    for (int i = 0; i < rounds; ++i) out.push_back(openOnce());
    return out;
  };

  pos::bench::fillResolvedCollectionRows(*rig.home.database, rig.scope(), 0, 10000, 100000,
                                         2000000);
  const std::vector<double> small = measure(100);
  pos::bench::fillResolvedCollectionRows(*rig.home.database, rig.scope(), 10000, 100000, 100000,
                                         2000000);
  const std::vector<double> large = measure(100);
  pos::bench::report("split dialog to configure, 10^4 resolved rows", small);
  pos::bench::report("split dialog to configure, 10^5 resolved rows", large);
  std::printf("growth from 10^4 to 10^5 rows at p50: %.2fx\n",
              pos::bench::median(large) / pos::bench::median(small));
  return 0;
}
