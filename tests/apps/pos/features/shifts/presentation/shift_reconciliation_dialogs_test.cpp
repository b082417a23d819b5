// The open and close shift dialogs, their cards and amount confirmation, and the X and Z
// reports, on Qt's offscreen platform against the service double, with screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/presentation/shift_dialogs.h"
#include "apps/pos/features/shifts/presentation/shift_reconciliation_widgets.h"
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"
#include "apps/pos/features/shifts/presentation/x_report_dialog.h"
#include "apps/pos/features/shifts/presentation/z_report_dialog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::jsonOf;
using test::ShiftHome;

// The same path strings key both the faults scripted at the service double and the requests it
// records, so a scripted answer takes effect only if its path matches what the dialogs request.
const QString kOpenPath = QStringLiteral("/v2/pos/shifts");
const QString kPreviewPath = QStringLiteral("/v2/pos/shifts/opening-preview");
const QString kXReportPath = QStringLiteral("/v2/pos/shifts/current/x-report");

// Expected amounts go through the same formatter as the screens, so the checks pin the minor units
// and not the currency layout: eur(2050) is twenty euros fifty, eur(-1) one cent short.
QString eur(qint64 minor) { return formatMoneyMinor(minor, "EUR"); }

// Finds the first child of the given type that is on screen now. Dialogs that are hidden but still
// owned by the window are skipped, and null means none is shown, which lets callers use the result
// as a wait condition.
template <class T>
T* visibleChild(const QWidget& root, const char* name = nullptr) {
  // A null QString matches children of any object name, so leaving the name out searches by type
  // alone.
  for (T* widget : root.findChildren<T*>(name ? QString::fromLatin1(name) : QString()))
    if (widget->isVisible()) return widget;
  return nullptr;
}

// Gives a readable placeholder when the root or the label is absent, so a comparison fails with
// the label's name in its message instead of crashing. A null root is accepted because callers
// pass in the result of another findChild.
QString labelText(const QWidget* root, const char* name) {
  auto* label = root ? root->findChild<QLabel*>(name) : nullptr;
  return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Looks the button up whether or not it is visible or enabled, so a test can also check that a
// disabled button is there. The result is null when the root or the button is absent.
PosButton* pressable(const QWidget* root, const char* name) {
  return root ? root->findChild<PosButton*>(name) : nullptr;
}

// Uses isVisibleTo, which asks whether the widget would show if the root were shown. The answer
// therefore covers the widget's own state and that of its parents up to the root, even when the
// root itself is not on screen.
bool shownIn(const QWidget* root, const char* name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisibleTo(root);
}

QString titleOf(const PosStyledDialog* dialog) { return dialog->header()->titleLabel()->text(); }

// Each test follows the same order: prepare the shift at the double, take a settled controller
// from it, show the window in a language, start a dialog flow, drive the widgets, and wait for the
// flow to end before its locals go away.
class ShiftReconciliation : public ::testing::Test {
 protected:
  void SetUp() override { window.resize(1280, 720); }

  void showWindow(QStringView lang = u"en") { test::showThemedTestWindow(window, lang); }

  // Builds a fresh bundle from the current members and holds the controller as a raw pointer. Call
  // it after controller and sessionIdentity are set; a bundle made earlier does not follow a later
  // assignment to either.
  ShiftScreenServices services() {
    ShiftScreenServices s{controller.get(), nullptr, {}};
    s.sessionIdentity = sessionIdentity;
    return s;
  }

  // Returns null once the dialog is hidden, even if the object still exists, so it tells whether
  // the dialog is on screen and not whether it is alive.
  ShiftReconciliationDialog* reconciliation() const {
    return visibleChild<ShiftReconciliationDialog>(window);
  }

  // The dialog shown once its methods are loaded.
  ShiftReconciliationDialog* loadedDialog() {
    // The flow shows its dialog asynchronously, so the lookup is repeated until one is there. A
    // load that ended in an error counts as finished too, and callers read loadError for that. On
    // a timeout the result may be null, hence the ASSERT_NE after each call.
    ShiftReconciliationDialog* dialog = nullptr;
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          dialog = reconciliation();
          return dialog && !dialog->isLoadingMethods();
        },
        5000));
    return dialog;
  }

  // A closed confirmation hands its answer over on the next turn; the dialog can be reviewed
  // again once it has.
  static bool reviewable(ShiftReconciliationDialog* dialog) {
    return pos::test::waitUntil(
        [&] { return dialog->findChild<PosButton*>("review-shift-reconciliation")->isEnabled(); },
        3000);
  }

  // The confirmation is found by its object name among the window's visible dialogs. Null serves
  // two purposes: as the state to wait out before confirming, and as proof that a refused review
  // asked for nothing.
  QDialog* confirmation() const {
    return visibleChild<QDialog>(window, "shift-amount-confirmation-dialog");
  }

  // The one question before a close over open work, once shown; null when it is not.
  QDialog* openWorkQuestion() const {
    QDialog* alert = nullptr;
    // A question that never comes is the caller's failure: it gets null.
    (void)pos::test::waitUntil(
        [&] { return (alert = visibleChild<QDialog>(window, "shift-unresolved-alert")); }, 3000);
    return alert;
  }

  // Closes over the question, confirms the amounts and takes the Z report: one close is sent.
  void closeAnywayToTheReport(QDialog* alert, const QString& closePath) {
    // The ASSERT macros return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The close path must not have received a
    // post before, since exactly one is expected at the end.
    pressable(alert, "shift-unresolved-close-anyway")->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
    // Asked once: the amount confirmation follows with no second question.
    EXPECT_EQ(visibleChild<QDialog>(window, "shift-unresolved-alert"), nullptr);
    pressable(confirm, "confirm-shift-reconciliation")->click();
    ZReportDialog* report = nullptr;
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return (report = visibleChild<ZReportDialog>(window)); }, 5000));
    EXPECT_EQ(posts(closePath).size(), 1);
    // Accepting the report lets the close flow run to its end; the caller then waits for its own
    // task to become ready.
    report->accept();
  }

  // Renders the window together with the dialog, and saves it under the given name. A failed save
  // is a plain expectation, so the rest of the test still runs.
  void shoot(QWidget* dialog, const QString& name) {
    const QImage image = test::renderWithDialog(window, dialog);
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
  }

  // Opens a shift at the double with cash, card and tip takings.
  void openShiftWithTakings() {
    // The float is 10000 minor units. Cash nets 5000, so the system expects 10000 + 5000 = 15000
    // in the drawer. The card nets 4200: meals 4000 - 200 refunded = 3800, plus 400 in tips. Tests
    // call this before taking the settled controller, so that the controller finds the shift
    // already open.
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
    home.service.setShiftMethodTakings(1, R"({"transaction_count":3,"net_amount_minor":5000})");
    home.service.setShiftMethodTakings(
        2, R"({"transaction_count":2,"refund_count":1,"net_amount_minor":4200,
               "meal_amount_minor":4000,"tip_amount_minor":400,"meal_refund_amount_minor":200,
               "tip_refund_amount_minor":0,"meal_net_amount_minor":3800,
               "tip_net_amount_minor":400})");
  }

  QList<PosDoubleRequest> posts(const QString& path) const { return home.posts(path); }

  // Declared first and so destroyed last: the double and its home outlive the window and the
  // controller taken from them.
  ShiftHome home;
  QWidget window;
  std::unique_ptr<ShiftController> controller;
  // Empty unless a test sets it; services() copies it into each bundle.
  std::function<PosSessionIdentity()> sessionIdentity;
};

