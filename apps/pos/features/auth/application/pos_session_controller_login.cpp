// Staff login: input checks, the one retry when the service could not be reached, the
// commit of the staff session, and the ends of a login that went wrong.
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

using nlohmann::ordered_json;
using namespace pos_session_keys;

namespace {

using session_guard::requireAlive;
using session_guard::Self;

// The retry pause is part of the rule: a coarse timer may fire a few percent early.
QCoro::Task<> waitPrecisely(std::chrono::milliseconds pause) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  // The timer is started before the await, yet its timeout cannot be missed: it fires from the
  // event loop, which runs again only once this coroutine has suspended.
  timer.start(pause);
  co_await qCoro(&timer, &QTimer::timeout);
}

// Compares code units with '0' to '9' because QChar::isDigit would also accept digits of other
// scripts. Nothing is trimmed here, so login passes the trimmed secret: "123456" passes, "12345"
// fails on length and "12a456" on its third character.
bool isSixAsciiDigits(const QString& text) {
  if (text.size() != 6) return false;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Throws the JSON library's type error for anything but a string, so each caller tests is_string()
// first.
QString jsonText(const ordered_json& value) {
  return QString::fromStdString(value.get<std::string>());
}

// A member that must be an object when present; absent or null gives an empty object.
const ordered_json& loginObjectMember(const ordered_json& answer, const char* name) {
  // The result is a reference, either into the answer or to this static object. The answer must
  // therefore outlive it, and the fallback cannot be a local.
  static const ordered_json kEmpty = ordered_json::object();
  auto it = answer.find(name);
  if (it == answer.end() || it->is_null()) return kEmpty;
  if (!it->is_object()) throw PosFormatError(QStringLiteral("Invalid login response"));
  return *it;
}

// An absent, non-string or unreadable time gives nullopt instead of an error, so a bad expiry does
// not fail the login. "2030-05-01T12:00:00+02:00" becomes 10:00 UTC; a text without an offset is
// read as local time first.
std::optional<QDateTime> dateTimeValue(const ordered_json& answer, const char* name) {
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const QDateTime value = QDateTime::fromString(posTrim(jsonText(*it)), Qt::ISODateWithMs);
  if (!value.isValid()) return std::nullopt;
  return value.toUTC();
}

// Only an absent member is decided here, as nullopt, which lets the caller's value_or supply the
// fallback. A present member gets whatever posLenientText makes of it.
std::optional<QString> loginTextMember(const ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return posLenientText(*it);
}

std::optional<qint64> intMember(const ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return posLenientInt(*it);
}

// The revocation key of a staff session, as the logout journal names it.
QString revocationKey(const PosSessionCredentials& session) {
  // The order of the three values and the compact form are part of the key, since the hash runs
  // over the exact bytes. The same session thus gives the same key on each call, while the
  // terminal token has no influence on it. The result is "logout-" and 64 hex digits.
  const ordered_json identity = ordered_json::array(
      {session.baseUrl.toStdString(), session.terminalId, session.staffSessionToken.toStdString()});
  return QStringLiteral("logout-") +
         QString::fromLatin1(
             QCryptographicHash::hash(QByteArray::fromStdString(posCompactJson(identity)),
                                      QCryptographicHash::Sha256)
                 .toHex());
}

}  // namespace

namespace {

// A free coroutine: GCC 12 mishandles by-value parameters of coroutine lambdas.
QCoro::Task<ordered_json> serviceLogin(PosApiClientOptions options,
                                       PosStaffAuthentication request) {
  // The staff token argument is empty because no staff session exists before this call; the
  // terminal token alone identifies the caller.
  const PosApiClient client =
      PosApiClient::forBaseUrl(request.baseUrl, QString::number(request.terminalId),
                               request.terminalToken, QString(), options);
  const bool pin = request.method == PosLoginMethod::pin;
  // One of the two texts carries the secret and the other stays empty, depending on the method.
  const QString pinText = pin ? request.secret : QString();
  const QString password = pin ? QString() : request.secret;
  ordered_json answer = co_await client.login(request.appVersion, QStringLiteral("pos-kestrin"),
                                              request.loginId, pinText, password);
  co_return answer;
}

}  // namespace

PosStaffAuthenticator posStaffAuthenticator(PosApiClientOptions options) {
  // The lambda is a plain function that hands its copies to the free coroutine, whose frame then
  // owns them. The request can so finish without the controller or this function object.
  return [options](PosStaffAuthentication request) { return serviceLogin(options, request); };
}

