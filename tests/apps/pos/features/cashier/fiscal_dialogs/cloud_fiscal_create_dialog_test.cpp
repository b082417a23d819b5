// The cloud fiscal create action and dialog on real widgets over the real workflow of a session
// signed in at the service double over TLS, its journal in a SQLite file and its secure store in
// a temporary home: which sources show the action, the recipient policy at the simplified
// invoice limit, a final consumer and a named recipient as the service receives them, and a lost
// or unrecorded issue settled by querying or continuing the one saved request.
#include "apps/pos/features/cashier/presentation/cloud_fiscal_create_dialog.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/cloud_dialog_world.h"
#include "tests/apps/pos/features/fiscal/cloud_fiscal_create_support.h"
#include "tests/apps/pos/features/fiscal/fiscal_setup_harness.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// Drives the create dialog by taps and compares the labels on screen, the request the workflow
// reads back from its journal, and the bodies and idempotency keys recorded by the service double.
// open() starts the dialog's coroutine and keeps it in running; an action finishes asynchronously,
// so idle() comes between a tap and the checks on its result. Prepare, issue and lookup share one
// POST path, which is why the helpers filter by command and why a fault is scripted after the
// prepare has been answered. close() has to end one dialog before open() starts the next.
const QString kFailedLine = QStringLiteral(
    "Source checking or invoice handling did not finish. Query a saved original first; do not "
    "create another request.");
// Expected while a saved request has no known document: after a lost issue and after a
// "not_recorded" answer. It disappears once a query brings the document.
const QString kRetainedLine = QStringLiteral(
    "Original request retained. Not recorded, processing or failed does not prove that no "
    "invoice was issued.");

class CloudFiscalCreateDialogTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the workflow can take the terminal's
  // session controller and the database and cipher of files.
  CloudFiscalCreateDialogTest() {
    workflow = makePosCloudFiscalCreateWorkflow(fiscalSetupSessionPort(terminal.controller.get()),
                                                files.database, files.cipher);
  }
  // Covers tests that end with a dialog still open, including those a failed assertion cuts short.
  // A running action is waited out while the workflow and the service still exist, because the
  // members are destroyed after this body. The final event pass runs what the reject has queued.
  ~CloudFiscalCreateDialogTest() override {
    if (CloudFiscalCreateDialog* d = dialog()) {
      idle();
      d->reject();
    }
    QApplication::processEvents();
  }

  // The task is kept in running for as long as the dialog is in use. A failed ASSERT here leaves
  // open() and not the test, so the caller's next steps still run.
  void open(qint64 orderId, const QString& lang = QStringLiteral("en")) {
    running.emplace(
        showCloudFiscalCreateDialog(&w.host, workflow, QStringLiteral("order"), lang, orderId));
    ASSERT_TRUE(pos::test::waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    idle();
  }
  // Looked up afresh on each call, so a null result tells that the dialog is gone; close() relies
  // on that.
  CloudFiscalCreateDialog* dialog() {
    return w.host.findChild<CloudFiscalCreateDialog*>(QStringLiteral("cloud-fiscal-create-dialog"));
  }
  // A missing dialog counts as not idle: called after the dialog has closed, this waits the full
  // 20 seconds and then fails.
  void idle() {
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog() && !dialog()->busy(); }, 20000));
  }
  // The task is dropped only after the dialog has disappeared, which leaves running empty for the
  // next open().
  void close() {
    idle();
    w.press(QStringLiteral("cloud-fiscal-dialog-close"));
    ASSERT_TRUE(pos::test::waitUntil([&] { return dialog() == nullptr; }));
    running.reset();
  }
  // Lookups are kept as well as issues, because only "prepare" is filtered out. A history of
  // prepare, issue, lookup, issue therefore gives three bodies, with the second issue at index 2.
  // Requests of earlier dialogs in the same test count too.
  QList<Json> issueBodies() {
    QList<Json> out;
    for (const PosDoubleRequest& r : terminal.service.requestsTo(kCloudFiscalDocumentsPath)) {
      Json body = readFiscalJson(r.body);
      // value() falls back to an empty string, so a body without the field is kept rather than
      // throwing.
      if (body.value("pos_command", "") != "prepare") out.append(std::move(body));
    }
    return out;
  }
  // Uses the same filter as issueBodies(), so an index means the same request in both lists.
  QStringList issueKeys() {
    QStringList out;
    for (const PosDoubleRequest& r : terminal.service.requestsTo(kCloudFiscalDocumentsPath))
      if (readFiscalJson(r.body).value("pos_command", "") != "prepare")
        out.append(QString::fromUtf8(r.header("Idempotency-Key")));
    return out;
  }
  // Check, the recipient (none: final consumer), and the confirmation's message.
  QString checkAndConfirm(const std::optional<CloudDialogRecipient>& recipient, bool yes = true) {
    // The check leads to the recipient dialog, and the confirmation appears only after a recipient
    // has been chosen there.
    w.press(QStringLiteral("cloud-fiscal-dialog-check"));
    if (recipient) {
      w.enterRecipient(*recipient);
    } else {
      FiscalRecipientDialog* choosing = w.recipientDialog();
      // Without a recipient dialog no confirmation can follow, so the method returns early instead
      // of waiting for one.
      if (!choosing) return {};
      // Set explicitly, because the dialog opens with a named invoice preset for a total above the
      // limit.
      choosing->setNamedInvoice(false);
      choosing->confirm();
    }
    // Returns once the confirmation has closed. With yes the issue may still be running, so
    // callers wait with idle() before they look at its result.
    return w.answer(QStringLiteral("cloud-fiscal-dialog-confirm"), yes);
  }

  // Declaration order matters: files needs home's path, and the workflow is built from files and
  // terminal. Destruction runs backwards, so the task and the window go first and the temporary
  // folder last.
  QTemporaryDir home;
  CloudFiscalCreateFiles files{QDir(home.path())};
  FiscalSetupTerminal terminal;
  std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow;
  CloudDialogWindow w;
  std::optional<QCoro::Task<>> running;
};

