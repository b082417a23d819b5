// The invoice replacement issue and sync dialogs on real widgets over the real controller: the
// sale O-1's full invoice details typed into the recipient dialog, saved once, issued after the
// confirmation, and its upload continued at the service double from the captured request.
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialogs.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_issue_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_sync_dialog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/application/replacement_controller_world.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/dialog_host.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"

namespace pos::test::replacement_dialogs_test {
namespace {

using Issuance = OriginalInvoiceReplacementIssuance;
using Recovery = OriginalInvoiceReplacementRecovery;
using Status = OriginalInvoiceReplacementRecoveryStatus;

// These are the lines that the default values of typeGuest give for the name Ana García. The tests
// expect the same text on the card before saving, on the saved card and inside the confirmation
// message, so a change to one typed value has to be made here as well.
const QString kGuestLines =
    QStringLiteral("Ana García\nNIF · 12345678Z ES\nCalle Mayor 1\nMadrid\n28013\nES");

// The recipient dialog being shown over the host; one just closed may not be gone yet.
FiscalRecipientDialog* shownRecipientDialog(DialogHost& host) {
  for (FiscalRecipientDialog* dialog : host.host.findChildren<FiscalRecipientDialog*>())
    if (dialog->isVisible()) return dialog;
  // Null stands for "not open yet": callers poll this inside waitUntil until a dialog comes back.
  return nullptr;
}

// The guest typed into the recipient dialog as an operator types it; `postal` empty for a Spanish
// address without one.
void typeGuest(FiscalRecipientDialog* dialog, const QString& name,
               const QString& postal = QStringLiteral("28013")) {
  dialog->chooseIdentifierType(QStringLiteral("nif"));
  // The first value of each pair is the key the recipient dialog looks its field up by, so a
  // renamed field shows here as a failed lookup and not as a wrong text.
  const std::pair<const char*, QString> fields[] = {
      {"name", name},
      {"identifier", QStringLiteral("12345678Z")},
      {"address", QStringLiteral("Calle Mayor 1")},
      {"fiscal_spain.city", QStringLiteral("Madrid")},
      {"fiscal_spain.identifier_country", QStringLiteral("ES")},
      {"fiscal_spain.address_country", QStringLiteral("ES")},
      {"fiscal_spain.postal", postal},
  };
  for (const auto& [field, text] : fields) {
    PosTextEditingController* edit = dialog->field(QString::fromLatin1(field));
    // A fatal assertion returns from this helper alone. The caller goes on with a half-filled
    // form, so the key in the message is what points to the cause of any later failures.
    ASSERT_NE(edit, nullptr) << field;
    edit->setText(text);
  }
}

// The issue dialog of the world's sale over `host`, its calls as `edit` leaves the controller's.
struct IssueDialogRun {
  // Starts from the controller's own calls, wraps the read in a counter, lets the test replace
  // what it needs, then opens the dialog and waits for its opening read. A test therefore begins
  // with a settled dialog.
  IssueDialogRun(ReplacementWorld& w, DialogHost& at, const QString& language,
                 const std::function<void(OriginalInvoiceReplacementIssueCalls&)>& edit = {})
      : host(at) {
    OriginalInvoiceReplacementIssueCalls calls =
        originalInvoiceReplacementIssueCalls(w.controller.get(), w.shown(), w.generation());
    // The lambda below captures this copy of the shared pointer and not the run itself, so the
    // counter stays valid for as long as the dialog keeps its calls.
    const auto reads = this->reads;
    // The controller's read is copied out before calls.read is overwritten; the wrapper calls this
    // copy and so does not call itself.
    const auto read = calls.read;
    calls.read = [reads, read] {
      ++*reads;
      return read();
    };
    // The edit runs after the counter is in place. An edit that replaces calls.read would also
    // drop the counting, while one that replaces calls.issue leaves it working.
    if (edit) edit(calls);
    dialog = new OriginalInvoiceReplacementIssueDialog(&host.host, language, std::move(calls));
    // Closing deletes the dialog, and the QPointer member then turns null. Tests use that to see
    // that the dialog is really gone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    idle();
  }
  void idle() {
    // A dialog that is already deleted does not count as idle, so calling this after the close
    // button runs to the time limit and fails. Call it while the dialog is still open.
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog && !dialog->busy(); }, 20000));
  }
  // The recipient dialog opened from the card, typed and confirmed (or dismissed).
  void chooseGuest(const QString& name, bool confirm = true,
                   const QString& postal = QStringLiteral("28013")) {
    host.press(QStringLiteral("original-replacement-recipient-edit"));
    FiscalRecipientDialog* recipient = nullptr;
    // The recipient dialog is looked up again on each poll, and the pointer found last is the one
    // typed into below.
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return (recipient = shownRecipientDialog(host)) != nullptr; }));
    // Nothing else starts while the recipient is chosen.
    const int readsBefore = *reads;
    // These three are called directly, past any disabled button, so the dialog's own busy check
    // has to turn them away. The unchanged read counter shows it for the read; a save started here
    // would show later as an extra command in the tests that count commands.
    dialog->read();
    dialog->prepare();
    dialog->editRecipient();
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(*reads, readsBefore);
    typeGuest(recipient, name, postal);
    // A confirmation the recipient dialog refuses, such as one with an empty postal code, leaves
    // it open. It is then rejected here, because the issue dialog stays busy as long as the
    // recipient is being chosen and idle() would wait in vain. With confirm set to false the
    // rejection is the whole answer.
    if (confirm) recipient->confirm();
    if (recipient->isVisible()) recipient->reject();
    idle();
  }

  // Held by reference, so the host has to be declared before the run and outlive it.
  DialogHost& host;
  // Counts reads as they are called, whether or not they succeed; the opening read is number one.
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  // Owned by the host widget and by its delete-on-close attribute, not by this struct; it turns
  // null once the dialog is deleted.
  QPointer<OriginalInvoiceReplacementIssueDialog> dialog;
};

