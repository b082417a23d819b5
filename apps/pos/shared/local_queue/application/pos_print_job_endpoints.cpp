/*
 * Builds the JSON bodies of the start, complete, fail and defer calls on a print job and sends
 * them through one shared POST helper. The helper adds the identity headers and the idempotency
 * key, and tags failures of the exchange with the client's session scope. Start and defer write
 * the three lease fields as they stand, while complete and fail leave out unset ones. A separate
 * reader takes the next attempt time from a deferral answer.
 */
#include "apps/pos/shared/local_queue/application/pos_print_job_endpoints.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

QByteArray header(const QString& text) { return text.toUtf8(); }

// A POST of a JSON object with the client's identity headers and the key.
QCoro::Task<ordered_json> post(PosApiClient client, QString path, ordered_json body,
                               QString operation, QString key) {
  // Read up front, so that the failures thrown below carry the same scope, the one the call began
  // with.
  const QString scope = client.requestSessionScope();
  PosHttpRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.headers = {{"X-Terminal-Id", header(client.terminalId())},
                     {"X-Terminal-Token", header(client.terminalToken())}};
  if (!client.staffSessionToken().isEmpty())
    request.headers.append({"X-POS-Staff-Session-Token", header(client.staffSessionToken())});
  // An empty key is replaced by a new one on each call, so a caller that repeats a request and
  // wants it recognised as the same one must pass its own key.
  request.headers.append(
      {"Idempotency-Key", header(key.isEmpty() ? createPosIdempotencyKey(operation) : key)});
  request.jsonBody = QByteArray::fromStdString(posCompactJson(body));
  std::shared_ptr<PosHttpClient> transport;
  try {
    transport = PosHttpClient::create(client.baseUrl());
  } catch (const PosApiException& e) {
    throw e.forSession(scope);
  }
  PosHttpResponse response;
  try {
    auto sending = transport->send(std::move(request));
    response = co_await sending;
  } catch (const PosHttpFailure& failure) {
    // A transport failure is first converted to PosApiException; one that already has that type
    // just gets the scope.
    throw PosApiException::fromTransportError(failure).forSession(scope);
  } catch (const PosApiException& exception) {
    throw exception.forSession(scope);
  }
  // An empty body, a body that yields no JSON value and a JSON null all count as an empty object.
  // An array, a string or a number is thrown as an undecodable answer.
  if (response.body.isEmpty()) co_return ordered_json::object();
  auto value = posParseJson(response.body);
  if (!value || value->is_null()) co_return ordered_json::object();
  if (!value->is_object())
    throw PosApiException::fromTransportError(PosHttpFailure(PosHttpFailureKind::undecodableAnswer))
        .forSession(scope);
  co_return std::move(*value);
}

// Writes just the fields that are set: a default lease adds nothing, and a generation of 0 is left
// out.
void addLease(ordered_json& body, const POSPrintLeaseFields& lease) {
  if (!lease.executorInstanceId.isEmpty())
    body["executor_instance_id"] = lease.executorInstanceId.toStdString();
  if (!lease.claimToken.isEmpty()) body["claim_token"] = lease.claimToken.toStdString();
  if (lease.claimGeneration > 0) body["claim_generation"] = lease.claimGeneration;
}

// Id 42 with the action "start" gives /v2/pos/print-jobs/42/start.
QString jobPath(qint64 id, const char* action) {
  return QStringLiteral("/v2/pos/print-jobs/%1/%2").arg(id).arg(QLatin1String(action));
}

}  // namespace

QCoro::Task<ordered_json> posStartPrintJob(PosApiClient client, qint64 printJobId,
                                           POSPrintLeaseFields lease, QString idempotencyKey) {
  ordered_json body = ordered_json::object();
  // Written without the checks of addLease: an empty token or a generation of 0 still goes out in
  // the body.
  body["executor_instance_id"] = lease.executorInstanceId.toStdString();
  body["claim_token"] = lease.claimToken.toStdString();
  body["claim_generation"] = lease.claimGeneration;
  auto task = post(std::move(client), jobPath(printJobId, "start"), std::move(body),
                   QStringLiteral("print-job-start-%1").arg(printJobId), std::move(idempotencyKey));
  co_return co_await task;
}

QCoro::Task<ordered_json> posCompletePrintJob(PosApiClient client, qint64 printJobId,
                                              POSPrintLeaseFields lease, QString idempotencyKey) {
  ordered_json body = ordered_json::object();
  addLease(body, lease);
  auto task =
      post(std::move(client), jobPath(printJobId, "complete"), std::move(body),
           QStringLiteral("print-job-complete-%1").arg(printJobId), std::move(idempotencyKey));
  co_return co_await task;
}

QCoro::Task<ordered_json> posFailPrintJob(PosApiClient client, qint64 printJobId,
                                          QString errorMessage, bool retry, bool safeToRetry,
                                          POSPrintLeaseFields lease, QString idempotencyKey) {
  ordered_json body = ordered_json::object();
  body["error_message"] = errorMessage.toStdString();
  body["retry"] = retry;
  body["safe_to_retry"] = safeToRetry;
  addLease(body, lease);
  auto task = post(std::move(client), jobPath(printJobId, "fail"), std::move(body),
                   QStringLiteral("print-job-fail-%1").arg(printJobId), std::move(idempotencyKey));
  co_return co_await task;
}

QCoro::Task<ordered_json> posDeferPrintJob(PosApiClient client, qint64 printJobId,
                                           POSPrintLeaseFields lease, QString failureStage,
                                           QString failureCode, QString errorMessage,
                                           QString idempotencyKey) {
  ordered_json body = ordered_json::object();
  body["executor_instance_id"] = lease.executorInstanceId.toStdString();
  body["claim_token"] = lease.claimToken.toStdString();
  body["claim_generation"] = lease.claimGeneration;
  body["failure_stage"] = failureStage.toStdString();
  body["failure_code"] = failureCode.toStdString();
  body["error_message"] = errorMessage.toStdString();
  auto task = post(std::move(client), jobPath(printJobId, "defer"), std::move(body),
                   QStringLiteral("print-job-defer-%1").arg(printJobId), std::move(idempotencyKey));
  co_return co_await task;
}

// A missing member, a value that is not text and an unreadable time all give none, so the caller
// cannot tell these cases apart.
std::optional<QDateTime> posNextAttemptAt(const ordered_json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("next_attempt_at");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const QDateTime at =
      QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
  if (!at.isValid()) return std::nullopt;
  // A time of 12:00 at offset +02:00 comes back as 10:00 UTC.
  return at.toUTC();
}

}  // namespace pos
