// Hand-run timings of the seal's reconciliation kept with the connection, on a history made by
// the runtime's own acts (tests/support/original_business/original_day_fill.h) of at least the
// journal rows given as the first argument (10^4 unless given): the first reconciliation of a
// connection, one with nothing written since, and one after 10^2 and after 10^3 rows of sales and
// refunds since the one before, each with its core calls, and one after the open shift's close;
// the core double answers at once. With QUORVANE_PERF_CONTROL, perf samples the reconciliations
// after rows since alone (bench/bench_stats.h).
// Goal: a later reconciliation proportional to the rows since.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

using namespace pos;
using namespace pos::test;

struct BenchJournal : OriginalRuntimeJournal {
  BenchJournal() { world().core->keepCallArguments = false; }
};

// One order: created, every tenth discounted, paid in cash, every fifth partly refunded with
// its cash handed out and confirmed.
void sellOne(OriginalDayFill& day, int n) {
  OriginalBusinessOrderView view = day.order(n, 2);
  if (n % 10 == 0) view = day.discount(view, 100);
  DayFillSale sale = day.payInCash(view);
  if (n % 5 == 0) day.refundOneUnit(sale);
}

// Sales in the open shift until the journal holds `rows` more rows.
void sellRows(BusinessJournalFixture& journal, OriginalDayFill& day, int& n, qint64 rows) {
  const qint64 until = pos::bench::businessJournalRows(journal) + rows;
  while (pos::bench::businessJournalRows(journal) < until) sellOne(day, ++n);
}

pos::bench::CoreFigure reconciled(BusinessJournalFixture& journal) {
  return pos::bench::timedCoreCall(*journal.world().core, std::chrono::milliseconds(0), [&] {
    const QString outcome = originalSealReconciliation(journal);
    if (outcome != QLatin1String("ok")) std::printf("  refused: %s\n", qPrintable(outcome));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 rows = argc > 1 ? std::max<qint64>(1000, std::atoll(argv[1])) : 10000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  BenchJournal journal;
  OriginalDayFill day(journal);
  int n = 0;
  day.openShift();
  // Shifts of 200 orders, as a day's; the last stays open for the rows since.
  while (pos::bench::businessJournalRows(journal) < rows) {
    if (++n % 200 == 0) {
      day.closeShift();
      day.openShift();
    }
    sellOne(day, n);
  }
  const qint64 history = pos::bench::businessJournalRows(journal);
  // A start: nothing kept with the connection is trusted.
  pos::bench::anotherConnectionCommit(journal);
  const pos::bench::CoreFigure whole = reconciled(journal);
  std::printf(
      "history of %lld journal rows: the first reconciliation %.1f ms (%zu core calls), "
      "%.3f ms a row\n",
      static_cast<long long>(history), whole.millis, whole.calls, whole.millis / double(history));
  const pos::bench::CoreFigure again = reconciled(journal);
  std::printf("  nothing since: %.1f ms (%zu core calls), %.2fx the first\n", again.millis,
              again.calls, again.millis / whole.millis);
  for (const qint64 since : {qint64{100}, qint64{1000}}) {
    const qint64 before = pos::bench::businessJournalRows(journal);
    sellRows(journal, day, n, since);
    const qint64 added = pos::bench::businessJournalRows(journal) - before;
    pos::bench::perfControl("enable");
    const pos::bench::CoreFigure later = reconciled(journal);
    pos::bench::perfControl("disable");
    std::printf(
        "  %lld rows since: %.1f ms (%zu core calls), %.2fx the first; beyond the unchanged "
        "%.3f ms a row since against %.3f ms a row whole (goal: proportional to the rows "
        "since)\n",
        static_cast<long long>(added), later.millis, later.calls, later.millis / whole.millis,
        std::max(0.0, later.millis - again.millis) / double(added), whole.millis / double(history));
  }
  // The open shift closed: only the orders of that shift are proven again.
  day.closeShift();
  const pos::bench::CoreFigure closed = reconciled(journal);
  std::printf(
      "  after the shift's close: %.1f ms (%zu core calls), %.2fx the first (the orders of "
      "the closed shift proven again)\n",
      closed.millis, closed.calls, closed.millis / whole.millis);
  return 0;
}
