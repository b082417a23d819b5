// Writes PNGs of the keyboards and dialogs in every skin for a reviewer to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <QGridLayout>
#include <QVBoxLayout>
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

// One picture to take: `open` puts a dialog over the window it is given and returns it still open,
// so that it can be rendered and then closed by the caller.
struct Shot {
  // Becomes part of the file name, so it has to be unique in the list; a second shot of the same
  // name would overwrite the first one's picture.
  QString name;
  pos::test::TestFunction<QWidget*(QWidget*)> open;
};

// Building the list creates no widgets. They are made when a shot's `open` runs, so each skin gets
// dialogs of its own.
std::vector<Shot> shots() {
  using T = PosVirtualKeyboardType;
  return {
      {"keyboard-text",
       [](QWidget* w) {
         return showPosVirtualKeyboard(w, QString::fromUtf8("Mesa 12 – terraza"), "Order note", 200,
                                       3, T::text);
       }},
      {"keyboard-symbols",
       [](QWidget* w) {
         auto* d = showPosVirtualKeyboard(w, "", "Wi-Fi password", 64, 1, T::password,
                                          {.obscureText = true});
         // Pressed once the keyboard is open, so the picture shows the state after that key and
         // not the one it opens in.
         d->press("symbols");
         return d;
       }},
      {"keyboard-code",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "A-01", "Coupon code", 32, 1, T::code); }},
      {"keyboard-integer",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "4", "Guests", 3, 1, T::integer); }},
      {"keyboard-decimal",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "12,50", "Amount", 12, 1, T::decimal); }},
      {"keyboard-signed-decimal",
       [](QWidget* w) {
         // Starts with a minus sign and a point, where the plain decimal shot starts with a comma,
         // so the pictures cover both separators.
         return showPosVirtualKeyboard(w, "-3.5", "Adjustment", 12, 1, T::signedDecimal);
       }},
      {"staff-number-keypad",
       [](QWidget* w) { return showPosStaffNumberKeyboard(w, "A01", "Staff number"); }},
      {"system-text-input",
       [](QWidget* w) {
         return showPosSystemTextInputDialog(w, "Sin cebolla", "Item note", 200, 3, nullptr,
                                             std::nullopt);
       }},
      {"styled-dialog",
       [](QWidget* w) -> QWidget* {
         // The grid has three rows: the pills across both columns, then the panel beside the
         // cards, then the quick choices across both. Widgets made here without a parent get one
         // when they are added to a layout that belongs to a widget.
         auto* body = new QWidget;
         auto* grid = new QGridLayout(body);
         grid->setSpacing(12);
         auto* pills = new QWidget;
         auto* pillRow = new QHBoxLayout(pills);
         // Without its own margins the nested row lines up with the edges of the grid; the other
         // nested layouts do the same.
         pillRow->setContentsMargins(0, 0, 0, 0);
         pillRow->addWidget(new DialogModePill("Equal split", PosIcon::table, true, [] {}));
         pillRow->addWidget(new DialogModePill("By item", PosIcon::receipt, false, [] {}));
         pillRow->addWidget(new DialogModePill("By amount", PosIcon::dialpad, false));
         // The stretch takes the spare width, so the pills stay together on the left.
         pillRow->addStretch();
         grid->addWidget(pills, 0, 0, 1, 2);
         auto* totals = new QWidget;
         auto* totalsColumn = new QVBoxLayout(totals);
         totalsColumn->setContentsMargins(0, 0, 0, 0);
         // The sample amounts agree with each other: 42,30 less 2,30 is 40,00, which the two bills
         // beside it split into 20,00 each. Keep that when changing one of them.
         totalsColumn->addWidget(new PosDialogTotalRow("Subtotal", "€ 42,30", false));
         totalsColumn->addWidget(new PosDialogTotalRow("Discount", "− € 2,30", false));
         totalsColumn->addWidget(new DialogCheckoutRow("Guests", "4"));
         totalsColumn->addWidget(new PosDialogTotalRow("Amount due", "€ 40,00", true));
         auto* panel = new PosDialogPanel("Bill of table 12", "Terrace, opened 12:41", totals);
         panel->setMinimumHeight(200);
         grid->addWidget(panel, 1, 0);
         auto* cards = new QWidget;
         auto* cardColumn = new QVBoxLayout(cards);
         cardColumn->setContentsMargins(0, 0, 0, 0);
         cardColumn->addWidget(
             new DialogPreviewAmountCard("Change", "€ 10,00", QColor(0xFF147A52)));
         cardColumn->addWidget(new DialogSplitBillCard("Bill 1", "2 guests", "€ 20,00", true));
         cardColumn->addWidget(new DialogSplitBillCard("Bill 2", "2 guests", "€ 20,00", false));
         grid->addWidget(cards, 1, 1);
         auto* quick = new QWidget;
         auto* quickRow = new QHBoxLayout(quick);
         quickRow->setContentsMargins(0, 0, 0, 0);
         quickRow->setSpacing(8);
         quickRow->addWidget(new DialogQuickChoice("Exact", [] {}));
         quickRow->addWidget(new DialogQuickChoice("+ € 5,00", [] {}));
         quickRow->addWidget(new DialogQuickChoice("+ € 10,00", [] {}));
         // Has no handler, unlike the three before it, and is therefore disabled; this puts both
         // looks in one picture. An empty lambda still counts as a handler.
         quickRow->addWidget(new DialogQuickChoice("+ € 20,00"));
         quickRow->addStretch();
         grid->addWidget(quick, 2, 0, 1, 2);
         auto* d = new PosStyledDialog(w, PosIcon::receipt, "Split the bill", body,
                                       {new PosButton(PosButton::Look::outlined, "Cancel"),
                                        new PosButton(PosButton::Look::filled, "Collect € 20,00")},
                                       {.subtitle = "Table 12 · Order 4711", .maxWidth = 700});
         // open() returns at once, where exec() would block until the dialog is closed and nothing
         // could be rendered.
         d->open();
         return d;
       }},
      {"decision-actions",
       [](QWidget* w) -> QWidget* {
         auto* body = new QWidget;
         auto* column = new QVBoxLayout(body);
         // One width on each side of the 720 breakpoint, so one picture shows both the wide and
         // the narrow arrangement.
         for (int width : {760, 420}) {
           auto* layout = new PosDecisionActionLayout(
               new PosButton(PosButton::Look::outlined, "Later"),
               new PosButton(PosButton::Look::outlined, "Print confirmation"),
               new PosButton(PosButton::Look::outlined, "Reject"),
               new PosButton(PosButton::Look::filled, "Accept"), 720, 8);
           // A fixed width keeps the column from stretching both layouts to the same size, which
           // would put them on the same side of the breakpoint. The dialog's 820 maximum leaves
           // room for the 760 one.
           layout->setFixedWidth(width);
           column->addWidget(layout);
         }
         auto* d = new PosStyledDialog(w, PosIcon::storefront, "New online order", body, {},
                                       {.subtitle = "Delivery · 3 items", .maxWidth = 820});
         d->open();
         return d;
       }},
  };
}

