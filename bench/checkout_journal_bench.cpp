// Hand-run timings of the collection journal: one prepare through the request store (seal,
// vault write and read-back, journal transaction) against one bare insert into the same table,
// and findUnresolved over 10,000 and 100,000 acknowledged rows.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "bench/bench_recovery_journal.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::bench::percentile;
using pos::bench::report;
using pos::test::awaitTask;

// Shared by the commands and the acknowledged filler rows, so the scope alone never narrows a
// lookup. The bare rows use the literal scope 'bare' instead.
const QString kScope = pos::RefundCommandContext::scopeKeyFor("https://api.example.test", 1, 7);

// Key, order and bill all derive from i, so different numbers never collide: i = 3 gives the key
// ending in -3, order 3 and bill 1000003. Loops that share the table must use separate number
// ranges.
pos::CollectionCommand commandFor(qint64 i) {
  pos::CollectionCommand command;
  command.key = QStringLiteral("pos-payment-create-bench-%1").arg(i);
  command.scope = kScope;
  command.orderId = i;
  command.billId = 1000000 + i;
  command.shiftId = 9;
  command.method.id = 1;
  command.method.code = "cash";
  command.method.name = "Cash";
  command.method.provider = "manual";
  command.amountMinor = 1250;
  command.receivedAmountMinor = 2000;
  command.currency = "EUR";
  return command;
}

// Acknowledged rows as the journal leaves them, written in one transaction.
void fillAcknowledged(pos::POSLocalDatabase& database, qint64 from, qint64 to) {
  pos::bench::fillInOneTransaction(database, from, to, [](pos::PosSqlConnection& c, qint64 i) {
    // The bill follows the same rule as in commandFor and timeFind, so a lookup names an order and
    // bill that a row really has. active_order and active_bill, which the plan query at the end
    // searches by, are not filled in here.
    c.execute(
        "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
        "shift_id, method_id, method_code, method_name, method_provider, method_online, "
        "amount_minor, currency, created_at, acknowledged_at) VALUES (?, ?, ?, ?, 9, 1, 'cash', "
        "'Cash', 'manual', 0, 1250, 'EUR', 1700000000, 1700000001)",
        {QStringLiteral("ack-%1").arg(i), kScope, i, 1000000 + i});
  });
}

