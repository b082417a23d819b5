/*
 * Logs a manager in by PIN, gives up the session which that login opened, and only then judges
 * whether the answer names a different staff member with the requested permission. runManagerCheck
 * does this in one pass and reports a refusal as a PosManagerCheckFailure. posSessionManagerCheck
 * fills the options from a live session controller, while posLoginManagerCheck takes them ready
 * made.
 */
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// Compares with the ASCII digits, so digits of other scripts, which QChar::isDigit accepts, are
// refused.
bool isSixDigitPin(const QString& text) {
  if (text.size() != 6) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Overwrites a secret's characters before it is dropped (best effort: copies that share the
// text are detached from it first).
void wipe(QString& secret) {
  secret.fill(QChar(u'\0'));
  secret.clear();
}

PosManagerCheckResult failed(PosManagerCheckFailure failure, QString code = QString(),
                             QString message = QString()) {
  PosManagerCheckResult result;
  result.failure = failure;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

// Gives an empty text for a non-object, a missing name or a value that is not a string, so callers
// test only for empty.
QString answerText(const ordered_json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return fromUtf8String(it->get<std::string>());
}

QCoro::Task<PosManagerCheckResult> runManagerCheck(PosLoginManagerCheckOptions options,
                                                   PosManagerCheckRequest request) {
  // Taken once, before the first await: the terminal and the requester compared later stay those
  // of the start, even if the session changes meanwhile. An unset context function counts as no
  // session.
  const std::optional<PosManagerCheckContext> context =
      options.context ? options.context() : std::nullopt;
  QString pin = posTrim(request.pin);
  wipe(request.pin);
  const QString staffNo = posTrim(request.staffNo);
  if (!context) {
    wipe(pin);
    co_return failed(PosManagerCheckFailure::noSession);
  }
  if (staffNo.isEmpty() || !isSixDigitPin(pin)) {
    wipe(pin);
    co_return failed(PosManagerCheckFailure::invalidInput);
  }
  QString appVersion;
  try {
    auto reading = options.appVersion ? options.appVersion() : currentPOSAppVersion();
    appVersion = co_await reading;
  } catch (...) {
    // A version that cannot be read does not stop the check; the login goes out with this fixed
    // text.
    appVersion = QStringLiteral("pos-kestrin-unknown");
  }
  PosStaffAuthentication login{context->baseUrl,
                               context->terminalId,
                               context->terminalToken,
                               PosLoginMethod::pin,
                               staffNo,
                               pin,
                               appVersion};
  wipe(pin);
  ordered_json answer;
  // The catch blocks only note what happened, so the wipe of login.secret runs on every outcome
  // before a result is returned.
  std::optional<PosApiException> apiFailure;
  bool otherFailure = false;
  try {
    auto asking = options.authenticator(login);
    answer = co_await asking;
  } catch (const PosApiException& error) {
    apiFailure = error;
  } catch (...) {
    otherFailure = true;
  }
  wipe(login.secret);
  if (apiFailure) {
    // 401 and 403 count as a refused login; another status, such as 500, is reported as
    // unavailable. The code and message are passed on in both cases.
    const int status = apiFailure->statusCode();
    co_return failed(status == 401 || status == 403 ? PosManagerCheckFailure::rejected
                                                    : PosManagerCheckFailure::unavailable,
                     apiFailure->code(), apiFailure->message());
  }
  if (otherFailure || !answer.is_object()) co_return failed(PosManagerCheckFailure::unavailable);
  QString token = answerText(answer, "staff_session_token");
  if (token.isEmpty()) co_return failed(PosManagerCheckFailure::unavailable);

  // The manager's session is handed over before anything is decided, on every path.
  bool revoked = true;
  // A failure here ends the check with notRevoked, even for a manager who would have qualified.
  try {
    auto revoking = options.revoke(PosSessionCredentials{
        context->baseUrl, token, context->terminalId, context->terminalToken});
    co_await revoking;
  } catch (...) {
    revoked = false;
  }
  wipe(token);
  if (!revoked) co_return failed(PosManagerCheckFailure::notRevoked);

  // Who signed in is what the service answered, never what was typed.
  const QString manager = posTrim(answerText(answer.value("staff", ordered_json()), "staff_no"));
  // A missing staff object becomes JSON null, for which answerText gives an empty text, so that
  // case ends here too.
  if (manager.isEmpty()) co_return failed(PosManagerCheckFailure::unavailable);
  QStringList permissions;
  if (auto list = answer.find("permissions"); list != answer.end() && list->is_array()) {
    for (const auto& element : *list)
      if (element.is_string()) permissions.append(fromUtf8String(element.get<std::string>()));
  }
  // Case is ignored, so "a12" cannot approve what "A12" asked for.
  if (manager.compare(posTrim(context->requesterStaffNo), Qt::CaseInsensitive) == 0)
    co_return failed(PosManagerCheckFailure::sameStaff);
  // A request that names no permission is refused, and so is an answer without a permission list,
  // since nothing was collected from it.
  if (request.permission.isEmpty() || !permissions.contains(request.permission))
    co_return failed(PosManagerCheckFailure::permissionMissing);
  PosManagerCheckResult result;
  result.manager = PosVerifiedManager{manager, permissions};
  co_return result;
}

class LoginManagerCheck : public PosSupervisedAbandonCheck {
 public:
  explicit LoginManagerCheck(PosLoginManagerCheckOptions options) : options_(std::move(options)) {}

  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    auto running = runManagerCheck(options_, std::move(request));
    co_return co_await running;
  }

 private:
  PosLoginManagerCheckOptions options_;
};

// The caller does not await this task, so exceptions have to end here. The QPointer makes it do
// nothing once the controller is gone.
QCoro::Task<> sendRevocationsQuietly(QPointer<PosSessionController> session) {
  try {
    if (session) {
      auto sending = session->retryLogoutJournal(false);
      co_await sending;
    }
  } catch (...) {
  }
}

// Holds the revocation, waits for persistHeld, then starts the sending without waiting for it. An
// exception up to the end of persistHeld reaches runManagerCheck and becomes notRevoked; a failed
// sending does not.
QCoro::Task<> revokeThroughJournal(QPointer<PosSessionController> session,
                                   PosSessionCredentials credentials) {
  POSLogoutController* logout = session ? session->logoutController() : nullptr;
  if (!logout) throw PosStateError(QStringLiteral("No revocation journal"));
  logout->hold(POSSessionRevocation::create(credentials.baseUrl, credentials.terminalId,
                                            credentials.terminalToken,
                                            credentials.staffSessionToken));
  auto persisting = logout->persistHeld();
  co_await persisting;
  sendRevocationsQuietly(session);
}

}  // namespace

