// Hand-run timings of the refund journal: prepare plus acknowledge (two write transactions)
// against one bare insert into the same table, and findUnresolved over 10,000 and 100,000
// acknowledged rows. Medians.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_recovery_journal.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::bench::median;
using pos::test::awaitTask;

const QString kScope = pos::RefundCommandContext::scopeKeyFor("https://api.example.test", 1, 7);

pos::RefundCommand refundFor(qint64 i) {
  pos::RefundCommand command;
  command.key = QStringLiteral("pos-refund-%1-bench").arg(i);
  command.scopeKey = kScope;
  command.orderId = i;
  command.paymentId = 1000000 + i;
  command.shiftId = 9;
  command.amountMinor = 1250;
  command.currency = "EUR";
  command.reason = "bench";
  command.action = "create";
  return command;
}

void fillAcknowledged(pos::POSLocalDatabase& database, qint64 from, qint64 to) {
  pos::bench::fillInOneTransaction(database, from, to, [](pos::PosSqlConnection& c, qint64 i) {
    c.execute(
        "INSERT INTO pos_refund_commands (command_key, scope_key, order_id, payment_id, "
        "shift_id, amount_minor, currency, reason, action, created_at, acknowledged_at) "
        "VALUES (?, ?, ?, ?, 9, 1250, 'EUR', '', 'create', 1700000000, 1700000001)",
        {QStringLiteral("ack-%1").arg(i), kScope, i, 1000000 + i});
  });
}

double timeFind(pos::SqlRefundCommandJournal& journal, qint64 rows) {
  return median(pos::bench::timeLookups(300, rows, [&](qint64 orderId) {
    awaitTask(journal.findUnresolved(orderId, kScope, {1000000 + orderId, 2000000 + orderId}));
  }));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto database = pos::bench::openBenchDatabase(dir);
  pos::SqlRefundCommandJournal journal(database);

  constexpr int kRuns = 200;
  std::vector<double> cycles;
  std::vector<double> prepares;
  std::vector<double> acknowledgements;
  std::vector<double> inserts;
  for (int i = 1; i <= kRuns + 10; ++i) {
    const pos::RefundCommand command = refundFor(5000000 + i);
    QElapsedTimer clock;
    clock.start();
    awaitTask(journal.prepare(command));
    const double prepared = double(clock.nsecsElapsed()) / 1e6;
    awaitTask(journal.acknowledge(command.scopeKey, command.key));
    if (i > 10) {
      cycles.push_back(double(clock.nsecsElapsed()) / 1e6);
      prepares.push_back(prepared);
      acknowledgements.push_back(cycles.back() - prepared);
    }
    const QString key = QStringLiteral("bare-%1").arg(i);
    clock.restart();
    awaitTask(database->run([key, i](pos::PosSqlConnection& c) {
      c.execute(
          "INSERT INTO pos_refund_commands (command_key, scope_key, order_id, payment_id, "
          "shift_id, amount_minor, currency, reason, action, created_at) VALUES (?, 'bare', ?, "
          "?, 9, 1250, 'EUR', 'bench', 'create', 1700000000)",
          {key, qint64(i), qint64(i)});
    }));
    if (i > 10) inserts.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("synchronous: %s\n", qPrintable(awaitTask(database->run([](pos::PosSqlConnection& c) {
                return QString::number(std::get<qint64>(*c.scalar("PRAGMA synchronous")));
              }))));
  std::printf("prepare + acknowledge   median %7.3f ms (n=%d)\n", median(cycles), kRuns);
  std::printf("bare insert             median %7.3f ms (n=%d)\n", median(inserts), kRuns);
  std::printf("ratio at the median: %.2fx (two durable commits against one)\n",
              median(cycles) / median(inserts));
  std::printf("  prepare alone         median %7.3f ms, %.2fx a bare insert\n", median(prepares),
              median(prepares) / median(inserts));
  std::printf("  acknowledge alone     median %7.3f ms, %.2fx a bare insert\n",
              median(acknowledgements), median(acknowledgements) / median(inserts));

  fillAcknowledged(*database, 1, 10001);
  const double at10k = timeFind(journal, 10000);
  fillAcknowledged(*database, 10001, 100001);
  const double at100k = timeFind(journal, 100000);
  std::printf("findUnresolved, 10^4 acknowledged rows   median %7.3f ms\n", at10k);
  std::printf("findUnresolved, 10^5 acknowledged rows   median %7.3f ms (growth %.2fx)\n", at100k,
              at100k / at10k);
  return 0;
}
