// The fiscal print dialog on real widgets over the real controller: the sale's ticket printed
// explicitly on a network printer on 127.0.0.1, its paper inspected by the operator, then one
// additional copy whose bytes decode as a copy; then what each state of the ticket's print
// history lets the operator do, a second network printer standing for a chosen copy printer.
#include "apps/pos/features/cashier/presentation/dialogs/original_fiscal_print_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/dialog_host.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"

namespace pos::test::fiscal_print_dialog_test {
namespace {

const QString& kKey = kReplacementSaleF2;

const QString kFailed = QStringLiteral(
    "Check the current identity, configuration or original record. Money remains unchanged.");

QString status() { return QStringLiteral("original-fiscal-status-") + kKey; }
QString inspection(int row) {
  return QStringLiteral("original-fiscal-inspect-%1-%2").arg(kKey).arg(row);
}
QString save() { return QStringLiteral("original-fiscal-save-") + kKey; }
QString explicitPrint() { return QStringLiteral("original-fiscal-print-explicit-") + kKey; }
QString copy() { return QStringLiteral("original-fiscal-copy-") + kKey; }
const QString kSelect = QStringLiteral("original-fiscal-printer-select");

// The dialog over a shown 1280x720 window in `language`; the receipt route prints `copies`
// copies on printer 5, and printer 6 is a profile on no route. `openNow` false: the test opens
// it when its world is ready.
struct PrintDialogWorld : PrintControllerWorld, DialogHost {
  explicit PrintDialogWorld(const QString& language, int routeCopies = 1, bool openNow = true)
      : copies(routeCopies) {
    profiles(second.port());
    saveFiscalReceiptRoutes(
        home, {journal.f.scope().serverOrigin(), kRuntimeRestaurantId, kRuntimeTerminalId},
        {{"5", copies}});
    if (openNow) show(language);
  }

  void show(const QString& language) {
    running.emplace(
        showOriginalFiscalPrintDialog(&host, controller.get(), language, shown(), generation()));
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    idle();
  }
  void close() {
    press(QStringLiteral("original-fiscal-close"));
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog() == nullptr; }));
    running.reset();
  }
  // Printer 5 and, listening on `sixth`, printer 6; none: printer 6 is no longer configured.
  void profiles(std::optional<quint16> sixth) {
    QList<NetworkESCPOSPrinterProfile> list{networkPrinter("5", printer.port())};
    if (sixth) list.append(networkPrinter("6", *sixth));
    home.save(settingsOf(list));
  }

  OriginalFiscalPrintDialog* dialog() {
    return host.findChild<OriginalFiscalPrintDialog*>(
        QStringLiteral("original-fiscal-print-dialog"));
  }
  void idle() {
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog() && !dialog()->busy(); }, 20000));
  }
  // Moves a selector `steps` entries down by the keyboard, as an operator does.
  void choose(const QString& name, int steps) {
    for (int i = 0; i < steps; ++i) {
      auto* combo = find<QComboBox>(name);
      ASSERT_NE(combo, nullptr) << name.toStdString();
      QTest::keyClick(combo, Qt::Key_Down);
    }
  }
  // Moves a selector to the entry `entry` by the keyboard.
  void pick(const QString& name, const QString& entry) {
    for (int step = 0; step < 8; ++step) {
      auto* combo = find<QComboBox>(name);
      ASSERT_NE(combo, nullptr) << name.toStdString();
      const int wanted = combo->findText(entry);
      ASSERT_GE(wanted, 0) << entry.toStdString();
      if (combo->currentIndex() == wanted) return;
      QTest::keyClick(combo, combo->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    }
    ADD_FAILURE() << name.toStdString() << " never showed " << entry.toStdString();
  }
  // The ticket sent on its route and every copy of it confirmed on paper.
  void printConfirmed() {
    press(explicitPrint());
    idle();
    for (int row = 0; row < copies; ++row) pick(inspection(row), QStringLiteral("Printed"));
    press(save());
    idle();
    ASSERT_EQ(label(status()), "Paper confirmed by operator");
  }
  void shoot(const QString& file) { DialogHost::shoot(dialog(), file); }

  LocalFiscalPrintView read() {
    return awaitBounded(controller->readFiscalPrints(shown(), generation())).front();
  }
  nlohmann::ordered_json history() {
    return nlohmann::ordered_json::parse(
        journal.f.world()
            .text(QStringLiteral("SELECT attempt_history_json FROM pos_fiscal_print_intents "
                                 "WHERE operation_key = ?"),
                  {kKey})
            .toStdString());
  }
  int copyEntries() {
    int count = 0;
    for (const auto& entry : history()) count += entry.value("action", "") == "operator_copy";
    return count;
  }

  int copies;
  RecordingPrinter second;
  std::optional<QCoro::Task<>> running;
};

