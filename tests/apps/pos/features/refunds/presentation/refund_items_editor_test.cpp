// The items editor on real widgets: what a row reports and what it keeps of the typed text.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QList>
#include <QPair>

#include "apps/pos/features/refunds/presentation/refund_items_editor.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {
namespace {

RefundBillSource twoItemSource() {
  return {70,
          QStringLiteral("B-70"),
          QStringLiteral("EUR"),
          {{501, 600, QStringLiteral("Soup"), QStringLiteral("A11")},
           {502, 0, QStringLiteral("Bread"), QStringLiteral("A11")}}};
}

TEST(RefundItemsEditor, ReportsEveryChangeAndKeepsWhatIsTyped) {
  QList<QPair<qint64, qint64>> reported;
  QMap<qint64, qint64> amounts;
  RefundItemsEditor editor(
      twoItemSource(), amounts,
      [&](qint64 item, qint64 amount) {
        reported.append({item, amount});
        amounts.insert(item, amount);
      },
      QStringLiteral("refund-items-88"), QStringLiteral("en"));
  ASSERT_TRUE(editor.findChild<QWidget*>("refund-item-70-501"));
  RefundItemRow* soup = editor.row(501);
  RefundItemRow* bread = editor.row(502);
  ASSERT_TRUE(soup && bread);

  // Nothing left of the bread: it cannot be ticked.
  EXPECT_FALSE(bread->check()->isEnabled());

  // Ticking reports the whole remainder, and the field follows it.
  soup->check()->click();
  ASSERT_EQ(reported.size(), 1);
  EXPECT_EQ(reported.back(), (QPair<qint64, qint64>(501, 600)));
  editor.setAmounts(amounts);
  EXPECT_EQ(soup->text()->text(), "6.00");
  EXPECT_EQ(soup->field()->objectName(), "refund-item-amount-501");
  EXPECT_FALSE(soup->field()->isHidden());

  // Letters report -1, stay as typed and show the error.
  soup->text()->setText(QStringLiteral("abc"));
  EXPECT_EQ(reported.back(), (QPair<qint64, qint64>(501, -1)));
  editor.setAmounts(amounts);
  EXPECT_EQ(soup->text()->text(), "abc");

  // Above what is left: reported as typed.
  soup->text()->setText(QStringLiteral("6.01"));
  EXPECT_EQ(reported.back(), (QPair<qint64, qint64>(501, 601)));

  // Unticking reports 0; ticking again the whole remainder, filling the field.
  soup->check()->click();
  EXPECT_EQ(reported.back(), (QPair<qint64, qint64>(501, 0)));
  EXPECT_TRUE(soup->field()->isHidden());
  soup->check()->click();
  EXPECT_EQ(reported.back(), (QPair<qint64, qint64>(501, 600)));
  editor.setAmounts(amounts);
  EXPECT_EQ(soup->text()->text(), "6.00");
}

}  // namespace
}  // namespace pos
