// Staff login against the service double: input checks, the error table, the one retry,
// a late answer's session, the commit and the printer refresh that follows it.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::kNo;
using test::kPin;
using test::LockedTerminal;
using test::loginAnswer;

using test::en;

// Drives the staff login of a paired, locked terminal and checks the state it leaves in three
// places: the controller, the preferences and secrets, and the requests the service double has
// seen. A login passes through input checks, a check of the stored identity, the request, the
// commit of the session and then a printer refresh; the tests stop it at each of these points.
// Faults are scripted on the double, or the authenticator and printer fetch are wrapped through
// the login options so that something can happen while an answer is on its way. Options are fixed
// when the terminal is built, so wrappers reach it later through a pointer.
int loginRequests(LockedTerminal& t) { return t.home.service.requestsTo("/v2/pos/login").size(); }

TEST(StaffLogin, PinLoginSignsInAndCommitsTheStaffSession) {
  LockedTerminal t;
  ASSERT_EQ(t.state().phase, PosSessionPhase::locked);
  t.login(kNo, PosLoginMethod::pin, kPin);
  EXPECT_EQ(t.state().phase, PosSessionPhase::authenticated);
  EXPECT_FALSE(t.state().busy);
  EXPECT_TRUE(t.state().error.isEmpty());
  EXPECT_EQ(t.state().staffNo, kNo);
  EXPECT_EQ(t.state().restaurantName, "Quorvane Demo");
  // Compared with false and not merely tested for being falsy: the value has to be present, since
  // an absent entry would not equal false.
  EXPECT_EQ(t.prefBool("staff_locked"), false);
  EXPECT_EQ(t.pref("login_id"), kNo);
  EXPECT_EQ(t.prefBool("remember_password"), false);
  // The token is stored with the secrets, and the controller must hand out the same value. The
  // preferences hold just the time at which it expires.
  const auto token = t.secret("staff_session_token");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->startsWith("staff-session-"));
  EXPECT_EQ(t.controller->staffSessionToken(), *token);
  EXPECT_FALSE(t.pref("staff_session_token"));  // never in the clear
  EXPECT_TRUE(t.pref("staff_session_expires_at"));
  EXPECT_FALSE(t.pref("terminal_selection_pending_v1"));
  const auto body = ordered_json::parse(t.home.service.requestsTo("/v2/pos/login").last().body);
  EXPECT_EQ(body["pin"], "123456");
  EXPECT_EQ(body["device_label"], "pos-kestrin");
  // A client of the new session reaches staff endpoints.
  auto client = t.controller->apiClient();
  ASSERT_TRUE(client);
  EXPECT_NO_THROW(test::awaitTask(client->getProfile()));
}

TEST(StaffLogin, InputChecksStopBeforeTheService) {
  struct Case {
    PosLoginMethod method;
    const char* id;
    const char* secret;
    PosLoginText error;
  };
  // A PIN is exactly six digits, so five, seven or a letter among them are refused. A blank login
  // id gives the same text as a bad secret; the login method picks the text, not the field at
  // fault. A password of spaces counts as missing.
  for (const Case& c :
       {Case{PosLoginMethod::pin, "S001", "12345", PosLoginText::pinRequired},
        Case{PosLoginMethod::pin, "S001", "12345a", PosLoginText::pinRequired},
        Case{PosLoginMethod::pin, "S001", "1234567", PosLoginText::pinRequired},
        Case{PosLoginMethod::pin, "  ", "123456", PosLoginText::pinRequired},
        Case{PosLoginMethod::password, "ana", "   ", PosLoginText::passwordRequired},
        Case{PosLoginMethod::password, "", "secret", PosLoginText::passwordRequired}}) {
    // A fresh terminal for each case, so that an error or a request left by one case cannot
    // satisfy the next.
    LockedTerminal t;
    t.login(c.id, c.method, c.secret);
    SCOPED_TRACE(c.secret);
    EXPECT_EQ(t.state().error, en(c.error));
    EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
    EXPECT_FALSE(t.state().busy);
    EXPECT_EQ(loginRequests(t), 0);
    EXPECT_EQ(t.pref("login_id"), "cashier@example.com");  // as paired, not rewritten
  }
}

