// The cloud invoice replacement action and dialog on real widgets over the real workflow: one
// SQLite file with the fiscal core double, the service double over TLS holding the cloud F2, the
// runtime's checks and the manager check scripted. Which documents show the action, the road
// from the recipient to the accepted upload by taps, a stop and a new request, the service's
// "qualified" shown as its word, a manager freeing a request the service can no longer release,
// a declined confirmation, a read during a running action, and the history mode of a reader that
// is not current.
#include "apps/pos/features/cashier/presentation/cloud_invoice_replacement_dialog.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_source_history_reader.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/cloud_dialog_world.h"
#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sync_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/scripted_manager_check.h"

namespace pos::test {
namespace {

// Takes one cloud F2 through its replacement by tapping the dialog, and after each step compares
// the offered buttons, the labels and the application the dialog holds. SetUp() ties service
// double, database and workflow to one scope and puts the F2 under this number on the service, so
// the dialog finds it there. open() starts the dialog with either the workflow or the history
// reader, and tap() presses, confirms and waits until it is idle. The order of steps is fixed:
// request, qualify, prepare locally, issue, upload; each one changes which buttons are shown.
const QString kDialogDocument = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D07");
// Shown after an action that did not succeed, and also on opening in history mode with a reader
// that is not current.
const QString kFailureLine = QStringLiteral(
    "Operation unconfirmed. Read or look up the original before continuing; do not reissue.");
// Expected between the service's answer and the local issue; it is gone once the document has been
// issued.
const QString kQualifiedLine = QStringLiteral(
    "The service reports the original as qualified. This terminal verifies it when the local "
    "issuance is prepared.");

// Finishes at once without throwing, which lets the workflow's checks pass. It serves as both
// ensureCurrent and ensureBarrier.
QCoro::Task<void> dialogCheckHolds(PosTransaction*) { co_return; }

class CloudReplacementDialogTest : public ::testing::Test {
 protected:
  // The setup is here and not in a constructor because ASSERT macros need a function they can
  // return from. If one fails, the test body is skipped but TearDown() still runs.
  void SetUp() override {
    // Must come first: the scope, the clients and the pairing context below are built from the
    // base URL, which depends on the port obtained here.
    ASSERT_NE(service.listenTls(0), 0);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    world = std::make_unique<CloudReplacementWorld>(
        replacementSyncScope(service.baseUrl()), [now](FiscalTestGrant& facts) {
          // The authorization is placed around the real time, so it is in force whenever the test
          // runs. It was confirmed one minute ago and lasts 24 hours from then, so it ends
          // 86340000 ms from now.
          facts.authorization.confirmedAtMillis = now - 60000;
          facts.authorization.validUntilMillis = now - 60000 + 86400000;
        });
    // The service has to know the installation under the same scope as the terminal.
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(world->scope().toJson().dump()), 0, QStringLiteral("active")));
    // The F2 is derived from the test data of a replacement by removing the version and the
    // recipient. Its document number must be the one the dialog is opened with, both in the body
    // and as the key on the service.
    Json original = cloudTestReplacement();
    original.erase("version");
    original.erase("recipient");
    original["original_document"]["fiscal_document_no"] = kDialogDocument.toStdString();
    ASSERT_TRUE(service.addCloudInvoiceOriginal(
        kDialogDocument, QByteArray::fromStdString(posCompactJson(original))));
    // Opened on the world's own database, so source requests and business operations lie in one
    // file.
    journal.emplace(world->world().database, [] { return true; });
    // Builds new parts on each call: for the source coordinator, the sync coordinator and the
    // history reader. It is called only within SetUp(), so capturing this is enough.
    const auto delivery = [this] {
      return replacementSyncParts(service.baseUrl(), service.caCertificate(), world->scope(),
                                  world->business(), [] { return true; });
    };
    CloudInvoiceReplacementSourceParts source{.client = delivery().client,
                                              .isCurrent = [] { return true; },
                                              .journal = *journal,
                                              .scope = world->scope(),
                                              .staffNo = QString::fromLatin1(kJournalStaff),
                                              .terminalId = PosServiceDouble::kTerminalId,
                                              .ensureCurrent = {},
                                              .ensureNewSourceAuthority = {}};
    // The manager check is the same object that open() hands to the dialog, so what a test scripts
    // applies to both.
    CloudInvoiceReplacementWorkflowParts parts{
        .scope = world->scope(),
        .staffNo = QString::fromLatin1(kJournalStaff),
        .repository = world->business(),
        .sourceJournal = *journal,
        .sourceCoordinator =
            std::make_shared<CloudInvoiceReplacementSourceCoordinator>(std::move(source)),
        .syncCoordinator = std::make_shared<CloudInvoiceReplacementSyncCoordinator>(delivery()),
        .ensureCurrent = dialogCheckHolds,
        .ensureBarrier = dialogCheckHolds,
        .managerCheck = managerCheck};
    workflow = std::make_shared<CloudInvoiceReplacementWorkflow>(std::move(parts));
    // The product's reader: no fiscal core vouches for it on this build.
    reader = std::make_shared<CloudInvoiceReplacementSourceHistoryReader>(
        delivery().client,
        FiscalPairingContext(service.baseUrl(), 11, PosServiceDouble::kTerminalId),
        [](const QString&) { return true; }, [] { return true; },
        std::make_shared<LocalFiscalIdentityRepository>(world->world().database, &messenger),
        QString::fromLatin1(kJournalStaff));
  }
  // Runs before any member is destroyed, so an action still under way can finish against a living
  // service and workflow. After a failed SetUp() there is no dialog and the block is skipped.
  void TearDown() override {
    if (CloudInvoiceReplacementDialog* d = dialog()) {
      idle();
      d->reject();
    }
    QApplication::processEvents();
  }

