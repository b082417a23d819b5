// Hand-run timings of the cash delivery archive's history: `historyKeys` and then `status` of
// every listed key at 100, 1000 and 4096 refunds the service accepted, in a business journal of
// 10^4 and 10^5 rows, the fiscal core double answering at once. Every refund is made by the
// terminal's own acts, two per accepted cash sale, its correction stored and its final receipt
// kept as the refund upload leaves them, and its delivery confirmed by S001. The rows cannot be
// copied in SQL: each refund's proof renders its command again from its own correction, a record
// of the scope's signed chain, and checks the kept receipt against it. The journal is then
// filled with ready steps of another order up to its size, so the filled rows come after every
// act. Each figure is the median of its runs; time per refund and the growth are printed: linear
// in the refunds listed, flat in the journal.
// With "workspace": through the workspace's controller and its runtime, over a history of the
// employee's own acts (100 and 1,000 refunds handed out, then ready steps of another order up to
// 10^4 and 10^5 journal rows): the
// dialog's read of one key's own archive (readOwnCashArchive), the runtime's history and every
// listed key's status as the refresh reads them, a second refresh, and how long a cash sale waits
// while the history and statuses are read. Goal: flat in the rows (within 1.5x), the statuses
// linear in the refunds listed.
//   cash_archive_history_bench                 every size (the fill takes minutes)
//   cash_archive_history_bench REFUNDS ROWS    one size
//   cash_archive_history_bench workspace [REFUNDS ROWS]
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "bench/cash_archive_bench_refunds.h"
#include "bench/own_refunds_workspace.h"