TEST(OriginalFiscalPrintDialog, PrintInspectAndOneAdditionalCopyByTaps) {
  PrintDialogWorld w(QStringLiteral("en"));
  EXPECT_EQ(w.label("original-fiscal-environment"),
            "Fiscal TEST environment. Transmission does not prove paper delivery. This does not "
            "issue another invoice or change money.");
  EXPECT_EQ(w.label("original-fiscal-status-" + kKey), "Waiting to print");
  EXPECT_EQ(w.label("original-fiscal-copia-" + kKey), "<none>");
  w.shoot(QStringLiteral("original_fiscal_print_queued_en.png"));

  w.press("original-fiscal-print-explicit-" + kKey);
  w.idle();
  ASSERT_TRUE(w.printer.waitForClosed(1));
  EXPECT_EQ(w.label("original-fiscal-status-" + kKey), "Send attempted; inspect every copy");
  EXPECT_FALSE(w.enabled("original-fiscal-save-" + kKey));
  EXPECT_EQ(w.label("original-fiscal-target-" + kKey + "-0").right(6), QStringLiteral(" · 1/1"));
  w.shoot(QStringLiteral("original_fiscal_print_unknown_en.png"));
  w.choose("original-fiscal-inspect-" + kKey + "-0", 1);  // Printed
  ASSERT_TRUE(w.enabled("original-fiscal-save-" + kKey));
  w.press("original-fiscal-save-" + kKey);
  w.idle();
  EXPECT_EQ(w.label("original-fiscal-status-" + kKey), "Paper confirmed by operator");
  EXPECT_EQ(w.intent().section(' ', 0, 0), "printed");

  // A copy needs a chosen printer; a cancelled confirmation sends nothing.
  EXPECT_FALSE(w.enabled("original-fiscal-copy-" + kKey));
  w.choose("original-fiscal-printer-select", 1);
  ASSERT_TRUE(w.enabled("original-fiscal-copy-" + kKey));
  w.press("original-fiscal-copy-" + kKey);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return w.find("original-fiscal-copy-cancel") != nullptr; }));
  w.press("original-fiscal-copy-cancel");
  EXPECT_TRUE(
      pos::test::waitUntil([&] { return w.find("original-fiscal-copy-cancel") == nullptr; }));
  w.idle();
  EXPECT_TRUE(w.dialog()->copyRequests().isEmpty());
  EXPECT_EQ(w.printer.jobs().size(), 1);
  w.shoot(QStringLiteral("original_fiscal_print_printed_en.png"));

  w.press("original-fiscal-copy-" + kKey);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return w.find("original-fiscal-copy-confirm") != nullptr; }));
  w.press("original-fiscal-copy-confirm");
  w.idle();
  ASSERT_TRUE(w.printer.waitForClosed(2));
  ASSERT_EQ(w.printer.jobs().size(), 2);
  EXPECT_FALSE(w.dialog()->failed());
  EXPECT_EQ(w.label("original-fiscal-copia-" + kKey), "COPIA");
  const std::optional<QString> copy = decodedTicket(w.printer.jobs().last(), 80);
  if (copy) {
    // After the printer's reset, the copy's first line is its centred, bold mark.
    EXPECT_EQ(copy->trimmed().section('\n', 0, 1),
              QStringLiteral("INIT\ncenter bold A 1x1 -         |COPIA|"))
        << copy->toStdString();
  }
  // The copy went under one reference of the dialog's own making.
  const LocalFiscalPrintView after =
      awaitBounded(w.controller->readFiscalPrints(w.shown(), w.generation())).front();
  EXPECT_TRUE(after.hasCopy);
  EXPECT_TRUE(after.copyRequestReference.startsWith("pos-original-fiscal-copy-"))
      << after.copyRequestReference.toStdString();
  EXPECT_EQ(after.copyRequestReference.size(),
            QStringLiteral("pos-original-fiscal-copy-").size() + 22);
  w.shoot(QStringLiteral("original_fiscal_print_copy_en.png"));
  w.press("original-fiscal-close");
  EXPECT_TRUE(pos::test::waitUntil([&] { return w.dialog() == nullptr; }));
}