void PosSessionController::setStaffLoginOptions(PosStaffLoginOptions options) {
  // Fills just the gaps, so an authenticator or printer fetch given by the caller is kept. Both
  // defaults use the API options the controller holds at this moment.
  if (!options.authenticator) options.authenticator = posStaffAuthenticator(options_.apiOptions);
  if (!options.printerFetch)
    options.printerFetch = posPrinterConfigurationFetch(options_.apiOptions);
  login_ = std::move(options);
}

// The order of the tests decides which text wins when status and code both match: a 403 with the
// code POS_TERMINAL_UNAVAILABLE reports the terminal, and a 401 with the code FORBIDDEN reports a
// missing permission, not a wrong PIN or password.
QString PosSessionController::staffLoginErrorMessage(const PosApiException& error,
                                                     PosLoginMethod method, bool retried) const {
  const int status = error.statusCode();
  const QString& code = error.code();
  // Status 0 means there is no HTTP answer to judge, so the kind of transport failure picks the
  // text and the code is not looked at.
  if (status == 0) {
    // This text needs both conditions. If the first try could not connect and the second was sent
    // but its outcome is unknown, the next test reports the unknown outcome.
    if (retried && error.transportFailure() == PosTransportFailure::connectionNotEstablished)
      return posLoginText(language_, PosLoginText::networkAfterRetry);
    if (error.transportFailure() == PosTransportFailure::requestOutcomeUnknown)
      return posLoginText(language_, PosLoginText::networkOutcomeUnknown);
    return posLoginText(language_, PosLoginText::network);
  }
  if (status == 429 || code == u"RATE_LIMITED")
    return posLoginText(language_, PosLoginText::rateLimited);
  if (code == u"POS_TERMINAL_UNAVAILABLE")
    return posLoginText(language_, PosLoginText::terminalUnavailable);
  if (status == 403 || code == u"FORBIDDEN" || code == u"PERMISSION_DENIED")
    return posLoginText(language_, PosLoginText::permission);
  if (status == 401)
    return posLoginText(language_, method == PosLoginMethod::pin ? PosLoginText::pinInvalid
                                                                 : PosLoginText::passwordInvalid);
  return posLoginText(language_, PosLoginText::loginFailed, code);
}

