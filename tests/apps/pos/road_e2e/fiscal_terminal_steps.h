// What the tests of the fiscal screens share: the fiscal test terminal (the loopback engine over
// the fiscal core, clock and identity doubles with the fiscal gates open) in an X window at the
// service double over TLS, paired with the double's code and signed in as its manager, who is
// given the supervisor's reconciliation, checkout and upload permissions.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include "apps/pos/shared/i18n/pos_i18n.h"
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

  // Paired with the double's code, the login page shown.
  void pairWithTheCode(TerminalScreen& screen) {
    CLICK(screen, "pos-activation-mode-code");
    ASSERT_TRUE(screen.await({"pos-activation-code"}, 5000,
                             [](const ScreenControl& c) { return c.focus; }));
    ASSERT_TRUE(screen.type(code_));
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return service_.actedCount("/v2/pos/terminals/pair") == 1; }, 20000))
        << requestLog().toStdString();
  }

  // Paired with the double's code, signed in as the manager and switched to `language` (the
  // name the language list shows).
  void pairAndSignInAsSupervisor(TerminalScreen& screen, const QString& language) {
    ASSERT_NO_FATAL_FAILURE(pairWithTheCode(screen));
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

  // The opening words of the setup's confirmation in the terminal's language `language`.
  static QString setupConfirmedText(const QString& language) {
    return language == QLatin1String("en") ? QStringLiteral("Test authorization confirmed")
                                           : posT(language, "fiscal_setup.confirmed").left(6);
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
      ASSERT_NO_FATAL_FAILURE(awaitSteady(screen, {"profile-toolbar-fiscal-setup"}));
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
      // The test page of the original dialogs sits beside it on the same toolbar.
      if (!opened) {
        ASSERT_NO_FATAL_FAILURE(closeStrayOriginalDialogsPage(screen));
      }
    }
    ASSERT_TRUE(opened) << screen.reportText().toStdString();
    // A tap that lands while the dialog is still being drawn is lost: tapped again while no
    // code shows.
    std::optional<ScreenControl> code;
    for (int attempt = 0; attempt < 3 && !code; ++attempt) {
      ASSERT_TRUE(screen.click({"fiscal-setup-prepare", "fiscal-setup-dialog"}))
          << screen.reportText().toStdString();
      code = screen.await({"fiscal-setup-code", "fiscal-setup-dialog"}, 15000);
    }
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

  // The test page of the original dialogs, opened by a tap meant for an entry beside its own on
  // the profile toolbar, closed again.
  void closeStrayOriginalDialogsPage(TerminalScreen& screen) {
    if (screen.all({"test-terminal-original-dialogs-page"}).isEmpty()) return;
    CLICK(screen, "test-terminal-original-dialogs-close");
    ASSERT_TRUE(screen.awaitGone({"test-terminal-original-dialogs-page"}))
        << screen.reportText().toStdString();
  }

  // The profile module's reconciliation entry, and the supervisor's dialog it opens.
  void openCashDeliveryRecovery(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    // The fiscal gates are open here: the setup entry shows beside the reconciliation's.
    AWAIT(screen, "profile-toolbar-fiscal-setup");
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      opened =
          screen.clickUntil({"profile-toolbar-cash-recovery"}, {"supervisor-cash-delivery-dialog"});
      // A tap while the banner above pushed the toolbar down lands on the page's entry.
      if (!opened) {
        ASSERT_NO_FATAL_FAILURE(closeStrayOriginalDialogsPage(screen));
      }
    }
    ASSERT_TRUE(opened) << screen.reportText().toStdString();
  }

  // A tap on the close while the dialog is still being drawn is lost: tapped again.
  void closeCashDeliveryRecovery(TerminalScreen& screen) {
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      CLICK(screen, "supervisor-cash-delivery-close", "supervisor-cash-delivery-dialog");
      closed = screen.awaitGone({"supervisor-cash-delivery-dialog"}, 5000);
    }
    ASSERT_TRUE(closed) << screen.reportText().toStdString();
  }

  // `query` once it has stayed in one place for a second: the profile toolbar settles its
  // entries as the session's state is read, and a tap while it moves lands on a neighbour.
  void awaitSteady(TerminalScreen& screen, const ControlQuery& query) {
    QRect last;
    int still = 0;
    for (int pass = 0; pass < 75 && still < 5; ++pass) {
      QTest::qWait(200);
      const QList<ScreenControl> shown = screen.all(query);
      const QRect now = shown.isEmpty() ? QRect() : shown.first().rect;
      still = (!now.isNull() && now == last) ? still + 1 : 0;
      last = now;
    }
    ASSERT_GE(still, 5) << screen.reportText().toStdString();
  }

  // `text` entered into the invoice recipient dialog's field `field`: typed into the system text
  // input a text field opens, or tapped key by key on the built-in keyboard a code field opens.
  void enterText(TerminalScreen& screen, const char* field, const QString& text) {
    CLICK(screen, field, "fiscal-recipient-dialog");
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          return !screen.all({"pos-system-text-input-field"}).isEmpty() ||
                 !screen.all({"pos-virtual-keyboard-display"}).isEmpty();
        },
        5000))
        << screen.reportText().toStdString();
    if (screen.all({"pos-system-text-input-field"}).isEmpty()) {
      for (const QChar c : text) CLICK(screen, QStringLiteral("pos-virtual-key-") + c);
      CLICK(screen, "pos-virtual-keyboard-done");
      ASSERT_TRUE(screen.awaitGone({"pos-virtual-keyboard-display"}));
    } else {
      ASSERT_TRUE(screen.await({"pos-system-text-input-field"}, 5000,
                               [](const ScreenControl& c) { return c.focus; }));
      ASSERT_TRUE(screen.type(text));
      AWAIT(screen, "pos-system-text-input-field", "", text);
      CLICK(screen, "pos-system-text-input-done");
      ASSERT_TRUE(screen.awaitGone({"pos-system-text-input-dialog"}));
    }
    AWAIT(screen, field, "fiscal-recipient-dialog", text);
  }

  // A script for the terminal's fiscal core double, "hold <operation>", "release <operation>"
  // or "fail <operation> [text]", in place once the terminal says it applied it.
  void scriptCore(const QString& line) {
    QFile scripts(dir_.filePath("core-scripts"));
    ASSERT_TRUE(scripts.open(QIODevice::Append));
    scripts.write(line.toUtf8() + '\n');
    scripts.close();
    ++coreScripts_;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          QFile applied(dir_.filePath("core-scripts.applied"));
          return applied.open(QIODevice::ReadOnly) && applied.readAll().toInt() >= coreScripts_;
        },
        10000))
        << line.toStdString();
  }
  int coreScripts_ = 0;
  // Until the terminal's core double holds a call of `operation`.
  void awaitCoreHeld(const QString& operation) {
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          QFile held(dir_.filePath("core-scripts.held"));
          if (!held.open(QIODevice::ReadOnly)) return false;
          for (const QByteArray& line : held.readAll().split('\n'))
            if (line.startsWith(operation.toLatin1() + ' ')) return true;
          return false;
        },
        30000))
        << operation.toStdString();
  }
  // The scripts forgotten, so that a terminal started again does not apply them anew.
  void forgetCoreScripts() {
    for (const char* name : {"core-scripts", "core-scripts.applied", "core-scripts.held"})
      QFile::remove(dir_.filePath(name));
    coreScripts_ = 0;
  }

  // The terminal's SQLite file: the one under its home that holds the business journal.
  QString databasePath() const {
    QDirIterator files(dir_.filePath("home"), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly) || file.read(16) != QByteArray("SQLite format 3\0", 16))
        continue;
      try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        if (db.tableExists("pos_business_operations")) return path;
      } catch (const std::exception&) {
      }
    }
    return {};
  }

  // The state the terminal's fiscal doubles keep beside its file.
  QString keptDoublesPath() const {
    QDirIterator files(dir_.filePath("home"), {"fiscal-test-doubles.json"},
                       QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
  }

  // The terminal the double paired, as its requests name it.
  qint64 pairedTerminalId() const {
    const auto requests = service_.requests();
    for (qsizetype i = requests.size() - 1; i >= 0; --i)
      if (requests[i].hasHeader("X-Terminal-Id"))
        return requests[i].header("X-Terminal-Id").toLongLong();
    return 0;
  }

  // The window as it stands on the screen.
  QRect windowRect(TerminalScreen& screen) const {
    return QRect(screen.windowOrigin(), screen.image().size());
  }

  // ---- The cloud fiscal dialogs of the orders page ----

  // The order whose row shows `label` (its display number), selected on the orders page.
  void showOrder(TerminalScreen& screen, const QString& label) {
    CLICK(screen, "shell-module-button-orders");
    AWAIT(screen, "orders-page");
    CLICK(screen, "order-row-label", "orders-list", label);
    AWAIT(screen, "order-detail");
  }

  // Taps `action` of the replacement dialog, confirms what it asks, and waits for the dialog to
  // offer `next`.
  void replacementStep(TerminalScreen& screen, const char* action, const char* confirmation,
                       const char* next) {
    CLICK(screen, action, "cloud-f3-actions");
    CLICK(screen, (QString::fromLatin1(confirmation) + "-confirm").toLatin1().constData());
    ASSERT_TRUE(screen.await({next, "cloud-f3-actions"}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }

  // ---- Two employees: a cashier's local sale, refund and unconfirmed hand-over ----

  // The double's cashier reads, fills, hands out and refunds her local orders in the workspace.
  void makeTheCashierSellInTheWorkspace() {
    for (const char* permission :
         {"order.read", "order.add_items", "order.update", "order.fulfill", "cashier.shift.read",
          "payment.refund", "bill.checkout", "offline_sync.upload"})
      service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                  QString::fromLatin1(permission), true);
  }

  // What the installation's grant allows and the menu it signs: one dish, for the local sale.
  void grantTheLocalSale(const QStringList& moreCapabilities = {}) {
    service_.setFiscalBusinessCapabilities(
        QStringList{"order.create", "order.add_items", "order.void_item", "order.cancel_unpaid",
                    "order.fulfill", "cashier.shift.open", "cashier.shift.close", "payment.create",
                    "payment.refund"} +
        moreCapabilities);
    ASSERT_TRUE(service_.setFiscalSignedMenuData(R"({"currency":"EUR","items":[{"menu_id":1,)"
                                                 R"("category_id":2,"menu_item_id":4,)"
                                                 R"("name":"Garlic prawns","unit_price_minor":850,)"
                                                 R"("tax_rate_basis_points":1000,)"
                                                 R"("currency":"EUR","item_type":"single",)"
                                                 R"("is_orderable":true,"is_sold_out":false,)"
                                                 R"("is_menu_available_now":true}]})"));
  }

  // The local sale's grant with a menu of two dishes: Garlic prawns and Patatas bravas.
  void grantTheLocalSaleOfTwoDishes() {
    ASSERT_NO_FATAL_FAILURE(grantTheLocalSale());
    const auto dish = [](int itemId, const char* name, int priceMinor) {
      return QStringLiteral(R"({"menu_id":1,"category_id":2,"menu_item_id":%1,"name":"%2",)"
                            R"("unit_price_minor":%3,"tax_rate_basis_points":1000,)"
                            R"("currency":"EUR","item_type":"single","is_orderable":true,)"
                            R"("is_sold_out":false,"is_menu_available_now":true})")
          .arg(itemId)
          .arg(QLatin1String(name))
          .arg(priceMinor);
    };
    ASSERT_TRUE(service_.setFiscalSignedMenuData(
        (QStringLiteral(R"({"currency":"EUR","items":[)") + dish(4, "Garlic prawns", 850) + u',' +
         dish(5, "Patatas bravas", 450) + QStringLiteral("]}"))
            .toUtf8()));
  }

  // Paired with the double's code, signed in as its cashier and switched to `language`.
  void pairAndSignInAsCashier(TerminalScreen& screen, const QString& language) {
    ASSERT_NO_FATAL_FAILURE(pairWithTheCode(screen));
    ASSERT_NO_FATAL_FAILURE(
        signInAs(screen, PosServiceDouble::kStaffNo, PosServiceDouble::kStaffPin));
    ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, language));
  }

  // Locked from the shell: the login page back.
  void signOut(TerminalScreen& screen) {
    ASSERT_TRUE(screen.clickUntil({"shell-lock-button"}, {"lock-dialog-confirm"}))
        << screen.reportText().toStdString();
    QTest::qWait(500);  // the dialog settled before its button is tapped
    ASSERT_TRUE(screen.clickUntil({"lock-dialog-confirm"}, {"pos-login-staff-number"}))
        << screen.reportText().toStdString();
    QTest::qWait(500);
  }

  void signInAs(TerminalScreen& screen, const char* staffNo, const char* pin) {
    AWAIT(screen, "pos-login-staff-number");
    ASSERT_TRUE(screen.type(QString::fromLatin1(staffNo)));
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(screen.type(QString::fromLatin1(pin)));
    ASSERT_TRUE(screen.key("Return"));
    AWAIT(screen, "shift-badge");
    QTest::qWait(500);
  }

  // The mouse wheel over a place, `steps` notches down (negative: up).
  void wheel(QPoint global, int steps) {
    QProcess tool;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", xvfb_.display());
    tool.setProcessEnvironment(env);
    tool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()),
                           "click", "--repeat", QString::number(std::abs(steps)), "--delay", "40",
                           steps > 0 ? "5" : "4"});
    tool.waitForFinished(10000);
    QTest::qWait(200);
  }

  // A control of a scrolled area, wheeled into `area`'s rectangle, whole inside the window: the
  // area is wheeled down while the control is not shown, then up.
  std::optional<ScreenControl> scrolledInto(TerminalScreen& screen, const ControlQuery& query,
                                            const ControlQuery& area, bool enabled = true) {
    const QRect window = windowRect(screen);
    for (int attempt = 0; attempt < 40; ++attempt) {
      const auto frame = screen.await(area);
      if (!frame) return std::nullopt;
      const QRect inside = frame->rect & window;
      const auto control =
          screen.await(query, attempt == 0 ? 5000 : 1000,
                       [&](const ScreenControl& c) { return !enabled || c.enabled; });
      if (control && inside.contains(control->rect)) return control;
      const bool up = control ? control->rect.top() < inside.top() + 8 : attempt >= 20;
      wheel(inside.center(), up ? -2 : 2);
    }
    return std::nullopt;
  }

  // Scrolled into `area` and tapped until `outcome` shows (none: tapped once).
  void tapWithin(TerminalScreen& screen, const ControlQuery& query, const ControlQuery& area,
                 const std::optional<ControlQuery>& outcome = std::nullopt) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto control = scrolledInto(screen, query, area);
      // A slow act shows its outcome after the wait, and its control may be gone by then.
      if (attempt > 0 && outcome && !screen.all(*outcome).isEmpty()) return;
      ASSERT_TRUE(control) << query.name.toStdString() << "\n" << screen.reportText().toStdString();
      ASSERT_TRUE(screen.clickAt(control->rect.center()));
      if (!outcome || screen.await(*outcome, 5000)) return;
    }
    FAIL() << query.name.toStdString() << " led nowhere\n" << screen.reportText().toStdString();
  }

  inline static const ControlQuery kWorkspaceCard{"pos-modal-card", "original-business-workspace"};

  // Takeaway chosen in the cashier workspace: the context the local menu is authorised for.
  void chooseTakeaway(TerminalScreen& screen) {
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-cashier"}, {"ticket-order-type-chip"}))
        << screen.reportText().toStdString();
    QTest::qWait(500);
    if (screen.all({"ticket-context-table"}).isEmpty()) return;
    CLICK(screen, "ticket-order-type-chip");
    ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
  }

  // The cashier module's entry of the local sales records, over takeaway.
  void openLocalWorkspace(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
    AWAIT(screen, "original-business-entry");
    ASSERT_TRUE(screen.clickUntil({"original-business-entry"}, {"original-business-workspace"}))
        << screen.reportText().toStdString();
  }

  void closeLocalWorkspace(TerminalScreen& screen) {
    CLICK(screen, "pos-dialog-close", "original-business-workspace");
    ASSERT_TRUE(screen.awaitGone({"original-business-workspace"}))
        << screen.reportText().toStdString();
  }

  // The cashier leaves and the supervisor, another employee, signs in; the service signs his
  // recovery authorizations at its own time.
  void signInTheSupervisor(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(signOut(screen));
    makeTheManagerASupervisor();
    service_.confirmCashRecoveryAtServiceTime(true);
    ASSERT_NO_FATAL_FAILURE(
        signInAs(screen, PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin));
  }

  // The local shift opened with `amount` counted, on the dialog's keypad.
  void openLocalShift(TerminalScreen& screen, const QString& amount) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-shift-open"}, kWorkspaceCard,
                                      ControlQuery{"original-shift-amount-dialog"}));
    CLICK(screen, "original-shift-amount", "original-shift-amount-dialog");
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, amount));
    CLICK(screen, "original-shift-confirm", "original-shift-amount-dialog");
    ASSERT_TRUE(screen.awaitGone({"original-shift-amount-dialog"}))
        << screen.reportText().toStdString();
    AWAIT(screen, "original-shift-close", "original-business-workspace");
  }

  // Garlic prawns from the authorised menu made an order, readied, picked up and paid in cash
  // in full; its number.
  QString sellInCash(TerminalScreen& screen) {
    QString no;
    [&] {
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-menu-*", "", "Garlic prawns"},
                                        kWorkspaceCard, ControlQuery{"item-spec-dialog"}));
      CLICK(screen, "item-spec-add", "item-spec-dialog");
      ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"})) << screen.reportText().toStdString();
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-order-create"}, kWorkspaceCard,
                                        ControlQuery{"original-order-card-*"}));
      const auto card = screen.await({"original-order-card-*"}, 30000);
      ASSERT_TRUE(card) << screen.reportText().toStdString();
      no = card->name.mid(QStringLiteral("original-order-card-").size());
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-ready-" + no}, kWorkspaceCard,
                                        ControlQuery{"original-pickup-" + no}));
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-pickup-" + no}, kWorkspaceCard,
                                        ControlQuery{"original-pickup-confirm"}));
      CLICK(screen, "original-pickup-confirm");
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cash-" + no}, kWorkspaceCard,
                                        ControlQuery{"original-cash-dialog"}));
      const auto due = screen.await({"cash-received-input", "original-cash-dialog"});
      ASSERT_TRUE(due) << screen.reportText().toStdString();
      // The first quick amount is the amount due.
      CLICK(screen, "cash-quick-*", "original-cash-dialog");
      ASSERT_TRUE(screen.await({"original-cash-confirm", "original-cash-dialog"}, 20000,
                               [](const ScreenControl& c) { return c.enabled; }))
          << screen.reportText().toStdString();
      CLICK(screen, "original-cash-confirm", "original-cash-dialog");
      ASSERT_TRUE(screen.awaitGone({"original-cash-dialog"}, 30000))
          << screen.reportText().toStdString();
      // A card of several lines may hold its refund below the column's fold.
      ASSERT_TRUE(scrolledInto(screen, {"original-refund-" + no}, kWorkspaceCard))
          << screen.reportText().toStdString();
    }();
    return HasFatalFailure() ? QString() : no;
  }

  // The receipt printed after the listener kept `before` receipts, as the independent decoder
  // reads it: the simplified invoice of `totalMinor`.
  void expectSimplifiedInvoice(TerminalScreen& screen, qsizetype before, qint64 totalMinor) {
    ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() > before; }, 30000))
        << requestLog().toStdString() << screen.errors().toStdString();
    const QString receipt = decoded(jobsOf("receipt").last());
    EXPECT_TRUE(receipt.contains(QStringLiteral("|Factura simplificada (F2)|")))
        << receipt.toStdString();
    const QString total = QStringLiteral("%1,%2 EUR")
                              .arg(totalMinor / 100)
                              .arg(totalMinor % 100, 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(receipt.contains(QRegularExpression(
        QStringLiteral("\\|TOTAL +") + QRegularExpression::escape(total) + QStringLiteral("\\|"))))
        << receipt.toStdString();
  }

  // The whole order refunded for a reason; its hand-over of cash started and the dialog left
  // with the outcome unknown.
  void refundAndStartHandingBack(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-refund-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-refund-dialog"}));
    const ControlQuery refundCard{"pos-modal-card", "original-refund-dialog"};
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-refund-line-*", "original-refund-dialog"}, refundCard));
    ASSERT_NO_FATAL_FAILURE(
        typeInto(screen, {"original-refund-reason", "original-refund-dialog"}, "Cold prawns"));
    ASSERT_TRUE(
        scrolledInto(screen, {"original-refund-confirm", "original-refund-dialog"}, refundCard))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-refund-confirm", "original-refund-dialog"},
                                      refundCard, ControlQuery{"original-cash-delivery-dialog"}));
    const ControlQuery deliveryCard{"pos-modal-card", "original-cash-delivery-dialog"};
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-cash-delivery-begin", "original-cash-delivery-dialog"},
                  deliveryCard, ControlQuery{"original-cash-delivery-attestation"}));
    CLICK(screen, "original-cash-delivery-close", "original-cash-delivery-dialog");
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-dialog"}))
        << screen.reportText().toStdString();
  }

  // ---- The supervisor's reconciliation dialog ----

  inline static const ControlQuery kReconciliationCard{"pos-modal-card",
                                                       "supervisor-cash-delivery-dialog"};

  // The dialog's card and its close lie inside the window.
  void expectReconciliationInWindow(TerminalScreen& screen) {
    const QRect window = windowRect(screen);
    const auto card = screen.await(kReconciliationCard);
    ASSERT_TRUE(card) << screen.reportText().toStdString();
    EXPECT_TRUE(window.contains(card->rect)) << screen.reportText().toStdString();
    const auto close = screen.await({"supervisor-cash-delivery-close"});
    ASSERT_TRUE(close) << screen.reportText().toStdString();
    EXPECT_TRUE(card->rect.contains(close->rect));
  }

  // A control of the dialog (holding `textPart`) wheeled into its card.
  void seeInReconciliation(TerminalScreen& screen, const QString& name,
                           const QString& textPart = {}, bool enabled = false) {
    ASSERT_TRUE(scrolledInto(screen, {name, "supervisor-cash-delivery-dialog", textPart},
                             kReconciliationCard, enabled))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
  }

  // A control of the dialog wheeled into its card and tapped.
  void tapInReconciliation(TerminalScreen& screen, const QString& name,
                           const QString& textPart = {}) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {name, "supervisor-cash-delivery-dialog", textPart},
                                      kReconciliationCard));
  }

  // The supervisor asks for the service's signed authorization of the selected delivery; once it
  // came, the dialog asks for the reason.
  void obtainTheRecoveryAuthorization(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-authorize"));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return service_.actedCount("/v2/pos/cash-delivery-recovery-authorizations") == 1; },
        30000))
        << requestLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-reason", {}, true));
  }

  // The supervisor's attestation ticked on its box (a check box takes no tap beside its text)
  // until the confirmation is offered: a tap while the dialog redraws is lost.
  void attestInReconciliation(TerminalScreen& screen) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto box = scrolledInto(
          screen, {"supervisor-recovery-attestation", "supervisor-cash-delivery-dialog"},
          kReconciliationCard);
      ASSERT_TRUE(box) << screen.reportText().toStdString();
      ASSERT_TRUE(screen.clickAt(QPoint(box->rect.left() + 10, box->rect.center().y())));
      QTest::qWait(500);
      const auto confirm =
          scrolledInto(screen, {"supervisor-recovery-confirm", "supervisor-cash-delivery-dialog"},
                       kReconciliationCard, false);
      ASSERT_TRUE(confirm) << screen.reportText().toStdString();
      if (confirm->enabled) break;
    }
    ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-confirm", {}, true));
  }

  // The requests of `method` since the `from`th whose path ends so.
  QList<PosDoubleRequest> sentTo(qsizetype from, const char* method, const QString& ending) const {
    QList<PosDoubleRequest> found;
    const auto requests = service_.requests();
    for (qsizetype i = from; i < requests.size(); ++i)
      if (requests[i].method == method && requests[i].path.endsWith(ending)) found << requests[i];
    return found;
  }

  // ---- A day in the local sales workspace, step by step in taps ----

  // What the terminal asked the double to do since the last look, its session's own traffic
  // (sign-in, live updates, print claims) apart: "<method> <path>".
  QStringList sentSinceLastLook() {
    static const QStringList kSession = {"/v2/pos/login", "/v2/pos/realtime-tokens",
                                         "/v2/pos/print-jobs/claim"};
    QStringList sent;
    const auto requests = service_.requests();
    for (qsizetype i = seenRequests_; i < requests.size(); ++i)
      if (requests[i].method != "GET" && !kSession.contains(requests[i].path))
        sent << QString::fromLatin1(requests[i].method) + u' ' + requests[i].path;
    seenRequests_ = requests.size();
    return sent;
  }
  qsizetype seenRequests_ = 0;

  void registerAndOpenTheShift(std::unique_ptr<TerminalScreen>& terminal,
                               const QStringList& moreCapabilities = {}, bool twoDishes = false) {
    makeTheCashierSellInTheWorkspace();
    service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                QStringLiteral("order.void_item"), true);
    if (twoDishes) {
      ASSERT_NO_FATAL_FAILURE(grantTheLocalSaleOfTwoDishes());
    } else {
      ASSERT_NO_FATAL_FAILURE(grantTheLocalSale(moreCapabilities));
    }
    service_.routeDemoReceipts();
    service_.nameInstallationInFiscalSystemIdentity();
    terminal = startTerminal();
    ASSERT_TRUE(terminal);
    TerminalScreen& screen = *terminal;
    ASSERT_NO_FATAL_FAILURE(pairAndSignInAsCashier(screen, QStringLiteral("English")));
    ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
    ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen));
    sentSinceLastLook();
    ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "100"));
  }

  // A new order of `units` Garlic prawns from the authorised menu; its number.
  QString newOrder(TerminalScreen& screen, int units = 1) {
    return newOrderOf(screen, QStringList(units, QStringLiteral("Garlic prawns")));
  }
  // A new order of one unit of each dish named, one line each; its number.
  QString newOrderOf(TerminalScreen& screen, const QStringList& dishes) {
    const QSet<QString> before = cardNumbers(screen);
    QString no;
    [&] {
      for (const QString& dish : dishes) {
        ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-menu-*", "", dish}, kWorkspaceCard,
                                          ControlQuery{"item-spec-dialog"}));
        CLICK(screen, "item-spec-add", "item-spec-dialog");
        ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"})) << screen.reportText().toStdString();
      }
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-order-create"}, kWorkspaceCard));
      ASSERT_TRUE(
          pos::test::waitUntil([&] { return cardNumbers(screen).size() > before.size(); }, 30000))
          << screen.reportText().toStdString();
      const QSet<QString> added = cardNumbers(screen) - before;
      ASSERT_EQ(added.size(), 1);
      no = *added.begin();
    }();
    return no;
  }
  QSet<QString> cardNumbers(TerminalScreen& screen) const {
    QSet<QString> numbers;
    for (const ScreenControl& card : screen.all({"original-order-card-*"}))
      numbers.insert(card.name.mid(QStringLiteral("original-order-card-").size()));
    return numbers;
  }

  // The dialog's reason typed and its confirm tapped once enabled, the dialog gone then.
  void confirmWithReason(TerminalScreen& screen, const QString& dialog, const QString& prefix,
                         const char* reason) {
    ASSERT_NO_FATAL_FAILURE(typeInto(screen, {prefix + "-reason", dialog}, reason));
    ASSERT_TRUE(screen.await({prefix + "-confirm", dialog}, 20000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    CLICK(screen, prefix + "-confirm", dialog);
    ASSERT_TRUE(screen.awaitGone({dialog}, 30000)) << screen.reportText().toStdString();
  }

  // The order's cash dialog opened and the amount due tendered: the first quick amount.
  void tenderTheAmountDue(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cash-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-cash-dialog"}));
    CLICK(screen, "cash-quick-*", "original-cash-dialog");
  }

  // The order readied and picked up, its pick-up confirmed.
  void pickUp(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-ready-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-pickup-" + no}));
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-pickup-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-pickup-confirm"}));
    CLICK(screen, "original-pickup-confirm");
    ASSERT_TRUE(screen.awaitGone({"original-pickup-confirm"})) << screen.reportText().toStdString();
  }

  // The workspace's cash dialog confirmed once its confirm is enabled.
  void confirmCash(TerminalScreen& screen, bool awaitGone = true) {
    ASSERT_TRUE(screen.await({"original-cash-confirm", "original-cash-dialog"}, 20000,
                             [](const ScreenControl& c) { return c.enabled; }))
        << screen.reportText().toStdString();
    CLICK(screen, "original-cash-confirm", "original-cash-dialog");
    if (!awaitGone) return;
    ASSERT_TRUE(screen.awaitGone({"original-cash-dialog"}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
  }

  // A second order prepaid with an advance of 2.00 paid with 5; its number.
  QString prepayAnOrder(TerminalScreen& screen) {
    QString no;
    [&] {
      no = newOrder(screen);
      ASSERT_FALSE(no.isEmpty());
      ASSERT_NO_FATAL_FAILURE(payAnAdvance(screen, no, "2", "2.00"));
    }();
    return HasFatalFailure() ? QString() : no;
  }
  // An advance of `amount` on the order paid with 5; the order's advances then total `paid`.
  void payAnAdvance(TerminalScreen& screen, const QString& no, const char* amount, const char* paid,
                    const QString& tendered = QStringLiteral("5")) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cash-prepayment-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-cash-dialog"}));
    CLICK(screen, "original-prepayment-amount", "original-cash-dialog");
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, amount));
    for (const QChar digit : tendered)
      CLICK(screen, QStringLiteral("cash-key-") + digit, "original-cash-dialog");
    ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
    AWAIT(screen, "original-advance-paid-" + no, "original-business-workspace", paid);
  }

  // The prepaid order ready, picked up and settled with what the advance left, paid exactly.
  void settleFinally(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(pickUp(screen, no));
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-final-prepayment-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-cash-dialog"}));
    // The settlement's details are saved before its cash is taken.
    CLICK(screen, "original-final-prepare", "original-cash-dialog");
    ASSERT_TRUE(screen.awaitGone({"original-final-prepare", "original-cash-dialog"}, 30000))
        << screen.reportText().toStdString();
    AWAIT(screen, "original-cash-amount", "original-cash-dialog", "6.50");
    CLICK(screen, "cash-quick-*", "original-cash-dialog");
    ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  }

  // The open delivery dialog closed; a tap while it redraws is lost.
  void closeDelivery(TerminalScreen& screen) {
    const QString dialog = QStringLiteral("original-cash-delivery-dialog");
    for (int attempt = 0; attempt < 3 && !screen.all({dialog}).isEmpty(); ++attempt) {
      QTest::qWait(500);
      CLICK(screen, "original-cash-delivery-close", dialog);
      screen.awaitGone({dialog}, 5000);
    }
    ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
  }

  // The refund's cash delivery opened from its card, started, attested and confirmed.
  void handTheRefundBack(TerminalScreen& screen, const QString& opener = QStringLiteral(
                                                     "original-cash-delivery-refund-*")) {
    const QString dialog = QStringLiteral("original-cash-delivery-dialog");
    const ControlQuery card{"pos-modal-card", dialog};
    // A workspace still reading its records after a start closes a dialog opened meanwhile, or
    // offers its delivery only once read: opened again until it can be started.
    bool offered = false;
    for (int attempt = 0; attempt < 3 && !offered; ++attempt) {
      if (screen.all({dialog}).isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {opener}, kWorkspaceCard, ControlQuery{dialog}));
      }
      offered = scrolledInto(screen, {"original-cash-delivery-begin", dialog}, card).has_value();
      if (!offered && !screen.all({dialog}).isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
      }
    }
    ASSERT_TRUE(offered) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cash-delivery-begin", dialog}, card,
                                      ControlQuery{"original-cash-delivery-attestation"}));
    CLICK(screen, "original-cash-delivery-attestation", dialog);
    ASSERT_TRUE(screen.await({"original-cash-delivery-confirm", dialog}, 10000,
                             [](const ScreenControl& c) { return c.enabled; }))
        << screen.reportText().toStdString();
    CLICK(screen, "original-cash-delivery-confirm", dialog);
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-confirm", dialog}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeDelivery(screen));
  }

  // The shift closed with the 108.50 the drawer holds.
  void closeTheShift(TerminalScreen& screen, const char* counted = "108.5",
                     const char* shown = "108.50") {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-shift-close"}, kWorkspaceCard,
                                      ControlQuery{"original-shift-amount-dialog"}));
    CLICK(screen, "original-shift-amount", "original-shift-amount-dialog");
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, counted));
    CLICK(screen, "original-shift-confirm", "original-shift-amount-dialog");
    ASSERT_TRUE(screen.awaitGone({"original-shift-amount-dialog"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(scrolledInto(screen, {"original-shift-line"}, kWorkspaceCard))
        << screen.reportText().toStdString();
    AWAIT(screen, "original-shift-line", "original-business-workspace", shown);
  }

  // A prepaid order of the menu's two dishes reduced by its first: the dish dropped for a reason
  // and the reduction's refund of its share recorded; the refund's operation key.
  QString reduceByTheFirstDish(TerminalScreen& screen, const QString& no) {
    QString legKey;
    [&] {
      const QString dialog = QStringLiteral("original-void-dialog");
      ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-prepaid-reduction-" + no},
                                        kWorkspaceCard, ControlQuery{dialog}));
      // Only the first line is offered, by its dish's name.
      ASSERT_EQ(screen.all({"original-void-qty-*", dialog}).size(), 1);
      const QList<ScreenControl> offered = screen.all({"original-void-line-*", dialog});
      ASSERT_EQ(offered.size(), 1);
      EXPECT_EQ(offered.front().text.toStdString(), "Garlic prawns · 1");
      shoot(screen, "10-reduction-asked");
      CLICK(screen, "original-void-qty-*", dialog);
      ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "1"));
      ASSERT_NO_FATAL_FAILURE(
          confirmWithReason(screen, dialog, "original-void", "Prawns sold out"));
      // Prepared, the reduction asks for its refund of the dish's 8.50.
      ASSERT_TRUE(screen.await({"*", "original-prepaid-refund", "8.50"}, 30000))
          << screen.reportText().toStdString() << screen.errors().toStdString();
      shoot(screen, "11-reduction-refund");
      CLICK(screen, "original-prepaid-refund-confirm");
      ASSERT_TRUE(screen.awaitGone({"original-prepaid-refund"}, 30000))
          << screen.reportText().toStdString();
      const auto leg = screen.await({"original-refund-amounts-*"}, 30000);
      ASSERT_TRUE(leg) << screen.reportText().toStdString();
      legKey = leg->name.mid(QStringLiteral("original-refund-amounts-").size());
    }();
    return HasFatalFailure() ? QString() : legKey;
  }

  // The order picked up and settled at zero balance: what was paid covers what is left.
  void settleAtZero(TerminalScreen& screen, const QString& no) {
    ASSERT_NO_FATAL_FAILURE(pickUp(screen, no));
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-final-prepayment-" + no}, kWorkspaceCard,
                                      ControlQuery{"original-final-zero-confirm"}));
    shoot(screen, "14-zero-settlement");
    CLICK(screen, "original-final-zero-confirm");
    ASSERT_TRUE(screen.awaitGone({"original-final-zero"}, 30000))
        << screen.reportText().toStdString();
  }

  // The signed-in employee's own grant, asked for in the fiscal setup of the registered terminal,
  // for the takeaway menu.
  void authorizeTheSignedInEmployee(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    ASSERT_NO_FATAL_FAILURE(awaitSteady(screen, {"profile-toolbar-fiscal-setup"}));
    CLICK(screen, "profile-toolbar-fiscal-setup");
    const QString dialog = QStringLiteral("fiscal-setup-dialog");
    AWAIT(screen, "fiscal-setup-check", dialog);
    CLICK(screen, "fiscal-setup-check", dialog);
    AWAIT(screen, "fiscal-setup-registration", dialog, "B12345678 · T1");
    CLICK(screen, "fiscal-setup-authorize", dialog);
    ASSERT_TRUE(
        screen.await({"fiscal-setup-status", dialog, "Test authorization confirmed"}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString();
    shoot(screen, "second-cashier-authorized");
    CLICK(screen, "fiscal-setup-close", dialog);
    ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
  }

  // The workspace closed and the cashier signed out; the manager signs in on the same till and
  // is granted his own authority for the takeaway menu. He sells as she does; the setup of his
  // grant asks for a supervisor's permissions.
  void theSecondCashierSignsInUnderHisOwnGrant(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(signOut(screen));
    for (const char* permission : {"order.add_items", "order.update", "order.fulfill"})
      service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                                  QString::fromLatin1(permission), true);
    makeTheManagerASupervisor();
    ASSERT_NO_FATAL_FAILURE(
        signInAs(screen, PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin));
    ASSERT_NO_FATAL_FAILURE(authorizeTheSignedInEmployee(screen));
  }

  // The hand-over asked for shown released to the cloud.
  void awaitTheHandoverReleased(TerminalScreen& screen) {
    ASSERT_TRUE(scrolledInto(
        screen, {"original-handover-status", "", "These orders are now managed in the cloud."},
        kWorkspaceCard, false))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }
};

}  // namespace pos::road
