// Pairing, activation, pairing recovery, staff login and logout.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using namespace api_detail;

namespace {

// The three values are matched by position, so their order must follow the fields of
// PosHttpClientOptions. The key factory is not carried over: a caller that needs it reads it from
// the options itself.
PosHttpClientOptions transportOptions(const PosApiClientOptions& options) {
  return PosHttpClientOptions{options.connectTimeout, options.receiveTimeout,
                              options.testCaCertificates};
}

// Carries no terminal or staff headers, since these calls run before a terminal identity exists.
// The idempotency key is the sole header set here, and a caller may append more before sending, as
// the account recovery does.
PosHttpRequest unscopedPost(QString path, const ordered_json& body, const QString& key) {
  PosHttpRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.headers = {{"Idempotency-Key", headerValue(key)}};
  request.jsonBody = jsonBody(body);
  return request;
}

// The write is sent only to a service that keeps the recovery contract, so an
// answer lost on the way can be recovered instead of making a second terminal.
QCoro::Task<void> requireRecoveryContract(std::shared_ptr<PosHttpClient> transport,
                                          const char* member, const char* expected,
                                          const char* unavailableMessage) {
  // A failure of this GET leaves through the co_await, so the write that follows in the caller is
  // not sent in that case either.
  PosHttpRequest check;
  check.method = "GET";
  check.path = QStringLiteral("/v2/auth/client-config");
  // Makes any cache on the way revalidate, so an old copy of the config cannot vouch for a
  // contract the service no longer announces.
  check.headers = {{"Cache-Control", "no-cache"}};
  const ordered_json config = co_await unscopedRecord(transport, std::move(check));
  auto it = config.find(member);
  // A missing member, a value that is not a string and another version all count as no contract.
  // The type is tested before the read because get<std::string>() throws its own exception on any
  // other JSON type.
  if (it == config.end() || !it->is_string() || it->get<std::string>() != expected) {
    // The 503 is set here, not taken from the answer: a config that arrived with success still
    // ends in it when the contract does not match.
    throw PosApiException(503, QStringLiteral("ACTIVATION_RECOVERY_UNAVAILABLE"),
                          QString::fromUtf8(unavailableMessage));
  }
}

}  // namespace

// Parameters are taken by value because the body is built after the first co_await, when
// references to a caller's temporaries could already dangle.
PosApiTask pairPosTerminal(QString appVersion, QString baseUrl, QString deviceLabel,
                           QString idempotencyKey, QString pairingCode,
                           PosApiClientOptions options) {
  auto transport = PosHttpClient::create(baseUrl, transportOptions(options));
  co_await requireRecoveryContract(transport, "pos_terminal_pairing_recovery_contract",
                                   "pos_terminal_pairing_recovery_v1",
                                   "Safe pairing recovery unavailable");
  ordered_json body = ordered_json::object();
  body["pairing_code"] = u8(pairingCode);
  body["device_label"] = u8(deviceLabel);
  body["app_version"] = u8(appVersion);
  co_return co_await unscopedRecord(
      transport, unscopedPost(QStringLiteral("/v2/pos/terminals/pair"), body, idempotencyKey));
}

// Sends the account's email and password with the hash of the pairing code, not the code itself.
// There is no contract check first, unlike pairing and activation. The email goes out as given,
// without the trimming that activation applies.
PosApiTask recoverPosPairingWithAccount(QString appVersion, QString baseUrl, QString codeHash,
                                        QString deviceLabel, QString email, QString idempotencyKey,
                                        QString password, PosApiClientOptions options) {
  auto transport = PosHttpClient::create(baseUrl, transportOptions(options));
  ordered_json body = ordered_json::object();
  body["email"] = u8(email);
  body["password"] = u8(password);
  body["code_hash"] = u8(codeHash);
  body["device_label"] = u8(deviceLabel);
  body["app_version"] = u8(appVersion);
  PosHttpRequest request =
      unscopedPost(QStringLiteral("/v2/pos/terminal-pairing-recoveries"), body, idempotencyKey);
  // The body holds a password, so caches are told to keep neither the request nor its answer.
  request.headers.emplaceBack("Cache-Control", "no-store");
  co_return co_await unscopedRecord(transport, std::move(request));
}

