// Realtime tokens, event replay and acknowledgement, manual bank transfers,
// offline conflicts and waiter calls.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using namespace api_detail;

namespace {

// The tail is appended as it is: it must start with "/" and have its own variable parts already
// passed through seg, as getManualTransferProof does with the proof id.
QString transferPath(qint64 requestId, const QString& tail = QString()) {
  return QStringLiteral("/v2/pos/terminals/manual-transfer-requests/") + seg(requestId) + tail;
}

}  // namespace

// Filled in by hand instead of through writeRequest, so neither an operation name nor an
// idempotency key is handed over. The identity headers have to be set explicitly for the same
// reason.
PosApiTask PosApiClient::createRealtimeToken() const {
  auto d = d_;
  PosHttpRequest request;
  request.method = "POST";
  request.path = QStringLiteral("/v2/pos/realtime-tokens");
  request.headers = d->identityHeaders();
  request.jsonBody = jsonBody(emptyObject());
  co_return co_await guardedRecord(d, std::move(request));
}

// The token travels as a query parameter and, unlike in createRealtimeToken, no headers are set
// here. afterEventId is the position to read from; with the limit fixed at 100, a caller that is
// further behind has to ask again with a later id.
PosApiTask PosApiClient::listRealtimeEvents(qint64 afterEventId,
                                            const QString& realtimeToken) const {
  auto d = d_;
  PosHttpRequest request;
  request.method = "GET";
  request.path = QStringLiteral("/v2/pos/realtime/events");
  request.query = {{QStringLiteral("token"), realtimeToken},
                   {QStringLiteral("after_id"), QString::number(afterEventId)},
                   {QStringLiteral("limit"), QStringLiteral("100")}};
  co_return co_await guardedRecord(d, std::move(request));
}

// The event id appears in the body and in the operation name, so event 57 is acknowledged under
// "realtime-ack-57". The task yields no value: a caller learns of success by its finishing without
// an exception.
QCoro::Task<void> PosApiClient::ackRealtimeEvent(qint64 eventId, const QString& realtimeToken,
                                                 const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["event_id"] = eventId;
  PosHttpRequest request =
      writeRequest(*d, "POST", QStringLiteral("/v2/pos/realtime/events/ack"), body,
                   QStringLiteral("realtime-ack-") + QString::number(eventId), idempotencyKey);
  // writeRequest takes no query, so the token is put on the finished request. This assignment
  // replaces the whole query; a further parameter belongs inside the same list.
  request.query = {{QStringLiteral("token"), realtimeToken}};
  // Any 2xx is success; the body is not read.
  co_await guarded(d, std::move(request));
}

PosApiTask PosApiClient::getManualTransferSummary() const {
  auto d = d_;
  // An answer that is not an object reads as an empty one (the summary is then unconfirmed).
  PosHttpRequest request =
      getRequest(*d, QStringLiteral("/v2/pos/terminals/manual-transfer-summary"));
  co_return co_await guardedRecord(d, std::move(request), Answer::anyRecord);
}

// Asks for one fixed page of 100, so what does not fit on it cannot be reached through this call
// except by narrowing the filters.
PosApiTask PosApiClient::listManualTransferRequests(const QString& query,
                                                    const QString& status) const {
  auto d = d_;
  PosHttpQuery params{{QStringLiteral("page"), QStringLiteral("1")},
                      {QStringLiteral("page_size"), QStringLiteral("100")}};
  // Trimming comes before the empty test, so a filter of blanks counts as no filter, and " 123 "
  // is searched as "123".
  const QString trimmedStatus = posTrim(status);
  const QString trimmedQuery = posTrim(query);
  if (!trimmedStatus.isEmpty()) params.emplaceBack(QStringLiteral("status"), trimmedStatus);
  if (!trimmedQuery.isEmpty()) params.emplaceBack(QStringLiteral("q"), trimmedQuery);
  PosHttpRequest request = getRequest(
      *d, QStringLiteral("/v2/pos/terminals/manual-transfer-requests"), std::move(params));
  co_return co_await guardedRecord(d, std::move(request), Answer::anyRecord);
}

// With Answer::anyRecord an answer that is not an object comes back as an empty record, so callers
// have to check for the fields they need.
PosApiTask PosApiClient::getManualTransferRequest(qint64 requestId) const {
  auto d = d_;
  PosHttpRequest request = getRequest(*d, transferPath(requestId));
  co_return co_await guardedRecord(d, std::move(request), Answer::anyRecord);
}

