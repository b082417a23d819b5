// Hand-run timings of one original order change (a discount of one cent, the core double
// answering at once) on orders with 1, 64 and 250 earlier changes, then the last one an order may
// take (its 256th). Each act replays the whole chain to guard the order, re-encodes the chain
// for the core and the projection for the order row, so its time grows with the chain: the
// growth against the first size is printed beside each figure.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kMutationBenchRuns = 5;

// An open order of the employee's shift with `earlier` one-cent discounts already journalled.
struct MutationBenchOrder {
  explicit MutationBenchOrder(int earlier) {
    f.world().core->keepCallArguments = false;
    f.openShift();
    order = f.createOrder();
    for (int i = 0; i < earlier; ++i) {
      f.mutate(order, "order.discount", OrderMutationWorld::discount(1));
    }
    f.world().core->clock().advance(60000);
  }

  // One more discount through the act; the order then stands at its result.
  void discount(int n) {
    const QString key = QStringLiteral("bench-") + QString::number(n);
    awaitTask(business.orderMutations().discountOriginalOrder(
        f.scope(), QStringLiteral("B-1"),
        OriginalOrderDiscountSelection(QStringLiteral("fixed"), 1, 0, std::nullopt), order.revision,
        order.digest, [] { return true; },
        OriginalBusinessOnlineScope(QString(64, u'a'), QString(64, u'b'), f.scope().serverOrigin(),
                                    5, 7),
        key, QStringLiteral("O-1"), QStringLiteral("Guest request"), QStringLiteral("S-1"),
        QStringLiteral("op-create-O-1")));
    const POSBusinessOperation row = f.row(key);
    const Json facts = readFiscalJson(row.payloadJson).at("facts");
    const Json plan = readFiscalJson(fiscalText(facts.at("plan_json").get<std::string>()));
    order.chain["history"].push_back(facts.at("command"));
    order.digest = fiscalText(plan.at("after_content_sha256").get<std::string>());
    ++order.revision;
    f.orders.adopt(row);
    f.world().core->clock().advance(1000);
  }

  BusinessJournalFixture f;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business{f.fiscal(), f.world().database, readers};
  MutationOrder order;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int sizes[] = {1, 64, 250};
  double first = 0;
  for (const int earlier : sizes) {
    MutationBenchOrder bench(earlier);
    int n = 0;
    const std::string what = "discount after " + std::to_string(earlier) + " changes";
    const double median =
        pos::bench::timedMedian(what.c_str(), kMutationBenchRuns, [&] { bench.discount(++n); });
    if (first == 0) first = median;
    std::printf("after %d earlier changes: %.2f ms per act, %.1fx the first size\n", earlier,
                median, median / first);
  }
  // The 256th change, the last the chain takes.
  MutationBenchOrder last(255);
  const double median = pos::bench::timedMedian("the 256th change", 1, [&] { last.discount(1); });
  std::printf("the 256th change: %.2f ms, %.1fx the first size\n", median, median / first);
  return 0;
}
