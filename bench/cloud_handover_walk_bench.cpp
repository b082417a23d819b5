// Hand-run timing of the cloud handover's proof of the frozen prefix over a real database file
// and the service double on 127.0.0.1: an imported shift, then unpaid one-water orders whose
// sources the service accepted, then the imported closing. The first run seals the prefix, walks
// it, closes the authority and sends prepare, which the service refuses as unavailable; each later
// run resumes the attached seal, walks the whole prefix again, confirms the kept closure and is
// refused at prepare again, so a resumed run is the proof and nothing is kept after it. Given
// journal sizes (default 256 1024 4096 rows) it prints the time the bulk writer and the source
// answers take to fill the journal, the median of three resumed runs (--runs=N for another
// count), the SQL statements one runs, and the growth between sizes. With --statements=N it also
// prints the N statement texts that took the most time in the resumed runs. With --second=N it
// times instead the installation's second handover over each size of released parent with N
// orders above it, once with the parent's walk kept by the connection and once walked whole.
#include <sqlite3.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/application/cloud_handover_world.h"

namespace {

using namespace pos;
using namespace pos::test;

std::atomic<qint64> statements{0};

// Time spent in each statement text, while `profiling`.
struct StatementCost {
  qint64 runs = 0;
  qint64 nanos = 0;
};
std::atomic<bool> profiling{false};
std::mutex costsLock;
std::map<std::string, StatementCost> costs;

int countStatement(unsigned type, void*, void* statement, void* elapsed) {
  if (type == SQLITE_TRACE_STMT) {
    ++statements;
  } else if (type == SQLITE_TRACE_PROFILE && profiling) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    const std::lock_guard<std::mutex> held(costsLock);
    StatementCost& cost = costs[text ? text : ""];
    ++cost.runs;
    cost.nanos += *static_cast<sqlite3_int64*>(elapsed);
  }
  return 0;
}

void printCosts(int top, int runs) {
  std::vector<std::pair<std::string, StatementCost>> sorted(costs.begin(), costs.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.nanos > b.second.nanos; });
  qint64 total = 0;
  for (const auto& entry : sorted) total += entry.second.nanos;
  std::printf("SQL time a walk %.1f ms; by statement (ms a walk, runs a walk, us a run):\n",
              total / 1e6 / runs);
  for (int i = 0; i < top && i < int(sorted.size()); ++i) {
    const StatementCost& cost = sorted[i].second;
    std::printf("  %9.1f %7lld %9.1f  %.160s\n", cost.nanos / 1e6 / runs,
                static_cast<long long>(cost.runs / runs), cost.nanos / 1e3 / double(cost.runs),
                sorted[i].first.c_str());
  }
  costs.clear();
}

struct WalkFigures {
  double firstMillis = 0;
  double walkMillis = 0;
  qint64 walkStatements = 0;
};

WalkFigures benchWalk(int rows, int runs, int top) {
  PosServiceDouble service;
  service.listenTls(0);
  HandoverWorld w(service);
  const Json shift = w.journal.confirmedShift();
  pos::bench::timedMedian("fill", 1, [&] { w.acceptedWaters(shift, 2, rows - 2); });
  w.journal.importShift(w.journal.closeShiftOperation(kJournalShift, 5000, 5000));
  auto tracing = [](PosSqlConnection& c) {
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, countStatement, nullptr);
  };
  awaitTask(posOnQueueWorker(*w.world().database, tracing));

  // A scripted fault answers once: each run is refused at prepare anew.
  const auto refusePrepare = [&] {
    service.scriptFault("POST",
                        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") +
                            w.authorizationNo() + QStringLiteral("/handover/prepare"),
                        PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
  };
  const QString pending = QStringLiteral("api DEPENDENCY_UNAVAILABLE 503");
  WalkFigures figures;
  const std::string first = "seal and walk, " + std::to_string(rows) + " rows";
  figures.firstMillis = pos::bench::timedMedian(first.c_str(), 1, [&] {
    refusePrepare();
    if (w.handOver() != pending) std::printf("unexpected first run\n");
  });
  statements = 0;
  profiling = top > 0;
  const std::string what = "resumed walk, " + std::to_string(rows) + " rows";
  figures.walkMillis = pos::bench::timedMedian(what.c_str(), runs, [&] {
    refusePrepare();
    const QString outcome = w.handOver();
    if (outcome != pending) std::printf("unexpected walk: %s\n", outcome.toStdString().c_str());
  });
  profiling = false;
  figures.walkStatements = statements / runs;
  std::printf("%-46s %lld SQL statements a walk\n", what.c_str(),
              static_cast<long long>(figures.walkStatements));
  if (top > 0) printCosts(top, runs);
  return figures;
}

