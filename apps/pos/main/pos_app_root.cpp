#include "apps/pos/main/pos_app_root.h"

#include <QCoroTask>
#include <QStackedLayout>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/auth/presentation/pos_handoff_gate.h"
#include "apps/pos/features/auth/presentation/pos_login_page.h"
#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "apps/pos/features/auth/presentation/terminal_activation_page.h"
#include "apps/pos/main/pos_loading_screen.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/printing/pos_printer_settings_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {

namespace {

QCoro::Task<> storeLanguage(QString langCode) {
  try {
    co_await posPreferencesStoreProvider()->setString(
        QString::fromLatin1(pos_session_keys::kLanguagePreference), langCode);
  } catch (...) {
    // The choice still applies for this run.
  }
}

}  // namespace

PosAppRoot::PosAppRoot(PosAppEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), pages_(new QStackedLayout(this)) {
  setObjectName("pos-app-root");
  setAutoFillBackground(true);
  try {
    PosSessionControllerOptions options;
    options.preferences = posPreferencesStoreProvider();
    options.secrets = posSecretStoreProvider();
    PosSessionController::installLoginHooks(options.hooks);
    session_ = new PosSessionController(std::move(options), this);
    session_->attachLogout(
        posCreateLogoutController(posLocalDatabaseProvider(), openRecoveryCipher()));
    PosStaffLoginOptions login;
    login.printerSettings = std::make_shared<NetworkESCPOSPrinterSettingsStore>(
        posPreferencesStoreProvider(), posFiscalPrinterIdentityProvider());
    session_->setStaffLoginOptions(PosSessionController::withLogoutJournal(std::move(login)));
    session_->setLocalStorageIssueReporter([session = session_](bool issue) {
      if (POSLogoutController* logout = session->logoutController())
        logout->localStorageIssue(issue);
    });
    session_->build();
  } catch (const PosError&) {
    // Without its stores the terminal cannot know its identity; it stays on the loading screen.
    delete session_;
    session_ = nullptr;
    pages_->addWidget(new PosLoadingScreen(this));
    return;
  }
  // The activation and login pages plug into the gate's pages when they exist.
  PosSessionGatePages pages;
  pages.activationPage = [this](const QString& langCode, std::function<void(QString)> setLanguage) {
    return new TerminalActivationPage(session_, langCode, std::move(setLanguage));
  };
  pages.loginPage = [this](const QString& langCode, std::function<void(QString)> setLanguage) {
    PosLoginPageOptions options;
    options.controller = session_;
    options.unpair = [this](QString sessionScope, QString langCode) {
      return session_->unpair(std::move(sessionScope), std::move(langCode));
    };
    options.logoutBanner = [this](const QString& langCode) -> QWidget* {
      return new POSLogoutStatusBanner(session_, langCode);
    };
    return new PosLoginPage(langCode, std::move(setLanguage), std::move(options));
  };
  gate_ = new SessionGate(
      session_,
      [this] { return chosenLanguage_.isEmpty() ? session_->language() : chosenLanguage_; },
      [this](QString langCode) { setLanguage(langCode); }, std::move(pages), this);
  pages_->addWidget(new PosHandoffGate(session_, gate_, this));
}

void PosAppRoot::setLanguage(const QString& langCode) {
  chosenLanguage_ = normalizePOSLocale(langCode);
  storeLanguage(chosenLanguage_);
  if (gate_) gate_->refresh();
}

}  // namespace pos
