// The quick-reason chooser on the offscreen platform, driven by its chips' element keys.
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_discount_reason_presets.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// The keys come in child order, so comparing them with a list checks the sequence as well as the
// set. An extra button of another kind would show up here too.
QStringList chipKeys(const QWidget& presets) {
  QStringList keys;
  for (const QAbstractButton* chip : presets.findChildren<QAbstractButton*>())
    keys << chip->objectName();
  return keys;
}

// Gives null when the chooser has no chip for the code, so the caller checks before clicking.
QAbstractButton* chip(const QWidget& presets, const char* code) {
  return presets.findChild<QAbstractButton*>(QStringLiteral("discount-reason-preset-") +
                                             QLatin1String(code));
}

TEST(CashierDiscountReasonPresetsTest, ShowsTheReasonsInOrderWithRoundingOnlyWhenAsked) {
  PosTextEditingController field;
  // Both choosers share one field, which is declared first and so is destroyed after them. They
  // differ in the last flag alone, which adds the rounding chip at the end.
  CashierDiscountReasonPresets order(&field, QStringLiteral("en"), true, true);
  CashierDiscountReasonPresets item(&field, QStringLiteral("en"), true, false);
  const QStringList itemKeys{"discount-reason-preset-loyal_customer",
                             "discount-reason-preset-service_recovery",
                             "discount-reason-preset-in_store_campaign"};
  EXPECT_EQ(chipKeys(item), itemKeys);
  EXPECT_EQ(chipKeys(order), itemKeys + QStringList{"discount-reason-preset-rounding"});

  // heightForWidth() is -1 for a widget whose height does not depend on its width; the size hint
  // stands in then.
  order.resize(
      520, order.heightForWidth(520) > 0 ? order.heightForWidth(520) : order.sizeHint().height());
  order.show();
  // Geometry is read after the window is exposed, when the layout has been applied. The loop below
  // shifts each chip's rectangle by its parent's position, which gives chooser coordinates for a
  // chip one container deep.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&order));
  // Every chip is laid out whole inside the block.
  for (const QAbstractButton* button : order.findChildren<QAbstractButton*>())
    EXPECT_TRUE(order.rect().contains(button->geometry().translated(button->parentWidget()->pos())))
        << button->objectName().toStdString();
  EXPECT_TRUE(test::saveWidgetScreenshot(order, QStringLiteral("discount_reason_presets_en")));
}

TEST(CashierDiscountReasonPresetsTest, AChipWritesItsTextInTheCashiersLanguageOverTheField) {
  struct Case {
    const char* langCode;
    const char* code;
    QString written;
  };
  const Case cases[] = {
      {"en", "loyal_customer", QStringLiteral("Loyal customer discount")},
      {"en", "rounding", QStringLiteral("Checkout rounding")},
      {"zh-CN", "service_recovery", QStringLiteral("服务补偿")},
  };
  for (const Case& c : cases) {
    // The field starts with text, so a chip that inserted or appended its reason instead of
    // replacing the content would fail the comparison.
    PosTextEditingController field(QStringLiteral("typed before"));
    CashierDiscountReasonPresets presets(&field, QString::fromUtf8(c.langCode), true, true);
    // The spy starts after the chooser is built, so it counts the click alone. Text and caret both
    // move, yet one change signal is expected.
    QSignalSpy changed(&field, &PosTextEditingController::changed);
    QAbstractButton* button = chip(presets, c.code);
    ASSERT_NE(button, nullptr) << c.code;
    EXPECT_EQ(button->text(), c.written);
    button->click();
    EXPECT_EQ(field.text(), c.written) << c.code;
    // The caret ends behind the last character, counted in UTF-16 units: 4 for the Chinese reason.
    EXPECT_EQ(field.caret(), c.written.size());
    EXPECT_EQ(changed.count(), 1);
  }
}

// The third constructor argument is false here. The clicks are sent as mouse events to a shown
// window, as a cashier's would be, and the earlier text has to survive four of them.
TEST(CashierDiscountReasonPresetsTest, ADisabledChooserShowsEveryChipButWritesNothing) {
  PosTextEditingController field(QStringLiteral("kept"));
  CashierDiscountReasonPresets presets(&field, QStringLiteral("zh-CN"), false, true);
  presets.resize(520, 200);
  presets.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&presets));
  const auto chips = presets.findChildren<QAbstractButton*>();
  ASSERT_EQ(chips.size(), 4);
  for (QAbstractButton* button : chips) {
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(field.text(), QStringLiteral("kept"));
  const auto labels = presets.findChildren<QLabel*>();
  // The count is asserted first because the heading is then read by index.
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("常用原因"));
  EXPECT_TRUE(test::saveWidgetScreenshot(presets, QStringLiteral("discount_reason_presets_zh_CN")));
}

}  // namespace
}  // namespace pos
