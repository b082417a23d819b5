// One cashier's offline fiscal day in the running fiscal test terminal, driven by taps in the
// local sales workspace: registered through the setup screens, the shift opened, a catalogue
// order with a unit voided sold in cash with its receipt, a second order prepaid with a cash
// advance and settled finally, the first sale refunded and its cash handed back and confirmed, the
// shift closed and the hand-over asked for. After each step the terminal's own SQLite file holds
// what the acts must store (the journal gapless and linked, the fiscal chain linked, the queued
// sync actions, the cash delivery), the receipt printer what they print, decoded, and the double
// what was sent. A terminal killed between the refund's commit and its sync ends the day the same.
#include <SQLiteCpp/SQLiteCpp.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/road_e2e/cloud_service_orders.h"
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"
#include "tests/support/original_business/terminal_receipt_writer.h"

namespace pos::road {
namespace {

// What the terminal's file holds at one moment.
struct StoredDay {
  QStringList journal;     // "<sequence> <type> <status>"
  QStringList records;     // "<sequence> <operation> <invoice number> <sync state>"
  QStringList queued;      // the sync actions: "<action> <status> <attempts>"
  QStringList deliveries;  // "<state> <revision>"
  QString failure;         // a broken link or an unreadable file
};

// What one step adds to the file, prints and sends.
struct DayStep {
  QStringList journal;
  QStringList records;
  QStringList queued;
  QStringList deliveries;  // the delivery rows as they stand after the step
  QStringList printed;     // lines each new receipt must show, one receipt per entry
};

class FiscalDayTerminal : public FiscalTerminalSteps {
 protected:
  static QString text(SQLite::Statement& row, int column) {
    return QString::fromStdString(row.getColumn(column).getString());
  }

  StoredDay stored() const {
    StoredDay day;
    const QString path = databasePath();
    if (path.isEmpty()) {
      day.failure = QStringLiteral("no database");
      return day;
    }
    try {
      SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
      db.setBusyTimeout(10000);
      // One snapshot of the file for every table.
      db.exec("BEGIN");
      SQLite::Statement journal(db,
                                "SELECT operation_sequence, operation_type, operation_key, status, "
                                "payload_json FROM pos_business_operations ORDER BY "
                                "operation_sequence");
      std::string previous;
      while (journal.executeStep()) {
        const qint64 sequence = journal.getColumn(0).getInt64();
        const auto payload = nlohmann::json::parse(journal.getColumn(4).getString());
        // Gapless, and each row names the one before it.
        if (sequence != day.journal.size() + 1 ||
            payload.value("previous_operation_key", nlohmann::json()) !=
                (previous.empty() ? nlohmann::json() : nlohmann::json(previous)))
          day.failure = QStringLiteral("journal broken at %1").arg(sequence);
        previous = journal.getColumn(2).getString();
        day.journal
            << QStringLiteral("%1 %2 %3").arg(sequence).arg(text(journal, 1), text(journal, 3));
      }
      SQLite::Statement records(db,
                                "SELECT record_sequence, operation, invoice_number, sync_state, "
                                "record_hash, previous_hash FROM pos_fiscal_records ORDER BY "
                                "record_sequence");
      QString head;
      while (records.executeStep()) {
        const qint64 sequence = records.getColumn(0).getInt64();
        // Gapless, and each record chained to the one before it.
        if (sequence != day.records.size() + 1 || (!head.isEmpty() && text(records, 5) != head))
          day.failure = QStringLiteral("chain broken at %1").arg(sequence);
        head = text(records, 4);
        day.records << QStringLiteral("%1 %2 %3 %4")
                           .arg(sequence)
                           .arg(text(records, 1), text(records, 2), text(records, 3));
      }
      SQLite::Statement queue(db,
                              "SELECT dedupe_key, status, attempts FROM pos_local_queue_items "
                              "WHERE queue_type = 'sync_action' ORDER BY id");
      while (queue.executeStep())
        day.queued << text(queue, 0).section(u':', 1, 1) + u' ' + text(queue, 1) + u' ' +
                          text(queue, 2);
      SQLite::Statement deliveries(
          db, "SELECT state, revision FROM pos_cash_delivery_actions ORDER BY rowid");
      while (deliveries.executeStep())
        day.deliveries << text(deliveries, 0) + u' ' + text(deliveries, 1);
      db.exec("COMMIT");
    } catch (const std::exception& e) {
      day.failure = QString::fromUtf8(e.what());
    }
    return day;
  }

  // The step left what it must in the file, printed what it must and sent nothing: this build
  // queues every original sync action and sends none of them.
  void expectStep(TerminalScreen& screen, const char* name, const DayStep& step) {
    SCOPED_TRACE(name);
    // The act may still be writing once its dialog has gone.
    StoredDay now;
    pos::test::waitUntil(
        [&] {
          now = stored();
          return now.journal.size() >= seen_.journal.size() + step.journal.size() &&
                 now.records.size() >= seen_.records.size() + step.records.size() &&
                 now.queued.size() >= seen_.queued.size() + step.queued.size() &&
                 now.deliveries == step.deliveries;
        },
        30000);
    EXPECT_EQ(now.failure, QString());
    EXPECT_EQ(lines(now.journal.mid(seen_.journal.size())), lines(step.journal));
    EXPECT_EQ(lines(now.records.mid(seen_.records.size())), lines(step.records));
    EXPECT_EQ(lines(now.queued.mid(seen_.queued.size())), lines(step.queued));
    // Queued before stays queued, untouched.
    EXPECT_EQ(lines(now.queued.mid(0, seen_.queued.size())), lines(seen_.queued));
    EXPECT_EQ(lines(now.deliveries), lines(step.deliveries));
    seen_ = now;
    for (const QString& expected : step.printed) {
      const QString receipt = nextReceipt(screen);
      for (const QString& line : expected.split(u'\n'))
        EXPECT_TRUE(receipt.contains(QRegularExpression(line))) << line.toStdString() << "\n"
                                                                << receipt.toStdString();
    }
    EXPECT_EQ(lines(sentSinceLastLook()), "");
  }
  static std::string lines(const QStringList& list) { return list.join(u'\n').toStdString(); }
  StoredDay seen_;

  // The next receipt printed, decoded.
  QString nextReceipt(TerminalScreen& screen) {
    const qsizetype wanted = receiptsSeen_ + 1;
    if (!pos::test::waitUntil([&] { return jobsOf("receipt").size() >= wanted; }, 30000)) {
      ADD_FAILURE() << "no receipt\n"
                    << requestLog().toStdString() << screen.errors().toStdString();
      return {};
    }
    return decoded(jobsOf("receipt").at(receiptsSeen_++));
  }
  qsizetype receiptsSeen_ = 0;

  // The receipts as printed, without their moment of issue and the code that carries it: the
  // fiscal clock of a restarted terminal starts again.
  QStringList receiptsWithoutTheirMoment() {
    QStringList receipts;
    for (const QString& job : jobsOf("receipt")) {
      QStringList lines = decoded(job).split(u'\n');
      lines.removeIf([](const QString& line) {
        return line.contains(QStringLiteral("Emisión:")) || line.startsWith(QStringLiteral("QR"));
      });
      receipts << lines.join(u'\n');
    }
    return receipts;
  }

  // ---- The steps of the day, each by taps in the workspace ----