// Every state's texts in Chinese (Traditional takes the Simplified text); "COPIA" stays.
TEST(OriginalFiscalPrintDialog, ChineseTextsWithoutScrollBars) {
  PrintDialogWorld w(QStringLiteral("zh-TW"));
  EXPECT_EQ(w.label("original-fiscal-status-" + kKey), QString::fromUtf8("等待打印"));
  w.shoot(QStringLiteral("original_fiscal_print_queued_zh.png"));
  w.press("original-fiscal-print-explicit-" + kKey);
  w.idle();
  EXPECT_EQ(w.label("original-fiscal-status-" + kKey),
            QString::fromUtf8("已尝试发送；请检查每一份"));
  w.shoot(QStringLiteral("original_fiscal_print_unknown_zh.png"));
}

// The shown order's payment is no longer under it, so nothing of the order has a ticket: only the
// environment line and the printer selector show, and nothing failed.
TEST(OriginalFiscalPrintDialog, AnOrderWithoutATicketShowsOnlyTheHeadingAndTheSelector) {
  PrintDialogWorld w(QStringLiteral("en"), 1, false);
  w.journal.f.world().sql(QStringLiteral("UPDATE pos_business_payments SET order_no = 'O-9'"));
  w.show(QStringLiteral("en"));
  ASSERT_FALSE(w.dialog()->failed());
  EXPECT_TRUE(w.dialog()->prints().isEmpty());
  QApplication::processEvents();  // the page of the read shows on the next turn
  QStringList visible;
  for (QWidget* widget : w.dialog()->findChildren<QWidget*>())
    if (widget->isVisible() && widget->objectName().startsWith(QStringLiteral("original-fiscal-")))
      visible.append(widget->objectName());
  visible.sort();
  EXPECT_EQ(visible, (QStringList{"original-fiscal-close", "original-fiscal-environment",
                                  "original-fiscal-print-close", kSelect}));
  auto* select = w.find<QComboBox>(kSelect);
  ASSERT_NE(select, nullptr);
  EXPECT_TRUE(select->isEnabled());
  QStringList entries;
  for (int i = 0; i < select->count(); ++i) entries.append(select->itemText(i));
  EXPECT_EQ(entries, (QStringList{"Use existing receipt routes", "Printer 5", "Printer 6"}));
  EXPECT_TRUE(w.printer.jobs().isEmpty());
}

// A printer chosen for a copy that left the settings is cleared on the next read; the copy then
// waits for another choice.
TEST(OriginalFiscalPrintDialog, ASelectedPrinterThatIsGoneIsClearedOnTheNextRead) {
  PrintDialogWorld w(QStringLiteral("en"));
  w.printConfirmed();
  w.pick(kSelect, QStringLiteral("Printer 6"));
  ASSERT_TRUE(w.enabled(copy()));
  w.profiles(std::nullopt);
  w.dialog()->load();
  w.idle();
  ASSERT_FALSE(w.dialog()->failed());
  auto* select = w.find<QComboBox>(kSelect);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->count(), 2);
  EXPECT_EQ(select->currentText(), "Use existing receipt routes");
  EXPECT_TRUE(w.shows(copy()));
  EXPECT_FALSE(w.enabled(copy()));
}