TEST(Screenshots, EveryDialogInEverySkinAt1280x720) {
  // The macro must expand to a string literal, since QStringLiteral builds the string at compile
  // time.
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  // mkpath also creates missing parent folders and succeeds when the folder is already there, so
  // repeated runs write over the earlier pictures.
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const auto& preset : cashierSkinPresets()) {
    // A new window for each skin, so no palette or style carries over from the previous one. Its
    // child widgets go with it at the end of the round.
    QWidget window;
    window.resize(1280, 720);
    PosI18nScope::install(&window, u"en");
    // Applied before any dialog is opened, so the dialogs are created over a window that already
    // has the skin.
    applyPOSTheme(&window, buildPOSTheme(preset.key));
    window.setAutoFillBackground(true);
    window.show();
    for (const auto& shot : shots()) {
      QWidget* dialog = shot.open(&window);
      // A missing dialog ends the whole test, as the lines below use the pointer. A picture that
      // cannot be saved is only recorded and the remaining ones are still written.
      ASSERT_NE(dialog, nullptr) << shot.name.toStdString();
      const QImage image = test::renderWithDialog(window, dialog);
      const QString file = dir + "/" + shot.name + "-" + preset.key + ".png";
      EXPECT_TRUE(image.save(file)) << file.toStdString();
      // The picture covers the whole window and not just the dialog. A display scale other than 1
      // that reached the image would show up here as another size.
      EXPECT_EQ(image.size(), QSize(1280, 720));
      // Closed before the next shot opens, so that no picture shows two dialogs on top of each
      // other.
      dialog->close();
    }
  }
}

}  // namespace
}  // namespace pos
