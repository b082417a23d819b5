/*
 * Turns the service's answer about an order's ready or pickup step into a receipt, or raises the
 * error of the first check that fails. The checks run from the outside in: key set, size and
 * contract first, then single fields, then the order of the instants, then the rules of the one
 * step that operation_type names. The instants parsed on the way are passed to that last step, so
 * each is read once. A stored text takes the same path through fromResponse again. The resulting
 * object holds the canonical form and nothing else.
 */
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kFulfillmentShape =
    OriginalRuleFailure::format(u"Invalid original fulfillment receipt");
constexpr auto kFulfillmentReference =
    OriginalRuleFailure::format(u"Original fulfillment reference required");
constexpr auto kFulfillmentIdentity =
    OriginalRuleFailure::format(u"Invalid original fulfillment identity");
constexpr auto kFulfillmentInteger =
    OriginalRuleFailure::format(u"Invalid original fulfillment integer");
constexpr auto kFulfillmentTax = OriginalRuleFailure::format(u"Invalid original fulfillment tax");
constexpr auto kFulfillmentDigest =
    OriginalRuleFailure::format(u"Invalid original fulfillment digest");
constexpr auto kFulfillmentInstantRequired =
    OriginalRuleFailure::format(u"Original fulfillment UTC instant required");
constexpr auto kFulfillmentInstantInvalid =
    OriginalRuleFailure::format(u"Invalid original fulfillment UTC instant");
constexpr auto kFulfillmentTimes =
    OriginalRuleFailure::format(u"Original fulfillment times are reversed");
constexpr auto kFulfillmentReady = OriginalRuleFailure::format(u"Invalid original ready receipt");
constexpr auto kFulfillmentReadyOperation =
    OriginalRuleFailure::format(u"Original ready operation required");
constexpr auto kFulfillmentPickup = OriginalRuleFailure::format(u"Invalid original pickup receipt");
constexpr auto kFulfillmentSavedShape =
    OriginalRuleFailure::format(u"Invalid saved fulfillment receipt");
constexpr auto kFulfillmentNotCanonical =
    OriginalRuleFailure::format(u"Original fulfillment receipt is not canonical");

// Lists the keys particular to this receipt. The code below also reads status, scope,
// operation_type and others through at(), so originalReceiptKeys has to supply those shared names.
constexpr auto kFulfillmentKeys = originalReceiptKeys(
    {"order_no", "shift_no", "source_order_operation_key", "order_id", "shift_id", "total_minor",
     "tax_minor", "ready_at_utc", "accepted_at_utc", "order_type", "order_status", "currency",
     "ready_operation_key", "completed_at_utc", "completion_timezone", "fulfillment_confirmation",
     "receipt_reference"});

constexpr qint64 kFulfillmentAnswerMaxBytes = 8192;
// Counted in UTF-16 units, so a character outside the basic plane takes two of the 100.
constexpr qsizetype kFulfillmentTimezoneMaxUnits = 100;

// A value of the wrong kind or form raises one of two errors, which keeps a missing instant apart
// from a malformed one.
FiscalInstant fulfillmentInstant(const Json& answer, const char* key) {
  return requireStrictUtcInstant(answer.at(key), kFulfillmentInstantRequired,
                                 kFulfillmentInstantInvalid);
}

// At the ready step nothing has been handed over yet, so both the key of an earlier ready
// operation and the completion instant must be null. A JSON value of another kind compares unequal
// to the expected text and therefore fails like a wrong word.
void requireFulfillmentReady(const Json& answer, const FiscalInstant& occurred,
                             const FiscalInstant& ready) {
  if (answer.at("order_status") != "ready" ||
      answer.at("fulfillment_confirmation") != "kitchen_ready" ||
      !answer.at("ready_operation_key").is_null() || !answer.at("completed_at_utc").is_null()) {
    kFulfillmentReady.raise();
  }
  // The step is the readiness itself: an operation at 10:05 with ready_at_utc 10:04 fails here,
  // although the order of times in fromResponse lets it pass.
  requireSameInstant(ready, occurred, kFulfillmentReady);
}

// The pickup step must name the ready operation it follows, and its completion instant must equal
// the instant of the operation.
void requireFulfillmentPickup(const Json& answer, const FiscalInstant& occurred) {
  requireFiscalReference(answer.at("ready_operation_key"), kFulfillmentReadyOperation);
  // fromResponse has already limited order_type to takeaway and delivery, so the second branch
  // stands for takeaway. A delivery confirmed as customer_picked_up fails.
  const char* confirmation =
      answer.at("order_type") == "delivery" ? "merchant_delivered" : "customer_picked_up";
  if (answer.at("order_status") != "completed" ||
      answer.at("fulfillment_confirmation") != confirmation) {
    kFulfillmentPickup.raise();
  }
  requireSameInstant(fulfillmentInstant(answer, "completed_at_utc"), occurred, kFulfillmentPickup);
}

}  // namespace