// The paper of the first attempt judged and sent again behind the dialog's back: the choices made
// for the earlier attempt are gone when the new one is read.
TEST(OriginalFiscalPrintDialog, ANewAttemptDropsTheChoicesOfTheEarlierOne) {
  PrintDialogWorld w(QStringLiteral("en"), 2);
  w.press(explicitPrint());
  w.idle();
  w.pick(inspection(0), QStringLiteral("Printed"));
  w.pick(inspection(1), QStringLiteral("Printed"));
  ASSERT_TRUE(w.enabled(save()));
  const LocalFiscalPrintView first = w.read();
  ASSERT_EQ(first.state, "unknown");
  awaitBounded(w.controller->resolveFiscalPrint(w.shown(), w.generation(), first, {}));
  const LocalFiscalPrintView again =
      awaitBounded(w.controller->printFiscalOriginal(w.shown(), w.generation(), kKey));
  ASSERT_EQ(again.state, "unknown");
  ASSERT_NE(again.attemptKey, first.attemptKey);
  w.dialog()->load();
  w.idle();
  ASSERT_FALSE(w.dialog()->failed());
  EXPECT_EQ(w.label(status()), "Send attempted; inspect every copy");
  for (int row = 0; row < 2; ++row) {
    auto* choice = w.find<QComboBox>(inspection(row));
    ASSERT_NE(choice, nullptr) << row;
    EXPECT_EQ(choice->currentIndex(), -1) << row;
    EXPECT_EQ(choice->placeholderText(), "Inspect paper");
  }
  EXPECT_FALSE(w.enabled(save()));
}

// Saving needs a choice on every copy; with every copy "Not printed" no copy is confirmed, and
// both wait to be printed again.
TEST(OriginalFiscalPrintDialog, SavingNeedsEveryCopyAndNotPrintedConfirmsNone) {
  PrintDialogWorld w(QStringLiteral("en"), 2);
  w.press(explicitPrint());
  w.idle();
  ASSERT_TRUE(w.printer.waitForClosed(2));
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-target-%1-1").arg(kKey)),
            QString::fromUtf8("Printer 5 · 2/2"));
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-leave-") + kKey),
            "Leave uncertain copies unresolved. Only an explicit later command retries copies "
            "confirmed not printed.");
  EXPECT_FALSE(w.enabled(save()));
  w.pick(inspection(0), QStringLiteral("Printed"));
  EXPECT_FALSE(w.enabled(save()));
  w.pick(inspection(1), QStringLiteral("Not printed"));
  EXPECT_TRUE(w.enabled(save()));
  w.pick(inspection(0), QStringLiteral("Not printed"));
  ASSERT_TRUE(w.enabled(save()));
  EXPECT_EQ(w.find<QAbstractButton>(save())->text(), "Save inspection of every copy");
  w.press(save());
  w.idle();
  ASSERT_FALSE(w.dialog()->failed());
  EXPECT_EQ(w.label(status()), "Waiting to print");
  EXPECT_EQ(w.intent(), "queued null");
  const nlohmann::ordered_json last = w.history().back();
  EXPECT_EQ(last.value("action", ""), "operator_retry");
  ASSERT_TRUE(last.contains("retry_targets"));
  EXPECT_EQ(last.at("retry_targets").size(), 2U);
  EXPECT_EQ(w.printer.jobs().size(), 2);
}