PosApiTask activatePosTerminalWithAccount(PosAccountActivation activation,
                                          PosApiClientOptions options) {
  auto transport = PosHttpClient::create(activation.baseUrl, transportOptions(options));
  // Tested before any request leaves. A factory is needed only when the caller brings no key, and
  // calling an empty one would fail with a less clear error.
  if (!activation.idempotencyKey && !options.keyFactory) {
    throw PosApiArgumentError("Idempotency key source is required");
  }
  // The key is fixed once, before the contract check. To repeat an activation under the same key,
  // the caller must supply it, since otherwise the factory is asked again.
  const QString key = activation.idempotencyKey
                          ? *activation.idempotencyKey
                          : options.keyFactory(QStringLiteral("activate-terminal"));
  co_await requireRecoveryContract(transport, "pos_terminal_activation_recovery_contract",
                                   "pos_terminal_activation_recovery_v1",
                                   "Safe activation recovery unavailable");
  ordered_json body = ordered_json::object();
  // Email and terminal name are trimmed, but the password is not, because spaces may be part of
  // it.
  body["email"] = u8(posTrim(activation.email));
  body["password"] = u8(activation.password);
  // Zero or a negative id means no restaurant was chosen, and the member is left out instead of
  // being sent as 0.
  if (activation.restaurantId > 0) body["restaurant_id"] = activation.restaurantId;
  body["terminal_name"] = u8(posTrim(activation.terminalName));
  body["device_label"] = u8(activation.deviceLabel);
  body["app_version"] = u8(activation.appVersion);
  co_return co_await unscopedRecord(
      transport,
      unscopedPost(QStringLiteral("/v2/pos/terminals/activate-with-account"), body, key));
}

PosApiTask PosApiClient::login(const QString& appVersion, const QString& deviceLabel,
                               const QString& loginId, const QString& pin,
                               const QString& password) const {
  // Copies the shared pointer into the coroutine, so the identity and transport outlive the client
  // object if it is destroyed while the answer is pending.
  auto d = d_;
  const QString id = posTrim(loginId);
  ordered_json body = ordered_json::object();
  if (id.contains(QLatin1Char('@'))) {
    body["email"] = u8(id);
  } else {
    body["staff_no"] = u8(id.toUpper());
  }
  // PIN and password are independent: each is sent when not empty, so a body may hold both or
  // neither.
  if (!pin.isEmpty()) body["pin"] = u8(pin);
  if (!password.isEmpty()) body["password"] = u8(password);
  body["device_label"] = u8(deviceLabel);
  body["app_version"] = u8(appVersion);
  PosHttpRequest request;
  request.method = "POST";
  request.path = QStringLiteral("/v2/pos/login");
  request.headers = d->identityHeaders();
  request.jsonBody = jsonBody(body);
  co_return co_await guardedRecord(d, std::move(request));
}

QCoro::Task<void> PosApiClient::logoutOriginalSession(const QString& revocationKey) const {
  auto d = d_;
  // A key of blanks is refused before anything is sent. The trimmed text serves just this test,
  // and the request carries the key unchanged.
  if (posTrim(revocationKey).isEmpty()) {
    throw PosApiArgumentError("Original logout request key is required");
  }
  PosHttpRequest request =
      writeRequest(*d, "POST", QStringLiteral("/v2/pos/logout"), ordered_json::object(),
                   QStringLiteral("pos-logout"), revocationKey);
  // A redirect is not followed, so the receipt read below is the answer of the logout path itself
  // and not of some other page.
  request.followRedirects = false;
  const PosHttpResponse response = co_await guarded(d, std::move(request));
  // Only a 200 that says "revoked": true confirms; any other 2xx (also one
  // without a body) is no receipt.
  const auto body = response.decodedJson();
  if (response.statusCode == 200 && body && body->is_object()) {
    // The type test comes before get<bool>(), which throws on other types. Thus "revoked": "true"
    // or 1 ends in the exception below, like a missing member.
    auto it = body->find("revoked");
    if (it != body->end() && it->is_boolean() && it->get<bool>()) co_return;
  }
  throw PosApiException(200, QStringLiteral("INVALID_LOGOUT_RECEIPT"),
                        QStringLiteral("The server has not confirmed session revocation."));
}

}  // namespace pos
