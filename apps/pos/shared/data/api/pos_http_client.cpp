/*
 * Carries a request to the service and ends it either as a response with a 2xx status or as a
 * thrown PosHttpFailure whose kind says what went wrong. send() builds the URL, checks the headers
 * and runs exchange() once per hop, following redirects only for reads within one origin.
 * exchange() drives one QNetworkReply under a connect timer, a receive timer and a size limit.
 * These and cancelAll() record their reason in a watch shared through live_ before aborting, so
 * the caller sees that reason and not Qt's generic cancellation.
 */
#include "apps/pos/shared/data/api/pos_http_client.h"

#include <QCoroSignal>
#include <QHash>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <cstring>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_base_urls.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

// Nothing is looked up: apart from "localhost" in any letter case, the host has to be a literal
// address in the loopback range. A name that merely resolves to loopback is refused.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

bool hasControlOrLineBreak(const QByteArray& bytes) {
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the "< 0x20" test, so
    // without the cast any UTF-8 text would be refused. Tab is the one control character let
    // through.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t') return true;
    if (u == 0x7F) return true;
  }
  return false;
}

QByteArray nonNull(QByteArray value) {
  // Qt drops a header whose value is a null array; an empty identity header is
  // still sent.
  if (value.isNull()) return QByteArray("");
  return value;
}

// Network-layer (1-99) and protocol breakdown errors mean the answer, if any
// began, did not arrive whole.
bool answerIsWhole(QNetworkReply::NetworkError error) {
  // A 404 arrives as ContentNotFoundError (203) and counts as whole, so its status and body stay
  // usable. RemoteHostClosedError (2) does not, even if a status line had already come in.
  const int code = static_cast<int>(error);
  if (code >= 1 && code <= 99) return false;
  if (error == QNetworkReply::ProtocolFailure) return false;
  return true;
}

// A request body that can be read once. Qt resends a request on its own when
// the connection closes while the answer is awaited; the client sends once, so
// a second read is refused and Qt fails the request instead of repeating it.
class PosOneShotBody : public QIODevice {
 public:
  PosOneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data)) {
    open(QIODevice::ReadOnly);
  }
  qint64 size() const override { return data_.size(); }
  bool seek(qint64 pos) override {
    // Once the last byte has been handed out, going back to any earlier position fails. reset()
    // fails with it, being seek(0), and that is the call Qt needs for a resend.
    if (consumed_ && pos < data_.size()) return false;
    return QIODevice::seek(pos);
  }
  bool reset() override { return seek(0); }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 at = pos();
    const qint64 count = std::min<qint64>(max, data_.size() - at);
    // Returning here also keeps a negative count from being cast to a huge size_t in the copy
    // below.
    if (count <= 0) return data_.isEmpty() ? -1 : 0;
    memcpy(out, data_.constData() + at, static_cast<size_t>(count));
    if (at + count >= data_.size()) consumed_ = true;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  bool consumed_ = false;
};

}  // namespace

// Parameters are cut off and case is ignored, so "Application/Problem+JSON; charset=utf-8" is
// accepted through the "+json" suffix. The slash must not be the first character, so an empty main
// type fails.
bool PosHttpResponse::hasJsonContentType() const {
  QByteArray type = contentType;
  const qsizetype semicolon = type.indexOf(';');
  if (semicolon >= 0) type.truncate(semicolon);
  type = type.trimmed().toLower();
  if (type == "application/json" || type == "text/json") return true;
  const qsizetype slash = type.indexOf('/');
  return slash > 0 && type.mid(slash + 1).endsWith("+json");
}

// Adds the content type and empty-body checks on top of parsedBody(), which parses the body
// whatever its declared type.
std::optional<nlohmann::ordered_json> PosHttpResponse::decodedJson() const {
  if (!hasJsonContentType() || body.isEmpty()) return std::nullopt;
  return parsedBody();
}