TEST_F(ShiftReconciliation, OpenSendsTheCountedCashWithItsReason) {
  controller = home.settled();
  showWindow();
  // A QCoro task starts running at once and goes on when the event loop turns. The handle is kept
  // so that the end of the test can check that the whole flow has finished, not just that a dialog
  // was closed.
  QCoro::Task<> flow = showOpenShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isOpening());
  EXPECT_EQ(titleOf(dialog), "Open shift");
  // Opening lists three methods: cash with id 1, and ids 2 and 4 checked in the loop below.
  // Closing lists a fourth, id 3.
  ASSERT_EQ(dialog->methodBalances().size(), 3u);
  ShiftPaymentBalanceInputCard* cash = dialog->card(1);
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(dialog->amountInput(1)->text(), "100.00");
  EXPECT_TRUE(cash->findChild<PosVirtualInputField*>("shift-payment-amount-1")->isVisibleTo(cash));
  // Card and transfer need no opening count: policy text, no amount.
  for (qint64 id : {2, 4}) {
    ShiftPaymentBalanceInputCard* card = dialog->card(id);
    ASSERT_NE(card, nullptr) << id;
    EXPECT_TRUE(shownIn(card, "shift-payment-policy")) << id;
    EXPECT_EQ(card->findChild<PosVirtualInputField*>(), nullptr) << id;
    // The system amount line belongs to closing, where the transfer card shows it; at opening
    // these cards carry the policy text alone.
    EXPECT_EQ(card->findChild<QLabel*>("shift-payment-system"), nullptr) << id;
  }
  EXPECT_EQ(labelText(dialog->card(4), "shift-payment-policy-text"),
            "Store-wide · reviewed transfer by transfer; no terminal opening balance");

  // The preview suggests 100.00, so 12050 - 10000 gives a difference of 2050. A surplus is marked
  // and needs a reason just as a shortage does.
  dialog->amountInput(1)->setText("120.50");
  EXPECT_TRUE(cash->hasAmberBorder());
  EXPECT_EQ(cash->differenceMinor(), 2050);
  EXPECT_EQ(labelText(cash, "shift-payment-difference"), "Difference " + eur(2050));
  EXPECT_TRUE(shownIn(cash, "shift-payment-note-1"));
  // The note is still empty, so the review stops at the message and no confirmation appears.
  pressable(dialog, "review-shift-reconciliation")->click();
  EXPECT_EQ(dialog->validationMessage(),
            "Check every counted amount and enter a reason wherever amounts differ.");
  EXPECT_TRUE(shownIn(dialog, "shift-reconciliation-message"));
  EXPECT_EQ(confirmation(), nullptr);

  // The surrounding spaces are deliberate test data: the confirmation and the request carry the
  // trimmed note, while the field keeps the text exactly as typed, as the check after the cancel
  // shows.
  dialog->noteInput(1)->setText("  float topped up  ");
  shoot(dialog, "shift-open-en");
  pressable(dialog, "review-shift-reconciliation")->click();
  QDialog* confirm = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  EXPECT_EQ(labelText(confirm, "shift-confirmation-counted"), "Counted " + eur(12050));
  EXPECT_EQ(labelText(confirm, "shift-confirmation-note"), "float topped up");
  // The card and transfer entries are shared channels at opening.
  EXPECT_EQ(confirm->findChildren<QLabel*>("shift-confirmation-shared").size(), 2);
  shoot(confirm, "shift-open-confirmation-en");
  // A tap outside the confirmation does nothing.
  QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(confirm->isVisible());

  // A cancelled confirmation keeps every input and sends nothing.
  pressable(confirm, "shift-amount-confirmation-cancel")->click();
  ASSERT_TRUE(reviewable(dialog));
  EXPECT_EQ(dialog->amountInput(1)->text(), "120.50");
  EXPECT_EQ(dialog->noteInput(1)->text(), "  float topped up  ");
  EXPECT_TRUE(posts(kOpenPath).isEmpty());

  pressable(dialog, "review-shift-reconciliation")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  pressable(confirm, "confirm-shift-reconciliation")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 5000));
  ASSERT_EQ(posts(kOpenPath).size(), 1);
  // The body is compared as one exact string, so key order counts and so does what is left out:
  // the card and the transfer needed no opening count and do not appear among the summaries.
  EXPECT_EQ(posts(kOpenPath)[0].body,
            R"({"opening_cash_minor":12050,"opening_payment_summaries":[)"
            R"({"payment_method_id":1,"counted_amount_minor":12050,"note":"float topped up"}]})");
  EXPECT_TRUE(controller->state().isOpen());
  EXPECT_EQ(reconciliation(), nullptr);
}

TEST_F(ShiftReconciliation, OpenWithNothingToCountSendsTheCashAloneAndBadPreviewsCanBeRetried) {
  controller = home.settled();
  showWindow();
  struct Preview {
    const char* body;
    const char* loadError;
  };
  // In the first body, items is an object where a list is expected, so the whole answer is
  // unreadable. In the second, one entry has no id and the other has id 0; neither is usable, so
  // the list ends up empty and the message says that no methods are available.
  const Preview previews[] = {
      {R"({"items":{"payment_method_id":1}})", "The service's answer could not be read. Retry."},
      {R"({"items":[{"payment_method_code":"cash"},{"payment_method_id":0}]})",
       "No payment methods are available. Enable at least one method in Kelvorn first."},
  };
  for (const Preview& p : previews) {
    // Despite its name, errorBody can carry any status. Here a 200 with an unusable body exercises
    // the parsing and not the handling of failed requests.
    home.service.scriptFault("GET", kPreviewPath, PosDoubleFault::errorBody(200, p.body));
    QCoro::Task<> flow = showOpenShiftDialog(&window, services());
    ShiftReconciliationDialog* dialog = loadedDialog();
    ASSERT_NE(dialog, nullptr) << p.body;
    EXPECT_EQ(dialog->loadError(), p.loadError);
    EXPECT_EQ(labelText(dialog, "shift-load-error-text"), p.loadError);
    EXPECT_FALSE(shownIn(dialog, "shift-reconciliation-progress"));
    EXPECT_FALSE(pressable(dialog, "review-shift-reconciliation")->isEnabled());
    // The flow has to end before the next round starts, or the search for a visible dialog could
    // find this one again.
    dialog->reject();
    ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));
  }

  // The retry loads again; cash known but not counted at opening sends its system amount.
  home.service.scriptFault(
      "GET", kPreviewPath,
      PosDoubleFault::errorBody(500, R"({"code":"INTERNAL","message":"Preview failed"})"));
  QCoro::Task<> flow = showOpenShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  // For a failed request the service's own message is shown, unlike the fixed texts for unreadable
  // or empty lists above.
  EXPECT_EQ(dialog->loadError(), "Preview failed");
  // The next answer is scripted before the retry is pressed, because the retry sends a new preview
  // request.
  home.service.scriptFault(
      "GET", kPreviewPath,
      PosDoubleFault::errorBody(200,
                                R"({"items":[{"payment_method_id":1,"payment_method_code":"cash",
                   "system_amount_minor":8000,"requires_opening_count":false}]})"));
  pressable(dialog, "shift-load-retry")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isLoadingMethods(); }, 5000));
  EXPECT_TRUE(dialog->loadError().isEmpty());
  dialog->review();
  QDialog* confirm = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  pressable(confirm, "confirm-shift-reconciliation")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 5000));
  ASSERT_EQ(posts(kOpenPath).size(), 1);
  // The cash came with a system amount of 8000 and no count required, so that amount is sent as
  // opening cash, and the summaries key is absent altogether instead of being an empty list.
  EXPECT_EQ(posts(kOpenPath)[0].body, R"({"opening_cash_minor":8000})");
}

