// The screens of a cashier's day on the terminal's own 1280×720 window, in Chinese (the first
// start's language) and in English: nothing a cashier needs is cut, collapsed or past the
// window's edge, no screen keeps the old language after a switch, and no state leaves the cashier
// without a way on.
#include <QRegularExpression>
#include <QTimeZone>

#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

constexpr QRect kWindow(0, 0, 1280, 720);

class DayScreens : public RoadSteps {
 protected:
  QSize screenSize() const override { return kWindow.size(); }

  void chooseLanguage(TerminalScreen& screen, const char* name) {
    CLICK(screen, "shell-language-selector");
    CLICK(screen, "pos-language-selector-list", "", name, true);
    ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
    QTest::qWait(500);  // the screens redrawn in the language before the window is grabbed
  }

  // Every module of the bar shows its name beside its icon (an icon alone is 38 wide).
  void expectModuleLabels(TerminalScreen& screen) {
    const QList<ScreenControl> modules = screen.all({"shell-module-button-*"});
    EXPECT_EQ(modules.size(), 5) << screen.reportText().toStdString();
    for (const ScreenControl& module : modules)
      EXPECT_GT(module.rect.width(), 60) << module.name.toStdString();
  }

  // The control is whole inside the window: the report gives the part of it on screen, which is
  // at least `height` high.
  void expectInWindow(TerminalScreen& screen, const ControlQuery& query, int height) {
    const auto control = screen.await(query);
    ASSERT_TRUE(control) << screen.reportText().toStdString();
    const QRect inWindow = control->rect.translated(-screen.windowOrigin());
    EXPECT_TRUE(kWindow.contains(inWindow) && inWindow.height() >= height)
        << query.name.toStdString() << " at " << inWindow.x() << "," << inWindow.y() << " "
        << inWindow.width() << "x" << inWindow.height();
  }

  // The restaurant's clock now, as a time of day.
  static QTime restaurantNow() {
    return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Europe/Madrid")).time();
  }
};

// Seconds between two times of day, the shorter way round midnight.
int secondsApart(const QTime& a, const QTime& b) {
  const int apart = std::abs(a.secsTo(b));
  return std::min(apart, 86400 - apart);
}

// With a printer down: the bar's badges give way before any module loses its name; a free table
// on an empty ticket can be left for a take-away; a language switch reaches the Orders page; the
// update panel tells the time of its check by the restaurant's clock; and after a lock the last
// cashier's number is typed over, not onto.
TEST_F(DayScreens, TheBarTheTablesTheOrdersPageAndTheLockInBothLanguages) {
  listener_->close("kitchen");
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsFirstStarted(screen));
  ASSERT_TRUE(screen.await({"shell-printer-indicator"}, 60000))
      << screen.reportText().toStdString();
  QTest::qWait(500);
  expectModuleLabels(screen);
  shoot(screen, "03-bar-zh");

  // A free table, then a take-away instead: the chip switches the empty ticket.
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(
      screen.clickUntil({"cashier-tables-grid", "", "T2", true}, {"ticket-empty-menu-mode"}))
      << screen.reportText().toStdString();
  AWAIT(screen, "ticket-context-table");
  shoot(screen, "04-free-table-zh");
  CLICK(screen, "ticket-order-type-chip");
  ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
  QTest::qWait(500);
  shoot(screen, "05-takeaway-zh");

  // The Orders page follows the switch to English without a restart.
  CLICK(screen, "shell-module-button-orders");
  AWAIT(screen, "orders-open-bills", "", "挂单结账");
  shoot(screen, "06-orders-zh");
  ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "English"));
  AWAIT(screen, "orders-open-bills", "", "Open bills / refunds");
  AWAIT(screen, "orders-list-empty", "", "No matching orders");
  expectModuleLabels(screen);
  shoot(screen, "07-orders-en");

  // The tables' search says what it finds in full.
  CLICK(screen, "shell-module-button-cashier");
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  AWAIT(screen, "pos-search-tables");
  shoot(screen, "08-tables-en");

  // The update panel's check, by the restaurant's clock (the machine's runs on UTC).
  CLICK(screen, "shell-module-button-update");
  const auto version =
      screen.await({"sync-status-tile-description", "sync-update-version"}, 20000,
                   [](const ScreenControl& c) { return c.text.contains("Checked at"); });
  ASSERT_TRUE(version) << screen.reportText().toStdString();
  const QRegularExpressionMatch checked =
      QRegularExpression(QStringLiteral("Checked at ([0-9]{2}:[0-9]{2}:[0-9]{2})"))
          .match(version->text);
  ASSERT_TRUE(checked.hasMatch()) << version->text.toStdString();
  const QTime shown = QTime::fromString(checked.captured(1), QStringLiteral("HH:mm:ss"));
  EXPECT_LT(secondsApart(shown, restaurantNow()), 300) << version->text.toStdString();
  shoot(screen, "09-update-en");
  ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "简体中文"));
  AWAIT(screen, "sync-status-tile-description", "sync-update-version", "已检查");
  shoot(screen, "10-update-zh");

  // Locked: the next cashier types a number over the last one's, then the PIN.
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    if (QLatin1String(lang) == QLatin1String("en")) {
      ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "English"));
    }
    CLICK(screen, "shell-lock-button");
    CLICK(screen, "lock-dialog-confirm");
    AWAIT(screen, "pos-login-staff-number");
    QTest::qWait(500);
    shoot(screen, QStringLiteral("11-locked-%1").arg(QLatin1String(lang)));
    ASSERT_TRUE(screen.type(PosServiceDouble::kStaffNo));
    ASSERT_TRUE(screen.await({"pos-login-staff-number"}, 5000, [](const ScreenControl& c) {
      return c.text == QLatin1String(PosServiceDouble::kStaffNo);
    })) << screen.reportText().toStdString();
    AWAIT(screen, "pos-login-pin-target", "", "0/6");
    shoot(screen, QStringLiteral("12-typed-over-%1").arg(QLatin1String(lang)));
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(screen.type(PosServiceDouble::kStaffPin));
    ASSERT_TRUE(screen.key("Return"));
    AWAIT(screen, "shift-badge");
  }
}

