// What the road tests of the original business dialogs share: the fiscal test terminal
// registered over a takeaway ticket in the case's language, the test page of the dialog openers
// open and its shift opened, and the steps that tap the page's buttons and the dialogs they open.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include <QRegularExpression>

#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {

// One kiosk size in one language.
struct OpenerScreen {
  QSize size;
  const char* lang;       // the session's language code
  const char* language;   // its name in the language list
  const char* confirmed;  // the start of the fiscal setup's status once authorised
};

inline std::string openerScreenName(const ::testing::TestParamInfo<OpenerScreen>& info) {
  std::string lang = info.param.lang;
  lang.erase(std::remove(lang.begin(), lang.end(), '-'), lang.end());
  return "At" + std::to_string(info.param.size.width()) + "x" +
         std::to_string(info.param.size.height()) + "_" + lang;
}

// The kiosk's two sizes in English and Traditional Chinese.
inline const auto kOpenerScreens =
    ::testing::Values(OpenerScreen{{1280, 720}, "en", "English", "Test authorization confirmed"},
                      OpenerScreen{{1920, 1080}, "en", "English", "Test authorization confirmed"},
                      OpenerScreen{{1280, 720}, "zh-TW", "繁體中文", "測試授權已確認"},
                      OpenerScreen{{1920, 1080}, "zh-TW", "繁體中文", "測試授權已確認"});

// The kiosk's two sizes in English and Simplified Chinese.
inline const auto kSimplifiedChineseScreens =
    ::testing::Values(OpenerScreen{{1280, 720}, "en", "English", "Test authorization confirmed"},
                      OpenerScreen{{1920, 1080}, "en", "English", "Test authorization confirmed"},
                      OpenerScreen{{1280, 720}, "zh-CN", "简体中文", "测试授权已确认"},
                      OpenerScreen{{1920, 1080}, "zh-CN", "简体中文", "测试授权已确认"});