  // An order of two Garlic prawns, one of them voided for a reason, then readied, picked up and
  // paid in cash in full; its number.
  QString sellWithAUnitVoided(TerminalScreen& screen) {
    const QString no = orderUpToItsCash(screen);
    if (no.isEmpty()) return {};
    [&] {
      ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
      AWAIT(screen, "original-refund-" + no, "original-business-workspace");
    }();
    return HasFatalFailure() ? QString() : no;
  }
  // The order with a unit voided, readied and picked up, its cash dialog open with the amount due
  // tendered; its number.
  QString orderUpToItsCash(TerminalScreen& screen) {
    QString no;
    [&] {
      no = newOrder(screen, 2);
      ASSERT_FALSE(no.isEmpty());
      AWAIT(screen, "original-order-amount-" + no, "original-business-workspace", "17.00");
      const QString dialog = QStringLiteral("original-void-dialog");
      ASSERT_NO_FATAL_FAILURE(
          tapWithin(screen, {"original-void-items-" + no}, kWorkspaceCard, ControlQuery{dialog}));
      CLICK(screen, "original-void-qty-*", dialog);
      ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "1"));
      ASSERT_NO_FATAL_FAILURE(confirmWithReason(screen, dialog, "original-void", "Guest left"));
      ASSERT_TRUE(
          scrolledInto(screen, {"original-order-amount-" + no, "", "8.50"}, kWorkspaceCard, false))
          << screen.reportText().toStdString();
      ASSERT_NO_FATAL_FAILURE(pickUp(screen, no));
      ASSERT_NO_FATAL_FAILURE(tenderTheAmountDue(screen, no));
    }();
    return HasFatalFailure() ? QString() : no;
  }
  // The whole sale refunded for a reason, up to the cash delivery it opens.
  void refundUpToItsDelivery(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-refund-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-refund-dialog"}));
    const ControlQuery refundCard{"pos-modal-card", "original-refund-dialog"};
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-refund-line-*", "original-refund-dialog"}, refundCard));
    ASSERT_NO_FATAL_FAILURE(
        typeInto(screen, {"original-refund-reason", "original-refund-dialog"}, "Cold prawns"));
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-refund-confirm", "original-refund-dialog"},
                                      refundCard, ControlQuery{"original-cash-delivery-dialog"}));
    AWAIT(screen, "original-cash-delivery-begin", "original-cash-delivery-dialog");
  }

  // A journal row as every act leaves it on this build: "<sequence> <type> <status>".
  static QString journalRow(int sequence, const char* type) {
    return QStringLiteral("%1 %2 pending_final_ingestion").arg(sequence).arg(QLatin1String(type));
  }
  // A sync action as queued and never sent on this build.
  static QString queuedAction(const char* action) {
    return QStringLiteral("fiscal.%1 pending 0").arg(QLatin1String(action));
  }

  // The open recipient dialog filled with a company's name, NIF and address, and confirmed.
  void nameTheRecipient(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-name", "Eventos Garcia S.L."));
    ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-identifier", "B12345674"));
    ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-address", "Calle de Alcala 123"));
    ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.city", "Madrid"));
    ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.postal", "28009"));
    CLICK(screen, "fiscal-recipient-confirm", "fiscal-recipient-dialog");
    ASSERT_TRUE(screen.awaitGone({"fiscal-recipient-dialog"})) << screen.reportText().toStdString();
  }

  // The service's simplified invoice `document` of its order shown as `label` replaced from the
  // order detail by a named invoice: the claim prepared for the recipient and qualified at the
  // service, the F3 prepared and issued locally, and its sync sent and answered; the local
  // workspace closed before and opened again after.
  void replaceTheServiceInvoice(TerminalScreen& screen, const QString& label,
                                const QString& document) {
    ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(showOrder(screen, label));
    const QString action = QStringLiteral("cloud-f3-order-") + document;
    ASSERT_TRUE(screen.await({action, "order-detail"}, 20000)) << screen.reportText().toStdString();
    shoot(screen, "11-cloud-order-detail");
    CLICK(screen, action, "order-detail");
    CLICK(screen, "cloud-f3-prepare", "cloud-f3-actions");
    AWAIT(screen, "fiscal-recipient-name", "fiscal-recipient-dialog");
    ASSERT_NO_FATAL_FAILURE(nameTheRecipient(screen));
    ASSERT_TRUE(screen.await({"cloud-f3-qualify", "cloud-f3-actions"}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        replacementStep(screen, "cloud-f3-qualify", "cloud-f3-confirm-action", "cloud-f3-local"));
    ASSERT_NO_FATAL_FAILURE(
        replacementStep(screen, "cloud-f3-local", "cloud-f3-confirm-action", "cloud-f3-issue"));
    ASSERT_NO_FATAL_FAILURE(
        replacementStep(screen, "cloud-f3-issue", "cloud-f3-confirm-issue", "cloud-f3-sync"));
    shoot(screen, "12-cloud-replacement-issued");
    CLICK(screen, "cloud-f3-sync", "cloud-f3-actions");
    CLICK(screen, "cloud-f3-confirm-sync-confirm");
    ASSERT_TRUE(screen.await({"cloud-f3-accepted", document}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
    // Accepted, the sync is no longer offered.
    EXPECT_TRUE(screen.all({"cloud-f3-sync", "cloud-f3-actions"}).isEmpty());
    QTest::qWait(500);  // the dialog refitted to its last page before it is shot
    shoot(screen, "13-cloud-replacement-accepted");
    CLICK(screen, "cloud-f3-close", document);
    ASSERT_TRUE(screen.awaitGone({document})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  }

  // A new order of one Garlic prawns readied, picked up and its cash dialog open with the amount
  // due tendered; its number.
  QString orderOfOneUpToItsCash(TerminalScreen& screen) {
    QString no;
    [&] {
      no = newOrder(screen);
      ASSERT_FALSE(no.isEmpty());
      ASSERT_NO_FATAL_FAILURE(pickUp(screen, no));
      ASSERT_NO_FATAL_FAILURE(tenderTheAmountDue(screen, no));
    }();
    return HasFatalFailure() ? QString() : no;
  }

  // Each journal row's employee: "<sequence> <staff number>".
  QStringList journalStaff() const {
    QStringList staff;
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db,
                           "SELECT operation_sequence, staff_no FROM pos_business_operations "
                           "ORDER BY operation_sequence");
    while (rows.executeStep())
      staff << QString::number(rows.getColumn(0).getInt64()) + u' ' + text(rows, 1);
    return staff;
  }
  // A journal row's facts.
  nlohmann::json journalFacts(int sequence) const {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement row(
        db, "SELECT payload_json FROM pos_business_operations WHERE operation_sequence = ?");
    row.bind(1, sequence);
    if (!row.executeStep()) return {};
    return nlohmann::json::parse(row.getColumn(0).getString()).value("facts", nlohmann::json());
  }
  // The order's control row of `type` kept beside the sync actions, its key columns checked
  // against the scope and the order; its payload.
  nlohmann::json controlOf(const char* type, const QString& orderNo, const char* status,
                           const QString& dedupePrefix) const {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement scope(db, "SELECT scope_key FROM pos_business_operations LIMIT 1");
    if (!scope.executeStep()) return {};
    const QString f = text(scope, 0);
    SQLite::Statement row(db,
                          "SELECT status, entity_type, dedupe_key, attempts, last_error, "
                          "payload_json FROM pos_local_queue_items WHERE queue_type = ? AND "
                          "entity_id = ?");
    row.bind(1, type);
    row.bind(2, (f + u':' + orderNo).toStdString());
    if (!row.executeStep()) {
      ADD_FAILURE() << "no " << type << " for " << orderNo.toStdString();
      return {};
    }
    EXPECT_EQ(text(row, 0), QLatin1String(status));
    EXPECT_EQ(text(row, 1), QStringLiteral("local_order"));
    EXPECT_TRUE(text(row, 2).startsWith(dedupePrefix + f + u':')) << text(row, 2).toStdString();
    EXPECT_EQ(row.getColumn(3).getInt(), 0);
    EXPECT_EQ(text(row, 4), QString());
    const auto payload = nlohmann::json::parse(row.getColumn(5).getString());
    EXPECT_FALSE(row.executeStep()) << "a second " << type;
    return payload;
  }

  // What every step of the day adds, in order.
  static const std::vector<std::pair<const char*, DayStep>>& theDay() {
    static const auto j = journalRow;
    static const auto queued = queuedAction;
    static const QString receipt = QStringLiteral("\\|Factura simplificada \\(F2\\)\\|");
    static const std::vector<std::pair<const char*, DayStep>> day = {
        {"shift opened", {{j(1, "shift.open")}, {}, {queued("shift.sync")}, {}, {}}},
        {"cash sale, a unit voided",
         {{j(2, "order.create"), j(3, "order.void_item"), j(4, "order.ready"),
           j(5, "order.complete"), j(6, "payment.cash")},
          {"1 issue R/1 pending"},
          {queued("order.source"), queued("order.mutation"), queued("order.fulfillment"),
           queued("order.fulfillment")},
          {},
          {receipt + "\n\\|Número +R/1\\|\n\\|Garlic prawns\\|\n\\|Cantidad: 1 · total línea +8,50 "
                     "EUR\\|\n\\|TOTAL +8,50 EUR\\|"}}},
        {"advance",
         {{j(7, "order.create"), j(8, "payment.cash")},
          {"2 issue R/2 pending"},
          {queued("order.source")},
          {},
          {receipt + "\n\\|Número +R/2\\|\n\\|TOTAL +2,00 EUR\\|"}}},
        {"final settlement",
         {{j(9, "order.ready"), j(10, "order.complete"), j(11, "payment.cash")},
          {"3 issue R/3 pending"},
          {queued("order.fulfillment"), queued("order.fulfillment"),
           queued("cash.final-prepayment")},
          {},
          {receipt + "\n\\|Número +R/3\\|\n\\|TOTAL +6,50 EUR\\|"}}},
        {"refund",
         {{j(12, "refund.cash")},
          {"4 issue C/1 pending"},
          {queued("cash.refund")},
          {"not_started 1"},
          {"\\|Factura rectificativa \\(R5\\)\\|\n\\|Número +C/1\\|\n\\|Rectifica: R/1\\|\n"
           "\\|TOTAL +-8,50 EUR\\|"}}},
        {"delivery confirmed", {{}, {}, {}, {"confirmed 3"}, {}}},
        {"shift closed", {{j(13, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}},
    };
    return day;
  }
  // The day from its registration to the refund's commit, checked after each step; the sale's
  // number.
  QString dayUpToTheRefund(std::unique_ptr<TerminalScreen>& terminal) {
    QString sale;
    [&] {
      ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal));
      TerminalScreen& screen = *terminal;
      const auto& day = theDay();
      ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[0].first, day[0].second));
      sale = sellWithAUnitVoided(screen);
      ASSERT_FALSE(sale.isEmpty());
      ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[1].first, day[1].second));
      ASSERT_NO_FATAL_FAILURE(dayFromTheAdvanceToTheRefund(screen, sale));
    }();
    return HasFatalFailure() ? QString() : sale;
  }
  // The advance, its order's final settlement and the sale's refund up to its delivery, checked
  // after each step.
  void dayFromTheAdvanceToTheRefund(TerminalScreen& screen, const QString& sale) {
    const auto& day = theDay();
    [&] {
      const QString prepaid = prepayAnOrder(screen);
      ASSERT_FALSE(prepaid.isEmpty());
      ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[2].first, day[2].second));
      ASSERT_NO_FATAL_FAILURE(settleFinally(screen, prepaid));
      ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[3].first, day[3].second));
      shoot(screen, "01-settled");
      ASSERT_NO_FATAL_FAILURE(refundUpToItsDelivery(screen, sale));
      shoot(screen, "02-refund-delivery");
    }();
  }

  // The refund's cash handed back and the shift closed, checked after each step.
  void dayFromTheDelivery(TerminalScreen& screen) {
    const auto& day = theDay();
    ASSERT_NO_FATAL_FAILURE(handTheRefundBack(screen));
    ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[5].first, day[5].second));
    ASSERT_NO_FATAL_FAILURE(closeTheShift(screen));
    shoot(screen, "03-shift-closed");
    ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[6].first, day[6].second));
  }

  // The whole day from its registration to the shift's close, checked after each step.
  void wholeDay(std::unique_ptr<TerminalScreen>& terminal) {
    ASSERT_FALSE(dayUpToTheRefund(terminal).isEmpty());
    TerminalScreen& screen = *terminal;
    ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
    ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[4].first, theDay()[4].second));
    ASSERT_NO_FATAL_FAILURE(dayFromTheDelivery(screen));
  }

  // The whole day, the terminal stopped cleanly, the service's answers to its queued actions
  // written into its file, and the terminal started again on it with its workspace open; the
  // day's rows as the terminal left them.
  StoredDay dayClosedWithItsReceipts(std::unique_ptr<TerminalScreen>& terminal,
                                     TerminalReceipts& receipts, bool archiveDeliveries = true) {
    StoredDay closed;
    [&] {
      ASSERT_NO_FATAL_FAILURE(wholeDay(terminal));
      closed = answeredAndStartedAgain(*terminal, receipts, archiveDeliveries);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(lines(receipts.written),
                lines({"1 shift.open shift_imported", "2 order.create source_accepted",
                       "3 order.void_item mutation_accepted", "4 order.ready fulfillment_accepted",
                       "5 order.complete fulfillment_accepted", "6 payment.cash ingested",
                       "7 order.create source_accepted", "8 payment.cash ingested",
                       "9 order.ready fulfillment_accepted",
                       "10 order.complete fulfillment_accepted", "11 payment.cash ingested",
                       "12 refund.cash ingested", "13 shift.close shift_imported"}));
    }();
    return closed;
  }
  // The terminal stopped cleanly, the service's answers to its queued actions written into its
  // file, and the terminal started again on it with its workspace open; the day's rows as the
  // terminal left them.
  StoredDay answeredAndStartedAgain(TerminalScreen& screen, TerminalReceipts& receipts,
                                    bool archiveDeliveries) {
    StoredDay closed;
    [&] {
      // Stopped cleanly: a window behind a modal workspace ignores the request to close.
      ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
      ASSERT_TRUE(screen.close()) << screen.errors().toStdString();
      closed = stored();
      receipts = writeTerminalReceipts(
          databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo),
          PosServiceDouble::kRestaurantId, pairedTerminalId(), archiveDeliveries);
      ASSERT_EQ(receipts.failure.toStdString(), "");
      ASSERT_TRUE(service_.setFiscalHandoverOrders(receipts.handoverOrders));
      for (const auto& [refund, reference] : receipts.refundReceiptReferences)
        service_.setRefundReceiptReference(refund, reference);

      ASSERT_EQ(screen.start(), QString());
      AWAIT(screen, "shift-badge");
      ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
      sentSinceLastLook();
    }();
    return closed;
  }

  // The hand-over asked for in the workspace and confirmed.
  void askForTheHandover(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cloud-handover"}, kWorkspaceCard,
                                      ControlQuery{"original-cloud-handover-confirm"}));
    CLICK(screen, "original-cloud-handover-confirm", "original-cloud-handover");
  }
  // The killed terminal started again on its file, its workspace open and the hand-over asked
  // for again, up to its release.
  void startAgainAndHandOver(TerminalScreen& screen) {
    ASSERT_EQ(screen.start(), QString());
    AWAIT(screen, "shift-badge");
    ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
    ASSERT_NO_FATAL_FAILURE(awaitTheHandoverReleased(screen));
  }

  // What the service was sent since the last look, the ids in its paths starred.
  QStringList sentWithoutIds() {
    QStringList sent = sentSinceLastLook();
    sent.replaceInStrings(
        QRegularExpression(QStringLiteral("/offline-fiscal-authorizations/[^/]+")),
        QStringLiteral("/offline-fiscal-authorizations/*"));
    sent.replaceInStrings(QRegularExpression(QStringLiteral("/handover/[^/]+/(ack|release)$")),
                          QStringLiteral("/handover/*/\\1"));
    return sent;
  }
  static QStringList handoverRequests(const QStringList& stages) {
    QStringList requests;
    for (const QString& stage : stages)
      requests << QStringLiteral("POST /v2/pos/offline-fiscal-authorizations/*/") + stage;
    return requests;
  }

  // The released day: its rows answered and its actions sent, the seal over the whole journal and
  // the chain's head, and every hand-over stage's body kept as sent, with its receipt.
  // `journal` is the day's rows as answered; the seal ends at `finalOperation` and
  // `finalRecord`, and `cashSyncs` cash payments' own syncs were queued.
  void expectTheDayReleased(const StoredDay& closed, const QStringList& journal,
                            int finalOperation = 13, int finalRecord = 4, int cashSyncs = 2) {
    // The day's rows as they were, each answered and its action marked sent.
    const StoredDay released = stored();
    EXPECT_EQ(released.failure, QString());
    QStringList ingested = closed.records;
    ingested.replaceInStrings(QStringLiteral(" pending"), QStringLiteral(" ingested"));
    EXPECT_EQ(lines(released.records), lines(ingested));
    EXPECT_EQ(lines(released.journal), lines(journal));
    // The cash payments' own syncs are queued once their commands are captured; an action its
    // act sent itself before the day closed stays as it was.
    QStringList sentActions;
    for (const QString& action : closed.queued)
      sentActions << (action.section(u' ', 1, 1) == u"succeeded"
                          ? action
                          : action.section(u' ', 0, 0) + QStringLiteral(" succeeded 1"));
    for (int sync = 0; sync < cashSyncs; ++sync)
      sentActions << QStringLiteral("fiscal.cash.sync succeeded 1");
    EXPECT_EQ(lines(released.queued), lines(sentActions));

    // The seal fixes the whole journal and the chain's head.
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement installation(
        db,
        "SELECT authorization_no, last_business_operation_sequence, last_record_sequence, "
        "last_hash FROM pos_fiscal_installations");
    ASSERT_TRUE(installation.executeStep());
    const QString authorizationNo = text(installation, 0);
    SQLite::Statement sealRow(
        db,
        "SELECT business_seal_json FROM pos_fiscal_authorization_requests WHERE "
        "authorization_no = ?");
    sealRow.bind(1, authorizationNo.toStdString());
    ASSERT_TRUE(sealRow.executeStep());
    const auto seal = nlohmann::json::parse(sealRow.getColumn(0).getString());
    EXPECT_EQ(seal.at("final_operation_sequence"), finalOperation);
    EXPECT_EQ(seal.at("final_operation_sequence"), installation.getColumn(1).getInt64());
    EXPECT_EQ(seal.at("final_fiscal_sequence"), finalRecord);
    EXPECT_EQ(seal.at("final_fiscal_sequence"), installation.getColumn(2).getInt64());
    EXPECT_EQ(seal.at("final_fiscal_hash"), installation.getColumn(3).getString());

    // The hand-over kept every stage's body, as sent, and its receipt.
    SQLite::Statement handover(
        db,
        "SELECT payload_json FROM pos_local_queue_items WHERE queue_type != 'sync_action' AND "
        "json_valid(payload_json) AND json_extract(payload_json, '$.prepare_key') IS NOT NULL");
    ASSERT_TRUE(handover.executeStep());
    const auto kept = nlohmann::json::parse(handover.getColumn(0).getString());
    EXPECT_FALSE(handover.executeStep());
    const QString base = QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + authorizationNo;
    const auto sentTo = [&](const QString& tail) {
      QList<PosDoubleRequest> sent;
      for (const PosDoubleRequest& request : service_.requests())
        if (request.method == "POST" && request.path.startsWith(base) &&
            request.path.endsWith(tail))
          sent << request;
      return sent;
    };
    for (const char* stage : {"prepare", "ack", "release"}) {
      SCOPED_TRACE(stage);
      const std::string name(stage);
      const QList<PosDoubleRequest> sent =
          sentTo(name == "prepare" ? QStringLiteral("/handover/prepare")
                                   : u'/' + QString::fromStdString(name));
      ASSERT_FALSE(sent.isEmpty());
      EXPECT_EQ(nlohmann::json::parse(sent.first().body.toStdString()), kept.at(name + "_body"));
      EXPECT_FALSE(kept.at(name + "_receipt").is_null());
    }
    const auto sealSent =
        nlohmann::json::parse(sentTo(QStringLiteral("/seal")).first().body.toStdString());
    EXPECT_EQ(sealSent.at("final_operation_sequence"), finalOperation);
    EXPECT_EQ(sealSent.at("final_fiscal_hash"), seal.at("final_fiscal_hash"));

    // The chain proven again whole, up to the head the seal fixed.
    const TerminalChainAudit audit = auditTerminalChain(
        databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo));
    EXPECT_EQ(audit.failure, QString());
    EXPECT_EQ(audit.records, finalRecord);
  }
};

