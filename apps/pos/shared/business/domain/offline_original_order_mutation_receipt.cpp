/*
 * Checks the service's answer about one order mutation and keeps it as canonical text, together
 * with a flag for the prepaid reduction contract. The contract named in the answer picks the key
 * set at the start, and the resulting flag later decides whether the reduction marker is checked
 * too. Kinds and ranges of the numbers are checked before the steps that compare them, because
 * those read the numbers without checking again. The line sources are walked after the fixed
 * fields. Reading from storage repeats all of this for the expected operation key.
 */
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kMutationShape =
    OriginalRuleFailure::format(u"Original mutation receipt shape differs");
constexpr auto kMutationReceiptReference =
    OriginalRuleFailure::format(u"Original mutation opaque receipt reference required");
constexpr auto kMutationInteger =
    OriginalRuleFailure::format(u"Invalid actual original mutation receipt reference");
constexpr auto kMutationDigest =
    OriginalRuleFailure::format(u"Original mutation receipt digest differs");
constexpr auto kMutationAmount =
    OriginalRuleFailure::format(u"Original mutation receipt amount differs");
constexpr auto kMutationRevision =
    OriginalRuleFailure::format(u"Original mutation receipt revision or cancellation differs");
constexpr auto kMutationInstant =
    OriginalRuleFailure::format(u"Original mutation receipt UTC differs");
constexpr auto kMutationAcceptanceOrder =
    OriginalRuleFailure::format(u"Original mutation acceptance precedes its operation");
constexpr auto kMutationRoots =
    OriginalRuleFailure::format(u"Original mutation root mapping differs");
constexpr auto kMutationMarker =
    OriginalRuleFailure::format(u"Exact actual reduction final marker required");
constexpr auto kMutationCommandReference =
    OriginalRuleFailure::format(u"Exact reduction command reference required");
constexpr auto kMutationSourceDigest =
    OriginalRuleFailure::format(u"Exact reduction source digest required");
// A state error, unlike the format errors above: it concerns a text held in storage and not an
// answer just received.
constexpr auto kMutationStoredChanged =
    OriginalRuleFailure::state(u"Original mutation stored receipt changed");

constexpr const char* kMutationPlainContract = "offline-original-order-mutation.v1";
constexpr const char* kMutationAdjustmentContract =
    "offline-original-prepaid-consumption-adjustment.v1";

// A macro lets both key lists share one set of names inside a braced list. The reduction contract
// adds a single key, so a name added here applies to both contracts.
#define POS_MUTATION_RECEIPT_KEYS                                                                \
  "order_no", "bill_no", "shift_no", "source_order_operation_key", "order_id", "shift_id",       \
      "before_revision", "after_revision", "before_content_sha256", "after_content_sha256",      \
      "accepted_at_utc", "order_status", "currency", "total_minor", "tax_minor", "line_sources", \
      "receipt_reference"
constexpr auto kMutationPlainKeys = originalReceiptKeys({POS_MUTATION_RECEIPT_KEYS});
constexpr auto kMutationAdjustmentKeys =
    originalReceiptKeys({POS_MUTATION_RECEIPT_KEYS, "prepaid_consumption_adjustment"});
#undef POS_MUTATION_RECEIPT_KEYS

// Closed list; the reduction contract narrows it further to order.void_item in
// requireMutationAdjustment.
constexpr const char* kMutationOperationTypes[] = {
    "order.add_items", "order.void_item", "order.cancel_unpaid", "order.discount", "order.gift"};
constexpr std::string_view kMutationLineSourceKeys[] = {"source_operation_key", "line_key",
                                                        "order_item_id"};
constexpr std::string_view kMutationMarkerKeys[] = {"version",
                                                    "adjustment_operation_key",
                                                    "refund_operation_key",
                                                    "refund_receipt_reference",
                                                    "adjustment_source_fingerprint",
                                                    "intent_payload_sha256",
                                                    "cash_delivery_action_sha256",
                                                    "cash_delivery_history_sha256"};

// Because the revision after is the one before plus 1, this also limits the revision before to
// 256, the same upper end as the constant below.
constexpr qint64 kMutationMaxAfterRevision = 257;
constexpr qint64 kMutationMaxAdjustedBeforeRevision = 256;

// Accepts any JSON kind: a number or null equals none of the texts and gives false without
// throwing.
bool isMutationOperationType(const Json& value) {
  for (const char* type : kMutationOperationTypes) {
    if (value == type) return true;
  }
  return false;
}

