// Hand-run timing of one proof of a cash source (the archived grant it names, its instant and
// capability) over a real database file whose employee archived 1 and 300 grant requests, one a
// working day, the one the source names the last. The archive is found through the map the
// connection keeps, so the proof should not grow with the employee's days: the goal is the same
// figure at 300 as at 1 (flat, within 1.5x). Median of 200 proofs after a first one.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_business_source_world.h"

namespace {

using namespace pos;
using namespace pos::test;

double benchSourceProof(int archived) {
  BusinessSourceWorld source;
  for (int day = 1; day < archived; ++day) {
    FiscalTestGrant earlier = source.world.facts;
    char nonce[65];
    std::snprintf(nonce, sizeof nonce, "%064x", day);
    earlier.nonce = nonce;
    journalRetained(source.world, earlier, std::nullopt);
  }
  journalRetained(source.world, source.world.facts, std::nullopt);
  const POSBusinessOperation row = source.store(source.body("payment.cash"));
  if (source.prove(row) != QLatin1String("ok")) {
    std::printf("the source does not prove: %s\n", qPrintable(source.prove(row)));
    return 0;
  }
  const std::string what = "cash source proof, " + std::to_string(archived) + " archived";
  return pos::bench::timedMedian(what.c_str(), 200, [&] { source.prove(row); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double one = benchSourceProof(1);
  const double many = benchSourceProof(300);
  std::printf("300 archived against 1: x%.2f (goal: flat, at most x1.5)\n", many / one);
  return 0;
}
