// The end of an offline authorization: its seal, the return of the inventory it did not use,
// and the three stages that hand the offline period over to the service.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"

namespace pos {

using namespace api_detail;

namespace {

// Checks journalled command bodies and their keys, then posts them below one authorization's path
// through postFiscalRecord. Seal and return share closureCommand, which looks at a single body
// member, installation_generation. Prepare has a body check of its own, while ack and release go
// through handoverCommand, which admits the generation and one digest. A failed check throws
// before postFiscalRecord is reached, and as the endpoints are coroutines the caller meets it on
// awaiting the task. No progress is kept between the stages, so the caller carries the handover
// number and the digests from one to the next.
QString authorizationPath(const QString& authorizationNo, const QString& tail) {
  return QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + seg(authorizationNo) + tail;
}

// hasTextMember answers false for a body that is not an object, so a null or array body ends in
// the caller's refusal instead of being indexed.
bool hasInstallationIn(const QString& authorizationNo, const ordered_json& body) {
  return isFiscalUlid(authorizationNo) &&
         hasTextMember(body, "installation_generation", isFiscalUlid);
}

void requireClosureSelector(const QString& authorizationNo, const ordered_json& body) {
  if (!hasInstallationIn(authorizationNo, body)) {
    refuse("Original closure installation required");
  }
}

void requireHandoverSelector(const QString& authorizationNo, const ordered_json& body) {
  if (!hasInstallationIn(authorizationNo, body)) {
    refuse("Original handover identity required");
  }
}

// Two shapes pass: the five closing members alone, or those five with a protocol_version from 1 to
// 3. The generation is tested here for presence only; its ULID form is the business of
// requireHandoverSelector.
bool isPrepareBody(const ordered_json& body) {
  const bool versioned = body.contains("protocol_version");
  if (versioned) {
    const ordered_json& version = body["protocol_version"];
    // The integer test has to come first: get would throw on a text and would quietly turn 2.5
    // into 2. Version 0 fails the minimum and 4 the upper bound.
    if (!isFiscalCounterValue(version, 1) || version.get<std::int64_t>() > 3) return false;
  }
  const bool exact =
      versioned
          ? hasExactKeys(
                body, {"installation_generation", "final_operation_sequence", "operations_sha256",
                       "final_fiscal_sequence", "final_fiscal_hash", "protocol_version"})
          : hasExactKeys(body, {"installation_generation", "final_operation_sequence",
                                "operations_sha256", "final_fiscal_sequence", "final_fiscal_hash"});
  // The const operator[] used below is undefined for an absent key, so the key set must be settled
  // before any of these members is read.
  if (!exact) return false;
  // Zero is valid for either sequence, since the minimum defaults to 0; -1, 1.0 and "1" are
  // refused.
  if (!isFiscalCounterValue(body["final_operation_sequence"]) ||
      !isFiscalCounterValue(body["final_fiscal_sequence"]) ||
      !hasTextMember(body, "operations_sha256", isFiscalFingerprint)) {
    return false;
  }
  // The hash has to agree with the sequence: at 0 only an empty text passes, at 12 the text must
  // satisfy isFiscalRecordHash. A JSON null is refused in both cases.
  const ordered_json& hash = body["final_fiscal_hash"];
  if (!hash.is_string()) return false;
  // Nothing issued yet: no hash to hand over.
  if (body["final_fiscal_sequence"] == 0) return hash.get<std::string>().empty();
  return isFiscalRecordHash(textOf(hash));
}

// A closure step: the authorization and its installation, then the key, then the post.
QCoro::Task<ordered_json> closureCommand(ImplPtr d, QString authorizationNo, QString tail,
                                         QString operation, ordered_json body, QString key) {
  // The selector check reads body, so it must stay ahead of the move into postFiscalRecord.
  requireClosureSelector(authorizationNo, body);
  requireOriginalCashKey(key);
  co_return co_await postFiscalRecord(d, authorizationPath(authorizationNo, tail), std::move(body),
                                      operation, key);
}

QCoro::Task<ordered_json> handoverCommand(ImplPtr d, QString authorizationNo, QString handoverNo,
                                          QString stage, const char* digestKey, ordered_json body,
                                          QString key) {
  requireHandoverSelector(authorizationNo, body);
  // digestKey decides which stage a body fits: ack expects prepare_receipt_sha256 and release
  // expects ack_receipt_sha256. A release body sent to ack is therefore refused here, because its
  // key set differs.
  if (!isFiscalUlid(handoverNo) || !hasExactKeys(body, {"installation_generation", digestKey}) ||
      !hasTextMember(body, digestKey, isFiscalFingerprint)) {
    refuse("Invalid original handover confirmation");
  }
  requireHandoverKey(key);
  // The stage names both the path and the operation: "ack" gives a path ending in /ack and the
  // operation fiscal.handover.ack.
  const QString path = authorizationPath(
      authorizationNo, QStringLiteral("/handover/") + seg(handoverNo) + QLatin1Char('/') + stage);
  co_return co_await postFiscalRecord(d, path, std::move(body),
                                      QStringLiteral("fiscal.handover.") + stage, key);
}

}  // namespace

PosApiTask PosApiClient::sealOriginalOfflineAuthority(const QString& authorizationNo,
                                                      const ordered_json& body,
                                                      const QString& idempotencyKey) const {
  // The coroutine frame holds its own copy of d_, so nothing after a suspension depends on this
  // client object still existing.
  auto d = d_;
  // closureCommand takes its arguments by value, so the caller's body and key are copied here,
  // before the wait begins.
  auto sealing =
      closureCommand(d, authorizationNo, QStringLiteral("/seal"),
                     QStringLiteral("fiscal.offline_authorization.seal"), body, idempotencyKey);
  co_return co_await sealing;
}

PosApiTask PosApiClient::returnOriginalOfflineInventory(const QString& authorizationNo,
                                                        const ordered_json& body,
                                                        const QString& idempotencyKey) const {
  auto d = d_;
  auto returning = closureCommand(d, authorizationNo, QStringLiteral("/return-inventory"),
                                  QStringLiteral("fiscal.offline_authorization.return_inventory"),
                                  body, idempotencyKey);
  co_return co_await returning;
}

PosApiTask PosApiClient::prepareOriginalCloudHandover(const QString& authorizationNo,
                                                      const ordered_json& body,
                                                      const QString& idempotencyKey) const {
  auto d = d_;
  // Both checks are needed: this one judges the form of the generation, isPrepareBody the key set
  // and the closing values.
  requireHandoverSelector(authorizationNo, body);
  if (!isPrepareBody(body)) refuse("Invalid original handover prepare body");
  requireHandoverKey(idempotencyKey);
  co_return co_await postFiscalRecord(
      d, authorizationPath(authorizationNo, QStringLiteral("/handover/prepare")), body,
      QStringLiteral("fiscal.handover.prepare"), idempotencyKey);
}

PosApiTask PosApiClient::acknowledgeOriginalCloudHandover(const QString& authorizationNo,
                                                          const QString& handoverNo,
                                                          const ordered_json& body,
                                                          const QString& idempotencyKey) const {
  auto d = d_;
  co_return co_await handoverCommand(d, authorizationNo, handoverNo, QStringLiteral("ack"),
                                     "prepare_receipt_sha256", body, idempotencyKey);
}

PosApiTask PosApiClient::releaseOriginalCloudHandover(const QString& authorizationNo,
                                                      const QString& handoverNo,
                                                      const ordered_json& body,
                                                      const QString& idempotencyKey) const {
  auto d = d_;
  // The body needs the digest of the ack receipt, which is what places release after ack; no check
  // here knows whether ack has run.
  co_return co_await handoverCommand(d, authorizationNo, handoverNo, QStringLiteral("release"),
                                     "ack_receipt_sha256", body, idempotencyKey);
}

}  // namespace pos