std::shared_ptr<PosSupervisedAbandonCheck> posLoginManagerCheck(
    PosLoginManagerCheckOptions options) {
  // Both are called later without a test for being set. The other two may stay unset: no context
  // gives noSession, and no appVersion falls back to currentPOSAppVersion.
  if (!options.authenticator || !options.revoke)
    throw PosArgumentError(QStringLiteral("A login and a revocation are required"));
  return std::make_shared<LoginManagerCheck>(std::move(options));
}

std::shared_ptr<PosSupervisedAbandonCheck> posSessionManagerCheck(
    PosSessionController& session, PosStaffAuthenticator authenticator) {
  // The lambdas may outlive the controller, so they hold it weakly: once it is gone, the context
  // is empty and a revocation throws.
  const QPointer<PosSessionController> watched(&session);
  PosLoginManagerCheckOptions options;
  options.authenticator = std::move(authenticator);
  options.context = [watched]() -> std::optional<PosManagerCheckContext> {
    if (!watched || watched->state().phase != PosSessionPhase::authenticated) return std::nullopt;
    const PosSessionState& state = watched->state();
    return PosManagerCheckContext{state.baseUrl, state.terminalId, watched->terminalToken(),
                                  state.staffNo};
  };
  options.revoke = [watched](PosSessionCredentials credentials) {
    return revokeThroughJournal(watched, std::move(credentials));
  };
  return posLoginManagerCheck(std::move(options));
}

}  // namespace pos