// First a table of fixed inputs, then one action whose provider changes its answer while the
// action is alive.
TEST_F(CloudFiscalCreateDialogTest, ActionShowsOnlyForAnOrderOrBillWithAWorkflow) {
  ASSERT_TRUE(workflow);
  struct Case {
    const char* name;
    QString type;
    qint64 id;
    QString bill;
    QString lang;
    bool provided;
    QString label;  // empty: nothing rendered
  };
  // The ids 0 and -4 and the type "refund" must give no button even though a workflow is there.
  // The language "xx" falls back to the Spanish label. The bill number appears in the label of a
  // settlement bill, as in "Bill B-2: ...".
  const QList<Case> cases{
      {"order", "order", 31, "", "en", true, "Issue or recover invoice (TEST)"},
      {"bill", "settlement_bill", 7, "B-2", "en", true,
       "Bill B-2: issue or recover invoice (TEST)"},
      {"bill in Spanish", "settlement_bill", 7, "B-2", "es", true,
       QStringLiteral("Cuenta B-2: emitir o recuperar factura (PRUEBA)")},
      {"order in Chinese", "order", 31, "", "zh-TW", true,
       QStringLiteral("开具或恢复发票（测试）")},
      {"unsupported language", "order", 31, "", "xx", true,
       QStringLiteral("Emitir o recuperar factura (PRUEBA)")},
      {"id 0", "order", 0, "", "en", true, ""},
      {"negative id", "order", -4, "", "en", true, ""},
      {"other type", "refund", 5, "", "en", true, ""},
      {"no workflow", "order", 31, "", "en", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool provided = c.provided;
    std::shared_ptr<POSCloudFiscalCreateWorkflow> shared = workflow;
    // The second provider callable, which watches for changes, is left empty here; the action must
    // accept that.
    CloudFiscalCreateOrderAction action(
        {[shared, provided] { return provided ? shared : nullptr; }, {}}, c.type, c.lang, c.bill,
        c.id, &w.host);
    action.show();
    // Type and id make the button's name unique, for example
    // cloud-fiscal-create-settlement_bill-7.
    const QString key = QStringLiteral("cloud-fiscal-create-%1-%2").arg(c.type).arg(c.id);
    if (c.label.isEmpty()) {
      EXPECT_EQ(action.button(), nullptr);
      // An action without a button must also take no room in the layout around it.
      EXPECT_TRUE(action.size().isEmpty());
    } else {
      ASSERT_NE(action.button(), nullptr);
      EXPECT_EQ(action.button()->objectName(), key);
      EXPECT_EQ(action.button()->text(), c.label);
    }
  }

  // The provider yields a workflow only later: the watched change brings the button.
  std::function<void()> changed;
  bool provided = false;
  std::shared_ptr<POSCloudFiscalCreateWorkflow> shared = workflow;
  // The watcher stores the action's callback instead of connecting it to anything, so the test
  // decides when a change is reported. The callback must be registered during construction:
  // calling an empty std::function would throw.
  CloudFiscalCreateOrderAction later(
      {[&] { return provided ? shared : nullptr; },
       [&](QObject*, std::function<void()> call) { changed = std::move(call); }},
      QStringLiteral("order"), QStringLiteral("en"), QString(), 31, &w.host);
  EXPECT_EQ(later.button(), nullptr);
  provided = true;
  changed();
  ASSERT_NE(later.button(), nullptr);
  // This dialog is opened by the action itself, so running stays empty and the dialog is rejected
  // directly rather than through close().
  QTest::mouseClick(later.button(), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return dialog() != nullptr; }));
  idle();
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-fiscal-dialog-check")));
  dialog()->reject();
  provided = false;
  changed();
  // The change works in both directions: once the provider gives null again, the button is taken
  // away.
  EXPECT_EQ(later.button(), nullptr);
}