TEST_F(FiscalDayTerminal, OneCashiersDayIsStoredPrintedAndSentAfterEachStep) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(wholeDay(terminal));
  TerminalScreen& screen = *terminal;

  // The hand-over is asked for and refused, sending nothing: every order, payment and refund of
  // the day waits for its service receipt, which this build's sync cannot obtain.
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cloud-handover"}, kWorkspaceCard,
                                    ControlQuery{"original-cloud-handover-confirm"}));
  QTest::qWait(500);
  shoot(screen, "04-handover-asked");
  CLICK(screen, "original-cloud-handover-confirm", "original-cloud-handover");
  ASSERT_TRUE(scrolledInto(screen, {"original-handover-status", "", "not confirmed complete"},
                           kWorkspaceCard, false))
      << screen.reportText().toStdString();
  ASSERT_TRUE(scrolledInto(screen, {"original-failure", "", "The operation is unconfirmed."},
                           kWorkspaceCard, false))
      << screen.reportText().toStdString();
  shoot(screen, "05-handover-refused");
  const StoredDay after = stored();
  EXPECT_EQ(lines(after.journal), lines(seen_.journal));
  EXPECT_EQ(lines(after.queued), lines(seen_.queued));
  EXPECT_EQ(lines(sentSinceLastLook()), "");
}

