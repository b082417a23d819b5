/*
 * Checks the pure display rules of the cashier workspace: table status, durations and capacity,
 * badge colours and icons, and the texts and counts on menu cards. Small builders make tables,
 * orders and ticket lines with just the fields a case needs, and the results are compared with
 * exact texts or colours. Language, current time and date preferences are passed in, so the
 * machine's clock does not matter. The tests share no changing state, but several alter one object
 * step by step, so the order of lines within a test matters.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/cashier/presentation/menu_badge_visuals.h"
#include "apps/pos/features/cashier/presentation/menu_item_card_rules.h"
#include "apps/pos/features/cashier/presentation/table_status_rules.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

const QString en = QStringLiteral("en");

// Leaves the session, bills, orders and guests at their defaults; a case that depends on them sets
// them on the result.
DiningTable tableWith(const QString& state, const QString& label, bool occupied = false) {
  DiningTable table;
  table.tableId = 1;
  table.name = QStringLiteral("A1");
  table.operationalState = state;
  table.statusLabel = label;
  table.occupied = occupied;
  return table;
}

DiningTableOrderSummary tableOrder(const char* paymentStatus) {
  DiningTableOrderSummary summary;
  summary.id = 7;
  summary.paymentStatus = QString::fromLatin1(paymentStatus);
  return summary;
}

// Each case fixes a text together with its tone, because different texts can share a tone: "Paid ·
// dining" and "In use" do.
TEST(TableStatusRules, TextAndToneFollowTheFirstRuleThatHolds) {
  struct Case {
    DiningTable table;
    const char* text;
    TableStatusTone tone;
  };
  // An occupied table with a session and an open bill but no orders asks for review. With the bill
  // count at 0, the same table reads as opened without items.
  DiningTable unresolved = tableWith("in_service", "", true);
  unresolved.sessionId = 4;
  unresolved.openBillCount = 1;
  DiningTable emptySession = unresolved;
  emptySession.openBillCount = 0;
  // One unpaid order is enough to keep "Paid" out of the text. Two refunded orders count as
  // settled, while a table with no orders does not.
  DiningTable kitchenMixed = tableWith("awaiting_output", "", true);
  kitchenMixed.orderSummaries = {tableOrder("paid"), tableOrder("unpaid")};
  DiningTable kitchenRefunded = kitchenMixed;
  kitchenRefunded.orderSummaries = {tableOrder("refunded"), tableOrder("refunded")};
  DiningTable kitchenNone = tableWith("awaiting_output", "", true);
  // The first case pairs a payment state with a label that says reserved: the state wins. Where
  // the state is empty, the label decides, and spaces around it are ignored.
  const std::vector<Case> cases = {
      {tableWith("waiting_payment", QStringLiteral("已预订")), "Awaiting payment",
       TableStatusTone::awaitingPayment},
      {tableWith("waiting_acceptance", "", true), "Awaiting acceptance",
       TableStatusTone::awaitingAcceptance},
      {tableWith("partially_paid", "", true), "Partially paid", TableStatusTone::partiallyPaid},
      {unresolved, "Needs review", TableStatusTone::needsReview},
      {emptySession, "Opened · no items", TableStatusTone::openedNoItems},
      {kitchenMixed, "Waiting kitchen", TableStatusTone::waitingKitchen},
      {kitchenRefunded, "Paid · waiting kitchen", TableStatusTone::waitingKitchen},
      {kitchenNone, "Waiting kitchen", TableStatusTone::waitingKitchen},
      {tableWith("ready_to_close", ""), "Ready · clear table", TableStatusTone::readyToClear},
      {tableWith("", QStringLiteral("已结账 · 可清台")), "Paid · can clear",
       TableStatusTone::readyToClear},
      {tableWith("", QStringLiteral("已付款 · 用餐中")), "Paid · dining", TableStatusTone::inUse},
      {tableWith("in_service", "", true), "In use", TableStatusTone::inUse},
      {tableWith("", QStringLiteral("已预订")), "Reserved", TableStatusTone::reserved},
      {tableWith("", QStringLiteral("  待清台 ")), "Needs clearing",
       TableStatusTone::needsClearing},
      {tableWith("vacant", QStringLiteral("空台")), "Available", TableStatusTone::available},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tableStatusText(en, c.table), QString::fromUtf8(c.text));
    EXPECT_EQ(tableStatusVisual(c.table).tone, c.tone);
  }
  EXPECT_EQ(tableStatusText(QStringLiteral("es"), cases[0].table),
            QStringLiteral("Pendiente de pago"));
  EXPECT_EQ(tableStatusText(QStringLiteral("zh-CN"), cases[0].table), QStringLiteral("等待付款"));
  // This QColor constructor takes the plain RGB value and makes the colour opaque.
  EXPECT_EQ(tableStatusVisual(cases[0].table).accent, QColor(0x2563EB));
  EXPECT_EQ(tableStatusVisual(cases[0].table).icon, QStringLiteral("payments"));
}

TEST(TableStatusRules, DurationsAgesAndCapacity) {
  const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate);
  struct Case {
    qint64 secondsAgo;
    const char* en;
    const char* zh;
  };
  // Minutes are cut, not rounded: 59 min 59 s gives 59. A full hour drops the zero minutes, and
  // 125 minutes split into 2 h 5 min. A start 600 seconds in the future reads as just opened, not
  // as a negative time.
  for (const Case& c :
       {Case{30, "Just opened", "刚开台"}, Case{59 * 60 + 59, "59 min", "59分"},
        Case{60 * 60, "1 h", "1小时"}, Case{61 * 60, "1 h 1 min", "1小时1分"},
        Case{125 * 60, "2 h 5 min", "2小时5分"}, Case{-600, "Just opened", "刚开台"}}) {
    SCOPED_TRACE(c.secondsAgo);
    EXPECT_EQ(formatTableDuration(en, now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.en));
    EXPECT_EQ(formatTableDuration(QStringLiteral("zh-CN"), now.addSecs(-c.secondsAgo), now),
              QString::fromUtf8(c.zh));
  }
  // A time in another zone counts in UTC.
  const QDateTime local = now.toOffsetFromUtc(3600).addSecs(-42 * 60);
  // The table opened at 11:18 UTC, written as 12:18 at one hour's offset. Comparing clock faces
  // would place it in the future instead of 42 minutes ago.
  EXPECT_EQ(formatTableDuration(en, local, now), QStringLiteral("42 min"));

  EXPECT_EQ(pendingAgeSuffix(en, std::nullopt, now), QString());
  // Under a full minute there is no suffix at all, and the same holds for a missing time.
  EXPECT_EQ(pendingAgeSuffix(en, now.addSecs(-30), now), QString());
  // The separator is part of the suffix, so a caller can append it without checking whether it is
  // empty.
  EXPECT_EQ(pendingAgeSuffix(en, now.addSecs(-7 * 60), now), QStringLiteral(" · 7 min"));
  EXPECT_EQ(pendingAgeSuffix(QStringLiteral("zh-CN"), now.addSecs(-7 * 60), now),
            QStringLiteral(" · 7分钟"));

  DiningTable table;
  EXPECT_EQ(guestCapacityLabel(en, table), QString());
  table.guestCount = 2;
  // An unknown capacity shows as a dash and can never be exceeded; with capacity 1, two guests are
  // over it.
  EXPECT_EQ(guestCapacityLabel(en, table), QStringLiteral("2/- guests"));
  EXPECT_FALSE(tableOverCapacity(table));
  table.capacity = 1;
  EXPECT_EQ(guestCapacityLabel(QStringLiteral("es"), table), QStringLiteral("2/1 personas"));
  EXPECT_TRUE(tableOverCapacity(table));

  EXPECT_TRUE(tableStateShowsDue(QStringLiteral("in_service")));
  EXPECT_TRUE(tableStateShowsDue(QStringLiteral("waiting_payment")));
  EXPECT_FALSE(tableStateShowsDue(QStringLiteral("ready_to_close")));
}

TEST(TableStatusRules, PaymentStatusLabels) {
  EXPECT_EQ(paymentStatusLabel(en, "partial"), paymentStatusLabel(en, "partially_paid"));
  EXPECT_EQ(paymentStatusLabel(en, "partial"), QStringLiteral("Partially paid"));
  EXPECT_EQ(paymentStatusLabel(en, ""), QStringLiteral("Unpaid"));
  // An empty or unknown status falls back to unpaid, so an unfamiliar value never reads as paid.
  EXPECT_EQ(paymentStatusLabel(en, "weird"), QStringLiteral("Unpaid"));
  EXPECT_EQ(paymentStatusLabel(QStringLiteral("zh-CN"), "refunded"), QStringLiteral("已退款"));
}

TEST(MenuBadgeVisuals, ColoursKeysAndAllergens) {
  EXPECT_EQ(parseMenuBadgeColor(" #aBcDeF "), QColor(0xAB, 0xCD, 0xEF));
  // Only a hash followed by exactly six hex digits passes. Qt's own colour names also accept forms
  // such as #abc, so handing the text straight to QColor would let them in.
  for (const char* bad : {"ABCDEF", "#abc", "#aabbccdd", "", "#ggggggg", "#12345G"})
    EXPECT_FALSE(parseMenuBadgeColor(QString::fromLatin1(bad))) << bad;

  // Spaces around the key are dropped, and without a given colour the known key brings its own.
  const MenuBadgeVisual fire = tagVisual(QStringLiteral("  fire "), QString());
  EXPECT_EQ(fire.icon, QStringLiteral("\U0001F525"));
  EXPECT_EQ(fire.foreground, QColor(0xF97316));
  // Keys are case-sensitive, so "Fire" gets the general label icon. The unusable colour #abc then
  // leads to the default colours.
  const MenuBadgeVisual capital = tagVisual(QStringLiteral("Fire"), QStringLiteral("#abc"));
  EXPECT_EQ(capital.icon, QStringLiteral("\U0001F3F7\uFE0F"));
  EXPECT_EQ(capital.foreground, QColor(0x4080FF));
  EXPECT_EQ(capital.background, QColor(0xECF5FF));

  const MenuBadgeVisual star = tagVisual(QStringLiteral("star"), QStringLiteral("#10B981"));
  EXPECT_EQ(star.icon, QStringLiteral("\u2B50"));
  EXPECT_EQ(star.foreground, QColor(0x10B981));
  // rgb() leaves out the alpha, so this compares the hue alone; the 10 percent opacity is checked
  // next, with a tolerance because QColor stores alpha as an integer.
  EXPECT_EQ(star.background.rgb(), QColor(0x10B981).rgb());
  EXPECT_NEAR(star.background.alphaF(), 0.10, 0.005);

  EXPECT_EQ(tagVisual(QStringLiteral("very_spicy"), {}).icon,
            QStringLiteral("\U0001F336\uFE0F\U0001F525"));
  EXPECT_EQ(allergenVisual(QStringLiteral("sulphites")).icon, QStringLiteral("\U0001F377"));
  // This spelling is not a known key and falls back to the warning sign.
  EXPECT_EQ(allergenVisual(QStringLiteral("sulfites")).icon, QStringLiteral("\u26A0\uFE0F"));
  EXPECT_EQ(allergenVisual(QStringLiteral(" milk ")).foreground, QColor(0x2563EB));
}

// The fixed menu 3 and category 4 match the served item in the test below; lines with other values
// would not count towards it.
TicketLine workspaceLine(const char* id, qint64 menuItemId, qint64 quantity, bool submitted) {
  TicketLine l;
  l.id = QString::fromLatin1(id);
  l.menuId = 3;
  l.categoryId = 4;
  l.menuItemId = menuItemId;
  l.quantity = quantity;
  l.isSubmittedSnapshot = submitted;
  return l;
}

TEST(MenuCardRules, QuantitiesCountsAndAccessibleName) {
  MenuItem served;
  served.id = QStringLiteral("i3-4-9");
  served.name = QStringLiteral("Soup");
  served.menuId = 3;
  served.categoryId = 4;
  served.menuItemId = 9;
  // Has no menu item number, so its ticket lines are found by the text id: "demo-7|spec:1" counts
  // for demo-7 through the part before the bar.
  MenuItem local;
  local.id = QStringLiteral("demo-7");
  const TicketLines lines({workspaceLine("a", 9, 2, true), workspaceLine("b", 9, 1, true),
                           workspaceLine("c", 9, 2, false),
                           workspaceLine("demo-7|spec:1", 0, 1200, false),
                           workspaceLine("z", 9, 0, false)});
  // Submitted and new lines are summed apart: 2 + 1 = 3 for the soup already sent, 2 for the new
  // line. The line with quantity 0 adds nothing.
  const auto quantities = menuItemTicketQuantities(lines);
  const MenuItemTicketQuantity soup = quantities.value(menuItemQuantityKey(served));
  EXPECT_EQ(soup.submitted, 3);
  EXPECT_EQ(soup.added, 2);
  const MenuItemTicketQuantity demo = quantities.value(menuItemQuantityKey(local));
  EXPECT_EQ(demo.added, 1200);
  EXPECT_EQ(menuBadgeCountText(999), QStringLiteral("999"));
  // The badge caps at 999, but the accessible name below still carries the full 1200.
  EXPECT_EQ(menuBadgeCountText(1200), QStringLiteral("999+"));
  EXPECT_EQ(menuItemAccessibleName(en, served, {3, 1200}, false),
            QStringLiteral("Soup, ") +
                posT(en, "cashier.item_existing_quantity", {PosTextArg("count", 3)}) +
                QStringLiteral(", ") +
                posT(en, "cashier.item_selected_quantity", {PosTextArg("count", 1200)}));
  EXPECT_TRUE(menuItemAccessibleName(en, served, {0, 1200}, true).contains(QStringLiteral("1200")));
}

TEST(MenuCardRules, SalesPriceSoldOutAndRestore) {
  MenuItem item;
  item.name = QStringLiteral("Tea");
  item.salesProofMode = QStringLiteral("exact");
  struct Case {
    double count;
    const char* text;
  };
  // Counts below 10 give no label. Others keep at most two decimals without trailing zeros, so
  // 12.999 rounds up to 13.
  for (const Case& c : {Case{9, ""}, Case{10, "10"}, Case{12.5, "12.5"}, Case{12.25, "12.25"},
                        Case{12.999, "13"}}) {
    item.salesProofQuantity = c.count;
    const QString expected =
        *c.text ? posT(en, "menu.sales_exact", {PosTextArg("count", QString::fromLatin1(c.text))})
                : QString();
    EXPECT_EQ(menuSalesLabel(en, item), expected) << c.count;
  }
  item.salesProofMode = QStringLiteral("approximate");
  item.salesProofQuantity = 40;
  EXPECT_EQ(menuSalesLabel(en, item),
            posT(en, "menu.sales_approximate", {PosTextArg("count", QStringLiteral("40"))}));

  item.priceMinor = 1250;
  EXPECT_TRUE(menuPriceText(en, QStringLiteral("EUR"), item).contains(QStringLiteral("12.50")));
  item.fromPriceMinor = 900;
  // A "from" price takes over the display even though the ordinary price of 1250 is still set.
  EXPECT_TRUE(menuPriceText(en, QStringLiteral("EUR"), item).startsWith(QStringLiteral("From ")));

  // With UTC and the 24-hour clock, the end time 04:00Z must appear as 04:00.
  const PosDateTimePreferences prefs{QStringLiteral("UTC"), QStringLiteral("yyyy_mm_dd"),
                                     QStringLiteral("hour_24")};
  item.isSoldOut = true;
  item.soldOutMode = QStringLiteral("manual");
  item.soldOutUntil = QDateTime::fromString("2026-03-02T04:00:00Z", Qt::ISODate);
  // A manual stop ignores the end time that is set; the business-day mode shows it, and without
  // one falls back to the plain text.
  EXPECT_EQ(menuSoldOutText(en, item, prefs), posT(en, "ticket.sold_out_manual"));
  item.soldOutMode = QStringLiteral("business_day");
  EXPECT_TRUE(menuSoldOutText(en, item, prefs).contains(QStringLiteral("04:00")));
  item.soldOutUntil.reset();
  EXPECT_EQ(menuSoldOutText(en, item, prefs), posT(en, "ticket.sold_out"));

  const QStringList may{QStringLiteral("order.void_item")};
  EXPECT_TRUE(menuRestoreAllowed(item, false, may));
  // The flag blocks restoring even for a user with the permission, and the permission is needed
  // even when the flag is off.
  EXPECT_FALSE(menuRestoreAllowed(item, true, may));
  EXPECT_FALSE(menuRestoreAllowed(item, false, {}));
  item.soldOutMode.clear();
  // An item without a sold-out mode cannot be restored, whatever the user may do.
  EXPECT_FALSE(menuRestoreAllowed(item, false, may));
  EXPECT_FALSE(menuSoldOutModeRestorable(item.soldOutMode));
}

}  // namespace
}  // namespace pos
