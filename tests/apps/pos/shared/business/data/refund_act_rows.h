// Row counts of a journal fixture's database, and what a cash refund act writes among them.
#pragma once

#include <QString>

#include "tests/support/business_journal_fixture.h"

namespace pos::test {

// How many rows of `table` match `where`.
inline qint64 journalCount(BusinessJournalFixture& f, const QString& table,
                           const QString& where = QStringLiteral("1")) {
  return std::get<qint64>(f.world()
                              .select(QStringLiteral("SELECT count(*) FROM ") + table +
                                      QStringLiteral(" WHERE ") + where)
                              .front()
                              .at(0));
}

// refund rows | drawer events of refunds | refund entries | credit notes | delivery rows |
// refund sync actions.
inline QString refundActRows(BusinessJournalFixture& f) {
  return QStringLiteral("%1|%2|%3|%4|%5|%6")
      .arg(journalCount(f, QStringLiteral("pos_business_refunds")))
      .arg(journalCount(f, QStringLiteral("pos_business_cash_events"),
                        QStringLiteral("event_type = 'refund.cash'")))
      .arg(journalCount(f, QStringLiteral("pos_business_operations"),
                        QStringLiteral("operation_type = 'refund.cash'")))
      .arg(journalCount(f, QStringLiteral("pos_fiscal_records"),
                        QStringLiteral("source_fact_reference LIKE 'R-%'")))
      .arg(journalCount(f, QStringLiteral("pos_cash_delivery_actions")))
      .arg(journalCount(f, QStringLiteral("pos_local_queue_items"),
                        QStringLiteral("entity_type = 'local_refund'")));
}

}  // namespace pos::test