// Runs in stages: input checks, local preparation under writeIdentity, the request, then either
// the choice of a restaurant or completeLogin. The generation raised on the way marks the attempt;
// after an await the attempt goes on only while the controller lives and that generation is
// current.
QCoro::Task<> PosSessionController::login(QString language, QString loginId, PosLoginMethod method,
                                          QString secret, bool rememberPassword) {
  Self self(this);
  // The busy flag keeps a second login from starting while one is running; that call returns
  // without any message.
  if (state_->busy || state_->restoreFailed) co_return;
  // Fills in the defaults on first use when nobody has set an authenticator. The other options are
  // moved out and back in, so they survive.
  if (!login_.authenticator) setStaffLoginOptions(std::move(login_));
  language_ = normalizePOSLocale(language);
  const QString id = posTrim(loginId);
  // The trimmed form is what gets checked, and it is also sent as the PIN. A password is sent as
  // typed: one made of blanks is refused, but " abc " keeps its spaces.
  const QString trimmedSecret = posTrim(secret);
  // Capturing the bare this is enough, because all uses come before the first await. Neither the
  // busy flag nor the generation has been touched yet, so an input error leaves nothing to undo.
  auto inputError = [this](PosLoginText key) {
    publish(state_->copyWith({.error = posLoginText(language_, key), .errorField = QString()}));
  };
  if (state_->terminalId <= 0 || terminalToken_.isEmpty()) {
    inputError(PosLoginText::selectStore);
    co_return;
  }
  if (method == PosLoginMethod::pin) {
    if (id.isEmpty() || !isSixAsciiDigits(trimmedSecret)) {
      inputError(PosLoginText::pinRequired);
      co_return;
    }
  } else if (id.isEmpty() || trimmedSecret.isEmpty()) {
    inputError(PosLoginText::passwordRequired);
    co_return;
  }
  // A PIN is not remembered, even when the caller asks for it. The saved password then stays empty
  // and persistLoginPreference deletes an earlier one.
  const bool remember = method == PosLoginMethod::password && rememberPassword;
  const QString savedPassword = remember ? secret : QString();
  // Raised after the input checks, so that a rejected input does not cut off an operation that is
  // already running under the older generation.
  const qint64 generation = raiseIdentityGeneration();
  // These copies fix which terminal the attempt is for. State and token may change during the
  // awaits below, and a late answer must still be tied to the terminal it was asked with.
  const QString baseUrl = state_->baseUrl;
  const qint64 terminalId = state_->terminalId;
  const QString terminalToken = terminalToken_;
  publish(state_->copyWith({.busy = true, .error = QString(), .errorField = QString()}));

  // What the attempt may still need once the controller is gone.
  const PosStaffAuthenticator authenticator = login_.authenticator;
  const auto recordDetached = login_.recordDetachedSession;
  const std::chrono::milliseconds retryDelay = login_.retryDelay;

  // The handlers below just record what happened in these variables, because C++ allows no
  // co_await inside a catch block and the reactions have to await.
  bool retried = false;
  std::optional<PosApiException> apiFailure;
  bool changed = false;
  bool otherFailure = false;
  bool recoveryFailed = false;
  try {
    QString fingerprint;
    // The order matters: an unfinished logout is completed first, since it may clear the stored
    // staff session that requireCurrentLoginSource compares next. The preference is written before
    // the fingerprint is taken, so this attempt's own write cannot pass for a foreign change
    // later.
    auto prepare = [&]() -> QCoro::Task<> {
      if (!isCurrentIdentity(generation)) co_return;
      if (options_.hooks.finishLocalLogout) {
        co_await options_.hooks.finishLocalLogout(*this);
        requireAlive(self);
      }
      if (!isCurrentIdentity(generation)) co_return;
      co_await requireCurrentLoginSource();
      requireAlive(self);
      if (!isCurrentIdentity(generation)) co_return;
      co_await persistLoginPreference(id, savedPassword, remember);
      requireAlive(self);
      if (!isCurrentIdentity(generation)) co_return;
      fingerprint = co_await restoreFingerprint();
      requireAlive(self);
      loginFingerprint_ = fingerprint;
    };
    // prepare captures by reference and its coroutine reads the captures through the lambda
    // object, so it is a named local that lives across this await, not a temporary.
    co_await writeIdentity(prepare);
    // prepare returns quietly when the generation has moved on, so the test is repeated here. A
    // superseded attempt publishes nothing, because the state now belongs to whoever raised the
    // generation.
    if (!self || !isCurrentIdentity(generation)) co_return;
    const QString appVersion = co_await currentPOSAppVersion();
    if (!self || !isCurrentIdentity(generation)) co_return;

    const PosStaffAuthentication request{
        baseUrl,   terminalId, terminalToken,
        method,    id,         method == PosLoginMethod::pin ? trimmedSecret : secret,
        appVersion};
    ordered_json answer;
    // The pause cannot be awaited inside the handler, so the handler leaves this flag and the
    // second request follows after it.
    bool retry = false;
    try {
      answer = co_await authenticator(request);
    } catch (const PosApiException& error) {
      // Only a request that surely never reached the service is sent again.
      if (error.transportFailure() != PosTransportFailure::connectionNotEstablished) throw;
      retry = true;
    }
    if (retry) {
      // Checked before and after the pause, so that a login given up in the meantime does not send
      // a second request.
      if (!self || !isCurrentIdentity(generation)) co_return;
      co_await waitPrecisely(retryDelay);
      if (!self || !isCurrentIdentity(generation)) co_return;
      // Set before the request, so that a second failure to connect gets the after-retry text.
      // That failure goes straight to the outer handlers; an attempt sends two requests at most.
      retried = true;
      answer = co_await authenticator(request);
    }
    if (!answer.is_object()) throw PosFormatError(QStringLiteral("Invalid login response"));
    // An absent or null token leaves this empty and is not yet an error. It is refused further
    // down, after the tests for a superseded attempt and a changed store.
    QString token;
    if (auto it = answer.find("staff_session_token"); it != answer.end() && !it->is_null()) {
      if (!it->is_string()) throw PosFormatError(QStringLiteral("Invalid login response"));
      token = jsonText(*it);
    }

    // The session moved on while the service answered: the new staff session is not kept.
    if (!self || !isCurrentIdentity(generation)) {
      // Without a token the service has handed out no staff session that would need to be revoked.
      if (token.isEmpty()) co_return;
      const PosSessionCredentials session{baseUrl, token, terminalId, terminalToken};
      // A living controller can revoke through its own journal hooks. Otherwise just the copies
      // made before the request are used, since no member may be touched any more.
      if (self) {
        co_await self->revokeSupersededSession(session);
      } else if (recordDetached) {
        try {
          co_await recordDetached(session);
        } catch (...) {
          recoveryFailed = true;
        }
      }
      // The flag tells the PosStateError handler below to pass this one on to the caller; other
      // state errors end there as an ordinary failure.
      if (recoveryFailed)
        throw PosStateError(QStringLiteral("Original login recovery could not be persisted"));
      co_return;
    }

    // From here the controller holds the new session in memory, although nothing of it is stored
    // yet. The failure paths rely on that: rejectChangedLogin takes originalSession() before it
    // clears these members.
    staffSessionToken_ = token;
    liveSession_.reset();
    if (!token.isEmpty())
      liveSession_ = PosSessionCredentials{baseUrl, token, terminalId, terminalToken};
    // Checks the store against the fingerprint from prepare before the answer is used, as the
    // request may have taken long enough for the stored identity to change.
    auto verify = [&]() -> QCoro::Task<> { co_await requireRestoreFingerprint(fingerprint); };
    co_await writeIdentity(verify);
    if (!self || !isCurrentIdentity(generation)) co_return;

    // Both references may point into answer, which stays in this coroutine's frame until the end.
    // Moving or reassigning answer below this line would leave them dangling.
    const ordered_json& staff = loginObjectMember(answer, "staff");
    const ordered_json& terminal = loginObjectMember(answer, "terminal");
    QStringList permissions;
    if (auto it = answer.find("permissions"); it != answer.end() && !it->is_null()) {
      if (!it->is_array()) throw PosFormatError(QStringLiteral("Invalid login response"));
      // An element that is not a string is kept as its JSON text instead of being dropped, so 7
      // becomes "7" and true becomes "true".
      for (const auto& element : *it)
        permissions.append(element.is_string() ? jsonText(element)
                                               : QString::fromStdString(element.dump()));
    }
    loginExpiresAt_ = dateTimeValue(answer, "expires_at");
    // Thrown as an API failure with status 0, so the attempt ends with a published message and a
    // cleared busy flag instead of going through abortFailedLogin.
    if (token.isEmpty())
      throw PosApiException(0, QStringLiteral("LOGIN_INVALID_RESPONSE"),
                            QStringLiteral("Login response is missing staff session credentials."));

    const QList<PosRestaurantAccess> accesses =
        parsePOSRestaurantAccesses(answer, {.terminal = &terminal,
                                            .permissions = permissions,
                                            .terminalToken = terminalToken_,
                                            .staffSessionToken = token});
    // Without these members the typed login id stands in for both name and number.
    const QString staffName = loginTextMember(staff, "display_name").value_or(id);
    const QString staffNo = loginTextMember(staff, "staff_no").value_or(id);

    // With several restaurants nothing is committed yet. Token, expiry and fingerprint stay in the
    // controller's members, because the locals of this attempt end with the return.
    if (accesses.size() >= 2) {
      publish(state_->copyWith({.phase = PosSessionPhase::selectingRestaurant,
                                .staffName = staffName,
                                .staffNo = staffNo,
                                .permissions = permissions,
                                .pendingRestaurants = accesses,
                                .savedLoginId = id,
                                .savedPassword = savedPassword,
                                .rememberPassword = remember,
                                .busy = false}));
      co_return;
    }
    PosRestaurantAccess access;
    if (accesses.size() == 1) {
      access = accesses.first();
    } else {
      // With no access listed, one is built from the terminal object, and each absent member comes
      // from the current state. A terminal of {"id": 7} gives terminal id 7 with the restaurant,
      // names and formats already known. No await follows while s is in use, so the state behind
      // it stays put.
      const PosSessionState& s = *state_;
      access.restaurantId = intMember(terminal, "restaurant_id").value_or(s.restaurantId);
      access.restaurantName =
          loginTextMember(terminal, "restaurant_name").value_or(s.restaurantName);
      access.terminalId = intMember(terminal, "id").value_or(s.terminalId);
      access.terminalName = loginTextMember(terminal, "name").value_or(s.terminalName);
      access.currency = loginTextMember(terminal, "currency").value_or(s.currency);
      access.timezone = loginTextMember(terminal, "timezone").value_or(s.timezone);
      access.businessDayCutoverTime =
          loginTextMember(terminal, "business_day_cutover_time").value_or(s.businessDayCutoverTime);
      access.dateFormatPreference =
          loginTextMember(terminal, "date_format_preference").value_or(s.dateFormatPreference);
      access.timeFormatPreference =
          loginTextMember(terminal, "time_format_preference").value_or(s.timeFormatPreference);
      access.effectiveDateFormat =
          loginTextMember(terminal, "effective_date_format").value_or(s.effectiveDateFormat);
      access.effectiveTimeFormat =
          loginTextMember(terminal, "effective_time_format").value_or(s.effectiveTimeFormat);
      access.terminalToken = terminalToken_;
      access.staffSessionToken = token;
      access.permissions = permissions;
    }
    LoginCommit commit{.access = access,
                       .fingerprint = fingerprint,
                       .permissions = permissions,
                       .rememberPassword = remember,
                       .generation = generation,
                       .savedLoginId = id,
                       .savedPassword = savedPassword,
                       .staffName = staffName,
                       .staffNo = staffNo,
                       .expiresAt = loginExpiresAt_};
    co_await completeLogin(std::move(commit));
  } catch (const PosApiException& error) {
    apiFailure = error;
  } catch (const PosRestoreChanged&) {
    changed = true;
  } catch (const PosStateError&) {
    if (recoveryFailed) throw;
    otherFailure = true;
  } catch (...) {
    otherFailure = true;
  }
  // No member may be read before this test, as the awaits above can outlive the controller.
  if (!self) co_return;
  if (apiFailure) {
    // An API failure keeps the identity as it is and merely reports, so the user can try again.
    // The other two outcomes go through a cleanup that raises or replaces the generation.
    if (isCurrentIdentity(generation))
      publish(state_->copyWith({.busy = false,
                                .error = staffLoginErrorMessage(*apiFailure, method, retried),
                                .errorField = QString()}));
  } else if (changed) {
    // rejectChangedLogin tests the generation itself, which is why this branch does not.
    co_await rejectChangedLogin(generation);
  } else if (otherFailure && isCurrentIdentity(generation)) {
    co_await abortFailedLogin(generation);
  }
}

