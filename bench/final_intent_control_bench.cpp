// Hand-run timings of the final settlement's control reads over a real file: one prepared intent
// beside 10^4 and 10^5 other control rows (other sizes may be given as arguments): applied final
// controls of another scope and as many plain sync actions. Timed, median of 9 runs each: the
// intent read by its key, the one-control-per-order check of a new intent, and the shift close's
// and the seal's check of open intents. The key read goes by the dedupe index; the two scope
// checks read the scope's rows as a range of the entity index, so neither should grow with
// another scope's controls (goal: within 1.5x from 10^4 to 10^5).
// Then a shift's closing beside 10^3, 10^4 and 10^5 applied controls of another shift of the same
// scope, real payloads each: its first check of a connection (every control's shift mapped),
// its kept check, and a kept check after one more control of the other shift, with the peak
// memory the first check added. Goal: under 1 s of its own at 10^5, flat in memory.
// Then the seal's check over 100 and 1000 settlements applied at zero balance: its first check of
// a connection, and its kept check after each new working day's grant (the request asked for,
// granted and kept, the day before's archived, the installation registered anew), with the core
// calls each makes and the time they would add with the core at 5 ms a call, and its first check
// once the start's walk has proven them a page a transaction, with the pages' times. Goals: the
// check after a new day proportional to the settlements that day's grant can change (none here);
// after the start's walk, no core call inside the seal's write and a page under 0.5 s.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kFinalBenchRuns = 9;

// `rows` applied final controls of another scope and `rows` sync actions, in one statement each.
void fillFinalBenchRows(FinalIntentWorld& w, qint64 rows) {
  w.f.world().sql(
      QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, "
          "entity_id, payload_json, available_at, created_at, updated_at) SELECT ?, "
          "'succeeded', 'other-final-' || i, 'local_order', ? || ':O-' || i, '{}', 1, 1, 1 "
          "FROM n"),
      {rows, QString::fromLatin1(kPosCashFinalPrepaymentControl), QString(64, QLatin1Char('e'))});
  w.f.world().sql(
      QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, "
          "entity_id, payload_json, available_at, created_at, updated_at) SELECT "
          "'syncAction', 'pending', 'sync_action:bench:' || i, 'local_order', ? || ':O-' || i, "
          "'{}', 1, 1, 1 FROM n"),
      {rows, w.f.scope().scopeKey()});
}

void benchFinalControls(qint64 rows) {
  FinalIntentWorld w;
  w.prepare();
  fillFinalBenchRows(w, rows);
  LocalBusinessRepository business = w.business();
  std::printf("-- %lld other control rows and %lld sync actions\n", static_cast<long long>(rows),
              static_cast<long long>(rows));
  bench::timedMedian("intent read by key", kFinalBenchRuns, [&] { w.read(); });
  bench::timedMedian("one control per order (new order)", kFinalBenchRuns, [&] {
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& transaction) {
      return business.prepaymentRoundingIntents().requireFinalControlSlotAvailable(
          w.f.scope(), std::nullopt, QStringLiteral("01JAQZ0000000000000000QPF9"),
          QStringLiteral("O-2"), transaction);
    };
    awaitBounded(w.f.world().database->transaction(nullptr, std::move(body)));
  });
  bench::timedMedian("close check of another shift", kFinalBenchRuns, [&] {
    awaitBounded(business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        w.f.scope(), QStringLiteral("S-2")));
  });
}

// The process's peak resident memory so far, in kB.
long long peakResidentKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long long kb = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// `rows` copies of the third settlement's applied control under other keys, their stored
// requests on shift S-2.
void fillOtherShiftControls(FinalIntentWorld& w, qint64 rows, const QString& from) {
  w.f.world().sql(
      QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, "
          "entity_id, event_id, payload_json, priority, attempts, last_error, available_at, "
          "created_at, updated_at) SELECT queue_type, status, dedupe_key || '-' || i, "
          "entity_type, entity_id, event_id, json_set(payload_json, '$.request_json', "
          "json_set(json_extract(payload_json, '$.request_json'), '$.shift_no', 'S-2') || ''), "
          "priority, attempts, last_error, available_at, created_at, updated_at FROM "
          "pos_local_queue_items, n WHERE dedupe_key = ?"),
      {rows, OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(w.f.scope(), from)});
}

