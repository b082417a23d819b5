// Hand-run timings of an original order's content read over a real database file and the fiscal
// core double: a 256-mutation replay outside a dependency read and inside one (first read,
// retained hit), and one order's replay as the scope's journal grows to 10^4 and 10^5
// operations of other orders. The scope's mutation rows are indexed once per connection (the
// first read) and then followed through the connection's own writes, so later reads find the
// order's rows without a scan.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"

namespace {

using namespace pos;
using namespace pos::test;

QCoro::Task<double> timedRetainedHit(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     POSBusinessOperation create, OriginalMutationReadHandle read) {
  auto first = repository.orderMutations().readOriginalOrderMutationContent(
      scope, create, std::nullopt, true, read);
  co_await first;
  QElapsedTimer timer;
  timer.start();
  auto again = repository.orderMutations().readOriginalOrderMutationContent(
      scope, create, std::nullopt, true, read);
  co_await again;
  co_return timer.nsecsElapsed() / 1e6;
}

// Mutation rows of other orders, `count` of them, after sequence `from`.
void fillJournal(OrderMutationWorld& w, qint64 from, int count) {
  const QString scopeKey = w.scope().scopeKey();
  const QString padding(600, u'p');
  auto work = [scopeKey, from, count, padding](PosSqlConnection& c) {
    for (int i = 0; i < count; ++i) {
      const QString orderNo = QStringLiteral("X-") + QString::number(i / 8);
      const QString body = QStringLiteral(R"({"facts":{"order_no":")") + orderNo +
                           QStringLiteral(R"(","source_order_operation_key":"op-create-)") +
                           orderNo + QStringLiteral(R"(","padding":")") + padding +
                           QStringLiteral(R"("}})");
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, 'order.discount', 'S001', ?, ?, 1735689600000)"),
                {scopeKey, QStringLiteral("op-fill-") + QString::number(from + i), from + i,
                 QString(64, u'e'), body});
    }
  };
  awaitTask(w.world.database->writeTransaction(work));
}

void benchReplays() {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  for (int i = 0; i < 256; ++i) w.mutate(order, "order.discount", OrderMutationWorld::discount(1));
  w.writeProjection(order);
  w.settleHead();
  SqlLocalFiscalRepository& repository = w.repository();

  bench::timedMedian("256-mutation replay, no dependency read", 5, [&] {
    awaitTask(
        repository.orderMutations().readOriginalOrderMutationContent(w.scope(), order.create));
  });
  std::vector<double> hits;
  bench::timedMedian("256-mutation replay in a source read", 5, [&] {
    const double hit =
        awaitTask(repository.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
            w.scope(), fiscalText(order.createKey), [&](const OriginalMutationReadHandle& read) {
              return timedRetainedHit(repository, w.scope(), order.create, read);
            }));
    hits.push_back(hit);
  });
  bench::report("  of which the retained second read", hits);
}

void benchJournalGrowth() {
  for (const int filler : {0, 10000, 100000}) {
    OrderMutationWorld w;
    MutationOrder order = w.create();
    w.mutate(order, "order.discount", OrderMutationWorld::discount(1));
    w.writeProjection(order);
    fillJournal(w, 1000, filler);
    const std::string first =
        "first read of the connection, journal +" + std::to_string(filler) + " rows";
    bench::timedMedian(first.c_str(), 1, [&] {
      awaitTask(w.repository().orderMutations().readOriginalOrderMutationContent(w.scope(),
                                                                                 order.create));
    });
    const std::string what = "one order (1 mutation), journal +" + std::to_string(filler) + " rows";
    bench::timedMedian(what.c_str(), 9, [&] {
      awaitTask(w.repository().orderMutations().readOriginalOrderMutationContent(w.scope(),
                                                                                 order.create));
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchReplays();
  benchJournalGrowth();
  std::printf(
      "Goal: an order's read flat from +10^4 to +10^5 journal rows once the connection has "
      "indexed the scope's mutations (its first read scans them once).\n");
  return 0;
}