// The sync dialog of the world's sale, its read as `edit` leaves the controller's.
struct SyncDialogRun {
  // Works like the issue run but without a read counter. The host is needed just while the dialog
  // is built, so no reference to it is kept.
  SyncDialogRun(ReplacementWorld& w, DialogHost& at, const QString& language,
                const std::function<void(OriginalInvoiceReplacementSyncCalls&)>& edit = {}) {
    OriginalInvoiceReplacementSyncCalls calls =
        originalInvoiceReplacementSyncCalls(w.controller.get(), w.shown(), w.generation());
    // An edit can replace calls.read before the dialog is opened, so that the opening read already
    // returns the test's own list.
    if (edit) edit(calls);
    dialog = new OriginalInvoiceReplacementSyncDialog(&at.host, language, std::move(calls));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    idle();
  }
  void idle() {
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog && !dialog->busy(); }, 20000));
  }
  QPointer<OriginalInvoiceReplacementSyncDialog> dialog;
};

// Copies every value of an issuance except the command fingerprint. A dialog that rejects the
// result can then be reacting to nothing but that one difference.
Issuance withFingerprint(const Issuance& issued, const QString& fingerprint) {
  return Issuance(
      {issued.orderNumber(), issued.billNumber(), issued.cashOperationKey(),
       issued.originalFiscalOperationKey(), issued.originalInvoiceNumber(), issued.currency(),
       issued.amount(), issued.commandKey(), fingerprint, issued.commandStaffNumber(),
       issued.replacementFiscalOperationKey(), issued.replacementInvoiceNumber()},
      issued.recipient());
}

using IssueCall = std::function<QCoro::Task<Issuance>(Issuance)>;

// The real issue, answered as for another command.
QCoro::Task<Issuance> issuedForAnotherCommand(IssueCall real, Issuance shown) {
  // The callable is a by-value parameter, so it lives in the coroutine frame until the real issue
  // has finished. A reference to the caller's object could dangle after the first suspension.
  auto issuing = real(std::move(shown));
  const Issuance issued = co_await issuing;
  // The invoice has really been issued by now; the answer merely carries a fingerprint of 64 f
  // characters in place of its own. Reading again therefore finds the replacement number.
  co_return withFingerprint(issued, QString(64, QLatin1Char('f')));
}
// The real issue, its answer lost.
QCoro::Task<Issuance> issuedAnswerLost(IssueCall real, Issuance shown) {
  auto issuing = real(std::move(shown));
  // The issue is awaited to its end before the throw, so the record exists although the dialog
  // sees an error.
  co_await issuing;
  throw PosStateError(QStringLiteral("answer lost"));
}
// Refused before anything was issued.
QCoro::Task<Issuance> issueRefused(IssueCall, Issuance) {
  throw PosStateError(QStringLiteral("refused"));
  // Not reached, but the co_return makes this function a coroutine. The exception is thereby
  // stored in the task and comes out where the task is awaited, and not at the call itself. The
  // empty optional supplies an expression of the right type without building an issuance.
  co_return *std::optional<Issuance>();
}

// Takes the list by value, so the coroutine owns what it returns and a lambda can hand out the
// same list on each read.
QCoro::Task<QList<Recovery>> recoveriesOf(QList<Recovery> recoveries) { co_return recoveries; }