// The day's queued actions answered as the service answers them, written into the stopped
// terminal's file before the seal: started again, the terminal hands its closed day over through
// the seal of its whole journal and chain head, the service's closure and the three hand-over
// stages, each request sent once, and shows the day released to the cloud.
TEST_F(FiscalDayTerminal, TheDaysReceiptsWrittenItsHandoverIsSealedAndReleased) {
  std::unique_ptr<TerminalScreen> terminal;
  TerminalReceipts receipts;
  const StoredDay closed = dayClosedWithItsReceipts(terminal, receipts, false);
  ASSERT_FALSE(HasFatalFailure());
  TerminalScreen& screen = *terminal;
  // The refund accepted, its delivery's decision is archived at the service from the workspace.
  const QString dialog = QStringLiteral("original-cash-delivery-dialog");
  const ControlQuery card{"pos-modal-card", dialog};
  ASSERT_NO_FATAL_FAILURE(
      tapWithin(screen, {"original-cash-archive-source-*"}, kWorkspaceCard, ControlQuery{dialog}));
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cash-archive-upload", dialog}, card));
  ASSERT_TRUE(scrolledInto(
      screen, {"original-cash-archive-status", dialog, "Original delivery decision archived"}, card,
      false))
      << screen.reportText().toStdString() << requestLog().toStdString()
      << screen.errors().toStdString();
  shoot(screen, "05-delivery-archived");
  ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  QStringList archived = sentSinceLastLook();
  archived.replaceInStrings(QRegularExpression(QStringLiteral("/[^/]+/cash-delivery-archives/.*")),
                            QStringLiteral("/*/cash-delivery-archives/*"));
  EXPECT_EQ(lines(archived), "POST /v2/pos/fiscal-installations/*/cash-delivery-archives/*");
  ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
  ASSERT_NO_FATAL_FAILURE(awaitTheHandoverReleased(screen));
  QTest::qWait(500);
  shoot(screen, "06-handover-released");
  // Only the closure and the hand-over reached the service.
  EXPECT_EQ(lines(sentWithoutIds()),
            lines(handoverRequests({"seal", "return-inventory", "handover/prepare",
                                    "handover/*/ack", "handover/*/release"})));
  ASSERT_NO_FATAL_FAILURE(expectTheDayReleased(closed, receipts.written));
}

// A second sale refunded, its cash hand-over started and left unknown, and reviewed by a
// supervisor, another employee, who obtains the authorization the service signs and confirms it
// with a reason. The service's answers written but that refund's, the supervisor carries it and
// archives its decision before the seal, and the day is sealed over the whole journal and
// released: each of those requests reaches the double once.
TEST_F(FiscalDayTerminal, AnUnknownDeliveryClosedByASupervisorIsCarriedBeforeTheSeal) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_FALSE(dayUpToTheRefund(terminal).isEmpty());
  TerminalScreen& screen = *terminal;
  const auto& day = theDay();
  ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[4].first, day[4].second));
  ASSERT_NO_FATAL_FAILURE(handTheRefundBack(screen));
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[5].first, day[5].second));
  const auto j = journalRow;
  const auto queued = queuedAction;

  const QString second = orderOfOneUpToItsCash(screen);
  ASSERT_FALSE(second.isEmpty());
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  AWAIT(screen, "original-refund-" + second, "original-business-workspace");
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "second sale",
      {{j(13, "order.create"), j(14, "order.ready"), j(15, "order.complete"),
        j(16, "payment.cash")},
       {"5 issue R/4 pending"},
       {queued("order.source"), queued("order.fulfillment"), queued("order.fulfillment")},
       {"confirmed 3"},
       {"\\|Factura simplificada \\(F2\\)\\|\n\\|Número +R/4\\|\n\\|TOTAL +8,50 EUR\\|"}}));
  ASSERT_NO_FATAL_FAILURE(refundAndStartHandingBack(screen, second));
  shoot(screen, "07-delivery-left-unknown");
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "second refund, its delivery left unknown",
                 {{j(17, "refund.cash")},
                  {"6 issue C/2 pending"},
                  {queued("cash.refund")},
                  {"confirmed 3", "unknown 2"},
                  {"\\|Factura rectificativa \\(R5\\)\\|\n\\|Número +C/2\\|\n\\|Rectifica: R/4\\|\n"
                   "\\|TOTAL +-8,50 EUR\\|"}}));

  // The supervisor finds it pending under the cashier's number and confirms it with a reason.
  ASSERT_NO_FATAL_FAILURE(signInTheSupervisor(screen));
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  const auto pending = screen.await(
      {"supervisor-recovery-source-title-*", "supervisor-cash-delivery-dialog"}, 30000);
  ASSERT_TRUE(pending) << screen.reportText().toStdString();
  const QString key = pending->name.mid(QStringLiteral("supervisor-recovery-source-title-").size());
  // The cashier's confirmed delivery is not among them.
  EXPECT_EQ(
      screen.all({"supervisor-recovery-source-title-*", "supervisor-cash-delivery-dialog"}).size(),
      1);
  AWAIT(screen, "supervisor-recovery-source-line-" + key, "supervisor-cash-delivery-dialog",
        PosServiceDouble::kStaffNo);
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-source-" + key));
  AWAIT(screen, "supervisor-recovery-refund", "supervisor-cash-delivery-dialog");
  const qsizetype beforeTheAuthorization = service_.requests().size();
  ASSERT_NO_FATAL_FAILURE(obtainTheRecoveryAuthorization(screen));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-reason"));
  ASSERT_TRUE(screen.type("Counted back at the till"));
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-recovery-reason", "Counted back at the till"));
  ASSERT_NO_FATAL_FAILURE(attestInReconciliation(screen));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-confirm"));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-source-" + key));
  shoot(screen, "08-supervisor-confirmed");
  ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));
  // The authorization, signed at the service, is the one request of the review.
  const QList<PosDoubleRequest> authorizations =
      sentTo(beforeTheAuthorization, "POST",
             QStringLiteral("/v2/pos/cash-delivery-recovery-authorizations"));
  EXPECT_EQ(authorizations.size(), 1) << requestLog().toStdString();
  EXPECT_EQ(lines(sentSinceLastLook()), "POST /v2/pos/cash-delivery-recovery-authorizations");
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "supervisor confirmed", {{}, {}, {}, {"confirmed 3", "confirmed 3"}, {}}));

  // The cashier back closes her shift: the drawer as if both refunds were handed back.
  ASSERT_NO_FATAL_FAILURE(signOut(screen));
  ASSERT_NO_FATAL_FAILURE(
      signInAs(screen, PosServiceDouble::kStaffNo, PosServiceDouble::kStaffPin));
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  // Her delivery records show after the workspace opens and move the shift's controls down: a tap
  // before them lands on a record.
  AWAIT(screen, "original-cash-archive-source-*");
  ASSERT_NO_FATAL_FAILURE(closeTheShift(screen));
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "shift closed",
      {{j(18, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3", "confirmed 3"}, {}}));

  // Stopped, the service's answers written up to the supervised refund, which the terminal
  // carries itself; the shift's close waits behind it. The double holds the sales' ingestions
  // its booking quotes.
  ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
  ASSERT_TRUE(screen.close()) << screen.errors().toStdString();
  const StoredDay closed = stored();
  const TerminalReceipts receipts = writeTerminalReceipts(
      databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo),
      PosServiceDouble::kRestaurantId, pairedTerminalId(), true, true, {key});
  ASSERT_EQ(receipts.failure.toStdString(), "");
  QStringList written = {"1 shift.open shift_imported",
                         "2 order.create source_accepted",
                         "3 order.void_item mutation_accepted",
                         "4 order.ready fulfillment_accepted",
                         "5 order.complete fulfillment_accepted",
                         "6 payment.cash ingested",
                         "7 order.create source_accepted",
                         "8 payment.cash ingested",
                         "9 order.ready fulfillment_accepted",
                         "10 order.complete fulfillment_accepted",
                         "11 payment.cash ingested",
                         "12 refund.cash ingested",
                         "13 order.create source_accepted",
                         "14 order.ready fulfillment_accepted",
                         "15 order.complete fulfillment_accepted",
                         "16 payment.cash ingested",
                         "17 refund.cash pending_final_ingestion",
                         "18 shift.close pending_final_ingestion"};
  EXPECT_EQ(lines(receipts.written), lines(written));
  ASSERT_TRUE(service_.setFiscalHandoverOrders(receipts.handoverOrders));
  for (const auto& [refund, reference] : receipts.refundReceiptReferences)
    service_.setRefundReceiptReference(refund, reference);
  for (const auto& [record, receipt] : receipts.ingestedSales)
    service_.setReplacementReceipt(QStringLiteral("ingested"), record, receipt.toUtf8());
  ASSERT_EQ(screen.start(), QString());
  AWAIT(screen, "shift-badge");
  sentSinceLastLook();

  // The supervisor carries the refund from the reconciled record, then archives its decision.
  ASSERT_NO_FATAL_FAILURE(signOut(screen));
  ASSERT_NO_FATAL_FAILURE(
      signInAs(screen, PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin));
  const qsizetype restarted = service_.requests().size();
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-refund-sync", {}, true));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-refund-sync"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return sentTo(restarted, "POST", QStringLiteral("/ingest-refund")).size() == 1; },
      60000))
      << requestLog().toStdString() << screen.errors().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-upload", {}, true));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-upload"));
  const auto archiveNo =
      scrolledInto(screen, {"supervisor-archive-receipt", "supervisor-cash-delivery-dialog"},
                   kReconciliationCard, false);
  ASSERT_TRUE(archiveNo) << screen.reportText().toStdString() << requestLog().toStdString();
  shoot(screen, "09-refund-carried-and-archived");
  ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));
  // Each request once, under the keys and with the bodies the terminal's file holds.
  for (const char* ending :
       {"/original-records", "/offline-sync-batches", "/operations", "/ingest-refund"})
    EXPECT_EQ(sentTo(restarted, "POST", QString::fromLatin1(ending)).size(), 1)
        << ending << "\n"
        << requestLog().toStdString();
  const QList<PosDoubleRequest> archives =
      sentTo(restarted, "POST", QStringLiteral("/cash-delivery-archives/") + key);
  ASSERT_EQ(archives.size(), 1) << requestLog().toStdString();
  {
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement refund(
        db, "SELECT network_request_json FROM pos_business_operations WHERE operation_key = ?");
    refund.bind(1, key.toStdString());
    ASSERT_TRUE(refund.executeStep());
    const auto command = nlohmann::json::parse(refund.getColumn(0).getString());
    const PosDoubleRequest batch =
        sentTo(restarted, "POST", QStringLiteral("/offline-sync-batches")).value(0);
    EXPECT_EQ(batch.header("Idempotency-Key").toStdString(), command.at("batch_key"));
    EXPECT_EQ(nlohmann::json::parse(batch.body.toStdString()), command.at("batch_body"));
    EXPECT_EQ(sentTo(restarted, "POST", QStringLiteral("/ingest-refund"))
                  .value(0)
                  .header("Idempotency-Key")
                  .toStdString(),
              command.at("operation_key"));
    SQLite::Statement delivery(db,
                               "SELECT state, revision, archive_command_json FROM "
                               "pos_cash_delivery_actions WHERE refund_operation_key = ?");
    delivery.bind(1, key.toStdString());
    ASSERT_TRUE(delivery.executeStep());
    EXPECT_EQ(delivery.getColumn(0).getString(), "confirmed");
    EXPECT_EQ(delivery.getColumn(1).getInt(), 3);
    const auto archiveCommand = nlohmann::json::parse(delivery.getColumn(2).getString());
    EXPECT_EQ(archives[0].header("Idempotency-Key").toStdString(),
              archiveCommand.at("idempotency_key"));
    EXPECT_EQ(nlohmann::json::parse(archives[0].body.toStdString()), archiveCommand.at("body"));
  }
  sentSinceLastLook();

  // Stopped again, the shift's close is answered behind its carried refund.
  ASSERT_TRUE(screen.close()) << screen.errors().toStdString();
  const TerminalReceipts rest = writeTerminalReceipts(
      databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo),
      PosServiceDouble::kRestaurantId, pairedTerminalId());
  ASSERT_EQ(rest.failure.toStdString(), "");
  written.replace(16, QStringLiteral("17 refund.cash ingested"));
  written.replace(17, QStringLiteral("18 shift.close shift_imported"));
  EXPECT_EQ(lines(rest.written), lines(written));
  ASSERT_EQ(screen.start(), QString());
  AWAIT(screen, "shift-badge");
  sentSinceLastLook();

  // The cashier asks for the hand-over: sealed over all eighteen rows and released.
  ASSERT_NO_FATAL_FAILURE(signOut(screen));
  ASSERT_NO_FATAL_FAILURE(
      signInAs(screen, PosServiceDouble::kStaffNo, PosServiceDouble::kStaffPin));
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  // The archived decisions are listed above it as they are read: a tap while they move lands on
  // the shift's entry.
  ASSERT_NO_FATAL_FAILURE(awaitSteady(screen, {"original-cloud-handover"}));
  ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
  ASSERT_NO_FATAL_FAILURE(awaitTheHandoverReleased(screen));
  QTest::qWait(500);
  shoot(screen, "10-handover-released");
  EXPECT_EQ(lines(sentWithoutIds()),
            lines(handoverRequests({"seal", "return-inventory", "handover/prepare",
                                    "handover/*/ack", "handover/*/release"})));
  ASSERT_NO_FATAL_FAILURE(expectTheDayReleased(closed, written, 18, 6, 3));
}