TEST(StaffLogin, PinIsSentTrimmedAndPasswordAsTyped) {
  LockedTerminal t;
  // The six digits remain once the spaces are cut off, so this signs in. A PIN check that ran
  // before the trimming would refuse it.
  t.login(kNo, PosLoginMethod::pin, "  123456 ");
  EXPECT_EQ(t.state().phase, PosSessionPhase::authenticated);
  LockedTerminal p;
  // Spaces may be part of a password, so they are kept. The service then sees a different password
  // from the one it knows and refuses it, which the last check of this test relies on.
  p.login(PosServiceDouble::kStaffEmail, PosLoginMethod::password, " cashier-pass ");
  const auto body = ordered_json::parse(p.home.service.requestsTo("/v2/pos/login").last().body);
  EXPECT_EQ(body["password"], " cashier-pass ");
  EXPECT_FALSE(body.contains("pin"));
  EXPECT_EQ(p.state().error, en(PosLoginText::passwordInvalid));
}

TEST(StaffLogin, NothingChangesWhileALoginRuns) {
  LockedTerminal t;
  // The task is held, not awaited. The coroutine has already run to its first suspension when the
  // call returns, so busy is set before the second login starts.
  auto running = t.controller->login("en", kNo, PosLoginMethod::pin, kPin);
  ASSERT_TRUE(t.state().busy);
  // "1" is no valid PIN and would normally set an error. The empty error shows that a running
  // login turns the second call away before its input is even checked.
  t.login(kNo, PosLoginMethod::pin, "1");
  EXPECT_TRUE(t.state().error.isEmpty());
  test::awaitTask(std::move(running));
  EXPECT_EQ(t.state().phase, PosSessionPhase::authenticated);
  EXPECT_EQ(loginRequests(t), 1);
}

TEST(StaffLogin, ServiceFailuresMapToTheirTexts) {
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;
    PosLoginMethod method;
    QString secret;
    QString error;
  };
  // A successful answer whose token is empty. It must not sign anyone in, whatever its status
  // says.
  const QByteArray empty = loginAnswer({{"staff_session_token", ""}});
  // Either the status or the code is enough: 429 with an unknown code and 400 with RATE_LIMITED
  // give the same text, and so do 403 and PERMISSION_DENIED. An unknown code is put into the
  // general text, as with BOOM. A connection closed without an answer has its own text, because
  // the service may have carried out the login.
  const std::vector<Case> cases = {
      {"wrong pin", std::nullopt, PosLoginMethod::pin, "999999", en(PosLoginText::pinInvalid)},
      {"wrong password", std::nullopt, PosLoginMethod::password, "nope",
       en(PosLoginText::passwordInvalid)},
      {"429", PosDoubleFault::errorBody(429, R"({"code":"SLOW_DOWN","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::rateLimited)},
      {"rate code", PosDoubleFault::errorBody(400, R"({"code":"RATE_LIMITED","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::rateLimited)},
      {"terminal unavailable",
       PosDoubleFault::errorBody(409, R"({"code":"POS_TERMINAL_UNAVAILABLE","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::terminalUnavailable)},
      {"403", PosDoubleFault::errorBody(403, R"({"code":"NOPE","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::permission)},
      {"permission code",
       PosDoubleFault::errorBody(422, R"({"code":"PERMISSION_DENIED","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::permission)},
      {"other", PosDoubleFault::errorBody(500, R"({"code":"BOOM","message":"x"})"),
       PosLoginMethod::pin, kPin, en(PosLoginText::loginFailed, "BOOM")},
      {"closed", PosDoubleFault::closeWithoutAnswer(), PosLoginMethod::pin, kPin,
       en(PosLoginText::networkOutcomeUnknown)},
      {"no token", PosDoubleFault::answer(200, "application/json", empty), PosLoginMethod::pin,
       kPin, en(PosLoginText::network)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockedTerminal t;
    // The two wrong-secret cases have no fault scripted: there the double itself compares the
    // secret and refuses it.
    if (c.fault) t.home.service.scriptFault("POST", "/v2/pos/login", *c.fault);
    const QString id =
        c.method == PosLoginMethod::pin ? kNo : QString(PosServiceDouble::kStaffEmail);
    t.login(id, c.method, c.secret);
    EXPECT_EQ(t.state().error, c.error);
    EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
    EXPECT_FALSE(t.state().busy);
    EXPECT_EQ(loginRequests(t), 1);  // none of these is retried
    // Holds for a stored true and for a missing entry alike. What must not happen is a stored
    // false, which would mark the terminal as unlocked.
    EXPECT_NE(t.prefBool("staff_locked"), false);
    EXPECT_FALSE(t.secret("staff_session_token"));
  }
}