// Takes one sale from new to saved to issued. Two counts carry the test: the number of commands is
// 1 after saving and still 1 after issuing, and the records under the replacement key go from 0 to
// 1 with the confirmed issue alone.
TEST(OriginalInvoiceReplacementDialogs, SavesTheTypedDetailsOnceAndIssuesThemAfterTheConfirmation) {
  ReplacementWorld w;
  DialogHost host;
  IssueDialogRun run(w, host, QStringLiteral("en"));
  EXPECT_FALSE(run.dialog->failed());
  EXPECT_EQ(host.label("original-replacement-original-number"), w.read().originalInvoiceNumber());
  EXPECT_EQ(host.label("original-replacement-new-hint"),
            "Enter full customer details, save them, then confirm issuance. The original amount "
            "and payment remain unchanged.");
  EXPECT_FALSE(host.shows("original-replacement-authorization"));
  EXPECT_TRUE(host.enabled("original-replacement-recipient-edit"));
  // Saving needs a chosen recipient, and none has been picked yet.
  EXPECT_FALSE(host.enabled("original-replacement-prepare"));
  host.shoot(run.dialog, QStringLiteral("original_replacement_issue_new_en.png"));
  // A tap outside does not close it.
  QTest::mouseClick(run.dialog, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(run.dialog && run.dialog->isVisible());

  // A Spanish address without postal code is not taken: the recipient dialog stays open, and
  // dismissing it leaves nothing to save.
  run.chooseGuest(QStringLiteral("Ana García"), true, QString());
  // The helper confirmed first and rejected afterwards, so an empty recipient here shows that the
  // confirmation did not take the details.
  EXPECT_FALSE(run.dialog->recipient().has_value());
  EXPECT_FALSE(host.enabled("original-replacement-prepare"));
  run.chooseGuest(QStringLiteral("Ana García"));
  EXPECT_EQ(host.label("original-replacement-recipient"), kGuestLines);
  ASSERT_TRUE(host.enabled("original-replacement-prepare"));
  // A dismissed second edit keeps the guest.
  run.chooseGuest(QStringLiteral("Otro Cliente"), false);
  EXPECT_EQ(host.label("original-replacement-recipient"), kGuestLines);
  host.shoot(run.dialog, QStringLiteral("original_replacement_issue_recipient_en.png"));
  // A name the recipient's bounds refuse (a NUL) is kept but cannot be saved.
  run.chooseGuest(QStringLiteral("Ana") + QChar(0) + QStringLiteral("García"));
  // The recipient dialog itself accepts this name, and it replaces the earlier valid guest. The
  // check that refuses it belongs to saving, which is why the button turns off again although a
  // guest is chosen.
  EXPECT_FALSE(host.enabled("original-replacement-prepare"));
  // Puts the valid guest back; the save below needs the button enabled.
  run.chooseGuest(QStringLiteral("Ana García"));

  host.press(QStringLiteral("original-replacement-prepare"));
  run.idle();
  EXPECT_FALSE(run.dialog->failed());
  EXPECT_EQ(host.label("original-replacement-prepared"),
            "Invoice details are saved. Continue the same request.");
  EXPECT_EQ(host.label("original-replacement-saved-recipient"), kGuestLines);
  const Issuance saved = w.read();
  // Fatal, because the command key, the recipient and the replacement key are dereferenced below
  // and exist only for a saved request.
  ASSERT_TRUE(saved.prepared());
  // One command in all: neither the refused and dismissed recipients nor the direct prepare()
  // calls made while choosing them left one behind.
  EXPECT_EQ(w.commands(), 1);
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("prepared"));
  // nlohmann::json sorts object keys, so parsing both dumps into it compares the contents
  // regardless of the order in which the keys were written.
  EXPECT_EQ(nlohmann::json::parse(saved.recipient()->dump()),
            nlohmann::json::parse(replacementGuestObject().dump()));
  // Once saved, the details are fixed: the dialog no longer offers to edit them and continues the
  // stored request.
  EXPECT_FALSE(host.shows("original-replacement-recipient-edit"));
  host.shoot(run.dialog, QStringLiteral("original_replacement_issue_prepared_en.png"));

  // A cancelled confirmation changes nothing.
  host.press(QStringLiteral("original-replacement-recover-issue"));
  host.waitFor(QStringLiteral("original-replacement-issue-cancel"));
  // The question repeats what is about to be issued, in this order: original invoice number,
  // recipient lines, amount, then the explanation. The expected text is built from the saved
  // request, so it also shows that the question uses the stored values.
  EXPECT_EQ(host.label("original-replacement-issue-message"),
            saved.originalInvoiceNumber() + "\n" + kGuestLines + "\n" +
                formatMoneyMinor(saved.amount(), "EUR") +
                "\nReplace the original simplified invoice using the saved customer details. No "
                "further payment or automatic printing.");
  host.shoot(host.find(QStringLiteral("original-replacement-issue")),
             QStringLiteral("original_replacement_issue_confirm_en.png"));
  QWidget* question = host.find(QStringLiteral("original-replacement-issue"));
  // A tap near the corner, outside the question's panel, must not count as an answer. The cancel
  // button still being shown proves that the question stays open.
  QTest::mouseClick(question, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(host.shows(QStringLiteral("original-replacement-issue-cancel")));
  host.press(QStringLiteral("original-replacement-issue-cancel"));
  run.idle();
  // The replacement key is already part of the saved request, so its records can be looked up
  // before anything is issued. Zero means the cancelled question did not reach the issue.
  EXPECT_EQ(w.records(*saved.replacementFiscalOperationKey()), 0);
  EXPECT_TRUE(host.enabled("original-replacement-recover-issue"));

  host.press(QStringLiteral("original-replacement-recover-issue"));
  host.waitFor(QStringLiteral("original-replacement-issue-confirm"));
  host.press(QStringLiteral("original-replacement-issue-confirm"));
  run.idle();
  EXPECT_FALSE(run.dialog->failed());
  const Issuance issued = w.read();
  // Fatal, because the number is dereferenced in the next check.
  ASSERT_TRUE(issued.replacementInvoiceNumber().has_value());
  EXPECT_EQ(host.label("original-replacement-issued"), *issued.replacementInvoiceNumber());
  EXPECT_EQ(host.label("original-replacement-issued-hint"),
            "The original replacement is issued. Use the ticket view to print or the sync view to "
            "continue its original request. Issuance does not mean tax authority acceptance.");
  EXPECT_EQ(w.commandState(*issued.commandKey()), QStringLiteral("issued"));
  EXPECT_EQ(w.records(*issued.replacementFiscalOperationKey()), 1);
  // Still the command from the save: issuing moves its state from prepared to issued and adds no
  // second one.
  EXPECT_EQ(w.commands(), 1);
  host.shoot(run.dialog, QStringLiteral("original_replacement_issue_issued_en.png"));
  host.press(QStringLiteral("original-replacement-issue-close"));
  // Deletion on close is deferred to the event loop, so the pointer is polled until it turns null
  // and not checked at once.
  EXPECT_TRUE(pos::test::waitUntil([&] { return !run.dialog; }));
}

// An issue whose answer is not the confirmed one is settled by reading the saved request again;
// the failure line stays only while that read shows no replacement number.
TEST(OriginalInvoiceReplacementDialogs, AnUnconfirmedIssueIsSettledByReadingAgain) {
  // Pairs a way for the issue call to go wrong with whether the invoice was issued all the same.
  // That flag decides each expectation below, since the dialog has to follow what the second read
  // finds and not the answer it got.
  struct Case {
    const char* name;
    QCoro::Task<Issuance> (*issue)(IssueCall, Issuance);
    bool issued;
  };
  const Case cases[] = {{"an answer for another command", &issuedForAnotherCommand, true},
                        {"a lost answer", &issuedAnswerLost, true},
                        {"a refusal", &issueRefused, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacementWorld w;
    // Saved through the controller directly, so the dialog opens on a prepared request and the
    // issue button is there at once.
    w.prepare(w.read());
    DialogHost host;
    IssueDialogRun run(w, host, QStringLiteral("en"),
                       [&](OriginalInvoiceReplacementIssueCalls& calls) {
                         calls.issue = [real = calls.issue, issue = c.issue](Issuance shown) {
                           return issue(real, std::move(shown));
                         };
                       });
    ASSERT_TRUE(host.enabled("original-replacement-recover-issue"));
    host.press(QStringLiteral("original-replacement-recover-issue"));
    host.waitFor(QStringLiteral("original-replacement-issue-confirm"));
    host.press(QStringLiteral("original-replacement-issue-confirm"));
    run.idle();
    // One read on opening and one after the unconfirmed issue, started by the dialog itself with
    // no tap on reload.
    EXPECT_EQ(*run.reads, 2);
    EXPECT_EQ(run.dialog->failed(), !c.issued);
    EXPECT_EQ(host.shows("original-replacement-issued"), c.issued);
    EXPECT_EQ(host.shows("original-replacement-issue-failure"), !c.issued);
    if (!c.issued) {
      EXPECT_EQ(host.label("original-replacement-issue-failure"),
                "The original result is unconfirmed. Read the saved request again; do not collect "
                "or issue another invoice.");
      // While the result is unconfirmed the same request cannot be sent again; a reload has to
      // come first.
      EXPECT_FALSE(host.enabled("original-replacement-recover-issue"));
      host.shoot(run.dialog, QStringLiteral("original_replacement_issue_failed_en.png"));
      // Only a successful read lifts it; the same saved request is issued then.
      host.press(QStringLiteral("original-replacement-issue-reload"));
      run.idle();
      EXPECT_FALSE(run.dialog->failed());
      EXPECT_TRUE(host.enabled("original-replacement-recover-issue"));
    }
    EXPECT_EQ(w.commands(), 1);
    // The two cases whose invoice went through have exactly one record, although their answer was
    // wrong or lost. The refused one has none even after the reload, because reloading reads and
    // does not issue.
    EXPECT_EQ(w.records(*w.read().replacementFiscalOperationKey()), c.issued ? 1 : 0);
  }
}

TEST(OriginalInvoiceReplacementDialogs, WhatTheAuthorizationAndTheContextAllow) {
  {
    // Without the installation's replacement: nothing new, but a saved request is still issued.
    ReplacementWorld w;
    // Reopened without a runtime shape, which is what withholds a new replacement here; the later
    // open with replacementRuntimeShape() allows one.
    w.open({.catalogContext = false, .client = true});
    DialogHost host;
    {
      IssueDialogRun run(w, host, QStringLiteral("en"));
      EXPECT_EQ(host.label("original-replacement-authorization"),
                "Current authorization does not allow a new local replacement. Retain the "
                "original invoice.");
      EXPECT_FALSE(host.enabled("original-replacement-recipient-edit"));
      EXPECT_FALSE(host.enabled("original-replacement-prepare"));
      // Called directly, past the disabled button, to show that the dialog itself also declines to
      // start an edit.
      run.dialog->editRecipient();
      EXPECT_FALSE(run.dialog->busy());
      host.shoot(run.dialog, QStringLiteral("original_replacement_issue_unauthorized_en.png"));
      host.press(QStringLiteral("original-replacement-issue-close"));
    }
    // Three steps in a fixed order: open with the shape so that details can be saved, save them,
    // then open again without it. The dialog below thus meets a request that was saved while
    // allowed and is issued after the allowance is gone.
    w.open({.catalogContext = false, .client = true, .shape = replacementRuntimeShape()});
    w.prepare(w.read());
    w.open({.catalogContext = false, .client = true});
    IssueDialogRun run(w, host, QStringLiteral("en"));
    host.press(QStringLiteral("original-replacement-recover-issue"));
    host.waitFor(QStringLiteral("original-replacement-issue-confirm"));
    host.press(QStringLiteral("original-replacement-issue-confirm"));
    run.idle();
    EXPECT_TRUE(host.shows("original-replacement-issued"));
  }
  {
    // An employee without the upload permission is out of context: the read fails and cannot be
    // started again.
    ReplacementWorld w;
    // Revoked before the dialog opens, so it is the opening read that fails and the dialog has no
    // issuance to show.
    w.revoke(QStringLiteral("offline_sync.upload"));
    DialogHost host;
    IssueDialogRun run(w, host, QStringLiteral("en"));
    EXPECT_TRUE(run.dialog->failed());
    EXPECT_FALSE(run.dialog->issuance().has_value());
    EXPECT_TRUE(host.shows("original-replacement-issue-failure"));
    EXPECT_FALSE(host.enabled("original-replacement-issue-reload"));
    EXPECT_TRUE(host.enabled("original-replacement-issue-close"));
    // Called directly as well, since the reload button is disabled; the dialog must not turn busy.
    run.dialog->read();
    EXPECT_FALSE(run.dialog->busy());
  }
}

// The continue button only for an open upload with captured bytes.
TEST(OriginalInvoiceReplacementDialogs, TheSyncListOffersOnlyACapturedOpenUpload) {
  ReplacementWorld w;
  const QString fingerprint(64, QLatin1Char('a'));
  // One row of the list and what it must show. The key also forms the object names of the row's
  // labels and button, so each key has to be unique.
  struct Case {
    const char* key;
    Status status;
    bool captured;
    const char* line;
    bool resumable;
  };
  // Status and captured bytes are varied separately. F302 and F305 have the same status and the
  // same line, but F302 has a fingerprint and can be continued, while F305 has none and cannot.
  // F304 has its bytes, yet is already accepted, so nothing is left to continue.
  const Case cases[] = {
      {"01JAQZ0000000000000000F301", Status::notCaptured, false,
       "The original invoice is awaiting sync. Its records are retained.", false},
      {"01JAQZ0000000000000000F302", Status::notRecorded, true,
       "The original sync request was not found. You may explicitly continue that same request.",
       true},
      {"01JAQZ0000000000000000F303", Status::uploaded, true,
       "The original request is uploaded; its final result is unconfirmed. Check or continue the "
       "original request.",
       true},
      {"01JAQZ0000000000000000F304", Status::accepted, true,
       "The original replacement is synchronized. This does not mean tax authority acceptance.",
       false},
      {"01JAQZ0000000000000000F305", Status::notRecorded, false,
       "The original sync request was not found. You may explicitly continue that same request.",
       false},
  };
  QList<Recovery> listed;
  for (const Case& c : cases) {
    // An upload counts as captured when its fingerprint is present; the absent optional stands for
    // bytes that were not captured.
    listed.append(Recovery(QStringLiteral("pos-original-invoice-replacement-x"),
                           QString::fromLatin1(c.key), QStringLiteral("F3-") + c.key, c.status,
                           c.captured ? std::optional(fingerprint) : std::nullopt, std::nullopt));
  }
  DialogHost host;
  SyncDialogRun run(w, host, QStringLiteral("en"), [&](OriginalInvoiceReplacementSyncCalls& calls) {
    // Just the read is replaced, which gives the list five states that a single sale would not
    // show at once.
    calls.read = [listed] { return recoveriesOf(listed); };
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(host.label("original-replacement-sync-number-" + key), "F3-" + key);
    EXPECT_EQ(host.label("original-replacement-sync-status-" + key), QString::fromUtf8(c.line));
    EXPECT_EQ(host.enabled("original-replacement-resume-" + key), c.resumable);
  }
  host.shoot(run.dialog, QStringLiteral("original_replacement_sync_list_en.png"));
  // A cancelled continuation sends nothing and leaves the list.
  host.press(QStringLiteral("original-replacement-resume-01JAQZ0000000000000000F302"));
  host.waitFor(QStringLiteral("original-replacement-resume-cancel"));
  EXPECT_EQ(host.label("original-replacement-resume-message"),
            "F3-01JAQZ0000000000000000F302\nContinue only the saved original sync request. No new "
            "invoice, payment or print is created. If rejected, retain the original and review "
            "the reason.");
  host.shoot(host.find(QStringLiteral("original-replacement-resume")),
             QStringLiteral("original_replacement_sync_confirm_en.png"));
  host.press(QStringLiteral("original-replacement-resume-cancel"));
  run.idle();
  EXPECT_FALSE(run.dialog->failed());
  // All five rows are still there: cancelling neither failed the dialog nor emptied the list.
  EXPECT_EQ(run.dialog->recoveries().size(), 5);
  host.press(QStringLiteral("original-replacement-sync-close"));
}

TEST(OriginalInvoiceReplacementDialogs, AFailedSyncReadEmptiesTheList) {
  ReplacementWorld w;
  DialogHost host;
  {
    SyncDialogRun run(w, host, QStringLiteral("en"));
    EXPECT_EQ(host.label("original-replacement-sync-empty"),
              "This order has no issued full invoice replacement.");
    host.shoot(run.dialog, QStringLiteral("original_replacement_sync_empty_en.png"));
    host.press(QStringLiteral("original-replacement-sync-close"));
  }
  // Read, saved and issued through the controller between the two dialogs, so the same order goes
  // from an empty list to one row.
  const Issuance issued = w.issue(w.prepare(w.read()));
  SyncDialogRun run(w, host, QStringLiteral("en"));
  const QString key = *issued.replacementFiscalOperationKey();
  EXPECT_EQ(host.label("original-replacement-sync-status-" + key),
            "The original invoice is awaiting sync. Its records are retained.");
  // Nothing has been captured for upload yet, so there is no request to continue and the row has
  // no button.
  EXPECT_FALSE(host.shows("original-replacement-resume-" + key));
  // Revoked while the dialog is open, so the opening read succeeded and the next one fails.
  w.revoke(QStringLiteral("offline_sync.upload"));
  host.press(QStringLiteral("original-replacement-sync-read"));
  run.idle();
  EXPECT_TRUE(run.dialog->failed());
  EXPECT_TRUE(run.dialog->recoveries().isEmpty());
  EXPECT_FALSE(host.shows("original-replacement-sync-card-" + key));
  // The list is empty because the read failed, not because the order has no replacement. Showing
  // the empty text here would claim something that was not established.
  EXPECT_FALSE(host.shows("original-replacement-sync-empty"));
  EXPECT_EQ(host.label("original-replacement-sync-failure"),
            "The result is unconfirmed. Retain the original invoice and check its original result; "
            "do not issue or collect again.");
  host.shoot(run.dialog, QStringLiteral("original_replacement_sync_failed_en.png"));
}

// ---- The road at the service double ----

// Through the entry functions: the details saved and issued by taps, then the upload, captured
// as the sender captures it, found unrecorded and continued from exactly those bytes.
TEST(OriginalInvoiceReplacementDialogs, TheRoadFromTheTypedDetailsToTheAcceptedUpload) {
  PosServiceDouble service;
  // The service has to be listening before the world is built on it; a result of 0 ends the test.
  ASSERT_NE(service.listenTls(0), 0);
  ReplacementWorld w(service);
  DialogHost host;
  // Found by object name on each call and not kept, because the entry function creates the dialog
  // and gives the test no pointer to it. A null result later means it has closed.
  const auto issueDialog = [&] {
    return host.host.findChild<OriginalInvoiceReplacementIssueDialog*>(
        QStringLiteral("original-replacement-issue-dialog"));
  };
  // The entry function's task is held and not awaited, since waiting for it here would leave
  // nobody to tap through the dialog.
  std::optional<QCoro::Task<>> issuing;
  issuing.emplace(showOriginalInvoiceReplacementIssueDialog(
      &host.host, w.controller.get(), QStringLiteral("en"), w.shown(), w.generation()));
  ASSERT_TRUE(pos::test::waitUntil([&] { return issueDialog() && !issueDialog()->busy(); }, 20000));
  host.press(QStringLiteral("original-replacement-recipient-edit"));
  FiscalRecipientDialog* recipient = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (recipient = shownRecipientDialog(host)) != nullptr; }));
  typeGuest(recipient, QStringLiteral("Ana García"));
  recipient->confirm();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !issueDialog()->busy(); }, 20000));
  host.press(QStringLiteral("original-replacement-prepare"));
  host.waitFor(QStringLiteral("original-replacement-recover-issue"));
  host.press(QStringLiteral("original-replacement-recover-issue"));
  host.waitFor(QStringLiteral("original-replacement-issue-confirm"));
  host.press(QStringLiteral("original-replacement-issue-confirm"));
  host.waitFor(QStringLiteral("original-replacement-issued"));
  const Issuance issued = w.read();
  EXPECT_EQ(host.label("original-replacement-issued"), *issued.replacementInvoiceNumber());
  host.press(QStringLiteral("original-replacement-issue-close"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return issueDialog() == nullptr; }));

  // The order matters: the issued replacement is stored first, then its upload is captured, and
  // the sync dialog is opened last, so that its opening read already finds captured bytes. The
  // returned command is kept to compare with what the service receives.
  storeIssuedReplacement(w, issued);
  const OriginalInvoiceReplacementSyncCommand command =
      captureReplacementUpload(w, service, issued);
  const auto syncDialog = [&] {
    return host.host.findChild<OriginalInvoiceReplacementSyncDialog*>(
        QStringLiteral("original-replacement-sync-dialog"));
  };
  std::optional<QCoro::Task<>> syncing;
  syncing.emplace(showOriginalInvoiceReplacementSyncDialog(
      &host.host, w.controller.get(), QStringLiteral("en"), w.shown(), w.generation()));
  ASSERT_TRUE(pos::test::waitUntil([&] { return syncDialog() && !syncDialog()->busy(); }, 20000));
  const QString key = *issued.replacementFiscalOperationKey();
  EXPECT_EQ(host.label("original-replacement-sync-status-" + key),
            "The original sync request was not found. You may explicitly continue that same "
            "request.");
  // Neither the capture nor the dialog's opening read has sent a batch; the upload waits for the
  // operator's confirmation.
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/v2/pos/offline-sync-batches")).isEmpty());
  host.press("original-replacement-resume-" + key);
  host.waitFor(QStringLiteral("original-replacement-resume-confirm"));
  host.press(QStringLiteral("original-replacement-resume-confirm"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !syncDialog()->busy(); }, 20000));
  EXPECT_FALSE(syncDialog()->failed());
  EXPECT_EQ(host.label("original-replacement-sync-status-" + key),
            "The original replacement is synchronized. This does not mean tax authority "
            "acceptance.");
  EXPECT_FALSE(host.shows("original-replacement-resume-" + key));
  const QList<PosDoubleRequest> batches =
      service.requestsTo(QStringLiteral("/v2/pos/offline-sync-batches"));
  // Exactly one batch, checked fatally because the first entry is read next.
  ASSERT_EQ(batches.size(), 1);
  // The same idempotency key and the same content as the captured command show that the original
  // request was continued and no new one was made up. The body is compared as parsed JSON.
  EXPECT_EQ(QString::fromUtf8(batches[0].header("Idempotency-Key")), command.batchKey());
  EXPECT_EQ(Json::parse(batches[0].body.toStdString()), command.batchBody());
  host.shoot(syncDialog(), QStringLiteral("original_replacement_sync_accepted_en.png"));
  host.press(QStringLiteral("original-replacement-sync-close"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return syncDialog() == nullptr; }));
}