// A member and an order discount on the ticket: its chips, its totals and its buttons all stay
// inside the window, Submit included, in both languages.
TEST_F(DayScreens, ATicketWithAMemberAndADiscountKeepsSubmitInTheWindow) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(prawnsAndCroquettesAtTableTwo(screen));

  ASSERT_NO_FATAL_FAILURE(attachMember(screen, "Ana", "06-member-en"));
  ASSERT_NO_FATAL_FAILURE(giveOrderDiscount(screen, "2", "07-benefits-en", "08-discount-en"));
  AWAIT(screen, "amount", "ticket-due", "14.00");
  AWAIT(screen, "ticket-member-chip");
  AWAIT(screen, "ticket-benefits-chip");

  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    if (QLatin1String(lang) == QLatin1String("zh")) {
      ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "简体中文"));
    }
    QTest::qWait(500);
    const std::pair<const char*, int> parts[] = {{"ticket-member-chip", 24},
                                                 {"ticket-benefits-chip", 24},
                                                 {"ticket-due", 30},
                                                 {"ticket-action-member", 48},
                                                 {"ticket-submit", 44}};
    for (const auto& [name, height] : parts)
      ASSERT_NO_FATAL_FAILURE(expectInWindow(screen, {name}, height));
    shoot(screen, QStringLiteral("09-ticket-%1").arg(QLatin1String(lang)));
  }
  // The member's tier in the cashier's words, not the service's code.
  ASSERT_NO_FATAL_FAILURE(searchMember(screen, "Ana"));
  AWAIT(screen, "member-lookup-row-0-line", "member-lookup-dialog", "金卡");
  shoot(screen, "10-member-zh");
  CLICK(screen, "pos-dialog-close", "member-lookup-dialog");
  ASSERT_TRUE(screen.awaitGone({"member-lookup-dialog"}));

  // Sent, the order is back on its table: its card counts one order, and the split by item
  // names its dishes in the cashier's language whatever language the bill was made in.
  // Asked again after the switch, the discounted ticket's preview lets it be sent.
  CLICK(screen, "ticket-submit");
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.createdOrderCount() == 1; }, 20000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  AWAIT(screen, "ticket-submitted-notice");
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.await({"cashier-tables-grid", "", "T2", true}, 20000,
                           [](const ScreenControl& c) { return !c.detail.contains(u"空闲"); }))
      << screen.reportText().toStdString();
  QTest::qWait(500);
  shoot(screen, "11-tables-zh");
  struct Split {
    const char* lang;
    const char* choice;
    const char* dish;
  };
  for (const Split& split :
       {Split{"zh", "简体中文", "蒜香虾"}, Split{"en", "English", "Garlic prawns"}}) {
    SCOPED_TRACE(split.lang);
    ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, split.choice));
    ASSERT_NO_FATAL_FAILURE(showTables(screen));
    if (QLatin1String(split.lang) == QLatin1String("en")) {
      shoot(screen, "12-tables-en");
    }
    ASSERT_TRUE(screen.clickUntil({"cashier-tables-grid", "", "T2", true}, {"ticket-action-hint"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickUntil({"ticket-action-split"}, {"real-split-dialog"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickUntil({"split-mode-by-item", "real-split-dialog"},
                                  {"split-item-name", "real-split-dialog", split.dish}))
        << screen.reportText().toStdString();
    shoot(screen, QStringLiteral("13-split-by-item-%1").arg(QLatin1String(split.lang)));
    CLICK(screen, "pos-dialog-close", "real-split-dialog");
    ASSERT_TRUE(screen.awaitGone({"real-split-dialog"}));
  }
}

}  // namespace
}  // namespace pos::road
