// Hand-run timings of the authorization journal over a real database file (synchronous=FULL, as
// the terminal opens it): a preparation that stores a new request against a bare insert of the
// same row in a write transaction of its own (target: at most 1.2 times), and `latest` and
// `active` with 10^4 and 10^5 request rows of one scope and employee, with their growth.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace {

using namespace pos;
using namespace pos::test;
using Json = nlohmann::ordered_json;
using Args = std::vector<PosSqlValue>;

// One fixed scope for both kinds of insert and both reads, so the rows share a scope key and the
// timings compare like with like.
LocalFiscalScope journalBenchScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"),
                          QStringLiteral("01J0000000000000000000GEN1"),
                          QStringLiteral("01J00000000000000000000N57"), QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

// 64 lower-case hexadecimal digits of a counter: a distinct nonce per request.
QString journalBenchNonce(qint64 n) {
  // Base 16, padded on the left with zeros to a width of 64: 26 gives 62 zeros and then 1a.
  return QStringLiteral("%1").arg(static_cast<qulonglong>(n), 64, 16, QLatin1Char('0'));
}

// Holds the database, the journal over it and the counters that keep keys distinct between calls.
// prepare and bareInsert form one comparison; grow has to run before latest and active, which read
// the employee S001 that grow fills.
class JournalBench {
 public:
  // The initialisers run in the order in which the members are declared: the directory exists
  // before its path goes to the database, and the database before the journal takes it.
  JournalBench()
      : database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(dir.filePath(QStringLiteral("pos_local_queue.sqlite"))))),
        journal(database),
        keys(fiscalTestTrustedKeys({"fiscal-authorization-1"})) {}
  // The body runs before the members are destroyed, so the database is closed while its temporary
  // directory still exists.
  ~JournalBench() { database->close(); }

  // A new request of a new employee: a row inserted.
  void prepare() {
    // Incremented before use, so the first call makes employee P1 with a nonce ending in 1. A
    // fresh employee per call means no earlier request of the same employee is in the way.
    const QString staffNo = QStringLiteral("P") + QString::number(++prepared);
    const FiscalAuthorizationRequest request = FiscalAuthorizationRequest::restore(
        FiscalGrantExpectation(scope, staffNo, journalBenchNonce(prepared), 1, 1000), std::nullopt,
        std::nullopt, std::nullopt, std::nullopt);
    awaitTask(journal.prepare(request, keys, [] { return true; }));
  }

  // The same kind of row, inserted bare.
  void bareInsert() {
    const qint64 n = ++bare;
    // Built inside the call, so the bare insert's time includes writing the keys as JSON and
    // deriving the scope key as well as the transaction.
    const QString keysJson = fiscalCanonicalJson(keys);
    const QString scopeKey = scope.scopeKey();
    awaitTask(database->writeTransaction([n, keysJson, scopeKey](PosSqlConnection& c) {
      // The command key, the employee and the active slot carry n, so repeated runs do not collide
      // on them.
      c.execute(QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, "
                               "scope_key, staff_no, active_slot, request_json, "
                               "request_fingerprint, trusted_keys_json) VALUES (?, ?, ?, ?, ?, "
                               "?, ?)"),
                Args{QStringLiteral("bare-") + QString::number(n), scopeKey,
                     QStringLiteral("B") + QString::number(n),
                     QStringLiteral("slot-bare-") + QString::number(n),
                     QStringLiteral("{\"bare\":1}"), QString(64, u'f'), keysJson});
    }));
  }

  // Released rows of the employee S001 up to `rows`, then its one active request on top.
  void grow(qint64 rows) {
    const QString scopeKey = scope.scopeKey();
    const QString keysJson = fiscalCanonicalJson(keys);
    // With 10000 rows the loop below writes n = 0 to 9998; the next growth, to 100000, starts at
    // 9999 and ends at 99998, so no "old-" key repeats.
    const qint64 from = grown;
    awaitTask(database->writeTransaction([from, rows, scopeKey, keysJson](PosSqlConnection& c) {
      for (qint64 n = from; n < rows - 1; ++n) {
        c.execute(QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, "
                                 "scope_key, staff_no, request_json, request_fingerprint, "
                                 "trusted_keys_json, status, envelope, authorization_no) VALUES "
                                 "(?, ?, 'S001', '{\"old\":1}', ?, ?, 'historical', '{}', "
                                 "'01JAQZ0000000000000000A7H1')"),
                  Args{QStringLiteral("old-") + QString::number(n), scopeKey, QString(64, u'e'),
                       keysJson});
      }
      // Frees the slot held by the request that the previous growth prepared. Without this, S001
      // would still have an active request when the next one is prepared below.
      c.execute(
          QStringLiteral("UPDATE pos_fiscal_authorization_requests SET active_slot = NULL "
                         "WHERE staff_no = 'S001'"));
    }));
    // One less than asked, as the request prepared next is the last row of this growth.
    grown = rows - 1;
    // The offset gives the nonces of 1010000 and 1100000, away from the small counters that
    // prepare() uses.
    const FiscalAuthorizationRequest request = FiscalAuthorizationRequest::restore(
        FiscalGrantExpectation(scope, QStringLiteral("S001"), journalBenchNonce(1000000 + rows), 1,
                               1000),
        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    awaitTask(journal.prepare(request, keys, [] { return true; }));
  }

  void latest() { awaitTask(journal.latest(scope, QStringLiteral("S001"))); }
  void active() { awaitTask(journal.active(scope, QStringLiteral("S001"))); }

  QTemporaryDir dir;
  std::shared_ptr<POSLocalDatabase> database;
  SqlFiscalAuthorizationJournal journal;
  LocalFiscalScope scope = journalBenchScope();
  Json keys;
  qint64 prepared = 0;
  qint64 bare = 0;
  qint64 grown = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  JournalBench bench;
  bench.prepare();  // the file and its schema
  bench.bareInsert();
  const double prepared = bench::timedMedian("prepare (new row)", 200, [&] { bench.prepare(); });
  const double bare =
      bench::timedMedian("bare insert, synchronous=FULL", 200, [&] { bench.bareInsert(); });
  // A ratio of medians: 6 ms against 5 ms prints 1.20, just within the target.
  std::printf("  prepare / bare insert: %.2f (target <= 1.20)\n", prepared / bare);

  std::vector<double> latests;
  std::vector<double> actives;
  // Ascending, because grow adds to the rows already there and does not remove them.
  for (qint64 rows : {qint64(10000), qint64(100000)}) {
    bench.grow(rows);
    char what[96];
    std::snprintf(what, sizeof what, "latest, %lld rows of the employee", (long long)rows);
    latests.push_back(bench::timedMedian(what, 200, [&] { bench.latest(); }));
    // The label's buffer is used again once the timing of latest has returned.
    std::snprintf(what, sizeof what, "active, %lld rows of the employee", (long long)rows);
    actives.push_back(bench::timedMedian(what, 200, [&] { bench.active(); }));
  }
  std::printf("  growth 10^4 -> 10^5: latest %.2fx, active %.2fx (indexed: about 1x expected)\n",
              latests[1] / latests[0], actives[1] / actives[0]);
  return 0;
}