TEST_F(ShiftReconciliation, CloseCountsEachMethodAndEndsInTheZReport) {
  openShiftWithTakings();
  controller = home.settled();
  // Read while the shift is open, because the titles and the close path are still compared with it
  // after the shift has been closed.
  const qint64 shiftId = controller->state().shiftId();
  showWindow();
  QCoro::Task<> flow = showCloseShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(titleOf(dialog), "Close shift S-" + QString::number(shiftId));
  std::vector<qint64> order;
  for (const auto& balance : dialog->methodBalances()) order.push_back(balance.methodId);
  // Cash, then by code: "card" < "manual_bank_transfer" < "wallet_qr".
  EXPECT_EQ(order, (std::vector<qint64>{1, 2, 4, 3}));
  // The counts start at the system amounts: cash is 100.00 float plus 50.00 net, the card is its
  // 42.00 net, and the transfer has had no activity.
  EXPECT_EQ(dialog->amountInput(1)->text(), "150.00");
  EXPECT_EQ(dialog->amountInput(2)->text(), "42.00");
  // The transfer has an input that holds its system amount although its card offers no field to
  // edit it, as checked below, and it is left out of the close request.
  EXPECT_EQ(dialog->amountInput(4)->text(), "0.00");
  ShiftPaymentBalanceInputCard* card = dialog->card(2);
  // Refunds can exceed payments within a card batch, so its net may be negative; cash refuses a
  // minus sign. The keyboard title tells the cashier that a net is wanted.
  EXPECT_TRUE(card->allowNegative());
  auto* cardField = card->findChild<PosVirtualInputField*>("shift-payment-amount-2");
  EXPECT_EQ(cardField->keyboardTitle(), "Terminal net (payments minus refunds)");
  // The transfer is known only as an active method: system amount 0, no count.
  ShiftPaymentBalanceInputCard* transfer = dialog->card(4);
  EXPECT_EQ(transfer->findChild<PosVirtualInputField*>(), nullptr);
  EXPECT_EQ(labelText(transfer, "shift-payment-system"), "Shift net handled " + eur(0));
  EXPECT_EQ(labelText(transfer, "shift-payment-label"), "Bank transfer");

  // One minor unit short needs a reason.
  dialog->amountInput(1)->setText("149.99");
  EXPECT_EQ(labelText(dialog->card(1), "shift-payment-difference"), "Difference " + eur(-1));
  dialog->review();
  EXPECT_EQ(dialog->validationMessage(),
            "Reconcile every counted amount and explain each difference.");
  EXPECT_EQ(confirmation(), nullptr);
  dialog->noteInput(1)->setText("short one cent");
  shoot(dialog, "shift-close-difference-en");
  dialog->review();
  QDialog* confirm = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  // Entries are numbered by their place in the list and not by method id. With the order 1, 2, 4,
  // 3, entry 0 is cash and entry 2 is the transfer with id 4.
  EXPECT_EQ(labelText(confirm->findChild<QWidget*>("shift-confirmation-entry-0"),
                      "shift-confirmation-difference"),
            "Difference " + eur(-1));
  EXPECT_EQ(labelText(confirm->findChild<QWidget*>("shift-confirmation-entry-2"),
                      "shift-confirmation-shared"),
            "Shift activity is system-confirmed; no channel balance count is required");
  shoot(confirm, "shift-close-confirmation-en");
  pressable(confirm, "confirm-shift-reconciliation")->click();

  ZReportDialog* report = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (report = visibleChild<ZReportDialog>(window)); }, 5000));
  const QString closePath = QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId);
  ASSERT_EQ(posts(closePath).size(), 1);
  // The two counted methods are sent and the other two are not. The card matches its system
  // amount, so its entry has no note key at all.
  EXPECT_EQ(posts(closePath)[0].body,
            R"({"counted_cash_minor":14999,"payment_summaries":[)"
            R"({"payment_method_id":1,"counted_amount_minor":14999,"note":"short one cent"},)"
            R"({"payment_method_id":2,"counted_amount_minor":4200}]})");
  // The dialog is hidden but still a live object while the report is up, which is why its close
  // result can be read here.
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(dialog->hasCloseResult());
  EXPECT_EQ(titleOf(report), "Z report · S-" + QString::number(shiftId));
  auto* cashRow = report->findChild<ShiftReportRow*>("z-report-summary-0");
  ASSERT_NE(cashRow, nullptr);
  EXPECT_EQ(cashRow->labelPart()->text(), "Cash · 3 tx");
  // The difference part is added when there is one: cash ends in the one cent short, while the
  // card row below, counted at its system amount of 4200, stops after the counted amount.
  EXPECT_EQ(cashRow->valuePart()->text(), "Opening " + eur(10000) + " · System " + eur(15000) +
                                              " · Counted " + eur(14999) + " · diff " + eur(-1));
  auto* cardRow = report->findChild<ShiftReportRow*>("z-report-summary-1");
  EXPECT_EQ(cardRow->valuePart()->text(),
            "Opening " + eur(0) + " · System " + eur(4200) + " · Counted " + eur(4200));
  EXPECT_EQ(labelText(report, "tip_amount_minor"), eur(400));
  // One breakdown is created for each summary row, cash included; a row without tips has its
  // breakdown hidden and not left out.
  EXPECT_EQ(report->findChildren<ShiftTipBreakdown*>().size(), 2);
  EXPECT_EQ(report->findChild<ShiftReportRow*>("z-report-counted-cash")->valuePart()->text(),
            eur(14999));
  shoot(report, "shift-z-report-en");
  // The report stays whatever the controller publishes meanwhile.
  controller->refreshInBackground();
  ASSERT_TRUE(ShiftHome::settle(*controller));
  EXPECT_TRUE(report->isVisible());
  pressable(report, "z-report-done")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));
  EXPECT_FALSE(controller->state().isOpen());
}

