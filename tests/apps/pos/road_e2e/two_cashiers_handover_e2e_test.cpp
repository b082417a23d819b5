// Two cashiers' prepaid day on one till of the running fiscal test terminal, to its hand-over: hers
// an order prepaid whole, reduced by a dish dropped with its refund and settled at zero balance;
// his an order prepaid in part and settled with what the advance left. The service's answers to
// every row are written under the employee who recorded it and proven by the product's own
// readers; started again, he hands the whole journal over, hers included.
#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "tests/apps/pos/road_e2e/terminal_handover_steps.h"

namespace pos::road {
namespace {

class TwoCashiersHandover : public TerminalHandoverSteps {
 protected:
  static QString text(SQLite::Statement& row, int column) {
    return QString::fromStdString(row.getColumn(column).getString());
  }
  static std::string lines(const QStringList& list) { return list.join(u'\n').toStdString(); }

  // Her shift: 8.50 + 4.50 prepaid whole with 20, the prawns dropped and their 8.50 handed back,
  // the 4.50 left settled at zero balance, the drawer closed at 104.50; her order's number.
  QString herReducedOrderSettledAtZero(TerminalScreen& screen) {
    QString no;
    [&] {
      no = newOrderOf(screen, {"Garlic prawns", "Patatas bravas"});
      ASSERT_FALSE(no.isEmpty());
      AWAIT(screen, "original-order-amount-" + no, "original-business-workspace", "13.00");
      ASSERT_NO_FATAL_FAILURE(payAnAdvance(screen, no, "13", "13.00", QStringLiteral("20")));
      const QString legKey = reduceByTheFirstDish(screen, no);
      ASSERT_FALSE(legKey.isEmpty());
      ASSERT_NO_FATAL_FAILURE(handTheRefundBack(screen, "original-cash-delivery-" + legKey));
      ASSERT_NO_FATAL_FAILURE(
          tapWithin(screen, {"original-prepaid-reduction-" + no}, kWorkspaceCard));
      AWAIT(screen, "original-order-amount-" + no, "original-business-workspace", "4.50");
      AWAIT(screen, "original-refunded-" + no, "original-business-workspace", "8.50");
      ASSERT_NO_FATAL_FAILURE(settleAtZero(screen, no));
      AWAIT(screen, "original-advance-note-" + no, "original-business-workspace",
            "Advances have been applied");
      ASSERT_NO_FATAL_FAILURE(closeTheShift(screen, "104.5", "104.50"));
    }();
    return HasFatalFailure() ? QString() : no;
  }

  // His shift on the same till under his own grant: 2.00 prepaid of 8.50, the 6.50 left settled
  // in cash, the drawer closed at 58.50.
  void hisOrderSettledInCash(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(theSecondCashierSignsInUnderHisOwnGrant(screen));
    ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
    AWAIT(screen, "original-empty", "original-business-workspace");
    ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "50"));
    const QString no = prepayAnOrder(screen);
    ASSERT_FALSE(no.isEmpty());
    ASSERT_NO_FATAL_FAILURE(settleFinally(screen, no));
    ASSERT_NO_FATAL_FAILURE(closeTheShift(screen, "58.5", "58.50"));
  }

  // The command the sender keeps for the journal's row `sequence`.
  std::string capturedCommandOf(qint64 sequence) const {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(10000);
    SQLite::Statement row(db,
                          "SELECT network_request_json FROM pos_business_operations WHERE "
                          "operation_sequence = ?");
    row.bind(1, static_cast<int64_t>(sequence));
    return row.executeStep() ? row.getColumn(0).getString() : std::string();
  }
  // That command set to `command`, the terminal running beside.
  void setCapturedCommandOf(qint64 sequence, const std::string& command) const {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000);
    SQLite::Statement update(db,
                             "UPDATE pos_business_operations SET network_request_json = ? WHERE "
                             "operation_sequence = ?");
    update.bind(1, command);
    update.bind(2, static_cast<int64_t>(sequence));
    EXPECT_EQ(update.exec(), 1);
  }

  // The journal's rows up to `upper` that match `where`: "<sequence> <type> <staff number>".
  QStringList rowsUpTo(qint64 upper, const char* where) const {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, std::string("SELECT operation_sequence, operation_type, staff_no "
                                           "FROM pos_business_operations WHERE "
                                           "operation_sequence <= ? AND (") +
                                   where + ") ORDER BY operation_sequence");
    rows.bind(1, static_cast<int64_t>(upper));
    QStringList found;
    while (rows.executeStep())
      found << QString::number(rows.getColumn(0).getInt64()) + u' ' + text(rows, 1) + u' ' +
                   text(rows, 2);
    return found;
  }
};

