// The item adjustment and blocked dialogs on the offscreen platform, driven by element keys.
#include "apps/pos/features/cashier/presentation/dialogs/order_item_adjustment_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/item_dialogs/opened_dialog.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Opens the adjustment dialog on a submitted ticket line and checks the amounts, the reason rules,
// the sold-out marking and the request it returns. Opened does the wiring: it builds the dialog
// over a window, connects completed, then opens it, so `outcome` holds whatever the dialog
// finishes with. Time comes from the clock inside the settings, which keeps restore times
// independent of the real date. Changing a choice can replace parts of the dialog, so tests look
// widgets up again by key after such a step.
TicketLine adjustmentLine(qint64 quantity, qint64 unitPrice) {
  TicketLine line;
  line.id = QStringLiteral("o-1");
  line.name = QStringLiteral("Tomato beef noodles");
  line.quantity = quantity;
  line.unitPriceMinor = unitPrice;
  line.orderItemId = 77;
  line.isSubmittedSnapshot = true;
  return line;
}

// The zone and time format vary per test, while the business day cutover stays at 04:00.
OrderItemAdjustmentSettings settingsAt(QDateTime now, QString zone = QStringLiteral("UTC"),
                                       QString timeFormat = QStringLiteral("hour_24")) {
  OrderItemAdjustmentSettings settings;
  settings.currency = QStringLiteral("EUR");
  settings.langCode = QStringLiteral("en");
  settings.timeZone = zone;
  settings.cutoverTime = QStringLiteral("04:00:00");
  settings.dateFormat = QStringLiteral("yyyy_mm_dd");
  settings.timeFormat = timeFormat;
  // Captures `now` by value, so the clock stands still however often the dialog asks.
  settings.clock = [now] { return now; };
  return settings;
}

// The connection captures `this`, so an Opened has to stay where it was constructed and must not
// be copied or moved. As above for the item options dialog, an empty outer optional means still
// open, and an empty inner one means dismissed.
struct Opened : test::OpenedDialog<OrderItemAdjustmentDialog> {
  std::optional<std::optional<OrderItemAdjustmentRequest>> outcome;

  Opened(TicketLine line, OrderItemAdjustmentAction action,
         OrderItemAdjustmentSettings settings = settingsAt(QDateTime(QDate(2026, 5, 4),
                                                                     QTime(10, 0), Qt::UTC)))
      : OpenedDialog(900, 860) {
    dialog = new OrderItemAdjustmentDialog(&window, std::move(line), action, std::move(settings));
    QObject::connect(dialog, &OrderItemAdjustmentDialog::completed,
                     [this](std::optional<OrderItemAdjustmentRequest> r) { outcome = r; });
    open();
  }
};

TEST(OrderItemAdjustmentDialog, AmountsFollowTheRemainingQuantity) {
  // The unit price of 0 shows that the amounts come from the snapshot total when the line has one.
  TicketLine line = adjustmentLine(3, 0);
  line.snapshotTotalMinor = 1000;
  Opened opened(line, OrderItemAdjustmentAction::reduceQuantity);
  // Opening to reduce starts with one unit taken off: 2 of 3 remain.
  EXPECT_EQ(opened.dialog->remainingQuantity(), 2);
  auto* quantities = opened.find<QComboBox>("order-item-adjust-quantity");
  ASSERT_NE(quantities, nullptr);
  // One entry for each possible remainder, 0, 1 and 2, with 0 worded as "Remove all".
  ASSERT_EQ(quantities->count(), 3);
  EXPECT_EQ(quantities->itemText(0), QStringLiteral("Remove all"));
  opened.dialog->setRemainingQuantity(1);
  EXPECT_EQ(opened.find<QLabel>("order-item-adjust-delta")->text(), QStringLiteral("-2"));
  // Two of three units of 1000 come to 666.67, and the fraction is dropped rather than rounded up
  // to 667.
  EXPECT_EQ(opened.dialog->amountDeltaMinor(), 666);
  EXPECT_EQ(opened.find<QLabel>("order-item-adjust-amount")->text(),
            formatMoneyMinor(666, QStringLiteral("EUR")));
  test::saveScreenshot(test::renderWithDialog(opened.window, opened.dialog), "item-adjust-reduce");

  // "Remove all" turns the dialog into a void, whatever it was opened for.
  quantities = opened.find<QComboBox>("order-item-adjust-quantity");
  // Setting the index from code does not emit activated, which Qt reserves for user choices, so
  // the signal is sent by hand. The index goes first so that the box already shows the entry being
  // announced.
  quantities->setCurrentIndex(0);
  emit quantities->activated(0);
  QApplication::processEvents();
  EXPECT_EQ(opened.find<QLabel>("order-item-adjust-new"), nullptr);
  opened.click("order-item-adjust-confirm");
  ASSERT_TRUE(opened.outcome && *opened.outcome);
  const OrderItemAdjustmentRequest& request = **opened.outcome;
  EXPECT_EQ(request.action, OrderItemAdjustmentAction::voidItem);
  EXPECT_EQ(request.quantityDelta, 3);
  // No reason was clicked, so these are the defaults: sold out, with the menu item marked until
  // the next business day.
  EXPECT_EQ(request.reason, OrderItemAdjustmentReason::soldOut);
  EXPECT_EQ(request.reasonText, QStringLiteral("Sold out / stock shortage"));
  EXPECT_TRUE(request.markMenuItemSoldOut);
  EXPECT_EQ(request.soldOutMode, SoldOutMode::businessDay);
}

