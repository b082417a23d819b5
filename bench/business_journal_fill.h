// Filler rows of the original business journal for the hand-run timing programs: ready steps of
// another order, as the writer writes them, inserted in one transaction.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_business/original_day_fill.h"

namespace pos::bench {

// The steps as journal rows, each body as the writer writes it, in one transaction; the journal
// head follows. A step without its own instant is dated by its sequence, a second apart.
inline void insertBusinessJournalRows(pos::test::BusinessJournalFixture& f,
                                      const std::vector<pos::test::JournalAppend>& steps) {
  const QString scopeKey = f.scope().scopeKey();
  std::vector<std::vector<PosSqlValue>> inserts;
  for (const pos::test::JournalAppend& step : steps) {
    const qint64 sequence = f.orders.sequence() + 1;
    const pos::test::Json body = f.nextBody(step);
    inserts.push_back({scopeKey, QString::fromStdString(step.key), sequence,
                       QString::fromStdString(step.type), step.staffNo,
                       fiscalText(body.at("request_fingerprint").get<std::string>()),
                       fiscalCanonicalJson(body, 1 << 24),
                       step.occurredAtMillis.value_or(pos::test::mutationJournalMillis(sequence))});
    POSBusinessOperation written;
    written.operationKey = QString::fromStdString(step.key);
    written.operationSequence = sequence;
    f.orders.adopt(written);
  }
  auto work = [inserts](PosSqlConnection& c) {
    for (const std::vector<PosSqlValue>& args : inserts) {
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?)"),
                args);
    }
  };
  pos::test::awaitTask(f.world().database->writeTransaction(work));
  f.orders.settleHead();
}

// Rows of `type` until the journal holds `rows` rows, the facts of each from its sequence; the
// journal head follows.
// With `at`, every row is dated then (10^5 rows a second apart run past a grant's one day).
template <typename FactsOf>
inline void fillBusinessJournalRows(pos::test::BusinessJournalFixture& f, qint64 rows,
                                    const char* type, FactsOf factsOf,
                                    std::optional<qint64> at = std::nullopt) {
  std::vector<pos::test::JournalAppend> steps;
  for (qint64 sequence = f.orders.sequence() + 1; sequence <= rows; ++sequence) {
    steps.emplace_back(type, "fill-" + std::to_string(sequence), factsOf(sequence));
    steps.back().occurredAtMillis = at;
  }
  insertBusinessJournalRows(f, steps);
}

// Ready steps of order O-F until the journal holds `rows` rows, each with a note of `noteBytes`
// bytes; the journal head follows.
inline void fillBusinessJournal(pos::test::BusinessJournalFixture& f, qint64 rows,
                                int noteBytes = 0, std::optional<qint64> at = std::nullopt) {
  fillBusinessJournalRows(
      f, rows, "order.ready",
      [noteBytes](qint64) {
        pos::test::Json facts{{"order_no", "O-F"}};
        if (noteBytes > 0) facts["note"] = std::string(noteBytes, 'n');
        return facts;
      },
      at);
}

// What a seal's reconciliation says of the fill, through the product's readers: "ok" or its
// refusal.
// The rows of the business journal.
inline qint64 businessJournalRows(pos::test::BusinessJournalFixture& f) {
  return std::get<qint64>(
      f.world()
          .select(QStringLiteral("SELECT count(*) FROM pos_business_operations"))
          .front()
          .at(0));
}

// Queues a paced answer, `delay` late, for each of the next `calls` calls of every core operation.
inline void paceFiscalCore(pos::test::FiscalCoreDouble& core, qint64 calls,
                           std::chrono::milliseconds delay) {
  for (int op = 0; op < pos::test::kFiscalCoreOpCount; ++op) {
    while (core.pendingScripts(static_cast<pos::test::FiscalCoreOp>(op)) < calls) {
      core.script(static_cast<pos::test::FiscalCoreOp>(op),
                  pos::test::FiscalCoreScript::generated().after(delay));
    }
  }
}

// The time and the core calls of one run.
struct CoreFigure {
  double millis = 0;
  size_t calls = 0;
};

// One call of `act` with the core answering `delay` late (each operation paced for `paced`
// calls), timed with its core calls.
inline CoreFigure timedCoreCall(pos::test::FiscalCoreDouble& core, std::chrono::milliseconds delay,
                                const std::function<void()>& act, qint64 paced = 256) {
  if (delay.count() > 0) paceFiscalCore(core, paced, delay);
  const size_t before = core.calls().size();
  const auto start = std::chrono::steady_clock::now();
  act();
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          core.calls().size() - before};
}

using pos::test::anotherConnectionCommit;

inline QString businessJournalSealOutcome(pos::test::BusinessJournalFixture& f) {
  return pos::test::originalSealReconciliation(f);
}

}  // namespace pos::bench