// Works out the values to store, writes them under writeIdentity, then brings memory and the
// published state into line. The stored staff_locked flag brackets the writes: it is set first and
// lifted last, so an interruption leaves the store marked as locked.
QCoro::Task<> PosSessionController::completeLogin(LoginCommit c) {
  Self self(this);
  if (!isCurrentIdentity(c.generation)) co_return;
  // Taken before the first await, because sameLockedOrigin later has to compare the state with
  // what it was when the commit began.
  const QString baseUrl = state_->baseUrl;
  const qint64 capturedTerminalId = state_->terminalId;
  const QString capturedTerminalToken = terminalToken_;
  const PosRestaurantAccess& a = c.access;
  // An access may bring tokens of its own; an empty one means that the controller's current token
  // applies.
  const QString staffToken =
      a.staffSessionToken.isEmpty() ? staffSessionToken_ : a.staffSessionToken;
  const QString terminalToken = a.terminalToken.isEmpty() ? terminalToken_ : a.terminalToken;
  PosRestaurantAccess stored = a;
  // Zero and empty count as unknown here: an access with terminal id 0 on terminal 7 is stored
  // under 7.
  stored.terminalId = a.terminalId != 0 ? a.terminalId : state_->terminalId;
  stored.terminalName = a.terminalName.isEmpty() ? state_->terminalName : a.terminalName;
  // "UTC" is also what an access says when it knows no zone; the session's stays then.
  stored.timezone = a.timezone == u"UTC" ? state_->timezone : a.timezone;
  stored.terminalToken = terminalToken;
  // The staff token is not stored along with the restaurant; persistStaffSession writes it
  // separately, after the restaurant.
  stored.staffSessionToken.clear();
  stored.permissions = c.permissions;
  staffSessionToken_ = staffToken;
  liveSession_ = PosSessionCredentials{baseUrl, staffToken, stored.terminalId, terminalToken};

  // True when this login was superseded but the controller is merely locked on the same terminal,
  // token and address. self comes first because the rest reads members.
  auto sameLockedOrigin = [&] {
    return self && !isCurrentIdentity(c.generation) && state_->phase == PosSessionPhase::locked &&
           state_->terminalId == capturedTerminalId && terminalToken_ == capturedTerminalToken &&
           state_->baseUrl == baseUrl;
  };
  QList<PosRestaurantAccess> saved;
  auto commit = [&]() -> QCoro::Task<> {
    if (!isCurrentIdentity(c.generation)) co_return;
    // Without a fingerprint there is nothing to compare the store with, so the commit is refused
    // as if the store had changed.
    if (c.fingerprint.isEmpty()) throw PosRestoreChanged();
    co_await requireRestoreFingerprint(c.fingerprint);
    requireAlive(self);
    // Read before persistSelectedRestaurant runs, to be able to tell afterwards whether a failed
    // write has altered the stored choice.
    const auto choice = co_await readIdentityCredential(secure("identity_choice_v1"));
    requireAlive(self);
    co_await prefs_->setBool(pref("staff_locked"), true);
    requireAlive(self);
    // Read back because the rest depends on this mark; without it an interrupted commit could look
    // like a finished one.
    if (co_await prefs_->getBool(pref("staff_locked")) != std::optional<bool>(true))
      throw PosStateError(QStringLiteral("Login write protection was not persisted"));
    requireAlive(self);
    // Carries the error out of the handler, since the credential has to be read again with an
    // await before the error is passed on.
    std::exception_ptr failure;
    try {
      co_await persistSelectedRestaurant(baseUrl, stored);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (sameLockedOrigin()) {
        std::optional<QString> again;
        bool readable = true;
        try {
          again = co_await readIdentityCredential(secure("identity_choice_v1"));
        } catch (...) {
          readable = false;
        }
        // The origin is recorded only if the choice could be read again and is unchanged. The lock
        // state is tested a second time because that read was another await.
        if (readable && again == choice && sameLockedOrigin())
          lockedLoginOrigin_ =
              LockedLoginOrigin{baseUrl, choice, capturedTerminalId, capturedTerminalToken, stored};
      }
      std::rethrow_exception(failure);
    }
    requireAlive(self);
    // The restaurant is stored, but the identity moved on meanwhile. The origin notes that store
    // and memory differ for this reason, so that requireCurrentLoginSource accepts the difference
    // at the next login. No staff session is written, and staff_locked stays set.
    if (!isCurrentIdentity(c.generation)) {
      lockedLoginOrigin_ =
          LockedLoginOrigin{baseUrl, choice, state_->terminalId, terminalToken_, stored};
      co_return;
    }
    const bool staffStored = co_await persistStaffSession(c.expiresAt, c.permissions, c.staffName,
                                                          c.staffNo, staffToken);
    requireAlive(self);
    saved = co_await loadSavedRestaurants();
    requireAlive(self);
    if (!isCurrentIdentity(c.generation)) co_return;
    const auto storedTerminalToken = co_await readIdentityCredential(secure("terminal_token"));
    requireAlive(self);
    // The lock is lifted only when the staff session was stored and the terminal token reads back
    // as intended. If either fails, staff_locked stays true in the store, though this login still
    // goes on in memory.
    const bool complete = staffStored && storedTerminalToken == stored.terminalToken;
    co_await prefs_->setBool(pref("staff_locked"), !complete);
    requireAlive(self);
    if (co_await prefs_->getBool(pref("staff_locked")) != std::optional<bool>(!complete))
      throw PosStateError(QStringLiteral("Login commit was not persisted"));
  };
  // commit is a named local for the same reason as prepare in login: its coroutine uses the
  // captures while this await is pending.
  co_await writeIdentity(commit);
  if (!self || !isCurrentIdentity(c.generation)) co_return;
  // Store and memory are about to agree again, so the recorded exception has served its purpose.
  lockedLoginOrigin_.reset();
  // Replaced only after the commit, because sameLockedOrigin and the recorded origin need the
  // token that was in memory before.
  terminalToken_ = terminalToken;
  // Awaited before publishing, so the authenticated phase appears only after the printer step is
  // over. The identity is tested once more after it.
  co_await syncPrinterConfigurationForAccess(stored, baseUrl, terminalToken, staffToken);
  if (!self || !isCurrentIdentity(c.generation)) co_return;
  publish(state_->copyWith({.phase = PosSessionPhase::authenticated,
                            .terminalId = stored.terminalId,
                            .restaurantId = stored.restaurantId,
                            .restaurantName = stored.restaurantName,
                            .terminalName = stored.terminalName,
                            .currency = stored.currency,
                            .timezone = stored.timezone,
                            .businessDayCutoverTime = stored.businessDayCutoverTime,
                            .dateFormatPreference = stored.dateFormatPreference,
                            .timeFormatPreference = stored.timeFormatPreference,
                            .effectiveDateFormat = stored.effectiveDateFormat,
                            .effectiveTimeFormat = stored.effectiveTimeFormat,
                            .staffName = c.staffName,
                            .staffNo = c.staffNo,
                            .permissions = c.permissions,
                            .pendingRestaurants = QList<PosRestaurantAccess>(),
                            .savedRestaurants = saved,
                            .savedLoginId = c.savedLoginId,
                            .savedPassword = c.savedPassword,
                            .rememberPassword = c.rememberPassword,
                            .busy = false,
                            .error = QString()}));
}

