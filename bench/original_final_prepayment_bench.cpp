// Hand-run timings of the final settlement's quote of one completed prepaid order over a real
// file: three advances and ten refunds of them through the terminal's own acts, the order readied
// and picked up, in a journal filled to 10^4 and 10^5 rows (cash entries and refunds of other
// payments and ready steps of another order, half before the order's advances and half after its
// completion). The quote finds the order's acts through the connection's locator, so its time and
// its core calls should not grow with the other rows: each line prints the median time and the
// core calls of one quote, the fiscal core double answering at once and after 5 ms per call, and
// the growth from 10^4 to 10^5 rows is printed last.
//
// With the argument "applied": first the write lock one application holds, at 10^4 and 10^5 rows;
// then settled orders (each one advance covering it, readied, picked up, its zero balance applied
// through the terminal's acts) in a journal filled to 10^4 rows, and the seal's check of
// unresolved final intents called twice: the first (after another connection's commit) verifies
// every applied control of the scope, the second only what was written since, from what the first
// kept with the connection; and, before the fill, a check after the last settlement was applied
// since a kept one. The counts of applied settlements are the arguments after it (10 30 100 by
// default).
//
// With the argument "views": the workspace's view of one settled order (three advances with tips,
// 1, 10 or 100 refunds of them, or the counts after it, its remainder applied through the
// terminal's acts) as the read model builds it, with 10^4 and then 10^5 other rows in the journal,
// the core double answering at once and after 5 ms per call: the median time and the core calls of
// one view, then its growth with the journal and with the refunds.
#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "bench/bench_stats.h"
#include "bench/bench_write_watch.h"
#include "bench/business_journal_fill.h"
#include "bench/prepaid_money_fill.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/final_settlement.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kFinalBenchRuns = 7;

using FinalFigure = pos::bench::CoreFigure;

qint64 wallMillis(BusinessJournalFixture& f) { return pos::bench::fiscalWallMillis(f); }

void fillOthers(BusinessJournalFixture& f, qint64 rows) { pos::bench::fillOtherCashRows(f, rows); }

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

FinalFigure timedCoreRuns(FiscalCoreDouble& core, const std::string& what, const char* unit,
                          int delayMillis, const std::function<void()>& call) {
  return pos::bench::timedCoreRuns(core, what, unit, delayMillis, kFinalBenchRuns, call);
}

FinalFigure timedQuotes(FinalWorld& w, LocalBusinessRepository& business, qint64 rows,
                        int delayMillis) {
  const auto quote = [&] {
    const OriginalCashFinalPrepaymentQuote quoted = w.quote(QStringLiteral("S-1"), &business);
    if (quoted.refundOperationKeys().size() != 10 || quoted.advanceOperationKeys().size() != 3) {
      std::abort();
    }
  };
  return timedCoreRuns(*w.f.world().core, std::to_string(rows) + " rows", "quote", delayMillis,
                       quote);
}

// ---- Applied settlements ----

double millisOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Two settlements prepared, then each applied alone once the journal holds 10^4 and 10^5 rows:
// the application's own transaction, from the barrier to its verification, holds the write lock.
void applicationLockHold() {
  FinalIntentWorld w(0);
  w.f.world().core->keepCallArguments = false;
  w.f.openShift();
  const PreparedFinal prepared[2] = {preparedSettlement(w, 1), preparedSettlement(w, 2)};
  const qint64 sizes[2] = {10000, 100000};
  double held[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    fillOthers(w.f, sizes[i]);
    // The cashier's screen quotes the order before the act, which reads the filled rows once.
    LocalBusinessRepository business = w.f.business();
    awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        w.f.scope(), QStringLiteral("S-1"), prepared[i].source));
    // Its statements timed, to trace what grows with the journal.
    pos::bench::WriteWatch writes(w.f);
    writes.profile(true);
    const double act = millisOf([&] { appliedSettlement(w, prepared[i].key); });
    held[i] = pos::bench::WriteWatch::longest(writes.take()).millis;
    std::printf("%lld rows: one application %.1f ms, holds the write lock %.1f ms\n",
                static_cast<long long>(sizes[i]), act, held[i]);
    writes.printProfile("the application", 8);
  }
  std::printf("application: 10^4 -> 10^5 rows: %.2fx\n", held[1] / held[0]);
}

// A commit of another connection: the next check is a first one again.
void peerCommit(FinalIntentWorld& w) { pos::bench::anotherConnectionCommit(w.f); }

