// The fiscal test terminal's first road: registered through the fiscal setup screens, a supervisor
// signed in on the profile module finds the cash delivery reconciliation entry, whose dialog opens
// over the real controller; at 1280×720 and 1920×1080, in English and in Traditional Chinese, its
// card and every button lie inside the window.
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

class FiscalTerminalRoad : public FiscalTerminalSteps, public ::testing::WithParamInterface<QSize> {
 protected:
  QSize screenSize() const override { return GetParam(); }

  // The dialog's card and every button on it are whole inside the window.
  void expectDialogInWindow(TerminalScreen& screen) {
    const QRect window = windowRect(screen);
    const auto card = screen.await({"pos-modal-card", "supervisor-cash-delivery-dialog"});
    ASSERT_TRUE(card) << screen.reportText().toStdString();
    EXPECT_TRUE(window.contains(card->rect)) << screen.reportText().toStdString();
    int buttons = 0;
    for (const ScreenControl& control : screen.all({"supervisor-*", "supervisor-cash-delivery"})) {
      const bool button = control.name == "supervisor-cash-delivery-close" ||
                          control.name.startsWith("supervisor-recovery-refresh") ||
                          control.name.startsWith("supervisor-recovery-authorize");
      if (!button) continue;
      ++buttons;
      EXPECT_TRUE(window.contains(control.rect) && card->rect.contains(control.rect))
          << control.name.toStdString() << " at " << control.rect.x() << "," << control.rect.y()
          << " " << control.rect.width() << "x" << control.rect.height();
    }
    EXPECT_EQ(buttons, 3) << screen.reportText().toStdString();
  }
};

TEST_P(FiscalTerminalRoad, ASupervisorOpensTheCashDeliveryReconciliationFromTheProfile) {
  makeTheManagerASupervisor();
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsSupervisor(screen, "English"));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen));

  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  AWAIT(screen, "supervisor-recovery-test-only", "supervisor-cash-delivery-dialog",
        "For configured test installations only");
  // Composed again after the registration, the recovery reads this installation's records:
  // none pending, no reconciliation authorization yet, and no failure.
  AWAIT(screen, "supervisor-recovery-empty", "supervisor-cash-delivery-dialog");
  AWAIT(screen, "supervisor-recovery-authority", "supervisor-cash-delivery-dialog",
        "No reconciliation authorization");
  EXPECT_TRUE(screen.all({"supervisor-recovery-failure"}).isEmpty())
      << screen.reportText().toStdString();
  QTest::qWait(500);
  ASSERT_NO_FATAL_FAILURE(expectDialogInWindow(screen));
  shoot(screen, "01-reconciliation-en");
  // A tap outside the card keeps the dialog.
  const auto card = screen.await({"pos-modal-card", "supervisor-cash-delivery-dialog"});
  ASSERT_TRUE(card);
  ASSERT_TRUE(screen.clickAt(QPoint(windowRect(screen).left() + 8, card->rect.center().y())));
  QTest::qWait(500);
  AWAIT(screen, "supervisor-cash-delivery-dialog");
  // The dedicated authorization, obtained online.
  CLICK(screen, "supervisor-recovery-authorize", "supervisor-cash-delivery-dialog");
  ASSERT_TRUE(screen.await({"supervisor-recovery-authority", "supervisor-cash-delivery-dialog",
                            "Dedicated reconciliation authorization is valid"},
                           30000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  // One request, for the installation registered above, at the core double's clock.
  EXPECT_EQ(service_.requestsTo("/v2/pos/cash-delivery-recovery-authorizations").size(), 1);
  const QJsonObject asked = firstPost("/v2/pos/cash-delivery-recovery-authorizations");
  EXPECT_EQ(asked["installation_no"].toString(), kInstallationNo);
  EXPECT_EQ(asked["installation_generation"].toString(), setupCode_);
  EXPECT_EQ(asked["boot_count"].toInteger(), 1);
  EXPECT_EQ(asked["request_nonce"].toString().size(), 64);
  QTest::qWait(500);
  ASSERT_NO_FATAL_FAILURE(expectDialogInWindow(screen));
  shoot(screen, "02-authorized-en");
  ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));

  ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, "繁體中文"));
  // The profile page under the dialog follows the switch.
  AWAIT(screen, "profile-toolbar-cash-recovery", "", "現金交付對帳");
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  // The dialog speaks the cashier's language.
  ASSERT_TRUE(screen.await({"supervisor-recovery-test-only", "supervisor-cash-delivery-dialog"},
                           20000,
                           [](const ScreenControl& c) {
                             return !c.text.isEmpty() && !c.text.startsWith("For configured");
                           }))
      << screen.reportText().toStdString();
  QTest::qWait(500);
  ASSERT_NO_FATAL_FAILURE(expectDialogInWindow(screen));
  shoot(screen, "03-reconciliation-zh-TW");
}

INSTANTIATE_TEST_SUITE_P(Screens, FiscalTerminalRoad, kFiscalTerminalSizes, fiscalTerminalSizeName);

}  // namespace
}  // namespace pos::road