TEST_F(ShiftReconciliation, ARefusedCloseReturnsToTheCardsAndAFailedOneWaitsInRecovery) {
  openShiftWithTakings();
  controller = home.settled();
  const qint64 shiftId = controller->state().shiftId();
  const QString closePath = QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId);
  showWindow();
  QCoro::Task<> flow = showCloseShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  // Against a system net of 4200 this is -500 - 4200 = -4700, the difference that the Z report has
  // to show at the end.
  dialog->amountInput(2)->setText("-5.00");  // refunds exceeded payments on the terminal
  dialog->noteInput(2)->setText("refund to a walk-in");

  // A refusal is a definite answer: nothing stays pending, so home.rows() is empty afterwards and
  // the cashier can correct the counts and send them again.
  home.service.scriptFault(
      "POST", closePath,
      PosDoubleFault::errorBody(
          422, R"({"code":"SHIFT_CLOSE_REJECTED","message":"Counts do not match the batch."})"));
  dialog->review();
  QDialog* confirm = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  pressable(confirm, "confirm-shift-reconciliation")->click();
  // The wait covers both conditions, since an error text alone would not show that the dialog is
  // back on screen with its inputs.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return dialog->isVisible() && !dialog->commandError().isEmpty(); }, 5000));
  EXPECT_EQ(dialog->commandError(), "Counts do not match the batch.");
  EXPECT_EQ(labelText(dialog, "shift-command-error"), "Counts do not match the batch.");
  EXPECT_TRUE(shownIn(dialog, "shift-reload-amounts"));
  EXPECT_FALSE(dialog->isRecoveryShown());
  EXPECT_EQ(visibleChild<ShiftRecoveryDialog>(window), nullptr);
  EXPECT_EQ(dialog->amountInput(2)->text(), "-5.00");
  EXPECT_EQ(dialog->noteInput(2)->text(), "refund to a walk-in");
  EXPECT_TRUE(home.rows().empty());
  shoot(dialog, "shift-close-refused-en");

  // No answer: the command stays pending and the recovery dialog takes over.
  home.service.scriptFault("POST", closePath, PosDoubleFault::closeWithoutAnswer());
  dialog->review();
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  pressable(confirm, "confirm-shift-reconciliation")->click();
  ShiftRecoveryDialog* recovery = nullptr;
  // The wait includes the busy flag, so that the button is not pressed while the controller is
  // still dealing with the lost answer.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        recovery = visibleChild<ShiftRecoveryDialog>(window);
        return recovery && !controller->state().busy;
      },
      5000));
  EXPECT_TRUE(dialog->isRecoveryShown());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(home.rows().size(), 1u);
  // Continuing the original command closes the shift; the recovery shows the Z report.
  pressable(recovery, "pos-shift-recovery-continue")->click();
  ZReportDialog* report = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (report = visibleChild<ZReportDialog>(window)); }, 5000));
  // The flow behind the close dialog ends while the report is still open, because the recovery
  // dialog and not this flow is what shows it.
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));
  const auto sent = posts(closePath);
  // The three posts are the refused one, the unanswered one and the continued one. The last two
  // must share key and body: the first of them may have reached the service, and the same
  // idempotency key marks the second as a repeat and not as another close.
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[2].header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[2].body);
  auto* cardRow = report->findChild<ShiftReportRow*>("z-report-summary-1");
  ASSERT_NE(cardRow, nullptr);
  EXPECT_TRUE(cardRow->valuePart()->text().endsWith(" · diff " + eur(-4700)))
      << cardRow->valuePart()->text().toStdString();
  report->accept();
}

// What the close is told about the shift's unconfirmed payments.
struct UnresolvedSource {
  // The test and the coroutine share one instance through a shared_ptr, so the test can change the
  // outcome between two loads of the same dialog and read back which shift ids were asked for.
  QList<ShiftUnresolvedCollection> payments;
  bool unreadable = false;
  QList<qint64> asked;
};

// The pointer is taken by value, so the coroutine frame holds its own share of the source for as
// long as it runs.
QCoro::Task<QList<ShiftUnresolvedCollection>> unresolvedOf(std::shared_ptr<UnresolvedSource> source,
                                                           qint64 shiftId) {
  source->asked.append(shiftId);
  // As this is a coroutine, the exception is stored in the task and comes out where the task is
  // awaited, not at the call. Its text does not reach the cashier; the dialog shows its own
  // message.
  if (source->unreadable) throw PosStateError(QStringLiteral("database is locked"));
  co_return source->payments;
}

// The close first names the shift's payments whose outcome is not settled, asks once more
// before it closes over them, and does not close when they cannot be read.
TEST_F(ShiftReconciliation, TheCloseNamesTheShiftsUnconfirmedPaymentsFirst) {
  openShiftWithTakings();
  controller = home.settled();
  const qint64 shiftId = controller->state().shiftId();
  const QString closePath = QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId);
  auto source = std::make_shared<UnresolvedSource>();
  // The list text uses the first value as the order number and the third as the amount: the first
  // entry reads as order 5100, Cash, 4230 minor units. The second value does not appear, and the
  // entry where it is 0 is listed all the same.
  source->payments = {{5100, 71, 4230, "EUR", "Cash"}, {5101, 0, 1200, "EUR", "Card"}};
  ShiftScreenServices withPayments = services();
  withPayments.unresolvedCollections = [source](qint64 id) { return unresolvedOf(source, id); };
  showWindow();

  // Set before the flow starts, because the dialog asks for the payments as part of its loading.
  source->unreadable = true;
  // This one flow lasts through the failed load, the reload, the cancelled question and the final
  // close, and becomes ready after the report has been accepted.
  QCoro::Task<> refusedFlow = showCloseShiftDialog(&window, withPayments);
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->loadError(),
            "The unconfirmed payments of this shift could not be read on this terminal. Retry "
            "before closing.");
  // Without a readable list the dialog cannot say what the close would leave open, so the review
  // is blocked and not allowed with a warning.
  EXPECT_FALSE(pressable(dialog, "review-shift-reconciliation")->isEnabled());
  source->unreadable = false;
  dialog->reload();
  dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->loadError().isEmpty());
  // Asked once in each load and with the same shift id, so a reload reads the payments again and
  // does not reuse the earlier outcome.
  EXPECT_EQ(source->asked, (QList<qint64>{shiftId, shiftId}));
  ASSERT_EQ(dialog->unresolvedCollections().size(), 2);
  EXPECT_TRUE(shownIn(dialog, "shift-unresolved-collections"));
  EXPECT_EQ(labelText(dialog, "shift-unresolved-list"),
            "Order 5100 · Cash · " + eur(4230) + "\nOrder 5101 · Card · " + eur(1200));
  shoot(dialog, "shift-close-unresolved-en");

  // Cancelled once named: nothing is confirmed or sent.
  dialog->review();
  QDialog* alert = nullptr;
  alert = openWorkQuestion();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(labelText(alert, "shift-unresolved-alert-list"),
            labelText(dialog, "shift-unresolved-list"));
  shoot(alert, "shift-close-unresolved-alert-en");
  pressable(alert, "shift-unresolved-cancel")->click();
  // The question's answer arrives on a later turn, so the check that no confirmation followed
  // means something only after the dialog is ready again.
  ASSERT_TRUE(reviewable(dialog));
  EXPECT_EQ(confirmation(), nullptr);
  EXPECT_TRUE(posts(closePath).isEmpty());

  // Closed over them on purpose: the amounts are confirmed as ever and the shift closes.
  dialog->review();
  alert = openWorkQuestion();
  ASSERT_NE(alert, nullptr);
  ASSERT_NO_FATAL_FAILURE(closeAnywayToTheReport(alert, closePath));
  ASSERT_TRUE(pos::test::waitUntil([&] { return refusedFlow.isReady(); }, 3000));

  // The open dialog asks nothing of the kind.
  controller = home.settled();
  // Cleared so that an empty list afterwards proves that opening did not ask at all.
  source->asked.clear();
  withPayments.controller = controller.get();
  QCoro::Task<> openFlow = showOpenShiftDialog(&window, withPayments);
  dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isOpening());
  EXPECT_TRUE(source->asked.isEmpty());
  EXPECT_FALSE(shownIn(dialog, "shift-unresolved-collections"));
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return openFlow.isReady(); }, 3000));
}

QCoro::Task<QList<ShiftUnpaidOrder>> unpaidOf(std::shared_ptr<QList<ShiftUnpaidOrder>> orders,
                                              std::shared_ptr<bool> unreadable) {
  // Both pointers are read when the coroutine runs, so the test can flip the flag between the
  // first load and the reload.
  if (*unreadable) throw PosStateError(QStringLiteral("Network unavailable"));
  // A copy: GCC 12 moves from what `co_return` names.
  const QList<ShiftUnpaidOrder> listed = *orders;
  co_return listed;
}