// Returns true once the token has been read back and the details have been written. completeLogin
// keeps the stored lock in place on false.
QCoro::Task<bool> PosSessionController::persistStaffSession(std::optional<QDateTime> expiresAt,
                                                            QStringList permissions,
                                                            QString staffName, QString staffNo,
                                                            QString staffSessionToken) {
  Self self(this);
  // An empty token clears the stored staff session, so that no earlier employee's session remains
  // behind the new login.
  if (staffSessionToken.isEmpty()) {
    co_await clearStaffSession();
    co_return false;
  }
  co_await prefs_->setBool(pref("staff_locked"), true);
  requireAlive(self);
  co_await writeCredential(secure("staff_session_token"), staffSessionToken,
                           pref("staff_session_token"));
  requireAlive(self);
  // On a mismatch the name, number, permissions and expiry are not written, so they do not end up
  // beside a token they do not belong to.
  if (co_await readIdentityCredential(secure("staff_session_token")) != staffSessionToken)
    co_return false;
  requireAlive(self);
  co_await prefs_->setString(pref("staff_name"), staffName);
  co_await prefs_->setString(pref("staff_no"), staffNo);
  // Stored as one compact JSON array, for example ["a","b"]; no permissions give [].
  ordered_json list = ordered_json::array();
  for (const QString& permission : permissions) list.push_back(permission.toStdString());
  const QString permissionText = QString::fromStdString(posCompactJson(list));
  co_await prefs_->setString(pref("staff_permissions"), permissionText);
  requireAlive(self);
  if (expiresAt) {
    const QString expires = expiresAt->toUTC().toString(Qt::ISODateWithMs);
    co_await prefs_->setString(pref("staff_session_expires_at"), expires);
  } else {
    // Removed instead of skipped, otherwise the expiry of the previous session would stay and be
    // taken for this one's.
    co_await prefs_->remove(pref("staff_session_expires_at"));
  }
  co_return true;
}

