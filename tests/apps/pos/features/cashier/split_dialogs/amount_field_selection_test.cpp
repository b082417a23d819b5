// The amount fields the cashier meets in the discount, shift, split, tender and refund dialogs:
// each opens with its value selected, so the first key typed, on the hardware keyboard or on
// the on-screen one, replaces that value instead of being added to it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_order_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/features/refunds/presentation/refund_items_editor.h"
#include "apps/pos/features/shifts/presentation/shift_reconciliation_widgets.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_dialog_fixture.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

// Runs five dialog parts through one script, each opened by a row of a table that also gives its
// prefilled amount: two hardware digits, then a tap and digits on the on-screen keyboard or the
// tender's keypad. The helpers find visible widgets by name across the top-level windows, so the
// loop needs no pointer to what a row opened. Windows made by frame() live in the fixture until
// the end of their row, while the split dialog hangs under the fixture's host and is closed after
// the loop. Lookups need visible widgets and keys need focus, so opening and typing are followed
// by short waits on the event loop.
QCoro::Task<> amountFieldDiscountApplied() { co_return; }

// The shown widget of that name in any window.
template <class T>
T* amountFieldShown(const QString& name) {
  // findChildren looks at descendants only, so a top-level widget is not matched itself. With
  // several visible matches the first one wins.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (T* found : top->findChildren<T*>(name))
      if (found->isVisible()) return found;
  return nullptr;
}

PosVirtualKeyboardDialog* amountFieldKeyboard() {
  // A dialog with a parent is still a descendant of that parent in the object tree, although it is
  // a window of its own, so the search reaches it from there.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (auto* found : top->findChildren<PosVirtualKeyboardDialog*>())
      if (found->isVisible()) return found;
  return nullptr;
}

// Gives the widget focus with the Tab reason, on which a plain QLineEdit selects its whole text.
// The return type must be void for the ASSERT macros, and a failing one leaves only this helper,
// not the calling test.
void amountFieldFocus(QWidget* widget) {
  QWidget* window = widget->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  widget->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(widget->hasFocus());
}

class AmountFieldSelectionTest : public test::SplitDialogFixture {
 protected:
  // A plain window holding one dialog part, shown.
  QWidget* frame(QWidget* part) {
    // The layout hands the part to the window as its child, so the entry in frames_ owns both and
    // clearing the vector destroys them together.
    frames_.push_back(std::make_unique<QWidget>());
    QWidget* window = frames_.back().get();
    window->resize(900, 600);
    (new QVBoxLayout(window))->addWidget(part);
    window->show();
    return part;
  }

  std::vector<std::unique_ptr<QWidget>> frames_;
};

