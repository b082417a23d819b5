// Invoice replacements: the ingest of a replacement of a local or a cloud original, their
// lookups after an unknown outcome, and the commands that obtain a cloud original's signed
// source.
#include <QUrl>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using namespace api_detail;

namespace {

// Sends replacement ingests and lookups below the sync batches path, and source commands below the
// path of the original document. Ingests and lookups check their selector or body, then the key,
// and mostly end in postFiscalRecord; the cloud ingest builds its own request because it must see
// a response header before it accepts the record. The source commands differ in one path segment
// and share sourceCommand, which checks endpoint, session and document, sends, and turns transport
// failures into PosApiException. Operation ids are ULIDs for local originals and fiscal references
// for cloud ones.
QString ingestPath(qint64 batchId, const QString& localOperationId, const char* action) {
  return QStringLiteral("/v2/pos/offline-sync-batches/") + seg(batchId) +
         QStringLiteral("/operations/") + seg(localOperationId) + QLatin1Char('/') +
         QLatin1String(action);
}

enum class Original { local, cloud };

// One check serves both lookups; original selects the accepted forms and the refusal texts. The
// selector members are judged before the digests, so a body wrong in both is reported for its
// selector.
void requireLookupBody(const ordered_json& body, Original original) {
  const bool cloud = original == Original::cloud;
  // A local batch key need only be non-empty and within the limit, which counts UTF-8 bytes and
  // not characters: "é" uses two. A cloud key must pass isFiscalKey under the same limit.
  const auto batchKey = [cloud](const QString& key) {
    return cloud ? isFiscalKey(key, kFiscalDurableKeyMaxBytes)
                 : !key.isEmpty() && key.toUtf8().size() <= kFiscalDurableKeyMaxBytes;
  };
  // These are the forms the matching ingest demands of localOperationId, so an id accepted there
  // is accepted here too. Changing one side alone would leave operations that can be sent but not
  // looked up.
  const auto operationId = [cloud](const QString& id) {
    return cloud ? isFiscalReference(id) : isFiscalUlid(id);
  };
  if (!hasExactKeys(body, {"client_batch_key", "local_operation_id", "request_fingerprint",
                           "payload_sha256"}) ||
      !hasTextMember(body, "client_batch_key", batchKey) ||
      !hasTextMember(body, "local_operation_id", operationId)) {
    refuse(cloud ? "Exact cloud F3 original lookup required" : "Exact original F3 lookup required");
  }
  if (!hasTextMember(body, "request_fingerprint", isFiscalFingerprint) ||
      !hasTextMember(body, "payload_sha256", isFiscalFingerprint)) {
    refuse(cloud ? "Cloud F3 original lookup digest required"
                 : "Original F3 lookup digest required");
  }
}

// QUrl reports -1 when no port is written, so the scheme's default stands in. That way an https
// address without a port equals one that spells out 443. Other schemes without a port stay at -1.
int portOf(const QUrl& url) {
  if (url.port() >= 0) return url.port();
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return 443;
  if (scheme == QLatin1String("http")) return 80;
  return -1;
}

// A source is asked for only by this client's own https origin and a signed-in session.
void requireSourceEndpoint(const PosApiClient::Impl& d, const QString& scopeServerOrigin) {
  // Strict parsing leaves a malformed address invalid instead of repairing it, and the isValid
  // tests below then refuse it.
  const QUrl base(d.transport->baseUrl(), QUrl::StrictMode);
  const QUrl origin(scopeServerOrigin, QUrl::StrictMode);
  const QString path = base.path();
  // The base must be a bare origin: user info, a query, a fragment or a path other than "/"
  // refuses the command. Host names are compared without regard to case, and ports after defaults
  // are filled in.
  const bool endpoint = base.isValid() && origin.isValid() && !base.host().isEmpty() &&
                        base.scheme() == QLatin1String("https") &&
                        base.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
                        portOf(base) == portOf(origin) && base.userInfo().isEmpty() &&
                        !base.hasQuery() && !base.hasFragment() &&
                        (path.isEmpty() || path == QLatin1String("/"));
  if (!endpoint || d.terminalToken.isEmpty() || d.staffSessionToken.isEmpty()) {
    refuse("Original cloud source endpoint/session differs");
  }
}

// Raises PosHttpFailure for an answer it cannot read, so it must be awaited inside the try of
// sourceCommand, which converts that failure.
QCoro::Task<ordered_json> sourceCommandInGuard(ImplPtr d,
                                               PosCloudInvoiceReplacementSourceCommand request,
                                               QString segment) {
  const auto decoded = posParseJson(request.canonicalBody.toUtf8());
  if (!decoded || !decoded->is_object()) refuse("Original source object required");
  ordered_json body = emptyObject();
  // Both objects are ordered, so the members keep the order they have in canonicalBody.
  for (const auto& [name, value] : decoded->items()) body[name] = value;
  // segment is appended without seg because "commands/abandon" and "commands/lookup" bring a slash
  // of their own that has to remain a path separator.
  const QString path = QStringLiteral("/v2/pos/fiscal-documents/") +
                       seg(request.originalDocumentNo) + QStringLiteral("/replacement-sources/") +
                       segment;
  PosHttpRequest sent = strictly(writeRequest(*d, "POST", path, body,
                                              QStringLiteral("fiscal.cloud.source.") + segment,
                                              request.serverCommandKey));
  const PosHttpResponse response = co_await guarded(d, std::move(sent));
  // The content type is judged before emptiness: an empty answer marked as JSON gives a null
  // value, while an empty answer without that type is undecodable.
  if (!response.hasJsonContentType()) throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
  if (response.body.isEmpty()) co_return ordered_json();
  auto value = response.parsedBody();
  if (!value) throw PosHttpFailure(PosHttpFailureKind::undecodableAnswer);
  co_return std::move(*value);
}

QCoro::Task<ordered_json> sourceCommand(ImplPtr d, PosCloudInvoiceReplacementSourceCommand request,
                                        QString segment) {
  requireSourceEndpoint(*d, request.scopeServerOrigin);
  if (!isFiscalUlid(request.originalDocumentNo)) {
    throw PosApiArgumentError("Original cloud source document required");
  }
  // The scope is taken before the wait, so a failure is reported for the session under which the
  // command was started.
  const QString scope = d->scope;
  try {
    // The await has to stay inside the try; handing the inner task back unawaited would let its
    // failure bypass the catch. The checks above read request, so it can be moved only now.
    co_return co_await sourceCommandInGuard(d, std::move(request), std::move(segment));
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure).forSession(scope);
  }
}

}  // namespace