TEST_F(CloudFiscalCreateDialogTest, CustomerFieldsOfARecipient) {
  // A final consumer yields an empty object rather than fields with empty values.
  EXPECT_EQ(cloudFiscalCustomerFields(std::nullopt), Json::object());
  CheckoutFiscalRecipient r;
  r.name = QStringLiteral(" Ana SL ");
  r.identifierType = QStringLiteral("passport");
  r.identifier = QStringLiteral("X1");
  r.identifierCountry = QStringLiteral("fr");
  r.email = QStringLiteral("ana@example.es");
  r.addressLine1 = QStringLiteral("Calle Mayor 1");
  r.city = QStringLiteral("Madrid");
  r.postalCode = QStringLiteral("28001");
  r.countryCode = QStringLiteral("es");
  const Json fields = cloudFiscalCustomerFields(r);
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
  // inserted. The name loses its outer spaces, and the country codes go from "fr" and "es" to "FR"
  // and "ES".
  EXPECT_EQ(fields.dump(),
            R"({"customer_name":"Ana SL","customer_tax_identifier_type":"passport",)"
            R"("customer_tax_identifier":"X1","customer_tax_identifier_country":"FR",)"
            R"("customer_email":"ana@example.es","customer_address":{"address_line1":)"
            R"("Calle Mayor 1","city":"Madrid","country_code":"ES","postal_code":"28001"}})");
  // With the country "es" a missing city is refused by an exception, which the helper turns into
  // text of type and message.
  CheckoutFiscalRecipient noCity = r;
  noCity.city.clear();
  EXPECT_EQ(cloudFiscalOutcome([&] { cloudFiscalCustomerFields(noCity); }),
            QStringLiteral("PosFormatError: Incomplete Spanish invoice recipient"));
}