// Orders still to be paid are named before the close too, in the same one question as the
// unconfirmed payments; a close that cannot read them does not go ahead.
TEST_F(ShiftReconciliation, TheCloseNamesTheUnpaidOrdersInTheSameQuestion) {
  openShiftWithTakings();
  controller = home.settled();
  const QString closePath =
      QStringLiteral("/v2/pos/shifts/%1/close").arg(controller->state().shiftId());
  // The second order has no table. Its line then goes straight from the order number to the
  // amount, with no empty part between the separators.
  auto orders = std::make_shared<QList<ShiftUnpaidOrder>>(QList<ShiftUnpaidOrder>{
      {801, "A-041", "T3", 3500, "EUR"}, {802, "A-042", QString(), 1250, "EUR"}});
  auto unreadable = std::make_shared<bool>(true);
  auto source = std::make_shared<UnresolvedSource>();
  source->payments = {{5100, 71, 4230, "EUR", "Cash"}};
  ShiftScreenServices withOrders = services();
  // The provider takes no shift id, unlike the one for unconfirmed payments. That one is left
  // unset at first, so its section stays hidden and its list is absent from the question.
  withOrders.unpaidOrders = [orders, unreadable] { return unpaidOf(orders, unreadable); };
  showWindow();

  QCoro::Task<> flow = showCloseShiftDialog(&window, withOrders);
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->loadError(), "The unpaid orders could not be read. Retry before closing.");
  EXPECT_FALSE(pressable(dialog, "review-shift-reconciliation")->isEnabled());
  *unreadable = false;
  dialog->reload();
  dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->loadError().isEmpty());
  EXPECT_TRUE(shownIn(dialog, "shift-unpaid-orders"));
  EXPECT_FALSE(shownIn(dialog, "shift-unresolved-collections"));
  const QString named = "Order A-041 · T3 · " + eur(3500) + "\nOrder A-042 · " + eur(1250);
  EXPECT_EQ(labelText(dialog, "shift-unpaid-list"), named);
  shoot(dialog, "shift-close-unpaid-orders-en");

  dialog->review();
  QDialog* alert = nullptr;
  alert = openWorkQuestion();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(labelText(alert, "shift-unpaid-alert-list"), named);
  // The label is not created at all when there are no unconfirmed payments, although the alert and
  // its buttons keep the same object names in both situations.
  EXPECT_EQ(alert->findChild<QLabel*>("shift-unresolved-alert-list"), nullptr);
  pressable(alert, "shift-unresolved-cancel")->click();
  ASSERT_TRUE(reviewable(dialog));
  EXPECT_EQ(confirmation(), nullptr);
  // The first flow is cancelled and awaited, so the next one starts with both providers set and
  // with no other dialog on screen.
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));

  // With unconfirmed payments as well: one question names both, and closing goes on.
  withOrders.unresolvedCollections = [source](qint64 id) { return unresolvedOf(source, id); };
  QCoro::Task<> both = showCloseShiftDialog(&window, withOrders);
  dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->review();
  alert = openWorkQuestion();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(labelText(alert, "shift-unresolved-alert-list"), "Order 5100 · Cash · " + eur(4230));
  EXPECT_EQ(labelText(alert, "shift-unpaid-alert-list"), named);
  shoot(alert, "shift-close-unpaid-and-unresolved-alert-en");
  ASSERT_NO_FATAL_FAILURE(closeAnywayToTheReport(alert, closePath));
  ASSERT_TRUE(pos::test::waitUntil([&] { return both.isReady(); }, 3000));
}

TEST_F(ShiftReconciliation, ClosingAmountsMustParseAndOnlyACardBatchMayBeNegative) {
  openShiftWithTakings();
  controller = home.settled();
  showWindow();
  QCoro::Task<> flow = showCloseShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  // Each count starts at the system's amount; confirmed as it stands it needs no reason.
  EXPECT_EQ(dialog->amountInput(1)->text(), "150.00");
  EXPECT_EQ(dialog->amountInput(2)->text(), "42.00");
  dialog->review();
  // Looked up without waiting: with no open work to ask about, the confirmation is already visible
  // when review returns. The loop below depends on this, since there a null straight after review
  // means that the amounts were refused.
  ASSERT_NE(confirmation(), nullptr) << dialog->validationMessage().toStdString();
  confirmation()->reject();
  ASSERT_TRUE(reviewable(dialog));
  // The two flags are separate because an amount can be readable and still be refused: parses
  // tells whether the card yields a count, valid whether the review reaches the confirmation while
  // no note has been entered.
  struct Case {
    qint64 method;
    QString amount;
    bool parses;
    bool valid;
  };
  // For cash, an empty text, letters, a minus sign and a third decimal are rejected, while a
  // decimal comma and a whole number are read as 15000 and match the system amount.
  const Case cases[] = {
      {1, "", false, false},
      {1, "abc", false, false},
      {1, "-1.00", false, false},
      {1, "150.001", false, false},
      {1, "150,00", true, true},
      {2, "-1.00", true, false},  // a negative card net parses, but differs without a reason
      {1, "150", true, true},
  };
  for (const Case& c : cases) {
    // Both amounts go back to the system's values first, so that each case differs from a valid
    // close by one input alone.
    dialog->amountInput(1)->setText("150.00");
    dialog->amountInput(2)->setText("42.00");
    dialog->amountInput(c.method)->setText(c.amount);
    EXPECT_EQ(dialog->card(c.method)->countedMinor().has_value(), c.parses)
        << c.amount.toStdString();
    dialog->review();
    QDialog* confirm = confirmation();
    EXPECT_EQ(confirm != nullptr, c.valid) << c.amount.toStdString();
    if (confirm) {
      confirm->reject();
      ASSERT_TRUE(reviewable(dialog));
    }
  }
  // A card batch's net below zero is accepted once the difference has a reason.
  dialog->amountInput(2)->setText("-1.00");
  EXPECT_EQ(dialog->card(2)->countedMinor(), -100);
  // The note is entered only after the loop. Set earlier, it would explain the negative card
  // amount and turn that case into a valid one.
  dialog->noteInput(2)->setText("refunds");
  dialog->review();
  ASSERT_TRUE(pos::test::waitUntil([&] { return confirmation() != nullptr; }, 3000));
  confirmation()->reject();
  EXPECT_TRUE(posts(QStringLiteral("/v2/pos/shifts/%1/close").arg(controller->state().shiftId()))
                  .isEmpty());
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));
}

