// A paired, locked terminal over real stores and the service double, for the login tests.
#pragma once

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_login_environment.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The double's staff member.
inline const QString kNo = QString::fromLatin1(PosServiceDouble::kStaffNo);
inline const QString kPin = QString::fromLatin1(PosServiceDouble::kStaffPin);

// A login environment whose package reports this version and build.
inline DefaultPOSLoginEnvironmentOptions packageInfoOptions(QString version, QString build) {
  // The lambda below copies both strings, so the options can outlive the arguments.
  DefaultPOSLoginEnvironmentOptions options;
  options.packageInfo = [version, build] { return std::pair<QString, QString>{version, build}; };
  return options;
}

// Test doubles record synchronously and hand back a finished task: GCC 12 mishandles
// by-value parameters of coroutine lambdas.
inline QCoro::Task<> done() { co_return; }

// Calls `real`, then `after` with its answer.
inline QCoro::Task<nlohmann::ordered_json> callThen(
    PosStaffAuthenticator real, PosStaffAuthentication request,
    pos::test::TestFunction<void(const nlohmann::ordered_json&)> after) {
  // The hook runs after the real answer has arrived but before the caller sees it, which lets a
  // test change state in between. If the real call throws, the hook does not run.
  nlohmann::ordered_json answer = co_await real(request);
  if (after) after(answer);
  co_return answer;
}

// Same order as callThen(), but the hook is not given the answer.
inline QCoro::Task<nlohmann::ordered_json> fetchThen(POSPrinterConfigurationFetch real,
                                                     POSPrinterFetch request,
                                                     pos::test::TestFunction<void()> after) {
  nlohmann::ordered_json answer = co_await real(request);
  if (after) after();
  co_return answer;
}

// The revocation side of the logout controller, as far as login uses it.
struct HeldSessions {
  // Both lists keep the order in which the controller called the hooks.
  QList<PosSessionCredentials> held;
  QList<PosSessionCredentials> detached;
  int storageIssues = 0;
};

// Construction saves a pairing without staff, runs `before` on the home, then starts the
// controller. `before` is thus the place to alter saved state ahead of the restore. The recorders
// capture `this`, so the object must stay at its address while the controller lives.
struct LockedTerminal {
  explicit LockedTerminal(pos::test::TestFunction<void(PosStaffLoginOptions&)> adjust = {},
                          pos::test::TestFunction<void(SessionHome&)> before = {}) {
    home.savePairing(false);
    if (before) before(home);
    start(std::move(adjust));
  }

  // May be called again to imitate a restart: the controller is replaced over the same stores,
  // while revocations keeps what was recorded before.
  void start(pos::test::TestFunction<void(PosStaffLoginOptions&)> adjust = {}) {
    auto options = home.options();
    // The hooks have to be in the options before these are moved into the controller.
    PosSessionController::installLoginHooks(options.hooks);
    controller = std::make_unique<PosSessionController>(std::move(options));
    PosStaffLoginOptions login;
    login.holdSession = [this](PosSessionController&, PosSessionCredentials s) {
      // Recorded at the moment of the call, before the returned task is awaited.
      revocations.held.append(s);
      return done();
    };
    login.recordDetachedSession = [this](PosSessionCredentials s) {
      revocations.detached.append(s);
      return done();
    };
    login.localStorageIssue = [this](PosSessionController&) { ++revocations.storageIssues; };
    login.retryDelay = std::chrono::milliseconds(250);
    // Runs after the defaults are set, so a test can replace a recorder or the retry delay.
    if (adjust) adjust(login);
    // Handed over before build(), so the login options are in place when the restore starts.
    controller->setStaffLoginOptions(std::move(login));
    controller->build();
    SessionHome::settle(*controller);
  }

  const PosSessionState& state() const { return controller->state(); }

  // Returns once the login task has finished; the outcome is read from state() or the stores.
  void login(const QString& id, PosLoginMethod method, const QString& secret, bool remember = false,
             const QString& lang = "en") {
    awaitTask(controller->login(lang, id, method, secret, remember));
  }

  // This and the two readers below ask the stores, not the controller, so they show what was
  // actually saved.
  std::optional<QString> pref(const char* name) {
    return awaitTask(home.prefs->getString(pos_session_keys::pref(name)));
  }
  std::optional<bool> prefBool(const char* name) {
    return awaitTask(home.prefs->getBool(pos_session_keys::pref(name)));
  }
  std::optional<QString> secret(const char* name) {
    return awaitTask(home.platformSecrets->read(pos_session_keys::secure(name)));
  }

  // The controller is declared last and destroyed first, while the home and the recorders it uses
  // still exist.
  SessionHome home;
  HeldSessions revocations;
  std::unique_ptr<PosSessionController> controller;
};

// The login answer of the double for one staff member, with the given restaurants.
inline QByteArray loginAnswer(const nlohmann::ordered_json& extra) {
  // The permissions mix a string with the number 7, so the code under test also meets an entry of
  // the wrong type.
  nlohmann::ordered_json answer = {
      {"staff_session_token", "staff-session-scripted"},
      {"staff", {{"display_name", "Ana"}, {"staff_no", std::string(PosServiceDouble::kStaffNo)}}},
      {"permissions", nlohmann::ordered_json::array({"bill.checkout", 7})},
      {"terminal",
       {{"id", PosServiceDouble::kTerminalId},
        {"restaurant_id", PosServiceDouble::kRestaurantId},
        {"restaurant_name", "Quorvane Demo"}}}};
  // Replaces whole top-level keys without merging: an extra "terminal" holding only an id drops
  // the restaurant fields above. A null `extra` changes nothing.
  for (auto it = extra.begin(); it != extra.end(); ++it) answer[it.key()] = it.value();
  return QByteArray::fromStdString(answer.dump());
}

}  // namespace pos::test
