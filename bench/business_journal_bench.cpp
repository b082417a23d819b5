// Hand-run timings of the business operation journal over a real file, with 10^4 and 10^5 rows
// already in the scope: one append of a shift-sized body in its own business transaction
// (core double answering at once), against a bare SQLite insert of the same row into a file
// with the same table and index (WAL, synchronous=FULL, one transaction per insert). The
// business transaction's head checks count the scope's rows, so the append's growth between
// the two sizes is printed too, and the same transaction with an empty body beside it. The
// append is also given without the time the core double spends making its answers, which the
// native core would spend instead.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/business_journal_access.h"
#include "tests/support/business_journal_fixture.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kJournalBenchRuns = 200;

// `rows` prior rows of the scope and the head at the last, in one transaction.
void fillJournal(BusinessJournalFixture& f, qint64 rows) {
  const QString scopeKey = f.scope().scopeKey();
  auto work = [scopeKey, rows](PosSqlConnection& c) {
    for (qint64 sequence = 1; sequence <= rows; ++sequence) {
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, 'order.ready', 'S001', ?, '{}', 1735689600000)"),
                {scopeKey, QStringLiteral("prior-") + QString::number(sequence), sequence,
                 QString(64, u'e')});
    }
    c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET "
                             "last_business_operation_sequence = ?, last_business_operation_key "
                             "= ?"),
              {rows, QStringLiteral("prior-") + QString::number(rows)});
  };
  awaitTask(f.world().database->writeTransaction(work));
}

struct AppendMillis {
  double all = 0;
  double own = 0;  // without the time the core double spent making its answers
};

AppendMillis appendMillis(qint64 rows, std::string* payload) {
  BusinessJournalFixture f;
  fillJournal(f, rows);
  LocalBusinessRepository business = f.business();
  int n = 0;
  const Json facts{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 5000}};
  const QString fingerprint =
      LocalBusinessFrame::fingerprint(f.scope(), QStringLiteral("shift.open"), facts);
  const std::string what = "append at " + std::to_string(rows) + " rows";
  // perf samples the largest journal's append and empty transaction (QUORVANE_PERF_CONTROL).
  const bool sampled = rows == 100000;
  if (sampled) pos::bench::perfControl("enable");
  // Each run once, timed whole and without the double's answers: the native core is not ours.
  std::vector<double> all;
  std::vector<double> own;
  for (int run = 0; run < kJournalBenchRuns; ++run) {
    const auto answered = f.world().core->answering;
    const auto start = std::chrono::steady_clock::now();
    f.world().core->clock().advance(10);
    awaitTask(LocalBusinessJournalAccess::act(business, f.scope(),
                                              QStringLiteral("bench-") + QString::number(++n),
                                              QStringLiteral("shift.open"), fingerprint, facts));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double, std::milli> core = f.world().core->answering - answered;
    all.push_back(took.count());
    own.push_back(took.count() - core.count());
  }
  pos::bench::report(what.c_str(), all);
  const std::string ours = what + ", ours (without the double's answers)";
  pos::bench::report(ours.c_str(), own);
  const AppendMillis median{pos::bench::median(all), pos::bench::median(own)};
  *payload = f.row(QStringLiteral("bench-1")).payloadJson.toStdString();
  // The same business transaction with an empty body: what the frame costs without the append.
  const std::string frame = "empty business transaction at " + std::to_string(rows) + " rows";
  pos::bench::timedMedian(frame.c_str(), kJournalBenchRuns, [&] {
    f.world().core->clock().advance(10);
    awaitTask(f.fiscal().businessTransaction().withBusinessTransaction(
        f.scope(), QSet<QString>{QStringLiteral("cashier.shift.open")},
        [](PosTransaction&, LocalBusinessAuthority&) -> QCoro::Task<void> { co_return; }));
  });
  if (sampled) pos::bench::perfControl("disable");
  // The append's insert and head move alone in the same transaction, without its checks: what
  // the frame's closing checks cost once the transaction has written.
  const std::string written = "its two statements alone at " + std::to_string(rows) + " rows";
  const QString body = QString::fromStdString(*payload);
  qint64 next = rows + kJournalBenchRuns;
  pos::bench::timedMedian(written.c_str(), kJournalBenchRuns, [&] {
    f.world().core->clock().advance(10);
    const qint64 sequence = ++next;
    const QString scopeKey = f.scope().scopeKey();
    awaitTask(f.fiscal().businessTransaction().withBusinessTransaction(
        f.scope(), QSet<QString>{QStringLiteral("cashier.shift.open")},
        [sequence, scopeKey, body](PosTransaction& t, LocalBusinessAuthority&) {
          return t.run([sequence, scopeKey, body](PosSqlConnection& c) {
            const QString key = QStringLiteral("bench-") + QString::number(sequence);
            c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, "
                                     "operation_key, operation_sequence, operation_type, "
                                     "staff_no, request_fingerprint, payload_json, "
                                     "occurred_at_millis) VALUES (?, ?, ?, 'shift.open', 'S001', "
                                     "?, ?, 1735689600000)"),
                      {scopeKey, key, sequence, QString(64, u'e'), body});
            c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET "
                                     "last_business_operation_sequence = ?, "
                                     "last_business_operation_key = ?"),
                      {sequence, key});
          });
        }));
  });
  return median;
}

void bareExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error ? error : "sqlite error");
    std::exit(1);
  }
}

double bareMillis(qint64 rows, const std::string& payload) {
  QTemporaryDir dir;
  sqlite3* db = nullptr;
  sqlite3_open(dir.filePath(QStringLiteral("bare.sqlite")).toUtf8().constData(), &db);
  bareExec(db, "PRAGMA journal_mode = WAL");
  bareExec(db, "PRAGMA synchronous = FULL");
  bareExec(db,
           "CREATE TABLE ops (scope_key TEXT NOT NULL, operation_key TEXT NOT NULL, "
           "operation_sequence INTEGER NOT NULL, operation_type TEXT NOT NULL, staff_no TEXT NOT "
           "NULL, request_fingerprint TEXT NOT NULL, payload_json TEXT NOT NULL, "
           "network_request_json TEXT, final_receipt_json TEXT, status TEXT NOT NULL DEFAULT "
           "'pending_final_ingestion', occurred_at_millis INTEGER NOT NULL, PRIMARY KEY "
           "(scope_key, operation_key))");
  bareExec(db, "CREATE UNIQUE INDEX ops_sequence ON ops (scope_key, operation_sequence)");
  bareExec(db, "CREATE INDEX ops_pending ON ops (scope_key, status, operation_sequence)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO ops (scope_key, operation_key, operation_sequence, "
                     "operation_type, staff_no, request_fingerprint, payload_json, "
                     "occurred_at_millis) VALUES ('k', ?, ?, 'shift.open', 'S001', 'f', ?, 1)",
                     -1, &insert, nullptr);
  const auto put = [&](qint64 sequence, const std::string& body) {
    const std::string key = "op-" + std::to_string(sequence);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, sequence);
    sqlite3_bind_text(insert, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  };
  bareExec(db, "BEGIN");
  for (qint64 sequence = 1; sequence <= rows; ++sequence) put(sequence, "{}");
  bareExec(db, "COMMIT");
  qint64 next = rows;
  const std::string what = "bare insert at " + std::to_string(rows) + " rows";
  const double median = pos::bench::timedMedian(what.c_str(), kJournalBenchRuns, [&] {
    bareExec(db, "BEGIN IMMEDIATE");
    put(++next, payload);
    bareExec(db, "COMMIT");
  });
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  AppendMillis appended[2];
  const qint64 sizes[2] = {10000, 100000};
  for (int i = 0; i < 2; ++i) {
    std::string payload;
    appended[i] = appendMillis(sizes[i], &payload);
    const double bare = bareMillis(sizes[i], payload);
    std::printf(
        "at %lld rows: append %.3f ms (ours %.3f ms), bare insert %.3f ms, ratio %.2f (ours "
        "%.2f; goal within 10), body %zu bytes\n",
        static_cast<long long>(sizes[i]), appended[i].all, appended[i].own, bare,
        appended[i].all / bare, appended[i].own / bare, payload.size());
  }
  std::printf("append growth from 10^4 to 10^5 rows: %.2fx, ours %.2fx (goal within 1.5x)\n",
              appended[1].all / appended[0].all, appended[1].own / appended[0].own);
  return 0;
}
