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
// times instead a handover N rows above a released parent of each size, the history below handed
// over in as few handovers as their bound of 4,096 rows allows, once with the earlier walks kept
// by the connection and once walked whole (not with --kept-only); with --tenth=N the same for the
// tenth handover, the history below it handed over in nine.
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

// A handover covers at most 4,096 rows above its parent, so a long history is a chain of
// released handovers, each under its own authority: the first over the world's own grant, each
// later one over the next authority granted just after the release before it. `rows` counts the
// handover's shift rows with its unpaid waters; each water is accepted by the service.
constexpr int kHandoverBoundMs = 3600000;
constexpr qint64 kChainTail = 4096;

class HandoverChain {
 public:
  explicit HandoverChain(PosServiceDouble& service) : service_(service), w_(service) {}

  HandoverWorld& world() { return w_; }
  qint64 rows() { return w_.journal.orders.sequence(); }

  // The next handover's journal, `rows` rows above the last release, the service answering
  // after its last row.
  void fill(qint64 rows) {
    Json listed = Json::array();
    if (round_ == 0) {
      const Json shift = w_.journal.confirmedShift();
      w_.acceptedWaters(shift, 2, rows - 2);
      w_.journal.importShift(w_.journal.closeShiftOperation(kJournalShift, 5000, 5000));
      for (qint64 id = 2; id < rows; ++id) listed.push_back(listedOrder(id));
      nextOrder_ = rows;
    } else {
      grantNextAuthority();
      const std::string shiftNo = "S-" + std::to_string(round_ + 1);
      const qint64 serviceShift = 501 + round_;
      w_.journal.importShift(w_.journal.openShiftOperation(shiftNo), 11, 22, serviceShift);
      LocalBusinessRepository frame = w_.journal.business();
      const Json shift = awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(
          w_.scope(), QString::fromStdString(shiftNo)));
      std::vector<JournalOrderShape> shapes;
      for (qint64 id = nextOrder_; id < nextOrder_ + rows - 2; ++id) {
        shapes.push_back(w_.waterShape(id));
        shapes.back().shiftNo = shiftNo;
      }
      qint64 id = nextOrder_;
      for (const MutationOrder& order : w_.journal.createOrders(shapes)) {
        // Above the first handover's own numbers.
        w_.acceptOrderAs(order, shift, 800 + id);
        listed.push_back(listedOrder(800 + id));
        ++id;
      }
      nextOrder_ = id;
      w_.journal.importShift(w_.journal.closeShiftOperation(shiftNo, 5000, 5000), 11, 22,
                             serviceShift);
    }
    service_.setFiscalHandoverOrders(QByteArray::fromStdString(posCompactJson(listed)));
    w_.serviceClockAfterJournal();
    ++round_;
  }

  // The handover of what `fill` wrote, released; false (with the outcome printed) otherwise.
  bool handOver(const char* what) {
    const QString outcome = w_.handOver(nullptr, kHandoverBoundMs);
    if (outcome == QStringLiteral("ok")) return true;
    std::printf("unexpected %s handover %d: %s\n", what, round_, outcome.toStdString().c_str());
    std::fflush(stdout);
    return false;
  }

 private:
  static Json listedOrder(qint64 orderId) {
    return {{"order_id", orderId},
            {"order_no", HandoverWorld::serviceOrderNo(orderId)},
            {"expected_epoch", 1}};
  }

  // The installation's next authority, confirmed just after the release before it and asked for
  // on the clock as it reads now, its menu signed with stock of its own (as the world's second
  // authority, under numbers of this round).
  void grantNextAuthority() {
    FiscalRepositoryWorld& w = w_.world();
    const POSFiscalInstallation installed = w.installationRow();
    const std::string digits = std::to_string(1000 + round_).substr(1);
    FiscalTestGrant renewal = renewalOf(w.facts);
    FiscalTestAuthorization& a = renewal.authorization;
    a.authorizationNo = "01JAQZ0000000000000000R" + digits;
    a.fingerprint = std::string(61, 'c') + digits;
    renewal.nonce = std::string(61, 'e') + digits;
    a.confirmedAtMillis = mutationJournalMillis(w_.journal.orders.sequence()) + 600;
    a.validUntilMillis = a.confirmedAtMillis + 86400000;
    a.bootCount = w.core->clock().now().bootCount;
    a.elapsedMillis = w.core->clock().now().elapsedMillis;
    a.serverSequence = installed.lastRecordSequence;
    renewal.serverRecordHash = fiscalUtf8(installed.lastHash.value_or(QString()));
    const std::string stock = "01JAQZ0000000000000000S" + digits;
    Json paellas = stockEntry(renewal, stock, 5);
    paellas["menu_item_id"] = 3;
    const Json data{{"currency", "EUR"},
                    {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                           ordersCatalogItem(4, "Agua", 400, 0)})},
                    {"inventory_allocations", Json::array({paellas})}};
    w_.journal.orders.catalogue = archiveStockCatalog(w, renewal, data, w_.journal.orders.menu);
    registerFacts(w, renewal, w_.repository.get());
    w.facts = renewal;
    service_.setFiscalClosureAuthority(
        w_.authorizationNo(), w_.scope().installationNo(),
        QByteArray::fromStdString(posCompactJson(Json::array(
            {{{"allocation_no", stock}, {"granted_quantity", 5}, {"consumed_quantity", 0}}}))));
  }

  PosServiceDouble& service_;
  HandoverWorld w_;
  int round_ = 0;
  qint64 nextOrder_ = 2;
};