// The first group of checks; true under the reduction contract.
bool requireMutationShape(const Json& answer, const QString& operationKey) {
  // The object and contains tests guard at(), which would throw on another kind or an absent key.
  // Such an answer counts as plain here and is then left to the key set check, which reports it as
  // kMutationShape.
  const bool adjustment = answer.is_object() && answer.contains("contract") &&
                          answer.at("contract") == kMutationAdjustmentContract;
  requireExactKeySet(
      answer, adjustment ? OriginalKeys(kMutationAdjustmentKeys) : OriginalKeys(kMutationPlainKeys),
      kMutationShape);
  // Under the reduction contract the name has already matched, so only the plain case still needs
  // comparing.
  if (!adjustment && answer.at("contract") != kMutationPlainContract) kMutationShape.raise();
  if (adjustment) {
    requireVersionOne(answer.at("version"), kMutationShape);
  } else {
    requireVersionByValue(answer.at("version"), kMutationShape);
  }
  // Both operation_key and local_operation_id must equal the key the caller asked about. An
  // otherwise valid answer about another mutation is thus rejected, and so is a key of another
  // kind than text.
  const Json expectedKey(fiscalUtf8(operationKey));
  const Json& orderStatus = answer.at("order_status");
  const Json& lineSources = answer.at("line_sources");
  // An empty line_sources array passes, as there is no lower limit; 25700 entries pass and 25701
  // fail. The size is tested before the entries are walked.
  if (answer.at("status") != "accepted" || answer.at("operation_key") != expectedKey ||
      answer.at("local_operation_id") != expectedKey || answer.at("currency") != "EUR" ||
      (orderStatus != "accepted" && orderStatus != "cancelled") ||
      !isMutationOperationType(answer.at("operation_type")) || !answer.at("scope").is_object() ||
      !lineSources.is_array() || lineSources.size() > kOriginalMutationMaxLineSources) {
    kMutationShape.raise();
  }
  return adjustment;
}

// Needs the integer checks of fromResponse to have run, since get throws the JSON library's own
// error on a text. For an accepted order, revisions 3 to 4 with total 1190 and tax 190 pass, while
// a total of 0 fails. A cancelled order must carry 0 for both amounts.
void requireMutationRevisionAndAmounts(const Json& answer) {
  const qint64 before = answer.at("before_revision").get<qint64>();
  const qint64 after = answer.at("after_revision").get<qint64>();
  const qint64 total = answer.at("total_minor").get<qint64>();
  const qint64 tax = answer.at("tax_minor").get<qint64>();
  // The shape check allows just accepted and cancelled, so false means cancelled.
  const bool accepted = answer.at("order_status") == "accepted";
  // Revisions are at most 2^53 - 1, so before + 1 cannot overflow.
  if (after != before + 1 || after > kMutationMaxAfterRevision || tax > total ||
      (accepted && total < 1) || (!accepted && (total != 0 || tax != 0))) {
    kMutationRevision.raise();
  }
}

// One pass over the line sources; a pair or an order item id seen twice is found in the hash sets.
// The pair is keyed by the canonical text of [source operation key, line key], whatever kinds the
// two hold at that point.
void requireMutationLineSources(const Json& lineSources) {
  std::unordered_set<std::string> pairs;
  std::unordered_set<qint64> orderItems;
  // The entry count was limited in the shape check, so it is a bounded size to reserve, and the
  // sets need not rehash while they grow.
  pairs.reserve(lineSources.size());
  orderItems.reserve(lineSources.size());
  for (const Json& entry : lineSources) {
    requireExactKeySet(entry, kMutationLineSourceKeys, kMutationRoots);
    const Json& sourceKey = entry.at("source_operation_key");
    const Json& lineKey = entry.at("line_key");
    if (!isLineKeyText(requireText(lineKey, kMutationRoots))) kMutationRoots.raise();
    const qint64 orderItem = requirePositiveSafeInteger(entry.at("order_item_id"), kMutationRoots);
    // insert reports false in second when the value was already there. Two lines that point to the
    // same order item fail just like a repeated pair.
    if (!pairs.insert(fiscalCanonicalJsonUtf8(Json::array({sourceKey, lineKey}))).second ||
        !orderItems.insert(orderItem).second) {
      kMutationRoots.raise();
    }
    // Runs after the duplicate test, so a repeated pair with a bad source key is reported as a
    // root mapping error. No failure is passed in, so the error is the helper's own.
    requireFiscalReference(sourceKey);
  }
}

