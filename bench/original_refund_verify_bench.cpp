// Hand-run timings of the proof of one local cash refund over a real file: a sale refunded 10,
// 100 and 1000 times (one cent of its tip each, as the refund act writes them), ready steps up to
// a journal of 10^4 and 10^5 rows, then a unit of the meal refunded last and proven again with
// its plan, the fiscal core double answering at once. The proof reads every earlier refund of the
// scope in journal order and proves those of the payment, so each line prints the median time and
// the core calls one proof makes; the growth with the refunds and with the journal is printed
// last.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr qint64 kRefundBenchTipMinor = 2000;

// Ready steps of another order, as the writer writes them, until the journal holds `rows` rows.
// One transaction.
void fillJournal(BusinessJournalFixture& f, qint64 rows) {
  const QString scopeKey = f.scope().scopeKey();
  std::vector<std::vector<PosSqlValue>> inserts;
  while (f.orders.sequence() < rows) {
    const qint64 sequence = f.orders.sequence() + 1;
    const std::string key = "fill-" + std::to_string(sequence);
    const JournalAppend step("order.ready", key, Json{{"order_no", "O-F"}});
    const Json body = f.nextBody(step);
    inserts.push_back({scopeKey, QString::fromStdString(key), sequence,
                       QStringLiteral("order.ready"), QStringLiteral("S001"),
                       fiscalText(body.at("request_fingerprint").get<std::string>()),
                       fiscalCanonicalJson(body, 1 << 24), mutationJournalMillis(sequence)});
    POSBusinessOperation written;
    written.operationKey = QString::fromStdString(key);
    written.operationSequence = sequence;
    f.orders.adopt(written);
  }
  auto work = [inserts](PosSqlConnection& c) {
    for (const std::vector<PosSqlValue>& args : inserts) {
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?)"),
                args);
    }
  };
  awaitTask(f.world().database->writeTransaction(work));
  f.orders.settleHead();
}

struct VerifyFigure {
  double millis = 0;
  size_t calls = 0;
};

VerifyFigure verifyLastRefund(int earlier, qint64 rows) {
  CashRefundWorld w(kRefundBenchTipMinor);
  w.f.world().core->keepCallArguments = false;
  for (int n = 1; n <= earlier; ++n) {
    w.step();
    JournalRefund tip = w.refund(std::to_string(n), Json::array(), 1);
    w.f.refundCash("P-1", tip);
  }
  fillJournal(w.f, rows - 1);
  JournalRefund last = w.refund("last", w.unit());
  last.correctionKey = "01JAQZ0000000000000000RF99";
  w.step();
  w.f.refundCash("P-1", last);
  const QString key = QString::fromStdString(last.key);

  LocalBusinessRepository business = w.f.business();
  FiscalCoreDouble& core = *w.f.world().core;
  const std::string what = std::to_string(earlier) + " earlier refunds, " +
                           std::to_string(w.f.orders.sequence()) + " rows";
  size_t calls = 0;
  const double millis = pos::bench::timedMedian(what.c_str(), earlier >= 1000 ? 3 : 5, [&] {
    const size_t before = core.calls().size();
    const POSBusinessRefund proven =
        awaitTask(business.verifyOriginalCashRefundSource(w.f.scope(), key));
    if (proven.operationKey != key) std::abort();
    calls = core.calls().size() - before;
  });
  std::printf("  %zu core calls per proof\n", calls);
  return {millis, calls};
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
                  static_cast<long long>(journals[j]), counts[0], counts[i],
                  figures[j][i].millis / figures[j][0].millis,
                  double(figures[j][i].calls) / double(figures[j][0].calls));
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::printf("%d earlier refunds: 10^4 -> 10^5 rows: time %.2fx\n", counts[i],
                figures[1][i].millis / figures[0][i].millis);
  }
  return 0;
}