TEST_F(ShiftReconciliation, TheOpenShiftEntryChecksTheShiftFirst) {
  showWindow();
  // A shift present, whatever its status: nothing is shown.
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  {
    QCoro::Task<> flow = showOpenShiftDialog(&window, services());
    ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 5000));
    EXPECT_EQ(visibleChild<QDialog>(window), nullptr);
  }
  // The session changed while the shift was refreshed: nothing is shown.
  home.service.scriptFault("GET", "/v2/pos/shifts/current",
                           PosDoubleFault::errorBody(200, R"({"shift":null})"));
  int asked = 0;
  sessionIdentity = [&asked] {
    PosSessionIdentity identity;
    // The first call returns one staff number and later calls another, as if someone else had
    // signed in during the refresh. The count of 2 checked below shows that the identity is read
    // once before and once after.
    identity.staffNo = ++asked == 1 ? QStringLiteral("S001") : QStringLiteral("S002");
    return identity;
  };
  {
    QCoro::Task<> flow = showOpenShiftDialog(&window, services());
    ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 5000));
    EXPECT_EQ(visibleChild<QDialog>(window), nullptr);
    EXPECT_EQ(asked, 2);
  }
  // Reset before services() is called again, so that the next bundle carries no identity function
  // and the flow is not stopped by a session change.
  sessionIdentity = {};
  // An unverified state: the status alert, whose retry runs the whole check again.
  home.service.scriptFault(
      "GET", "/v2/pos/shifts/current",
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Try again later"})"));
  QCoro::Task<> flow = showOpenShiftDialog(&window, services());
  QDialog* alert = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (alert = visibleChild<QDialog>(window, "shift-status-alert")); }, 5000));
  EXPECT_EQ(labelText(alert, "shift-status-alert-text"), "Try again later");
  EXPECT_EQ(static_cast<PosStyledDialog*>(alert)->header()->titleLabel()->text(),
            posT(u"en", "top.shift_loading"));
  // The retry asks for the current shift again, so its answer has to be in place before the button
  // is pressed. The same flow then goes on to the open dialog.
  home.service.scriptFault("GET", "/v2/pos/shifts/current",
                           PosDoubleFault::errorBody(200, R"({"shift":null})"));
  pressable(alert, "shift-status-alert-retry")->click();
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isOpening());
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow.isReady(); }, 3000));
  EXPECT_TRUE(posts(kOpenPath).isEmpty());
}

TEST(ShiftPaymentMethodLabel, NameThenKnownCodeThenCodeThenFallback) {
  struct Case {
    const char* name;
    const char* code;
    const char* label;
  };
  // The cases follow the order of preference. A name is trimmed and used; a blank one counts as
  // none. The code is then matched without regard to case or surrounding spaces, an unknown code
  // is shown trimmed, and with neither there is a generic label.
  const Case cases[] = {
      {" Drawer ", "cash", "Drawer"},
      {"  ", "CASH", "Cash"},
      {"", "stripe_online", "Stripe"},
      {"", " bizum ", "Bizum"},
      {"", "external_terminal", "Card terminal"},
      {"", "manual_bank_transfer", "Bank transfer"},
      {"", " paypal ", "paypal"},
      {"", "", "Payment method"},
  };
  QWidget context;
  // The label function takes its language from the scope installed on the widget it is given, so a
  // bare widget is enough. Installing another scope further down switches the language for the
  // later checks.
  PosI18nScope::install(&context, u"en");
  for (const Case& c : cases) {
    ShiftPaymentMethodBalance balance;
    balance.displayName = c.name;
    balance.methodCode = c.code;
    EXPECT_EQ(shiftPaymentMethodLabel(&context, balance), c.label) << c.code;
  }
  PosI18nScope::install(&context, u"zh-TW");
  ShiftPaymentMethodBalance cash;
  cash.methodCode = "cash";
  EXPECT_EQ(shiftPaymentMethodLabel(&context, cash), QString::fromUtf8("现金"));
  // The service's stock name reads in the cashier's language too; its own name stays.
  cash.displayName = "Cash";
  EXPECT_EQ(shiftPaymentMethodLabel(&context, cash), QString::fromUtf8("现金"));
  cash.displayName = "Drawer";
  EXPECT_EQ(shiftPaymentMethodLabel(&context, cash), "Drawer");
}

TEST(ShiftPaymentBalanceInputCard, StacksBelowAnInnerWidthOf520) {
  QWidget window;
  PosI18nScope::install(&window, u"en");
  window.resize(900, 400);
  PosTextEditingController amount("10.00");
  PosTextEditingController note;
  ShiftPaymentMethodBalance balance;
  balance.methodId = 1;
  balance.methodCode = "cash";
  balance.currencyCode = "EUR";
  balance.systemAmountMinor = 1000;
  balance.openingCountRequired = true;
  // The card receives pointers to the two inputs, so the later edits to amount and note reach it
  // directly, as typing would.
  auto* card = new ShiftPaymentBalanceInputCard({.balance = balance,
                                                 .amountInput = &amount,
                                                 .noteInput = &note,
                                                 .opening = true,
                                                 .editable = true},
                                                &window);
  // The note checks at the end use isVisible, which is true only inside a window that is shown.
  window.show();
  auto* field = card->findChild<PosVirtualInputField*>("shift-payment-amount-1");
  auto* label = card->findChild<QLabel*>("shift-payment-label");
  // The threshold applies to the width inside the padding, 14 on each side. A card 547 wide has
  // 519 inside and stacks; one 548 wide has 520 and keeps label and field side by side.
  constexpr int kPadding = 28;  // both sides
  for (int inner : {519, 520}) {
    card->resize(inner + kPadding, card->heightForWidth(inner + kPadding));
    // Lets the pending layout run, otherwise the positions below would still be those of the
    // previous width.
    QApplication::processEvents();
    const bool stacked = inner == 519;
    EXPECT_EQ(card->isStacked(), stacked) << inner;
    EXPECT_EQ(field->width(), stacked ? inner : 190) << inner;
    if (stacked) {
      EXPECT_GT(field->mapTo(card, QPoint(0, 0)).y(), label->mapTo(card, QPoint(0, 0)).y())
          << inner;
    } else {
      // Side by side, the field is 190 wide and right aligned: its right edge is at the left
      // padding plus the inner width, 14 + 520 = 534.
      EXPECT_EQ(field->mapTo(card, QPoint(0, 0)).x() + field->width(), inner + 14) << inner;
    }
  }
  // Empty text: the input's error, no difference line, no amber border.
  amount.setText("");
  EXPECT_EQ(card->differenceMinor(), std::nullopt);
  EXPECT_FALSE(card->hasAmberBorder());
  EXPECT_EQ(card->findChild<QLabel*>("shift-payment-difference"), nullptr);
  QApplication::processEvents();
  amount.setText("10.00");
  // The note is written while the amounts agree. At 10.01 the difference is 1 and the note field
  // appears; back at 10.00 it is hidden again, but the text has to survive so that correcting a
  // count does not lose the reason.
  note.setText("kept");
  amount.setText("10.01");
  EXPECT_TRUE(card->findChild<QWidget*>("shift-payment-note-1")->isVisible());
  amount.setText("10.00");
  EXPECT_FALSE(card->findChild<QWidget*>("shift-payment-note-1")->isVisible());
  EXPECT_EQ(note.text(), "kept");
}

// Adds the handling of the X report to the shift fixture. A report opened with openXReport is
// closed and its flow awaited before the next one is opened, because both use the single flow
// member.
class ShiftReports : public ShiftReconciliation {
 protected:
  XReportDialog* openXReport(const char* answer) {
    // With a null answer nothing is scripted here, so the double's own report is shown, or a fault
    // that the test has scripted itself just before.
    if (answer)
      home.service.scriptFault("GET", kXReportPath, PosDoubleFault::errorBody(200, answer));
    flow.emplace(showXReportDialog(&window, services()));
    XReportDialog* dialog = nullptr;
    // A report that failed to load also counts as no longer loading, so the same helper serves the
    // failure cases.
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return (dialog = visibleChild<XReportDialog>(window)) && !dialog->isLoading(); },
        5000));
    return dialog;
  }
  void closeXReport(XReportDialog* dialog) {
    dialog->accept();
    ASSERT_TRUE(pos::test::waitUntil([&] { return flow->isReady(); }, 3000));
  }
  // Optional because a test may open several reports in a row; emplace replaces the finished task
  // with the new one.
  std::optional<QCoro::Task<>> flow;
};

