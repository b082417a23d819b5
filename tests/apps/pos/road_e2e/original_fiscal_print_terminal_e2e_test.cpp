// The fiscal tickets and the full invoice replacement of a cash sale the running fiscal test
// terminal made, by taps through the page of the original dialogs. No receipt route is listed,
// so the sale's ticket waits: it is printed explicitly on the receipt printer chosen in the
// dialog, its paper inspected as printed, then one additional copy goes to that printer, whose
// bytes the independent decoder reads as a copy. The sale's simplified invoice is then replaced:
// the guest's details typed, saved, issued after the confirmation, and the upload list shows the
// replacement awaiting sync. Every state is shot at the kiosk's two sizes in English and
// Traditional Chinese, whole inside the window.
#include "tests/apps/pos/road_e2e/opener_terminal_steps.h"

namespace pos::road {
namespace {

const QString kPrintDialog = QStringLiteral("original-fiscal-print-dialog");
const QString kIssueDialog = QStringLiteral("original-replacement-issue-dialog");
const QString kSyncDialog = QStringLiteral("original-replacement-sync-dialog");
const QString kRecipientDialog = QStringLiteral("fiscal-recipient-dialog");

// The print dialog's own words in a language; Traditional Chinese reads the Chinese ones.
struct PrintWords {
  const char* waiting;
  const char* unknown;
  const char* printed;
  const char* choicePrinted;
};

PrintWords printWords(const QString& lang) {
  if (lang.startsWith(QLatin1String("zh")))
    return {"等待打印", "已尝试发送；请检查每一份", "操作员已确认纸张", "已打印"};
  return {"Waiting to print", "Send attempted; inspect every copy", "Paper confirmed by operator",
          "Printed"};
}

class OriginalFiscalPrintTerminal : public OpenerTerminalSteps {
 protected:
  QString lang() const { return QString::fromLatin1(GetParam().lang); }
  QString word(const char* text) const { return QString::fromUtf8(text); }

  // The dialog settled (no read or command under way), whole inside the window with `controls`,
  // shot as `step`.
  void shootDialog(TerminalScreen& screen, const QString& dialog, const QStringList& controls,
                   const QString& step) {
    for (const char* progress : {"original-fiscal-progress", "original-replacement-progress",
                                 "original-replacement-sync-progress"})
      ASSERT_TRUE(screen.awaitGone({QString::fromLatin1(progress), dialog}, 30000))
          << screen.reportText().toStdString() << screen.errors().toStdString();
    QTest::qWait(500);  // laid out and painted before its places are read
    const QRect window = windowRect(screen);
    const auto card = screen.await({"pos-modal-card", dialog});
    ASSERT_TRUE(card) << screen.reportText().toStdString();
    EXPECT_TRUE(window.contains(card->rect)) << step.toStdString();
    for (const QString& name : controls) {
      const auto control = screen.await({name, dialog});
      ASSERT_TRUE(control) << name.toStdString() << "\n" << screen.reportText().toStdString();
      EXPECT_TRUE(card->rect.contains(control->rect))
          << step.toStdString() << " " << name.toStdString();
    }
    shoot(screen, step);
  }