// He hands over the whole journal, hers included: her reduction and her zero-balance settlement
// are proven as hers, his settlement as his, and her settlement changed stops him. The seal holds
// both settlements and her adjusted order whole; the service keeps one released hand-over, and
// the chain proves whole.
TEST_F(TwoCashiersHandover, HisHandoverSealsAndReleasesBothCashiersSettlements) {
  // The reduction's application is checked against its refund's delivery time, taken from the
  // terminal's wall clock: the grant's time runs beside it, as on a device.
  service_.setFiscalAuthorizationsConfirmedNow(true);
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal, {}, /*twoDishes=*/true));
  TerminalScreen& screen = *terminal;
  const QString adjusted = herReducedOrderSettledAtZero(screen);
  ASSERT_FALSE(adjusted.isEmpty());
  ASSERT_NO_FATAL_FAILURE(hisOrderSettledInCash(screen));

  // Every row answered under its own cashier, hers first; started again, his session is back.
  const QStringList written = receiptsWrittenAndStartedAgain(screen);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(lines(written),
            lines({"1 shift.open shift_imported", "2 order.create source_accepted",
                   "3 payment.cash ingested", "4 refund.cash ingested",
                   "5 order.void_item mutation_accepted", "6 order.ready fulfillment_accepted",
                   "7 order.complete fulfillment_accepted", "8 prepayment.apply ingested",
                   "9 shift.close shift_imported", "10 shift.open shift_imported",
                   "11 order.create source_accepted", "12 payment.cash ingested",
                   "13 order.ready fulfillment_accepted", "14 order.complete fulfillment_accepted",
                   "15 payment.cash ingested", "16 shift.close shift_imported"}));

  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  // Her zero-balance settlement's kept command changed, it stops his hand-over as it would stop
  // hers, before anything is sealed or sent; put back, the journal hands over.
  const std::string kept = capturedCommandOf(8);
  nlohmann::ordered_json changed = nlohmann::ordered_json::parse(kept);
  changed["batch_key"] = "x";
  setCapturedCommandOf(8, changed.dump());
  ASSERT_NO_FATAL_FAILURE(askAndConfirmTheHandover(screen));
  ASSERT_TRUE(scrolledInto(screen, {"original-failure", "", "The operation is unconfirmed."},
                           kWorkspaceCard, false))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  EXPECT_EQ(handoverStagesSent().join(u' ').toStdString(), "");
  setCapturedCommandOf(8, kept);
  ASSERT_NO_FATAL_FAILURE(askAndConfirmTheHandover(screen));
  ASSERT_NO_FATAL_FAILURE(awaitTheHandoverReleased(screen));
  QTest::qWait(500);
  shoot(screen, "two-cashiers-handover-released");
  EXPECT_EQ(handoverStagesSent().join(u' ').toStdString(),
            "seal return-inventory handover/prepare handover/*/ack handover/*/release");
  const QStringList handovers = service_.fiscalHandovers();
  ASSERT_EQ(handovers.size(), 1) << lines(handovers);
  EXPECT_TRUE(handovers.front().endsWith(QStringLiteral(" released"))) << lines(handovers);
  ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
  ASSERT_TRUE(screen.close()) << screen.errors().toStdString();

  // The seal kept over the whole journal, up to his shift's close.
  SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement installation(
      db,
      "SELECT authorization_no, last_business_operation_sequence, last_record_sequence FROM "
      "pos_fiscal_installations");
  ASSERT_TRUE(installation.executeStep());
  SQLite::Statement sealRow(db,
                            "SELECT json_extract(business_seal_json, '$.final_operation_sequence') "
                            "FROM pos_fiscal_authorization_requests WHERE authorization_no = ?");
  sealRow.bind(1, installation.getColumn(0).getString());
  ASSERT_TRUE(sealRow.executeStep());
  const qint64 head = installation.getColumn(1).getInt64();
  EXPECT_EQ(head, 16);
  EXPECT_EQ(sealRow.getColumn(0).getInt64(), head) << sealRow.getColumn(0).getString();

  // The sealed journal holds both cashiers' settlements, hers at zero balance; and her adjusted
  // order whole: its advance, the reduction's refund leg, the reduction and its settlement.
  const QString her = QString::fromLatin1(PosServiceDouble::kStaffNo);
  const QString his = QString::fromLatin1(PosServiceDouble::kManagerStaffNo);
  EXPECT_EQ(lines(rowsUpTo(head,
                           "operation_type = 'prepayment.apply' OR json_extract(payload_json, "
                           "'$.facts.collection_kind') = 'final_consumption'")),
            lines({"8 prepayment.apply " + her, "15 payment.cash " + his}));
  const std::string ofTheOrder =
      "json_extract(payload_json, '$.facts.order_no') = '" + adjusted.toStdString() + "'";
  EXPECT_EQ(lines(rowsUpTo(head, ofTheOrder.c_str())),
            lines({"2 order.create " + her, "3 payment.cash " + her, "4 refund.cash " + her,
                   "5 order.void_item " + her, "6 order.ready " + her, "7 order.complete " + her,
                   "8 prepayment.apply " + her}));
  EXPECT_EQ(lines(rowsUpTo(head,
                           "json_extract(payload_json, '$.facts.prepaid_consumption_adjustment') "
                           "IS NOT NULL")),
            lines({"5 order.void_item " + her}));

  // The chain proven again whole.
  const TerminalChainAudit audit = auditTerminalChain(databasePath(), keptDoublesPath(), his);
  EXPECT_EQ(audit.failure, QString());
  EXPECT_EQ(audit.records, 4);
}

}  // namespace
}  // namespace pos::road
