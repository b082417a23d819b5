// The HTTP transport of the API client: one QNetworkAccessManager per client,
// a connect and a receive time-out as two timers, typed failures.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_exception.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace pos {
struct PosHttpReplyWatch;
}

namespace pos {

using PosHttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using PosHttpQuery = QList<QPair<QString, QString>>;

struct PosHttpClientOptions {
  std::chrono::milliseconds connectTimeout{8000};
  std::chrono::milliseconds receiveTimeout{15000};
  // Authorities trusted beside the system's, for tests against a local TLS service; the
  // product never sets them. Peers are verified either way.
  QList<QSslCertificate> testCaCertificates;
};

struct PosHttpRequest {
  QByteArray method = "GET";
  QString path;            // below the base URL, already built from safe segments
  PosHttpQuery query;      // URL-encoded and appended
  PosHttpHeaders headers;  // laid over "Accept: application/json"
  std::optional<QByteArray> jsonBody;
  // A GET follows a redirect within its own origin (scheme, host and port), so the identity
  // headers never leave it. A write never follows one: its outcome is then unknown.
  bool followRedirects = true;
  // The most body bytes read, whatever the status; a longer answer is aborted while it
  // streams and fails as undecodable (its outcome unknown).
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  // The answer's JSON is read by the fiscal reader, which refuses a repeated key, an escaped
  // lone surrogate and invalid UTF-8; the general reader keeps the last of two equal keys.
  bool strictJson = false;

  static constexpr qint64 kDefaultMaxBodyBytes = 8 * 1024 * 1024;
};

struct PosHttpResponse {
  int statusCode = 0;
  QByteArray contentType;
  PosHttpHeaders headers;
  QByteArray body;
  bool strictJson = false;  // the request's reader

  // "application/json", "text/json" or a "+json" subtype.
  bool hasJsonContentType() const;
  // The JSON value of a JSON answer; nothing for an empty or malformed body or
  // another content type.
  std::optional<nlohmann::ordered_json> decodedJson() const;
  // The body read as JSON by the request's reader, whatever the content type; nothing when it
  // is not JSON to that reader.
  std::optional<nlohmann::ordered_json> parsedBody() const;
};

// Why a request failed; each kind maps onto one PosTransportFailure.
enum class PosHttpFailureKind {
  connectTimeout,  // no connection within the connect time-out: never sent
  receiveTimeout,  // connected, then silent past the receive time-out
  connectionRefused,
  hostNotFound,
  connectionClosed,  // the peer closed or reset the connection
  tlsFailure,
  cancelled,
  proxyFailure,
  protocolFailure,
  otherNetwork,
  badStatus,           // an answer with a status outside 200 to 299
  undecodableAnswer,   // an answer that is not what the caller required
  unfollowedRedirect,  // a redirect of a write, to another origin, or where none is followed
};

PosTransportFailure posTransportFailureFor(PosHttpFailureKind kind);
// Qt's network error of a reply that carried no answer, by its meaning here.
PosHttpFailureKind posHttpFailureKindFor(int qtNetworkError);

class PosHttpFailure : public std::exception {
 public:
  explicit PosHttpFailure(PosHttpFailureKind kind,
                          std::optional<PosHttpResponse> response = std::nullopt);
  PosHttpFailureKind kind() const { return kind_; }
  const std::optional<PosHttpResponse>& response() const { return response_; }
  // Fixed text: never a URL, header or body.
  const char* what() const noexcept override { return "HTTP request failed"; }

 private:
  PosHttpFailureKind kind_;
  std::optional<PosHttpResponse> response_;
};

// The base URL followed directly by the path; after the scheme every doubled
// slash becomes one; the query is URL-encoded and appended after "?", or "&"
// when the path already holds a "?".
QString posJoinRequestUrl(const QString& baseUrl, const QString& path, const PosHttpQuery& query);

// A base URL the transport may use: empty, the official endpoint, any https
// URL with a host, or http on a loopback host.
bool posIsAcceptableApiBaseUrl(const QString& baseUrl);

// One path segment from a text value, percent-encoded; throws PosApiArgumentError
// for a value that cannot be one segment (empty, ".", "..", "/", "\" or a
// control character).
QString posPathSegment(const QString& value);

// Whether two URLs share scheme, host and port (the scheme's default port when none is given).
bool posIsSameOrigin(const QUrl& a, const QUrl& b);

class PosHttpClient : public std::enable_shared_from_this<PosHttpClient> {
 public:
  // Throws PosApiArgumentError for a base URL it refuses.
  static std::shared_ptr<PosHttpClient> create(const QString& baseUrl,
                                               const PosHttpClientOptions& options = {});
  ~PosHttpClient();
  PosHttpClient(const PosHttpClient&) = delete;
  PosHttpClient& operator=(const PosHttpClient&) = delete;

  const QString& baseUrl() const { return baseUrl_; }
  const PosHttpClientOptions& options() const { return options_; }

  // Resolves with a 2xx answer; throws PosHttpFailure (with the answer for
  // another status) or PosApiArgumentError for a request it will not send.
  QCoro::Task<PosHttpResponse> send(PosHttpRequest request);

  // Aborts every request under way; each fails as cancelled.
  void cancelAll();

 private:
  PosHttpClient(QString baseUrl, PosHttpClientOptions options);
  // One exchange with `url`: any answer that arrived whole, whatever its status.
  QCoro::Task<PosHttpResponse> exchange(QUrl url, const PosHttpRequest& request);

  QString baseUrl_;
  PosHttpClientOptions options_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  QHash<QNetworkReply*, std::shared_ptr<PosHttpReplyWatch>> live_;
};

}  // namespace pos