// The service's login, sent to another address for each call.
struct RoutedAuthenticator {
  QStringList baseUrls;  // per call; the last repeats
  // Milliseconds since make() was called, one entry per call, so the gap between two attempts can
  // be measured.
  QList<qint64> callTimes;
  QElapsedTimer clock;
  // The returned function keeps a pointer to this object, so it has to be declared before the
  // terminal that uses it and must not be moved.
  PosStaffAuthenticator make() {
    clock.start();
    PosApiClientOptions options;
    options.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
    // Ends a hanging connect quickly. The receive limit is separate and longer, so an address that
    // does answer has time to do so.
    options.connectTimeout = std::chrono::milliseconds(300);
    options.receiveTimeout = std::chrono::milliseconds(2000);
    auto real = posStaffAuthenticator(options);
    return [this, real](PosStaffAuthentication request) {
      // Taken before the time is appended, so the first call gets index 0.
      const int call = callTimes.size();
      callTimes.append(clock.elapsed());
      // Past the end of the list the last address is used again: with one entry, call 1 goes to
      // the same place as call 0. The list must not be empty, since last() is evaluated on each
      // call. The request is a copy, so the caller's address stays as it was.
      request.baseUrl = baseUrls.value(call, baseUrls.last());
      return test::callThen(real, request, nullptr);
    };
  }
};