  // The entry `entry` of the print dialog's selector `name`: the selector tapped open, the row
  // of its list tapped.
  void choose(TerminalScreen& screen, const QString& name, const QString& entry) {
    ASSERT_TRUE(screen.await({name, kPrintDialog}, 30000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickUntil({name, kPrintDialog}, {name + "-list"}))
        << screen.reportText().toStdString();
    // A list takes no tap within a double click's time of opening.
    QTest::qWait(700);
    CLICK(screen, name + "-list", "", entry, true);
    ASSERT_TRUE(screen.awaitGone({name + "-list"})) << screen.reportText().toStdString();
  }

  void awaitStatus(TerminalScreen& screen, const QString& key, const QString& text) {
    ASSERT_TRUE(screen.await({"original-fiscal-status-" + key, kPrintDialog, text}, 30000))
        << text.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }

  // The one copy of the last send found printed on paper, shot as `step`, and the inspection
  // saved: the operator's confirmation shows.
  void inspectAsPrinted(TerminalScreen& screen, const QString& key, const QString& step) {
    const PrintWords words = printWords(lang());
    const QString inspect = "original-fiscal-inspect-" + key + "-0";
    const QString save = "original-fiscal-save-" + key;
    ASSERT_NO_FATAL_FAILURE(choose(screen, inspect, word(words.choicePrinted)));
    ASSERT_TRUE(screen.await({save, kPrintDialog}, 10000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(shootDialog(screen, kPrintDialog, {inspect, save}, step));
    ASSERT_NO_FATAL_FAILURE(tapEnabled(screen, save, kPrintDialog));
    ASSERT_NO_FATAL_FAILURE(awaitStatus(screen, key, word(words.printed)));
  }

  void tapEnabled(TerminalScreen& screen, const QString& name, const QString& dialog) {
    ASSERT_TRUE(
        screen.await({name, dialog}, 30000, [](const ScreenControl& c) { return c.enabled; }))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << screen.errors().toStdString();
    CLICK(screen, name, dialog);
  }

  void closeDialog(TerminalScreen& screen, const QString& close, const QString& dialog) {
    ASSERT_NO_FATAL_FAILURE(tapEnabled(screen, close, dialog));
    ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // The first printed line of a job that carries text, as the independent decoder reads it.
  QString firstTextLine(const QString& job) {
    const QString lines = decoded(job);
    for (const QString& line : lines.split(u'\n'))
      if (line.contains(u'|') && !line.section(u'|', 1, 1).trimmed().isEmpty()) return line;
    return lines;
  }
};

TEST_P(OriginalFiscalPrintTerminal, TheSaleTicketIsPrintedInspectedCopiedAndItsInvoiceReplaced) {
  const PrintWords words = printWords(lang());
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(
      startOverTheOpener(terminal, {"order.update", "payment.create", "fiscal.update"},
                         {"order.create", "order.add_items", "order.fulfill", "payment.create",
                          "cashier.shift.open", "cashier.shift.close", "fiscal.replace"},
                         "31-shift-amount", false));
  TerminalScreen& screen = *terminal;

  // A takeaway of two starters, ready, picked up and collected with 50 on the tender keypad.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
  const QString cashDialog = QStringLiteral("original-cash-dialog");
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-cash-collection"));
  AWAIT(screen, "original-cash-confirm", cashDialog);
  for (const char* key : {"cash-key-5", "cash-key-0"}) CLICK(screen, key, cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));
  // Without a receipt route nothing prints by itself.
  QTest::qWait(1000);
  EXPECT_TRUE(jobsOf("receipt").isEmpty());

  // ---- The fiscal ticket ----
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-fiscal-print"));
  const auto explicitPrint = screen.await({"original-fiscal-print-explicit-*", kPrintDialog}, 30000,
                                          [](const ScreenControl& c) { return c.enabled; });
  ASSERT_TRUE(explicitPrint) << screen.reportText().toStdString() << screen.errors().toStdString();
  const QString key =
      explicitPrint->name.mid(QStringLiteral("original-fiscal-print-explicit-").size());
  ASSERT_NO_FATAL_FAILURE(awaitStatus(screen, key, word(words.waiting)));
  const auto number = screen.await({"original-fiscal-number-" + key, kPrintDialog});
  ASSERT_TRUE(number);
  EXPECT_FALSE(number->text.isEmpty());
  EXPECT_TRUE(screen.all({"original-fiscal-copia-" + key}).isEmpty());
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kPrintDialog,
                  {"original-fiscal-printer-select", explicitPrint->name, "original-fiscal-close"},
                  "32-print-queued"));

  // Printed explicitly on the receipt printer chosen: sent, its paper not yet known.
  ASSERT_NO_FATAL_FAILURE(choose(screen, "original-fiscal-printer-select", "Receipt"));
  ASSERT_NO_FATAL_FAILURE(tapEnabled(screen, explicitPrint->name, kPrintDialog));
  ASSERT_NO_FATAL_FAILURE(awaitStatus(screen, key, word(words.unknown)));
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 1; }, 30000))
      << requestLog().toStdString();
  const QString original = decoded(jobsOf("receipt").first());
  EXPECT_TRUE(original.contains(QStringLiteral("|Factura simplificada (F2)|")))
      << original.toStdString();
  EXPECT_FALSE(original.contains(QStringLiteral("|COPIA|"))) << original.toStdString();
  const QString inspect = "original-fiscal-inspect-" + key + "-0";
  const QString save = "original-fiscal-save-" + key;
  AWAIT(screen, "original-fiscal-target-" + key + "-0", kPrintDialog, "Receipt · 1/1");
  EXPECT_FALSE(screen.await({save, kPrintDialog})->enabled);
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kPrintDialog, {inspect, save, "original-fiscal-close"}, "33-print-sent"));

  // The copy found on paper: the inspection saved.
  ASSERT_NO_FATAL_FAILURE(inspectAsPrinted(screen, key, "34-print-inspected"));
  const QString copy = "original-fiscal-copy-" + key;
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kPrintDialog, {copy, "original-fiscal-close"}, "35-print-confirmed"));

  // One additional copy on the printer still chosen, after its confirmation.
  ASSERT_NO_FATAL_FAILURE(tapEnabled(screen, copy, kPrintDialog));
  AWAIT(screen, "original-fiscal-copy-confirm");
  QTest::qWait(500);
  shoot(screen, "36-copy-confirmation");
  CLICK(screen, "original-fiscal-copy-confirm");
  ASSERT_TRUE(screen.await({"original-fiscal-copia-" + key, kPrintDialog, "COPIA"}, 30000))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 2; }, 30000))
      << requestLog().toStdString();
  const QString first = firstTextLine(jobsOf("receipt").last());
  EXPECT_TRUE(first.endsWith(QStringLiteral("|COPIA|")))
      << decoded(jobsOf("receipt").last()).toStdString();
  const QString copied = decoded(jobsOf("receipt").last());
  EXPECT_TRUE(copied.contains(QStringLiteral("|Factura simplificada (F2)|")))
      << copied.toStdString();
  // The copy's paper is the operator's to inspect too; once seen, another copy may follow.
  ASSERT_NO_FATAL_FAILURE(awaitStatus(screen, key, word(words.unknown)));
  ASSERT_NO_FATAL_FAILURE(shootDialog(
      screen, kPrintDialog, {inspect, save, "original-fiscal-close"}, "37-print-copy-sent"));
  ASSERT_NO_FATAL_FAILURE(inspectAsPrinted(screen, key, "38-print-copy-inspected"));
  AWAIT(screen, "original-fiscal-copia-" + key, kPrintDialog, "COPIA");
  ASSERT_NO_FATAL_FAILURE(shootDialog(screen, kPrintDialog, {copy, "original-fiscal-close"},
                                      "39-print-copy-confirmed"));
  ASSERT_NO_FATAL_FAILURE(closeDialog(screen, "original-fiscal-close", kPrintDialog));
  EXPECT_EQ(jobsOf("receipt").size(), 2);

  // ---- The full invoice replacement ----
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-replacement-sync"));
  AWAIT(screen, "original-replacement-sync-empty", kSyncDialog);
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kSyncDialog, {"original-replacement-sync-close"}, "41-sync-empty"));
  ASSERT_NO_FATAL_FAILURE(closeDialog(screen, "original-replacement-sync-close", kSyncDialog));

  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-replacement-issue"));
  const QString edit = QStringLiteral("original-replacement-recipient-edit");
  ASSERT_TRUE(
      screen.await({edit, kIssueDialog}, 30000, [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  // The invoice it replaces is the ticket just printed.
  AWAIT(screen, "original-replacement-original-number", kIssueDialog, number->text);
  const QString prepare = QStringLiteral("original-replacement-prepare");
  EXPECT_FALSE(screen.await({prepare, kIssueDialog})->enabled);
  ASSERT_NO_FATAL_FAILURE(shootDialog(screen, kIssueDialog,
                                      {edit, prepare, "original-replacement-issue-close"},
                                      "42-replacement-new"));

  CLICK(screen, edit, kIssueDialog);
  AWAIT(screen, "fiscal-recipient-name", kRecipientDialog);
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-name", "Eventos Garcia S.L."));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-identifier", "B12345674"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-address", "Calle de Alcala 123"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.city", "Madrid"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.postal", "28009"));
  QTest::qWait(300);
  shoot(screen, "43-recipient");
  CLICK(screen, "fiscal-recipient-confirm", kRecipientDialog);
  ASSERT_TRUE(screen.awaitGone({kRecipientDialog})) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.await({prepare, kIssueDialog}, 30000, [](const ScreenControl& c) {
    return c.enabled;
  })) << screen.reportText().toStdString();
  AWAIT(screen, "original-replacement-recipient", kIssueDialog, "Eventos Garcia S.L.");
  ASSERT_NO_FATAL_FAILURE(shootDialog(screen, kIssueDialog,
                                      {"original-replacement-recipient", edit, prepare},
                                      "44-replacement-recipient"));

  // Saved once, then issued after the confirmation.
  CLICK(screen, prepare, kIssueDialog);
  const QString issue = QStringLiteral("original-replacement-recover-issue");
  ASSERT_TRUE(
      screen.await({issue, kIssueDialog}, 30000, [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  AWAIT(screen, "original-replacement-saved-recipient", kIssueDialog, "Eventos Garcia S.L.");
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kIssueDialog,
                  {"original-replacement-prepared", issue, "original-replacement-issue-close"},
                  "45-replacement-saved"));
  CLICK(screen, issue, kIssueDialog);
  AWAIT(screen, "original-replacement-issue-confirm");
  AWAIT(screen, "original-replacement-issue-message", "", number->text);
  QTest::qWait(500);
  shoot(screen, "46-issue-confirmation");
  CLICK(screen, "original-replacement-issue-confirm");
  const auto issued = screen.await({"original-replacement-issued", kIssueDialog}, 30000);
  ASSERT_TRUE(issued) << screen.reportText().toStdString() << screen.errors().toStdString();
  EXPECT_FALSE(issued->text.isEmpty());
  EXPECT_NE(issued->text, number->text);
  ASSERT_NO_FATAL_FAILURE(
      shootDialog(screen, kIssueDialog,
                  {"original-replacement-issued-hint", "original-replacement-issue-close"},
                  "47-replacement-issued"));
  ASSERT_NO_FATAL_FAILURE(closeDialog(screen, "original-replacement-issue-close", kIssueDialog));
  // Issued on the terminal alone: nothing was uploaded.
  EXPECT_EQ(service_.actedCount(QStringLiteral("/v2/pos/offline-sync-batches")), 0)
      << requestLog().toStdString();

  // The upload list: the replacement awaits its sync, with nothing captured to continue.
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-replacement-sync"));
  const auto listed =
      screen.await({"original-replacement-sync-number-*", kSyncDialog, issued->text}, 30000);
  ASSERT_TRUE(listed) << screen.reportText().toStdString() << screen.errors().toStdString();
  const QString replacementKey =
      listed->name.mid(QStringLiteral("original-replacement-sync-number-").size());
  if (lang() == QLatin1String("en")) {
    AWAIT(screen, "original-replacement-sync-status-" + replacementKey, kSyncDialog,
          "The original invoice is awaiting sync. Its records are retained.");
  }
  EXPECT_TRUE(screen.all({"original-replacement-resume-" + replacementKey}).isEmpty());
  ASSERT_NO_FATAL_FAILURE(shootDialog(
      screen, kSyncDialog,
      {"original-replacement-sync-status-" + replacementKey, "original-replacement-sync-close"},
      "48-sync-awaiting"));
  ASSERT_NO_FATAL_FAILURE(closeDialog(screen, "original-replacement-sync-close", kSyncDialog));
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalFiscalPrintTerminal, kOpenerScreens, openerScreenName);

}  // namespace
}  // namespace pos::road