// Killed while the core prepares the seal, the terminal starts again with no seal kept and
// nothing sent; asked again, the hand-over ends released as without the crash, each request sent
// once.
TEST_F(FiscalDayTerminal, AKillWhileTheSealIsPreparedEndsInTheSameReleasedHandover) {
  std::unique_ptr<TerminalScreen> terminal;
  TerminalReceipts receipts;
  const StoredDay closed = dayClosedWithItsReceipts(terminal, receipts);
  ASSERT_FALSE(HasFatalFailure());
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(scriptCore(QStringLiteral("hold advanceOfflineBusinessSeal")));
  ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
  ASSERT_NO_FATAL_FAILURE(awaitCoreHeld(QStringLiteral("advanceOfflineBusinessSeal")));
  screen.kill();
  forgetCoreScripts();
  EXPECT_EQ(lines(sentWithoutIds()), "");

  ASSERT_NO_FATAL_FAILURE(startAgainAndHandOver(screen));
  EXPECT_EQ(lines(sentWithoutIds()),
            lines(handoverRequests({"seal", "return-inventory", "handover/prepare",
                                    "handover/*/ack", "handover/*/release"})));
  ASSERT_NO_FATAL_FAILURE(expectTheDayReleased(closed, receipts.written));
}

// Killed after the service took the hand-over's acknowledgement but before its answer came, the
// terminal starts again and, asked again, sends that stage once more under its key with the same
// body, then releases: one hand-over, released as without the crash.
TEST_F(FiscalDayTerminal, AKillBetweenTwoHandoverStagesResumesToOneReleasedHandover) {
  std::unique_ptr<TerminalScreen> terminal;
  TerminalReceipts receipts;
  const StoredDay closed = dayClosedWithItsReceipts(terminal, receipts);
  ASSERT_FALSE(HasFatalFailure());
  TerminalScreen& screen = *terminal;
  service_.scriptFaultMatching("POST", QStringLiteral(".*/handover/[^/]+/ack"),
                               PosDoubleFault::actThenHold());
  ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 1; }, 60000))
      << requestLog().toStdString() << screen.errors().toStdString();
  screen.kill();
  service_.clearFaults();
  service_.releaseHeld();
  EXPECT_EQ(
      lines(sentWithoutIds()),
      lines(handoverRequests({"seal", "return-inventory", "handover/prepare", "handover/*/ack"})));

  ASSERT_NO_FATAL_FAILURE(startAgainAndHandOver(screen));
  EXPECT_EQ(lines(sentWithoutIds()),
            lines(handoverRequests({"handover/*/ack", "handover/*/release"})));
  // The acknowledgement sent again is the same request.
  QList<PosDoubleRequest> acks;
  for (const PosDoubleRequest& request : service_.requests())
    if (request.method == "POST" && request.path.endsWith(QStringLiteral("/ack"))) acks << request;
  ASSERT_EQ(acks.size(), 2);
  EXPECT_EQ(acks[0].path, acks[1].path);
  EXPECT_EQ(acks[0].body, acks[1].body);
  EXPECT_EQ(acks[0].header("Idempotency-Key"), acks[1].header("Idempotency-Key"));
  ASSERT_NO_FATAL_FAILURE(expectTheDayReleased(closed, receipts.written));
}

// Killed between the refund's commit and its sync, the terminal starts again on the same file
// and double: nothing of the day is lost, doubled or printed again, and the rest of the day ends
// as it does without the crash.
TEST_F(FiscalDayTerminal, AKillBetweenTheRefundsCommitAndItsSyncEndsTheDayTheSame) {
  std::unique_ptr<TerminalScreen> terminal;
  const QString sale = dayUpToTheRefund(terminal);
  ASSERT_FALSE(sale.isEmpty());
  TerminalScreen& screen = *terminal;
  // The refund's delivery dialog shows once its refund is committed; its sync is queued.
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[4].first, theDay()[4].second));
  const QStringList printed = receiptsWithoutTheirMoment();
  screen.kill();

  ASSERT_EQ(screen.start(), QString());
  // The cashier's session outlives the crash: the terminal comes back signed in.
  AWAIT(screen, "shift-badge");
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_TRUE(scrolledInto(screen, {"original-cash-delivery-refund-*"}, kWorkspaceCard))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  const StoredDay restarted = stored();
  EXPECT_EQ(restarted.failure, QString());
  EXPECT_EQ(lines(restarted.journal), lines(seen_.journal));
  EXPECT_EQ(lines(restarted.records), lines(seen_.records));
  EXPECT_EQ(lines(restarted.queued), lines(seen_.queued));
  EXPECT_EQ(lines(restarted.deliveries), lines(seen_.deliveries));
  EXPECT_EQ(lines(sentSinceLastLook()), "");
  ASSERT_NO_FATAL_FAILURE(dayFromTheDelivery(screen));
  // Printed once each, as without the crash.
  EXPECT_EQ(lines(receiptsWithoutTheirMoment()), lines(printed));
}

