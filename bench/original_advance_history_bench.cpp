// Hand-run timings of the ordered advance history of one order over a real file: 10, 100 and
// 1000 advances written as the advance act writes them, then the order's content, prepayment
// source and history read back, with the fiscal core double answering at once and after 2 ms a
// call. Each line prints the median time and the core calls one read makes; the growth from 10
// to the largest size written is printed last. The read model reads this history for every
// advance order of a page, so its cost per advance is what a page pays.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"

namespace {

using namespace pos;
using namespace pos::test;

struct HistoryFigure {
  double millis = 0;
  size_t calls = 0;
};

std::string advanceNumber(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(26 - std::string(prefix).size() - digits.size(), '0') + digits;
}

// Writes `count` advances of one cent; how many were written before the first refusal.
int writeAdvances(BusinessJournalFixture& f, const MutationOrder& order, int count) {
  for (int n = 1; n <= count; ++n) {
    JournalAdvance advance;
    advance.paymentNo = advanceNumber("01JAQZ0000000000P", n);
    advance.fiscalKey = advanceNumber("01JAQZ0000000000F", n);
    advance.key = "op-advance-" + std::to_string(n);
    advance.amountMinor = 1;
    try {
      f.collectCashPrepayment(order, advance);
    } catch (const std::exception& error) {
      std::printf("  advance %d refused: %s\n", n, error.what());
      return n - 1;
    }
  }
  return count;
}

// Queues a paced answer for every core call a read can make.
void paceCore(FiscalCoreDouble& core, int calls, std::chrono::milliseconds delay) {
  for (int op = 0; op < kFiscalCoreOpCount; ++op) {
    while (core.pendingScripts(static_cast<FiscalCoreOp>(op)) < calls) {
      core.script(static_cast<FiscalCoreOp>(op), FiscalCoreScript::generated().after(delay));
    }
  }
}

HistoryFigure readHistory(BusinessJournalFixture& f, const MutationOrder& order, int advances,
                          std::chrono::milliseconds delay) {
  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business = f.business(readers);
  FiscalCoreDouble& core = *f.world().core;
  const int runs = advances >= 1000 ? 3 : 5;
  const std::string what =
      std::to_string(advances) + " advances, core at " + std::to_string(delay.count()) + " ms";
  size_t calls = 0;
  const double millis = pos::bench::timedMedian(what.c_str(), runs, [&] {
    if (delay.count() > 0) paceCore(core, 4 * advances + 16, delay);
    const size_t before = core.calls().size();
    const FiscalOriginalOrderContent content =
        awaitTask(business.orderMutations().readOriginalOrderContent(
            f.scope(), QString::fromStdString(order.createKey)));
    const FiscalOriginalOrderPrepaymentSource source =
        awaitTask(business.cashPrepayments().cashPrepaymentOrderSource(f.scope(), content));
    const OriginalCashPrepaymentHistory history = awaitTask(
        business.cashPrepayments().cashPrepaymentHistory(f.scope(), content, source, std::nullopt));
    if (static_cast<int>(history.payments.size()) != advances) std::abort();
    calls = core.calls().size() - before;
  });
  std::printf("  %zu core calls per read (%.1f per advance)\n", calls,
              double(calls) / double(advances));
  return {millis, calls};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int sizes[3] = {10, 100, 1000};
  HistoryFigure figures[3][2];
  int written[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    BusinessJournalFixture f(
        [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); });
    f.world().core->keepCallArguments = false;
    f.openShift();
    const MutationOrder order = f.createOrder();
    written[i] = writeAdvances(f, order, sizes[i]);
    if (written[i] != sizes[i]) {
      std::printf(
          "%d advances: only %d could be written; the history of the order is read at "
          "that size\n",
          sizes[i], written[i]);
    }
    if (written[i] == 0) continue;
    figures[i][0] = readHistory(f, order, written[i], std::chrono::milliseconds(0));
    figures[i][1] = readHistory(f, order, written[i], std::chrono::milliseconds(2));
  }
  for (int d = 0; d < 2; ++d) {
    for (int i = 1; i < 3; ++i) {
      if (written[i] == 0 || written[0] == 0) continue;
      std::printf("core at %d ms: %d -> %d advances: time %.2fx, core calls %.2fx\n", 2 * d,
                  written[0], written[i], figures[i][d].millis / figures[0][d].millis,
                  double(figures[i][d].calls) / double(figures[0][d].calls));
    }
  }
  return 0;
}