// Every state in Simplified Chinese at 1280x720, none with a scroll bar; Traditional Chinese has
// its own texts, another supported language English and an unsupported code Spanish.
TEST(OriginalInvoiceReplacementDialogs, ChineseStatesWithoutScrollBars) {
  const std::pair<const char*, const char*> languages[] = {
      {"zh-TW", "此訂單沒有已開立的完整發票換票。"},
      {"zh-Hant", "此訂單沒有已開立的完整發票換票。"},
      {"zh", "此订单没有已开具的完整发票换票。"},
      {"fr", "This order has no issued full invoice replacement."},
      {"xx", "Este pedido no tiene ninguna factura completa en sustitución emitida."}};
  for (const auto& [language, text] : languages)
    EXPECT_EQ(replacementText(QString::fromLatin1(language), ReplacementText::syncEmpty),
              QString::fromUtf8(text))
        << language;
  const QString zh = QStringLiteral("zh-CN");
  ReplacementWorld w;
  DialogHost host;
  {
    IssueDialogRun run(w, host, zh);
    EXPECT_EQ(
        host.label("original-replacement-new-hint"),
        QString::fromUtf8("请输入完整的客户资料并保存，然后确认开具。原始金额和付款保持不变。"));
    run.chooseGuest(QStringLiteral("Ana García"));
    host.shoot(run.dialog, QStringLiteral("original_replacement_issue_recipient_zh.png"));
    host.press(QStringLiteral("original-replacement-prepare"));
    run.idle();
    host.shoot(run.dialog, QStringLiteral("original_replacement_issue_prepared_zh.png"));
    host.press(QStringLiteral("original-replacement-recover-issue"));
    host.waitFor(QStringLiteral("original-replacement-issue-confirm"));
    host.shoot(host.find(QStringLiteral("original-replacement-issue")),
               QStringLiteral("original_replacement_issue_confirm_zh.png"));
    host.press(QStringLiteral("original-replacement-issue-confirm"));
    run.idle();
    host.shoot(run.dialog, QStringLiteral("original_replacement_issue_issued_zh.png"));
    host.press(QStringLiteral("original-replacement-issue-close"));
  }
  {
    // The sale is already issued in this world, yet without the permission the dialog shows the
    // failure text and not the issued state.
    w.revoke(QStringLiteral("offline_sync.upload"));
    IssueDialogRun run(w, host, zh);
    EXPECT_EQ(
        host.label("original-replacement-issue-failure"),
        QString::fromUtf8("原始结果未确认。请重新读取已保存的请求；不要再次收款或开具其他发票。"));
    host.shoot(run.dialog, QStringLiteral("original_replacement_issue_failed_zh.png"));
    host.press(QStringLiteral("original-replacement-issue-close"));
    // Given back so that the block below starts with the permission in place; the last block
    // revokes it again.
    w.grant(QStringLiteral("offline_sync.upload"));
  }
  const QString fingerprint(64, QLatin1Char('a'));
  QList<Recovery> listed;
  const Status statuses[] = {Status::notRecorded, Status::uploaded, Status::accepted};
  for (int i = 0; i < 3; ++i) {
    // The loop index plus one ends the key, so F301 is notRecorded, F302 uploaded and F303
    // accepted. The checks below rely on this: the accepted text is expected at F303, and F301 is
    // the row that is continued.
    const QString key = QStringLiteral("01JAQZ0000000000000000F30%1").arg(i + 1);
    listed.append(Recovery(QStringLiteral("pos-original-invoice-replacement-x"), key,
                           QStringLiteral("F3-") + key, statuses[i], fingerprint, std::nullopt));
  }
  {
    SyncDialogRun run(w, host, zh, [&](OriginalInvoiceReplacementSyncCalls& calls) {
      calls.read = [listed] { return recoveriesOf(listed); };
    });
    EXPECT_EQ(host.label("original-replacement-sync-status-01JAQZ0000000000000000F303"),
              QString::fromUtf8("原始换票已同步。这不代表税务机关已接受。"));
    host.shoot(run.dialog, QStringLiteral("original_replacement_sync_list_zh.png"));
    host.press(QStringLiteral("original-replacement-resume-01JAQZ0000000000000000F301"));
    host.waitFor(QStringLiteral("original-replacement-resume-confirm"));
    host.shoot(host.find(QStringLiteral("original-replacement-resume")),
               QStringLiteral("original_replacement_sync_confirm_zh.png"));
    // Cancelled, because this block is after the texts and pictures; the invented requests are not
    // to be sent.
    host.press(QStringLiteral("original-replacement-resume-cancel"));
    run.idle();
    host.press(QStringLiteral("original-replacement-sync-close"));
  }
  {
    w.revoke(QStringLiteral("offline_sync.upload"));
    SyncDialogRun run(w, host, zh);
    EXPECT_TRUE(run.dialog->failed());
    host.shoot(run.dialog, QStringLiteral("original_replacement_sync_failed_zh.png"));
  }
}

