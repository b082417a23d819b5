// The original business workspace in the running fiscal test terminal: registered through the
// fiscal setup screens, the cashier opens it from its real entry on the cashier workspace and
// finds its header's refresh and the shift's button inside the window at 1280×720 and 1920×1080, in
// English and, chosen before the registration (the signed menu carries the language), in
// Traditional Chinese.
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

class OriginalBusinessTerminal : public FiscalTerminalSteps,
                                 public ::testing::WithParamInterface<QSize> {
 protected:
  QSize screenSize() const override { return GetParam(); }

  // The cashier module, and the workspace from its entry there.
  void openWorkspace(TerminalScreen& screen) {
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-cashier"}, {"original-business-entry"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickUntil({"original-business-entry"}, {"original-refresh"}))
        << screen.reportText().toStdString();
  }

  // The header's refresh and the shift's button whole inside the window.
  void expectHeaderInWindow(TerminalScreen& screen) {
    QTest::qWait(500);  // laid out before its places are read
    const QRect window = windowRect(screen);
    for (const char* name : {"original-refresh", "original-shift-open"}) {
      const auto control = screen.await({name});
      ASSERT_TRUE(control) << name << screen.reportText().toStdString();
      EXPECT_TRUE(window.contains(control->rect)) << name;
    }
  }

  // Registered in `language`, the workspace opened empty from its entry.
  void openEmpty(const QString& language, const QString& suffix, const QString& confirmed) {
    makeTheManagerASupervisor();
    auto terminal = startTerminal();
    ASSERT_TRUE(terminal);
    TerminalScreen& screen = *terminal;
    ASSERT_NO_FATAL_FAILURE(pairAndSignInAsSupervisor(screen, language));
    ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen, confirmed));
    ASSERT_NO_FATAL_FAILURE(openWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(expectHeaderInWindow(screen));
    shoot(screen, "01-empty-" + suffix);
  }
};

TEST_P(OriginalBusinessTerminal, TheCashierOpensTheWorkspaceFromItsEntryInEnglish) {
  openEmpty(QStringLiteral("English"), QStringLiteral("en"),
            QStringLiteral("Test authorization confirmed"));
}

TEST_P(OriginalBusinessTerminal, TheCashierOpensTheWorkspaceFromItsEntryInChinese) {
  openEmpty(QString::fromUtf8("繁體中文"), QStringLiteral("zh-TW"),
            QString::fromUtf8("測試授權已確認"));
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalBusinessTerminal, kFiscalTerminalSizes,
                         fiscalTerminalSizeName);

}  // namespace
}  // namespace pos::road