// Killed inside the cash sale's commit, with the core preparing its record, the terminal starts
// again on the same file and double with nothing of the sale stored, numbered or printed: the
// cashier takes the cash again, and the day ends as it does without the crash.
TEST_F(FiscalDayTerminal, AKillInsideTheCashSalesCommitLeavesNothingOfItAndEndsTheDayTheSame) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal));
  TerminalScreen& screen = *terminal;
  const auto& day = theDay();
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[0].first, day[0].second));
  const QString sale = orderUpToItsCash(screen);
  ASSERT_FALSE(sale.isEmpty());
  // The order's acts are stored; its cash is not.
  const StoredDay beforeTheCash = stored();
  ASSERT_EQ(beforeTheCash.journal.size(), 5) << lines(beforeTheCash.journal);
  ASSERT_NO_FATAL_FAILURE(scriptCore(QStringLiteral("hold prepareRecord")));
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen, /*awaitGone=*/false));
  ASSERT_NO_FATAL_FAILURE(awaitCoreHeld(QStringLiteral("prepareRecord")));
  screen.kill();
  forgetCoreScripts();

  ASSERT_EQ(screen.start(), QString());
  AWAIT(screen, "shift-badge");
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_TRUE(scrolledInto(screen, {"original-cash-" + sale}, kWorkspaceCard))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  const StoredDay restarted = stored();
  EXPECT_EQ(restarted.failure, QString());
  EXPECT_EQ(lines(restarted.journal), lines(beforeTheCash.journal));
  EXPECT_EQ(lines(restarted.records), lines(beforeTheCash.records));
  EXPECT_EQ(lines(restarted.queued), lines(beforeTheCash.queued));
  EXPECT_EQ(jobsOf("receipt").size(), 0);
  EXPECT_EQ(lines(sentSinceLastLook()), "");

  // The cash taken again is the sale's first: the record numbered R/1, printed once.
  ASSERT_NO_FATAL_FAILURE(tenderTheAmountDue(screen, sale));
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  AWAIT(screen, "original-refund-" + sale, "original-business-workspace");
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[1].first, day[1].second));
  ASSERT_NO_FATAL_FAILURE(dayFromTheAdvanceToTheRefund(screen, sale));
  ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, day[4].first, day[4].second));
  ASSERT_NO_FATAL_FAILURE(dayFromTheDelivery(screen));
}

// A prepaid order's second advance refunded in cash, its cash handed back and confirmed: the order
// keeps its first advance and settles finally with what is left, and the shift closes with the
// drawer as without the second advance.
TEST_F(FiscalDayTerminal, ASecondAdvanceRefundedInCashLeavesTheOrderToSettleWithWhatIsLeft) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal));
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[0].first, theDay()[0].second));
  const auto j = journalRow;
  const auto queued = queuedAction;
  const QString invoice = QStringLiteral("\\|Factura simplificada \\(F2\\)\\|");

  const QString no = prepayAnOrder(screen);
  ASSERT_FALSE(no.isEmpty());
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, "first advance",
                                     {{j(2, "order.create"), j(3, "payment.cash")},
                                      {"1 issue R/1 pending"},
                                      {queued("order.source")},
                                      {},
                                      {invoice + "\n\\|Número +R/1\\|\n\\|TOTAL +2,00 EUR\\|"}}));
  const QList<ScreenControl> firstRefunds = screen.all({"original-advance-refund-*"});
  ASSERT_EQ(firstRefunds.size(), 1);
  ASSERT_NO_FATAL_FAILURE(payAnAdvance(screen, no, "1", "3.00"));
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, "second advance",
                                     {{j(4, "payment.cash")},
                                      {"2 issue R/2 pending"},
                                      {},
                                      {},
                                      {invoice + "\n\\|Número +R/2\\|\n\\|TOTAL +1,00 EUR\\|"}}));

  // The second advance's refund: the one the order did not offer before it.
  QString second;
  for (const ScreenControl& button : screen.all({"original-advance-refund-*"}))
    if (button.name != firstRefunds.front().name) second = button.name;
  ASSERT_FALSE(second.isEmpty()) << screen.reportText().toStdString();
  const QString dialog = QStringLiteral("original-advance-refund-dialog");
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {second}, kWorkspaceCard, ControlQuery{dialog}));
  CLICK(screen, "original-advance-refund-meal", dialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "1"));
  CLICK(screen, "original-advance-refund-quote", dialog);
  AWAIT(screen, "original-advance-refund-total", dialog, "1.00");
  ASSERT_NO_FATAL_FAILURE(
      confirmWithReason(screen, dialog, "original-advance-refund", "Guest cancelled"));
  if (!screen.all({"original-cash-delivery-dialog"}).isEmpty()) {
    ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  }
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "advance refunded",
                 {{j(5, "refund.cash")},
                  {"3 issue C/1 pending"},
                  {queued("cash.refund")},
                  {"not_started 1"},
                  {"\\|Factura rectificativa \\(R5\\)\\|\n\\|Número +C/1\\|\n\\|Rectifica: "
                   "R/2\\|\n\\|TOTAL +-1,00 EUR\\|"}}));
  ASSERT_NO_FATAL_FAILURE(
      handTheRefundBack(screen, QStringLiteral("original-cash-delivery-advance-refund-*")));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "its delivery confirmed", {{}, {}, {}, {"confirmed 3"}, {}}));
  AWAIT(screen, "original-advance-paid-" + no, "original-business-workspace", "3.00");
  AWAIT(screen, "original-refunded-" + no, "original-business-workspace", "1.00");
  shoot(screen, "06-advance-refund-delivered");

  // What is left of the order after its first advance and the refunded second one.
  ASSERT_NO_FATAL_FAILURE(settleFinally(screen, no));
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "final settlement",
      {{j(6, "order.ready"), j(7, "order.complete"), j(8, "payment.cash")},
       {"4 issue R/3 pending"},
       {queued("order.fulfillment"), queued("order.fulfillment"), queued("cash.final-prepayment")},
       {"confirmed 3"},
       {invoice + "\n\\|Número +R/3\\|\n\\|TOTAL +6,50 EUR\\|"}}));
  ASSERT_NO_FATAL_FAILURE(closeTheShift(screen));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "shift closed",
                 {{j(9, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}));
}