// The installation's second handover: a first one of `parentRows` rows (an imported shift and
// its accepted waters) released, the next authority granted and `tailOrders` more accepted in a
// second shift; the second handover timed from its seal to its release. With `elsewhere` another
// connection commits first, so nothing the first walk kept is trusted and the whole journal is
// walked again; otherwise only the rows above the released parent are.
constexpr int kHandoverBoundMs = 3600000;

double benchSecond(int parentRows, int tailOrders, bool elsewhere) {
  PosServiceDouble service;
  service.listenTls(0);
  HandoverWorld w(service);
  const Json shift = w.journal.confirmedShift();
  w.acceptedWaters(shift, 2, parentRows - 2);
  w.journal.importShift(w.journal.closeShiftOperation(kJournalShift, 5000, 5000));
  Json listed = Json::array();
  for (qint64 id = 2; id < parentRows; ++id)
    listed.push_back(
        {{"order_id", id}, {"order_no", HandoverWorld::serviceOrderNo(id)}, {"expected_epoch", 1}});
  service.setFiscalHandoverOrders(QByteArray::fromStdString(posCompactJson(listed)));
  w.serviceClockAfterJournal();
  if (w.handOver(nullptr, kHandoverBoundMs) != QStringLiteral("ok"))
    std::printf("unexpected first handover\n");
  w.grantSecondAuthority();
  w.acceptedSecondPrefix(parentRows, tailOrders);
  if (elsewhere) {
    w.world().sqlElsewhere(QStringLiteral(
        "UPDATE pos_business_operations SET status = status WHERE operation_sequence = 1"));
  }
  const std::string what = "second handover, " + std::to_string(parentRows) + " + " +
                           std::to_string(tailOrders + 2) + " rows, " +
                           (elsewhere ? "walked whole" : "parent's walk kept");
  return pos::bench::timedMedian(what.c_str(), 1, [&] {
    const QString outcome = w.handOver(nullptr, kHandoverBoundMs);
    if (outcome != QStringLiteral("ok"))
      std::printf("unexpected second handover: %s\n", outcome.toStdString().c_str());
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizes;
  int runs = 3;
  int top = 0;
  int second = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::string(argv[i]).rfind("--second=", 0) == 0) {
      second = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::string(argv[i]).rfind("--statements=", 0) == 0) {
      top = std::max(0, std::atoi(argv[i] + 13));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (second > 0) {
    // The rows above the parent are walked alone: the kept walk's time follows the tail.
    for (int rows : sizes.empty() ? std::vector<int>{1024, 4096} : sizes) {
      const double kept = benchSecond(rows, second, false);
      const double whole = benchSecond(rows, second, true);
      std::printf("second handover over %d parent rows: kept %.0f ms, whole %.0f ms (x%.2f)\n",
                  rows, kept, whole, whole / kept);
    }
    return 0;
  }
  if (sizes.empty()) sizes = {256, 1024, 4096};
  std::vector<WalkFigures> figures;
  for (int rows : sizes) figures.push_back(benchWalk(rows, runs, top));
  for (size_t i = 1; i < sizes.size(); ++i) {
    std::printf("growth %d -> %d rows: walk x%.2f, statements x%.2f\n", sizes[i - 1], sizes[i],
                figures[i].walkMillis / figures[i - 1].walkMillis,
                double(figures[i].walkStatements) / double(figures[i - 1].walkStatements));
  }
  return 0;
}