// The chosen printer prints a ticket that was never sent; once it has an attempt, the ticket goes
// back to its own targets whatever is selected.
TEST(OriginalFiscalPrintDialog, AnExplicitPrinterOnlyForATicketWithoutAttempts) {
  for (const bool sentBefore : {false, true}) {
    SCOPED_TRACE(sentBefore ? "sent and found not printed" : "never sent");
    PrintDialogWorld w(QStringLiteral("en"));
    if (sentBefore) {
      w.press(explicitPrint());
      w.idle();
      ASSERT_TRUE(w.printer.waitForClosed(1));
      w.pick(inspection(0), QStringLiteral("Not printed"));
      w.press(save());
      w.idle();
    }
    ASSERT_EQ(w.label(status()), "Waiting to print");
    w.pick(kSelect, QStringLiteral("Printer 6"));
    w.press(explicitPrint());
    w.idle();
    ASSERT_FALSE(w.dialog()->failed());
    EXPECT_EQ(w.label(status()), "Send attempted; inspect every copy");
    EXPECT_EQ(w.label(QStringLiteral("original-fiscal-target-%1-0").arg(kKey)),
              QString::fromUtf8(sentBefore ? "Printer 5 · 1/1" : "Printer 6 · 1/1"));
    RecordingPrinter& used = sentBefore ? w.printer : w.second;
    ASSERT_TRUE(used.waitForClosed(sentBefore ? 2 : 1));
    EXPECT_EQ(w.printer.jobs().size(), sentBefore ? 2 : 0);
    EXPECT_EQ(w.second.jobs().size(), sentBefore ? 0 : 1);
  }
}

// A copy the runtime refused keeps its request, offered for recovery; another confirmed copy of
// the ticket then supersedes it, and a new copy can be asked for.
TEST(OriginalFiscalPrintDialog, ASupersededCopyRequestIsDroppedAndMarked) {
  PrintDialogWorld w(QStringLiteral("en"));
  w.printConfirmed();
  const QString confirmed = w.read().attemptKey.value_or(QString());
  w.pick(kSelect, QStringLiteral("Printer 6"));
  w.profiles(std::nullopt);  // gone before the copy is confirmed
  w.press(copy());
  w.waitFor(QStringLiteral("original-fiscal-copy-confirm"));
  w.press(QStringLiteral("original-fiscal-copy-confirm"));
  w.idle();
  ASSERT_TRUE(w.dialog()->failed());
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-failed")), kFailed);
  ASSERT_EQ(w.dialog()->copyRequests().size(), 1);
  const OriginalFiscalCopyRequest kept = w.dialog()->copyRequests().value(kKey);
  EXPECT_EQ(kept.sourceAttemptKey, confirmed);
  EXPECT_EQ(kept.printerId, "6");
  EXPECT_EQ(w.copyEntries(), 0);
  EXPECT_FALSE(w.shows(copy()));
  ASSERT_TRUE(w.enabled(QStringLiteral("original-fiscal-copy-restore-") + kKey));
  EXPECT_EQ(w.find<QAbstractButton>(QStringLiteral("original-fiscal-copy-restore-") + kKey)->text(),
            "Recover this original copy request");

  // Another copy confirmed meanwhile, under its own reference, on printer 5.
  w.profiles(w.second.port());
  const LocalFiscalPrintView other = awaitBounded(w.controller->reprintFiscalOriginal(
      w.shown(), w.generation(), kKey, confirmed, QStringLiteral("5"),
      QStringLiteral("pos-original-fiscal-copy-AAAAAAAAAAAAAAAAAAAAAA")));
  ASSERT_EQ(other.state, "unknown");
  ASSERT_EQ(
      awaitBounded(w.controller->resolveFiscalPrint(w.shown(), w.generation(), other, {0})).state,
      "printed");
  w.press(QStringLiteral("original-fiscal-read-current"));
  w.idle();
  ASSERT_FALSE(w.dialog()->failed());
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-superseded-") + kKey),
            "The old copy request was superseded by the current confirmed copy. Recovery has "
            "stopped.");
  EXPECT_TRUE(w.dialog()->copyRequests().isEmpty());
  EXPECT_FALSE(w.shows(QStringLiteral("original-fiscal-copy-restore-") + kKey));
  EXPECT_EQ(w.find<QAbstractButton>(copy()) ? w.find<QAbstractButton>(copy())->text() : QString(),
            "Print one additional copy");
  EXPECT_TRUE(w.enabled(copy()));
  EXPECT_TRUE(w.second.jobs().isEmpty());
}