QCoro::Task<> PosSessionController::persistLoginPreference(QString loginId, QString savedPassword,
                                                           bool rememberPassword) {
  Self self(this);
  co_await prefs_->setString(pref("login_id"), loginId);
  co_await prefs_->setBool(pref("remember_password"), rememberPassword);
  requireAlive(self);
  if (rememberPassword) {
    co_await writeCredential(secure("password"), savedPassword, pref("password"));
  } else {
    // Not remembering also deletes a password saved earlier, so a PIN login removes it as well.
    co_await deleteCredential(secure("password"), pref("password"));
  }
}

// Throws PosRestoreChanged unless the stored terminal, address and staff session fit what this
// controller holds in memory. login calls it before it writes anything of its own.
QCoro::Task<> PosSessionController::requireCurrentLoginSource() {
  Self self(this);
  const QString storedTerminalToken = co_await readStoredCredential("terminal_token");
  const QString storedStaffToken = co_await readStoredCredential("staff_session_token");
  // A missing id reads as 0, which cannot match, since login has already refused a terminal id of
  // 0 or less.
  const qint64 storedTerminalId = (co_await prefs_->getInt(pref("terminal_id"))).value_or(0);
  const auto storedBase = co_await prefs_->getString(pref("base_url"));
  requireAlive(self);
  const auto storedChoice = co_await readIdentityCredential(secure("identity_choice_v1"));
  requireAlive(self);

  bool terminalOk = false;
  const auto& origin = lockedLoginOrigin_;
  // The one accepted difference is a commit that completeLogin left half done. With terminal 7 in
  // memory and 9 in the store, this passes if the origin was recorded on 7 with an access for 9,
  // and if both tokens, the address and the identity choice also match.
  if (origin && origin->terminalId == state_->terminalId &&
      origin->terminalToken == terminalToken_ && origin->baseUrl == state_->baseUrl &&
      origin->access.terminalId == storedTerminalId &&
      origin->access.terminalToken == storedTerminalToken &&
      origin->identityChoice == storedChoice) {
    terminalOk = true;
  } else {
    terminalOk = storedTerminalId == state_->terminalId && storedTerminalToken == terminalToken_;
  }
  // Without a stored address the state's own is used, so a missing value does not count as a
  // change.
  const bool baseOk =
      options_.baseUrls.normalize(storedBase.value_or(state_->baseUrl)) == state_->baseUrl;
  // No stored staff session is fine, as nobody is logged in then. A stored one must be the session
  // this controller holds.
  const bool staffOk = storedStaffToken.isEmpty() || storedStaffToken == staffSessionToken_;
  if (terminalOk && baseOk && staffOk) co_return;
  auto flag = [](bool value) { return value ? "true" : "false"; };
  // The output holds comparison results and no credential values. If all three flags are false,
  // the base address was what differed, as it has no flag of its own.
  qDebug().noquote().nospace() << "POS_IDENTITY_GUARD: login_source_changed terminal_id="
                               << flag(storedTerminalId != state_->terminalId)
                               << " terminal_credential="
                               << flag(storedTerminalToken != terminalToken_)
                               << " staff_credential="
                               << flag(!storedStaffToken.isEmpty() &&
                                       storedStaffToken != staffSessionToken_);
  throw PosRestoreChanged();
}