// 300000 is the simplified invoice limit itself: identity is asked for only above it; a
// cancelled recipient saves and sends nothing.
TEST_F(CloudFiscalCreateDialogTest, IdentityRequiredOnlyAboveTheSimplifiedLimit) {
  // Two different orders, so that nothing kept for the first can influence the second.
  const struct {
    qint64 order;
    qint64 total;
    bool required;
  } cases[] = {{41, 300000, false}, {42, 300001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // Set before the dialog opens, so that the check already sees this total.
    terminal.service.setCloudFiscalSourceTotals(QStringLiteral("order"), c.order, c.total, 0);
    open(c.order);
    w.press(QStringLiteral("cloud-fiscal-dialog-check"));
    FiscalRecipientDialog* choosing = w.recipientDialog();
    ASSERT_NE(choosing, nullptr);
    // The preset choice in the recipient dialog is where the requirement becomes visible: off at
    // 300000, on at 300001.
    EXPECT_EQ(choosing->namedInvoice(), c.required);
    choosing->reject();
    idle();
    // Cancelling is no failure: the dialog stays usable and offers the check again.
    EXPECT_FALSE(dialog()->failed());
    EXPECT_TRUE(w.shows(QStringLiteral("cloud-fiscal-dialog-check")));
    EXPECT_FALSE(awaitTask(workflow->read(QStringLiteral("order"), c.order)).has_value());
    close();
  }
  // Prepares are left out of this list, so it proves that no issue or lookup went out, not that
  // the service heard nothing.
  EXPECT_TRUE(issueBodies().isEmpty());
}

TEST_F(CloudFiscalCreateDialogTest, FinalConsumerAndNamedRecipientAsTheServiceReceivesThem) {
  open(51);
  EXPECT_EQ(w.label("cloud-fiscal-dialog-retained"), "<none>");
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_new_en.png"));
  // Cancelling the confirmation saves nothing.
  EXPECT_EQ(checkAndConfirm(std::nullopt, false),
            QStringLiteral("order 51\n") + formatMoney(1210) + QStringLiteral(" · Final consumer"));
  idle();
  EXPECT_FALSE(awaitTask(workflow->read(QStringLiteral("order"), 51)).has_value());
  EXPECT_TRUE(issueBodies().isEmpty());

  // The same dialog is used again after the cancelled confirmation, so the check must still be
  // available.
  checkAndConfirm(std::nullopt);
  idle();
  ASSERT_EQ(issueBodies().size(), 1);
  const Json finalConsumer = issueBodies()[0];
  // rfind with position 0 matches only at the start of the key: "customer_name" would give 0 and
  // fail, while "pos_command" gives npos.
  for (const auto& [key, value] : finalConsumer.items())
    EXPECT_NE(key.rfind("customer_", 0), 0u) << key;
  EXPECT_TRUE(w.label("cloud-fiscal-dialog-document").startsWith("TEST-"));
  EXPECT_EQ(w.label("cloud-fiscal-dialog-issued"),
            "Original invoice issued. AEAT submission status:");
  EXPECT_EQ(w.label("cloud-fiscal-dialog-submission"), "accepted");
  // The status is the service's own word. Plain text keeps QLabel from interpreting markup in it.
  EXPECT_EQ(w.find<QLabel>("cloud-fiscal-dialog-submission")->textFormat(), Qt::PlainText);
  // Once a document exists the dialog offers the query and no longer the check, so a second
  // invoice cannot be started from here.
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-fiscal-dialog-query")));
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-fiscal-dialog-check")));
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_issued_en.png"));
  close();

  // A named recipient in Spanish: its fields as the body carries them, its name confirmed.
  terminal.service.setCloudFiscalSourceTotals(QStringLiteral("order"), 52, 300001, 52066);
  open(52, QStringLiteral("es"));
  const CloudDialogRecipient named;
  // The source line stays "order 52" in the Spanish dialog too; the name as typed takes the place
  // of the final consumer text.
  EXPECT_EQ(checkAndConfirm(named), QStringLiteral("order 52\n") + formatMoney(300001) +
                                        QStringLiteral(" · ") + named.name);
  idle();
  // The double's record spans both dialogs, so index 0 is still order 51 and index 1 is this
  // issue.
  ASSERT_EQ(issueBodies().size(), 2);
  const Json body = issueBodies()[1];
  EXPECT_EQ(body.at("customer_name"), named.name.toStdString());
  EXPECT_EQ(body.at("customer_tax_identifier_type"), "cif");
  EXPECT_EQ(body.at("customer_tax_identifier"), named.identifier.toStdString());
  EXPECT_EQ(body.at("customer_email"), named.email.toStdString());
  EXPECT_EQ(body.at("customer_address").at("postal_code"), "28009");
  EXPECT_EQ(w.label("cloud-fiscal-dialog-issued"),
            QStringLiteral("Factura original emitida. Estado del envío a la AEAT:"));
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_issued_es.png"));
}

// The issue's answer is lost after the service acted: the failure line, the saved request
// queried to its document; reopened, the dialog offers the query, never a new request.
TEST_F(CloudFiscalCreateDialogTest, LostAnswerIsQueriedAndReopeningOffersTheQuery) {
  open(61);
  // The steps of checkAndConfirm() are written out here because the fault has to be set between
  // the check and the confirmation. Set earlier, it would hit the prepare, which uses the same
  // path.
  w.press(QStringLiteral("cloud-fiscal-dialog-check"));
  FiscalRecipientDialog* choosing = w.recipientDialog();
  ASSERT_NE(choosing, nullptr);
  // The prepare has been answered: only the issue's answer is lost.
  terminal.service.scriptFault("POST", kCloudFiscalDocumentsPath,
                               PosDoubleFault::dropAfterActing());
  choosing->setNamedInvoice(false);
  choosing->confirm();
  w.answer(QStringLiteral("cloud-fiscal-dialog-confirm"), true);
  idle();
  EXPECT_TRUE(dialog()->failed());
  EXPECT_EQ(w.label("cloud-fiscal-dialog-failed"), kFailedLine);
  EXPECT_EQ(w.label("cloud-fiscal-dialog-retained"), kRetainedLine);
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-fiscal-dialog-query")));
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-fiscal-dialog-check")));
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_failed_en.png"));
  close();

  open(61, QStringLiteral("es"));
  // The failure belongs to the closed dialog, whereas the saved request is read back from the
  // journal.
  EXPECT_FALSE(dialog()->failed());
  EXPECT_TRUE(w.shows(QStringLiteral("cloud-fiscal-dialog-query")));
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-fiscal-dialog-check")));
  EXPECT_EQ(w.label("cloud-fiscal-dialog-retained"),
            QStringLiteral("Solicitud original conservada. No registrada, en proceso o fallida no "
                           "demuestra que no se haya emitido ninguna factura."));
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_retained_es.png"));
  w.press(QStringLiteral("cloud-fiscal-dialog-query"));
  idle();
  EXPECT_TRUE(w.label("cloud-fiscal-dialog-document").startsWith("TEST-"));
  EXPECT_EQ(w.label("cloud-fiscal-dialog-retained"), "<none>");
  // One document although two requests were made: the issue whose answer was lost and the lookup.
  // Both carry the same key, which ties the lookup to the original.
  EXPECT_EQ(terminal.service.cloudFiscalDocumentsIssued(), 1);
  const QStringList keys = issueKeys();
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0], keys[1]);
}

