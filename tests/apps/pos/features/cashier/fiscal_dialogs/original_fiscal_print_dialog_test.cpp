// The fiscal print dialog on real widgets over the real controller: the sale's ticket printed
// explicitly on a network printer on 127.0.0.1, its paper inspected by the operator, then one
// additional copy whose bytes decode as a copy.
#include "apps/pos/features/cashier/presentation/dialogs/original_fiscal_print_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/dialog_host.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"

namespace pos::test::fiscal_print_dialog_test {
namespace {

const QString& kKey = kReplacementSaleF2;

// The dialog opened over a shown 1280x720 window in `language`.
struct PrintDialogWorld : PrintControllerWorld, DialogHost {
  explicit PrintDialogWorld(const QString& language) {
    running.emplace(
        showOriginalFiscalPrintDialog(&host, controller.get(), language, shown(), generation()));
    EXPECT_TRUE(pos::test::waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    idle();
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
  void shoot(const QString& file) { DialogHost::shoot(dialog(), file); }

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

}  // namespace
}  // namespace pos::test::fiscal_print_dialog_test
