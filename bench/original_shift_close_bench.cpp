// Hand-run timings of a shift closing's verification over a real file: journals of about 10^4
// and 10^5 records (other sizes may be given as the first two arguments, the runs per figure as
// the third, 3 unless given) as a day of service leaves them, orders paid in cash through the
// terminal's cash act, every fifth one partly refunded, a new shift every 200 orders; then the
// closing verification of the last shift, with the fiscal core double answering at once and
// after 2 ms a call. Each line prints the median time and the core calls one verification makes;
// the growth between the sizes is printed last. The walk visits each row once, but each source it
// proves is looked up by a fact inside the journal rows' bodies.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_shift_closing_readers.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

namespace {

using namespace pos;
using namespace pos::test;

struct CloseFigure {
  double millis = 0;
  size_t calls = 0;
  qint64 records = 0;
};

std::string numbered(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(26 - std::string(prefix).size() - digits.size(), '0') + digits;
}

// Queues a paced answer for every core call a verification can make.
void paceCore(FiscalCoreDouble& core, qint64 calls, std::chrono::milliseconds delay) {
  for (int op = 0; op < kFiscalCoreOpCount; ++op) {
    while (core.pendingScripts(static_cast<FiscalCoreOp>(op)) < calls) {
      core.script(static_cast<FiscalCoreOp>(op), FiscalCoreScript::generated().after(delay));
    }
  }
}

qint64 journalRecords(BusinessJournalFixture& f) {
  return std::get<qint64>(
      f.world()
          .select(QStringLiteral("SELECT count(*) FROM pos_business_operations"))
          .front()
          .at(0));
}

// Orders paid and refunded until the journal holds `records` rows; the last shift, returned,
// stays open.
QString fillDay(CashRefundWorld& w, qint64 records) {
  BusinessJournalFixture& f = w.f;
  LocalBusinessRepository acts = f.business();
  int shift = 1;
  for (int n = 2; journalRecords(f) < records; ++n) {
    if (n % 200 == 0) {
      f.closeShift("S-" + std::to_string(shift));
      ++shift;
      f.world().core->clock().advance(1000);
      const QString opening = QStringLiteral("op-open-S-%1").arg(shift);
      awaitTask(acts.shiftSynchronization().openShift(f.scope(), 5000, opening,
                                                      QStringLiteral("S-%1").arg(shift)));
      // The act moved the head: the fixture's writers go on after its row.
      f.orders.adopt(f.row(opening));
    }
    JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
    shape.shiftNo = "S-" + std::to_string(shift);
    MutationOrder order = f.createOrder(shape);
    JournalCash cash;
    cash.paymentNo = "P-" + std::to_string(n);
    cash.fiscalKey = numbered("01JAQZ0000000000S", n);
    cash.key = "op-pay-P-" + std::to_string(n);
    f.collectCash(order, cash);
    if (n % 5 == 0) {
      JournalRefund refund = w.refund(std::to_string(n), w.unit());
      refund.correctionKey = numbered("01JAQZ0000000000R", n);
      refund.negativeKey = numbered("01JAQZ0000000000N", n);
      refund.shiftNo = shape.shiftNo;
      f.refundCash(cash.paymentNo, refund);
    }
  }
  return QStringLiteral("S-%1").arg(shift);
}

CloseFigure verify(BusinessJournalFixture& f, const QString& shiftNo,
                   std::chrono::milliseconds delay, int runs) {
  LocalBusinessRepository business = f.business(closingReaders());
  const POSBusinessShift shift = awaitTask(business.frame().shift(f.scope(), shiftNo, true));
  FiscalCoreDouble& core = *f.world().core;
  const qint64 records = journalRecords(f);
  const std::string what =
      std::to_string(records) + " records, core at " + std::to_string(delay.count()) + " ms";
  size_t calls = 0;
  const double millis = pos::bench::timedMedian(what.c_str(), runs, [&] {
    if (delay.count() > 0) paceCore(core, 4 * records, delay);
    const size_t before = core.calls().size();
    awaitTask(business.businessRead().verifyOriginalClosingSources(f.scope(), shift));
    awaitTask(business.businessRead().verifiedClosingCash(f.scope(), shift));
    calls = core.calls().size() - before;
  });
  std::printf("  %zu core calls per verification (%.2f per record)\n", calls,
              double(calls) / double(records));
  return {millis, calls, records};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 sizes[2] = {10000, 100000};
  for (int i = 1; i < argc && i <= 2; ++i) sizes[i - 1] = std::atoll(argv[i]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  CloseFigure figures[2][2];
  for (int i = 0; i < 2; ++i) {
    CashRefundWorld w;
    w.f.world().core->keepCallArguments = false;
    const QString shiftNo = fillDay(w, sizes[i]);
    figures[i][0] = verify(w.f, shiftNo, std::chrono::milliseconds(0), runs);
    figures[i][1] = verify(w.f, shiftNo, std::chrono::milliseconds(2), runs);
  }
  for (int d = 0; d < 2; ++d) {
    std::printf("core at %d ms: %lld -> %lld records: time %.2fx, core calls %.2fx\n", 2 * d,
                static_cast<long long>(figures[0][d].records),
                static_cast<long long>(figures[1][d].records),
                figures[1][d].millis / figures[0][d].millis,
                double(figures[1][d].calls) / double(figures[0][d].calls));
  }
  return 0;
}