int appliedMain(const std::vector<int>& counts) {
  applicationLockHold();
  std::vector<double> firsts;
  std::vector<double> seconds;
  for (const int count : counts) {
    FinalIntentWorld w(0);
    w.f.world().core->keepCallArguments = false;
    w.f.openShift();
    for (int n = 1; n < count; ++n) appliedSettlement(w, preparedSettlement(w, n).key);
    // A kept check, then the last order settled on this connection: the next check proves that
    // one alone.
    const auto sealCheck = [&w] {
      LocalBusinessRepository business = w.f.business();
      awaitBounded(business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
          w.f.scope(), std::nullopt));
    };
    sealCheck();
    appliedSettlement(w, preparedSettlement(w, count).key);
    const size_t moreFrom = w.f.world().core->calls().size();
    const double more = millisOf(sealCheck);
    std::printf(
        "%d applied, the last since a kept check, core 0 ms: seal check %.1f ms (%zu "
        "core calls)\n",
        count, more, w.f.world().core->calls().size() - moreFrom);
    fillOthers(w.f, 10000);
    FiscalCoreDouble& core = *w.f.world().core;
    for (const int delay : {0, 5}) {
      if (delay > 0 && count > 10) continue;
      // A fresh repository over the same connection, as a seal after the day's work.
      LocalBusinessRepository business = w.f.business();
      size_t calls = core.calls().size();
      std::vector<FiscalCoreOp> ops;
      const auto check = [&] {
        awaitBounded(
            business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
                w.f.scope(), std::nullopt));
      };
      const auto delayed = [&] {
        for (FiscalCoreOp op : ops) {
          core.script(op, FiscalCoreScript::generated().after(std::chrono::milliseconds(delay)));
        }
      };
      peerCommit(w);
      if (delay > 0) {
        check();
        for (size_t i = calls; i < core.calls().size(); ++i) ops.push_back(core.calls()[i].op);
        peerCommit(w);
        delayed();
        calls = core.calls().size();
      }
      const double first = millisOf(check);
      const size_t firstCalls = core.calls().size() - calls;
      delayed();
      calls = core.calls().size();
      const double second = millisOf(check);
      std::printf(
          "%d applied, 10^4 rows, core %d ms: seal check first %.1f ms (%zu core calls), "
          "second %.1f ms (%zu core calls)\n",
          count, delay, first, firstCalls, second, core.calls().size() - calls);
      if (delay == 0) {
        firsts.push_back(first);
        seconds.push_back(second);
      }
    }
  }
  for (size_t i = 1; i < counts.size(); ++i) {
    std::printf("seal check, %d -> %d applied: first call %.2fx, second call %.2fx\n",
                counts[i - 1], counts[i], firsts[i] / firsts[i - 1], seconds[i] / seconds[i - 1]);
  }
  return 0;
}

// ---- Views of settled orders ----

FinalFigure timedViews(FinalWorld& w, qint64 rows, int refunds, int delayMillis) {
  LocalBusinessRepository business = w.f.business();
  const POSBusinessOrder order =
      w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const auto view = [&] {
    const std::optional<OriginalBusinessOrderView> shown =
        awaitBounded(business.businessRead().verifyOriginalOrderView(
            w.f.scope(), QString::fromLatin1(kJournalStaff), order));
    if (!shown || shown->refunds().size() != refunds) std::abort();
  };
  return timedCoreRuns(*w.f.world().core,
                       std::to_string(refunds) + " refunds, " + std::to_string(rows) + " rows",
                       "view", delayMillis, view);
}

int viewsMain(std::vector<int> refundCounts) {
  if (refundCounts.empty()) refundCounts = {1, 10, 100};
  const size_t counts = refundCounts.size();
  const qint64 sizes[2] = {10000, 100000};
  const int delays[2] = {0, 5};
  std::vector<std::array<std::array<FinalFigure, 2>, 2>> figures(counts);
  for (size_t n = 0; n < counts; ++n) {
    FinalWorld w(finalMenus(3), {}, false);
    w.f.world().core->keepCallArguments = false;
    fillOthers(w.f, sizes[0] / 2);
    for (int a = 1; a <= 3; ++a) w.advance(a, {.amount = 1000, .tip = 100});
    // Meal parts, and every fourth a tip only (the correction numbers stop at 99).
    for (int r = 1; r <= refundCounts[n]; ++r) {
      const bool tipOnly = r % 4 == 0;
      w.refund(FinalWorld::paymentNo((r - 1) % 3 + 1), tipOnly ? 0 : 5, tipOnly ? 5 : 0);
    }
    FiscalClockDouble& clock = w.f.world().core->clock();
    clock.advance(1000);
    w.complete(wallMillis(w.f));
    clock.advance(1000);
    settleFinal(w);
    for (int s = 0; s < 2; ++s) {
      fillOthers(w.f, sizes[s]);
      for (int d = 0; d < 2; ++d) {
        figures[n][s][d] = timedViews(w, sizes[s], refundCounts[n], delays[d]);
      }
    }
  }
  for (size_t n = 0; n < counts; ++n) {
    for (int d = 0; d < 2; ++d) {
      std::printf("%d refunds, core %d ms: 10^4 -> 10^5 rows: time %.2fx, core calls %.2fx\n",
                  refundCounts[n], delays[d], figures[n][1][d].millis / figures[n][0][d].millis,
                  double(figures[n][1][d].calls) / double(figures[n][0][d].calls));
    }
  }
  for (size_t n = 1; n < counts; ++n) {
    for (int d = 0; d < 2; ++d) {
      std::printf("10^4 rows, core %d ms: %d -> %d refunds: time %.2fx, core calls %zu -> %zu\n",
                  delays[d], refundCounts[n - 1], refundCounts[n],
                  figures[n][0][d].millis / figures[n - 1][0][d].millis, figures[n - 1][0][d].calls,
                  figures[n][0][d].calls);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (argc > 1 && std::string(argv[1]) == "views") return viewsMain(counts);
  if (argc > 1 && std::string(argv[1]) == "applied") {
    if (counts.empty()) counts = {10, 30, 100};
    return appliedMain(counts);
  }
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
