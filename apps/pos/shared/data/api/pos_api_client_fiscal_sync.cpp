// Original business sync uploads: the records an operation depends on, its batch, the
// operation itself and the ingest of a cash refund with what travels with it.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using namespace api_detail;

namespace {

// Builds and posts the uploads of original cash operations and fiscal records, checking
// identifiers, sizes and keys first. Stored JSON travels as text inside a body member, so the
// service receives the stored characters and not a re-encoding. The refund ingest is the most
// involved: it adds a confirmed delivery action and a supervisor confirmation when they are
// attached, and takes postAdjustmentV2 instead of postFiscalRecord when the adjustment protocol is
// named. The batch id in the paths comes from the caller, so a batch has to exist before its
// operations are uploaded or ingested.
constexpr qsizetype kMaxRecordBytes = 262144;
// Measured on the encoded body that holds the action, not on the action text alone.
constexpr qsizetype kMaxCashDeliveryCommandBytes = 32768;
constexpr qsizetype kMaxHistoryBytes = 8192;

QString batchPath(qint64 batchId, const QString& tail = QString()) {
  return QStringLiteral("/v2/pos/offline-sync-batches/") + seg(batchId) + tail;
}

// The decoded text when it is exactly its own compact encoding, so that it travels byte for
// byte as it was stored.
std::optional<ordered_json> compactObject(const QString& text) {
  // The text is parsed, encoded again and compared. {"a":1} passes; {"a": 1} fails because of its
  // space, and a repeated key fails because the object keeps one member per name.
  const QByteArray bytes = text.toUtf8();
  auto value = posParseJson(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  try {
    if (posCompactJson(*value) != bytes.toStdString()) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    // Encoding can throw, for instance on text that is not valid UTF-8; that counts as a text that
    // does not match.
    return std::nullopt;
  }
  return value;
}

bool isConfirmedCashDeliveryAction(const QString& text) {
  const auto action = compactObject(text);
  // The key set is settled first because the const operator[] below is undefined for an absent
  // key.
  if (!action ||
      !hasExactKeys(*action, {"scope_key", "refund_operation_key", "original_payload_sha256",
                              "state", "revision", "active_attempt_key", "history_json",
                              "created_at_millis", "updated_at_millis"})) {
    return false;
  }
  const ordered_json& revision = (*action)["revision"];
  // The integer test is needed beside the comparison, since nlohmann finds 3.0 equal to 3.
  // history_json only has to be non-empty here; its content is not examined.
  return (*action)["state"] == "confirmed" && revision.is_number_integer() && revision == 3 &&
         hasTextMember(*action, "history_json", [](const QString& h) { return !h.isEmpty(); });
}

bool isSupervisorHistory(const QString& text) {
  const auto history = compactObject(text);
  if (!history || !hasExactKeys(*history, {"version", "events"})) return false;
  const ordered_json& version = (*history)["version"];
  const ordered_json& events = (*history)["events"];
  // Exactly three events are required, but their content is not looked at.
  return version.is_number_integer() && version == 2 && events.is_array() && events.size() == 3;
}

QCoro::Task<ordered_json> postAdjustmentV2(ImplPtr d, QString path, ordered_json body,
                                           QString operation, QString key) {
  // The key is checked here because the refund ingest hands it over unchecked on this route.
  requireOriginalCashKey(key);
  PosHttpRequest request =
      strictly(writeRequest(*d, "POST", std::move(path), body, operation, key));
  // The protocol header is added to the finished request, which is why this route sends through
  // guardedRecord itself.
  request.headers.emplaceBack(kPrepaidConsumptionAdjustmentRequestHeader,
                              QByteArray(kOfflinePrepaidConsumptionAdjustmentV2.data(),
                                         kOfflinePrepaidConsumptionAdjustmentV2.size()));
  co_return co_await guardedRecord(d, std::move(request));
}

}  // namespace

PosApiTask PosApiClient::createOriginalCashBatch(const ordered_json& body,
                                                 const QString& idempotencyKey) const {
  auto d = d_;
  // Only the key is checked; the batch body is passed on as the caller gave it.
  requireOriginalCashKey(idempotencyKey);
  co_return co_await postFiscalRecord(d, QStringLiteral("/v2/pos/offline-sync-batches"), body,
                                      QStringLiteral("fiscal.cash.batch"), idempotencyKey);
}

PosApiTask PosApiClient::uploadOriginalCashOperation(qint64 batchId, const QString& idempotencyKey,
                                                     const ordered_json& operation) const {
  auto d = d_;
  if (!isFiscalBatchId(batchId)) refuse("Invalid original cash batch");
  requireOriginalCashKey(idempotencyKey);
  ordered_json body = emptyObject();
  // array() fixes the result as a list with one element, even when operation is itself an array.
  body["operations"] = ordered_json::array({operation});
  co_return co_await postFiscalRecord(d, batchPath(batchId, QStringLiteral("/operations")),
                                      std::move(body), QStringLiteral("fiscal.cash.operation"),
                                      idempotencyKey);
}

PosApiTask PosApiClient::storeOriginalFiscalRecord(const QString& installationGeneration,
                                                   const QString& idempotencyKey,
                                                   const QString& installationNo,
                                                   const QString& recordJson) const {
  auto d = d_;
  // The limit counts UTF-8 bytes: 87381 euro signs make 262143 bytes and pass, one more makes
  // 262146 and is refused. An empty record fails the lower bound.
  const qsizetype recordBytes = recordJson.toUtf8().size();
  if (!isFiscalUlid(installationNo) || !isFiscalUlid(installationGeneration) || recordBytes < 1 ||
      recordBytes > kMaxRecordBytes || !isFiscalKey(idempotencyKey, kFiscalCommandKeyMaxBytes)) {
    refuse("Invalid original fiscal storage command");
  }
  ordered_json body = emptyObject();
  body["installation_generation"] = u8(installationGeneration);
  body["record_json"] = u8(recordJson);
  co_return co_await postFiscalRecord(
      d,
      QStringLiteral("/v2/pos/fiscal-installations/") + seg(installationNo) +
          QStringLiteral("/original-records"),
      std::move(body), QStringLiteral("fiscal.original_record.stored"), idempotencyKey);
}

PosApiTask PosApiClient::ingestOriginalCashRefundOperation(
    qint64 batchId, const QString& idempotencyKey, const QString& localOperationId,
    const PosOriginalCashRefundAttachments& attachments) const {
  auto d = d_;
  const auto& protocol = attachments.prepaidConsumptionAdjustmentProtocol;
  // The protocol is accepted only as the v2 tag and only together with a delivery action; an
  // action without the protocol is allowed and takes the ordinary route.
  if (protocol && (*protocol != kOfflinePrepaidConsumptionAdjustmentV2 ||
                   !attachments.cashDeliveryActionJson)) {
    refuse("Explicit original adjustment v2 action required");
  }
  if (!isFiscalBatchId(batchId) || !isFiscalReference(localOperationId)) {
    refuse("Invalid original cash refund selector");
  }
  ordered_json body = emptyObject();
  if (const auto& action = attachments.cashDeliveryActionJson) {
    if (!isConfirmedCashDeliveryAction(*action)) {
      refuse("Exact confirmed original cash-delivery action required");
    }
    body["cash_delivery_action_json"] = u8(*action);
    // Escaping counts, so each quote in the action takes two bytes. The member name and
    // punctuation use 32 bytes, which leaves 32736 for the escaped text. The history is added
    // later and is not part of this measure.
    if (static_cast<qsizetype>(posCompactJson(body).size()) > kMaxCashDeliveryCommandBytes) {
      refuse("Original cash-delivery command exceeds limit");
    }
  }
  const auto& history = attachments.historyJson;
  const auto& observed = attachments.recoveryObservedElapsedMillis;
  // The confirmation is its history and the moment it was observed; one without the other
  // would reach the service incomplete.
  if (history || observed) {
    // The size is tested before isSupervisorHistory, so an oversized history is refused without
    // being parsed.
    if (!history || !observed || !isFiscalCounter(*observed) ||
        history->toUtf8().size() > kMaxHistoryBytes) {
      refuse("Complete original supervisor confirmation required");
    }
    if (!isSupervisorHistory(*history)) refuse("Invalid original supervisor history");
    body["history_json"] = u8(*history);
    body["recovery_observed_elapsed_millis"] = *observed;
  }
  const QString path = batchPath(batchId, QStringLiteral("/operations/") + seg(localOperationId) +
                                              QStringLiteral("/ingest-refund"));
  const QString operation = QStringLiteral("fiscal.refund.ingest");
  if (protocol)
    co_return co_await postAdjustmentV2(d, path, std::move(body), operation, idempotencyKey);
  // postAdjustmentV2 makes this same check, so the key is verified on both routes.
  requireOriginalCashKey(idempotencyKey);
  co_return co_await postFiscalRecord(d, path, std::move(body), operation, idempotencyKey);
}

}  // namespace pos
