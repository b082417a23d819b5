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
//   cash_archive_history_bench                 every size (the fill takes minutes)
//   cash_archive_history_bench REFUNDS ROWS    one size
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