QCoro::Task<> PosSessionController::abortFailedLogin(qint64 generation) {
  Self self(this);
  if (!isCurrentIdentity(generation)) co_return;
  signOut();
  // Read after signOut, so that it names the identity signOut left behind and not the one of the
  // failed attempt.
  const qint64 next = identityGeneration_;
  try {
    // A failure here is dropped so that the message below still appears.
    co_await retryPendingLogout();
  } catch (...) {
  }
  // The retry was awaited, and a login started in the meantime must not have this error put over
  // its state.
  if (self && isCurrentIdentity(next))
    publish(state_->copyWith({.error = posLoginText(language_, PosLoginText::localSaveFailed),
                              .errorField = QString()}));
}

QCoro::Task<> PosSessionController::rejectChangedLogin(qint64 generation) {
  Self self(this);
  if (!isCurrentIdentity(generation)) co_return;
  // Taken before the members are cleared, since it is needed below to revoke the session that is
  // being dropped.
  const auto original = originalSession();
  // Makes operations still running under the old generation stop at their next test.
  raiseIdentityGeneration();
  staffSessionToken_.clear();
  liveSession_.reset();
  loginFingerprint_.clear();
  // A terminal id below 1 means that no terminal is paired; with any other id the terminal stays
  // and only staff access is locked. The stored credentials are not touched here, because they
  // were changed by someone else.
  publish(state_->withoutStaff().copyWith({
      .phase = state_->terminalId < 1 ? PosSessionPhase::unpaired : PosSessionPhase::locked,
      .pendingRestaurants = QList<PosRestaurantAccess>(),
      .busy = false,
      .error = posLoginText(language_, PosLoginText::restoreChanged),
      .errorField = QString(),
  }));
  if (!original) co_return;
  try {
    co_await revokeSupersededSession(*original);
  } catch (...) {
    // The state is already published by now, so a failed revocation is reported through the hook
    // and not thrown.
    if (self && login_.localStorageIssue) login_.localStorageIssue(*this);
  }
}

