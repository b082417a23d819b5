// The test terminal's page of the original business dialogs in the running fiscal test
// terminal: registered through the fiscal setup screens, a supervisor opens the page from its
// entry on the profile's toolbar and finds a button for every dialog and mode, whole inside the
// window at 1280×720 and 1920×1080, in English and after a switch to Traditional Chinese; closed,
// the page leaves the shell as it was.
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

// The page's buttons: four dialogs of cash, two of the shift amount, three of the order's
// lines, five of pricing, two refunds, the delivery and its archive, two replacements, the
// two cloud documents and the fiscal tickets.
constexpr int kOpenerButtons = 23;

class OriginalDialogsTerminal : public FiscalTerminalSteps,
                                public ::testing::WithParamInterface<QSize> {
 protected:
  QSize screenSize() const override { return GetParam(); }

  void openPage(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    ASSERT_TRUE(screen.clickUntil({"test-terminal-original-dialogs"}, {"test-opener-status"}))
        << screen.reportText().toStdString();
  }

  void closePage(TerminalScreen& screen) {
    CLICK(screen, "test-terminal-original-dialogs-close");
    ASSERT_TRUE(screen.awaitGone({"test-opener-status"})) << screen.reportText().toStdString();
    // The profile under it, its toolbar with the entry.
    AWAIT(screen, "test-terminal-original-dialogs", "profile-toolbar");
    AWAIT(screen, "profile-toolbar-refresh");
  }

  // Every button of the page and its close are whole inside the window.
  void expectPageInWindow(TerminalScreen& screen) {
    QTest::qWait(500);  // laid out before its places are read
    const QRect window = windowRect(screen);
    int buttons = 0;
    for (const ScreenControl& control : screen.all({"test-opener-*"})) {
      if (control.name == "test-opener-status") continue;
      ++buttons;
      EXPECT_TRUE(window.contains(control.rect))
          << control.name.toStdString() << " at " << control.rect.x() << "," << control.rect.y()
          << " " << control.rect.width() << "x" << control.rect.height();
    }
    EXPECT_EQ(buttons, kOpenerButtons) << screen.reportText().toStdString();
    const auto close = screen.await({"test-terminal-original-dialogs-close"});
    ASSERT_TRUE(close) << screen.reportText().toStdString();
    EXPECT_TRUE(window.contains(close->rect));
  }
};

TEST_P(OriginalDialogsTerminal, ASupervisorOpensThePageOfTheOriginalDialogsFromItsEntry) {
  makeTheManagerASupervisor();
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsSupervisor(screen, "English"));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen));

  ASSERT_NO_FATAL_FAILURE(openPage(screen));
  ASSERT_NO_FATAL_FAILURE(expectPageInWindow(screen));
  shoot(screen, "01-page-en");
  ASSERT_NO_FATAL_FAILURE(closePage(screen));
  QTest::qWait(500);
  shoot(screen, "02-profile-en");

  ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "繁體中文"));
  ASSERT_NO_FATAL_FAILURE(openPage(screen));
  ASSERT_NO_FATAL_FAILURE(expectPageInWindow(screen));
  shoot(screen, "03-page-zh-TW");
  ASSERT_NO_FATAL_FAILURE(closePage(screen));
  QTest::qWait(500);
  shoot(screen, "04-profile-zh-TW");
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalDialogsTerminal, kFiscalTerminalSizes,
                         fiscalTerminalSizeName);

}  // namespace
}  // namespace pos::road
