// Hand-run timings of the final settlement's quote of one completed prepaid order over a real
// file: three advances and ten refunds of them through the terminal's own acts, the order readied
// and picked up, in a journal filled to 10^4 and 10^5 rows (cash entries and refunds of other
// payments and ready steps of another order, half before the order's advances and half after its
// completion). The quote finds the order's acts through the connection's locator, so its time and
// its core calls should not grow with the other rows: each line prints the median time and the
// core calls of one quote, the fiscal core double answering at once and after 5 ms per call, and
// the growth from 10^4 to 10^5 rows is printed last.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kFinalBenchRuns = 7;

struct FinalFigure {
  double millis = 0;
  size_t calls = 0;
};

qint64 wallMillis(BusinessJournalFixture& f) {
  return f.world().core->clock().wallNow().microsecondsSinceEpoch() / 1000;
}

// Rows of other payments and another order until the journal holds `rows`, all at the clock's
// instant (10^5 rows a second apart would run past the grant's day); the clock moves on after.
void fillOthers(BusinessJournalFixture& f, qint64 rows) {
  const qint64 at = wallMillis(f);
  const qint64 from = f.orders.sequence();
  const qint64 third = (rows - from) / 3;
  pos::bench::fillBusinessJournalRows(
      f, from + third, "payment.cash",
      [](qint64 sequence) {
        return Json{{"payment_no", "P-F" + std::to_string(sequence)}, {"order_no", "O-F"}};
      },
      at);
  pos::bench::fillBusinessJournalRows(
      f, from + 2 * third, "refund.cash",
      [](qint64 sequence) {
        return Json{{"refund_no", "R-F" + std::to_string(sequence)},
                    {"payment_no", "P-F" + std::to_string(sequence)},
                    {"order_no", "O-F"}};
      },
      at);
  pos::bench::fillBusinessJournal(f, rows, 0, at);
  f.world().core->clock().advance(1000);
}

// The order of EUR 30.00 with three advances of EUR 10.00 and a tip of EUR 1.00 each, ten refunds
// of them (meal parts, and every fourth a tip only), each refund's cash handed over, then readied
// and picked up; the journal filled around them to `rows`.
void prepaidOrder(FinalWorld& w, qint64 rows) {
  w.f.world().core->keepCallArguments = false;
  fillOthers(w.f, rows / 2);
  for (int n = 1; n <= 3; ++n) w.advance(n, {.amount = 1000, .tip = 100});
  for (int n = 1; n <= 10; ++n) {
    const bool tipOnly = n % 4 == 0;
    w.refund(FinalWorld::paymentNo((n - 1) % 3 + 1), tipOnly ? 0 : 50, tipOnly ? 20 : 0);
  }
  FiscalClockDouble& clock = w.f.world().core->clock();
  clock.advance(1000);
  w.complete(wallMillis(w.f));
  clock.advance(1000);
  fillOthers(w.f, rows);
}

// One quote run to find the core calls it makes, then timed with each of those calls answered
// after `delayMillis`: the median and the core calls of one quote.
FinalFigure timedQuotes(FinalWorld& w, LocalBusinessRepository& business, qint64 rows,
                        int delayMillis) {
  FiscalCoreDouble& core = *w.f.world().core;
  const auto quote = [&] {
    const OriginalCashFinalPrepaymentQuote quoted = w.quote(QStringLiteral("S-1"), &business);
    if (quoted.refundOperationKeys().size() != 10 || quoted.advanceOperationKeys().size() != 3) {
      std::abort();
    }
  };
  const size_t first = core.calls().size();
  quote();
  std::vector<FiscalCoreOp> ops;
  for (size_t i = first; i < core.calls().size(); ++i) ops.push_back(core.calls()[i].op);
  FinalFigure figure{0, ops.size()};
  if (delayMillis == 0) {
    std::map<QString, int> kinds;
    for (FiscalCoreOp op : ops) ++kinds[fiscalCoreOpName(op)];
    std::printf("  core calls of one quote by kind:");
    for (const auto& [name, count] : kinds) std::printf(" %s %d", qPrintable(name), count);
    std::printf("\n");
  }
  const std::string what =
      std::to_string(rows) + " rows, core " + std::to_string(delayMillis) + " ms per call";
  figure.millis = pos::bench::timedMedian(what.c_str(), kFinalBenchRuns, [&] {
    if (delayMillis > 0) {
      for (FiscalCoreOp op : ops) {
        core.script(op,
                    FiscalCoreScript::generated().after(std::chrono::milliseconds(delayMillis)));
      }
    }
    const size_t before = core.calls().size();
    quote();
    figure.calls = core.calls().size() - before;
  });
  std::printf("  %zu core calls per quote\n", figure.calls);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const qint64 sizes[2] = {10000, 100000};
  const int delays[2] = {0, 5};
  FinalFigure figures[2][2];
  for (int r = 0; r < 2; ++r) {
    FinalWorld w(finalMenus(3), {}, false);
    prepaidOrder(w, sizes[r]);
    LocalBusinessRepository business = w.f.business();
    // The first quote pays for the connection's first walk of the chain.
    w.quote(QStringLiteral("S-1"), &business);
    for (int d = 0; d < 2; ++d) figures[r][d] = timedQuotes(w, business, sizes[r], delays[d]);
  }
  for (int d = 0; d < 2; ++d) {
    std::printf("core %d ms per call: 10^4 -> 10^5 rows: time %.2fx, core calls %.2fx\n", delays[d],
                figures[1][d].millis / figures[0][d].millis,
                double(figures[1][d].calls) / double(figures[0][d].calls));
  }
  return 0;
}