PosApiTask PosApiClient::ingestOriginalInvoiceReplacementOperation(
    qint64 batchId, const QString& idempotencyKey, const QString& localOperationId) const {
  auto d = d_;
  if (!isFiscalBatchId(batchId) || !isFiscalUlid(localOperationId)) {
    refuse("Original F3 selector required");
  }
  requireOriginalCashKey(idempotencyKey);
  // The path already names batch and operation, so the body is an empty object.
  co_return co_await postFiscalRecord(
      d, ingestPath(batchId, localOperationId, "ingest-invoice-replacement"), emptyObject(),
      QStringLiteral("fiscal.replace.ingest"), idempotencyKey);
}

PosApiTask PosApiClient::lookupOriginalInvoiceReplacement(const ordered_json& body,
                                                          const QString& idempotencyKey) const {
  auto d = d_;
  requireLookupBody(body, Original::local);
  requireOriginalCashKey(idempotencyKey);
  co_return co_await postFiscalRecord(
      d,
      QStringLiteral("/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement"),
      body, QStringLiteral("fiscal.replace.lookup"), idempotencyKey);
}

PosApiTask PosApiClient::ingestOriginalCloudInvoiceReplacementOperation(
    qint64 batchId, const QString& idempotencyKey, const QString& localOperationId) const {
  auto d = d_;
  if (!isFiscalBatchId(batchId) || !isFiscalReference(localOperationId)) {
    refuse("Cloud F3 original selector required");
  }
  requireOriginalCashKey(idempotencyKey);
  PosHttpRequest request = strictly(writeRequest(
      *d, "POST", ingestPath(batchId, localOperationId, "ingest-cloud-invoice-replacement"),
      emptyObject(), QStringLiteral("fiscal.cloud.replace.ingest"), idempotencyKey));
  const PosHttpResponse response = co_await guarded(d, std::move(request));
  // An answer without the exact protocol tag is refused before its record is decoded. The service
  // has already answered by then, so this refusal does not tell the caller that nothing was
  // imported.
  if (confirmFiscalHeader(response.headers, kCloudFiscalReplacementProtocolHeader,
                          kOfflineCloudFiscalReplacementV1) !=
      FiscalHeaderConfirmation::confirmed) {
    refuse("Exact cloud F3 import protocol required");
  }
  const QString scope = d->scope;
  try {
    // Decoding happens after guarded has finished, so a failure raised here needs its own
    // conversion to PosApiException.
    co_return decodeRecord(response, Answer::record);
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure).forSession(scope);
  }
}

PosApiTask PosApiClient::lookupOriginalCloudInvoiceReplacement(
    const ordered_json& body, const QString& idempotencyKey) const {
  auto d = d_;
  // The cloud rules apply: with Original::local an operation id that is a fiscal reference but no
  // ULID would be refused.
  requireLookupBody(body, Original::cloud);
  requireOriginalCashKey(idempotencyKey);
  co_return co_await postFiscalRecord(
      d,
      QStringLiteral(
          "/v2/pos/offline-sync-batches/commands/lookup-original-cloud-invoice-replacement"),
      body, QStringLiteral("fiscal.cloud.replace.lookup"), idempotencyKey);
}

PosApiTask PosApiClient::prepareCloudInvoiceReplacementSource(
    const PosCloudInvoiceReplacementSourceCommand& request) const {
  auto d = d_;
  co_return co_await sourceCommand(d, request, QStringLiteral("prepare"));
}

PosApiTask PosApiClient::qualifyCloudInvoiceReplacementSource(
    const PosCloudInvoiceReplacementSourceCommand& request) const {
  auto d = d_;
  co_return co_await sourceCommand(d, request, QStringLiteral("qualify"));
}

PosApiTask PosApiClient::abandonCloudInvoiceReplacementSource(
    const PosCloudInvoiceReplacementSourceCommand& request) const {
  auto d = d_;
  // The segment also ends up in the operation name, which becomes
  // fiscal.cloud.source.commands/abandon.
  co_return co_await sourceCommand(d, request, QStringLiteral("commands/abandon"));
}

PosApiTask PosApiClient::lookupCloudInvoiceReplacementSource(
    const PosCloudInvoiceReplacementSourceCommand& request) const {
  auto d = d_;
  co_return co_await sourceCommand(d, request, QStringLiteral("commands/lookup"));
}

}  // namespace pos
