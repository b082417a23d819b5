// Hand-run timings of the runtime's guarded write with an empty body: the binding read, the
// currency checks and the online command barrier twice, all inside one write transaction, over
// 10^4 and 10^5 settled rows in each online command journal and in the business journal. The
// guard reads the binding and what the barrier keeps with the connection, never the history, so
// its time must not grow with the rows. Median and 95th percentile; the growth between sizes.
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "bench/online_command_fill.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace {

using namespace pos;
using namespace pos::test;

QCoro::Task<void> emptyGuardedBody(LocalBusinessRepository&, PosTransaction&) { co_return; }

double guardedWriteMillis(qint64 rows) {
  OriginalRuntimeJournal journal;
  pos::bench::fillSettledOnlineCommands(*journal.world().database, 0, rows,
                                        OriginalBusinessRuntimeFactory::kCommandScope);
  pos::bench::fillBusinessJournal(journal, rows, 0, mutationJournalMillis(1));
  OriginalBusinessRuntimeFactory factory(journal);
  const auto runtime = factory.make();
  auto body = [](LocalBusinessRepository& business, PosTransaction& transaction) {
    return emptyGuardedBody(business, transaction);
  };
  awaitTask(runtime->write({}, body));  // the barrier's first full read
  const std::string size = std::to_string(rows) + " rows per journal";
  pos::bench::timedMedian(("  binding alone, " + size).c_str(), 100,
                          [&] { awaitTask(runtime->binding()); });
  pos::bench::timedMedian(("  barrier alone, " + size).c_str(), 100,
                          [&] { awaitTask(runtime->ensureOnlineClear()); });
  return pos::bench::timedMedian(("guarded write, " + size).c_str(), 200,
                                 [&] { awaitTask(runtime->write({}, body)); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double small = guardedWriteMillis(10000);
  const double large = guardedWriteMillis(100000);
  std::printf("  growth from 10^4 to 10^5 rows: %.2fx (flat: under 1.5x)\n", large / small);
  return 0;
}