  void open(bool history = false, const QString& lang = QStringLiteral("en")) {
    // Exactly one of the two sources is passed and the other is null; that choice decides the mode
    // of the dialog.
    running.emplace(showCloudInvoiceReplacementDialog(&w.host, history ? nullptr : workflow,
                                                      history ? reader : nullptr, kDialogDocument,
                                                      lang, managerCheck));
    ASSERT_TRUE(pos::test::waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    idle();
  }
  // Found by class alone, since the dialog's object name is the document number.
  CloudInvoiceReplacementDialog* dialog() {
    return w.host.findChild<CloudInvoiceReplacementDialog*>();
  }
  // Both flags are needed: a local read sets reading but not busy, and an action sets busy.
  void idle() {
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return dialog() && !dialog()->busy() && !dialog()->reading(); }, 30000));
  }
  // The visible action buttons, in order.
  QStringList buttons() {
    // Pending events run first so that the list reflects the buttons after the latest change of
    // state.
    QApplication::processEvents();
    QStringList out;
    QWidget* actions = w.find(QStringLiteral("cloud-f3-actions"));
    // Without an action bar the list is empty, so a comparison fails with a readable difference
    // instead of a crash.
    if (!actions) return out;
    for (QAbstractButton* b : actions->findChildren<QAbstractButton*>())
      if (b->isVisible()) out.append(b->objectName() + (b->isEnabled() ? "" : " (disabled)"));
    return out;
  }
  // Taps `name`, answers its confirmation `confirmName` (when given), and waits.
  void tap(const QString& name, const QString& confirmName = {}, bool yes = true) {
    // With yes false the confirmation is answered by its cancel button, and the dialog must become
    // idle again without having acted.
    w.press(name);
    if (!confirmName.isEmpty()) w.answer(confirmName, yes);
    idle();
  }
  // Confirming the recipient dialog is the last step here: unlike the later actions, the request
  // asks for no separate confirmation.
  void request(const CloudDialogRecipient& recipient = {}) {
    w.press(QStringLiteral("cloud-f3-prepare"));
    w.enterRecipient(recipient);
    idle();
  }
  // Counts over the whole test, so a caller that wants to show that nothing was sent compares the
  // number before and after.
  int requestsEnding(const QString& tail) const {
    int count = 0;
    for (const PosDoubleRequest& r : service.requests()) count += r.path.endsWith(tail) ? 1 : 0;
    return count;
  }

  // Members are destroyed in reverse order: the task, the window, the reader and the workflow go
  // before the database world and the service they use. The messenger stands before the reader
  // because the identity repository inside the reader was given its address.
  PosServiceDouble service;
  std::unique_ptr<CloudReplacementWorld> world;
  std::optional<LocalCloudInvoiceReplacementSourceJournal> journal;
  std::shared_ptr<ScriptedManagerCheck> managerCheck = std::make_shared<ScriptedManagerCheck>();
  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow;
  BinaryMessenger messenger;
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader;
  CloudDialogWindow w;
  std::optional<QCoro::Task<>> running;
};

