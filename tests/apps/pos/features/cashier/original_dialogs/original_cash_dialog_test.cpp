// The original cash dialog in its three modes on the offscreen platform: what enables Confirm,
// what it answers, the recipient above 3,000.00 EUR and the saving of the final intent.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using Mode = OriginalCashDialogSetup::Mode;

// Each call builds a new object behind a new pointer, so two results have to be compared by
// encoded() and not by pointer.
OriginalCashRecipient spanishRecipient() {
  return std::make_shared<const FiscalCashInvoiceRecipient>(FiscalCashInvoiceRecipient(
      QStringLiteral("Ana SL"), QStringLiteral("nif"), QStringLiteral("B12345678"), QString(),
      nlohmann::ordered_json{{"address_line1", "Calle Mayor 1"},
                             {"address_line2", ""},
                             {"city", "Madrid"},
                             {"region", ""},
                             {"province", ""},
                             {"postal_code", "28001"},
                             {"country_code", "ES"}}));
}

// The task is moved into the coroutine's own frame, while answer and finished point at the
// caller's locals, which must outlive the run. The answer is stored before the flag is raised, so
// a test that sees finished can read the answer. QCoro tasks start at the call, so a flow that
// never suspends has already finished when this returns.
QCoro::Task<> keepCash(QCoro::Task<std::optional<OriginalCashInput>> showing,
                       std::optional<OriginalCashInput>* answer, bool* finished) {
  *answer = co_await std::move(showing);
  *finished = true;
}

class OriginalCashDialogTest : public ::testing::Test {
 protected:
  // The host is shown first because a child widget counts as visible only under visible parents,
  // and several tests check isVisible().
  void SetUp() override {
    host_.resize(1280, 720);
    host_.show();
  }

  // A Delete key clears the field's starting text before the typing, and the last assertion proves
  // that nothing of it was left. The function returns void because gtest's ASSERT macros need
  // that; a failed one leaves only this helper, and the calling test runs on.
  static void typeField(QWidget* dialog, const char* name, const QString& text) {
    auto* field = dialog->findChild<PosVirtualInputField*>(QString::fromLatin1(name));
    ASSERT_TRUE(field) << name;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    ASSERT_EQ(field->controller()->text(), text) << name;
  }

  // The keys go to the panel itself, not to a text field. What it made of them is not checked here
  // but through the dialog's input(), as tenderedMinor.
  static void typeReceived(QWidget* dialog, const QString& text) {
    auto* panel = dialog->findChild<CashTenderPanel*>();
    ASSERT_TRUE(panel);
    QTest::keyClick(panel, Qt::Key_Delete);
    QTest::keyClicks(panel, text);
  }

  // EXPECT is used because the function returns a value. A missing button records a failure and
  // then reads as disabled instead of being dereferenced.
  static bool confirmEnabled(QWidget* dialog) {
    auto* confirm = dialog->findChild<QAbstractButton*>("original-cash-confirm");
    EXPECT_TRUE(confirm);
    return confirm && confirm->isEnabled();
  }

  QWidget host_;
};