TEST_F(ShiftReports, XReportShowsCashMethodsAndTips) {
  openShiftWithTakings();
  controller = home.settled();
  showWindow();
  XReportDialog* dialog = openXReport(nullptr);
  ASSERT_NE(dialog, nullptr);
  const QString shiftNo = controller->state().shiftNo();
  EXPECT_EQ(titleOf(dialog), "X report preview · " + shiftNo);
  // The drawer should hold the float plus the cash takings, 10000 + 5000.
  EXPECT_EQ(dialog->findChild<ShiftReportRow*>("x-report-expected-cash")->valuePart()->text(),
            eur(15000));
  auto* cash = dialog->findChild<ShiftReportRow*>("x-report-method-0");
  EXPECT_EQ(cash->labelPart()->text(), "Cash · 3 payments");
  EXPECT_EQ(cash->valuePart()->text(),
            "Opening " + eur(10000) + " · Net " + eur(5000) + " · Expected " + eur(15000));
  auto* card = dialog->findChild<ShiftReportRow*>("x-report-method-1");
  // The refund part appears because this method has one refund; the cash label above has none and
  // ends after its payments.
  EXPECT_EQ(card->labelPart()->text(), "Card · 2 payments · refunds 1");
  const auto breakdowns = dialog->findChildren<ShiftTipBreakdown*>();
  ASSERT_EQ(breakdowns.size(), 2);
  EXPECT_FALSE(breakdowns[0]->isVisibleTo(dialog));  // cash: no tips
  EXPECT_TRUE(breakdowns[1]->isVisibleTo(dialog));
  // Meals of 4000 less 200 refunded.
  EXPECT_EQ(labelText(breakdowns[1], "meal_net_amount_minor"), eur(3800));
  EXPECT_TRUE(shownIn(dialog, "x-report-refresh"));
  // The breakdown is measured with its rows, not squeezed.
  QApplication::processEvents();
  EXPECT_GE(breakdowns[1]->height(), breakdowns[1]->sizeHint().height());
  shoot(dialog, "shift-x-report-en");
  // A tap outside closes the report.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_TRUE(pos::test::waitUntil([&] { return flow->isReady(); }, 3000));
}

TEST_F(ShiftReports, XReportReadsTheAnswerAsItComes) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  showWindow();
  struct Case {
    const char* name;
    const char* answer;
    const char* title;
    const char* expectedCash;  // null: no cash rows
    std::vector<const char*> labels;
  };
  // The first case prefers the 8000 of the cash method to the shift's 7500 and shortens the number
  // to its last six characters. The second has no cash method and falls back to 7500; its null
  // name is replaced by the label for its code. The third has no shift, so neither suffix nor cash
  // row; an empty name stays empty, an absent one becomes the generic label, and 2.7 counts as 2.
  const std::vector<Case> cases = {
      {"long number, cash in capitals wins",
       R"({"shift":{"shift_no":"S-2026-12-15-0042","expected_cash_minor":7500},
           "methods":[{"payment_method_code":"CASH","payment_method_display_name":"Cash",
                       "transaction_count":1,"expected_amount_minor":8000}]})",
       "X report preview · 5-0042",
       "80.00",
       {"Cash · 1 payment"}},
      {"no cash method",
       R"({"shift":{"shift_no":"S-9","expected_cash_minor":7500},
           "methods":[{"payment_method_display_name":null,"payment_method_code":"card",
                       "transaction_count":0}]})",
       "X report preview · S-9",
       "75.00",
       {"Card · 0 payments"}},
      {"no shift, nameless methods",
       R"({"methods":[{"payment_method_display_name":"",
           "transaction_count":2.7},{}]})",
       "X report preview",
       nullptr,
       {" · 2 payments", "Method · 0 payments"}},
  };
  for (const Case& c : cases) {
    XReportDialog* dialog = openXReport(c.answer);
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_EQ(titleOf(dialog), c.title) << c.name;
    auto* expected = dialog->findChild<ShiftReportRow*>("x-report-expected-cash");
    if (c.expectedCash) {
      ASSERT_NE(expected, nullptr) << c.name;
      // The amount in the table is parsed and formatted again, so 80.00 becomes 8000 and is then
      // compared in the same layout as the row.
      EXPECT_EQ(expected->valuePart()->text(),
                formatMoneyMinor(tryParseMajorToMinor(c.expectedCash, "EUR").value_or(0), "EUR"))
          << c.name;
    } else {
      EXPECT_EQ(expected, nullptr) << c.name;
    }
    for (size_t i = 0; i < c.labels.size(); ++i) {
      auto* row = dialog->findChild<ShiftReportRow*>(QStringLiteral("x-report-method-%1").arg(i));
      ASSERT_NE(row, nullptr) << c.name << i;
      EXPECT_EQ(row->labelPart()->text(), c.labels[i]) << c.name;
    }
    closeXReport(dialog);
  }
  // A failure shows the controller's error and no refresh; no shift shows the login text.
  home.service.scriptFault(
      "GET", kXReportPath,
      PosDoubleFault::errorBody(500, R"({"code":"INTERNAL","message":"Report unavailable"})"));
  XReportDialog* failed = openXReport(nullptr);
  EXPECT_EQ(failed->reportFailure(), "Report unavailable");
  EXPECT_EQ(labelText(failed, "x-report-failure"), "Report unavailable");
  EXPECT_FALSE(shownIn(failed, "x-report-refresh"));
  closeXReport(failed);
  // An amount that arrives as text is not converted: the one wrong field makes the whole report
  // unreadable, so no partial figures are shown.
  XReportDialog* unreadable = openXReport(R"({"methods":[{"net_amount_minor":"12"}]})");
  EXPECT_EQ(unreadable->reportFailure(), "The X report could not be read.");
  closeXReport(unreadable);
  // The title takes the last six characters of the shift number: six are kept whole, seven lose
  // the first, and an empty number adds no separator either.
  EXPECT_EQ(XReportDialog::shiftSuffix(""), "");
  EXPECT_EQ(XReportDialog::shiftSuffix("123456"), " · 123456");
  EXPECT_EQ(XReportDialog::shiftSuffix("1234567"), " · 234567");
}

// The Z report's rows name each method in the cashier's language, never by its raw code; a
// code the terminal has no name for is shown as it is. A method that refunded counts its
// refunds as the X report does.
TEST_F(ShiftReports, ZReportNamesTheMethodsInTheCashiersLanguage) {
  struct Case {
    const char* lang;
    const char* cash;
    const char* card;
  };
  const Case cases[] = {{"en", "Cash · 1 tx", "Card · 2 tx · refunds 1"},
                        {"es", "Efectivo · 1 op.", "Tarjeta · 2 op. · dev. 1"},
                        {"zh-CN", "现金 · 1 笔", "银行卡 · 2 笔 · 退1"}};
  for (const Case& c : cases) {
    showWindow(QString::fromLatin1(c.lang));
    // Built straight from JSON with the window as parent, so neither a controller nor a flow is
    // involved and the labels can be read before the dialog is shown.
    auto* report = new ZReportDialog(&window, jsonOf(R"({"shift":{"currency":"EUR"},
      "payment_summaries":[
        {"payment_method_code_snapshot":"cash","transaction_count":1,"refund_count":0},
        {"payment_method_code_snapshot":"card","transaction_count":2,"refund_count":1},
        {"payment_method_code_snapshot":"bizum_pro","transaction_count":3}]})"),
                                     "EUR");
    const auto label = [&](int row) {
      return report->findChild<ShiftReportRow*>(QStringLiteral("z-report-summary-%1").arg(row))
          ->labelPart()
          ->text();
    };
    EXPECT_EQ(label(0), QString::fromUtf8(c.cash)) << c.lang;
    EXPECT_EQ(label(1), QString::fromUtf8(c.card)) << c.lang;
    // Compared only up to the count, because the word after it changes with the language while the
    // unknown code does not.
    EXPECT_TRUE(label(2).startsWith("bizum_pro · 3 ")) << c.lang;
    report->show();
    // Gives the event loop a moment to lay out and paint the report before the picture is taken.
    QTest::qWait(20);
    shoot(report, QStringLiteral("shift-z-report-refunds-%1").arg(QLatin1String(c.lang)));
    // The window owns the report and would otherwise keep it on screen beneath the one for the
    // next language.
    delete report;
  }
}