// The issue never reached the service: the query answers "not_recorded", and the continue
// sends the saved request again under its key.
TEST_F(CloudFiscalCreateDialogTest, NotRecordedIsContinuedUnderTheSameKey) {
  open(71);
  w.press(QStringLiteral("cloud-fiscal-dialog-check"));
  FiscalRecipientDialog* choosing = w.recipientDialog();
  ASSERT_NE(choosing, nullptr);
  terminal.service.scriptFault("POST", kCloudFiscalDocumentsPath,
                               PosDoubleFault::closeWithoutAnswer());
  // A named recipient is used so that the request sent again can be recognised by its customer
  // fields.
  w.enterRecipient();
  w.answer(QStringLiteral("cloud-fiscal-dialog-confirm"), true);
  idle();
  EXPECT_TRUE(dialog()->failed());
  // A failure alone does not offer the continue; the service must first have answered that it has
  // no record of the request.
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-fiscal-dialog-continue")));
  w.press(QStringLiteral("cloud-fiscal-dialog-query"));
  idle();
  EXPECT_FALSE(dialog()->failed());
  EXPECT_EQ(w.label("cloud-fiscal-dialog-status"), "Original request status: not_recorded");
  EXPECT_EQ(w.label("cloud-fiscal-dialog-retained"), kRetainedLine);
  w.shoot(dialog(), QStringLiteral("cloud_fiscal_create_not_recorded_en.png"));
  // No confirmation and no recipient dialog follow this tap: the saved request is sent as it was
  // confirmed the first time.
  w.press(QStringLiteral("cloud-fiscal-dialog-continue"));
  idle();
  EXPECT_TRUE(w.label("cloud-fiscal-dialog-document").startsWith("TEST-"));
  EXPECT_FALSE(w.shows(QStringLiteral("cloud-fiscal-dialog-continue")));
  EXPECT_EQ(terminal.service.cloudFiscalDocumentsIssued(), 1);
  const QStringList keys = issueKeys();
  ASSERT_EQ(keys.size(), 3);  // issue (unanswered), lookup, issue again
  EXPECT_EQ(keys.count(keys[0]), 3);
  // Index 2 is the second issue. Nobody typed the name again, so it can only come from the saved
  // request.
  EXPECT_EQ(issueBodies()[2].at("customer_name"), CloudDialogRecipient{}.name.toStdString());
}

}  // namespace
}  // namespace pos::test
