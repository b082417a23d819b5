// Hand-run timings of the final settlement's control reads over a real file: one prepared intent
// beside 10^4 and 10^5 other control rows (other sizes may be given as arguments): applied final
// controls of another scope and as many plain sync actions. Timed, median of 9 runs each: the
// intent read by its key, the one-control-per-order check of a new intent, and the shift close's
// and the seal's check of open intents. The key read goes by the dedupe index and stays flat; the
// two scope checks select the scope's rows with entity_id LIKE, which SQLite cannot serve from the
// entity index beyond its leading queue type, so they grow with the final controls of every
// scope on the file (on one machine: about 3 ms at 10^4 and 25 to 30 ms at 10^5).
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 small = argc > 1 ? std::atoll(argv[1]) : 10000;
  const qint64 large = argc > 2 ? std::atoll(argv[2]) : 100000;
  benchFinalControls(small);
  benchFinalControls(large);
  return 0;
}
