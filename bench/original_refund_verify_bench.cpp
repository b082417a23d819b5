// Hand-run timings of the proof of one local cash refund over a real file: ready steps of another
// order filling a journal of 10^4 and 10^5 rows, a sale refunded 10, 100 and 1000 times (one cent
// of its tip each, as the refund act writes them), then a unit of the meal refunded last and
// proven again with its plan, the fiscal core double answering at once. The proof reads every
// earlier refund of the scope in journal order and proves those of the payment, so each line
// prints the median time and the core calls one proof makes; the growth with the refunds and with
// the journal is printed last. The core's refund request has a byte budget that its history of
// earlier refunds fills: a refund it refuses ends the writing, and the last one written is
// proven.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr qint64 kRefundBenchTipMinor = 2000;

struct VerifyFigure {
  int earlier = 0;  // refunds before the proven one
  double millis = 0;
  size_t calls = 0;
  size_t plans = 0;
};

// Writes the journal up to `rows` rows, then `earlier` refunds of one cent of the tip and a unit
// of the meal last, and proves the last one written; a refund the core's request budget refuses
// ends the writing there.
VerifyFigure verifyLastRefund(int earlier, qint64 rows) {
  CashRefundWorld w(kRefundBenchTipMinor);
  FiscalCoreDouble& core = *w.f.world().core;
  core.keepCallArguments = false;
  pos::bench::fillBusinessJournal(w.f, rows - earlier - 1);
  QString key;
  int written = 0;
  for (int n = 1; n <= earlier + 1; ++n) {
    const bool last = n == earlier + 1;
    JournalRefund refund =
        w.refund(std::to_string(n), last ? w.unit() : Json::array(), last ? 0 : 1);
    if (last) refund.correctionKey = "01JAQZ0000000000000000RF99";
    w.step();
    try {
      w.f.refundCash("P-1", refund);
    } catch (const std::exception& error) {
      std::printf("  refund %d refused: %s; the last one written is proven\n", n, error.what());
      break;
    }
    written = n;
    key = QString::fromStdString(refund.key);
  }

  LocalBusinessRepository business = w.f.business();
  VerifyFigure figure;
  figure.earlier = written - 1;
  const std::string what = std::to_string(figure.earlier) + " earlier refunds, " +
                           std::to_string(w.f.orders.sequence()) + " rows";
  figure.millis = pos::bench::timedMedian(what.c_str(), figure.earlier >= 500 ? 3 : 5, [&] {
    const size_t before = core.calls().size();
    const size_t plansBefore = core.callsOf(FiscalCoreOp::planCashRefund).size();
    const POSBusinessRefund proven =
        awaitTask(business.localCashRefund().verifyOriginalCashRefundSource(w.f.scope(), key));
    if (proven.operationKey != key) std::abort();
    figure.calls = core.calls().size() - before;
    figure.plans = core.callsOf(FiscalCoreOp::planCashRefund).size() - plansBefore;
  });
  std::printf("  %zu core calls per proof, %zu of them plans\n", figure.calls, figure.plans);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int counts[3] = {10, 100, 1000};
  const qint64 journals[2] = {10000, 100000};
  VerifyFigure figures[2][3];
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) figures[j][i] = verifyLastRefund(counts[i], journals[j]);
  }
  for (int j = 0; j < 2; ++j) {
    for (int i = 1; i < 3; ++i) {
      std::printf("%lld rows: %d -> %d earlier refunds: time %.2fx, core calls %.2fx\n",
                  static_cast<long long>(journals[j]), figures[j][0].earlier, figures[j][i].earlier,
                  figures[j][i].millis / figures[j][0].millis,
                  double(figures[j][i].calls) / double(figures[j][0].calls));
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::printf("%d earlier refunds: 10^4 -> 10^5 rows: time %.2fx\n", figures[1][i].earlier,
                figures[1][i].millis / figures[0][i].millis);
  }
  return 0;
}