// A prepaid order of two dishes reduced by a prepaid consumption adjustment: the first dish
// dropped for a reason, its share of the advance refunded in cash and handed back, the reduction
// applied and the order settled at zero balance; its cashier closes her shift. A second cashier,
// with a grant of his own, opens the next shift and settles a prepaid order of his with cash. The
// journal holds both employees' settlements, each under its own staff number.
TEST_F(FiscalDayTerminal, APrepaidOrderReducedByAnAdjustmentThenASecondCashiersSettlement) {
  // The reduction's application is checked against its refund's delivery time, taken from the
  // terminal's wall clock: the grant's time runs beside it, as on a device.
  service_.setFiscalAuthorizationsConfirmedNow(true);
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal, {}, /*twoDishes=*/true));
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[0].first, theDay()[0].second));
  const auto j = journalRow;
  const auto queued = queuedAction;
  const QString invoice = QStringLiteral("\\|Factura simplificada \\(F2\\)\\|");

  // 8.50 + 4.50, prepaid whole with 20.
  const QString no = newOrderOf(screen, {"Garlic prawns", "Patatas bravas"});
  ASSERT_FALSE(no.isEmpty());
  AWAIT(screen, "original-order-amount-" + no, "original-business-workspace", "13.00");
  ASSERT_NO_FATAL_FAILURE(payAnAdvance(screen, no, "13", "13.00", QStringLiteral("20")));
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "advance",
      {{j(2, "order.create"), j(3, "payment.cash")},
       {"1 issue R/1 pending"},
       {queued("order.source")},
       {},
       {invoice + "\n\\|Número +R/1\\|\n\\|Garlic prawns\\|\n\\|Cantidad: 1 · total línea +8,50 "
                  "EUR\\|\n\\|Patatas bravas\\|\n\\|Cantidad: 1 · total línea +4,50 EUR\\|\n"
                  "\\|Base imponible +11,82 EUR\\|\n\\|IVA 10.00 % +1,18 EUR\\|\n"
                  "\\|TOTAL +13,00 EUR\\|"}}));

  // The refund of the dropped dish is a credit note of the advance's invoice.
  const QString legKey = reduceByTheFirstDish(screen, no);
  ASSERT_FALSE(legKey.isEmpty());
  shoot(screen, "12-reduction-refunded");
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "reduction refunded",
      {{j(4, "refund.cash")},
       {"2 issue C/1 pending"},
       {queued("cash.refund")},
       {"not_started 1"},
       {"\\|Factura rectificativa \\(R5\\)\\|\n\\|Número +C/1\\|\n\\|Rectifica: R/1\\|\n"
        "\\|Garlic prawns\\|\n\\|Cantidad: 1 · total línea +-8,50 EUR\\|\n"
        "\\|Base imponible +-7,73 EUR\\|\n\\|IVA 10.00 % +-0,77 EUR\\|\n\\|TOTAL +-8,50 EUR\\|"}}));
  {
    // The intent prepared before the refund, kept open until the reduction is applied.
    const auto intent = controlOf("prepaid-consumption-adjustment.v1", no, "uncertain",
                                  QStringLiteral("prepaid-adjustment-v1:"));
    ASSERT_TRUE(intent.is_object());
    EXPECT_EQ(intent.at("version"), 1);
    const auto inner = nlohmann::json::parse(intent.at("intent_json").get<std::string>());
    EXPECT_EQ(inner.at("staff_no"), PosServiceDouble::kStaffNo);
    const auto request = nlohmann::json::parse(inner.at("request_json").get<std::string>());
    EXPECT_EQ(request.size(), 15u) << request.dump();
    EXPECT_EQ(request.at("version"), 1);
    EXPECT_EQ(request.at("order_no"), no.toStdString());
    EXPECT_EQ(request.at("reason"), "Prawns sold out");
    EXPECT_EQ(request.at("source_sequence_upper"), 3);
    EXPECT_EQ(request.at("expected_order_version"), 1);
    EXPECT_EQ(request.at("expected_content_revision"), 1);
    ASSERT_EQ(request.at("void_lines").size(), 1u);
    EXPECT_EQ(request.at("void_lines")[0].at("quantity"), 1);
    ASSERT_EQ(request.at("refund_commands").size(), 1u);
    EXPECT_EQ(request.at("refund_commands")[0].at("operation_key"), legKey.toStdString());
    const auto plan = nlohmann::json::parse(intent.at("plan_json").get<std::string>());
    EXPECT_EQ(plan.at("financial").at("refunds")[0].at("plan").at("meal_amount_minor"), 850);
    // The refund row is the reduction's leg of the advance.
    const auto leg = journalFacts(4);
    EXPECT_EQ(leg.size(), 24u) << leg.dump();
    EXPECT_EQ(leg.value("refund_kind", ""), "advance_consumption_adjustment") << leg.dump();
    EXPECT_TRUE(leg.contains("consumption_adjustment_refund")) << leg.dump();
  }

  // The leg's cash handed back, the reduction is applied from the same button.
  ASSERT_NO_FATAL_FAILURE(handTheRefundBack(screen, "original-cash-delivery-" + legKey));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "its delivery confirmed", {{}, {}, {}, {"confirmed 3"}, {}}));
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-prepaid-reduction-" + no}, kWorkspaceCard));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "reduction applied",
                 {{j(5, "order.void_item")}, {}, {queued("order.mutation")}, {"confirmed 3"}, {}}));
  AWAIT(screen, "original-order-amount-" + no, "original-business-workspace", "4.50");
  AWAIT(screen, "original-refunded-" + no, "original-business-workspace", "8.50");
  shoot(screen, "13-reduction-applied");
  EXPECT_TRUE(journalFacts(5).contains("prepaid_consumption_adjustment")) << journalFacts(5).dump();
  controlOf("prepaid-consumption-adjustment.v1", no, "succeeded",
            QStringLiteral("prepaid-adjustment-v1:"));

  // What was paid less the refund covers the 4.50 left: no new invoice.
  ASSERT_NO_FATAL_FAILURE(settleAtZero(screen, no));
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "settled at zero balance",
      {{j(6, "order.ready"), j(7, "order.complete"), j(8, "prepayment.apply")},
       {},
       {queued("order.fulfillment"), queued("order.fulfillment"), queued("cash.final-prepayment")},
       {"confirmed 3"},
       {}}));
  AWAIT(screen, "original-advance-note-" + no, "original-business-workspace",
        "Advances have been applied");
  shoot(screen, "15-settled");
  {
    const auto intent = controlOf("original_cash_final_prepayment_control_v1", no, "succeeded",
                                  QStringLiteral("cash-final-prepayment-v1:"));
    ASSERT_TRUE(intent.is_object());
    EXPECT_EQ(intent.at("staff_no"), PosServiceDouble::kStaffNo);
    EXPECT_TRUE(intent.at("tender").is_null());
    const auto request = nlohmann::json::parse(intent.at("request_json").get<std::string>());
    EXPECT_EQ(request.at("amount_minor"), 0);
    EXPECT_EQ(request.at("collection_kind"), "final_consumption");
  }
  // The drawer: 100 + 13 taken, 8.50 handed back.
  ASSERT_NO_FATAL_FAILURE(closeTheShift(screen, "104.5", "104.50"));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "shift closed",
                 {{j(9, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}));

  // The second cashier signs in on the same till, is granted his own authority and sells.
  ASSERT_NO_FATAL_FAILURE(theSecondCashierSignsInUnderHisOwnGrant(screen));
  sentSinceLastLook();
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  // Her records are hers: his workspace starts empty.
  AWAIT(screen, "original-empty", "original-business-workspace");
  ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "50"));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "second shift opened",
                 {{j(10, "shift.open")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}));
  const QString second = prepayAnOrder(screen);
  ASSERT_FALSE(second.isEmpty());
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, "second advance",
                                     {{j(11, "order.create"), j(12, "payment.cash")},
                                      {"3 issue R/2 pending"},
                                      {queued("order.source")},
                                      {"confirmed 3"},
                                      {invoice + "\n\\|Número +R/2\\|\n\\|TOTAL +2,00 EUR\\|"}}));
  ASSERT_NO_FATAL_FAILURE(settleFinally(screen, second));
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "second settlement",
      {{j(13, "order.ready"), j(14, "order.complete"), j(15, "payment.cash")},
       {"4 issue R/3 pending"},
       {queued("order.fulfillment"), queued("order.fulfillment"), queued("cash.final-prepayment")},
       {"confirmed 3"},
       {invoice + "\n\\|Número +R/3\\|\n\\|Base imponible +5,91 EUR\\|\n\\|IVA 10.00 % +0,59 "
                  "EUR\\|\n\\|TOTAL +6,50 EUR\\|"}}));
  {
    const auto intent = controlOf("original_cash_final_prepayment_control_v1", second, "succeeded",
                                  QStringLiteral("cash-final-prepayment-v1:"));
    ASSERT_TRUE(intent.is_object());
    EXPECT_EQ(intent.at("staff_no"), PosServiceDouble::kManagerStaffNo);
    const auto request = nlohmann::json::parse(intent.at("request_json").get<std::string>());
    EXPECT_EQ(request.at("amount_minor"), 650);
    EXPECT_EQ(intent.at("tender").at("tendered_minor"), 650);
    EXPECT_EQ(intent.at("tender").at("change_minor"), 0);
  }
  // His drawer: 50 + 2 + 6.50.
  ASSERT_NO_FATAL_FAILURE(closeTheShift(screen, "58.5", "58.50"));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "second shift closed",
                 {{j(16, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}));
  shoot(screen, "18-second-closed");
  // Each settlement under its own cashier: hers through her shift's close, his after.
  QStringList staff;
  for (int sequence = 1; sequence <= 16; ++sequence)
    staff << QStringLiteral("%1 %2").arg(sequence).arg(QLatin1String(
        sequence <= 9 ? PosServiceDouble::kStaffNo : PosServiceDouble::kManagerStaffNo));
  EXPECT_EQ(lines(journalStaff()), lines(staff));
  // The zero-balance settlement printed nothing.
  EXPECT_EQ(jobsOf("receipt").size(), 4);
}

// A sale paid in cash with an invoice to a recipient the customer names at the till: the record
// and the printed invoice are the full invoice of that recipient.
TEST_F(FiscalDayTerminal, ACashSaleWithAnInvoiceToARecipientIsStoredAndPrintedAsItsFullInvoice) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal));
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[0].first, theDay()[0].second));
  const QString no = orderOfOneUpToItsCash(screen);
  ASSERT_FALSE(no.isEmpty());
  const QString cash = QStringLiteral("original-cash-dialog");
  CLICK(screen, "fiscal-recipient-card-edit", cash);
  // The switch is ticked on its box, at the left of its row.
  const auto named = screen.await({"fiscal-recipient-named-invoice", "fiscal-recipient-dialog"});
  ASSERT_TRUE(named) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickAt(named->rect.topLeft() + QPoint(10, named->rect.height() / 2)));
  AWAIT(screen, "fiscal-recipient-name", "fiscal-recipient-dialog");
  ASSERT_NO_FATAL_FAILURE(nameTheRecipient(screen));
  AWAIT(screen, "original-cash-invoice-recipient", cash);
  shoot(screen, "07-sale-to-a-recipient");
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  AWAIT(screen, "original-refund-" + no, "original-business-workspace");
  const auto j = journalRow;
  const auto queued = queuedAction;
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "sale to a recipient",
      {{j(2, "order.create"), j(3, "order.ready"), j(4, "order.complete"), j(5, "payment.cash")},
       {"1 issue F/1 pending"},
       {queued("order.source"), queued("order.fulfillment"), queued("order.fulfillment")},
       {},
       {"\\|Factura completa \\(F1\\)\\|\n\\|Número +F/1\\|\n\\|Cliente: Eventos Garcia "
        "S\\.L\\.\\|\n\\|nif: B12345674\\|\n\\|Calle de Alcala 123\\|\n\\|28009\\|\n"
        "\\|Madrid\\|\n\\|Base imponible +7,73 EUR\\|\n\\|IVA 10.00 % +0,77 EUR\\|\n"
        "\\|TOTAL +8,50 EUR\\|"}}));
}