// With --perf-control=FIFO, `perf record --control=fifo:FIFO -D -1` samples the timed handover
// alone.
std::string perfFifo;
void perfControl(const char* command) {
  if (perfFifo.empty()) return;
  if (FILE* fifo = std::fopen(perfFifo.c_str(), "w")) {
    std::fprintf(fifo, "%s\n", command);
    std::fclose(fifo);
  }
}

// A handover `tailRows` above a released parent that ends at `parentRows`, the history below it
// handed over in `parentRounds` handovers (as few as the bound allows when 0); the last one timed
// from its seal to its release. With `elsewhere` another connection commits first, so nothing the
// earlier walks kept is trusted and the whole journal is walked again; otherwise only the rows
// above the released parent are. Each earlier handover's time is printed as it goes.
double benchChained(qint64 parentRows, qint64 tailRows, int parentRounds, bool elsewhere) {
  PosServiceDouble service;
  service.listenTls(0);
  HandoverChain chain(service);
  if (parentRounds == 0) parentRounds = int((parentRows + kChainTail - 1) / kChainTail);
  for (int round = 0; round < parentRounds; ++round) {
    const qint64 rows = (parentRows - chain.rows()) / (parentRounds - round);
    chain.fill(rows);
    const std::string what = "  handover " + std::to_string(round + 1) + ", " +
                             std::to_string(rows) + " rows above " +
                             std::to_string(chain.rows() - rows);
    bool released = false;
    pos::bench::timedMedian(what.c_str(), 1, [&] { released = chain.handOver("earlier"); });
    if (!released) return 0;
  }
  chain.fill(tailRows);
  if (elsewhere) {
    chain.world().world().sqlElsewhere(QStringLiteral(
        "UPDATE pos_business_operations SET status = status WHERE operation_sequence = 1"));
  }
  const std::string what = "handover " + std::to_string(parentRounds + 1) + ", " +
                           std::to_string(tailRows) + " rows above " + std::to_string(parentRows) +
                           ", " + (elsewhere ? "walked whole" : "parents' walk kept");
  perfControl("enable");
  const double millis = pos::bench::timedMedian(what.c_str(), 1, [&] { chain.handOver("timed"); });
  perfControl("disable");
  return millis;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizes;
  int runs = 3;
  int top = 0;
  int second = 0;
  int tenth = 0;
  bool keptOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::string(argv[i]).rfind("--second=", 0) == 0) {
      second = std::max(3, std::atoi(argv[i] + 9));
    } else if (std::string(argv[i]).rfind("--tenth=", 0) == 0) {
      tenth = std::max(3, std::atoi(argv[i] + 8));
    } else if (std::string(argv[i]).rfind("--perf-control=", 0) == 0) {
      perfFifo = argv[i] + 15;
    } else if (std::string(argv[i]) == "--kept-only") {
      keptOnly = true;
    } else if (std::string(argv[i]).rfind("--statements=", 0) == 0) {
      top = std::max(0, std::atoi(argv[i] + 13));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (second > 0 || tenth > 0) {
    // The rows above the parent are walked alone: the kept walk's time follows the tail.
    const qint64 tail = second > 0 ? second : tenth;
    if (tail > kChainTail) {
      std::printf("a handover covers at most %lld rows above its parent\n",
                  static_cast<long long>(kChainTail));
      return 1;
    }
    const int rounds = second > 0 ? 0 : 9;
    const char* which = second > 0 ? "the next handover" : "the tenth handover";
    for (int rows : sizes.empty() ? std::vector<int>{1024, 4096} : sizes) {
      const double kept = benchChained(rows, tail, rounds, false);
      const double whole = keptOnly ? 0 : benchChained(rows, tail, rounds, true);
      std::printf(
          "%s over %d parent rows, %lld above: kept %.0f ms (%.2f ms a row above; goal < 60000 "
          "ms and proportional to the rows above), whole %.0f ms\n",
          which, rows, static_cast<long long>(tail), kept, kept / double(tail), whole);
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