namespace {

using namespace pos;
using namespace pos::test;

struct HistoryFigure {
  double historyMillis = 0;
  double statusMillis = 0;
  qint64 journalRows = 0;
};

// The listing and every key's status on `refunds` refunds in a journal of `rows` rows; `runs`
// of each.
HistoryFigure historyMillis(int refunds, qint64 rows, int runs) {
  PosServiceDouble service;
  pos::bench::listenOrEnd(service);
  ArchiveWorld w(service);
  const pos::bench::FilledArchiveWorld filled = pos::bench::fillArchiveWorld(w, refunds, rows);
  const QStringList& made = filled.refunds;
  HistoryFigure figure;
  figure.journalRows = filled.journalRows;

  const std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> c = w.coordinator();
  const std::string size =
      std::to_string(refunds) + " refunds, " + std::to_string(figure.journalRows) + " rows";
  QStringList listed;
  pos::bench::perfControl("enable");
  figure.historyMillis = pos::bench::timedMedian(("historyKeys, " + size).c_str(), runs,
                                                 [&] { listed = awaitTask(c->historyKeys()); });
  if (listed != made) {
    std::printf("  the history lists %lld keys, %lld made\n", static_cast<long long>(listed.size()),
                static_cast<long long>(made.size()));
    std::exit(1);
  }
  std::map<QString, int> codes;
  figure.statusMillis =
      pos::bench::timedMedian(("status of every key, " + size).c_str(), runs, [&] {
        codes.clear();
        for (const QString& key : listed) ++codes[awaitTask(c->status(key)).status()];
      });
  pos::bench::perfControl("disable");
  for (const auto& [code, count] : codes) {
    std::printf("  %s: %d\n", code.toStdString().c_str(), count);
  }
  if (codes.size() != 1 ||
      codes.begin()->first != CashDeliveryArchiveStatus::pendingArchive().status()) {
    std::printf("  every key should be pending_archive\n");
    std::exit(1);
  }
  std::printf("  per refund: historyKeys %.3f ms, status %.3f ms\n", figure.historyMillis / refunds,
              figure.statusMillis / refunds);
  return figure;
}

struct WorkspaceArchiveFigure {
  double readMillis = 0;
  double historyMillis = 0;
  double statusMillis = 0;
  double refreshMillis = 0;
};

// The refresh's reads of the own archive: the history, then every listed key's status.
QCoro::Task<> archiveHistoryAndStatuses(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                        std::shared_ptr<const PosApiClient> client) {
  auto listing = runtime->cashDeliveryArchiveHistory(*client);
  const QStringList keys = co_await listing;
  for (const QString& key : keys) {
    auto reading = runtime->cashDeliveryArchiveStatus(*client, key);
    co_await reading;
  }
}

WorkspaceArchiveFigure workspaceArchive(int refunds, qint64 rows) {
  pos::bench::OwnRefundsJournal filled(refunds, rows, true);
  OriginalRuntimeJournal& journal = filled.journal;
  OriginalDayFill& day = filled.day;
  pos::bench::OwnRefundsWorkspace workspace(journal, day);
  OriginalBusinessController& controller = *workspace.controller;
  const QStringList keys = controller.state().cashArchiveKeys;
  if (controller.state().cashArchiveHistoryFailed || keys.isEmpty()) {
    std::fprintf(stderr, "the refresh did not read the own cash archive history\n");
    std::exit(1);
  }
  std::printf("  %lld own archive keys listed\n", static_cast<long long>(keys.size()));
  const std::string size = std::to_string(refunds) + " own refunds, " +
                           std::to_string(pos::bench::businessJournalRows(journal)) +
                           " journal rows";
  WorkspaceArchiveFigure figure;
  // The oldest and the newest key in turn.
  int turn = 0;
  figure.readMillis =
      pos::bench::timedMedian(("controller: readOwnCashArchive, " + size).c_str(), 20, [&] {
        const QString& key = turn++ % 2 ? keys.front() : keys.back();
        if (!awaitTask(controller.readOwnCashArchive(key, controller.revision()))) {
          std::fprintf(stderr, "no own archive read\n");
          std::exit(1);
        }
      });
  const std::shared_ptr<OriginalBusinessRuntime> runtime = workspace.source->read();
  figure.historyMillis = pos::bench::timedMedian(
      ("runtime: archive history, " + size).c_str(), 5,
      [&] { awaitTask(runtime->cashDeliveryArchiveHistory(*workspace.client)); });
  figure.statusMillis =
      pos::bench::timedMedian(("runtime: every listed key's status, " + size).c_str(), 3, [&] {
        for (const QString& key : keys)
          awaitTask(runtime->cashDeliveryArchiveStatus(*workspace.client, key));
      });
  std::printf("  per refund: status %.3f ms\n", figure.statusMillis / refunds);
  figure.refreshMillis = pos::bench::timedMedian(("controller: second refresh, " + size).c_str(), 5,
                                                 [&] { awaitTask(controller.refresh()); });
  int next = 3000000;
  pos::bench::printCashSaleWait(day, next, "the archive history and statuses are read", [&] {
    return archiveHistoryAndStatuses(runtime, workspace.client);
  });
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "workspace") {
    if (argc > 3) {
      workspaceArchive(std::atoi(argv[2]), std::atoll(argv[3]));
      return 0;
    }
    std::map<std::pair<int, qint64>, WorkspaceArchiveFigure> figures;
    for (const int refunds : {100, 1000}) {
      for (const qint64 rows : {qint64(10000), qint64(100000)})
        figures[{refunds, rows}] = workspaceArchive(refunds, rows);
      const WorkspaceArchiveFigure& few = figures[{refunds, 10000}];
      const WorkspaceArchiveFigure& many = figures[{refunds, 100000}];
      std::printf(
          "%d own refunds, from 10^4 to 10^5 rows: readOwnCashArchive %.2fx, history %.2fx, "
          "statuses %.2fx, refresh %.2fx (goal under 1.5x)\n",
          refunds, many.readMillis / few.readMillis, many.historyMillis / few.historyMillis,
          many.statusMillis / few.statusMillis, many.refreshMillis / few.refreshMillis);
    }
    for (const qint64 rows : {qint64(10000), qint64(100000)}) {
      const WorkspaceArchiveFigure& hundred = figures[{100, rows}];
      const WorkspaceArchiveFigure& thousand = figures[{1000, rows}];
      std::printf(
          "%lld rows, from 100 to 1000 refunds (x10): readOwnCashArchive %.2fx, history %.2fx, "
          "statuses %.2fx\n",
          static_cast<long long>(rows), thousand.readMillis / hundred.readMillis,
          thousand.historyMillis / hundred.historyMillis,
          thousand.statusMillis / hundred.statusMillis);
    }
    return 0;
  }
  if (argc > 2) {
    const int refunds = std::atoi(argv[1]);
    historyMillis(refunds, std::atoll(argv[2]), refunds > 1000 ? 1 : 3);
    return 0;
  }
  std::map<std::pair<int, qint64>, HistoryFigure> figures;
  for (const qint64 rows : {qint64(10000), qint64(100000)}) {
    for (const int refunds : {100, 1000, 4096}) {
      figures[{refunds, rows}] = historyMillis(refunds, rows, refunds > 1000 ? 1 : 3);
    }
  }
  for (const qint64 rows : {qint64(10000), qint64(100000)}) {
    const HistoryFigure& hundred = figures[{100, rows}];
    const HistoryFigure& thousand = figures[{1000, rows}];
    const HistoryFigure& bound = figures[{4096, rows}];
    std::printf(
        "%lld rows: growth from 100 to 1000 refunds (x10) historyKeys %.2fx, status %.2fx; from "
        "1000 to 4096 (x4.1) %.2fx, %.2fx\n",
        static_cast<long long>(rows), thousand.historyMillis / hundred.historyMillis,
        thousand.statusMillis / hundred.statusMillis, bound.historyMillis / thousand.historyMillis,
        bound.statusMillis / thousand.statusMillis);
  }
  for (const int refunds : {100, 1000, 4096}) {
    const HistoryFigure& small = figures[{refunds, 10000}];
    const HistoryFigure& large = figures[{refunds, 100000}];
    std::printf("%d refunds: growth from 10^4 to 10^5 rows historyKeys %.2fx, status %.2fx\n",
                refunds, large.historyMillis / small.historyMillis,
                large.statusMillis / small.statusMillis);
  }
  return 0;
}