void benchShiftClose(qint64 rows) {
  FinalIntentWorld w{0};
  w.f.openShift();
  w.f.world().core->keepCallArguments = false;
  for (int n = 1; n <= 3; ++n) appliedSettlement(w, preparedSettlement(w, n).key);
  fillOtherShiftControls(w, rows, QString::fromStdString(appliedUlid('Q', 3)));
  LocalBusinessRepository business = w.f.business();
  const auto close = [&] {
    awaitBounded(business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        w.f.scope(), QStringLiteral("S-1")));
  };
  const QString path =
      awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  PosSqlConnection peer(path);
  peer.execute(QStringLiteral("CREATE TABLE bench_note (x)"));
  std::printf("-- a closing of S-1 (3 settlements) beside %lld applied controls of S-2\n",
              static_cast<long long>(rows));
  const long long before = peakResidentKb();
  const size_t calls = w.f.world().core->calls().size();
  bench::timedMedian("first check (another connection wrote before)", 5, [&] {
    peer.execute(QStringLiteral("INSERT INTO bench_note VALUES (1)"));
    close();
  });
  std::printf("%-46s %lld kB, %zu core calls a check\n", "  peak memory added",
              peakResidentKb() - before, (w.f.world().core->calls().size() - calls) / 5);
  bench::timedMedian("kept check", kFinalBenchRuns, close);
  int more = 0;
  bench::timedMedian("kept check after one more S-2 control", kFinalBenchRuns, [&] {
    w.f.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET updated_at = updated_at WHERE "
                                   "dedupe_key = ?"),
                    {OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(
                         w.f.scope(), QString::fromStdString(appliedUlid('Q', 3))) +
                     QStringLiteral("-") + QString::number(++more)});
    close();
  });
}

// The seal's check before and after each new working day's grant, over `settlements` applied at
// zero balance on the first day.
void benchSealAfterNewDay(int settlements) {
  FinalIntentWorld w{0};
  w.f.openShift();
  w.f.world().core->keepCallArguments = false;
  for (int n = 1; n <= settlements; ++n) appliedSettlement(w, preparedSettlement(w, n).key);
  LocalBusinessRepository business = w.f.business();
  const auto seal = [&] {
    awaitBounded(business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        w.f.scope(), std::nullopt));
  };
  const QString path =
      awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  PosSqlConnection peer(path);
  peer.execute(QStringLiteral("CREATE TABLE bench_note (x)"));
  std::printf("-- the seal's check over %d settlements\n", settlements);
  const auto timedCheck = [&](const char* what, int runs, const std::function<void()>& before) {
    std::vector<double> millis;
    size_t calls = 0;
    for (int run = 0; run < runs; ++run) {
      before();
      const size_t from = w.f.world().core->calls().size();
      const auto start = std::chrono::steady_clock::now();
      seal();
      millis.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      calls += w.f.world().core->calls().size() - from;
    }
    bench::report(what, millis);
    const double perCheck = double(calls) / runs;
    std::printf("%-46s %.0f core calls a check, +%.0f ms at 5 ms a call\n", "", perCheck,
                perCheck * 5);
  };
  timedCheck("first check (another connection wrote before)", 3,
             [&] { peer.execute(QStringLiteral("INSERT INTO bench_note VALUES (1)")); });
  timedCheck("kept check", kFinalBenchRuns, [] {});
  // The start's walk proves them first, a page a transaction: an act waits for one page at most.
  std::vector<double> pages;
  timedCheck("first check after the start's walk", 3, [&] {
    peer.execute(QStringLiteral("INSERT INTO bench_note VALUES (2)"));
    for (bool more = true; more;) {
      const auto start = std::chrono::steady_clock::now();
      more = awaitBounded(business.cashFinalPrepaymentIntents().walkResolvedControlsPage(
          w.f.scope(), kOriginalHistoryWalkControls));
      pages.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  });
  bench::report("  a page of the start's walk", pages);
  int day = 0;
  timedCheck("kept check after a new working day's grant", 5, [&] {
    const POSFiscalInstallation row = w.f.world().installationRow();
    renewGrant(w.f, ++day,
               row.confirmedAtMillis + w.f.world().core->clock().now().elapsedMillis -
                   row.authorizationElapsedMillis + 1000);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 small = argc > 1 ? std::atoll(argv[1]) : 10000;
  const qint64 large = argc > 2 ? std::atoll(argv[2]) : 100000;
  benchFinalControls(small);
  benchFinalControls(large);
  for (const qint64 rows : {qint64{1000}, qint64{10000}, qint64{100000}}) benchShiftClose(rows);
  for (const int settlements : {100, 1000}) benchSealAfterNewDay(settlements);
  return 0;
}