// A document must be an F2 with a well-formed number before any button appears; after that each
// provider accounts for one button.
TEST_F(CloudReplacementDialogTest, ActionOnlyForAStableF2WithTheButtonsOfItsProviders) {
  struct Case {
    const char* name;
    QString document;
    QString type;
    bool workflow;
    bool history;
    QStringList shown;
  };
  const QString order = QStringLiteral("cloud-f3-order-") + kDialogDocument;
  const QString look = QStringLiteral("cloud-f3-history-") + kDialogDocument;
  const QList<Case> cases{
      {"both", kDialogDocument, "F2", true, true, {order, look}},
      {"workflow only", kDialogDocument, "F2", true, false, {order}},
      {"reader only", kDialogDocument, "F2", false, true, {look}},
      {"neither", kDialogDocument, "F2", false, false, {}},
      {"F1", kDialogDocument, "F1", true, true, {}},
      {"with I", "01HZX3Q8R6N2VJ5W7Y9A1B3DI7", "F2", true, true, {}},
      {"with L", "01HZX3Q8R6N2VJ5W7Y9A1B3DL7", "F2", true, true, {}},
      {"lower case", "01hzx3q8r6n2vj5w7y9a1b3d07", "F2", true, true, {}},
      {"starting with 8", "81HZX3Q8R6N2VJ5W7Y9A1B3D07", "F2", true, true, {}},
      {"25 characters", "01HZX3Q8R6N2VJ5W7Y9A1B3D0", "F2", true, true, {}},
      {"27 characters", "01HZX3Q8R6N2VJ5W7Y9A1B3D077", "F2", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudInvoiceReplacementProviders providers;
    // Copied into locals so that the provider callables hold their own pointers; a null means the
    // provider has nothing to offer.
    const auto flow = c.workflow ? workflow : nullptr;
    const auto history = c.history ? reader : nullptr;
    providers.workflow = [flow] { return flow; };
    providers.history = [history] { return history; };
    CloudInvoiceReplacementOrderAction action(std::move(providers), c.document, c.type,
                                              QStringLiteral("es"), QString(), &w.host);
    action.show();
    QStringList shown;
    // Either pointer may be null, so only existing buttons are listed, with the replacement before
    // the history.
    for (CashierDialogButton* b : {action.replaceButton(), action.historyButton()})
      if (b) shown.append(b->objectName());
    EXPECT_EQ(shown, c.shown);
    // No buttons must also mean no space taken in the layout.
    EXPECT_EQ(action.size().isEmpty(), c.shown.isEmpty());
    if (action.replaceButton()) {
      EXPECT_EQ(action.replaceButton()->text(), QStringLiteral("Sustituir factura simplificada"));
    }
    if (action.historyButton()) {
      EXPECT_EQ(action.historyButton()->text(), QStringLiteral("Consultar original"));
    }
  }
  // A bill's action names its bill above the buttons.
  CloudInvoiceReplacementProviders providers;
  // The history provider is left unset here, which the action must take the same way as one that
  // gives null.
  providers.workflow = [this] { return workflow; };
  CloudInvoiceReplacementOrderAction bill(std::move(providers), kDialogDocument,
                                          QStringLiteral("F2"), QStringLiteral("en"),
                                          QStringLiteral("B-3"), &w.host);
  bill.show();
  EXPECT_EQ(w.label(QStringLiteral("cloud-f3-bill-line-") + kDialogDocument),
            QStringLiteral("B-3 · ") + kDialogDocument);
}

// Request, eligibility, local preparation, issue and upload, each by a tap, to "accepted"; the
// service's "qualified" is shown as its word until the terminal has prepared the issuance.
TEST_F(CloudReplacementDialogTest, RoadFromTheRecipientToTheAcceptedUpload) {
  // The longest path of the dialog. After each step the complete button list is compared, so a
  // button that stays too long fails as well as one that is missing.
  open();
  EXPECT_EQ(dialog()->objectName(), kDialogDocument);
  // Nothing is saved yet, so there is nothing to look up, qualify or stop.
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-prepare"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_new_en.png"));
  request();
  ASSERT_TRUE(dialog()->application().has_value());
  // A copy, because its key is needed again for the receipt further down, after later actions have
  // changed the application.
  const CloudInvoiceReplacementSourceRequest sent = dialog()->application()->source.request();
  EXPECT_TRUE(sent.serverCommandKey().startsWith(QStringLiteral("pos-cloud-f3-source-")));
  EXPECT_EQ(sent.serverCommandKey().size(), QStringLiteral("pos-cloud-f3-source-").size() + 22);
  const Json body = sent.body();
  EXPECT_EQ(body.at("customer_name"), CloudDialogRecipient{}.name.toStdString());
  EXPECT_EQ(body.at("customer_email"), CloudDialogRecipient{}.email.toStdString());
  EXPECT_EQ(body.at("installation_no"), world->scope().installationNo().toStdString());
  // Saved in whole milliseconds of now.
  const qint64 created = dialog()->application()->source.createdAtMillis();
  // A time saved in seconds would be smaller by a factor of 1000 and leave a difference far above
  // 60000.
  EXPECT_LE(QDateTime::currentMSecsSinceEpoch() - created, 60000);
  EXPECT_EQ(w.label("cloud-f3-recipient"), CloudDialogRecipient{}.name);
  // The name is typed by a person, so it must be shown literally and not interpreted as rich text.
  EXPECT_EQ(w.find<QLabel>("cloud-f3-recipient")->textFormat(), Qt::PlainText);
  EXPECT_EQ(buttons(),
            QStringList({"cloud-f3-read", "cloud-f3-lookup", "cloud-f3-qualify", "cloud-f3-stop"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_preparing_en.png"));

  tap("cloud-f3-qualify", "cloud-f3-confirm-action");
  EXPECT_FALSE(dialog()->failed());
  // This is the state in the service's receipt; the terminal has no command of its own until the
  // local preparation.
  EXPECT_EQ(dialog()->application()->source.receipt()->state(), QStringLiteral("qualified"));
  EXPECT_EQ(w.label("cloud-f3-qualified"), kQualifiedLine);
  // Qualifying replaces the stop by the abandon, which needs a manager.
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-lookup", "cloud-f3-local",
                                    "cloud-f3-abandon"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_qualified_en.png"));
  // The fiscal core double has a clock of its own, separate from the real time used in SetUp(); it
  // is moved on by two minutes before the local preparation.
  world->world().core->clock().advance(120000);

  tap("cloud-f3-local", "cloud-f3-confirm-action");
  // The command exists from here on, and with it the abandon is no longer offered.
  ASSERT_TRUE(dialog()->application()->command.has_value());
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-lookup", "cloud-f3-issue"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_prepared_en.png"));
  // "Back" on the confirmation keeps the prepared command and the offer.
  const QString fingerprint = dialog()->application()->command->requestFingerprint();
  // The fingerprint was taken before this tap, so comparing it afterwards shows that the same
  // command is still there and not a newly prepared one.
  tap("cloud-f3-issue", "cloud-f3-confirm-issue", false);
  EXPECT_EQ(dialog()->application()->command->state(), QStringLiteral("prepared"));
  EXPECT_EQ(dialog()->application()->command->requestFingerprint(), fingerprint);
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-f3-issue")));

  tap("cloud-f3-issue", "cloud-f3-confirm-issue");
  ASSERT_TRUE(dialog()->application()->issued());
  EXPECT_EQ(w.label("cloud-f3-issued"),
            QStringLiteral("Issued locally; retain the original for sync verification."));
  // The service's word has served its purpose once the original is issued locally.
  EXPECT_EQ(w.label("cloud-f3-qualified"), "<none>");
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-sync-lookup", "cloud-f3-sync"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_issued_en.png"));

  // The service's final receipt of the capture the upload sends.
  const LocalCloudInvoiceReplacementCommand command = *dialog()->application()->command;
  // This key ties together the stored F3, the receipt set on the service double and the upload, so
  // the same value is used for all three.
  const QString f3Key = command.replacementFiscalOperationKey();
  world->storeF3(f3Key.toLatin1().constData());
  LocalBusinessRepository business = world->business();
  // The test prepares the upload itself, through the same repository, because the receipt has to
  // answer exactly the capture that the dialog will send.
  const CloudInvoiceReplacementSyncCommand capture = awaitTask(
      business.cloudInvoiceReplacementSynchronization().prepareCloudInvoiceReplacementSync(
          world->scope(), command.commandKey(), PosServiceDouble::kRestaurantId,
          PosServiceDouble::kTerminalId, QStringLiteral("1.0.0")));
  // The source fingerprint is taken from the context the service itself gave with its receipt.
  Json expected = *dialog()->application()->source.receipt()->sourceContext();
  // Collects the keys and fingerprints of both sides, terminal and service, that the receipt is
  // built from.
  const CloudTestReceiptNames names{
      .f3Key = f3Key.toStdString(),
      .commandKey = command.commandKey().toStdString(),
      .claimNo = command.claimNo().toStdString(),
      .documentNo = kDialogDocument.toStdString(),
      .serverCommandKey = sent.serverCommandKey().toStdString(),
      .serverRequestFingerprint = command.serverRequestFingerprint().toStdString(),
      .sourceFingerprint = expected.at("source_fingerprint").get<std::string>(),
      .envelope = command.envelope().toStdString()};
  // Must be in place before the upload is tapped, since the double answers that key with it.
  service.setReplacementReceipt(QStringLiteral("cloud"), f3Key,
                                QByteArray::fromStdString(world->answerFor(capture, names).dump()));
  // Empties the stored network request of this operation after the test's own preparation, so the
  // upload starts from a row without one.
  world->world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                    "NULL WHERE operation_key = ?"),
                     {command.commandKey()});
  tap("cloud-f3-sync", "cloud-f3-confirm-sync");
  EXPECT_FALSE(dialog()->failed());
  ASSERT_TRUE(dialog()->recovery().has_value());
  // Accepted refers to the service's receipt; the label says that the AEAT status is a separate
  // question.
  EXPECT_EQ(dialog()->recovery()->status(), CloudInvoiceReplacementRecoveryStatus::accepted);
  EXPECT_EQ(
      w.label("cloud-f3-accepted"),
      QStringLiteral("Cloud ingestion receipt obtained; AEAT status must be checked separately."));
  // The upload is no longer offered, while looking up its result still is.
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-sync-lookup"}));
  // One upload in the whole test: neither the test's own preparation nor a lookup posted to this
  // path.
  EXPECT_EQ(requestsEnding(QStringLiteral("/ingest-cloud-invoice-replacement")), 1);
  w.shoot(dialog(), QStringLiteral("cloud_f3_accepted_en.png"));
}

