/*
 * Decodes the service's receipt for an archived cash delivery and proves it against the local
 * action it answers. A fresh answer enters through fromResponse, and stored text enters through
 * fromStored, which hands its parsed object to the same checks. Both establish only that the
 * receipt is well formed and agrees with itself; requireOriginal must then tie it to a scope, an
 * action and a refund receipt. The separate status type carries the archiving progress as one of
 * four fixed combinations.
 */
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Format failures reject an answer that is malformed or contradicts itself; the two state failures
// further down are for stored text and for a receipt that does not match the local action.
constexpr auto kArchiveShape =
    OriginalRuleFailure::format(u"Invalid final cash delivery archive receipt");
constexpr auto kArchiveReference =
    OriginalRuleFailure::format(u"Original archive reference required");
constexpr auto kArchiveDigest = OriginalRuleFailure::format(u"Original archive digest required");
constexpr auto kArchiveInstallation =
    OriginalRuleFailure::format(u"Original archive installation differs");
constexpr auto kArchiveReceiveTime =
    OriginalRuleFailure::format(u"Original archive receive time required");
constexpr auto kArchiveStoredChanged =
    OriginalRuleFailure::state(u"Original archive receipt bytes changed");
constexpr auto kArchiveDiffers =
    OriginalRuleFailure::state(u"Original cash delivery archive receipt differs");

constexpr std::string_view kArchiveKeys[] = {"contract",
                                             "version",
                                             "status",
                                             "scope",
                                             "archive_no",
                                             "installation_no",
                                             "installation_generation",
                                             "refund_operation_key",
                                             "original_payload_sha256",
                                             "history_sha256",
                                             "refund_receipt_reference",
                                             "received_at_utc"};

// Compares as JSON values, so the type counts as well as the text: a field holding the number 7
// does not equal the expected string "7".
bool archiveFieldIs(const Json& values, const char* key, const QString& expected) {
  return values.at(key) == Json(fiscalUtf8(expected));
}

// Rounds towards minus infinity, because plain division truncates towards zero: 1999 gives 1,
// while -1500 gives -1 from the division and then -2 after the correction.
qint64 archiveFloorMillis(qint64 micros) { return micros / 1000 - (micros % 1000 < 0 ? 1 : 0); }

}  // namespace

CashDeliveryArchiveReceipt CashDeliveryArchiveReceipt::fromResponse(const Json& answer) {
  const PosAcceptedNote acceptedInput("CashDeliveryArchiveReceipt.fromResponse", answer);
  // The key set is checked first because the lines below read their fields with at(), which throws
  // the JSON library's own exception on an absent key.
  requireExactKeySet(answer, kArchiveKeys, kArchiveShape);
  requireContractAndVersion(answer, u"cash-delivery-archive.v1", kArchiveShape);
  if (answer.at("status") != "stored_original" || !answer.at("scope").is_object()) {
    kArchiveShape.raise();
  }

  const LocalFiscalScope scope = LocalFiscalScope::fromJson(answer.at("scope"));

  requireUlid(answer.at("archive_no"), kArchiveReference);
  requireUlid(answer.at("refund_receipt_reference"), kArchiveReference);
  requireSha256Hex(answer.at("original_payload_sha256"), kArchiveDigest);
  requireSha256Hex(answer.at("history_sha256"), kArchiveDigest);

  // The installation appears twice, inside the scope and beside it, and both copies must agree.
  // The generation is compared as text too, so a JSON number there is refused.
  if (!archiveFieldIs(answer, "installation_no", scope.installationNo()) ||
      !archiveFieldIs(answer, "installation_generation", scope.installationGeneration())) {
    kArchiveInstallation.raise();
  }
  deliveryReference(requireText(answer.at("refund_operation_key"), kArchiveInstallation));

  requireLenientUtcInstant(answer.at("received_at_utc"), kArchiveReceiveTime);
  return CashDeliveryArchiveReceipt(answer);
}