// Up to six lines in their order; a line whose values are all absent or empty is left out.
TEST(OriginalInvoiceReplacementDialogs, TheRecipientIsShownAsItsNonEmptyLines) {
  using Json = nlohmann::ordered_json;
  // The identity line joins the type in capitals, a middle dot, the identifier and the country.
  // Without a country its separating space stays, so "cif" and "B12345674" give "CIF · B12345674 "
  // with a space at the end. With both type and identifier empty the whole line goes, dot
  // included. An empty city is left out in the same way and leaves no blank line between its
  // neighbours.
  const struct {
    const char* name;
    Json recipient;
    QString lines;
  } cases[] = {
      {"whole",
       Json{{"name", "Ana García"},
            {"identifier_type", "nif"},
            {"identifier", "12345678Z"},
            {"identifier_country", "ES"},
            {"address",
             {{"address_line1", "Calle Mayor 1"},
              {"city", "Madrid"},
              {"postal_code", "28013"},
              {"country_code", "ES"}}}},
       QStringLiteral("Ana García\nNIF · 12345678Z ES\nCalle Mayor 1\nMadrid\n28013\nES")},
      {"no country, no address",
       Json{{"name", "Ana"}, {"identifier_type", "cif"}, {"identifier", "B12345674"}},
       QStringLiteral("Ana\nCIF · B12345674 ")},
      {"no identity", Json{{"name", "Ana"}, {"identifier_type", ""}, {"identifier", ""}},
       QStringLiteral("Ana")},
      {"an address without its city",
       Json{{"name", "Ana"}, {"address", {{"address_line1", "Calle Mayor 1"}, {"city", ""}}}},
       QStringLiteral("Ana\nCalle Mayor 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replacementRecipientLines(c.recipient), c.lines);
  }
}

}  // namespace
}  // namespace pos::test::replacement_dialogs_test