OfflineOriginalFulfillmentReceipt::OfflineOriginalFulfillmentReceipt(const Json& accepted)
    : form_(accepted, kFiscalDefaultBudget) {}

// The order of the checks decides which error a caller sees when several fields are wrong, so
// moving a check changes behaviour even when the accepted answers stay the same.
OfflineOriginalFulfillmentReceipt OfflineOriginalFulfillmentReceipt::fromResponse(
    const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalFulfillmentReceipt.fromResponse", answer);
  // Must come first: the at() calls below throw the JSON library's own exception for an absent
  // key, not one of the errors above.
  requireExactKeySet(answer, kFulfillmentKeys, kFulfillmentShape);
  requireAnswerSizeBound(answer, kFulfillmentAnswerMaxBytes, kFulfillmentShape);
  requireContractAndVersion(answer, u"offline-original-fulfillment.v1", kFulfillmentShape);
  const Json& orderType = answer.at("order_type");
  const Json& operationType = answer.at("operation_type");
  if (answer.at("status") != "accepted" || !answer.at("scope").is_object() ||
      (orderType != "takeaway" && orderType != "delivery") || answer.at("currency") != "EUR" ||
      (operationType != "order.ready" && operationType != "order.complete")) {
    kFulfillmentShape.raise();
  }

  // The parsed scope is dropped; the call is made for the errors it raises on bad content, since
  // only the object kind was checked so far.
  LocalFiscalScope::fromJson(answer.at("scope"));

  requireReceiptReferences(answer,
                           {"authorization_no", "local_operation_id", "operation_key", "staff_no",
                            "order_no", "shift_no", "source_order_operation_key"},
                           kFulfillmentReference);

  requireRequestEcho(answer.at("local_operation_id"), answer.at("operation_key"),
                     kFulfillmentIdentity);
  requireUlid(answer.at("receipt_reference"), kFulfillmentIdentity);
  const QString timezone =
      requireBoundedText(answer.at("completion_timezone"), kFulfillmentTimezoneMaxUnits,
                         OriginalTextUnit::utf16Units, kFulfillmentIdentity);
  if (!isTrimmedText(timezone)) kFulfillmentIdentity.raise();

  requireReceiptPositiveIntegers(
      answer, {"operation_id", "operation_sequence", "order_id", "shift_id"}, kFulfillmentInteger);
  // The total must be at least 1 while the tax may be 0. A total of 1190 with tax 190 passes, and
  // tax 1191 would fail the comparison.
  const qint64 total = requirePositiveSafeInteger(answer.at("total_minor"), kFulfillmentInteger);
  const qint64 tax = requireNonNegativeSafeInteger(answer.at("tax_minor"), kFulfillmentInteger);
  requireTaxWithinTotal(tax, total, kFulfillmentTax);

  requireReceiptDigests(answer, {"payload_sha256", "request_fingerprint"}, kFulfillmentDigest);

  const FiscalInstant occurred = fulfillmentInstant(answer, "occurred_at_utc");
  const FiscalInstant ready = fulfillmentInstant(answer, "ready_at_utc");
  const FiscalInstant accepted = fulfillmentInstant(answer, "accepted_at_utc");
  // Together the two calls demand ready <= occurred <= accepted, equal instants included: 10:00,
  // 10:05 and 10:06 pass in that order.
  requireInstantNotBefore(accepted, occurred, kFulfillmentTimes);
  requireInstantNotBefore(occurred, ready, kFulfillmentTimes);

  if (operationType == "order.ready") {
    requireFulfillmentReady(answer, occurred, ready);
  } else {
    requireFulfillmentPickup(answer, occurred);
  }
  return OfflineOriginalFulfillmentReceipt(answer);
}

OfflineOriginalFulfillmentReceipt OfflineOriginalFulfillmentReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalFulfillmentReceipt.fromStored", stored);
  // The stored object goes back through fromResponse, so tightening a rule there also affects
  // receipts already saved on a device.
  return decodeStoredPairing<OfflineOriginalFulfillmentReceipt>(
      stored, kFulfillmentSavedShape, [](const Json& object) { return fromResponse(object); },
      kFulfillmentNotCanonical);
}

Json OfflineOriginalFulfillmentReceipt::values() const { return form_.values(); }

}  // namespace pos
