// Hand-run timings of the cash acts on a long history, the fiscal core double answering at once:
// a scope with real sales paid through the cash act, every fifth partly refunded and a shift
// change among them, then filled as the journal writer fills it to 10^4 and 10^5 rows (cash
// entries of other payments and ready steps of another order). One cash sale through
// `collectCash` and one advance through `collectCashPrepayment`, each on an order of its own
// made before the clock starts, the act alone timed. The filled rows are dated at one
// instant, so that 10^5 of them stay inside the grant's day. The growth from 10^4 to 10^5 rows is
// printed last.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kCollectionRuns = 7;

std::string collectionKey(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(26 - std::string(prefix).size() - digits.size(), '0') + digits;
}

// Sixty orders paid through the cash act, every fifth refunded by one unit, a new shift after
// the thirtieth; the open shift's number.
std::string realHistory(BusinessJournalFixture& f) {
  LocalBusinessRepository acts = f.business();
  std::string shift = "S-1";
  for (int n = 2; n <= 60; ++n) {
    if (n == 31) {
      f.closeShift(shift);
      shift = "S-2";
      f.world().core->clock().advance(1000);
      awaitTask(acts.shiftSynchronization().openShift(
          f.scope(), 5000, QStringLiteral("op-open-S-2"), QStringLiteral("S-2")));
      f.orders.adopt(f.row(QStringLiteral("op-open-S-2")));
    }
    JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
    shape.shiftNo = shift;
    const MutationOrder order = f.createOrder(shape);
    JournalCash cash;
    cash.paymentNo = "P-" + std::to_string(n);
    cash.fiscalKey = collectionKey("01JAQZ0000000000S", n);
    cash.key = "op-pay-P-" + std::to_string(n);
    f.collectCash(order, cash);
    if (n % 5 == 0) {
      f.world().core->clock().advance(1000);
      JournalRefund refund;
      refund.refundNo = "R-" + std::to_string(n);
      refund.key = "op-refund-R-" + std::to_string(n);
      refund.correctionKey = collectionKey("01JAQZ0000000000R", n);
      refund.negativeKey = collectionKey("01JAQZ0000000000N", n);
      refund.selections = replacementSaleUnit(f, QString::fromStdString(cash.fiscalKey));
      refund.shiftNo = shift;
      f.refundCash(cash.paymentNo, refund);
    }
  }
  return shift;
}

struct CollectionFigure {
  double sale = 0;
  double advance = 0;
};