QCoro::Task<> PosSessionController::revokeForeignStaffSession(PosSessionCredentials session) {
  // The session in use is left alone, and an empty token names no session to revoke.
  if (session.staffSessionToken.isEmpty() || session.staffSessionToken == staffSessionToken_)
    co_return;
  co_await revokeSupersededSession(std::move(session));
}

QCoro::Task<> PosSessionController::revokeSupersededSession(PosSessionCredentials session) {
  Self self(this);
  // With the hook the session is first held in the journal and then a run is started, marked as
  // not manual. An error while holding reaches the caller, unlike in the branch below.
  if (login_.holdSession) {
    co_await login_.holdSession(*this, session);
    requireAlive(self);
    if (options_.hooks.retryLogoutJournal) co_await options_.hooks.retryLogoutJournal(*this, false);
    co_return;
  }
  // Without a logout journal in this build the service is asked once, best effort.
  try {
    // Built from the credentials of the session that is to end, as the controller may already hold
    // different ones.
    const PosApiClient client = PosApiClient::forBaseUrl(
        session.baseUrl, QString::number(session.terminalId), session.terminalToken,
        session.staffSessionToken, options_.apiOptions);
    co_await client.logoutOriginalSession(revocationKey(session));
  } catch (...) {
  }
}

}  // namespace pos
