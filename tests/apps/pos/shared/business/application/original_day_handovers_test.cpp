// Two working days of the runtime's own acts, two employees, each day's business handed over to
// the service double and released before the next grant: the second hand-over stands on the
// released first, every reader the product's own.
#include <gtest/gtest.h>

#include "tests/support/original_business/day_handovers.h"

namespace pos::test {
namespace {

// A sale refunded by a unit with its cash handed out, a plain sale, and an advance partly
// refunded and settled finally.
void workTheDay(OriginalDayFill& day, int& n) {
  day.openShift();
  DayFillSale refunded = day.payInCash(day.order(++n, 2));
  day.refundOneUnit(refunded);
  day.payInCash(day.order(++n, 1, 1));
  DayFillSale advance = day.payAdvance(day.order(++n, 2), 1000);
  day.refundAdvance(advance, 500);
  day.settleFinally(day.newest());
  day.closeShift();
}

qint64 journalRows(BusinessJournalFixture& f) {
  return f.world()
      .text(QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_business_operations"))
      .toLongLong();
}

TEST(OriginalDayHandovers, EachDayIsReleasedAndTheNextHandoverStandsOnIt) {
  DayJournal journal;
  ASSERT_TRUE(journal.ready);
  OriginalDayFill day(journal);
  pairAtService(journal, day, behindWallClock(200));
  DayHandovers handovers(journal, day);
  int n = 0;
  qint64 through = 0;
  for (const char* employee : {"S001", "S002"}) {
    SCOPED_TRACE(employee);
    if (n > 0) day.signIn(QString::fromLatin1(employee));
    workTheDay(day, n);
    ASSERT_EQ(handovers.handOver().toStdString(), "ok");
    ASSERT_TRUE(handovers.released());
    EXPECT_EQ(handovers.released()->status().toStdString(), "released");
    // Each hand-over covers the whole journal up to its day's last row: the rows since the one
    // before it were all answered.
    const qint64 rows = journalRows(journal);
    const Json receipt = Json::parse(handovers.released()->receiptJson().toStdString());
    EXPECT_EQ(receipt.at("final_operation_sequence"), rows);
    EXPECT_EQ(handovers.answered(), rows - through);
    through = rows;
  }
  EXPECT_EQ(handovers.releases(), 2);
  // The service holds one released hand-over for each day's authorization.
  const QStringList held = journal.service.fiscalHandovers();
  ASSERT_EQ(held.size(), 2);
  for (const QString& line : held)
    EXPECT_TRUE(line.endsWith(QStringLiteral(" released"))) << line.toStdString();
  // No queued action is left for the sender.
  EXPECT_EQ(journal.world()
                .text(QStringLiteral(
                    "SELECT CAST(COUNT(*) AS TEXT) FROM pos_local_queue_items WHERE queue_type = "
                    "'sync_action' AND status <> 'succeeded'"))
                .toStdString(),
            "0");
}

}  // namespace
}  // namespace pos::test