std::optional<nlohmann::ordered_json> PosHttpResponse::parsedBody() const {
  if (!strictJson) return posParseJson(body);
  // The strict reader reports bad input by throwing; turning that into nullopt gives callers one
  // way to see an unreadable body. Other exception types still pass through.
  try {
    return readFiscalJson(body);
  } catch (const PosFormatError&) {
    return std::nullopt;
  }
}

// Only the client's own connect timer yields connectionNotEstablished. A refused connection or an
// unknown host is also reported as an unknown outcome, and badStatus gives none because an answer
// did arrive.
PosTransportFailure posTransportFailureFor(PosHttpFailureKind kind) {
  switch (kind) {
    case PosHttpFailureKind::connectTimeout:
      return PosTransportFailure::connectionNotEstablished;
    case PosHttpFailureKind::badStatus:
      return PosTransportFailure::none;
    case PosHttpFailureKind::receiveTimeout:
    case PosHttpFailureKind::connectionRefused:
    case PosHttpFailureKind::hostNotFound:
    case PosHttpFailureKind::connectionClosed:
    case PosHttpFailureKind::tlsFailure:
    case PosHttpFailureKind::cancelled:
    case PosHttpFailureKind::proxyFailure:
    case PosHttpFailureKind::protocolFailure:
    case PosHttpFailureKind::otherNetwork:
    case PosHttpFailureKind::undecodableAnswer:
    case PosHttpFailureKind::unfollowedRedirect:
      return PosTransportFailure::requestOutcomeUnknown;
  }
  return PosTransportFailure::requestOutcomeUnknown;
}

PosHttpFailureKind posHttpFailureKindFor(int qtNetworkError) {
  switch (static_cast<QNetworkReply::NetworkError>(qtNetworkError)) {
    case QNetworkReply::ConnectionRefusedError:
      return PosHttpFailureKind::connectionRefused;
    case QNetworkReply::HostNotFoundError:
      return PosHttpFailureKind::hostNotFound;
    case QNetworkReply::RemoteHostClosedError:
    // Qt raises this error when it wants to resend a body it cannot rewind, which is how
    // PosOneShotBody stops a repeat. The underlying event is a closed connection, so it is
    // reported as one.
    case QNetworkReply::ContentReSendError:
      return PosHttpFailureKind::connectionClosed;
    case QNetworkReply::OperationCanceledError:
      return PosHttpFailureKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
      return PosHttpFailureKind::tlsFailure;
    // Qt's own socket time-out: the phase is unknown, so it is not a connect
    // time-out (only the client's connect timer says that).
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
      return PosHttpFailureKind::otherNetwork;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return PosHttpFailureKind::proxyFailure;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
      return PosHttpFailureKind::protocolFailure;
    // Content and server errors come with a status; without one they are a
    // broken exchange like any other.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
    case QNetworkReply::NoError:
      return PosHttpFailureKind::otherNetwork;
  }
  return PosHttpFailureKind::otherNetwork;
}

// In this client only the badStatus failure from send() carries a response.
// PosApiException::fromTransportError branches on that presence, not on the kind.
PosHttpFailure::PosHttpFailure(PosHttpFailureKind kind, std::optional<PosHttpResponse> response)
    : kind_(kind), response_(std::move(response)) {}

