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
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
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

// The employee's acts until the journal holds `rows` rows: the first `refunds` sales each
// refunded one unit with its cash handed out and confirmed, a shift each 200 orders and a working
// day's grant each 2,000 rows; a shift left open.
void fillByActs(OriginalDayFill& day, BusinessJournalFixture& journal, int refunds, qint64 rows) {
  qint64 grantFrom = 0;
  int n = 0;
  day.openShift();
  while (n < refunds || pos::bench::businessJournalRows(journal) < rows) {
    if (++n % 200 == 0) {
      day.closeShift();
      if (pos::bench::businessJournalRows(journal) - grantFrom >= 2000) {
        day.nextWorkingDay();
        grantFrom = pos::bench::businessJournalRows(journal);
      }
      day.openShift();
    }
    DayFillSale sale = day.payInCash(day.order(n, 2));
    if (n <= refunds) day.refundOneUnit(sale);
  }
}

double millisOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The workspace's controller over the fill's file, its runtime the fill's factory's, the
// session's client asked for the own cash archive.
struct ArchiveWorkspace {
  explicit ArchiveWorkspace(OriginalRuntimeJournal& journal, OriginalDayFill& day) {
    ControllerSetup setup;
    setup.client = true;
    setup.catalogContext = false;
    source = std::make_unique<OriginalBusinessRuntimeSource>(controllerSourceOptions(
        journal, day.factory(), catalog, everyControllerPermission(), client, setup));
    OriginalBusinessController::Options options;
    options.runtime = source.get();
    options.client = [client = client] { return client; };
    controller = std::make_unique<OriginalBusinessController>(std::move(options));
    waitUntil([&] { return !controller->state().loading; }, 600000);
  }

  std::shared_ptr<const PosApiClient> client =
      std::make_shared<const PosApiClient>(originalRuntimeClient());
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("es"), 0, {}}};
  std::unique_ptr<OriginalBusinessRuntimeSource> source;
  std::unique_ptr<OriginalBusinessController> controller;
};

// The first and second refresh over `refunds` own refunds at `rows` rows; the second's median.
double archiveRefresh(int refunds, qint64 rows) {
  OriginalRuntimeJournal journal;
  journal.world().core->keepCallArguments = false;
  OriginalDayFill day(journal);
  fillByActs(day, journal, refunds, rows);
  ArchiveWorkspace workspace(journal, day);
  const OriginalBusinessState& shown = workspace.controller->state();
  if (shown.cashArchiveHistoryFailed || shown.cashArchiveKeys.isEmpty()) {
    std::fprintf(stderr, "the refresh did not read the own cash archive history\n");
    std::exit(1);
  }
  const std::string size = std::to_string(refunds) + " own refunds, " +
                           std::to_string(pos::bench::businessJournalRows(journal)) +
                           " journal rows";
  const double first = millisOf([&] { awaitTask(workspace.controller->refresh()); });
  const double second = pos::bench::timedMedian(
      ("second refresh, " + size).c_str(), 20, [&] { awaitTask(workspace.controller->refresh()); });
  std::printf("  a refresh after the first: %.1f ms (%lld archive keys shown)\n", first,
              static_cast<long long>(workspace.controller->state().cashArchiveKeys.size()));

  // The same sale's wait alone, then with a refresh started just before it.
  const int next = 1000000;
  const OriginalBusinessOrderView alone = day.order(next, 2);
  const double aloneMillis = millisOf([&] { day.payInCash(alone); });
  const OriginalBusinessOrderView during = day.order(next + 1, 2);
  QCoro::Task<> refreshing = workspace.controller->refresh();
  const double duringMillis = millisOf([&] { day.payInCash(during); });
  awaitTask(std::move(refreshing));
  std::printf("  a cash sale (ready, pickup, cash): %.1f ms alone, %.1f ms while a refresh runs\n",
              aloneMillis, duringMillis);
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
