// Hand-run timings of the submission recovery record: prepare (seal, vault writes and
// read-backs, journal transaction) and open for a ticket of 200 lines and for the largest ticket
// whose record fits the size limit, the seal alone, and the journal transaction against a bare
// insert into the same table (synchronous=FULL).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_chunked_envelope.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "bench/bench_recovery_journal.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

// Sorts its own by-value copy, so the caller's samples keep their order, and takes the element at
// p times the count, rounded down and capped at the last index. With 40 samples p50 is index 20
// and p95 is index 38, both counted from 0 in sorted order. No interpolation is done, and at least
// one sample is needed.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())))];
}

void report(const char* what, const std::vector<double>& millis) {
  std::printf("%-52s p50 %8.3f ms  p95 %8.3f ms  (n=%zu)\n", what, percentile(millis, 0.5),
              percentile(millis, 0.95), millis.size());
}

// A takeaway ticket of `count` lines, each with a note and an option.
pos::CashierState ticketOf(int count) {
  QList<pos::TicketLine> lines;
  for (int i = 0; i < count; ++i) {
    pos::TicketLine line;
    // Item numbers repeat after seven lines, so the variant suffix is what keeps the ids distinct.
    // Index 8 gives "item-12|variant:8", quantity 3 and a unit price of 458.
    line.id = QStringLiteral("item-%1|variant:%2").arg(11 + i % 7).arg(i);
    line.name = QStringLiteral("Dish %1").arg(i);
    line.quantity = 1 + i % 3;
    line.unitPriceMinor = 450 + i;
    line.menuId = 1;
    line.categoryId = 1 + i % 3;
    line.menuItemId = 11 + i % 7;
    line.note = QStringLiteral("no onion");
    pos::TicketLineOption option;
    option.specGroupId = 21;
    option.specOptionId = 31;
    option.name = QStringLiteral("Medium");
    line.options = {option};
    lines.push_back(line);
  }
  return pos::CashierState::initial(QStringLiteral("en"))
      .copyWith({.lines = pos::TicketLines(lines), .orderType = QStringLiteral("takeaway")});
}

// The plain envelope of a ticket, as the store seals it.
std::string envelopeOf(const pos::CashierState& ticket) {
  // An ordered object writes its keys in the order they are added, so version, payload and draft
  // stay in this sequence.
  nlohmann::ordered_json envelope;
  envelope["version"] = 1;
  envelope["payload"] = pos::orderSubmissionCreateBody(ticket);
  envelope["draft"] = pos::encodeSubmissionDraft(ticket);
  return pos::posCompactJson(envelope);
}