// A copy authorised and then stopped before its printer took anything: a dialog opened again
// rebuilds the request from the ticket's history and continues it under the same reference.
TEST(OriginalFiscalPrintDialog, AReopenedDialogContinuesTheSavedCopyUnderItsReference) {
  PrintDialogWorld w(QStringLiteral("en"));
  w.profiles(refusedLoopbackPort());  // printer 6 answers no connection
  w.printConfirmed();
  w.pick(kSelect, QStringLiteral("Printer 6"));
  w.press(copy());
  w.waitFor(QStringLiteral("original-fiscal-copy-confirm"));
  w.press(QStringLiteral("original-fiscal-copy-confirm"));
  w.idle();
  const QString reference = w.dialog()->copyRequests().value(kKey).requestReference;
  ASSERT_TRUE(reference.startsWith(QStringLiteral("pos-original-fiscal-copy-")))
      << reference.toStdString();
  EXPECT_EQ(w.label(status()), "Waiting to print");
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-preflight-") + kKey),
            "Automatic printing did not run or preflight failed. Check configuration before "
            "printing explicitly.");
  EXPECT_EQ(w.copyEntries(), 1);
  w.close();

  w.profiles(w.second.port());
  w.show(QStringLiteral("en"));
  ASSERT_FALSE(w.dialog()->failed());
  EXPECT_EQ(w.label(status()), "Waiting to print");
  EXPECT_EQ(w.dialog()->copyRequests().value(kKey).requestReference, reference);
  const QString resume = QStringLiteral("original-fiscal-copy-continue-") + kKey;
  ASSERT_TRUE(w.enabled(resume));
  EXPECT_EQ(w.find<QAbstractButton>(resume)->text(), "Continue this saved copy");
  EXPECT_FALSE(w.shows(explicitPrint()));
  w.press(resume);
  w.idle();
  ASSERT_FALSE(w.dialog()->failed());
  ASSERT_TRUE(w.second.waitForClosed(1));
  ASSERT_EQ(w.second.jobs().size(), 1);
  EXPECT_EQ(w.label(status()), "Send attempted; inspect every copy");
  EXPECT_EQ(w.read().copyRequestReference, reference);
  EXPECT_EQ(w.copyEntries(), 1);
  const std::optional<QString> printed = decodedTicket(w.second.jobs().front(), 80);
  if (printed) {
    EXPECT_EQ(printed->trimmed().section('\n', 0, 1),
              QStringLiteral("INIT\ncenter bold A 1x1 -         |COPIA|"))
        << printed->toStdString();
  }
}