// A stopped request frees the original: "Recipient and request" again, the recipient of this
// opening offered; a second request while one is retained is refused with nothing sent.
TEST_F(CloudReplacementDialogTest, StopThenANewRequestWithTheEarlierRecipient) {
  // The recipient gets a name different from the default one, so that the prefilled field later
  // can only come from this entry.
  open(false, QStringLiteral("es"));
  CloudDialogRecipient first;
  first.name = QStringLiteral("Ana Ruiz Martín");
  request(first);
  w.shoot(dialog(), QStringLiteral("cloud_f3_preparing_es.png"));
  // Taken before the refused attempt, as the first request has already been counted.
  const int prepares = requestsEnding(QStringLiteral("/prepare"));
  // The dialog refuses a second request of its own while one is retained.
  dialog()->recipientAndPrepare();
  idle();
  // The method is called directly because the dialog shows no button for it in this state; the
  // refusal must therefore lie in the dialog's logic and not just in a hidden button.
  EXPECT_TRUE(dialog()->failed());
  EXPECT_EQ(w.label("cloud-f3-failed"),
            QStringLiteral("Operación sin confirmar. Lea o consulte el original antes de "
                           "continuar; no vuelva a emitir."));
  EXPECT_EQ(requestsEnding(QStringLiteral("/prepare")), prepares);
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-f3-prepare")));
  w.shoot(dialog(), QStringLiteral("cloud_f3_failed_es.png"));
  // A successful read clears the failure and brings back the actions of the retained request.
  tap("cloud-f3-read");
  EXPECT_FALSE(dialog()->failed());

  tap("cloud-f3-stop", "cloud-f3-confirm-action");
  EXPECT_TRUE(dialog()->application()->source.stopped());
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-prepare"}));
  // Remembered now, because the next request takes the place of this one in the application.
  const QString firstKey = dialog()->application()->source.request().serverCommandKey();
  w.press(QStringLiteral("cloud-f3-prepare"));
  FiscalRecipientDialog* again = w.recipientDialog();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->field(QStringLiteral("name"))->text(), first.name);
  // Confirmed without typing anything, so the offered recipient must be complete, not just its
  // name.
  again->confirm();
  idle();
  EXPECT_FALSE(dialog()->failed());
  // A new request needs a key of its own; under the old one it would be the stopped request again.
  EXPECT_NE(dialog()->application()->source.request().serverCommandKey(), firstKey);
  EXPECT_FALSE(dialog()->application()->source.stopped());
}

