// Hand-run timings of the journal prefix check every local invoice replacement pays twice per
// issue: the scope's whole journal read, each body decoded, re-encoded and compared, at 10^3 and
// 10^4 rows (its bound) of small bodies and at 10^3 rows whose bodies come near its 8 MiB budget.
// The growth from 10^3 to 10^4 rows is printed too.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kPrefixBenchRuns = 30;

struct PrefixFigure {
  double millis = 0;
  qint64 bytes = 0;
};

PrefixFigure prefixMillis(qint64 rows, int noteBytes) {
  BusinessJournalFixture f(replacementSaleGrant);
  makeReplacementSale(f);
  pos::bench::fillBusinessJournal(f, rows, noteBytes);
  LocalBusinessRepository business = f.business();
  const POSBusinessPayment payment = awaitTask(
      business.cashSourceVerification().verifyOriginalCashSource(f.scope(), kReplacementSaleCash));
  PrefixFigure figure;
  figure.bytes = std::get<qint64>(
      f.world()
          .select(QStringLiteral("SELECT sum(length(CAST(payload_json AS BLOB))) FROM "
                                 "pos_business_operations"))
          .front()
          .at(0));
  std::string outcome = "passes";
  const std::string what = "prefix of " + std::to_string(rows) + " rows, " +
                           std::to_string(figure.bytes / 1024) + " KiB";
  figure.millis = pos::bench::timedMedian(what.c_str(), kPrefixBenchRuns, [&] {
    try {
      awaitTask(business.invoiceReplacement().requireReplacementPrefix(f.scope(), payment));
    } catch (const PosStateError& error) {
      outcome = error.what();
    }
  });
  std::printf("  %s\n", outcome.c_str());
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const PrefixFigure thousand = prefixMillis(1000, 16);
  // The writer's bodies carry the grant's envelope: the byte budget binds before the row bound.
  const qint64 perBody = thousand.bytes / 1000;
  std::printf("  about %lld bytes a body\n", static_cast<long long>(perBody));
  const qint64 nearBudget = 8388608 * 98 / 100 / perBody;
  const PrefixFigure budget = prefixMillis(nearBudget, 16);
  const PrefixFigure bound = prefixMillis(10000, 16);
  // Fewer, larger bodies at the same budget.
  prefixMillis(1000, 5000);
  std::printf("prefix growth from 10^3 rows to %lld rows near the budget: %.2fx\n",
              static_cast<long long>(nearBudget), budget.millis / thousand.millis);
  std::printf("prefix at 10^4 rows (refused at the budget) against 10^3 rows: %.2fx\n",
              bound.millis / thousand.millis);
  return 0;
}