TEST(OrderItemAdjustmentDialog, ASingleUnitIsVoidedWhole) {
  // With one unit there is no remainder to choose, so the quantity box is absent and the amount is
  // the unit price, 1 × 850.
  Opened opened(adjustmentLine(1, 850), OrderItemAdjustmentAction::voidItem);
  EXPECT_EQ(opened.find("order-item-adjust-quantity"), nullptr);
  EXPECT_EQ(opened.dialog->amountDeltaMinor(), 850);
  test::saveScreenshot(test::renderWithDialog(opened.window, opened.dialog), "item-adjust-void");
  // A stray tap beside the panel must not discard the adjustment: nothing completes, and the
  // confirm that follows still works.
  QTest::mouseClick(opened.dialog, Qt::LeftButton, {}, QPoint(3, 3));  // the barrier
  EXPECT_FALSE(opened.outcome.has_value());
  opened.click("order-item-adjust-confirm");
  ASSERT_TRUE(opened.outcome && *opened.outcome);
  EXPECT_EQ((*opened.outcome)->action, OrderItemAdjustmentAction::voidItem);
  EXPECT_EQ((*opened.outcome)->quantityDelta, 1);
}

TEST(OrderItemAdjustmentDialog, OtherNeedsANoteAndTheTextIsCutAtCodePoints) {
  Opened opened(adjustmentLine(2, 500), OrderItemAdjustmentAction::reduceQuantity);
  opened.click("order-item-adjust-reason-other");
  // The sold-out block belongs to the sold-out reason, so choosing another removes it and clears
  // the marking with it.
  EXPECT_EQ(opened.find("order-item-adjust-sold-out"), nullptr);
  EXPECT_FALSE(opened.dialog->markSoldOut());
  auto* note = opened.find<PosVirtualFormField>("order-item-adjust-note");
  // A note of blanks counts as missing. Confirm then leaves the dialog open and puts the error on
  // the field.
  note->controller()->setText(QStringLiteral("   "));
  opened.click("order-item-adjust-confirm");
  EXPECT_FALSE(opened.outcome.has_value());
  note = opened.find<PosVirtualFormField>("order-item-adjust-note");
  EXPECT_EQ(note->errorText(), QStringLiteral("Reason details required"));
  test::saveScreenshot(test::renderWithDialog(opened.window, opened.dialog), "item-adjust-note");

  // 300 emoji after the label: 255 code points, no half pair.
  QString emoji;
  for (int i = 0; i < 300; ++i) emoji += QStringLiteral("\U0001F35C");
  // The leading blanks must be trimmed, or the text would not start with the label followed
  // directly by an emoji.
  note->controller()->setText(QStringLiteral("  ") + emoji);
  opened.click("order-item-adjust-confirm");
  ASSERT_TRUE(opened.outcome && *opened.outcome);
  const QString text = (*opened.outcome)->reasonText;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Other - \U0001F35C")));
  // "Other - " takes 8 code points, which leaves room for 247 of the 300 emoji. Counting QChars
  // would give 8 + 2 × 247 = 502, hence the conversion to UCS-4.
  EXPECT_EQ(text.toUcs4().size(), 255);
  EXPECT_FALSE(text.back().isHighSurrogate());
  EXPECT_FALSE((*opened.outcome)->markMenuItemSoldOut);
  EXPECT_FALSE((*opened.outcome)->soldOutMode.has_value());
}

// The limit counts code points while QString stores UTF-16 units, so cutting two emoji to 1 keeps
// two units. A limit past the end returns the text unchanged, and an unpaired surrogate counts as
// one code point.
TEST(OrderItemAdjustmentDialog, CutToCodePoints) {
  const QString pair = QStringLiteral("\U0001F600");
  const std::vector<std::tuple<QString, qsizetype, QString>> cases = {
      {QStringLiteral("abc"), 2, QStringLiteral("ab")},
      {QStringLiteral("abc"), 5, QStringLiteral("abc")},
      {pair + pair, 1, pair},
      {QStringLiteral("a") + pair, 2, QStringLiteral("a") + pair},
      {QString(QChar(0xD83D)) + QStringLiteral("b"), 1, QString(QChar(0xD83D))},  // a lone half
  };
  for (const auto& [text, count, cut] : cases) EXPECT_EQ(cutToCodePoints(text, count), cut);
}