// After a qualify the service can no longer release the original: a manager's check frees it
// here, the row kept and marked with both staff numbers, and a new request is offered.
TEST_F(CloudReplacementDialogTest, ManagerFreesARequestTheServiceCanNoLongerRelease) {
  // Qualifying is what makes the manager necessary: before it the stop is offered, after it the
  // abandon.
  open();
  request();
  tap("cloud-f3-qualify", "cloud-f3-confirm-action");
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-f3-stop")));
  // Scripted before the abandon is tapped. The manager is given three permissions, of which the
  // check below must ask for "fiscal.update".
  managerCheck->verifies(QStringLiteral("S900"),
                         {QStringLiteral("fiscal.update"), QStringLiteral("bill.checkout"),
                          QStringLiteral("offline_sync.upload")});
  // No yes/no confirmation follows: the manager's check dialog takes its place, so tap() with a
  // confirmation name does not fit here.
  w.press(QStringLiteral("cloud-f3-abandon"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return w.host.findChild<PosManagerCheckDialog*>(); }));
  PosManagerCheckDialog* check = w.host.findChild<PosManagerCheckDialog*>();
  check->setStaffNumber(QStringLiteral("S900"));
  check->pin()->setText(QStringLiteral("246810"));
  check->submit();
  idle();
  EXPECT_FALSE(dialog()->failed());
  // One question to the manager check for one abandon.
  ASSERT_EQ(managerCheck->asked.size(), 1);
  EXPECT_EQ(managerCheck->asked[0].permission, QStringLiteral("fiscal.update"));
  const auto& marked = dialog()->application()->source.supervisedAbandon();
  ASSERT_TRUE(marked.has_value());
  // The manager who allowed it and the staff member who asked are kept apart, so the record shows
  // both.
  EXPECT_EQ(marked->managerStaffNo, QStringLiteral("S900"));
  EXPECT_EQ(marked->requesterStaffNo, QString::fromLatin1(kJournalStaff));
  // Concatenating an empty string turns the count into text, which is what the helper reads. One
  // row means that the request was marked and not deleted.
  EXPECT_EQ(world->text(QStringLiteral(
                "SELECT count(*) || '' FROM pos_local_queue_items WHERE queue_type LIKE "
                "'%cloud%source%'")),
            QStringLiteral("1"));
  EXPECT_TRUE(w.label("cloud-f3-abandoned").startsWith("Abandoned"));
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read", "cloud-f3-prepare"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_abandoned_en.png"));
}

