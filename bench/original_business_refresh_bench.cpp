// Hand-run timings of the original business workspace's refresh: the runtime's snapshot, the
// handover status, the catalogue and the online command barrier, as the controller reads them,
// with no shift open and 300 earlier shifts of the employee, over 10^4 and 10^5 journal rows (ready
// steps of another order after the shifts). The page, the latest shift and the barrier read what
// they return, never the history, so the time must not grow with the rows. Median and 95th
// percentile; the growth between sizes.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double small = refreshMillis(10000);
  const double large = refreshMillis(100000);
  std::printf("  growth from 10^4 to 10^5 rows: %.2fx (flat: under 1.5x)\n", large / small);
  return 0;
}