TEST_F(OriginalCashDialogTest, ConfirmAndAnswer) {
  struct Case {
    const char* name;
    Mode mode;
    // What is owed: the bill in plain mode, the unpaid rest in prepayment mode, where it caps the
    // advance.
    qint64 amount;
    // In prepayment mode this total is what is measured against the recipient limit, not the
    // advance itself. The plain cases leave it at 0 and are measured by their amount.
    qint64 fiscalTotal;
    std::optional<QString> principal;  // typed in prepayment mode
    QString tip;
    QString received;
    // tip, received, change, principal; none: Confirm disabled
    std::optional<std::tuple<qint64, qint64, qint64, std::optional<qint64>>> answer;
  };
  // The due is the amount, or the typed principal for an advance, plus the tip, and the change is
  // what was received minus that. With a tip of 1.70 on 42.30 the due is 4230 + 170 = 4400, so 50
  // leaves 600. An advance of "12,5" reads as 1250 and 20 leaves 750. The limit cases sit one cent
  // apart: 300000 passes without a recipient and 300001 does not.
  const QList<Case> cases{
      {"change on 42.30", Mode::plain, 4230, 0, {}, "0", "50.00", {{0, 5000, 770, {}}}},
      {"exact", Mode::plain, 4230, 0, {}, "0", "42.30", {{0, 4230, 0, {}}}},
      {"short", Mode::plain, 4230, 0, {}, "0", "42.29", {}},
      {"nothing received", Mode::plain, 4230, 0, {}, "0", "", {}},
      {"tip adds to due", Mode::plain, 4230, 0, {}, "1.70", "50", {{170, 5000, 600, {}}}},
      {"empty tip", Mode::plain, 4230, 0, {}, "", "50", {}},
      {"three-decimal tip", Mode::plain, 4230, 0, {}, "1.234", "50", {}},
      {"total 0", Mode::plain, 0, 0, {}, "0", "0", {}},
      {"total 0 with cash", Mode::plain, 0, 0, {}, "0", "5", {}},
      {"advance as typed with a comma",
       Mode::prepayment,
       5000,
       8000,
       "12,5",
       "0",
       "20",
       {{0, 2000, 750, 1250}}},
      {"advance of the whole unpaid",
       Mode::prepayment,
       5000,
       8000,
       "50.00",
       "0",
       "50",
       {{0, 5000, 0, 5000}}},
      {"advance a cent above", Mode::prepayment, 5000, 8000, "50.01", "0", "60", {}},
      {"advance of 0", Mode::prepayment, 5000, 8000, "0", "0", "60", {}},
      {"advance at its start",
       Mode::prepayment,
       1234,
       8000,
       {},
       "0",
       "12.34",
       {{0, 1234, 0, 1234}}},
      {"3,000.00 needs no recipient",
       Mode::plain,
       300000,
       0,
       {},
       "0",
       "3000",
       {{0, 300000, 0, {}}}},
      {"3,000.01 needs one", Mode::plain, 300001, 0, {}, "0", "3000.01", {}},
      {"advance of an order above 3,000.00", Mode::prepayment, 1000, 300001, {}, "0", "10", {}},
      {"advance of an order at 3,000.00",
       Mode::prepayment,
       1000,
       300000,
       {},
       "0",
       "10",
       {{0, 1000, 0, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalCashDialogSetup setup;
    setup.mode = c.mode;
    setup.amountMinor = c.amount;
    setup.fiscalTotalMinor = c.fiscalTotal;
    // The dialog is created on the heap with the host as its parent. The reference is only for
    // shorter access and owns nothing.
    auto& dialog = *new OriginalCashDialog(&host_, QStringLiteral("en"), std::move(setup));
    dialog.open();
    // The principal field has to be absent outside prepayment mode, not merely disabled.
    EXPECT_EQ(dialog.findChild<PosVirtualInputField*>("original-prepayment-amount") != nullptr,
              c.mode == Mode::prepayment);
    // A case without a principal leaves the field at its starting value, which is the whole unpaid
    // amount: 1234 in the case named "advance at its start".
    if (c.principal) typeField(&dialog, "original-prepayment-amount", *c.principal);
    typeField(&dialog, "original-cash-tip", c.tip);
    typeReceived(&dialog, c.received);
    // The button and input() have to agree: a disabled Confirm means there is no answer to read,
    // and an enabled one means there is.
    EXPECT_EQ(confirmEnabled(&dialog), c.answer.has_value());
    const std::optional<OriginalCashInput> input = dialog.input();
    // Asserted rather than expected, because the expected answer is dereferenced below.
    ASSERT_EQ(input.has_value(), c.answer.has_value());
    if (!input) continue;
    const auto& [tip, received, change, principal] = *c.answer;
    EXPECT_EQ(input->tipMinor(), tip);
    EXPECT_EQ(input->tenderedMinor(), received);
    EXPECT_EQ(input->changeMinor(), change);
    // Both sides are optionals, so a plain payment must carry no principal at all; a 0 would fail.
    EXPECT_EQ(input->advanceAmountMinor(), principal);
    // The cases that yield an answer all stay within the limit, so none may carry a recipient.
    EXPECT_FALSE(input->recipient());
    dialog.reject();
  }
}

TEST_F(OriginalCashDialogTest, RecipientAbove3000EnablesConfirmOnceComplete) {
  std::optional<OriginalCashInput> answer;
  bool finished = false;
  // The flow runs up to its open dialog before the call returns, so the dialog can be looked up at
  // once, without waiting.
  auto running =
      keepCash(showOriginalCashInput(&host_, 300001, QStringLiteral("es")), &answer, &finished);
  auto* dialog = host_.findChild<OriginalCashDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->header()->titleLabel()->text(), QStringLiteral("Cobrar en efectivo"));
  // The cash covers the bill exactly, so the missing recipient is the only thing that keeps
  // Confirm off.
  typeReceived(dialog, "3000.01");
  EXPECT_FALSE(confirmEnabled(dialog));
  auto* card = dialog->findChild<FiscalRecipientCard*>();
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->warningTone());
  QTest::mouseClick(card->findChild<QAbstractButton*>("fiscal-recipient-card-edit"),
                    Qt::LeftButton);
  auto* recipient = host_.findChild<FiscalRecipientDialog*>();
  ASSERT_TRUE(recipient);
  EXPECT_FALSE(confirmEnabled(dialog)) << "while the recipient is edited";
  // These five fields are enough to complete the recipient. The test sets no others.
  recipient->field("name")->setText(QStringLiteral("Ana SL"));
  recipient->field("identifier")->setText(QStringLiteral("B12345678"));
  recipient->field("address")->setText(QStringLiteral("Calle Mayor 1"));
  recipient->field("fiscal_spain.city")->setText(QStringLiteral("Madrid"));
  recipient->field("fiscal_spain.postal")->setText(QStringLiteral("28001"));
  recipient->confirm();
  // The recipient dialog's result may reach the cash dialog only after further event processing,
  // so the test polls instead of checking once.
  ASSERT_TRUE(pos::test::waitUntil([&] { return confirmEnabled(dialog); }));
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("original-cash-confirm"), Qt::LeftButton);
  // The click starts the closing of the dialog, and keepCash raises the flag only after the
  // awaited flow has delivered its answer.
  ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->recipient());
  EXPECT_EQ(answer->recipient()->name(), QStringLiteral("Ana SL"));
  EXPECT_EQ(answer->recipient()->identifier(), QStringLiteral("B12345678"));
  EXPECT_EQ(answer->tenderedMinor(), 300001);
}