// A run killed while its jobs were out leaves its attempt "sending". The terminal started again
// shows it for inspection and prints nothing of its own accord.
TEST(OriginalFiscalPrintDialog, AnAttemptLeftSendingByAKilledRunIsInspectedNotPrinted) {
  PrintDialogWorld w(QStringLiteral("en"));
  w.press(explicitPrint());
  w.idle();
  ASSERT_TRUE(w.printer.waitForClosed(1));
  const std::size_t connections = w.printer.connections().size();
  w.close();
  const QString attempt = w.intent().section(' ', 1);
  w.journal.f.world().sql(
      QStringLiteral(
          "UPDATE pos_fiscal_print_intents SET state = 'sending' WHERE operation_key = ?"),
      {kKey});
  // Another runtime and controller over the same file, as after a restart.
  const std::shared_ptr<OriginalBusinessRuntime> killed = w.source->read();
  w.open({.catalogContext = false});
  ASSERT_NE(w.source->read(), killed);
  w.show(QStringLiteral("en"));
  ASSERT_FALSE(w.dialog()->failed());
  ASSERT_EQ(w.dialog()->prints().size(), 1);
  EXPECT_EQ(w.dialog()->prints().front().issue, "inspect_paper");
  EXPECT_EQ(w.label(status()), "Send attempted; inspect every copy");
  EXPECT_TRUE(w.shows(inspection(0)));
  EXPECT_EQ(w.intent(), "unknown " + attempt);
  w.dialog()->load();
  w.idle();
  QTest::qWait(200);
  EXPECT_EQ(w.printer.connections().size(), connections);
  EXPECT_EQ(w.printer.jobs().size(), 1);
  EXPECT_EQ(w.intent(), "unknown " + attempt);
}

// Once the workspace was built again under a new generation, the dialog's read fails and every
// control but Close is disabled: the re-read, the inspection, Save and the printer selector.
TEST(OriginalFiscalPrintDialog, AfterTheContextIsLostOnlyCloseRemains) {
  PrintDialogWorld w(QStringLiteral("en"));
  w.press(explicitPrint());
  w.idle();
  w.pick(inspection(0), QStringLiteral("Printed"));
  ASSERT_TRUE(w.enabled(save()));
  const qint64 opened = w.generation();
  // The cashier's menu selection changes: the runtime and the workspace are built again.
  w.catalog.update(FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("en"), 0, {}});
  ASSERT_NE(w.generation(), opened);
  w.settle();
  w.dialog()->load();
  w.idle();
  ASSERT_TRUE(w.dialog()->failed());
  EXPECT_EQ(w.label(QStringLiteral("original-fiscal-failed")), kFailed);
  EXPECT_TRUE(w.shows(QStringLiteral("original-fiscal-read-current")));
  EXPECT_EQ(w.label(status()), "Send attempted; inspect every copy");  // the last good read
  QApplication::processEvents();
  QStringList enabled;
  for (QWidget* widget : w.dialog()->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !widget->isEnabled()) continue;
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget))
      enabled.append(widget->objectName());
  }
  enabled.sort();
  EXPECT_EQ(enabled, (QStringList{"original-fiscal-close", "original-fiscal-print-close"}));
  w.close();
  EXPECT_EQ(w.intent().section(' ', 0, 0), "unknown");
}

// Three copies to inspect fit at 1280x720 in every language, no scroll bar shown, every choice
// and button in view.
TEST(OriginalFiscalPrintDialog, ThreeCopiesFitWithoutScrollBarsAndTheButtonsInView) {
  for (const char* language : {"en", "es", "zh-TW"}) {
    SCOPED_TRACE(language);
    PrintDialogWorld w(QString::fromLatin1(language), 3);
    w.press(explicitPrint());
    w.idle();
    ASSERT_TRUE(w.shows(inspection(2)));
    for (int row = 0; row < 3; ++row) w.choose(inspection(row), 1);
    ASSERT_TRUE(w.enabled(save()));
    QTest::qWait(50);
    QStringList names{save(), QStringLiteral("original-fiscal-close"), kSelect};
    for (int row = 0; row < 3; ++row) names.append(inspection(row));
    for (const QString& name : names) {
      QWidget* part = w.find(name);
      ASSERT_NE(part, nullptr) << name.toStdString();
      EXPECT_EQ(part->visibleRegion().boundingRect(), part->rect()) << name.toStdString();
      EXPECT_TRUE(w.host.rect().contains(QRect(part->mapTo(&w.host, QPoint(0, 0)), part->size())))
          << name.toStdString();
    }
    w.shoot(QStringLiteral("original_fiscal_print_three_copies_%1.png")
                .arg(QString::fromLatin1(language)));
  }
}

}  // namespace
}  // namespace pos::test::fiscal_print_dialog_test
