// Internal to the API client: the identity, the request builders and the
// guard shared by the endpoint families. Not for other areas.
#pragma once

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_http_client.h"

namespace pos {

struct PosApiClient::Impl {
  std::shared_ptr<PosHttpClient> transport;
  QString terminalId;
  QString terminalToken;
  QString staffSessionToken;
  PosIdempotencyKeyFactory keyFactory;
  QString scope;

  // "X-Terminal-Id", "X-Terminal-Token" always; the staff token when not empty.
  PosHttpHeaders identityHeaders() const;
  // The caller's key unchanged, else a fresh key for the operation.
  QString keyFor(const QString& operation, const PosOptionalKey& key) const;
};

namespace api_detail {

using ImplPtr = std::shared_ptr<const PosApiClient::Impl>;
using nlohmann::ordered_json;

enum class Answer {
  record,     // a JSON object; null or an empty JSON body give an empty record
  anyRecord,  // any JSON value; one that is not an object gives an empty record
};

inline std::string u8(const QString& text) { return text.toStdString(); }
inline QString seg(qint64 id) { return QString::number(id); }
inline QString seg(const QString& text) { return posPathSegment(text); }
// "/v2/pos/orders/{id}" followed by tail.
inline QString orderPath(qint64 orderId, const QString& tail = QString()) {
  return QStringLiteral("/v2/pos/orders/") + seg(orderId) + tail;
}
QByteArray headerValue(const QString& text);

// A GET with the identity headers, plus the features header on the menu,
// catalogue-snapshot and menu-search paths of a restaurant.
PosHttpRequest getRequest(const PosApiClient::Impl& d, QString path, PosHttpQuery query = {});
// A POST or PUT of a JSON object with the identity headers and "Idempotency-Key".
PosHttpRequest writeRequest(const PosApiClient::Impl& d, QByteArray method, QString path,
                            const ordered_json& body, const QString& operation,
                            const PosOptionalKey& key);
QByteArray jsonBody(const ordered_json& body);
// The request with its answer, success or error, read by the fiscal reader.
inline PosHttpRequest strictly(PosHttpRequest request) {
  request.strictJson = true;
  return request;
}

// The guard: the scope is taken first; transport failures and API exceptions
// leave tagged with it; any other failure passes unchanged.
QCoro::Task<PosHttpResponse> guarded(ImplPtr d, PosHttpRequest request);
QCoro::Task<ordered_json> guardedRecord(ImplPtr d, PosHttpRequest request,
                                        Answer answer = Answer::record);
// Without a session: pairing, activation and recovery.
QCoro::Task<ordered_json> unscopedRecord(std::shared_ptr<PosHttpClient> transport,
                                         PosHttpRequest request);

// Throws PosHttpFailure(undecodableAnswer) for an answer that is not what
// `answer` asks for.
ordered_json decodeRecord(const PosHttpResponse& response, Answer answer);

}  // namespace api_detail
}  // namespace pos

namespace pos::api_detail {

QCoro::Task<ordered_json> getRecord(ImplPtr d, QString path, PosHttpQuery query = {});
QCoro::Task<ordered_json> postRecord(ImplPtr d, QString path, ordered_json body, QString operation,
                                     PosOptionalKey key);
QCoro::Task<ordered_json> putRecord(ImplPtr d, QString path, ordered_json body, QString operation,
                                    PosOptionalKey key);

// The same for the fiscal and original-business endpoints: their answers read strictly.
QCoro::Task<ordered_json> getFiscalRecord(ImplPtr d, QString path, PosHttpQuery query = {});
QCoro::Task<ordered_json> postFiscalRecord(ImplPtr d, QString path, ordered_json body,
                                           QString operation, PosOptionalKey key);

inline ordered_json emptyObject() { return ordered_json::object(); }

}  // namespace pos::api_detail