TEST_F(OriginalCashDialogTest, EntriesThatShowNoDialog) {
  struct Case {
    const char* name;
    qint64 unpaid;
    qint64 total;
    bool current;
  };
  // Each row breaks one condition only. The second has a total one cent below the unpaid amount
  // (4999 against 5000), which cannot be right, and the third has sound figures but a context that
  // is no longer current.
  const QList<Case> cases{{"nothing unpaid", 0, 5000, true},
                          {"total below the unpaid", 5000, 4999, true},
                          {"context not current", 5000, 5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OriginalCashInput> answer;
    bool finished = false;
    // The flag is copied so that the lambdas below can capture it by value and depend on nothing
    // outside themselves.
    const bool current = c.current;
    auto running = keepCash(
        showOriginalCashPrepaymentInput(
            &host_, [current] { return current; }, QStringLiteral("en"), c.unpaid, c.total),
        &answer, &finished);
    // No event is processed between the call and this check, so the flow must have ended on its
    // own without suspending.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(host_.findChild<OriginalCashDialog*>());
    bool finalFinished = false;
    // The final settlement has its own entry function, and the same three conditions must stop it
    // before a dialog is created.
    auto final = keepCash(showOriginalCashFinalPrepaymentInput(
                              &host_, c.unpaid, nullptr, false, [current] { return current; },
                              QStringLiteral("en"), {}, c.total),
                          &answer, &finalFinished);
    EXPECT_TRUE(finalFinished);
    EXPECT_FALSE(host_.findChild<OriginalCashDialog*>());
  }
}

TEST_F(OriginalCashDialogTest, ContextThatTurnsStaleDisablesConfirm) {
  bool current = true;
  OriginalCashDialogSetup setup;
  setup.mode = Mode::prepayment;
  setup.amountMinor = 2000;
  setup.fiscalTotalMinor = 2000;
  // The lambda reads the local by reference, so changing it below changes what the dialog is told
  // at its next check.
  setup.isContextCurrent = [&current] { return current; };
  auto& dialog = *new OriginalCashDialog(&host_, QStringLiteral("en"), std::move(setup));
  dialog.open();
  typeReceived(&dialog, "20");
  EXPECT_TRUE(confirmEnabled(&dialog));
  current = false;
  // The dialog is made to look at the context again. The cash typed still covers the 2000, so only
  // the context can turn Confirm off.
  dialog.refresh();
  EXPECT_FALSE(confirmEnabled(&dialog));
  EXPECT_TRUE(dialog.isVisible()) << "it does not close by itself";
  dialog.reject();
}

// The count rises as soon as the function is called, since the task starts at once. The exception
// is thrown inside a coroutine, so it does not leave the call but reaches whoever awaits the task.
QCoro::Task<bool> answerPrepare(int* calls, int mode) {
  ++*calls;
  if (mode == 2) throw std::runtime_error("Original cash final prepayment failed");
  co_return mode == 1;
}

TEST_F(OriginalCashDialogTest, FinalModeSavesTheIntentFirst) {
  struct Case {
    const char* name;
    int onPrepare;  // 0 answers false, 1 true, 2 throws
    bool prepared;
    bool open;
  };
  // Only a saved intent unlocks the payment. A refusal closes the dialog, while an exception
  // leaves it open and unprepared with the save button still showing, so that saving can be tried
  // again.
  const QList<Case> cases{
      {"saved", 1, true, true}, {"refused", 0, false, false}, {"failed", 2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    OriginalCashDialogSetup setup;
    setup.mode = Mode::final;
    setup.amountMinor = 2500;
    setup.fiscalTotalMinor = 6000;
    // The lambda needs a value of its own here: it captures mode by copy and the local counter by
    // reference.
    const int mode = c.onPrepare;
    setup.onPrepare = [&calls, mode](OriginalCashRecipient) { return answerPrepare(&calls, mode); };
    auto* dialog = new OriginalCashDialog(&host_, QStringLiteral("zh-TW"), std::move(setup));
    // The dialog deletes itself once closed, so from here on it is reached through the guard,
    // which turns null at that moment. The refused case depends on this.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<OriginalCashDialog> guard(dialog);
    dialog->open();
    EXPECT_EQ(dialog->header()->titleLabel()->text(), QStringLiteral("結清預付款"));
    EXPECT_EQ(dialog->findChild<QLabel*>("original-final-prepare-text")->text(),
              QStringLiteral("先保存結算資料，再收取現金。"));
    // Until the intent is saved no money can be entered: the tip, the tender panel and Confirm are
    // all off, and only the save button works.
    EXPECT_FALSE(dialog->findChild<PosVirtualInputField*>("original-cash-tip")->isEnabled());
    EXPECT_FALSE(dialog->findChild<CashTenderPanel*>()->isEnabled());
    EXPECT_FALSE(confirmEnabled(dialog));
    auto* save = dialog->findChild<QAbstractButton*>("original-final-prepare");
    ASSERT_TRUE(save && save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    // A single click must ask for one save, and the count is there without waiting because the
    // callback starts at the click.
    EXPECT_EQ(calls, 1);
    // The wait ends either when the dialog is gone or when it is no longer busy, so it serves all
    // three outcomes.
    ASSERT_TRUE(pos::test::waitUntil([&] { return !guard || !guard->busy(); }));
    EXPECT_EQ(guard && guard->isVisible(), c.open);
    // The refused case ends here. Reading further would go through a null or closed dialog.
    if (!guard || !guard->isVisible()) continue;
    EXPECT_EQ(guard->prepared(), c.prepared);
    EXPECT_EQ(guard->findChild<QWidget*>("original-final-prepare")->isVisible(), !c.prepared);
    if (c.prepared) {
      EXPECT_TRUE(guard->findChild<PosVirtualInputField*>("original-cash-tip")->isEnabled());
      // 25 covers the 2500 still owed exactly, so Confirm turns on with no change to give.
      typeReceived(guard, "25");
      EXPECT_TRUE(confirmEnabled(guard));
      EXPECT_FALSE(guard->input()->advanceAmountMinor()) << "the principal is the advance's only";
    }
    guard->reject();
  }
}

TEST_F(OriginalCashDialogTest, FinalModeOpenedPrepared) {
  OriginalCashDialogSetup setup;
  setup.mode = Mode::final;
  // 4,000.00 lies above the recipient limit, so the preset recipient is needed for input() to give
  // an answer at all.
  setup.amountMinor = 400000;
  setup.fiscalTotalMinor = 600000;
  setup.prepared = true;
  setup.presetRecipient = spanishRecipient();
  auto& dialog = *new OriginalCashDialog(&host_, QStringLiteral("en"), std::move(setup));
  dialog.open();
  EXPECT_FALSE(dialog.findChild<QAbstractButton*>("original-final-prepare")->isVisible());
  // The recipient belongs to the intent that is already saved, so it is shown but can no longer be
  // edited.
  EXPECT_FALSE(dialog.findChild<QAbstractButton*>("fiscal-recipient-card-edit")->isEnabled());
  EXPECT_TRUE(dialog.findChild<PosVirtualInputField*>("original-cash-tip")->isEnabled());
  EXPECT_EQ(dialog.recipient()->city, QStringLiteral("Madrid"));
  typeReceived(&dialog, "4000");
  ASSERT_TRUE(dialog.input());
  // The answer must carry the preset recipient unchanged; encoded() compares the content, as
  // spanishRecipient() returns a new object here.
  EXPECT_EQ(dialog.input()->recipient()->encoded(), spanishRecipient()->encoded());
  dialog.reject();
}

TEST_F(OriginalCashDialogTest, Screenshots) {
  // Two sizes, two languages and five states make twenty pictures.
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    host_.resize(size);
    const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh-TW")}) {
      struct Shot {
        const char* name;
        Mode mode;
        qint64 amount;
        qint64 fiscalTotal;
        bool prepared;
      };
      // The amount of 3,500.00 in the second shot is above the limit, so that picture includes the
      // recipient card. The last two differ only in whether the intent is saved.
      for (const Shot& s : {Shot{"plain", Mode::plain, 4230, 0, false},
                            Shot{"plain-recipient", Mode::plain, 350000, 0, false},
                            Shot{"prepayment", Mode::prepayment, 5000, 8000, false},
                            Shot{"final", Mode::final, 2500, 6000, false},
                            Shot{"final-prepared", Mode::final, 2500, 6000, true}}) {
        OriginalCashDialogSetup setup;
        setup.mode = s.mode;
        setup.amountMinor = s.amount;
        setup.fiscalTotalMinor = s.fiscalTotal;
        setup.prepared = s.prepared;
        auto& dialog = *new OriginalCashDialog(&host_, lang, std::move(setup));
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Pending layout work has to run before the geometry is measured and the picture taken.
        QCoreApplication::processEvents();
        const QString file = QStringLiteral("original-cash-%1-%2-%3").arg(s.name, sizeName, lang);
        // A visible scroll bar means that the content did not fit the dialog at this size.
        for (QScrollBar* bar : dialog.findChildren<QScrollBar*>())
          EXPECT_FALSE(bar->isVisible()) << file.toStdString();
        auto* confirm = dialog.findChild<QAbstractButton*>("original-cash-confirm");
        // The button's position is relative to its own parent, so it is mapped into the dialog's
        // coordinates before the two rectangles are compared.
        EXPECT_TRUE(
            dialog.rect().contains(QRect(confirm->mapTo(&dialog, QPoint(0, 0)), confirm->size())))
            << file.toStdString();
        EXPECT_TRUE(test::saveWidgetScreenshot(dialog, file));
        dialog.reject();
      }
    }
  }
}

}  // namespace
}  // namespace pos