TEST(OrderItemAdjustmentDialog, SoldOutModesAndTheRestoreTime) {
  // Madrid moves to summer time at 02:00 on 29 March 2026.
  const QString madrid = QStringLiteral("Europe/Madrid");
  // Local time is still before 04:00, so the restore falls on the same day even though the clocks
  // change in between.
  const QDateTime beforeCutover(QDate(2026, 3, 29), QTime(0, 30), Qt::UTC);  // 01:30 CET
  // Local time is past 04:00, so the restore moves to the cutover of the next day.
  const QDateTime afterCutover(QDate(2026, 3, 29), QTime(3, 0), Qt::UTC);    // 05:00 CEST
  struct Case {
    QDateTime now;
    QString timeFormat;
    QString shown;
  };
  const std::vector<Case> cases = {
      {beforeCutover, QStringLiteral("hour_24"), QStringLiteral("2026-03-29 04:00")},
      {afterCutover, QStringLiteral("hour_24"), QStringLiteral("2026-03-30 04:00")},
      {afterCutover, QStringLiteral("hour_12"), QStringLiteral("2026-03-30 4:00 AM")},
  };
  for (const Case& c : cases) {
    Opened opened(adjustmentLine(2, 500), OrderItemAdjustmentAction::reduceQuantity,
                  settingsAt(c.now, madrid, c.timeFormat));
    EXPECT_EQ(opened.dialog->restoreTimeText(), c.shown);
    EXPECT_EQ(opened.find<QLabel>("order-item-adjust-restore-hint")->text(),
              QStringLiteral("Automatically restores at ") + c.shown);
  }

  // The rebuild asks the clock again.
  QDateTime now = beforeCutover;
  OrderItemAdjustmentSettings moving = settingsAt(now, madrid);
  // Replaces the frozen clock with one that reads the local variable by reference. `now` is
  // declared before the dialog and so outlives it.
  moving.clock = [&now] { return now; };
  Opened opened(adjustmentLine(2, 500), OrderItemAdjustmentAction::reduceQuantity, moving);
  // Time passes the cutover while the dialog is open; the dialog notices only when it next asks
  // the clock.
  now = afterCutover;
  opened.click("order-item-adjust-mode-manual");
  EXPECT_EQ(opened.find<QLabel>("order-item-adjust-restore-hint")->text(),
            QStringLiteral("Remains sold out until an authorized staff member restores it."));
  opened.click("order-item-adjust-reason-wrong_item");
  EXPECT_EQ(opened.find("order-item-adjust-sold-out"), nullptr);
  opened.click("order-item-adjust-reason-sold_out");  // marking back on, the manual mode kept
  EXPECT_TRUE(opened.dialog->markSoldOut());
  test::saveScreenshot(test::renderWithDialog(opened.window, opened.dialog), "item-adjust-manual");
  opened.click("order-item-adjust-mode-business-day");
  // The dialog was opened when the restore was still due on 29 March, so showing the 30th proves
  // that the time was worked out anew.
  EXPECT_TRUE(opened.find<QLabel>("order-item-adjust-restore-hint")
                  ->text()
                  .endsWith(QStringLiteral("2026-03-30 04:00")));
  // Unticking removes the hint and the mode from the request as well, although the business day
  // mode was the last one picked.
  opened.find<QCheckBox>("order-item-adjust-mark-sold-out")->setChecked(false);
  QApplication::processEvents();
  EXPECT_EQ(opened.find("order-item-adjust-restore-hint"), nullptr);
  opened.click("order-item-adjust-confirm");
  ASSERT_TRUE(opened.outcome && *opened.outcome);
  EXPECT_FALSE((*opened.outcome)->markMenuItemSoldOut);
  EXPECT_FALSE((*opened.outcome)->soldOutMode.has_value());
  // One of two units remains, so the request stays a reduction and does not become a void.
  EXPECT_EQ((*opened.outcome)->action, OrderItemAdjustmentAction::reduceQuantity);
}

TEST(OrderItemAdjustmentDialog, CancelAndCloseReturnNothing) {
  for (const char* key : {"order-item-adjust-cancel", "pos-dialog-close"}) {
    Opened opened(adjustmentLine(2, 500), OrderItemAdjustmentAction::reduceQuantity);
    opened.click(key);
    // Both exits must report back with an empty request rather than stay silent.
    ASSERT_TRUE(opened.outcome.has_value()) << key;
    EXPECT_FALSE(opened.outcome->has_value()) << key;
  }
}

// This dialog asks for no decision, so unlike the adjustment dialog it may be dismissed by a tap
// beside the panel. It is set up by hand and watched through QDialog::finished, because there is
// no request to collect.
TEST(OrderItemAdjustmentBlockedDialog, ABarrierTapClosesIt) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  auto* dialog = new OrderItemAdjustmentBlockedDialog(&window, QStringLiteral("en"));
  bool finished = false;
  QObject::connect(dialog, &QDialog::finished, [&] { finished = true; });
  dialog->open();
  QApplication::processEvents();
  test::saveScreenshot(test::renderWithDialog(window, dialog), "item-adjust-blocked");
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace pos
