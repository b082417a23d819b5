// A signed-in terminal (service double, real preferences, queue and realtime controller) with
// the settings dialog's environment built over it, and helpers to drive the dialog.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/appearance/application/theme_controller.h"
#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/appearance_panes.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/data/default_pos_update_gateway.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {

// The reader a SettingsTerminal starts with. A test that needs another one swaps
// SettingsTerminal::versionReader and puts this one back.
inline std::pair<QString, QString> installedVersion() {
  return {QStringLiteral("1.4.2"), QString()};
}

// The update of a desktop terminal running `version`: a check sends nothing.
inline std::unique_ptr<DefaultPosUpdateController> desktopUpdate(
    std::function<std::pair<QString, QString>()> version,
    std::shared_ptr<POSPreferencesStore> preferences) {
  PosUpdateControllerOptions options;
  options.gateway = std::make_shared<DefaultPOSUpdateGateway>(nullptr, POSUpdateTrust::compiledIn(),
                                                              nullptr, std::move(version));
  options.preferences = std::move(preferences);
  options.platform = POSRuntimePlatform::windows;
  return std::make_unique<DefaultPosUpdateController>(std::move(options));
}

// Members are destroyed in reverse order, so the window goes before update, theme and t, whose raw
// pointers environment() hands out. Keep t first: the constructor body builds theme and update on
// its preferences.
struct SettingsTerminal {
  explicit SettingsTerminal(RealtimeSetup setup = {}) : t(std::move(setup)) {
    theme = std::make_unique<ThemeController>(t.home.prefs);
    // versionReader is copied into the controller here. Changing the static later does not reach
    // this terminal until update is built anew.
    update = desktopUpdate(versionReader, t.home.prefs);
  }

  // The result holds raw pointers and lambdas that capture this, so it must not outlive the
  // terminal. lang is read now; the health sources are lambdas read at each run.
  AppearanceDialogEnvironment environment() {
    AppearanceDialogEnvironment e;
    e.langCode = lang;
    e.theme = theme.get();
    e.realtime = t.controller.get();
    e.preferences = t.home.prefs;
    PosSessionController* session = t.session.get();
    // A factory: each call builds a service with the restaurant and client the session has at that
    // moment.
    e.receiptService = [session, this]() -> POSReceiptSettingsService {
      return POSReceiptSettingsService(session->state().restaurantId, receiptClient(),
                                       [this](const QString& scope) {
                                         // The scope is noted before the session handles it, so a
                                         // test can see which scopes were reported.
                                         unauthorized.append(scope);
                                         t.session->handleUnauthorized(scope);
                                       });
    };
    e.health.client = [session] { return session->apiClient(); };
    e.health.realtimeConnected = [this] { return t.state().connected; };
    auto prefs = t.home.prefs;
    // Loaded from the store on each run, so printers saved after the environment was built still
    // count.
    e.health.printerSettings = [prefs] { return NetworkESCPOSPrinterSettings::load(prefs); };
    POSLocalQueueSummaryProvider* summary = &t.queue->summary();
    e.health.queueSummary = [summary] {
      // Dropped before reading so that the figure is not an earlier one: tests also change row
      // statuses by plain SQL.
      summary->invalidate();
      return summary->read();
    };
    e.health.update = update.get();
    e.update = update.get();
    return e;
  }

  // The session's client with keys made the way the terminal makes them, one per call.
  std::shared_ptr<const PosApiClient> receiptClient() {
    std::shared_ptr<const PosApiClient> session = t.session->apiClient();
    // Without a session client there are no tokens to copy, so the caller gets null.
    if (!session) return nullptr;
    PosApiClientOptions options;
    options.keyFactory = [](const QString& op) { return createPosIdempotencyKey(op); };
    return std::make_shared<PosApiClient>(
        PosApiClient::forBaseUrl(session->baseUrl(), session->terminalId(),
                                 session->terminalToken(), session->staffSessionToken(), options));
  }

  // The dialog over a 1280 x 720 window of the given skin.
  AppearanceDialog* open(bool onPrinting = false) {
    // A second open() replaces, and so destroys, the window of the first.
    window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    // The skin goes on before show(), so the first paint already has it.
    applyPOSTheme(window.get(), buildPOSTheme(theme->state().previewThemeKey));
    window->show();
    auto* dialog = showAppearanceDialog(window.get(), environment(), onPrinting);
    [[maybe_unused]] const bool shown = QTest::qWaitForWindowExposed(dialog);
    QCoreApplication::processEvents();
    return dialog;
  }

  // Searches the whole tree below root by object name and returns null when no T has that name.
  template <typename T>
  static T* find(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
  }

  // Shared by all terminals of the process, so a test that replaces it must restore it before
  // another terminal is built.
  static std::function<std::pair<QString, QString>()> versionReader;
  RealtimeTerminal t;
  QString lang = QStringLiteral("en");
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<DefaultPosUpdateController> update;
  std::unique_ptr<QWidget> window;
  QStringList unauthorized;
};

inline std::function<std::pair<QString, QString>()> SettingsTerminal::versionReader =
    installedVersion;

// A null widget records a fatal failure, but ASSERT_NE only leaves this function: the calling test
// runs on.
inline void click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

}  // namespace pos::test