class OpenerTerminalSteps : public FiscalTerminalSteps,
                            public ::testing::WithParamInterface<OpenerScreen> {
 protected:
  QSize screenSize() const override { return GetParam().size; }

  void openPage(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    ASSERT_TRUE(screen.clickUntil({"test-terminal-original-dialogs"}, {"test-opener-status"}))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // The page's buttons follow the controller once its act and snapshot have ended.
  void awaitIdle(TerminalScreen& screen) {
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000, [](const ScreenControl& c) {
      return c.text == "Ready" || c.text == "Done" || c.text == "Refused";
    })) << screen.reportText().toStdString();
  }

  // Taps a step or an opener's button once it is enabled.
  void tapWhenEnabled(TerminalScreen& screen, const QString& name) {
    ASSERT_TRUE(screen.await({name}, 30000, [](const ScreenControl& c) { return c.enabled; }))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
    CLICK(screen, name);
  }

  // A step of the page that runs an act, and what it answered.
  void act(TerminalScreen& screen, const QString& name) {
    ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, name));
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000,
                             [](const ScreenControl& c) { return c.text == "Done"; }))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
  }

  // The dialog `dialog` opened by the page's button `button`, shot as `step`, whole inside the
  // window with its confirm and cancel buttons.
  void openDialog(TerminalScreen& screen, const QString& button, const QString& dialog,
                  const QString& confirm, const QString& step,
                  const QString& cancel = QStringLiteral("original-dialog-cancel")) {
    ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, button));
    const auto shown = screen.await({dialog});
    ASSERT_TRUE(shown) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(shootInView(screen, dialog, {confirm, cancel}, step));
  }

  // The dialog `dialog` as it stands, shot as `step`: whole inside the window, with `buttons`
  // inside it.
  void shootInView(TerminalScreen& screen, const QString& dialog, const QStringList& buttons,
                   const QString& step) {
    QTest::qWait(500);  // laid out and painted before its places are read
    const auto box = screen.await({dialog});
    ASSERT_TRUE(box) << screen.reportText().toStdString();
    EXPECT_TRUE(windowRect(screen).contains(box->rect)) << step.toStdString();
    for (const QString& name : buttons) {
      const auto control = screen.await({name, dialog});
      ASSERT_TRUE(control) << name.toStdString() << "\n" << screen.reportText().toStdString();
      EXPECT_TRUE(box->rect.contains(control->rect))
          << step.toStdString() << " " << name.toStdString();
    }
    shoot(screen, step);
  }

  // The amount the cash dialog asks for, in cents, as its heading shows it.
  qint64 shownAmount(TerminalScreen& screen, const QString& dialog) {
    const auto amount = screen.await({"original-cash-amount", dialog});
    if (!amount) return -1;
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("([0-9]+)[.,]([0-9]{2})")).match(amount->text);
    if (!shown.hasMatch()) return -1;
    return shown.captured(1).toLongLong() * 100 + shown.captured(2).toLongLong();
  }

  void cancelDialog(TerminalScreen& screen, const QString& dialog) {
    CLICK(screen, "original-dialog-cancel", dialog);
    ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // A text typed in the system's text input that opens over the field, then done.
  void typeInto(TerminalScreen& screen, const QString& field, const QString& dialog,
                const QString& text) {
    CLICK(screen, field, dialog);
    CLICK(screen, "pos-system-text-input-field", "pos-system-text-input-dialog");
    ASSERT_TRUE(screen.type(text));
    AWAIT(screen, "pos-system-text-input-counter", "", QStringLiteral("%1/").arg(text.size()));
    CLICK(screen, "pos-system-text-input-done", "pos-system-text-input-dialog");
    ASSERT_TRUE(screen.awaitGone({"pos-system-text-input-dialog"}));
    AWAIT(screen, field, dialog, text);
  }

  void confirm(TerminalScreen& screen, const QString& button, const QString& dialog) {
    ASSERT_TRUE(screen.await({button, dialog}, 20000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    CLICK(screen, button, dialog);
    ASSERT_TRUE(screen.awaitGone({dialog}, 30000)) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000,
                             [](const ScreenControl& c) { return c.text == "Done"; }))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }

  // The terminal these dialogs are reached in: the supervisor holding `permissions` besides,
  // a grant carrying `capabilities` over a one-starter menu and, with `routeReceipts`, the demo's
  // receipt route, registered over a takeaway ticket in the case's language, the page open and
  // its shift opened with 100 on the keypad, the amount dialog shot as `shiftStep`.
  void startOverTheOpener(std::unique_ptr<TerminalScreen>& terminal,
                          std::initializer_list<const char*> permissions,
                          const QStringList& capabilities, const QString& shiftStep,
                          bool routeReceipts = true) {
    makeTheManagerASupervisor();
    for (const char* permission : permissions)
      service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                                  QString::fromLatin1(permission), true);
    service_.setFiscalBusinessCapabilities(capabilities);
    // The signed menu: one plain starter of 8.50 at 10 %.
    ASSERT_TRUE(service_.setFiscalSignedMenuData(
        R"({"currency":"EUR","items":[{"menu_id":1,"category_id":1,"menu_item_id":1,)"
        R"("name":"Garlic prawns","category_name":"Starters","unit_price_minor":850,)"
        R"("currency":"EUR","item_type":"single","is_orderable":true,"is_sold_out":false,)"
        R"("is_menu_available_now":true,"tax_rate_basis_points":1000}]})"));
    // Customer receipts print on the demo's receipt printer, for the installation the grant
    // names.
    if (routeReceipts) service_.routeDemoReceipts();
    service_.nameInstallationInFiscalSystemIdentity();
    terminal = startTerminal();
    ASSERT_TRUE(terminal);
    TerminalScreen& screen = *terminal;
    // The menu is authorised in the language of that moment, so it is chosen first.
    ASSERT_NO_FATAL_FAILURE(
        pairAndSignInAsSupervisor(screen, QString::fromUtf8(GetParam().language)));
    // The menu authorised is the one of the cashier's order type then: a takeaway's.
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-cashier"}, {"ticket-order-type-chip"}))
        << screen.reportText().toStdString();
    CLICK(screen, "ticket-order-type-chip");
    ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        registerThroughFiscalSetup(screen, QString::fromUtf8(GetParam().confirmed)));
    ASSERT_NO_FATAL_FAILURE(openPage(screen));
    const QString shiftDialog = QStringLiteral("original-shift-amount-dialog");
    ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-shift-open", shiftDialog,
                                       "original-shift-confirm", shiftStep));
    CLICK(screen, "original-shift-amount", shiftDialog);
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "100"));
    ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-shift-confirm", shiftDialog));
  }

  // The cash delivery a refund has just opened, whole inside the window: shot as `pendingStep`,
  // started (shot as `startedStep`), attested and confirmed (shot as `confirmedStep`), then
  // closed; a step left empty is not shot.
  void deliverRefundCash(TerminalScreen& screen, const QString& pendingStep,
                         const QString& startedStep = {}, const QString& confirmedStep = {}) {
    const QString deliveryDialog = QStringLiteral("original-cash-delivery-dialog");
    const auto shootIf = [&](const QString& step) {
      if (!step.isEmpty()) shoot(screen, step);
    };
    ASSERT_TRUE(screen.await({"original-cash-delivery-begin", deliveryDialog}, 30000,
                             [](const ScreenControl& c) { return c.enabled; }))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    QTest::qWait(500);
    EXPECT_TRUE(windowRect(screen).contains(screen.await({deliveryDialog})->rect));
    shootIf(pendingStep);
    CLICK(screen, "original-cash-delivery-begin", deliveryDialog);
    ASSERT_TRUE(screen.await({"original-cash-delivery-attestation", deliveryDialog}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    shootIf(startedStep);
    CLICK(screen, "original-cash-delivery-attestation", deliveryDialog);
    ASSERT_TRUE(screen.await({"original-cash-delivery-confirm", deliveryDialog}, 10000,
                             [](const ScreenControl& c) { return c.enabled; }))
        << screen.reportText().toStdString();
    CLICK(screen, "original-cash-delivery-confirm", deliveryDialog);
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-confirm", deliveryDialog}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    QTest::qWait(500);  // the confirmed state drawn before it is shot and closed
    shootIf(confirmedStep);
    // A tap lost while the dialog redraws is tapped again.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      ASSERT_TRUE(screen.click({"original-cash-delivery-close", deliveryDialog}, 5000))
          << screen.reportText().toStdString();
      closed = screen.awaitGone({deliveryDialog}, 5000);
    }
    ASSERT_TRUE(closed) << screen.reportText().toStdString();
  }
};

}  // namespace pos::road
