// Hand-run timings of the workspace snapshot over a page of twenty prepaid orders of the open
// shift, each with one advance, readied and picked up through the terminal's own acts: fourteen
// settled (their zero balance applied), six awaiting their application. The journal is filled
// with other payments' cash rows to 10^4 and then 10^5 rows. At each size, read with the
// product's readers: the first read after a start (another connection's commit), a second read,
// and a read after one awaiting order was applied, the core double at once and after 5 ms per
// call; time and core calls each, against the goal: a later snapshot under 100 ms and
// proportional to the orders changed.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "bench/prepaid_money_fill.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"

namespace {

using namespace pos;
using namespace pos::test;
using pos::bench::CoreFigure;

constexpr int kPageOrders = 20;
constexpr int kSettled = 14;
constexpr int kLaterRuns = 5;

struct SnapshotWorld {
  FinalIntentWorld w{0};
  std::vector<PreparedFinal> awaiting;

  SnapshotWorld() {
    w.f.world().core->keepCallArguments = false;
    // The page shows the employee's shift from its journalled opening.
    w.f.openShiftOperation();
    w.f.world().core->clock().advance(60000);
    for (int n = 1; n <= kPageOrders; ++n) {
      const PreparedFinal prepared = preparedSettlement(w, n);
      if (n <= kSettled) {
        appliedSettlement(w, prepared.key);
      } else {
        awaiting.push_back(prepared);
      }
    }
  }

  void read(LocalBusinessRepository& business) {
    const OriginalBusinessSnapshot snapshot =
        awaitBounded(business.businessRead().readOriginalBusinessSnapshot(w.f.scope(), true));
    if (snapshot.views().size() != kPageOrders) {
      std::fprintf(stderr, "the page shows %lld orders, not %d\n",
                   static_cast<long long>(snapshot.views().size()), kPageOrders);
      std::exit(1);
    }
  }

  // The next awaiting order's application, written through another repository.
  void applyNext() {
    appliedSettlement(w, awaiting.front().key);
    awaiting.erase(awaiting.begin());
  }
};

void line(const char* what, qint64 rows, int delay, const CoreFigure& figure) {
  std::printf("%lld rows, core %d ms: %-34s %9.1f ms  %5zu core calls\n",
              static_cast<long long>(rows), delay, what, figure.millis, figure.calls);
}

struct SizeFigures {
  CoreFigure first;
  CoreFigure later;
  CoreFigure changed;
};

SizeFigures measure(SnapshotWorld& s, qint64 rows, std::chrono::milliseconds delay) {
  FiscalCoreDouble& core = *s.w.f.world().core;
  LocalBusinessRepository business = s.w.f.business(productOriginalBusinessReaders());
  SizeFigures figures;
  core.unscriptedDelay = delay;
  pos::bench::anotherConnectionCommit(s.w.f);
  figures.first = pos::bench::timedCoreCall(core, {}, [&] { s.read(business); });
  std::vector<double> later;
  // Under perf's control fifo, only the later reads at once are sampled.
  if (delay.count() == 0) pos::bench::perfControl("enable");
  for (int run = 0; run < kLaterRuns; ++run) {
    figures.later = pos::bench::timedCoreCall(core, {}, [&] { s.read(business); });
    later.push_back(figures.later.millis);
  }
  if (delay.count() == 0) pos::bench::perfControl("disable");
  figures.later.millis = pos::bench::median(later);
  s.applyNext();
  figures.changed = pos::bench::timedCoreCall(core, {}, [&] { s.read(business); });
  core.unscriptedDelay = {};
  const int d = static_cast<int>(delay.count());
  line("first read after a start", rows, d, figures.first);
  line("later read (median of 5)", rows, d, figures.later);
  line("read after one order applied", rows, d, figures.changed);
  std::printf("  goal: a later read under 100 ms: %.1f ms, %zu core calls: %s\n",
              figures.later.millis, figures.later.calls,
              figures.later.millis < 100 ? "met" : "MISSED");
  std::printf(
      "  goal: proportional to the orders changed: one of %d applied, %zu of the first "
      "read's %zu core calls\n",
      kPageOrders, figures.changed.calls, figures.first.calls);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  SnapshotWorld s;
  std::printf("a page of %d prepaid orders: %d settled, %d awaiting their application\n",
              kPageOrders, kSettled, kPageOrders - kSettled);
  const qint64 sizes[2] = {10000, 100000};
  SizeFigures figures[2][2];
  for (int r = 0; r < 2; ++r) {
    pos::bench::fillOtherCashRows(s.w.f, sizes[r]);
    figures[r][0] = measure(s, sizes[r], std::chrono::milliseconds(0));
    figures[r][1] = measure(s, sizes[r], std::chrono::milliseconds(5));
  }
  for (int d = 0; d < 2; ++d) {
    const SizeFigures& small = figures[0][d];
    const SizeFigures& large = figures[1][d];
    std::printf(
        "core %d ms: 10^4 -> 10^5 rows: first %.2fx, later %.2fx, after one applied %.2fx "
        "(goal: within 1.5x)\n",
        d * 5, large.first.millis / small.first.millis, large.later.millis / small.later.millis,
        large.changed.millis / small.changed.millis);
    std::printf(
        "core %d ms: one order changed of %d: %.1f%% of the first read's calls (proportional: "
        "about %.1f%%)\n",
        d * 5, kPageOrders, 100.0 * double(large.changed.calls) / double(large.first.calls),
        100.0 / kPageOrders);
  }
  return 0;
}