// "Read local record" sets no busy flag: its end does not release an action still running.
TEST_F(CloudReplacementDialogTest, ReadDuringARunningActionDoesNotReleaseIt) {
  // The read and the lookup overlap: the read starts first and ends first, while the service holds
  // back the lookup's answer.
  open();
  request();
  // The hold applies to the lookup path alone and lasts until releaseHeld(), so the action cannot
  // end before the read does.
  service.scriptFault("POST",
                      QStringLiteral("/v2/pos/fiscal-documents/") + kDialogDocument +
                          QStringLiteral("/replacement-sources/commands/lookup"),
                      PosDoubleFault::hold());
  dialog()->readLocal();  // a read of its own, started before the action
  ASSERT_TRUE(dialog()->reading());
  // During a read its own button is disabled, yet the lookup can still be pressed.
  EXPECT_FALSE(w.enabled(QStringLiteral("cloud-f3-read")));
  w.press(QStringLiteral("cloud-f3-lookup"));
  // Busy must be set by the tap itself, before any event has been processed.
  ASSERT_TRUE(dialog()->busy());
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog()->reading(); }));
  // The point of the test: the read has ended, and the action still counts as running with its
  // progress shown and its button disabled.
  EXPECT_TRUE(dialog()->busy());
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-f3-progress")));
  EXPECT_FALSE(w.enabled(QStringLiteral("cloud-f3-lookup")));
  // Shows that the lookup really reached the service and is waiting there, so the dialog is busy
  // because of the held answer.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 10000));
  EXPECT_TRUE(dialog()->busy());
  // Without the release idle() would wait its full 30 seconds and fail.
  service.releaseHeld();
  idle();
  EXPECT_FALSE(dialog()->failed());
}

TEST_F(CloudReplacementDialogTest, HistoryModeOfAReaderThatIsNotCurrent) {
  // Opens with the reader and no workflow, so none of the replacement actions can appear.
  open(true);
  EXPECT_EQ(dialog()->header()->titleLabel()->text(), QStringLiteral("Original request status"));
  // The failure line is there right after opening, without any tap.
  EXPECT_EQ(w.label("cloud-f3-failed"), kFailureLine);
  // Even the read is disabled, which leaves nothing to press among the dialog's actions.
  EXPECT_EQ(buttons(), QStringList({"cloud-f3-read (disabled)"}));
  w.shoot(dialog(), QStringLiteral("cloud_f3_history_en.png"));
}

}  // namespace
}  // namespace pos::test
