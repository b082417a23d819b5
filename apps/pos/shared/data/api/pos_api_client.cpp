/*
 * Builds the client's identity and the shared request path beneath its API methods. A request is
 * assembled with identity headers, and writes also get an idempotency key and a JSON body; it is
 * then sent through the transport and the answer decoded to a JSON object. Transport failures are
 * turned into PosApiException and, except on the unscoped path, tagged with the session scope
 * computed once at construction. The coroutines share the Impl through a counted pointer.
 */
#include "apps/pos/shared/data/api/pos_api_client.h"

#include <QCryptographicHash>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

// Hashing a JSON array rather than joined text keeps the field boundaries: id "a" with token "bc"
// and id "ab" with token "c" would join to the same "abc", but serialise differently. The digest
// lets scopes be compared without exposing the tokens.
QString sessionScopeOf(const QString& baseUrl, const QString& terminalId,
                       const QString& terminalToken, const QString& staffSessionToken) {
  const nlohmann::ordered_json identity =
      nlohmann::ordered_json::array({baseUrl.toStdString(), terminalId.toStdString(),
                                     terminalToken.toStdString(), staffSessionToken.toStdString()});
  const std::string text = posCompactJson(identity);
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
          .toHex());
}

// Prefix and suffix must both match, so "/v2/pos/restaurants/7/menus" qualifies while the same
// path with a trailing slash does not. Query parameters travel separately and must not be appended
// to the path.
bool isFeaturePath(const QString& path) {
  return path.startsWith(QLatin1String("/v2/pos/restaurants/")) &&
         (path.endsWith(QLatin1String("/menus")) ||
          path.endsWith(QLatin1String("/catalog-snapshot")) ||
          path.endsWith(QLatin1String("/menu-search")));
}

}  // namespace

PosHttpHeaders PosApiClient::Impl::identityHeaders() const {
  PosHttpHeaders headers{{"X-Terminal-Id", api_detail::headerValue(terminalId)},
                         {"X-Terminal-Token", api_detail::headerValue(terminalToken)}};
  // Without a staff session the header is left out altogether, not sent empty.
  if (!staffSessionToken.isEmpty()) {
    headers.emplaceBack("X-POS-Staff-Session-Token", api_detail::headerValue(staffSessionToken));
  }
  return headers;
}

// A key that is set wins even if it is an empty string; the factory runs only when the optional
// holds nothing.
QString PosApiClient::Impl::keyFor(const QString& operation, const PosOptionalKey& key) const {
  if (key) return *key;
  return keyFactory(operation);
}

PosApiClient PosApiClient::forBaseUrl(const QString& baseUrl, const QString& terminalId,
                                      const QString& terminalToken,
                                      const QString& staffSessionToken,
                                      PosApiClientOptions options) {
  // Checked before anything is built; otherwise an empty std::function would throw only at the
  // first write that needs a generated key.
  if (!options.keyFactory) throw PosApiArgumentError("Idempotency key source is required");
  auto d = std::make_shared<Impl>();
  d->transport = PosHttpClient::create(
      baseUrl, PosHttpClientOptions{options.connectTimeout, options.receiveTimeout,
                                    options.testCaCertificates});
  d->terminalId = terminalId;
  d->terminalToken = terminalToken;
  d->staffSessionToken = staffSessionToken;
  d->keyFactory = std::move(options.keyFactory);
  // Hashes the base URL exactly as passed in, whereas baseUrl() answers from the transport. Two
  // spellings of one endpoint therefore give different scopes.
  d->scope = sessionScopeOf(baseUrl, terminalId, terminalToken, staffSessionToken);
  return PosApiClient(std::move(d));
}

const QString& PosApiClient::baseUrl() const { return d_->transport->baseUrl(); }
const QString& PosApiClient::terminalId() const { return d_->terminalId; }
const QString& PosApiClient::terminalToken() const { return d_->terminalToken; }
const QString& PosApiClient::staffSessionToken() const { return d_->staffSessionToken; }
const QString& PosApiClient::requestSessionScope() const { return d_->scope; }
void PosApiClient::cancelAll() const { d_->transport->cancelAll(); }

