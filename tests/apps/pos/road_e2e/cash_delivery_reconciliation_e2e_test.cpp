// The supervisor's cash delivery reconciliation over history the terminal made itself: a cashier
// of the double, registered in her chosen language, sells in cash in the local workspace, refunds
// the sale and starts handing the cash back but never confirms it; a supervisor, another
// employee signed in after her, finds the delivery pending, reviews it, obtains the dedicated
// authorization, attests and confirms it with a reason, and finds it among the reconciled records
// awaiting the refund's sync and the archive; the refund's upload from there waits for the sale's
// own acceptance, which this terminal never uploads, and so do the archive and its restore. Once
// the service's answers for the day but the refund's are in the stopped terminal's file, the
// supervisor carries the refund to the service, archives the decision and restores it from the
// archive: each request reaches the double once under the keys the terminal's file holds, and
// the delivery's row stays confirmed with the supervisor's decision and its archive command.
// Every step at 1280×720 and 1920×1080, in English and in Traditional Chinese; the dialog's card
// lies inside the window and each control tapped is wheeled into it first.
#include <QJsonArray>

#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"
#include "tests/support/original_business/terminal_receipt_writer.h"

namespace pos::road {
namespace {

struct Reconciliation {
  QSize size;
  const char* language;  // as the language list shows it
  const char* tag;       // in the shots' names
};

std::string reconciliationName(const ::testing::TestParamInfo<Reconciliation>& info) {
  std::string tag = info.param.tag;
  std::erase(tag, '-');
  return fiscalTerminalSizeName({info.param.size, info.index}) + "_" + tag;
}

class CashDeliveryReconciliation : public FiscalTerminalSteps,
                                   public ::testing::WithParamInterface<Reconciliation> {
 protected:
  QSize screenSize() const override { return GetParam().size; }
  QString tag() const { return QString::fromLatin1(GetParam().tag); }
  QString languageCode() const { return tag(); }

  // The opening words of the refund upload's wait on the sale's own evidence.
  QString missingEvidenceText() const {
    return tag() == QLatin1String("en") ? QStringLiteral("The original payment, invoice or shift")
                                        : QStringLiteral("原始付款、發票或班次");
  }

  // A button of the dialog wheeled until it shows whole, clear of the edges of the scrolled
  // content (a control's rectangle is the part its parents leave visible), or as far as the
  // content scrolls; and whether it is enabled.
  void expectOffered(TerminalScreen& screen, const QString& name, bool enabled) {
    const ControlQuery content{"pos-modal-content", "supervisor-cash-delivery-dialog"};
    std::optional<ScreenControl> button;
    QRect before;
    for (int attempt = 0; attempt < 20; ++attempt) {
      button = scrolledInto(screen, {name, "supervisor-cash-delivery-dialog"}, kReconciliationCard,
                            false);
      const auto view = screen.await(content);
      ASSERT_TRUE(button && view) << name.toStdString() << "\n"
                                  << screen.reportText().toStdString();
      const QRect inner = view->rect.adjusted(0, 2, 0, -2);
      if (inner.contains(button->rect) || button->rect == before) break;
      before = button->rect;
      wheel(view->rect.center(), button->rect.bottom() >= inner.bottom() ? 1 : -1);
    }
    EXPECT_EQ(button->enabled, enabled) << name.toStdString();
  }

  void step(TerminalScreen& screen, const QString& name) {
    QTest::qWait(500);  // laid out before it is grabbed
    shoot(screen, name);
  }

  // The carrier's and the archive's requests since `from`, "<method> <path>" with the ids in
  // their paths as '*'.
  QStringList carried(qsizetype from) const {
    static const QRegularExpression kIds(QStringLiteral(
        "(/(?:offline-sync-batches|operations|fiscal-installations|cash-delivery-archives)/)[^/"
        "]+"));
    static const QRegularExpression kCarried(QStringLiteral(
        "offline-sync-batches|original-records|cash-delivery-archives|authorization-keys"));
    QStringList sent;
    const auto requests = service_.requests();
    for (qsizetype i = from; i < requests.size(); ++i)
      if (requests[i].path.contains(kCarried))
        sent << QString::fromLatin1(requests[i].method) + u' ' +
                    QString(requests[i].path).replace(kIds, QStringLiteral("\\1*"));
    return sent;
  }
  // A request sent again under the key and with the body it was first sent with, and acted on
  // by the service once.
  void expectResentAlike(const QList<PosDoubleRequest>& sent) {
    ASSERT_EQ(sent.size(), 2) << requestLog().toStdString();
    EXPECT_FALSE(sent[0].header("Idempotency-Key").isEmpty());
    EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(service_.actedCount(sent[0].path), 1) << sent[0].path.toStdString();
  }
  static QJsonObject objectOf(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
  }
  static QJsonObject objectOf(const QString& json) { return objectOf(json.toUtf8()); }
};

TEST_P(CashDeliveryReconciliation, ASupervisorReconcilesACashiersUnconfirmedDelivery) {
  makeTheCashierSellInTheWorkspace();
  ASSERT_NO_FATAL_FAILURE(grantTheLocalSale());
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  // The cashier chooses the language; the installation's grant, hers, is authorised for the
  // takeaway menu she sells from.
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsCashier(screen, QString::fromUtf8(GetParam().language)));
  ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen, setupConfirmedText(languageCode())));

  // Her sale, its refund and a hand-over she starts and leaves unconfirmed.
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "50"));
  const QString orderNo = sellInCash(screen);
  ASSERT_FALSE(orderNo.isEmpty());
  ASSERT_NO_FATAL_FAILURE(refundAndStartHandingBack(screen, orderNo));
  step(screen, "01-cashier-left-the-delivery");

  // The supervisor, another employee.
  ASSERT_NO_FATAL_FAILURE(signInTheSupervisor(screen));
  ASSERT_NO_FATAL_FAILURE(showProfile(screen));
  AWAIT(screen, "profile-toolbar-cash-recovery");
  step(screen, "02-profile-entry");
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  // The cashier's refund, pending: her staff number and its amount.
  const auto pending = screen.await(
      {"supervisor-recovery-source-title-*", "supervisor-cash-delivery-dialog"}, 30000);
  ASSERT_TRUE(pending) << screen.reportText().toStdString();
  const QString key = pending->name.mid(QStringLiteral("supervisor-recovery-source-title-").size());
  AWAIT(screen, "supervisor-recovery-source-line-" + key, "supervisor-cash-delivery-dialog",
        PosServiceDouble::kStaffNo);
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "03-pending");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-source-" + key));
  AWAIT(screen, "supervisor-recovery-refund", "supervisor-cash-delivery-dialog");
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "04-selected");

  ASSERT_NO_FATAL_FAILURE(obtainTheRecoveryAuthorization(screen));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "05-authorized");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-reason"));
  ASSERT_TRUE(screen.type("Counted back at the till"));
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-recovery-reason", "Counted back at the till"));
  ASSERT_NO_FATAL_FAILURE(attestInReconciliation(screen));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "06-attested");
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-confirm"));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "07-archive-pending");

  // The reconciled record offers the refund's upload; the archive waits for its receipt.
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-refund-sync", {}, true));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-upload", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "08-refund-sync-offered");

  // The carrier runs from the dialog, but the sale it refunds was never accepted by the service
  // (this terminal uploads no cash sale): it stops before the batch and the dialog says which
  // evidence is missing, the refund and its delivery kept.
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-refund-sync"));
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-refund-sync-issue", missingEvidenceText()));
  EXPECT_TRUE(service_.requestsTo("/v2/pos/offline-sync-batches").isEmpty())
      << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-refund"));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-upload", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "09-refund-sync-waits-for-the-sale");

  // The record's archive restore is listed, and waits for the refund's booking as well.
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-history"));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-restore", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "10-restore-waits-for-the-refund");

  // Stopped, the service's answers for the day written into the terminal's file but the refund's:
  // the sale counts as accepted, and the service holds its ingestion, which the refund's booking
  // quotes.
  ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));
  ASSERT_TRUE(screen.close()) << screen.errors().toStdString();
  const TerminalReceipts receipts = writeTerminalReceipts(
      databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo),
      PosServiceDouble::kRestaurantId, pairedTerminalId(), false, false);
  ASSERT_EQ(receipts.failure.toStdString(), "");
  EXPECT_EQ(receipts.written.join(u'\n').toStdString(),
            "1 shift.open shift_imported\n2 order.create source_accepted\n"
            "3 order.ready fulfillment_accepted\n4 order.complete fulfillment_accepted\n"
            "5 payment.cash ingested\n6 refund.cash pending_final_ingestion");
  ASSERT_EQ(receipts.ingestedSales.size(), 1);
  for (const auto& [record, receipt] : receipts.ingestedSales)
    service_.setReplacementReceipt(QStringLiteral("ingested"), record, receipt.toUtf8());
  const qsizetype restarted = service_.requests().size();
  ASSERT_EQ(screen.start(), QString());
  AWAIT(screen, "shift-badge");

  // The supervisor carries the refund to the service from the reconciled record: it is booked,
  // and the decision waits for its archive alone.
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-refund-sync", {}, true));
  // The booking's answer is lost once: the dialog says no receipt came, and the same record
  // carried again is booked by the answer the service kept.
  service_.scriptFaultMatching("POST", ".*/ingest-refund", PosDoubleFault::dropAfterActing());
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-refund-sync"));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-refund-sync-issue"));
  EXPECT_EQ(sentTo(restarted, "POST", QStringLiteral("/ingest-refund")).size(), 1)
      << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-refund-sync"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return sentTo(restarted, "POST", QStringLiteral("/ingest-refund")).size() == 2; },
      60000))
      << requestLog().toStdString() << screen.errors().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-upload", {}, true));
  EXPECT_TRUE(screen.all({"supervisor-refund-sync", "supervisor-cash-delivery-dialog"}).isEmpty());
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "11-refund-synced");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-upload"));
  const auto archiveNo =
      scrolledInto(screen, {"supervisor-archive-receipt", "supervisor-cash-delivery-dialog"},
                   kReconciliationCard, false);
  ASSERT_TRUE(archiveNo) << screen.reportText().toStdString() << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "12-archived");

  // Restored from the record history, where the reconciled record is the one picked.
  const auto history =
      scrolledInto(screen, {"supervisor-archive-history-*", "supervisor-cash-delivery-dialog"},
                   kReconciliationCard);
  ASSERT_TRUE(history) << screen.reportText().toStdString();
  EXPECT_TRUE(history->name.endsWith(u'-' + key)) << history->name.toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-restore", {}, true));
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-restore"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return !sentTo(restarted, "GET", QStringLiteral("/cash-delivery-archives/") + key)
                    .isEmpty();
      },
      30000))
      << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-restore", {}, true));
  EXPECT_TRUE(
      screen.all({"supervisor-recovery-failure", "supervisor-cash-delivery-dialog"}).isEmpty())
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-archive-receipt", archiveNo->text));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "13-restored");
  ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));
  ASSERT_TRUE(screen.close()) << screen.errors().toStdString();

  // Each request once, and those of the carried booking twice alike: the protocol read, the
  // refund's correction stored once as it was kept, the batch, its operation, the booking, then
  // the archive and its read.
  QStringList sent = carried(restarted);
  // The key list is read for the authorization's status as well: counted once, ahead of the rest.
  const QString keys = QStringLiteral("GET /v2/pos/cash-delivery-recovery-authorization-keys");
  if (sent.contains(keys)) {
    sent.removeAll(keys);
    sent.prepend(keys);
  }
  const QString booking = QStringLiteral(
      "POST /v2/pos/offline-sync-batches\n"
      "POST /v2/pos/offline-sync-batches/*/operations\n"
      "POST /v2/pos/offline-sync-batches/*/operations/*/ingest-refund\n");
  EXPECT_EQ(sent.join(u'\n').toStdString(),
            ("GET /v2/pos/cash-delivery-recovery-authorization-keys\n"
             "POST /v2/pos/fiscal-installations/*/original-records\n" +
             booking + booking +
             "POST /v2/pos/fiscal-installations/*/cash-delivery-archives/*\n"
             "GET /v2/pos/fiscal-installations/*/cash-delivery-archives/*")
                .toStdString());
  const QList<PosDoubleRequest> stored =
      sentTo(restarted, "POST", QStringLiteral("/original-records"));
  const QList<PosDoubleRequest> batches =
      sentTo(restarted, "POST", QStringLiteral("/offline-sync-batches"));
  const QList<PosDoubleRequest> operations =
      sentTo(restarted, "POST", QStringLiteral("/operations"));
  const QList<PosDoubleRequest> ingests =
      sentTo(restarted, "POST", QStringLiteral("/ingest-refund"));
  const QList<PosDoubleRequest> archives =
      sentTo(restarted, "POST", QStringLiteral("/cash-delivery-archives/") + key);
  ASSERT_EQ(stored.size(), 1) << requestLog().toStdString();
  ASSERT_EQ(archives.size(), 1) << requestLog().toStdString();
  for (const QList<PosDoubleRequest>* resent : {&batches, &operations, &ingests})
    ASSERT_NO_FATAL_FAILURE(expectResentAlike(*resent));
  const PosDoubleRequest* batch = &batches[0];
  const PosDoubleRequest* ingest = &ingests[0];
  const PosDoubleRequest* archive = &archives[0];
  const PosDoubleRequest* operation = &operations[0];

  // Against the terminal's file: the command captured once and sent under its own keys, the
  // delivery still confirmed with the supervisor's decision, its archive command kept and the
  // receipt shown, and the one authorization it was made under.
  SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement refund(db,
                           "SELECT network_request_json, status FROM pos_business_operations "
                           "WHERE operation_key = ?");
  refund.bind(1, key.toStdString());
  ASSERT_TRUE(refund.executeStep());
  const QJsonObject command = objectOf(QString::fromStdString(refund.getColumn(0).getString()));
  EXPECT_EQ(refund.getColumn(1).getString(), "ingested");
  const QString batchKey = command.value("batch_key").toString();
  ASSERT_FALSE(batchKey.isEmpty());
  EXPECT_EQ(batch->header("Idempotency-Key"), batchKey.toUtf8());
  EXPECT_EQ(objectOf(batch->body), command.value("batch_body").toObject());
  EXPECT_EQ(operation->header("Idempotency-Key"), (batchKey + ":ops").toUtf8());
  EXPECT_EQ(objectOf(operation->body),
            (QJsonObject{{"operations", QJsonArray{command.value("operation")}}}));
  EXPECT_EQ(ingest->header("Idempotency-Key"), command.value("operation_key").toString().toUtf8());
  EXPECT_FALSE(stored[0].header("Idempotency-Key").isEmpty());

  SQLite::Statement delivery(db,
                             "SELECT state, revision, history_json, archive_command_json, "
                             "archive_receipt_json FROM pos_cash_delivery_actions WHERE "
                             "refund_operation_key = ?");
  delivery.bind(1, key.toStdString());
  ASSERT_TRUE(delivery.executeStep());
  EXPECT_EQ(delivery.getColumn(0).getString(), "confirmed");
  EXPECT_EQ(delivery.getColumn(1).getInt(), 3);
  const QString historyJson = QString::fromStdString(delivery.getColumn(2).getString());
  const QJsonObject last = objectOf(historyJson).value("events").toArray().last().toObject();
  EXPECT_EQ(last.value("type").toString(), "supervisor_confirmed");
  EXPECT_EQ(last.value("actor_staff_no").toString(), PosServiceDouble::kManagerStaffNo);
  const QJsonObject decision = last.value("recovery").toObject();
  EXPECT_EQ(decision.value("reason").toString(), "Counted back at the till");
  EXPECT_EQ(objectOf(ingest->body).value("history_json").toString(), historyJson);
  const QJsonObject archiveCommand =
      objectOf(QString::fromStdString(delivery.getColumn(3).getString()));
  EXPECT_EQ(archive->header("Idempotency-Key"),
            archiveCommand.value("idempotency_key").toString().toUtf8());
  EXPECT_EQ(objectOf(archive->body), archiveCommand.value("body").toObject());
  EXPECT_EQ(archiveCommand.value("body").toObject().value("history_json").toString(), historyJson);
  EXPECT_EQ(objectOf(QString::fromStdString(delivery.getColumn(4).getString()))
                .value("archive_no")
                .toString(),
            archiveNo->text);
  EXPECT_FALSE(delivery.executeStep());
  SQLite::Statement authorizations(
      db, "SELECT authorization_no, status FROM pos_cash_delivery_recovery_authorizations");
  ASSERT_TRUE(authorizations.executeStep());
  EXPECT_EQ(QString::fromStdString(authorizations.getColumn(0).getString()),
            decision.value("authorization_no").toString());
  EXPECT_FALSE(authorizations.executeStep()) << "a second proof of the same grant";
}

INSTANTIATE_TEST_SUITE_P(Screens, CashDeliveryReconciliation,
                         ::testing::Values(Reconciliation{{1280, 720}, "English", "en"},
                                           Reconciliation{{1920, 1080}, "English", "en"},
                                           Reconciliation{{1280, 720}, "繁體中文", "zh-TW"},
                                           Reconciliation{{1920, 1080}, "繁體中文", "zh-TW"}),
                         reconciliationName);

}  // namespace
}  // namespace pos::road
