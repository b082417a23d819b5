// The end-to-end proof of an applied rounding. The row is compared with what its retained intent
// says it must be, then the order's source, the core's two answers and the fiscal record are
// derived again inside the order's dependency read, so nothing of it can move while it is proven.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_final_control_row.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RoundedJson = nlohmann::ordered_json;

constexpr qint64 kRoundedRequestBudget = 262144;

[[noreturn]] void failRounded(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Accepts exactly 64 lowercase hexadecimal characters. An uppercase A fails, as does a text of 63
// characters. The type is tested first because get_ref throws on a value that is not a string.
bool isRoundedDigest(const RoundedJson& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The four-entry marker of the rounded completion, then its two digests.
void requireRoundedMarker(const RoundedJson& marker) {
  // Four members by count and the four names present together rule out any extra entry. The names
  // are tested before at() is used, which would throw its own error, and a version that is no
  // integer yields an empty optional, which does not equal 1.
  const bool exact =
      marker.is_object() && marker.size() == 4 && marker.contains("version") &&
      marker.contains("completion_payload_sha256") && marker.contains("rounding_original_sha256") &&
      marker.contains("projection_json") && fiscalStrictInteger(marker.at("version")) == 1 &&
      marker.at("projection_json").is_string();
  if (!exact) failRounded("Exact original rounded completion marker required");
  if (!isRoundedDigest(marker.at("completion_payload_sha256")) ||
      !isRoundedDigest(marker.at("rounding_original_sha256"))) {
    failRounded("Exact rounded completion original digest required");
  }
}

std::string roundedCanonical(const RoundedJson& value) {
  return fiscalUtf8(fiscalCanonicalJson(value, kRoundedRequestBudget));
}

}  // namespace

// The first half of the proof, covering what can be settled without the order's dependency read:
// the row, its control, its grant and its preparation. The evidence it returns supplies the keys
// for opening that read and is what verifyRoundingSource starts from.
QCoro::Task<OriginalPrepaymentRoundingAppliedEvidence>
OriginalPrepaymentRoundingApplications::roundingAppliedEvidence(LocalFiscalScope scope,
                                                                POSBusinessOperation row,
                                                                PosTransaction& transaction,
                                                                bool ownEmployee) {
  // The caller's row serves to find the original. From here on the checks use the stored operation
  // that comes back.
  auto reading = cashFinalApplications_.actualFinalBusinessOriginal(scope, row, transaction);
  const OriginalFinalBusinessOriginal original = co_await reading;
  const POSBusinessOperation& stored = original.operation;
  const RoundedJson facts = fiscalMemberOrNull(original.payload, "facts");
  if (!isRoundingApplication(stored) || !facts.is_object() || facts.size() != 19 ||
      !facts.contains("control_payload_sha256") || !facts.contains("rounded_final_consumption")) {
    failRounded("Exact original tax-only application required");
  }
  // The 19 facts are peeled in two steps. Without the marker 18 remain, to be compared with the
  // application request, and without the control digest 17 remain, which must parse as the intent
  // request.
  RoundedJson withoutMarker = facts;
  withoutMarker.erase("rounded_final_consumption");
  RoundedJson requestMap = withoutMarker;
  requestMap.erase("control_payload_sha256");
  const OriginalPrepaymentRoundingIntentRequest request =
      OriginalPrepaymentRoundingIntentRequest::fromJson(requestMap);
  // Read as history, the rounding is bound to its row's employee through its intent below.
  if (stored.operationKey != request.operationKey() ||
      (ownEmployee && stored.staffNo != fiscal_.currentStaffNo())) {
    failRounded("Recover the exact rounding application as its original employee");
  }

  // The control is looked up by a key derived from the row's operation key, so the payload has no
  // say in which intent it is judged by. No control or more than one is refused.
  auto locating = originalFinalControlByDedupe(
      transaction,
      OriginalPrepaymentRoundingIntents::roundingIntentDedupe(scope, stored.operationKey));
  const std::vector<OriginalFinalControlRow> controls = co_await locating;
  if (controls.size() != 1) failRounded("Original rounding control requires exact recovery");
  // The row's own time is passed, not the current one. Its milliseconds are multiplied by 1000 for
  // the instant, so 1500 becomes 1500000.
  const LocalPrepaymentRoundingIntent intent =
      OriginalPrepaymentRoundingIntents::restoreRoundingIntent(
          scope, controls.front(), FiscalInstant::utc(stored.occurredAtMillis * 1000));

  // Built from the restored intent alone, so the comparison below sets the row's facts against an
  // independent source.
  const RoundedJson applicationRequest = roundingApplicationRequest(intent);
  // The row may carry the same millisecond as the intent's preparation but no earlier one:
  // prepared at 5000, an application at 5000 passes and one at 4999 fails. The fingerprint is
  // recomputed from the rebuilt request, so the stored fingerprint has to agree with the control
  // as well as with the facts.
  const bool same = intent.staffNo() == stored.staffNo &&
                    intent.request().encode() == request.encode() &&
                    stored.occurredAtMillis >= occurrenceMillis(intent.preparedAtUtc()) &&
                    roundedCanonical(applicationRequest) == roundedCanonical(withoutMarker) &&
                    fingerprint(scope, QStringLiteral("prepayment.apply"), applicationRequest) ==
                        stored.requestFingerprint;
  if (!same) failRounded("Rounding application differs from its retained original request");
  const RoundedJson marker = facts.at("rounded_final_consumption");
  // The marker is not part of the fingerprinted request, so the match above says nothing about it.
  // Its shape is checked here, and its digests and projection are compared with derived values in
  // verifyRoundingSource.
  requireRoundedMarker(marker);

  auto authorizing =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, stored, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // No result is used; the call stands for the error it raises when the preparation does not hold.
  auto preparing =
      fiscal_.prepaymentRounding().verifyOriginalRoundingPreparation(scope, intent, &transaction);
  co_await preparing;
  const std::optional<FiscalOfflineProtocolSupport>& protocols = grant.offlineProtocols();
  // The grant needs the issue capability, the order.fulfill business capability and the rounding
  // protocol together. A grant that lists no offline protocols at all is refused too.
  if (!grant.capabilities().contains(QStringLiteral("issue")) ||
      !grant.businessCapabilities().contains(QStringLiteral("order.fulfill")) || !protocols ||
      !protocols->contains(QString(kOfflinePrepaymentRoundingV1))) {
    failRounded("Original rounded application lacked its separate signed purpose");
  }
  // The session is checked once more because the waits above may have outlasted it.
  historyScope(scope);
  co_return OriginalPrepaymentRoundingAppliedEvidence(stored, intent, marker);
}

// The second half of the proof, run on evidence from roundingAppliedEvidence. It derives source,
// plan, record and completion again and returns them with the row once they all agree, so a caller
// receives the derived values.
QCoro::Task<OriginalPrepaymentRoundingApplication>
OriginalPrepaymentRoundingApplications::verifyRoundingSource(
    LocalFiscalScope scope, OriginalPrepaymentRoundingAppliedEvidence evidence,
    OriginalMutationReadHandle read) {
  PosTransaction& transaction = read.transaction;
  const OriginalPrepaymentRoundingIntentRequest request = evidence.intent().request();
  const RoundedJson marker = evidence.roundedFinalConsumption();
  const POSBusinessOperation stored = evidence.operation();
  const auto applied = std::make_shared<const OriginalPrepaymentRoundingAppliedEvidence>(evidence);

  // The shift and the order key come from the retained request, and the source itself is read
  // afresh through the handle of the open dependency read.
  auto sourcing = cashFinalSources_.readCashPrepaymentRoundingSource(
      scope, applied, request.shiftNo(), request.sourceOrderOperationKey(), read);
  const OriginalCashPrepaymentRoundingSource source = co_await sourcing;
  auto planning = fiscal_.prepaymentRounding().preparePrepaymentRoundingFacts(
      scope, source.snapshot(), request.reasonCode(), &transaction);
  const FiscalPrepaymentRoundingFacts facts = co_await planning;
  const OriginalCashPrepaymentRoundingPlan plan(source, facts);
  const RoundedJson sourceFacts = source.facts();
  // Only the two operation keys are carried over from the request; the rest is taken from the new
  // plan. If the order's source had changed since the rounding, the encodings would differ.
  const OriginalPrepaymentRoundingIntentRequest rebuilt =
      OriginalPrepaymentRoundingIntents::roundingIntentRequest(plan, request.fiscalOperationKey(),
                                                               request.operationKey());
  if (rebuilt.encode() != request.encode() ||
      marker.at("completion_payload_sha256") !=
          fiscalMemberOrNull(sourceFacts, "completion_payload_sha256")) {
    failRounded("Original rounded application no longer matches its complete source");
  }

  auto completing = originalBusinessRows<POSBusinessOperation>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
      {scope.scopeKey(), source.completionOperationKey()});
  const std::vector<POSBusinessOperation> completions = co_await completing;
  auto verifying =
      fiscal_.records().verifyOriginal(scope, request.fiscalOperationKey(), &transaction);
  const POSFiscalRecord record = co_await verifying;
  auto uploading =
      fiscal_.records().originalUpload(scope, request.fiscalOperationKey(), &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  const RoundedJson snapshot = readFiscalJson(record.snapshotJson);
  const RoundedJson payload = readFiscalJson(stored.payloadJson);
  // Looked up by order number rather than by operation key, so that another application standing
  // as the order's final one is noticed below.
  auto applying =
      cashFinalApplications_.cashFinalApplicationForOrder(scope, request.orderNo(), transaction);
  const std::optional<POSBusinessOperation> finalApplication = co_await applying;

  const std::optional<FiscalInstant> issuedAt = readFiscalZonedInstant(record.invoiceIssuedAt);
  const RoundedJson snapshotAuthorization = fiscalMemberOrNull(snapshot, "offline_authorization");
  const RoundedJson payloadAuthorization = fiscalMemberOrNull(payload, "offline_authorization");
  // The chain starts with the row count and tests the instant before using it, so its order
  // matters. The completion must have a strictly lower sequence than the rounding, 4 before 5 for
  // example, while equal times are allowed. The record must name this row as its source, share its
  // fingerprint and authorization, and be issued in the very millisecond the row occurred.
  const bool related =
      completions.size() == 1 && completions.front().operationSequence < stored.operationSequence &&
      stored.occurredAtMillis >= completions.front().occurredAtMillis &&
      record.operation == QLatin1String("issue") &&
      record.sourceFactReference == stored.operationKey &&
      record.requestFingerprint == stored.requestFingerprint && issuedAt &&
      occurrenceMillis(*issuedAt) == stored.occurredAtMillis &&
      roundedCanonical(snapshotAuthorization) == roundedCanonical(payloadAuthorization) &&
      fiscalMemberOrNull(snapshot, "offline_authorization_fingerprint") ==
          fiscalMemberOrNull(payload, "authorization_fingerprint") &&
      marker.at("rounding_original_sha256") == fiscalUtf8(upload.originalSha256()) &&
      finalApplication && finalApplication->operationKey == stored.operationKey &&
      finalApplication->operationSequence == stored.operationSequence;
  if (!related) failRounded("Exact original rounding application/fiscal relation differs");

  // The completion is read back with the row's stored fingerprint and must equal the marker's
  // projection text exactly. The get below relies on roundingAppliedEvidence having established
  // that the projection is a string.
  auto rounding = fiscal_.prepaymentRounding().readOriginalRoundedCompletion(
      scope, source.snapshot(), request.operationKey(), request.fiscalOperationKey(),
      request.reasonCode(), stored.requestFingerprint, &transaction);
  const FiscalPrepaymentRoundedCompletion completion = co_await rounding;
  if (completion.encoded() != fiscalText(marker.at("projection_json").get<std::string>())) {
    failRounded("Stored completion differs from the actual original Go result");
  }

  // Two rows are enough to tell one record from several, hence the limit. The operation key is
  // bound twice because the condition matches a record by its own key or by its source.
  auto counting = originalBusinessRows<POSFiscalRecord>(
      *database_, &transaction, fiscalRecordsOfKeyOrSourceWhere() + QStringLiteral(" LIMIT 2"),
      {scope.scopeKey(), request.operationKey(), request.operationKey()});
  const std::vector<POSFiscalRecord> records = co_await counting;
  // A single match is not sufficient by itself: it must also be the record verified above.
  if (records.size() != 1 || records.front().operationKey != record.operationKey) {
    failRounded("Exactly one actual rounding original required");
  }
  historyScope(scope);
  co_return OriginalPrepaymentRoundingApplication(stored, evidence.intent(), plan, record,
                                                  completion);
}

}  // namespace pos