namespace api_detail {

QByteArray headerValue(const QString& text) {
  QByteArray value = text.toUtf8();
  // A null QString converts to a null QByteArray; this makes the value empty but not null.
  if (value.isNull()) value = QByteArray("");
  return value;
}

QByteArray jsonBody(const ordered_json& body) {
  return QByteArray::fromStdString(posCompactJson(body));
}

PosHttpRequest getRequest(const PosApiClient::Impl& d, QString path, PosHttpQuery query) {
  PosHttpRequest request;
  request.method = "GET";
  request.headers = d.identityHeaders();
  // This test has to come before the path is moved into the request below, since the moved-from
  // string would no longer match.
  if (isFeaturePath(path)) {
    request.headers.emplaceBack("X-Quorvane-Features", "spec-total-quantity-v1");
    request.maxBodyBytes = kPosCatalogueAnswerMaxBytes;
  }
  request.path = std::move(path);
  request.query = std::move(query);
  return request;
}

PosHttpRequest writeRequest(const PosApiClient::Impl& d, QByteArray method, QString path,
                            const ordered_json& body, const QString& operation,
                            const PosOptionalKey& key) {
  PosHttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.headers = d.identityHeaders();
  // Without a caller's key, each call draws a new one from the factory, so a resend of the same
  // command must pass the key it first used.
  request.headers.emplaceBack("Idempotency-Key", headerValue(d.keyFor(operation, key)));
  request.jsonBody = jsonBody(body);
  return request;
}

// An empty body or a JSON null counts as an empty record in both modes. An array such as [1] fails
// for Answer::record but becomes {} for Answer::anyRecord.
ordered_json decodeRecord(const PosHttpResponse& response, Answer answer) {
  if (!response.hasJsonContentType()) {
    if (answer == Answer::anyRecord) return ordered_json::object();
    throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
  }
  if (response.body.isEmpty()) return ordered_json::object();
  auto value = response.parsedBody();
  // Malformed JSON fails even for anyRecord, because the content type announced JSON.
  if (!value) throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
  if (value->is_object()) return std::move(*value);
  if (value->is_null() || answer == Answer::anyRecord) return ordered_json::object();
  throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
}

// Returns the raw response for callers that do their own decoding. Taking the pointer by value
// keeps the Impl alive in the coroutine frame even if the client is destroyed during the request.
QCoro::Task<PosHttpResponse> guarded(ImplPtr d, PosHttpRequest request) {
  const QString scope = d->scope;
  try {
    co_return co_await d->transport->send(std::move(request));
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure).forSession(scope);
  } catch (const PosApiException& exception) {
    // An exception that is already a PosApiException keeps its content and only gains the scope.
    throw exception.forSession(scope);
  }
}

QCoro::Task<ordered_json> guardedRecord(ImplPtr d, PosHttpRequest request, Answer answer) {
  const QString scope = d->scope;
  try {
    const PosHttpResponse response = co_await d->transport->send(std::move(request));
    // Decoding happens inside the try so that an undecodable answer is converted and scoped just
    // like a transport failure.
    co_return decodeRecord(response, answer);
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure).forSession(scope);
  } catch (const PosApiException& exception) {
    throw exception.forSession(scope);
  }
}

// Works from a bare transport because there is no Impl, and so no scope to attach. Only
// PosHttpFailure is converted here; other exceptions pass through unchanged.
QCoro::Task<ordered_json> unscopedRecord(std::shared_ptr<PosHttpClient> transport,
                                         PosHttpRequest request) {
  try {
    const PosHttpResponse response = co_await transport->send(std::move(request));
    co_return decodeRecord(response, Answer::record);
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure);
  }
}

}  // namespace api_detail
}  // namespace pos

namespace pos::api_detail {

QCoro::Task<ordered_json> getRecord(ImplPtr d, QString path, PosHttpQuery query) {
  // The pointer is copied, not moved: argument evaluation order is unspecified, so moving it could
  // leave *d dereferencing null.
  co_return co_await guardedRecord(d, getRequest(*d, std::move(path), std::move(query)));
}

QCoro::Task<ordered_json> postRecord(ImplPtr d, QString path, ordered_json body, QString operation,
                                     PosOptionalKey key) {
  // The body is serialised into the request before sending, so the key and the bytes are fixed by
  // the time the transport runs.
  co_return co_await guardedRecord(d,
                                   writeRequest(*d, "POST", std::move(path), body, operation, key));
}

QCoro::Task<ordered_json> getFiscalRecord(ImplPtr d, QString path, PosHttpQuery query) {
  // Differs from getRecord only in passing the request through strictly before it is sent.
  co_return co_await guardedRecord(d, strictly(getRequest(*d, std::move(path), std::move(query))));
}

QCoro::Task<ordered_json> postFiscalRecord(ImplPtr d, QString path, ordered_json body,
                                           QString operation, PosOptionalKey key) {
  co_return co_await guardedRecord(
      d, strictly(writeRequest(*d, "POST", std::move(path), body, operation, key)));
}

QCoro::Task<ordered_json> putRecord(ImplPtr d, QString path, ordered_json body, QString operation,
                                    PosOptionalKey key) {
  // PUT goes through writeRequest as well, so it carries an idempotency key just as POST does.
  co_return co_await guardedRecord(d,
                                   writeRequest(*d, "PUT", std::move(path), body, operation, key));
}

}  // namespace pos::api_detail
