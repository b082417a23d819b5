// Filler rows of the original business journal for the hand-run timing programs: ready steps of
// another order, as the writer writes them, inserted in one transaction.
#pragma once

#include <string>
#include <vector>

#include "tests/support/business_journal_fixture.h"

namespace pos::bench {

// Rows of `type` until the journal holds `rows` rows, the facts of each from its sequence, as
// the writer writes them; the journal head follows.
template <typename FactsOf>
inline void fillBusinessJournalRows(pos::test::BusinessJournalFixture& f, qint64 rows,
                                    const char* type, FactsOf factsOf) {
  using pos::test::Json;
  const QString scopeKey = f.scope().scopeKey();
  std::vector<std::vector<PosSqlValue>> inserts;
  while (f.orders.sequence() < rows) {
    const qint64 sequence = f.orders.sequence() + 1;
    const std::string key = "fill-" + std::to_string(sequence);
    const pos::test::JournalAppend step(type, key, factsOf(sequence));
    const Json body = f.nextBody(step);
    inserts.push_back(
        {scopeKey, QString::fromStdString(key), sequence, QString::fromLatin1(type),
         QStringLiteral("S001"), fiscalText(body.at("request_fingerprint").get<std::string>()),
         fiscalCanonicalJson(body, 1 << 24), pos::test::mutationJournalMillis(sequence)});
    POSBusinessOperation written;
    written.operationKey = QString::fromStdString(key);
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

// Ready steps of order O-F until the journal holds `rows` rows, each with a note of `noteBytes`
// bytes.
inline void fillBusinessJournal(pos::test::BusinessJournalFixture& f, qint64 rows,
                                int noteBytes = 0) {
  fillBusinessJournalRows(f, rows, "order.ready", [noteBytes](qint64) {
    pos::test::Json facts{{"order_no", "O-F"}};
    if (noteBytes > 0) facts["note"] = std::string(noteBytes, 'n');
    return facts;
  });
}

}  // namespace pos::bench
