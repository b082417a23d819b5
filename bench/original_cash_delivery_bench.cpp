// Hand-run timings of the scope-wide pending cash delivery check, which every original business
// snapshot and every order mutation guard pays: 100, 1000 and 4096 (its bound) local cash refunds
// of the terminal's own acts, two per sale, each with its confirmed delivery, the fiscal core
// double answering at once. Each refund is proven again with its plan, so the time, the core
// calls and the growth are printed.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"

namespace {

using namespace pos;
using namespace pos::test;

std::string deliveryBenchKey(const char* prefix, int number) {
  return QStringLiteral("%1%2")
      .arg(QLatin1String(prefix))
      .arg(number, 20, 10, QChar(u'0'))
      .toStdString();
}

struct DeliveryFigure {
  double millis = 0;
  size_t coreCalls = 0;
};

// `runs` checks of the scope's `refunds` refunds.
DeliveryFigure pendingMillis(int refunds, int runs) {
  BusinessJournalFixture f(replacementSaleGrant);
  CashDeliveryRefunds deliveries(f.world());
  f.openShift();
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  int written = 0;
  for (int sale = 1; written < refunds; ++sale) {
    const MutationOrder order =
        f.createOrder(JournalOrderShape::numbered("O-" + std::to_string(sale)));
    JournalCash cash;
    cash.paymentNo = "P-" + std::to_string(sale);
    cash.key = "op-pay-" + cash.paymentNo;
    cash.fiscalKey = deliveryBenchKey("01JAQZ", sale);
    f.collectCash(order, cash);
    for (int leg = 0; leg < 2 && written < refunds; ++leg) {
      ++written;
      f.world().core->clock().advance(1000);
      JournalRefund refund;
      refund.refundNo = "R-" + std::to_string(written);
      refund.key = "op-refund-" + refund.refundNo;
      refund.correctionKey = deliveryBenchKey("01JAQY", written);
      refund.selections = replacementSaleUnit(f, QString::fromStdString(cash.fiscalKey));
      f.refundCash(cash.paymentNo, refund);
      const POSBusinessOperation row = f.row(QString::fromStdString(refund.key));
      const OriginalCashDeliverySource source =
          OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), row);
      deliveries.ensureNew(journal, source, "S001", row.occurredAtMillis);
      awaitTask(journal.start(source, "S001", "bench-attempt", 1, row.occurredAtMillis + 10));
      awaitTask(journal.confirm(source, "S001", "bench-attempt", 2, row.occurredAtMillis + 20));
    }
  }
  LocalBusinessRepository business = f.business();
  const size_t before = f.world().core->calls().size();
  std::string outcome = "none pending";
  const std::string what = "pending deliveries of " + std::to_string(refunds) + " refunds";
  DeliveryFigure figure;
  figure.millis = pos::bench::timedMedian(what.c_str(), runs, [&] {
    try {
      if (!awaitTask(business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}))
               .isEmpty()) {
        outcome = "some pending";
      }
    } catch (const PosError& error) {
      outcome = error.message().toStdString();
    }
  });
  figure.coreCalls = (f.world().core->calls().size() - before) / static_cast<size_t>(runs);
  std::printf("  %s, %zu core calls a check\n", outcome.c_str(), figure.coreCalls);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int only = argc > 1 ? std::atoi(argv[1]) : 0;
  if (only > 0) {
    pendingMillis(only, 3);
    return 0;
  }
  const DeliveryFigure hundred = pendingMillis(100, 5);
  const DeliveryFigure thousand = pendingMillis(1000, 3);
  // One check at the bound: it takes minutes.
  const DeliveryFigure bound = pendingMillis(4096, 1);
  std::printf("1000 refunds: %.2f ms (goal under 1 s)\n", thousand.millis);
  std::printf("growth from 100 to 1000 refunds: %.2fx (core calls %.2fx)\n",
              thousand.millis / hundred.millis,
              double(thousand.coreCalls) / double(hundred.coreCalls));
  std::printf("growth from 1000 to 4096 refunds: %.2fx (core calls %.2fx)\n",
              bound.millis / thousand.millis, double(bound.coreCalls) / double(thousand.coreCalls));
  return 0;
}