TEST(StaffLogin, OnlyAConnectThatNeverFinishedIsRetriedOnce) {
  PosServiceDouble refusedService;
  refusedService.listen();
  const QString refused = refusedService.baseUrl();
  refusedService.stopListening();
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());

  struct Case {
    const char* name;
    QStringList route;  // "live" is the terminal's double
    int calls;
    std::optional<QString> error;  // none: signed in
  };
  // A refused connect is final after one call. A connect that hangs gets one more, and its error
  // text differs when that fails too. In the third case the second call reaches the real double
  // and signs in.
  for (const Case& c :
       {Case{"refused", {refused}, 1, en(PosLoginText::networkOutcomeUnknown)},
        Case{"stalled twice", {stalled.baseUrl()}, 2, en(PosLoginText::networkAfterRetry)},
        Case{"stalled then answered", {stalled.baseUrl(), "live"}, 2, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    RoutedAuthenticator routed;
    LockedTerminal t([&](PosStaffLoginOptions& o) { o.authenticator = routed.make(); });
    // Filled in after the terminal exists, because "live" stands for the address of its own
    // double. This is still in time, as the routes are read when a login calls the authenticator.
    for (const QString& url : c.route)
      routed.baseUrls.append(url == "live" ? t.home.service.baseUrl() : url);
    t.login(kNo, PosLoginMethod::pin, kPin);
    EXPECT_EQ(routed.callTimes.size(), c.calls);
    // The first call has to run into its 300 ms connect limit before the pause begins, so the real
    // gap is well above the bound checked here.
    if (c.calls == 2) {
      // The connect time-out, then the 250 ms wait (a lower bound only).
      EXPECT_GE(routed.callTimes[1] - routed.callTimes[0], 250);
    }
    if (c.error) {
      EXPECT_EQ(t.state().error, *c.error);
      EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
    } else {
      EXPECT_EQ(t.state().phase, PosSessionPhase::authenticated);
    }
  }
}

TEST(StaffLogin, AnAnswerAfterASignOutIsRevokedNotUsed) {
  // Three ways to get rid of a session that nobody will use: holding it for the logout flow, a
  // logout request straight to the service, and a recorder for when the controller itself is gone.
  enum class Revoker { logoutController, serviceDirectly, detachedRecorder };
  for (Revoker revoker :
       {Revoker::logoutController, Revoker::serviceDirectly, Revoker::detachedRecorder}) {
    SCOPED_TRACE(static_cast<int>(revoker));
    // The authenticator is set up while the terminal is still being built, so it captures this
    // pointer and reads it later. It has to be filled in before the login starts.
    LockedTerminal* terminal = nullptr;
    test::HeldSessions detachedOnly;
    QString issued;
    LockedTerminal t([&](PosStaffLoginOptions& o) {
      PosApiClientOptions api;
      api.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
      auto real = posStaffAuthenticator(api);
      // real is captured by value because it is a local of the options lambda, which has returned
      // by the time of the login. The rest lives in the loop body and may be captured by
      // reference.
      o.authenticator = [&, real](PosStaffAuthentication request) {
        return test::callThen(real, request, [&](const ordered_json& answer) {
          issued = QString::fromStdString(answer["staff_session_token"].get<std::string>());
          // The session moves on while the answer is on its way.
          if (revoker == Revoker::detachedRecorder) {
            // Destroys the controller in the middle of its own login. What is left of that login
            // must dispose of the session without touching the controller's members.
            terminal->controller.reset();
          } else {
            terminal->controller->signOut();
          }
        });
      };
      // With nobody to hold the session, the login has to revoke it at the service itself.
      if (revoker == Revoker::serviceDirectly) o.holdSession = nullptr;
      if (revoker == Revoker::detachedRecorder)
        o.recordDetachedSession = [&](PosSessionCredentials s) {
          detachedOnly.detached.append(s);
          return test::done();
        };
    });
    terminal = &t;
    test::awaitTask(t.controller->login("en", kNo, PosLoginMethod::pin, kPin));
    // Proves that the service issued a token and that the interruption ran. Without it the
    // comparisons below would have nothing to compare with.
    ASSERT_FALSE(issued.isEmpty());
    switch (revoker) {
      case Revoker::logoutController:
        ASSERT_EQ(t.revocations.held.size(), 1);
        EXPECT_EQ(t.revocations.held[0].staffSessionToken, issued);
        EXPECT_EQ(t.revocations.held[0].terminalId, PosServiceDouble::kTerminalId);
        break;
      case Revoker::serviceDirectly: {
        const auto logouts = t.home.service.requestsTo("/v2/pos/logout");
        ASSERT_EQ(logouts.size(), 1);
        // The logout has to carry the token of the late answer. The controller never took it over,
        // so it cannot be looked up there.
        EXPECT_EQ(QString::fromUtf8(logouts[0].header("X-POS-Staff-Session-Token")), issued);
        break;
      }
      case Revoker::detachedRecorder:
        ASSERT_EQ(detachedOnly.detached.size(), 1);
        EXPECT_EQ(detachedOnly.detached[0].staffSessionToken, issued);
        // Goes on with the next turn of the for loop, since a switch has no continue of its own.
        // The checks below go through t.controller, which is null in this case.
        continue;
    }
    EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
    EXPECT_TRUE(t.controller->staffSessionToken().isEmpty());
    EXPECT_FALSE(t.secret("staff_session_token"));
  }
}

TEST(StaffLogin, RememberedPasswordIsKeptSecureAndAPinLoginDropsIt) {
  LockedTerminal t;
  // The final true asks for the password to be remembered. It must then be found among the secrets
  // and in the state, and not in the preferences.
  t.login(PosServiceDouble::kStaffEmail, PosLoginMethod::password, PosServiceDouble::kStaffPassword,
          true);
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  EXPECT_EQ(t.secret("password"), PosServiceDouble::kStaffPassword);
  EXPECT_FALSE(t.pref("password"));
  EXPECT_EQ(t.prefBool("remember_password"), true);
  EXPECT_TRUE(t.state().rememberPassword);
  EXPECT_EQ(t.state().savedPassword, PosServiceDouble::kStaffPassword);
  // The local half of a logout, as the logout flow does it.
  test::awaitTask(t.controller->clearStaffSession());
  t.controller->signOut();
  // Asks to remember again, but with a PIN. The wish is ignored, and the password kept from the
  // earlier login is removed as well.
  t.login(kNo, PosLoginMethod::pin, kPin, true);
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  EXPECT_FALSE(t.secret("password"));
  EXPECT_EQ(t.prefBool("remember_password"), false);
}

TEST(StaffLogin, WithoutRestaurantsTheTerminalObjectAndTheSessionFillTheAccess) {
  LockedTerminal t;
  const QString zone = t.state().timezone;
  // The answer below says UTC. If the terminal already had that zone, the later check could not
  // tell whether the answer's zone had been taken over.
  ASSERT_NE(zone, "UTC");
  // The terminal object stands in for a list of restaurants, and staff is null, so the name of the
  // person has to come from elsewhere.
  t.home.service.scriptFault(
      "POST", "/v2/pos/login",
      PosDoubleFault::answer(200, "application/json",
                             loginAnswer({{"terminal",
                                           {{"id", PosServiceDouble::kTerminalId},
                                            {"name", "Bar"},
                                            {"timezone", "UTC"},
                                            {"restaurant_id", PosServiceDouble::kRestaurantId}}},
                                          {"staff", nullptr}})));
  t.login(kNo, PosLoginMethod::pin, kPin);
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  EXPECT_EQ(t.state().terminalName, "Bar");
  // The terminal's name is taken from the answer but its time zone is not: the zone already held
  // by the session wins over the UTC sent here.
  EXPECT_EQ(t.state().timezone, zone);
  EXPECT_EQ(t.state().staffName, kNo);  // falls back to the login id
  EXPECT_EQ(t.state().permissions, (QStringList{"bill.checkout", "7"}));
  EXPECT_EQ(t.state().restaurantName, "Quorvane Demo");
}

TEST(StaffLogin, AMalformedAnswerIsALocalFailure) {
  LockedTerminal t;
  // staff is a text here where an object or null is usable. The service has accepted the login,
  // but the answer cannot be processed.
  t.home.service.scriptFault(
      "POST", "/v2/pos/login",
      PosDoubleFault::answer(200, "application/json", loginAnswer({{"staff", "Ana"}})));
  t.login(kNo, PosLoginMethod::pin, kPin);
  EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
  // Reported as a local failure and not as a network one, since the answer did arrive. The
  // terminal stays locked and is free for another try.
  EXPECT_EQ(t.state().error, en(PosLoginText::localSaveFailed));
  EXPECT_FALSE(t.state().busy);
}

TEST(StaffLogin, AStoredIdentityChangedByAnotherWindowRejectsTheLogin) {
  LockedTerminal t;
  // Writes past the controller straight into the platform's secret store. The stored token now
  // differs from the one the controller holds in memory.
  test::awaitTask(
      t.home.platformSecrets->write(pos_session_keys::secure("terminal_token"), "other-window"));
  t.login(kNo, PosLoginMethod::pin, kPin);
  EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
  EXPECT_EQ(t.state().error, en(PosLoginText::restoreChanged));
  // The stored identity is compared before the request goes out, so no session is created that
  // would then have to be revoked.
  EXPECT_EQ(loginRequests(t), 0);
}

// The printing area's settings store, as far as the refresh uses it.
class RecordingPrinterSettings : public POSPrinterSettingsStore {
 public:
  // Carries the caller's test of whether its session is still current, along with the scope it was
  // captured for.
  struct Guard : POSPrinterConfigurationGuard {
    POSPrinterCurrencyTest current;
    POSPrinterSettingsScope s;
    // Has no result to look at: a session that has changed is reported by an exception from the
    // test, which passes through here to whoever awaits the check.
    QCoro::Task<> check() override { co_await current(); }
    QString generation() const override { return {}; }
    const POSPrinterSettingsScope& scope() const override { return s; }
  };
  // Notes the scope before the first check, so scopes also lists an attempt that this check then
  // rejects. An empty list means that no refresh got as far as asking for a guard.
  QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> captureGuard(
      POSPrinterCurrencyTest current, POSPrinterSettingsScope scope) override {
    auto guard = std::make_shared<Guard>();
    guard->current = std::move(current);
    guard->s = scope;
    scopes.append(scope);
    co_await guard->check();
    co_return guard;
  }
  // Keeps a copy of the answer and does not consult the guard. An answer that must not be applied
  // therefore has to be stopped by the controller before this call, or it shows up in synced.
  QCoro::Task<> syncCloudPrinterConfiguration(
      std::shared_ptr<const ordered_json> response,
      std::shared_ptr<POSPrinterConfigurationGuard>) override {
    synced.push_back(*response);
    co_return;
  }
  QCoro::Task<> markReceiptRoutesStale(POSPrinterSettingsScope scope,
                                       std::shared_ptr<POSPrinterConfigurationGuard>) override {
    stale.append(scope);
    co_return;
  }
  // Returns an empty set of routes; these tests look at what is written and not at what is read
  // back.
  QCoro::Task<POSFiscalReceiptRoutes> loadReceiptRoutes() override {
    POSFiscalReceiptRoutes none;
    co_return none;
  }
  QList<POSPrinterSettingsScope> scopes;
  // The answers that were applied, in order. A login with these settings adds one of its own,
  // which later checks have to clear or count.
  std::vector<ordered_json> synced;
  // One scope for each time the routes were marked stale.
  QList<POSPrinterSettingsScope> stale;
};

TEST(PrinterRefresh, FollowsALoginForTheSignedInRestaurant) {
  auto settings = std::make_shared<RecordingPrinterSettings>();
  LockedTerminal t([&](PosStaffLoginOptions& o) { o.printerSettings = settings; });
  t.login(kNo, PosLoginMethod::pin, kPin);
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  // One login leads to exactly one applied answer, for the scope of the restaurant that was signed
  // in to.
  ASSERT_EQ(settings->synced.size(), 1u);
  EXPECT_EQ(settings->synced[0]["restaurant_id"], PosServiceDouble::kRestaurantId);
  ASSERT_EQ(settings->scopes.size(), 1);
  EXPECT_EQ(settings->scopes[0],
            (POSPrinterSettingsScope{t.state().baseUrl, PosServiceDouble::kRestaurantId,
                                     PosServiceDouble::kTerminalId}));
}

TEST(PrinterRefresh, AppliesOnlyAnAnswerForTheSameRestaurantAndIdentity) {
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;
    bool unused;
    const char* error;
    int stale;
  };
  // The id in the answer may be a text with spaces: " 1 " counts as restaurant 1. A different id
  // and a missing one are refused with the same message. A failed fetch marks the routes stale
  // instead.
  const std::vector<Case> cases = {
      {"numeric text id",
       PosDoubleFault::answer(200, "application/json", R"({"restaurant_id":" 1 ","items":[]})"),
       false, nullptr, 0},
      {"other restaurant",
       PosDoubleFault::answer(200, "application/json", R"({"restaurant_id":2,"items":[]})"), false,
       "Original printer response was not applied", 0},
      {"missing id", PosDoubleFault::answer(200, "application/json", R"({"items":[]})"), false,
       "Original printer response was not applied", 0},
      {"fetch fails", PosDoubleFault::errorBody(503, R"({"code":"DOWN","message":"x"})"), false,
       nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<RecordingPrinterSettings>();
    LockedTerminal t([&](PosStaffLoginOptions& o) { o.printerSettings = settings; });
    t.login(kNo, PosLoginMethod::pin, kPin);
    ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
    // Drops the answer applied by the refresh that belongs to the login, so that the counts below
    // concern the explicit call alone.
    settings->synced.clear();
    // Scripted after the login on purpose; set earlier, the login's own refresh would have used up
    // the fault.
    if (c.fault) t.home.service.scriptFault("GET", "/v2/pos/restaurants/1/printers", *c.fault);
    const QString token = t.controller->staffSessionToken();
    std::optional<QString> error;
    bool failed = false;
    // The text of a PosError is kept for comparison, while other exceptions are merely noted. A
    // failed fetch may surface either way, and the stale case accepts both.
    try {
      test::awaitTask(t.controller->refreshPrinterConfiguration(t.state().baseUrl, 1, token,
                                                                PosServiceDouble::kTerminalId,
                                                                t.controller->terminalToken()));
    } catch (const PosError& e) {
      error = e.message();
    } catch (...) {
      failed = true;
    }
    if (c.error) {
      EXPECT_EQ(error, QString::fromUtf8(c.error));
      EXPECT_TRUE(settings->synced.empty());
    } else if (c.stale) {
      // The failure is recorded in the settings and still reaches the caller.
      EXPECT_TRUE(failed || error);
      EXPECT_EQ(settings->stale.size(), c.stale);
    } else {
      EXPECT_FALSE(error);
      EXPECT_EQ(settings->synced.size(), 1u);
    }
  }
}

TEST(PrinterRefresh, ASignOutDuringTheFetchCancelsTheApplication) {
  auto settings = std::make_shared<RecordingPrinterSettings>();
  LockedTerminal* terminal = nullptr;
  // Stays false during the login, so that the refresh following it completes and gives a starting
  // count of one.
  bool signOutOnFetch = false;
  LockedTerminal t([&](PosStaffLoginOptions& o) {
    o.printerSettings = settings;
    PosApiClientOptions api;
    api.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
    auto real = posPrinterConfigurationFetch(api);
    // Wraps the real fetch so that the sign-out falls between the request for the printers and
    // their application. The answer itself is valid and for the right restaurant.
    o.printerFetch = [&, real](POSPrinterFetch request) {
      return test::fetchThen(real, request, [&] {
        if (signOutOnFetch) terminal->controller->signOut();
      });
    };
  });
  terminal = &t;
  t.login(kNo, PosLoginMethod::pin, kPin);
  ASSERT_EQ(settings->synced.size(), 1u);
  signOutOnFetch = true;
  std::optional<QString> error;
  try {
    test::awaitTask(t.controller->refreshPrinterConfiguration(
        t.state().baseUrl, 1, t.controller->staffSessionToken(), PosServiceDouble::kTerminalId,
        t.controller->terminalToken()));
  } catch (const PosError& e) {
    error = e.message();
  }
  // The change of session is what stops the refresh, and it is reported as an error and not passed
  // over in silence.
  EXPECT_EQ(error, "Printer request session changed");
  // Still the one answer from the login. The fetched one was dropped.
  EXPECT_EQ(settings->synced.size(), 1u);
}

TEST(PrinterRefresh, IsSkippedWithoutSettingsOrIdentity) {
  LockedTerminal t;  // no printer settings in this build
  t.login(kNo, PosLoginMethod::pin, kPin);
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  // With no store to write to, even the request is left out.
  EXPECT_TRUE(t.home.service.requestsTo("/v2/pos/restaurants/1/printers").isEmpty());

  auto settings = std::make_shared<RecordingPrinterSettings>();
  LockedTerminal u([&](PosStaffLoginOptions& o) { o.printerSettings = settings; });
  PosRestaurantAccess access;
  // Zero stands for no restaurant. The call below returns normally and skips the refresh, although
  // the terminal id and both tokens are given.
  access.restaurantId = 0;
  access.terminalId = PosServiceDouble::kTerminalId;
  test::awaitTask(u.controller->syncPrinterConfigurationForAccess(access, u.state().baseUrl,
                                                                  "terminal", "staff"));
  // No guard was asked for, so the refresh ended before it touched the settings. This terminal has
  // not logged in, so no earlier refresh could have filled the list.
  EXPECT_TRUE(settings->scopes.isEmpty());
}

}  // namespace
}  // namespace pos