CashDeliveryArchiveReceipt CashDeliveryArchiveReceipt::fromStored(const QString& stored) {
  const PosAcceptedNote acceptedInput("CashDeliveryArchiveReceipt.fromStored", stored);
  return decodeStoredPairing<CashDeliveryArchiveReceipt>(
      stored, std::nullopt, [](const Json& object) { return fromResponse(object); },
      kArchiveStoredChanged);
}

// Returns normally only when everything matches; each mismatch found here raises the same state
// failure.
void CashDeliveryArchiveReceipt::requireOriginal(const LocalFiscalScope& scope,
                                                 const OriginalCashDeliveryAction& action,
                                                 const QString& refundReceiptReference) const {
  const Json values = form_.values();
  const QString scopeKey = scope.scopeKey();
  const OriginalCashDeliverySource& source = action.source();
  // The receipt's scope and the action's source must each match the caller's scope; comparing them
  // only with each other would let a matching pair from another scope through.
  if (LocalFiscalScope::fromJson(values.at("scope")).scopeKey() != scopeKey ||
      source.scopeKey() != scopeKey ||
      !archiveFieldIs(values, "refund_operation_key", source.operationKey()) ||
      !archiveFieldIs(values, "original_payload_sha256", source.originalPayloadSha256())) {
    kArchiveDiffers.raise();
  }
  // The digest is recomputed from the action's current history, so a history that has changed
  // since it was archived no longer matches the receipt.
  const QString historySha256 =
      fiscalSnapshotFingerprint(readFiscalJson(action.historyJson()), kCashDeliveryArchiveBudget);
  // State and revision are both required: a confirmed action at any revision other than 3 is
  // refused.
  if (!archiveFieldIs(values, "history_sha256", historySha256) ||
      !archiveFieldIs(values, "refund_receipt_reference", refundReceiptReference) ||
      action.state() != OriginalCashDeliveryState::confirmed || action.revision() != 3) {
    kArchiveDiffers.raise();
  }
  const FiscalInstant received =
      requireLenientUtcInstant(values.at("received_at_utc"), kArchiveDiffers);
  // The receipt has microseconds and the action only milliseconds, so the receipt is floored
  // before comparing. Receipt within the same millisecond as the last update passes; one
  // millisecond earlier fails.
  if (archiveFloorMillis(received.microsecondsSinceEpoch()) < action.updatedAtMillis()) {
    kArchiveDiffers.raise();
  }
}

// The receipt's own reference is the archive number, not the refund_receipt_reference field, which
// points to the refund's receipt.
QString CashDeliveryArchiveReceipt::receiptReference() const {
  return originalText(values().at("archive_no"));
}

// The factories below keep the fields consistent: an archive number is present exactly when
// archived is true, and archived is never true without refundAccepted.
CashDeliveryArchiveStatus::CashDeliveryArchiveStatus(QString status, bool archived,
                                                     bool refundAccepted,
                                                     std::optional<QString> archiveNo)
    : status_(std::move(status)),
      archived_(archived),
      refundAccepted_(refundAccepted),
      archiveNo_(std::move(archiveNo)) {}

CashDeliveryArchiveStatus CashDeliveryArchiveStatus::sourcePending() {
  return {QStringLiteral("source_pending"), false, false, std::nullopt};
}

// Carries the same flags as pendingArchive, so only the status text tells the two apart.
CashDeliveryArchiveStatus CashDeliveryArchiveStatus::needsRestore() {
  return {QStringLiteral("needs_restore"), false, true, std::nullopt};
}

CashDeliveryArchiveStatus CashDeliveryArchiveStatus::pendingArchive() {
  return {QStringLiteral("pending_archive"), false, true, std::nullopt};
}

CashDeliveryArchiveStatus CashDeliveryArchiveStatus::storedOriginal(QString archiveNo) {
  return {QStringLiteral("stored_original"), true, true, std::move(archiveNo)};
}

Json CashDeliveryArchiveReceipt::values() const { return form_.values(); }

}  // namespace pos