// A simplified invoice of the day replaced by a full invoice at the till: the customer's details
// saved once, then issued after the question; the replacement is journalled and chained as the
// next full invoice, printed only when asked for from the ticket view, and its sync waits queued
// like every original action. The replaced sale is then refunded in cash: the simplified invoice
// corrected and the full invoice taken back by a negative one naming that correction, both
// chained and printed. Before the shift's close the service's own simplified invoice of one of
// its orders is replaced from that order's detail by the next full invoice, chained after them:
// the service qualifies its claim and answers the F3's sync, sent once. The shift closed and the
// service's answers written, the local replacement's among them, the day is sealed over its five
// records and released.
TEST_F(FiscalDayTerminal, ASimplifiedInvoiceReplacedAtTheTillIsJournalledChainedAndSealed) {
  service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                              QStringLiteral("fiscal.update"), true);
  // The service qualifies its claim on its own F2 on the real clock: the grant's time runs
  // beside it, so that the cloud F3 is issued after the claim.
  service_.setFiscalAuthorizationsConfirmedNow(true);
  const QString document = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D09");
  ASSERT_EQ(service_.seedOrder(simplifiedInvoiceOrder(9303, QStringLiteral("A9303"), document)),
            9303);
  ASSERT_TRUE(service_.addCloudInvoiceOriginal(document, simplifiedInvoiceOriginal(document)));
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(registerAndOpenTheShift(terminal, {"fiscal.replace"}));
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, theDay()[0].first, theDay()[0].second));
  const QString no = orderOfOneUpToItsCash(screen);
  ASSERT_FALSE(no.isEmpty());
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  AWAIT(screen, "original-refund-" + no, "original-business-workspace");
  const auto j = journalRow;
  const auto queued = queuedAction;
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "simplified sale",
      {{j(2, "order.create"), j(3, "order.ready"), j(4, "order.complete"), j(5, "payment.cash")},
       {"1 issue R/1 pending"},
       {queued("order.source"), queued("order.fulfillment"), queued("order.fulfillment")},
       {},
       {"\\|Factura simplificada \\(F2\\)\\|\n\\|Número +R/1\\|"}}));

  const QString dialog = QStringLiteral("original-replacement-issue-dialog");
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-replacement-issue-" + no}, kWorkspaceCard,
                                    ControlQuery{dialog}));
  CLICK(screen, "original-replacement-recipient-edit", dialog);
  AWAIT(screen, "fiscal-recipient-name", "fiscal-recipient-dialog");
  ASSERT_NO_FATAL_FAILURE(nameTheRecipient(screen));
  CLICK(screen, "original-replacement-prepare", dialog);
  AWAIT(screen, "original-replacement-prepared", dialog);
  shoot(screen, "08-replacement-prepared");
  CLICK(screen, "original-replacement-recover-issue", dialog);
  CLICK(screen, "original-replacement-issue-confirm");
  ASSERT_TRUE(screen.await({"original-replacement-issued", dialog}, 30000))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  shoot(screen, "09-replacement-issued");
  CLICK(screen, "original-replacement-issue-close", dialog);
  ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, "replacement issued",
                                     {{j(6, "fiscal.replace")},
                                      {"2 issue F/1 pending"},
                                      {"original_fiscal_replacement pending 0"},
                                      {},
                                      {}}));

  // The replaced sale refunded in cash: its F2 corrected by an R5 and its full invoice by a
  // negative one, chained together with the refund, both printed; its cash handed back.
  ASSERT_NO_FATAL_FAILURE(refundUpToItsDelivery(screen, no));
  shoot(screen, "10-replaced-sale-refunded");
  ASSERT_NO_FATAL_FAILURE(expectStep(
      screen, "replaced sale refunded",
      {{j(7, "refund.cash")},
       {"3 issue C/1 pending", "4 issue F/2 pending"},
       {queued("cash.refund")},
       {"not_started 1"},
       {"\\|Factura rectificativa \\(R5\\)\\|\n\\|Número +C/1\\|\n\\|Rectifica: R/1\\|\n"
        "\\|TOTAL +-8,50 EUR\\|",
        "\\|Factura completa en sustitución\\|\n\\|Número +F/2\\|\n\\|Sustituye: C/1\\|\n"
        "\\|TOTAL +-8,50 EUR\\|"}}));
  ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  ASSERT_NO_FATAL_FAILURE(handTheRefundBack(screen));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "replaced sale's cash handed back", {{}, {}, {}, {"confirmed 3"}, {}}));

  // The service's own F2 of another order replaced from its detail by the next full invoice,
  // chained after the day's records; its sync alone is sent, once, and answered.
  ASSERT_NO_FATAL_FAILURE(replaceTheServiceInvoice(screen, QStringLiteral("P-303"), document));
  QStringList cloudSent = sentSinceLastLook();
  cloudSent.replaceInStrings(QRegularExpression(QStringLiteral("/offline-sync-batches/[0-9]+/")),
                             QStringLiteral("/offline-sync-batches/*/"));
  cloudSent.replaceInStrings(QRegularExpression(QStringLiteral("/operations/[^/]+/")),
                             QStringLiteral("/operations/*/"));
  const QString sources = QStringLiteral("POST /v2/pos/fiscal-documents/") + document +
                          QStringLiteral("/replacement-sources/");
  // The F3's sync carries its record, then its batch, operation and import.
  EXPECT_EQ(
      lines(cloudSent),
      lines({sources + "prepare", sources + "commands/lookup", sources + "qualify",
             "POST /v2/pos/fiscal-installations/" + kInstallationNo + "/original-records",
             "POST /v2/pos/offline-sync-batches", "POST /v2/pos/offline-sync-batches/*/operations",
             "POST /v2/pos/offline-sync-batches/*/operations/*/"
             "ingest-cloud-invoice-replacement"}));
  // Answered by the service, its row, its record and its action are done before the shift's
  // close.
  ASSERT_NO_FATAL_FAILURE(expectStep(screen, "cloud replacement issued and synced",
                                     {{"8 fiscal.replace ingested"},
                                      {"5 issue F/3 ingested"},
                                      {"cloud_fiscal_replacement succeeded 0"},
                                      {"confirmed 3"},
                                      {}}));
  {
    // The claim prepared and qualified once under its one key; the F3 taken in once, under its
    // journal row's key, naming its record.
    const QList<PosDoubleRequest> prepared = sentTo(0, "POST", sources.mid(5) + "prepare");
    const QList<PosDoubleRequest> qualified = sentTo(0, "POST", sources.mid(5) + "qualify");
    const QList<PosDoubleRequest> ingested =
        sentTo(0, "POST", QStringLiteral("/ingest-cloud-invoice-replacement"));
    ASSERT_EQ(prepared.size(), 1) << requestLog().toStdString();
    ASSERT_EQ(qualified.size(), 1) << requestLog().toStdString();
    ASSERT_EQ(ingested.size(), 1) << requestLog().toStdString();
    const QByteArray claimKey = prepared.first().header("Idempotency-Key");
    EXPECT_FALSE(claimKey.isEmpty());
    EXPECT_EQ(qualified.first().header("Idempotency-Key"), claimKey);
    SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement row(db,
                          "SELECT o.operation_key, r.operation_key FROM pos_business_operations o, "
                          "pos_fiscal_records r WHERE o.operation_sequence = 8 AND "
                          "r.record_sequence = 5");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(QString::fromLatin1(ingested.first().header("Idempotency-Key")), text(row, 0));
    EXPECT_TRUE(ingested.first().path.contains(u'/' + text(row, 1) + u'/'))
        << ingested.first().path.toStdString();
    const auto facts = journalFacts(8);
    EXPECT_EQ(facts.value("source_kind", ""), "cloud_accepted") << facts.dump();
  }
  // The delivery's record shows after the workspace opens again and moves the shift's controls
  // down: a tap before it lands on the record.
  AWAIT(screen, "original-cash-archive-source-*");
  ASSERT_NO_FATAL_FAILURE(closeTheShift(screen, "100", "100.00"));
  ASSERT_NO_FATAL_FAILURE(
      expectStep(screen, "shift closed",
                 {{j(9, "shift.close")}, {}, {queued("shift.sync")}, {"confirmed 3"}, {}}));

  TerminalReceipts receipts;
  const StoredDay closed = answeredAndStartedAgain(screen, receipts, true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(lines(receipts.written),
            lines({"1 shift.open shift_imported", "2 order.create source_accepted",
                   "3 order.ready fulfillment_accepted", "4 order.complete fulfillment_accepted",
                   "5 payment.cash ingested", "6 fiscal.replace ingested", "7 refund.cash ingested",
                   "8 fiscal.replace ingested", "9 shift.close shift_imported"}));
  ASSERT_NO_FATAL_FAILURE(askForTheHandover(screen));
  ASSERT_NO_FATAL_FAILURE(awaitTheHandoverReleased(screen));
  shoot(screen, "14-replaced-day-released");
  EXPECT_EQ(lines(sentWithoutIds()),
            lines(handoverRequests({"seal", "return-inventory", "handover/prepare",
                                    "handover/*/ack", "handover/*/release"})));
  ASSERT_NO_FATAL_FAILURE(expectTheDayReleased(closed, receipts.written, 9, 5, 1));
}

}  // namespace
}  // namespace pos::road
