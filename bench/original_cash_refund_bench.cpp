// Hand-run timings of the quote and of the refund of a local cash refund over a real file: the
// sale P-1 of the terminal's own acts, then cash entries of other payments filling the scope's
// "payment.cash" rows to 10^4 and 10^5, and a quote and a refund of one unit of its meal, the
// fiscal core double answering at once and after 5 ms per call. The source finds the cash entry
// of its payment through the connection's locator, so the time should not grow with the other
// entries: each line prints the median time and the core calls one quote or refund makes, and
// the growth with the cash rows is printed last. A refund holds its write transaction from its
// first read to its commit (the quote again, the plan and the credit note run inside it): each
// timed refund runs in a transaction that is rolled back after it, so every run refunds the same
// sale, and the time it held the transaction is printed beside it.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"

namespace {

using namespace pos;
using namespace pos::test;

struct QuoteFigure {
  qint64 cashRows = 0;
  int delayMillis = 0;
  double millis = 0;
  size_t calls = 0;
};

// The sale's scope filled with cash entries to `cashRows`, and what its quote asks.
struct BenchSale {
  Json selections;
  qint64 version = 0;
  OriginalBusinessOnlineScope online;
};

BenchSale benchSale(CashRefundWorld& w, qint64 cashRows) {
  w.f.world().core->keepCallArguments = false;
  // One cash entry is the sale's own; the others name payments of their own.
  pos::bench::fillBusinessJournalRows(
      w.f, w.f.orders.sequence() + cashRows - 1, "payment.cash", [](qint64 sequence) {
        return Json{{"payment_no", "P-F" + std::to_string(sequence)}, {"order_no", "O-F"}};
      });
  Json selections = w.unit();
  selections.at(0).erase("amount_minor");
  return BenchSale{
      selections,
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front().version,
      OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                  w.f.scope().serverOrigin(), 11, 22)};
}

// Runs `act` once to find the core calls it makes, then times it five times with each of those
// calls answered after `delayMillis`: the median and the core calls of one run.
std::pair<double, size_t> timedActs(const std::string& what, FiscalCoreDouble& core,
                                    int delayMillis, const std::function<void()>& act) {
  const size_t first = core.calls().size();
  act();
  std::vector<FiscalCoreOp> ops;
  for (size_t i = first; i < core.calls().size(); ++i) ops.push_back(core.calls()[i].op);
  size_t calls = ops.size();
  const double millis = pos::bench::timedMedian(what.c_str(), 5, [&] {
    if (delayMillis > 0) {
      for (FiscalCoreOp op : ops) {
        core.script(op,
                    FiscalCoreScript::generated().after(std::chrono::milliseconds(delayMillis)));
      }
    }
    const size_t before = core.calls().size();
    act();
    calls = core.calls().size() - before;
  });
  return {millis, calls};
}

QuoteFigure quoteOnce(qint64 cashRows, int delayMillis) {
  CashRefundWorld w;
  FiscalCoreDouble& core = *w.f.world().core;
  const BenchSale sale = benchSale(w, cashRows);
  const Json& selections = sale.selections;
  const qint64 version = sale.version;
  const OriginalBusinessOnlineScope& online = sale.online;
  LocalBusinessRepository business = w.f.business();
  const auto quote = [&] {
    const OriginalCashRefundQuote quoted = awaitTask(business.localCashRefund().quoteCashRefund(
        w.f.scope(), version, [] { return true; }, online, QStringLiteral("P-1"), selections,
        QStringLiteral("S-1"), 0));
    if (quoted.mealAmountMinor() < 1) std::abort();
  };
  // A first quote walks the chain once.
  quote();
  QuoteFigure figure{cashRows, delayMillis, 0, 0};
  std::tie(figure.millis, figure.calls) = timedActs(
      std::to_string(cashRows) + " cash rows, core " + std::to_string(delayMillis) + " ms per call",
      core, delayMillis, quote);
  std::printf("  %zu core calls per quote\n", figure.calls);
  return figure;
}