// The X report's rows name the stock methods in the cashier's language too, the service's
// English names included; a restaurant's own name stays as it is.
TEST_F(ShiftReports, XReportNamesTheMethodsInTheCashiersLanguage) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  showWindow(u"zh-CN");
  XReportDialog* dialog = openXReport(R"({"shift":{"shift_no":"S-9"},"methods":[
      {"payment_method_code":"cash","payment_method_display_name":"Cash","transaction_count":1},
      {"payment_method_code":"wallet_qr","payment_method_display_name":"Wallet",
       "transaction_count":1},
      {"payment_method_code":"card","payment_method_display_name":"Visa","transaction_count":1}]})");
  ASSERT_NE(dialog, nullptr);
  // The first two names are the service's stock English ones and are translated. The third has the
  // card code but a name of its own, so the name wins over the translated label.
  const char* expected[] = {"现金 · 1 笔", "钱包 · 1 笔", "Visa · 1 笔"};
  for (int i = 0; i < 3; ++i) {
    auto* row = dialog->findChild<ShiftReportRow*>(QStringLiteral("x-report-method-%1").arg(i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->labelPart()->text(), QString::fromUtf8(expected[i])) << i;
  }
  closeXReport(dialog);
}

TEST_F(ShiftReports, ZReportNormalisesTheCurrencyAndShowsOnlyRealDifferences) {
  showWindow();
  struct Case {
    const char* answer;
    const char* fallback;
    const char* currency;
    const char* title;
  };
  // The currency is trimmed and put in capitals. A value that is not a three-letter code, is not
  // text or is absent gives way to the fallback, which is cleaned the same way, so gbp becomes
  // GBP. When the fallback is unusable too, EUR is taken.
  const Case cases[] = {
      {R"({"shift":{"currency":" usd ","shift_no":"Z-1"}})", "EUR", "USD", "Z report · Z-1"},
      {R"({"shift":{"currency":"dollars"}})", "gbp", "GBP", "Z report · "},
      {R"({"shift":{"currency":7}})", "??", "EUR", "Z report · "},
      {R"({})", "EUR", "EUR", "Z report · "},
  };
  for (const Case& c : cases) {
    auto* report = new ZReportDialog(&window, jsonOf(c.answer), c.fallback);
    EXPECT_EQ(report->currency(), c.currency) << c.answer;
    // Without a shift number the title keeps its separator with nothing after it, where the X
    // report drops it.
    EXPECT_EQ(titleOf(report), c.title) << c.answer;
    EXPECT_EQ(report->findChild<ShiftReportRow*>("z-report-opening-cash")->valuePart()->text(),
              formatMoneyMinor(0, c.currency));
    EXPECT_NE(report->findChild<QLabel*>("z-report-no-payments"), nullptr);
    delete report;
  }
  // A difference of 0 is present in the answer but not shown. The bare string among the summaries
  // is passed over without using up a row number, so the entry after it becomes row 1; its null
  // code gives the generic label.
  auto* report =
      new ZReportDialog(&window, jsonOf(R"({"shift":{"currency":"EUR"},"payment_summaries":[
        {"payment_method_code_snapshot":"cash","transaction_count":1,"difference_minor":0,
         "counted_amount_minor":500,"expected_amount_minor":500},
        "skipped",
        {"payment_method_code_snapshot":null,"difference_minor":-250,"tip_refund_amount_minor":50}]})"),
                        "EUR");
  auto* first = report->findChild<ShiftReportRow*>("z-report-summary-0");
  EXPECT_EQ(first->labelPart()->text(), "Cash · 1 tx");
  EXPECT_FALSE(first->valuePart()->text().contains("diff"));
  auto* second = report->findChild<ShiftReportRow*>("z-report-summary-1");
  EXPECT_EQ(second->labelPart()->text(), "Method · 0 tx");
  EXPECT_TRUE(second->valuePart()->text().endsWith(" · diff " + eur(-250)));
  const auto breakdowns = report->findChildren<ShiftTipBreakdown*>();
  ASSERT_EQ(breakdowns.size(), 2);
  EXPECT_FALSE(breakdowns[0]->isVisibleTo(report));
  // A refunded tip of 50 is enough to show the breakdown, even though no tip amount is given.
  EXPECT_TRUE(breakdowns[1]->isVisibleTo(report));
  EXPECT_EQ(report->findChild<QLabel*>("z-report-no-payments"), nullptr);
  delete report;
}

TEST_F(ShiftReports, ScreensInChinese) {
  openShiftWithTakings();
  controller = home.settled();
  showWindow(u"zh-CN");
  XReportDialog* x = openXReport(nullptr);
  ASSERT_NE(x, nullptr);
  // Only the beginning is compared, as the shift number follows it in the title.
  EXPECT_TRUE(titleOf(x).startsWith(QString::fromUtf8("班中收款预览")));
  shoot(x, "shift-x-report-zh-CN");
  closeXReport(x);

  QCoro::Task<> closing = showCloseShiftDialog(&window, services());
  ShiftReconciliationDialog* dialog = loadedDialog();
  ASSERT_NE(dialog, nullptr);
  // This count matters twice: it gives the difference of one cent here, and it comes back as the
  // suggested float when the next shift is opened below.
  dialog->amountInput(1)->setText("149.99");
  dialog->noteInput(1)->setText(QString::fromUtf8("少一分"));
  EXPECT_EQ(labelText(dialog->card(1), "shift-payment-difference"),
            QString::fromUtf8("差额 ") + eur(-1));
  shoot(dialog, "shift-close-difference-zh-CN");
  dialog->review();
  QDialog* confirm = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  shoot(confirm, "shift-close-confirmation-zh-CN");
  pressable(confirm, "confirm-shift-reconciliation")->click();
  ZReportDialog* report = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (report = visibleChild<ZReportDialog>(window)); }, 5000));
  EXPECT_TRUE(titleOf(report).startsWith(QString::fromUtf8("Z 报告 · ")));
  shoot(report, "shift-z-report-zh-CN");
  report->accept();
  // The close has to be finished before the open dialog is asked for, because that flow checks
  // first that no shift is present.
  ASSERT_TRUE(pos::test::waitUntil([&] { return closing.isReady(); }, 3000));

  QCoro::Task<> opening = showOpenShiftDialog(&window, services());
  ShiftReconciliationDialog* open = loadedDialog();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->amountInput(1)->text(), "149.99");  // the cash the last shift closed with
  shoot(open, "shift-open-zh-CN");
  open->review();
  ASSERT_TRUE(pos::test::waitUntil([&] { return (confirm = confirmation()) != nullptr; }, 3000));
  shoot(confirm, "shift-open-confirmation-zh-CN");
  // Cancelled after the picture is taken, so the test ends without opening a second shift.
  confirm->reject();
  ASSERT_TRUE(reviewable(open));
  open->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return opening.isReady(); }, 3000));
}

}  // namespace
}  // namespace pos
