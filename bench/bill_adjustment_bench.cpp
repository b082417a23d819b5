// Hand-run timings of the bill adjustment journal: one prepare through the evidence store
// (seal, vault write and read-back, journal transaction) and its seal alone against one bare
// insert into the same table, and the checkout guard's check over 10,000 and 100,000 acknowledged
// rows of the scope.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_journal_lookup.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "bench/bench_recovery_journal.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::bench::percentile;
using pos::bench::report;
using pos::test::awaitTask;

// Builds numbered adjustment commands and drives them through one journal database in two phases.
// The first loop prepares, seals and inserts in turn; the second phase empties the table and grows
// it with acknowledged rows for the guard to search. Both phases share the table
// pos_bill_adjustment_commands and, but for the bare rows, this scope key, so the command numbers
// of the first loop are kept in separate ranges. A fill must finish before the guard is timed at
// that size.
const QString kBenchScope =
    pos::RefundCommandContext::scopeKeyFor("https://api.example.test", 1, 7);

// Derives every varying field from i, so a number names the same key, order and bill wherever it
// is used: 7 gives pos-bill-adjust-7-bench, order 7 and bill 1000007. timeGuard repeats the
// 1000000 offset, so the two must change together.
pos::BillAdjustmentCommand adjustmentFor(qint64 i) {
  pos::BillAdjustmentCommand::Fields fields;
  fields.idempotencyKey = QStringLiteral("pos-bill-adjust-%1-bench").arg(i);
  fields.scopeKey = kBenchScope;
  fields.orderId = i;
  fields.billId = 1000000 + i;
  fields.shiftId = 9;
  fields.expectedTotalMinor = 5000;
  fields.amountMinor = 500;
  fields.currency = "EUR";
  fields.adjustmentType = "discount";
  fields.reason = "Guest complaint";
  return pos::BillAdjustmentCommand(fields);
}

// The range is half open: (1, 10001) writes 10,000 rows and (10001, 100001) adds 90,000 more.
void fillAcknowledgedAdjustments(pos::POSLocalDatabase& database, qint64 from, qint64 to) {
  awaitTask(database.run([from, to](pos::PosSqlConnection& c) {
    // One transaction spares the fill a commit per row; IMMEDIATE takes SQLite's write lock before
    // the first insert.
    c.execute("BEGIN IMMEDIATE");
    for (qint64 i = from; i < to; ++i) {
      const pos::BillAdjustmentCommand command = adjustmentFor(i);
      c.execute(
          "INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, order_id, bill_id, "
          "command_json, created_at, acknowledged_at) VALUES (?, ?, ?, ?, ?, 1700000000, "
          "1700000001)",
          {command.idempotencyKey(), kBenchScope, i, 1000000 + i,
           QString::fromStdString(command.toCompactJson())});
    }
    c.execute("COMMIT");
  }));
}

std::vector<double> timeGuard(const pos::BillAdjustmentRecoveryGuard& guard, qint64 rows) {
  return pos::bench::timeLookups(
      200, rows, [&](qint64 orderId) { awaitTask(guard.check({1000000 + orderId}, orderId)); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  // dir is declared before the handles opened in it, so on return they are released before the
  // directory is removed.
  auto [database, cipher] = pos::bench::openBenchRecoveryJournal(dir);
  auto journal = std::make_shared<pos::SqlBillAdjustmentCommandJournal>(database);
  auto store = std::make_shared<pos::BillAdjustmentEvidenceStore>(journal, cipher);

  // The three are taken in turn, so that a slow spell of the disk falls on all of them.
  constexpr int kRuns = 200;
  std::vector<double> prepares, seals, inserts;
  // Runs 1 to 10 do the full work but record nothing, which keeps first-use costs out; runs 11 to
  // 210 give kRuns samples in each vector.
  for (int i = 1; i <= kRuns + 10; ++i) {
    const pos::BillAdjustmentCommand command = adjustmentFor(i);
    QElapsedTimer clock;
    clock.start();
    awaitTask(store->prepare(command));
    if (i > 10) prepares.push_back(double(clock.nsecsElapsed()) / 1e6);
    // The clock has been read by now, so acknowledging costs the sample nothing, and no command is
    // left open when the next one is prepared in this scope.
    awaitTask(store->acknowledge(command.scopeKey(), command.idempotencyKey()));

    // The seal alone: a fresh key written to the secure store, read back, then used.
    const pos::BillAdjustmentCommand sealedOnly = adjustmentFor(900000 + i);
    const QString plain = QString::fromStdString(sealedOnly.toCompactJson());
    const QString associated =
        pos::billAdjustmentBackupAssociatedData(sealedOnly.scopeKey(), sealedOnly.idempotencyKey());
    // The JSON and the associated data are ready before the clock restarts, so the sample covers
    // the seal call alone.
    clock.restart();
    const pos::SealedRecoveryPayload payload = awaitTask(cipher->seal(plain, associated));
    if (i > 10) seals.push_back(double(clock.nsecsElapsed()) / 1e6);
    awaitTask(cipher->forget(payload.keyReference()));

    // Numbers from 500001 and the scope 'bare' keep these rows clear of the prepared ones: run 1
    // is order 500001 with bill 1500001.
    const pos::BillAdjustmentCommand bare = adjustmentFor(500000 + i);
    const QString json = QString::fromStdString(bare.toCompactJson());
    clock.restart();
    // Without a BEGIN, SQLite commits the insert by itself, so the sample includes that commit.
    awaitTask(database->run([bare, json](pos::PosSqlConnection& c) {
      c.execute(
          "INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, active_order, "
          "active_bill, order_id, bill_id, command_json, created_at) VALUES (?, 'bare', ?, ?, ?, "
          "?, ?, 1700000000)",
          {bare.idempotencyKey(), bare.activeOrderSlot(), bare.activeBillSlot(), bare.orderId(),
           bare.billId(), json});
    }));
    if (i > 10) inserts.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("synchronous: %s\n", qPrintable(awaitTask(database->run([](pos::PosSqlConnection& c) {
                return QString::number(std::get<qint64>(*c.scalar("PRAGMA synchronous")));
              }))));
  report("prepare (seal, vault, transaction)", prepares);
  report("  of which the seal (vault write, read-back)", seals);
  report("bare insert (synchronous=FULL)", inserts);
  std::printf("prepare / bare insert at p50: %.2fx\n",
              percentile(prepares, 0.5) / percentile(inserts, 0.5));

  // The fill below starts again at number 1, whose key the first loop has already stored; emptying
  // the table avoids the duplicates and makes the row counts exact.
  awaitTask(database->run(
      [](pos::PosSqlConnection& c) { c.execute("DELETE FROM pos_bill_adjustment_commands"); }));
  // The scope given here must equal the one in the filled rows, or the guard would search a scope
  // that holds none of them.
  const pos::BillAdjustmentRecoveryGuard guard(
      std::make_shared<pos::BillAdjustmentJournalLookup>(store),
      []() -> std::optional<QString> { return kBenchScope; });
  fillAcknowledgedAdjustments(*database, 1, 10001);
  const auto small = timeGuard(guard, 10000);
  fillAcknowledgedAdjustments(*database, 10001, 100001);
  const auto large = timeGuard(guard, 100000);
  report("guard check, 10,000 acknowledged rows", small);
  report("guard check, 100,000 acknowledged rows", large);
  // A figure near 1x means the check hardly depends on the row count, while about 10x would point
  // to a scan of all rows.
  std::printf("growth from 10^4 to 10^5 rows at p50: %.2fx\n",
              percentile(large, 0.5) / percentile(small, 0.5));
  return 0;
}