// Returns raw bytes instead of a record, which is why it awaits guarded and checks the answer
// itself. The limits on redirects and size are part of the request and must be set before it is
// moved into guarded.
QCoro::Task<QByteArray> PosApiClient::getManualTransferProof(qint64 proofId,
                                                             qint64 requestId) const {
  auto d = d_;
  PosHttpRequest request =
      getRequest(*d, transferPath(requestId, QStringLiteral("/proofs/") + seg(proofId)));
  request.headers.emplaceBack("Accept", "image/*");
  // A guest's upload: never more than an image may be, never from elsewhere, and an image.
  request.followRedirects = false;
  request.maxBodyBytes = kPosProofMaxBytes;
  // The request is spent after this line. The local d is still needed below for the session scope,
  // so this method relies on its copy even after the await.
  const PosHttpResponse response = co_await guarded(d, std::move(request));
  // Tested before the content type, so an empty answer without a type is not an error.
  // QByteArray("") is empty but not null, so isNull() is false for the caller.
  if (response.body.isEmpty()) co_return QByteArray("");
  // Media types are case-insensitive and may carry parameters, hence the lower-casing and the
  // prefix test: " Image/PNG" passes, "text/html" or a missing type throws.
  if (!response.contentType.trimmed().toLower().startsWith("image/")) {
    throw PosApiException::fromTransportError(PosHttpFailure(PosHttpFailureKind::undecodableAnswer))
        .forSession(d->scope);
  }
  co_return response.body;
}

// Moves nothing but the request id, with no key parameter; of the three decisions only
// confirmManualTransfer lets the caller supply a key.
PosApiTask PosApiClient::reviewManualTransfer(qint64 requestId) const {
  auto d = d_;
  co_return co_await postRecord(
      d, transferPath(requestId, QStringLiteral("/review")), emptyObject(),
      QStringLiteral("manual-transfer-review-") + QString::number(requestId), std::nullopt);
}

PosApiTask PosApiClient::rejectManualTransfer(const QString& reason, qint64 requestId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // Trimmed and then written without an empty test, so a reason of blanks is sent as an empty
  // string.
  body["reason"] = u8(posTrim(reason));
  co_return co_await postRecord(
      d, transferPath(requestId, QStringLiteral("/reject")), std::move(body),
      QStringLiteral("manual-transfer-reject-") + QString::number(requestId), std::nullopt);
}

// The key parameter lets a caller repeat a confirmation under the key of its first attempt, so
// that both can be recognised as one.
PosApiTask PosApiClient::confirmManualTransfer(qint64 requestId,
                                               const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  co_return co_await postRecord(
      d, transferPath(requestId, QStringLiteral("/confirm")), emptyObject(),
      QStringLiteral("manual-transfer-confirm-") + QString::number(requestId), idempotencyKey);
}

// Sort order and status are constants: the list asks for open conflicts only, and the caller
// steers nothing but the paging.
PosApiTask PosApiClient::listOfflineConflicts(qint64 page, int pageSize) const {
  auto d = d_;
  PosHttpQuery query{{QStringLiteral("page"), QString::number(page)},
                     {QStringLiteral("page_size"), QString::number(pageSize)},
                     {QStringLiteral("sort"), QStringLiteral("-created_at")},
                     {QStringLiteral("resolution_status"), QStringLiteral("open")}};
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/offline-conflicts"), std::move(query));
}

PosApiTask PosApiClient::getOfflineConflict(qint64 conflictId) const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/offline-conflicts/") + seg(conflictId));
}

// The action is written even when empty, the approval token only when it has text.
PosApiTask PosApiClient::resolveOfflineConflict(const QString& approvalToken, qint64 conflictId,
                                                const PosOptionalKey& idempotencyKey,
                                                const QString& resolutionAction) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["resolution_action"] = u8(resolutionAction);
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  // arg fills in the id first and the action is appended afterwards, so a "%" in the action is not
  // taken for a placeholder. Conflict 9 with action "keep" gives "offline-conflict-9-keep";
  // another action on the same conflict gets another name.
  co_return co_await postRecord(
      d,
      QStringLiteral("/v2/pos/offline-conflicts/") + seg(conflictId) + QStringLiteral("/resolve"),
      std::move(body), QStringLiteral("offline-conflict-%1-").arg(conflictId) + resolutionAction,
      idempotencyKey);
}

// The call id is in both the path and the operation name, so resolving call 4 is named
// "waiter-call-resolve-4".
PosApiTask PosApiClient::resolveWaiterCall(qint64 waiterCallId) const {
  auto d = d_;
  co_return co_await postRecord(
      d, QStringLiteral("/v2/pos/waiter-calls/") + seg(waiterCallId) + QStringLiteral("/resolve"),
      emptyObject(), QStringLiteral("waiter-call-resolve-") + QString::number(waiterCallId),
      std::nullopt);
}

}  // namespace pos
