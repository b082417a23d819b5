// Hand-run timings of the original business workspace's refresh: the runtime's snapshot, the
// handover status, the catalogue and the online command barrier, as the controller reads them,
// with no shift open and 300 earlier shifts of the employee, over 10^4 and 10^5 journal rows (ready
// steps of another order after the shifts). The page, the latest shift and the barrier read what
// they return, never the history, so the time must not grow with the rows. Median and 95th
// percentile; the growth between sizes.
// Then the same refresh over a history made by the employee's own acts (tests/support/
// original_business/original_day_fill.h) with 100 and 1,000 own refunds in the cash archive
// history, each handed out and confirmed, at 10^4 and 10^5 journal rows: the second refresh
// reads the history the runtime kept, so it must stay flat; and how long a cash sale waits while a
// refresh runs, beside the same sale alone.
#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <string>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "bench/own_refunds_workspace.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kEarlierShifts = 300;

double refreshMillis(qint64 rows) {
  ControllerWorld w(false);
  for (int n = 1; n <= kEarlierShifts; ++n) {
    const std::string shiftNo = "S-" + std::to_string(n);
    w.journal.openShiftOperation(shiftNo);
    w.journal.closeShiftOperation(shiftNo);
  }
  pos::bench::fillBusinessJournal(w.journal, rows, 0, mutationJournalMillis(1));
  w.open({.client = true});
  const OriginalBusinessState& shown = w.state();
  if (shown.recoveryBlocked || !shown.snapshot || !shown.snapshot->shift() ||
      shown.snapshot->shift()->shiftNo != QStringLiteral("S-300")) {
    std::fprintf(stderr, "the refresh did not show the latest shift S-300\n");
    std::exit(1);
  }
  const std::string size = std::to_string(rows) + " journal rows";
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  const PosApiClient client = originalRuntimeClient();
  pos::bench::timedMedian(("  snapshot, " + size).c_str(), 20,
                          [&] { awaitTask(runtime->readSnapshot()); });
  pos::bench::timedMedian(("  handover status, " + size).c_str(), 20,
                          [&] { awaitTask(runtime->readCloudHandoverStatus()); });
  pos::bench::timedMedian(("  own cash archive, " + size).c_str(), 20,
                          [&] { awaitTask(runtime->cashDeliveryArchiveHistory(client)); });
  pos::bench::timedMedian(("  catalogue, " + size).c_str(), 20,
                          [&] { awaitTask(runtime->loadCatalog(controllerMenu())); });
  // The catalogue's business transaction before each snapshot read, as one refresh follows another.
  pos::bench::timedMedian(("  snapshot after a catalogue read, " + size).c_str(), 20, [&] {
    awaitTask(runtime->loadCatalog(controllerMenu()));
    awaitTask(runtime->readSnapshot());
  });
  pos::bench::timedMedian(("  barrier, " + size).c_str(), 20,
                          [&] { awaitTask(runtime->ensureOnlineClear()); });
  return pos::bench::timedMedian(("refresh, " + size).c_str(), 100,
                                 [&] { awaitTask(w.controller->refresh()); });
}

// The first and second refresh over `refunds` own refunds at `rows` rows; the second's median.
double archiveRefresh(int refunds, qint64 rows) {
  pos::bench::OwnRefundsJournal filled(refunds, rows);
  OriginalRuntimeJournal& journal = filled.journal;
  OriginalDayFill& day = filled.day;
  pos::bench::OwnRefundsWorkspace workspace(journal, day);
  const OriginalBusinessState& shown = workspace.controller->state();
  if (shown.cashArchiveHistoryFailed || shown.cashArchiveKeys.isEmpty()) {
    std::fprintf(stderr, "the refresh did not read the own cash archive history\n");
    std::exit(1);
  }
  const std::string size = std::to_string(refunds) + " own refunds, " +
                           std::to_string(pos::bench::businessJournalRows(journal)) +
                           " journal rows";
  const double first = pos::bench::millisOf([&] { awaitTask(workspace.controller->refresh()); });
  const double second = pos::bench::timedMedian(
      ("second refresh, " + size).c_str(), 20, [&] { awaitTask(workspace.controller->refresh()); });
  std::printf("  a refresh after the first: %.1f ms (%lld archive keys shown)\n", first,
              static_cast<long long>(workspace.controller->state().cashArchiveKeys.size()));
  int next = 1000000;
  pos::bench::printCashSaleWait(day, next, "a refresh",
                                [&] { return workspace.controller->refresh(); });
  return second;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double small = refreshMillis(10000);
  const double large = refreshMillis(100000);
  std::printf("  growth from 10^4 to 10^5 rows: %.2fx (flat: under 1.5x)\n", large / small);
  for (const int refunds : {100, 1000}) {
    const double few = archiveRefresh(refunds, 10000);
    const double many = archiveRefresh(refunds, 100000);
    std::printf(
        "  %d own refunds, second refresh from 10^4 to 10^5 rows: %.2fx (flat: under "
        "1.5x)\n",
        refunds, many / few);
  }
  return 0;
}