// The bill must be derived as in fillAcknowledged: order 42 is asked for with bill 1000042.
std::vector<double> timeFind(pos::SqlCollectionCommandJournal& journal, qint64 rows) {
  return pos::bench::timeLookups(300, rows, [&](qint64 orderId) {
    awaitTask(journal.findUnresolved(orderId, kScope, {1000000 + orderId}));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  // The directory is declared first and so removed last, after the database and cipher that work
  // in it have been released.
  auto [database, cipher] = pos::bench::openBenchRecoveryJournal(dir);
  auto journal = std::make_shared<pos::SqlCollectionCommandJournal>(database);
  pos::CollectionRequestStore store(journal, cipher);

  constexpr int kRuns = 200;
  std::vector<double> prepares;
  // The first 10 rounds warm up caches and files and are not counted, which leaves 200 samples.
  // The later loops do the same, so their percentiles compare like with like.
  for (int i = 1; i <= kRuns + 10; ++i) {
    const auto request = pos::CollectionRequest::original(commandFor(i), std::nullopt, 7);
    QElapsedTimer clock;
    clock.start();
    const pos::CollectionCommand stored = awaitTask(store.prepare(request));
    if (i > 10) prepares.push_back(double(clock.nsecsElapsed()) / 1e6);
    awaitTask(store.acknowledge(stored));  // one unresolved payment at a time, as at the till
  }
  // Its two halves: the seal alone, and the journal transaction alone.
  std::vector<double> seals;
  std::vector<double> journalled;
  // Numbers from 100001 on keep these commands apart from the 1 to 210 that the first loop has
  // already journalled.
  for (int i = 1; i <= kRuns + 10; ++i) {
    const auto command = commandFor(100000 + i);
    const auto request = pos::CollectionRequest::original(command, std::nullopt, 7);
    QElapsedTimer clock;
    clock.start();
    const auto payload =
        awaitTask(cipher->seal(request.text(), pos::collectionCommandBinding(command)));
    if (i > 10) seals.push_back(double(clock.nsecsElapsed()) / 1e6);
    // Drops the key that the seal stored, so the vault does not grow by one key per round. It
    // stands between the seal's reading and the clock's restart and is charged to neither half.
    // The row written next keeps an envelope that nothing here opens again.
    awaitTask(cipher->forget(payload.keyReference()));
    clock.restart();
    awaitTask(journal->prepare(command.withSealedRequest(payload.toJsonText())));
    if (i > 10) journalled.push_back(double(clock.nsecsElapsed()) / 1e6);
    awaitTask(journal->acknowledge(command.scope, command.key));
  }
  // The baseline of the ratios printed below: a row with no envelope and no active columns, sent
  // through the same database->run as the other direct statements.
  std::vector<double> inserts;
  for (int i = 1; i <= kRuns + 10; ++i) {
    const QString key = QStringLiteral("bare-%1").arg(i);
    QElapsedTimer clock;
    clock.start();
    awaitTask(database->run([key, i](pos::PosSqlConnection& c) {
      c.execute(
          "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
          "shift_id, method_id, method_code, method_name, method_provider, method_online, "
          "amount_minor, currency, created_at) VALUES (?, 'bare', ?, 0, 9, 1, 'cash', 'Cash', "
          "'manual', 0, 1250, 'EUR', 1700000000)",
          {key, qint64(i)});
    }));
    if (i > 10) inserts.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  // The journalled row carries its sealed envelope and fills both active indexes: the same row
  // inserted bare separates what the row costs from what the transaction's read-back costs.
  const auto sealedText = awaitTask(
      cipher->seal(pos::CollectionRequest::original(commandFor(1), std::nullopt, 7).text(),
                   pos::collectionCommandBinding(commandFor(1))));
  // Sealed once outside the clock and reused for each row, so the loop pays for storing an
  // envelope of real size but not for making it.
  const QString envelope = sealedText.toJsonText();
  std::vector<double> sealedInserts;
  for (int i = 1; i <= kRuns + 10; ++i) {
    const QString key = QStringLiteral("bare-sealed-%1").arg(i);
    QElapsedTimer clock;
    clock.start();
    awaitTask(database->run([key, i, envelope](pos::PosSqlConnection& c) {
      // Each row gets its own active order and bill text, so each insert brings new values for
      // those two columns.
      c.execute(
          "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
          "shift_id, method_id, method_code, method_name, method_provider, method_online, "
          "amount_minor, currency, created_at, active_order, active_bill, sealed_request) VALUES "
          "(?, 'bare', ?, 0, 9, 1, 'cash', 'Cash', 'manual', 0, 1250, 'EUR', 1700000000, ?, ?, ?)",
          {key, qint64(i), QStringLiteral("bare-order-%1").arg(i),
           QStringLiteral("bare-bill-%1").arg(i), envelope});
    }));
    if (i > 10) sealedInserts.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  // Shows the settings that the figures depend on. SQLite answers synchronous with a number, where
  // 2 is FULL; the label of the bare insert below is fixed text and does not follow it.
  std::printf("synchronous: %s, journal mode: %s\n",
              qPrintable(awaitTask(database->run([](pos::PosSqlConnection& c) {
                return QString::number(std::get<qint64>(*c.scalar("PRAGMA synchronous")));
              }))),
              qPrintable(awaitTask(database->run([](pos::PosSqlConnection& c) {
                return std::get<QString>(*c.scalar("PRAGMA journal_mode"));
              }))));
  // The two halves come from a loop of their own, so their percentiles need not add up to those of
  // the whole prepare.
  report("prepare (seal, vault, transaction)", prepares);
  report("  of which the seal (vault write, read-back)", seals);
  report("  of which the journal transaction", journalled);
  report("bare insert (synchronous=FULL)", inserts);
  report("bare insert of the sealed, active row", sealedInserts);
  std::printf("prepare / bare insert at p50: %.2fx, at p95: %.2fx\n",
              percentile(prepares, 0.5) / percentile(inserts, 0.5),
              percentile(prepares, 0.95) / percentile(inserts, 0.95));

  // Clears the rows of the four timed loops, among them the sealed ones whose active columns are
  // still set, so the row counts below hold and the lookups meet acknowledged rows only.
  awaitTask(database->run(
      [](pos::PosSqlConnection& c) { c.execute("DELETE FROM pos_collection_commands"); }));
  fillAcknowledged(*database, 1, 10001);
  const auto small = timeFind(*journal, 10000);
  // Goes on where the first fill stopped, so no key is written twice and the table grows from
  // 10,000 to 100,000 rows.
  fillAcknowledged(*database, 10001, 100001);
  const auto large = timeFind(*journal, 100000);
  report("findUnresolved, 10,000 acknowledged rows", small);
  report("findUnresolved, 100,000 acknowledged rows", large);
  // Near 1x means that the lookup does not depend on the table's size; a full scan would come out
  // near 10x.
  std::printf("growth from 10^4 to 10^5 rows at p50: %.2fx\n",
              percentile(large, 0.5) / percentile(small, 0.5));
  // The query is written out here and not taken from the journal, so a change to the one in
  // findUnresolved has to be repeated. EXPLAIN does not run it, so the bound values are mere
  // fillers. The plus sign keeps SQLite from using an index on scope_key, and the last column of
  // each plan row holds the readable text.
  const auto plan = awaitTask(database->run([](pos::PosSqlConnection& c) {
    QStringList lines;
    for (const auto& row : c.select(
             "EXPLAIN QUERY PLAN SELECT * FROM pos_collection_commands WHERE (active_order = ? "
             "OR active_bill IN (?)) AND +scope_key = ? ORDER BY created_at ASC, rowid ASC LIMIT 1",
             {QString("a"), QString("b"), kScope}))
      lines << std::get<QString>(row.values.back());
    return lines.join(" | ");
  }));
  std::printf("plan: %s\n", qPrintable(plan));
  return 0;
}