// The most lines whose envelope stays within the record's limit.
int largestFittingTicket(size_t limit) {
  // Binary search that relies on the envelope growing with the line count. At each step `low` is
  // known to fit and everything above `high` is ruled out, so the answer is where they meet. It
  // can't exceed 2000, even when a longer ticket would fit.
  int low = 1;
  int high = 2000;
  // This establishes that `low` fits before the loop starts; 0 tells main that not even one line
  // does.
  if (envelopeOf(ticketOf(low)).size() > limit) return 0;
  while (low < high) {
    // Rounds up so that `low = middle` makes progress. With low 5 and high 6 the middle is 6;
    // rounding down would give 5 and repeat forever.
    const int middle = (low + high + 1) / 2;
    if (envelopeOf(ticketOf(middle)).size() <= limit)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

constexpr size_t kMaxPlainEnvelopeBytes = 131072;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto [database, cipher] = pos::bench::openBenchRecoveryJournal(dir);
  auto journal = std::make_shared<pos::SqlSubmissionRecoveryJournal>(database);
  pos::SubmissionRecoveryStore store(journal, cipher);
  const QString owner(64, 'b');
  const QString session(64, 'c');
  constexpr int kRuns = 40;
  const int largest = largestFittingTicket(kMaxPlainEnvelopeBytes);
  std::printf("largest ticket that fits the %zu-byte record: %d lines\n", kMaxPlainEnvelopeBytes,
              largest);
  // Must come before the loop below, whose std::max(1, ...) would otherwise turn a result of 0
  // into a one-line ticket.
  if (largest < 1) {
    std::fprintf(stderr, "no ticket fits the record\n");
    return 1;
  }
  int failures = 0;
  // Kept until the end, because the bare insert they are compared with is timed only after both
  // ticket sizes.
  std::vector<std::pair<int, double>> preparedMedians;

  for (const int lines : {std::max(1, largest / 2), largest}) {
    const pos::CashierState ticket = ticketOf(lines);
    // Draft and body are built once, outside the clock, so the prepare figures don't include
    // encoding the ticket.
    const nlohmann::ordered_json draft = pos::encodeSubmissionDraft(ticket);
    const nlohmann::ordered_json body = pos::orderSubmissionCreateBody(ticket);
    const nlohmann::ordered_json envelope = envelopeOf(ticket);
    const size_t plainBytes = pos::posCompactJson(envelope).size();
    // The chunk count is a division by 6000 rounded up: 12000 bytes give 2 and 12001 give 3.
    std::printf("%d lines: plain envelope %zu bytes, %zu chunks\n", lines, plainBytes,
                (plainBytes + 5999) / 6000);
    std::vector<double> prepares, opens, seals;
    try {
      // The first three rounds only warm up and are left out of all three lists, which leaves 40
      // samples in each.
      for (int i = 0; i < kRuns + 3; ++i) {
        // The round number padded with zeros to 64 digits, so each round has its own scope. The
        // second ticket size goes through the same scopes and keys again, after `complete` has
        // been called for them.
        const QString scope = QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0'));
        const QString key = QStringLiteral("pos-order-submit-bench%1").arg(i);
        QElapsedTimer clock;
        clock.start();
        awaitTask(store.prepare(draft, key, session, owner, body, scope));
        if (i >= 3) prepares.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        // Reads back what the prepare above stored, so scope, owner and session must match that
        // call. The result is dropped, as only the time counts.
        awaitTask(store.read(scope, owner, session));
        if (i >= 3) opens.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Runs between two clock readings, so its time is in none of the figures.
        awaitTask(store.complete(scope, owner, key, session));
        // Restarted before the arguments below are evaluated, so turning the JSON into bytes
        // counts towards the seal time.
        clock.restart();
        const auto chunks = awaitTask(pos::sealRecoveryChunks(
            cipher, QByteArray::fromStdString(pos::posCompactJson(envelope)),
            {QStringLiteral("bench"), scope, owner, key}));
        if (i >= 3) seals.push_back(double(clock.nsecsElapsed()) / 1e6);
        // These chunks were sealed directly and not through the store, so they are removed here,
        // after the time is taken.
        awaitTask(pos::forgetRecoveryChunks(cipher, chunks));
      }
    } catch (const std::exception& error) {
      // One exception drops all samples of this size, including its median, and makes the exit
      // code 1; the other size is still measured.
      std::fprintf(stderr, "  %d lines failed: %s\n", lines, error.what());
      ++failures;
      continue;
    }
    std::printf("%d lines:\n", lines);
    report("  prepare (seal, vault, transaction)", prepares);
    preparedMedians.emplace_back(lines, percentile(prepares, 0.5));
    report("    of which the seal with its vault writes", seals);
    report("  open (journal read, vault reads, open)", opens);
  }

  // The journal transaction (insert-or-ignore and read-back) against a bare insert.
  const QString sealed(40000, 'x');
  std::vector<double> journalled, inserts;
  // Ten warm-up rounds, then 200 samples of each kind. The two kinds alternate, so a slow spell of
  // the disk touches both.
  for (int i = 0; i < 200 + 10; ++i) {
    const QString scope = QStringLiteral("j%1").arg(i);
    QElapsedTimer clock;
    clock.start();
    awaitTask(journal->prepare({scope, QStringLiteral("k"), owner, sealed}));
    if (i >= 10) journalled.push_back(double(clock.nsecsElapsed()) / 1e6);
    // Built before the clock restarts, so setting up the closure isn't timed. Its "b" scopes never
    // meet the "j" scopes of the journal rows, and owner and payload are the same in both.
    std::function<void(pos::PosSqlConnection&)> insert = [i, owner,
                                                          sealed](pos::PosSqlConnection& c) {
      c.execute(
          "INSERT INTO pos_submission_recoveries (scope_key, command_key, owner_scope, "
          "sealed_payload) VALUES (?, 'k', ?, ?)",
          {QStringLiteral("b%1").arg(i), owner, sealed});
    };
    clock.restart();
    awaitTask(database->run(std::move(insert)));
    if (i >= 10) inserts.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  // Asks the connection for the setting in force, since the FULL in the label below is fixed text.
  // SQLite reports FULL as 2.
  std::function<QString(pos::PosSqlConnection&)> pragma = [](pos::PosSqlConnection& c) {
    return QString::number(std::get<qint64>(*c.scalar("PRAGMA synchronous")));
  };
  std::printf("synchronous: %s\n", qPrintable(awaitTask(database->run(std::move(pragma)))));
  report("journal transaction (insert-or-ignore, read-back)", journalled);
  report("bare insert (synchronous=FULL)", inserts);
  std::printf("journal / bare insert at p50: %.2fx, at p95: %.2fx\n",
              percentile(journalled, 0.5) / percentile(inserts, 0.5),
              percentile(journalled, 0.95) / percentile(inserts, 0.95));
  for (const auto& [lines, prepared] : preparedMedians)
    std::printf("prepare of %d lines / bare insert at p50: %.2fx\n", lines,
                prepared / percentile(inserts, 0.5));
  // Closed while `dir` still exists; its destructor removes the folder when main returns.
  database->close();
  return failures == 0 ? 0 : 1;
}
