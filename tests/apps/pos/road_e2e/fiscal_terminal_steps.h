// What the tests of the fiscal screens share: the fiscal test terminal (the loopback engine over
// the fiscal core, clock and identity doubles with the fiscal gates open) in an X window at the
// service double over TLS, paired with the double's code and signed in as its manager, who is
// given the supervisor's reconciliation, checkout and upload permissions.
#pragma once

#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {

// The two kiosk sizes every screen of the fiscal test terminal is shown at, and their names.
inline const auto kFiscalTerminalSizes = ::testing::Values(QSize(1280, 720), QSize(1920, 1080));
inline std::string fiscalTerminalSizeName(const ::testing::TestParamInfo<QSize>& info) {
  return "At" + std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
}

class FiscalTerminalSteps : public RoadSteps {
 protected:
  bool fiscalTerminal() const override { return true; }

  // The permissions of the supervisor's reconciliation and of fiscal setup, which no staff
  // member of the double holds by default.
  void makeTheManagerASupervisor() {
    for (const char* permission : {"order.read", "pos.approval.approve", "payment.refund",
                                   "cashier.shift.read", "bill.checkout", "offline_sync.upload"})
      service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                                  QString::fromLatin1(permission), true);
    supervisor_ = true;
  }
  bool supervisor_ = false;

  // Paired with the double's code, signed in as the manager and switched to `language` (the
  // name the language list shows).
  void pairAndSignInAsSupervisor(TerminalScreen& screen, const QString& language) {
    CLICK(screen, "pos-activation-mode-code");
    ASSERT_TRUE(screen.await({"pos-activation-code"}, 5000,
                             [](const ScreenControl& c) { return c.focus; }));
    ASSERT_TRUE(screen.type(code_));
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return service_.actedCount("/v2/pos/terminals/pair") == 1; }, 20000))
        << requestLog().toStdString();
    AWAIT(screen, "pos-login-staff-number");
    ASSERT_TRUE(screen.type(PosServiceDouble::kManagerStaffNo));
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(screen.type(PosServiceDouble::kManagerPin));
    ASSERT_TRUE(screen.key("Return"));
    AWAIT(screen, "shift-badge");
    ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, language));
  }

  void chooseLanguage(TerminalScreen& screen, const QString& language) {
    CLICK(screen, "shell-language-selector");
    CLICK(screen, "pos-language-selector-list", "", language, true);
    ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
    QTest::qWait(500);  // the screens redrawn in the language before the window is grabbed
  }

  // The profile module, once its toolbar shows.
  void showProfile(TerminalScreen& screen) {
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-profile"}, {"profile-toolbar-refresh"}))
        << screen.reportText().toStdString();
  }

  // The terminal registered through the product's fiscal setup screens: the setup code it
  // prepares is registered by the owner at the double for this scope, the terminal checks the
  // registration and obtains its test authorization; `confirmed` is the start of the status
  // that says so in the terminal's language.
  void registerThroughFiscalSetup(TerminalScreen& screen, const QString& confirmed = QStringLiteral(
                                                              "Test authorization confirmed")) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    // A supervisor's toolbar gains the reconciliation entry once its availability is read; the
    // setup entry moves then, so it is tapped only after.
    if (supervisor_) {
      AWAIT(screen, "profile-toolbar-cash-recovery");
    }
    // The reconciliation entry may come and go while the session's state settles; a tap that
    // lands on it as it moves opens its dialog, which is closed before the setup is tapped again.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      ASSERT_TRUE(screen.click({"profile-toolbar-fiscal-setup"}))
          << screen.reportText().toStdString();
      opened = pos::test::waitUntil(
                   [&] {
                     return !screen.all({"fiscal-setup-dialog"}).isEmpty() ||
                            !screen.all({"supervisor-cash-delivery-dialog"}).isEmpty();
                   },
                   5000) &&
               screen.all({"supervisor-cash-delivery-dialog"}).isEmpty();
      if (!screen.all({"supervisor-cash-delivery-dialog"}).isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(closeCashDeliveryRecovery(screen));
      }
    }
    ASSERT_TRUE(opened) << screen.reportText().toStdString();
    CLICK(screen, "fiscal-setup-prepare", "fiscal-setup-dialog");
    const auto code = screen.await({"fiscal-setup-code", "fiscal-setup-dialog"});
    ASSERT_TRUE(code) << screen.reportText().toStdString();
    setupCode_ = code->text;
    const QJsonObject scope{{"server_origin", kFiscalBaseUrl},
                            {"merchant_no", "01JAQZ0000000000000000MR01"},
                            {"restaurant_no", "01JAQZ0000000000000000RS01"},
                            {"terminal_no", "T1"},
                            {"installation_generation", code->text},
                            {"installation_no", kInstallationNo},
                            {"issuer_tax_identifier", "B12345678"},
                            {"environment", "test"}};
    ASSERT_TRUE(
        service_.registerFiscalInstallation(QJsonDocument(scope).toJson(QJsonDocument::Compact)));
    CLICK(screen, "fiscal-setup-check", "fiscal-setup-dialog");
    AWAIT(screen, "fiscal-setup-registration", "fiscal-setup-dialog", "B12345678 · T1");
    CLICK(screen, "fiscal-setup-authorize", "fiscal-setup-dialog");
    ASSERT_TRUE(screen.await({"fiscal-setup-status", "fiscal-setup-dialog", confirmed}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString();
    EXPECT_EQ(service_.fiscalAuthorizationsIssued(), 1);
    shoot(screen, "fiscal-setup-authorized");
    CLICK(screen, "fiscal-setup-close", "fiscal-setup-dialog");
    ASSERT_TRUE(screen.awaitGone({"fiscal-setup-dialog"})) << screen.reportText().toStdString();
  }

  inline static const QString kInstallationNo = QStringLiteral("01J00000000000000000000N57");
  QString setupCode_;  // the installation generation the terminal prepared

  // The profile module's reconciliation entry, and the supervisor's dialog it opens.
  void openCashDeliveryRecovery(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    // The fiscal gates are open here: the setup entry shows beside the reconciliation's.
    AWAIT(screen, "profile-toolbar-fiscal-setup");
    ASSERT_TRUE(
        screen.clickUntil({"profile-toolbar-cash-recovery"}, {"supervisor-cash-delivery-dialog"}))
        << screen.reportText().toStdString();
  }

  void closeCashDeliveryRecovery(TerminalScreen& screen) {
    CLICK(screen, "supervisor-cash-delivery-close", "supervisor-cash-delivery-dialog");
    ASSERT_TRUE(screen.awaitGone({"supervisor-cash-delivery-dialog"}))
        << screen.reportText().toStdString();
  }

  // The window as it stands on the screen.
  QRect windowRect(TerminalScreen& screen) const {
    return QRect(screen.windowOrigin(), screen.image().size());
  }
};

}  // namespace pos::road