// A reduction is a voided line on an order that stays accepted, and the marker ties it to its
// refund. Revision 256 to 257 is the last step allowed. The operands run left to right, so get is
// reached only once the revision before is known to be an integer in range.
void requireMutationAdjustment(const Json& answer) {
  const Json& marker = answer.at("prepaid_consumption_adjustment");
  requireExactKeySet(marker, kMutationMarkerKeys, kMutationMarker);
  requireVersionOne(marker.at("version"), kMutationMarker);
  const Json& before = answer.at("before_revision");
  if (answer.at("operation_type") != "order.void_item" || answer.at("order_status") != "accepted" ||
      !isOriginalInteger(before, 1, kMutationMaxAdjustedBeforeRevision) ||
      answer.at("after_revision").get<qint64>() != before.get<qint64>() + 1) {
    kMutationMarker.raise();
  }
  // Operation keys and digests fail with different errors, which tells a wrong command reference
  // from a wrong source digest.
  requireReceiptUlids(
      marker, {"adjustment_operation_key", "refund_operation_key", "refund_receipt_reference"},
      kMutationCommandReference);
  requireReceiptDigests(marker,
                        {"adjustment_source_fingerprint", "intent_payload_sha256",
                         "cash_delivery_action_sha256", "cash_delivery_history_sha256"},
                        kMutationSourceDigest);
}

}  // namespace

OfflineOriginalOrderMutationReceipt OfflineOriginalOrderMutationReceipt::fromResponse(
    const Json& answer, const QString& operationKey) {
  // The lambda captures the operation key by reference, which is sound because the caller's
  // argument outlives this local.
  const PosAcceptedNote acceptedInput("OfflineOriginalOrderMutationReceipt.fromResponse", answer,
                                      [&] {
                                        return Json{{"operation_key", fiscalUtf8(operationKey)}};
                                      });
  const bool adjustment = requireMutationShape(answer, operationKey);

  // Called for its errors alone; the parsed scope is not kept.
  LocalFiscalScope::fromJson(answer.at("scope"));

  // No failure is passed, so these errors come from the helper. The receipt reference is tested
  // twice: here as a general reference, then as a ULID with its own message.
  for (const char* key : {"authorization_no", "operation_key", "staff_no", "order_no", "bill_no",
                          "shift_no", "source_order_operation_key", "receipt_reference"}) {
    requireFiscalReference(answer.at(key));
  }
  requireUlid(answer.at("receipt_reference"), kMutationReceiptReference);

  requireReceiptPositiveIntegers(answer,
                                 {"operation_id", "operation_sequence", "order_id", "shift_id",
                                  "before_revision", "after_revision"},
                                 kMutationInteger);
  requireReceiptDigests(
      answer,
      {"payload_sha256", "request_fingerprint", "before_content_sha256", "after_content_sha256"},
      kMutationDigest);
  // Zero is allowed at this point because a cancelled order carries it. Whether zero fits the
  // status is settled in the next call, which reads the amounts again.
  requireNonNegativeSafeInteger(answer.at("total_minor"), kMutationAmount);
  requireNonNegativeSafeInteger(answer.at("tax_minor"), kMutationAmount);
  requireMutationRevisionAndAmounts(answer);

  const FiscalInstant occurred =
      requireMillisecondUtcInstant(answer.at("occurred_at_utc"), kMutationInstant);
  const FiscalInstant accepted =
      requireMillisecondUtcInstant(answer.at("accepted_at_utc"), kMutationInstant);
  // Equal instants pass; an acceptance one millisecond before the operation fails.
  requireInstantNotBefore(accepted, occurred, kMutationAcceptanceOrder);

  requireMutationLineSources(answer.at("line_sources"));
  if (adjustment) requireMutationAdjustment(answer);
  // The braces call the private constructor with two arguments. This return form compiles because
  // that constructor is not explicit.
  return {answer, adjustment};
}

OfflineOriginalOrderMutationReceipt OfflineOriginalOrderMutationReceipt::fromStored(
    const QString& stored, const QString& operationKey) {
  const PosAcceptedNote acceptedInput("OfflineOriginalOrderMutationReceipt.fromStored", stored,
                                      [&] {
                                        return Json{{"operation_key", fiscalUtf8(operationKey)}};
                                      });
  // Passing nullopt means no format error of this receipt is given for a text that is not an
  // object. The lambda carries the operation key along, so a text saved for one mutation cannot be
  // read back as the receipt of another.
  return decodeStoredPairing<OfflineOriginalOrderMutationReceipt>(
      stored, std::nullopt,
      [&operationKey](const Json& object) { return fromResponse(object, operationKey); },
      kMutationStoredChanged);
}

Json OfflineOriginalOrderMutationReceipt::values() const { return form_.values(); }

}  // namespace pos