struct RefundFigure {
  qint64 cashRows = 0;
  int delayMillis = 0;
  double millis = 0;
  double heldMillis = 0;
  size_t calls = 0;
};

// Thrown after the refund to roll its transaction back.
struct RefundRolledBack {};

RefundFigure refundOnce(qint64 cashRows, int delayMillis) {
  CashRefundWorld w;
  FiscalCoreDouble& core = *w.f.world().core;
  const BenchSale sale = benchSale(w, cashRows);
  const Json& selections = sale.selections;
  const qint64 version = sale.version;
  const OriginalBusinessOnlineScope& online = sale.online;
  LocalBusinessRepository business = w.f.business();
  const OriginalCashRefundQuote quoted = awaitTask(business.localCashRefund().quoteCashRefund(
      w.f.scope(), version, [] { return true; }, online, QStringLiteral("P-1"), selections,
      QStringLiteral("S-1"), 0));
  const LocalFiscalScope scope = w.f.scope();
  double held = 0;
  const auto refund = [&] {
    w.step();
    std::function<QCoro::Task<void>(PosTransaction&)> body =
        [&](PosTransaction& transaction) -> QCoro::Task<void> {
      const auto start = std::chrono::steady_clock::now();
      auto refunding = business.localCashRefund().refundCash(
          scope, quoted.quoteFingerprint(), version, QStringLiteral("01JAQZ0000000000000000RF01"),
          [] { return true; }, quoted.mealAmountMinor(), online, QStringLiteral("op-refund-R-1"),
          QStringLiteral("P-1"), QStringLiteral("Guest changed the order"), QStringLiteral("R-1"),
          quoted.selections(), QStringLiteral("S-1"), 0, &transaction);
      const POSBusinessRefund written = co_await refunding;
      held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
      if (written.mealAmountMinor < 1) std::abort();
      throw RefundRolledBack{};
    };
    try {
      awaitTask(w.f.world().database->transaction(nullptr, std::move(body)));
    } catch (const RefundRolledBack&) {
      return;
    }
    std::abort();
  };
  RefundFigure figure{cashRows, delayMillis, 0, 0, 0};
  std::vector<double> holds;
  std::tie(figure.millis, figure.calls) =
      timedActs("refund, " + std::to_string(cashRows) + " cash rows, core " +
                    std::to_string(delayMillis) + " ms per call",
                core, delayMillis, [&] {
                  refund();
                  holds.push_back(held);
                });
  holds.erase(holds.begin());  // the run that found the calls
  std::sort(holds.begin(), holds.end());
  figure.heldMillis = holds[holds.size() / 2];
  std::printf("  %zu core calls per refund, write transaction held %.2f ms (median)\n",
              figure.calls, figure.heldMillis);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 rows[2] = {10000, 100000};
  const int delays[2] = {0, 5};
  QuoteFigure figures[2][2];
  RefundFigure refunds[2][2];
  for (int d = 0; d < 2; ++d) {
    for (int r = 0; r < 2; ++r) figures[d][r] = quoteOnce(rows[r], delays[d]);
    for (int r = 0; r < 2; ++r) refunds[d][r] = refundOnce(rows[r], delays[d]);
  }
  std::printf(
      "at 10^5 cash rows, core answering at once: quote %.2f ms, refund %.2f ms (goal "
      "under 300 ms each)\n",
      figures[0][1].millis, refunds[0][1].millis);
  for (int d = 0; d < 2; ++d) {
    std::printf("core %d ms per call: 10^4 -> 10^5 cash rows: time %.2fx, core calls %.2fx\n",
                delays[d], figures[d][1].millis / figures[d][0].millis,
                double(figures[d][1].calls) / double(figures[d][0].calls));
    std::printf(
        "core %d ms per call: refund 10^4 -> 10^5 cash rows: time %.2fx, held %.2fx, core calls "
        "%.2fx\n",
        delays[d], refunds[d][1].millis / refunds[d][0].millis,
        refunds[d][1].heldMillis / refunds[d][0].heldMillis,
        double(refunds[d][1].calls) / double(refunds[d][0].calls));
  }
  return 0;
}