// Base and path may both bring a slash at the joint: a base ending in "/api/" and the path
// "/v2/pos/shifts" meet as "/api/v2/pos/shifts".
QString posJoinRequestUrl(const QString& baseUrl, const QString& path, const PosHttpQuery& query) {
  const QString text = baseUrl + path;
  const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
  const qsizetype start = schemeEnd >= 0 ? schemeEnd + 3 : 0;
  QString joined = text.left(start);
  joined.reserve(text.size() + 16 * query.size());
  for (qsizetype i = start; i < text.size(); ++i) {
    // The size check keeps the first slash after "://" from being dropped as a repeat of the
    // scheme's own. Runs are collapsed in everything that follows, including a query written into
    // the path; values given through `query` are appended after the loop and are not affected.
    if (text[i] == QLatin1Char('/') && joined.endsWith(QLatin1Char('/')) && joined.size() > start) {
      continue;
    }
    joined += text[i];
  }
  if (!query.isEmpty()) {
    // A path that already has a query, such as "?feature_version=3", is continued with '&' instead
    // of starting a second one.
    joined += joined.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    bool first = true;
    for (const auto& [name, value] : query) {
      if (!first) joined += QLatin1Char('&');
      first = false;
      joined += QString::fromLatin1(QUrl::toPercentEncoding(name));
      joined += QLatin1Char('=');
      // Encoding turns '&' into %26 and '=' into %3D, so a value cannot split into further
      // parameters.
      joined += QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
  }
  return joined;
}

// An empty base and the official one pass before any parsing. Otherwise the URL needs a host, must
// not carry a user name or password, and must use https; plain http is accepted for loopback hosts
// only.
bool posIsAcceptableApiBaseUrl(const QString& baseUrl) {
  if (baseUrl.isEmpty()) return true;
  if (baseUrl == QLatin1String(officialPOSApiBaseUrl)) return true;
  const QUrl url(baseUrl, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString posPathSegment(const QString& value) {
  // Percent-encoding leaves dots untouched, so "." and ".." would act as path steps and point the
  // request at another endpoint. An empty value would vanish when repeated slashes are collapsed.
  if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")) {
    throw PosApiArgumentError("Invalid path segment");
  }
  for (QChar c : value) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
        c.unicode() == 0x7F) {
      throw PosApiArgumentError("Invalid path segment");
    }
  }
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

namespace {

// For other schemes both sides of posIsSameOrigin fall back to -1, so two URLs without a port
// still compare equal there.
int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("https")) return 443;
  if (scheme == QLatin1String("http")) return 80;
  return -1;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray headerOf(const PosHttpResponse& response, const QByteArray& name) {
  for (const auto& [key, value] : response.headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

// Enough for a service that moves a read once or twice; a loop ends here.
constexpr int kMaxRedirects = 5;

}  // namespace

// Ports are compared after filling in the scheme's default, so https with an explicit 443 matches
// https without a port. A URL with no scheme or no host matches nothing.
bool posIsSameOrigin(const QUrl& a, const QUrl& b) {
  const QString scheme = a.scheme().toLower();
  if (scheme.isEmpty() || scheme != b.scheme().toLower()) return false;
  if (a.host().isEmpty() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0) return false;
  return a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

// Shared by the exchange, its signal handlers and cancelAll(). abortKind has to be set before
// abort() is called, because abort() can emit finished and let the waiting exchange read it; the
// first kind recorded is kept.
struct PosHttpReplyWatch {
  bool connected = false;
  std::optional<PosHttpFailureKind> abortKind;
};

PosHttpClient::PosHttpClient(QString baseUrl, PosHttpClientOptions options)
    : baseUrl_(std::move(baseUrl)),
      options_(options),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  // Redirects are never followed by Qt: it would carry the identity headers to any host
  // and turn a redirected POST into a GET. send() decides hop by hop.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Zero switches Qt's own transfer timeout off, leaving timing to the two timers in exchange(),
  // which record the phase that ran out.
  manager_->setTransferTimeout(0);
}

PosHttpClient::~PosHttpClient() = default;

// send() calls shared_from_this(), so a client has to be owned by a shared_ptr; this factory
// guarantees that and checks the base URL first.
std::shared_ptr<PosHttpClient> PosHttpClient::create(const QString& baseUrl,
                                                     const PosHttpClientOptions& options) {
  if (!posIsAcceptableApiBaseUrl(baseUrl)) throw PosApiArgumentError("Invalid API base URL");
  return std::shared_ptr<PosHttpClient>(new PosHttpClient(baseUrl, options));
}

void PosHttpClient::cancelAll() {
  // Iterates over a copy because abort() can let an exchange finish, and its cleanup removes the
  // entry from live_. The reply pointers stay valid meanwhile, as the cleanup uses deleteLater().
  const auto replies = live_;
  for (auto it = replies.begin(); it != replies.end(); ++it) {
    if (!it.value()->abortKind) it.value()->abortKind = PosHttpFailureKind::cancelled;
    it.key()->abort();
  }
}

QCoro::Task<PosHttpResponse> PosHttpClient::send(PosHttpRequest request) {
  // Keeps the client, and with it manager_ and live_, alive while the coroutine is suspended, even
  // if every outside owner lets go.
  auto self = shared_from_this();
  QUrl url(posJoinRequestUrl(baseUrl_, request.path, request.query), QUrl::StrictMode);
  if (!url.isValid()) throw PosApiArgumentError("Invalid request URL");
  // Checked before the first exchange, so a refused header means nothing was sent. A line break
  // inside a value could otherwise start a header of its own.
  for (const auto& [name, value] : request.headers) {
    if (name.isEmpty() || hasControlOrLineBreak(name) || hasControlOrLineBreak(value)) {
      throw PosApiArgumentError("Invalid request header");
    }
  }
  const bool isRead = request.method == "GET" && !request.jsonBody;
  // Hops 0 to 4 may each follow a redirect and hop 5 may not, so at most five redirects and six
  // exchanges take place.
  for (int hop = 0;; ++hop) {
    // exchange() takes the request by reference; it stays valid because send() holds it by value
    // in its own frame until the await is over.
    auto exchanging = exchange(url, request);
    PosHttpResponse response = co_await exchanging;
    if (isRedirectStatus(response.statusCode)) {
      // A write may have been carried out before the redirect: its outcome is unknown.
      if (!isRead || !request.followRedirects || hop >= kMaxRedirects)
        throw PosHttpFailure(PosHttpFailureKind::unfollowedRedirect);
      const QUrl location(QString::fromUtf8(headerOf(response, "Location")), QUrl::StrictMode);
      // A relative Location is resolved against the current hop's URL. An empty one would resolve
      // to that same URL and repeat the request, hence the isEmpty() test. The same-origin test
      // matters because every hop sends all the caller's headers again.
      const QUrl target = url.resolved(location);
      if (location.isEmpty() || !location.isValid() || !posIsSameOrigin(url, target))
        throw PosHttpFailure(PosHttpFailureKind::unfollowedRedirect);
      url = target;
      continue;
    }
    // Redirect statuses are handled above, so another 3xx such as 304 ends here as badStatus. The
    // response travels with the failure so that its body can still be decoded.
    if (response.statusCode < 200 || response.statusCode > 299) {
      throw PosHttpFailure(PosHttpFailureKind::badStatus, std::move(response));
    }
    co_return response;
  }
}

QCoro::Task<PosHttpResponse> PosHttpClient::exchange(QUrl url, const PosHttpRequest& request) {
  QNetworkRequest qtRequest(url);
  qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
  // setRawHeader replaces an earlier value, so order decides: a caller's header may override
  // Accept, while Content-Type is set after the caller's headers and wins when there is a JSON
  // body.
  qtRequest.setRawHeader("Accept", "application/json");
  for (const auto& [name, value] : request.headers) qtRequest.setRawHeader(name, nonNull(value));
  if (request.jsonBody) qtRequest.setRawHeader("Content-Type", "application/json");
  if (!options_.testCaCertificates.isEmpty()) {
    QSslConfiguration tls = qtRequest.sslConfiguration();
    // The certificates are added to the default authorities rather than replacing them, and peer
    // verification stays on.
    tls.addCaCertificates(options_.testCaCertificates);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    qtRequest.setSslConfiguration(tls);
  }

  QNetworkReply* reply = nullptr;
  if (request.method == "GET" && !request.jsonBody) {
    reply = manager_->get(qtRequest);
  } else {
    // A write without a JSON body still goes out with an empty body and a content length of 0.
    const QByteArray data = request.jsonBody.value_or(QByteArray(""));
    qtRequest.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    auto* body = new PosOneShotBody(data, nullptr);
    reply = manager_->sendCustomRequest(qtRequest, request.method, body);
    // The body must outlive the transfer, but the reply exists only after the call that takes the
    // body. Handing over ownership afterwards deletes both together.
    body->setParent(reply);
  }
  auto watch = std::make_shared<PosHttpReplyWatch>();
  live_.insert(reply, watch);
  // Runs on every way out, including the throws below. deleteLater() is needed because the
  // coroutine may be resumed from inside one of the reply's own signals, where deleting it
  // directly would be invalid.
  auto cleanup = qScopeGuard([this, reply] {
    live_.remove(reply);
    reply->deleteLater();
  });

  // Both timers are children of the reply, so the raw pointers held by the handlers stay valid for
  // as long as the reply can deliver signals.
  auto* connectTimer = new QTimer(reply);
  connectTimer->setSingleShot(true);
  connectTimer->setInterval(options_.connectTimeout);
  auto* receiveTimer = new QTimer(reply);
  receiveTimer->setSingleShot(true);
  receiveTimer->setInterval(options_.receiveTimeout);

  // Once bytes move the connection stands; the receive timer then measures
  // silence between events.
  auto activity = [watch, connectTimer, receiveTimer] {
    // Signals that arrive after an abort was recorded must not start the receive timer again.
    if (watch->abortKind) return;
    watch->connected = true;
    connectTimer->stop();
    receiveTimer->start();
  };
  QObject::connect(reply, &QNetworkReply::encrypted, reply, activity);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, activity);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [activity](qint64 sent, qint64) {
    // A progress signal with zero bytes sent does not show that a connection exists, so it must
    // not stop the connect timer.
    if (sent > 0) activity();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, activity);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, activity);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, activity);
  QObject::connect(connectTimer, &QTimer::timeout, reply, [watch, reply] {
    if (watch->connected || watch->abortKind) return;
    watch->abortKind = PosHttpFailureKind::connectTimeout;
    reply->abort();
  });
  // This timer first starts on activity and each further event restarts it. With a limit of 30 s,
  // a two-minute download survives as long as no gap reaches 30 s.
  QObject::connect(receiveTimer, &QTimer::timeout, reply, [watch, reply] {
    if (watch->abortKind) return;
    watch->abortKind = PosHttpFailureKind::receiveTimeout;
    reply->abort();
  });
  connectTimer->start();
  const qint64 limit = request.maxBodyBytes;
  auto guardSize = [watch, reply, limit] {
    if (watch->abortKind) return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // The declared length lets an oversized answer be stopped as soon as its headers arrive; the
    // byte count covers answers that declare none. Nothing is read before the end, so
    // bytesAvailable() is the total received so far. A body of exactly `limit` bytes passes.
    if ((length.isValid() && length.toLongLong() > limit) || reply->bytesAvailable() > limit) {
      watch->abortKind = PosHttpFailureKind::undecodableAnswer;
      reply->abort();
    }
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, guardSize);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, guardSize);

  // A reply that has already finished will not emit the signal again, so awaiting it would never
  // return.
  if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
  connectTimer->stop();
  receiveTimer->stop();

  // Has to come before the look at reply->error(): after abort() Qt reports
  // OperationCanceledError, which would turn a time-out or an oversized answer into `cancelled`.
  if (watch->abortKind) throw PosHttpFailure(*watch->abortKind);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  // A valid status is not enough, since the connection can break after the status line while the
  // body is still incomplete.
  if (!status.isValid() || !answerIsWhole(error)) {
    throw PosHttpFailure(posHttpFailureKindFor(static_cast<int>(error)));
  }
  PosHttpResponse response;
  response.statusCode = status.toInt();
  response.contentType = reply->rawHeader("Content-Type");
  response.headers = reply->rawHeaderPairs();
  response.strictJson = request.strictJson;
  // Repeats the limit for the final byte count, before readAll() copies the body into memory.
  if (reply->bytesAvailable() > limit) throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
  response.body = reply->readAll();
  co_return response;
}

}  // namespace pos
