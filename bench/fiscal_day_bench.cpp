// Hand-run timings of an offline fiscal day through the runtime's own acts over a real file (the
// history filled by tests/support/original_business/original_day_fill.h, nothing written beside
// the acts): first the fresh day, 600 orders (every tenth discounted, every fifth partly refunded
// with its cash handed out and confirmed), with the fiscal core double answering at once and
// after 1 ms a call, the time and core calls per order at the day's start and end and the shift's
// close; then a day after a history of at least the rows given as the first argument (10^4 unless
// given), a working day's grant each 2,000 rows, each act's first call and a later one beside the
// fresh day's figure (goal: within 1.5x).
#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

using namespace pos;
using namespace pos::test;

qint64 journalRows(BusinessJournalFixture& f) { return pos::bench::businessJournalRows(f); }

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

using Timed = pos::bench::CoreFigure;

// One call of `act` with the core answering `delay` late, timed with its core calls.
Timed timeAct(BusinessJournalFixture& f, std::chrono::milliseconds delay,
              const std::function<void()>& act) {
  return pos::bench::timedCoreCall(*f.world().core, delay, act);
}

// One order of the day: created, every tenth discounted, paid in cash, every fifth refunded.
void sellOne(OriginalDayFill& day, int n) {
  OriginalBusinessOrderView view = day.order(n, 2);
  if (n % 10 == 0) view = day.discount(view, 100);
  DayFillSale sale = day.payInCash(view);
  if (n % 5 == 0) day.refundOneUnit(sale);
}

struct DayFigures {
  double startMillis = 0;  // median of the first 50 orders
  double endMillis = 0;    // median of the last 50
  double startCalls = 0;
  double endCalls = 0;
  double closeMillis = 0;
};

DayFigures freshDay(std::chrono::milliseconds delay, int orders) {
  OriginalRuntimeJournal journal;
  journal.world().core->keepCallArguments = false;
  OriginalDayFill day(journal);
  day.openShift();
  std::vector<double> times;
  std::vector<double> calls;
  for (int n = 1; n <= orders; ++n) {
    const Timed t = timeAct(journal, delay, [&] { sellOne(day, n); });
    times.push_back(t.millis);
    calls.push_back(double(t.calls));
  }
  const auto part = [](const std::vector<double>& all, size_t from, size_t to) {
    return std::vector<double>(all.begin() + static_cast<long>(from),
                               all.begin() + static_cast<long>(to));
  };
  DayFigures figures;
  const size_t window = std::min<size_t>(50, times.size());
  figures.startMillis = pos::bench::median(part(times, 0, window));
  figures.endMillis = pos::bench::median(part(times, times.size() - window, times.size()));
  figures.startCalls = pos::bench::median(part(calls, 0, window));
  figures.endCalls = pos::bench::median(part(calls, calls.size() - window, calls.size()));
  // The last order's core calls by operation: what grows with the day.
  {
    FiscalCoreDouble& core = *journal.world().core;
    const size_t before = core.calls().size();
    sellOne(day, orders + 1);
    std::map<QString, int> byOp;
    for (size_t i = before; i < core.calls().size(); ++i)
      ++byOp[fiscalCoreOpName(core.calls()[i].op)];
    std::printf("  the day's last order, core calls by operation:");
    for (const auto& [op, count] : byOp) std::printf(" %s %d", qPrintable(op), count);
    std::printf("\n");
  }
  const Timed close = timeAct(journal, delay, [&] { day.closeShift(); });
  figures.closeMillis = close.millis;
  std::printf(
      "fresh day, %d orders, core at %lld ms: per order %.1f ms at the start, %.1f ms at the "
      "end (%.2fx, goal: flat), core calls %.0f -> %.0f; the shift's close %.1f ms (%zu core "
      "calls); %lld journal rows, the seal's reconciliation: %s; peak %ld MB\n",
      orders, static_cast<long long>(delay.count()), figures.startMillis, figures.endMillis,
      figures.endMillis / figures.startMillis, figures.startCalls, figures.endCalls,
      figures.closeMillis, close.calls, static_cast<long long>(journalRows(journal)),
      qPrintable(originalSealReconciliation(journal)), peakMegabytes());
  return figures;
}

// Each act after the history: its first call and a later one, against the fresh day's figure.
void dayAfterHistory(qint64 rows, const DayFigures& fresh) {
  OriginalRuntimeJournal journal;
  journal.world().core->keepCallArguments = false;
  OriginalDayFill day(journal);
  const auto filling = std::chrono::steady_clock::now();
  qint64 grantFrom = 0;
  int n = 0;
  day.openShift();
  while (journalRows(journal) < rows) {
    if (++n % 200 == 0) {
      day.closeShift();
      if (journalRows(journal) - grantFrom >= 2000) {
        day.nextWorkingDay();
        grantFrom = journalRows(journal);
      }
      day.openShift();
    }
    sellOne(day, n);
  }
  std::printf(
      "history of %lld rows under %d working days' grants filled in %.0f s; the seal's "
      "reconciliation: %s\n",
      static_cast<long long>(journalRows(journal)), day.workingDay(),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count(),
      qPrintable(originalSealReconciliation(journal)));
  const std::chrono::milliseconds now(0);
  const auto line = [&](const char* what, const Timed& first, const Timed& later,
                        double freshMillis) {
    std::printf("  %-34s first %8.1f ms (%3zu calls), later %8.1f ms (%3zu calls)", what,
                first.millis, first.calls, later.millis, later.calls);
    if (freshMillis > 0) {
      std::printf(", fresh day %.1f ms: %.2fx (goal: within 1.5x)", freshMillis,
                  later.millis / freshMillis);
    }
    std::printf("\n");
  };
  // A cash sale (order, pickup, payment) and a refund with its delivery, first and later.
  Timed sale[2];
  Timed refund[2];
  for (int i = 0; i < 2; ++i) {
    ++n;
    DayFillSale sold;
    sale[i] = timeAct(journal, now, [&] { sold = day.payInCash(day.order(n, 2)); });
    refund[i] = timeAct(journal, now, [&] { day.refundOneUnit(sold); });
  }
  line("a cash sale", sale[0], sale[1], fresh.startMillis);
  line("a refund with its delivery", refund[0], refund[1], 0);
  Timed refresh[2];
  for (Timed& t : refresh) t = timeAct(journal, now, [&] { day.newest(); });
  line("a workspace page", refresh[0], refresh[1], 0);
  const Timed close = timeAct(journal, now, [&] { day.closeShift(); });
  day.openShift();
  for (int i = 0; i < 5; ++i) sellOne(day, ++n);
  const Timed later = timeAct(journal, now, [&] { day.closeShift(); });
  line("the shift's close", close, later, fresh.closeMillis);
  std::printf("  peak %ld MB\n", peakMegabytes());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 rows = argc > 1 ? std::max<qint64>(1000, std::atoll(argv[1])) : 10000;
  const int orders = argc > 2 ? std::max(20, std::atoi(argv[2])) : 600;
  const DayFigures fresh = freshDay(std::chrono::milliseconds(0), orders);
  freshDay(std::chrono::milliseconds(1), orders);
  dayAfterHistory(rows, fresh);
  return 0;
}