TEST_F(AmountFieldSelectionTest, TypingReplacesThePrefilledAmount) {
  startTerminal();
  // The split row expects 61.73 from this total: 123.45 does not halve evenly, and 61.73 + 61.72
  // keeps the sum, with the larger half in the first share.
  ASSERT_TRUE(service_.putOrder(test::settlementOrderJson(1501, 12345, 0)));
  TicketLine line;
  line.id = QStringLiteral("l1");
  line.name = QStringLiteral("Paella");
  line.unitPriceMinor = 3500;
  CashierStateChange change;
  change.currency = QStringLiteral("EUR");
  change.langCode = QStringLiteral("en");
  change.lines = TicketLines(QList<TicketLine>{line});
  auto ticket = std::make_shared<const CashierState>(CashierState().copyWith(change));
  // The shift card receives raw pointers to these two controllers, so they must outlive it.
  // Clearing frames_ at the end of the row destroys the card while both still exist.
  auto amountText = std::make_unique<PosTextEditingController>(QStringLiteral("147.50"));
  auto noteText = std::make_unique<PosTextEditingController>();

  struct Row {
    const char* dialog;
    const char* field;  // the amount field's name, found anew after every key
    QString prefilled;
    std::function<void()> open;
  };
  const Row rows[] = {
      {"discount", "benefits-order-fixed-amount", QStringLiteral("1.00"),
       [&] {
         CashierBenefitsOrderPanelInputs inputs;
         inputs.state = ticket;
         inputs.enabled = true;
         inputs.hasDiscountPermission = true;
         inputs.apply = [](qint64, const QString&, qint64, const QString&) {
           return amountFieldDiscountApplied();
         };
         frame(new CashierBenefitsOrderPanel(inputs));
         // The panel's inputs carry no amount, so the value to be replaced is written through the
         // field's controller. This has to follow frame(), because the lookup finds shown widgets
         // only.
         amountFieldShown<PosVirtualInputField>("benefits-order-fixed-amount")
             ->controller()
             ->setText(QStringLiteral("1.00"));
       }},
      {"shift", "shift-payment-amount-3", QStringLiteral("147.50"),
       [&] {
         ShiftPaymentMethodBalance cash;
         cash.methodId = 3;
         cash.methodCode = QStringLiteral("cash");
         cash.currencyCode = QStringLiteral("EUR");
         cash.systemAmountMinor = 14750;
         cash.closingCountRequired = true;
         frame(new ShiftPaymentBalanceInputCard({.balance = cash,
                                                 .amountInput = amountText.get(),
                                                 .noteInput = noteText.get(),
                                                 .editable = true}));
       }},
      {"tender", "cash-received-input", QStringLiteral("35.00"),
       [&] {
         CashTenderPanelOptions options;
         options.currency = QStringLiteral("EUR");
         options.language = QStringLiteral("en");
         // The exact state for 3500 minor units of EUR is what puts 35.00 into the field.
         frame(new CashTenderPanel(CashTenderState::exact(3500, QStringLiteral("EUR")),
                                   std::move(options)));
       }},
      {"refund", "refund-item-amount-7", QStringLiteral("12.00"),
       [&] {
         frame(new RefundItemRow({.billItemId = 7,
                                  .amountMinor = 1200,
                                  .name = QStringLiteral("Paella"),
                                  .orderLabel = QStringLiteral("#12")},
                                 1200, QStringLiteral("EUR"), QStringLiteral("en"), {}));
       }},
      {"split", "split-share-amount-0", QStringLiteral("61.73"),
       [&] {
         // An ASSERT in this lambda ends only the lambda. The check for the field after row.open()
         // then stops the test itself.
         RealSplitDialog* dialog = openWithMerges(1501);
         ASSERT_TRUE(dialog);
         ASSERT_TRUE(pos::test::waitUntil(
             [dialog] { return dialog->state().phase != RealSplitPhase::preparing; }, 5000));
         dialog->selectMode(SplitCheckoutMode::amount);
         QTest::qWait(20);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dialog);
    row.open();
    QTest::qWait(20);
    const QString name = QString::fromLatin1(row.field);
    const bool tender = name == QLatin1String("cash-received-input");
    // The tender's amount is read from a line edit, the others through their field's controller.
    // For those, a field that has vanished reads as "<gone>" and fails the comparison with a
    // readable value instead of a null access.
    const auto value = [&]() -> QString {
      if (tender) return amountFieldShown<QLineEdit>(name)->text();
      auto* field = amountFieldShown<PosVirtualInputField>(name);
      return field ? field->controller()->text() : QStringLiteral("<gone>");
    };
    // The tender's keys belong to its panel, which holds the focus.
    const auto target = [&]() -> QWidget* {
      QWidget* field = amountFieldShown<QWidget>(name);
      return tender ? field->parentWidget()->parentWidget() : field;
    };
    // Has to come before the first value(), whose tender branch dereferences the lookup directly.
    ASSERT_NE(amountFieldShown<QWidget>(name), nullptr);
    ASSERT_EQ(value(), row.prefilled);

    // The hardware keyboard: the first digit replaces, the next one follows it.
    amountFieldFocus(target());
    QTest::keyClick(target(), Qt::Key_8);
    QTest::qWait(10);
    EXPECT_EQ(value(), QStringLiteral("8"));
    // Focus is not set again between the two digits: a new Tab focus could select the 8, and the 5
    // would then replace it instead of following it.
    QTest::keyClick(target(), Qt::Key_5);
    QTest::qWait(10);
    EXPECT_EQ(value(), QStringLiteral("85"));

    // A tap: the on-screen keyboard (the tender's own keypad) opens on the value, selected.
    QTest::mouseClick(amountFieldShown<QWidget>(name), Qt::LeftButton);
    QTest::qWait(20);
    if (tender) {
      QTest::mouseClick(amountFieldShown<QAbstractButton>("cash-key-9"), Qt::LeftButton);
    } else {
      PosVirtualKeyboardDialog* keyboard = amountFieldKeyboard();
      ASSERT_NE(keyboard, nullptr);
      // The keyboard starts from the 85 typed before, all selected. The 9 replaces it and ends the
      // selection, so the 1 is appended and gives 91, which must be in the field after Done.
      EXPECT_EQ(keyboard->value(), QStringLiteral("85"));
      EXPECT_TRUE(keyboard->valueSelected());
      keyboard->press(QStringLiteral("9"));
      EXPECT_FALSE(keyboard->valueSelected());
      keyboard->press(QStringLiteral("1"));
      EXPECT_EQ(keyboard->value(), QStringLiteral("91"));
      QTest::mouseClick(keyboard->findChild<QAbstractButton*>("pos-virtual-keyboard-done"),
                        Qt::LeftButton);
    }
    QTest::qWait(20);
    EXPECT_EQ(value(), tender ? QStringLiteral("9") : QStringLiteral("91"));
    // Destroys this row's window before the next row opens. The split dialog is not in frames_, so
    // it is still open when the loop ends.
    frames_.clear();
  }
  for (RealSplitDialog* dialog : host_.findChildren<RealSplitDialog*>())
    dialog->closeWithoutResult();
  QTest::qWait(10);
}

}  // namespace
}  // namespace pos