CollectionFigure collectionMillis(qint64 rows) {
  BusinessJournalFixture f(cashRefundGrant);
  f.world().core->keepCallArguments = false;
  makeReplacementSale(f);
  const std::string shift = realHistory(f);
  // The orders the runs pay are made before the fill: the fixture dates its rows by their
  // sequence, and the filled rows run a day past the acts' clock.
  std::vector<MutationOrder> paid;
  std::vector<MutationOrder> open;
  for (int run = 0; run < kCollectionRuns; ++run) {
    for (std::vector<MutationOrder>* list : {&paid, &open}) {
      JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(1000 + run) +
                                                            (list == &paid ? "-S" : "-A"));
      shape.shiftNo = shift;
      list->push_back(f.createOrder(shape));
    }
    // Picked up before the fill as well, or the fixture would journal the steps after it.
    const std::string orderNo = paid.back().orderNo;
    f.ready(paid.back(), "op-ready-" + orderNo);
    f.pickup(paid.back(), "op-pickup-" + orderNo, "op-ready-" + orderNo);
  }
  FiscalClockDouble& clock = f.world().core->clock();
  const qint64 lastOrder =
      f.rowsOf<POSBusinessOperation>(QStringLiteral("ORDER BY operation_sequence DESC LIMIT 1"))
          .front()
          .occurredAtMillis;
  clock.advance(std::max<qint64>(0, lastOrder - clock.wallNow().microsecondsSinceEpoch() / 1000) +
                1000);
  // Every filled row at one instant, inside the grant's day.
  const qint64 at = clock.wallNow().microsecondsSinceEpoch() / 1000;
  pos::bench::fillBusinessJournalRows(
      f, rows * 2 / 5, "payment.cash",
      [](qint64 sequence) {
        return Json{{"payment_no", "P-F" + std::to_string(sequence)}, {"order_no", "O-F"}};
      },
      at);
  pos::bench::fillBusinessJournal(f, rows, 0, at);
  clock.advance(1000);
  const std::string size = std::to_string(rows) + " rows";

  CollectionFigure figure;
  std::vector<double> sales;
  std::vector<double> advances;
  const LocalFiscalScope scope = f.scope();
  const QString scopeKey = scope.scopeKey();
  LocalBusinessRepository acts = f.business();
  // The act's own row, read by its scope and key (the fixture's lookup by key alone reads the
  // whole journal, so it stays outside the clock).
  const auto adopt = [&](const QString& key) {
    f.orders.adopt(
        f.rowsOf<POSBusinessOperation>(QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
                                       {scopeKey, key})
            .front());
  };
  const auto bill = [&](const MutationOrder& order) {
    return f
        .rowsOf<POSBusinessBill>(QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
                                 {scopeKey, QString::fromStdString(order.billNo)})
        .front();
  };
  for (int run = 0; run < kCollectionRuns; ++run) {
    const int number = 1000 + run;
    const MutationOrder& sold = paid[run];
    const POSBusinessOrder sale =
        f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
                                   {scopeKey, QString::fromStdString(sold.orderNo)})
            .front();
    const QString saleKey = QStringLiteral("op-pay-P-%1").arg(number);
    clock.advance(1000);
    sales.push_back(pos::bench::timedMedian(("cash sale, " + size).c_str(), 1, [&] {
      awaitTask(acts.cashCollection().collectCash(
          scope, QString::fromStdString(sold.billNo), 0, sale.version,
          QString::fromStdString(collectionKey("01JAQZ0000000000S", number)), std::nullopt, saleKey,
          QString::fromStdString(sold.orderNo), QStringLiteral("P-%1").arg(number),
          QString::fromStdString(sold.shiftNo), sale.totalMinor, 0));
    }));
    adopt(saleKey);

    const MutationOrder& advanced = open[run];
    const FiscalOriginalOrderContent content =
        awaitTask(acts.orderMutations().readOriginalOrderContent(
            scope, QString::fromStdString(advanced.createKey)));
    const POSBusinessBill owed = bill(advanced);
    const QString advanceKey = QStringLiteral("op-advance-%1").arg(number);
    clock.advance(1000);
    advances.push_back(pos::bench::timedMedian(("advance, " + size).c_str(), 1, [&] {
      awaitTask(acts.cashPrepayments().collectCashPrepayment(
          scope, 1000, owed.billNo, 0, owed.version,
          content.state().values().at("revision").get<qint64>(),
          QString::fromStdString(collectionKey("01JAQZ0000000000A", number)), std::nullopt,
          advanceKey, QString::fromStdString(advanced.orderNo),
          QString::fromStdString(collectionKey("01JAQZ0000000000P", number)),
          QString::fromStdString(advanced.shiftNo), content.state().contentDigest(),
          QString::fromStdString(advanced.createKey), 1000, 0));
    }));
    adopt(advanceKey);
  }
  // The first of each pays for the connection's first walks.
  sales.erase(sales.begin());
  advances.erase(advances.begin());
  figure.sale = pos::bench::median(sales);
  figure.advance = pos::bench::median(advances);
  pos::bench::report(("cash sale, " + size + ", after the first").c_str(), sales);
  pos::bench::report(("advance, " + size + ", after the first").c_str(), advances);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const qint64 sizes[2] = {10000, 100000};
  CollectionFigure figures[2];
  for (int i = 0; i < 2; ++i) figures[i] = collectionMillis(sizes[i]);
  std::printf(
      "cash sale at 10^5 rows: %.2f ms (goal under 50 ms), growth from 10^4 %.2fx (goal "
      "within 1.5x)\n",
      figures[1].sale, figures[1].sale / figures[0].sale);
  std::printf(
      "advance at 10^5 rows: %.2f ms (goal under 100 ms), growth from 10^4 %.2fx (goal "
      "within 1.5x)\n",
      figures[1].advance, figures[1].advance / figures[0].advance);
  return 0;
}
