// Ready and pickup events read back out of the journal and proven against their grant, their
// order and, for a pickup, their ready event; and the delivery orders the offline flow supports.
// Nothing here writes.
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using FulfillmentJson = nlohmann::ordered_json;

// Exact line_key by which deliveryFeeLine picks the fee out of the invoice lines.
constexpr const char* kFulfillmentDeliveryFeeLine = "fee:order:delivery";

[[noreturn]] void failFulfillment(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Parses the row's payload on each call and returns a copy of its facts, since the parsed body
// ends with the call. It serves fulfillment, order and change rows alike. A payload of the wrong
// shape is a type error, unlike the state errors for facts that contradict each other.
FulfillmentJson fulfillmentFacts(const POSBusinessOperation& row) {
  const FulfillmentJson body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) throw PosTypeError();
  FulfillmentJson facts = originalMember(body, "facts");
  if (!facts.is_object()) throw PosTypeError();
  return facts;
}

bool isFulfillmentText(const FulfillmentJson& object, const char* key, const char* text) {
  return isFiscalTextMember(object, key, text);
}

// A delivery invoice line the offline flow supports.
bool isSupportedDeliveryLine(const FulfillmentJson& line) {
  if (!line.is_object()) return false;
  const FulfillmentJson& amount = originalMember(line, "amount_minor");
  const FulfillmentJson& taxable = originalMember(line, "taxable_amount_minor");
  const FulfillmentJson& tax = originalMember(line, "tax_minor");
  // Each amount must be at least 1, so a free or untaxed line is not supported. The range checks
  // run before the sum, so get reads only values already known to be integers. An amount of 1190
  // with 1000 taxable and 190 tax passes; with 189 tax it fails.
  if (!isOriginalInteger(amount, 1, kOriginalSafeIntegerMax) ||
      !isOriginalInteger(taxable, 1, kOriginalSafeIntegerMax) ||
      !isOriginalInteger(tax, 1, kOriginalSafeIntegerMax) ||
      amount.get<qint64>() != taxable.get<qint64>() + tax.get<qint64>() ||
      !isOriginalInteger(originalMember(line, "tax_rate_basis_points"), 1, 10000) ||
      !isFulfillmentText(line, "tax_treatment_code", "standard") ||
      !isFulfillmentText(line, "currency", "EUR")) {
    return false;
  }
  // Quantity is compared as text, so just these three spellings pass. "1.0" or the number 1 does
  // not.
  return isFulfillmentText(line, "quantity", "1") || isFulfillmentText(line, "quantity", "1.000") ||
         isFulfillmentText(line, "quantity", "1.0000");
}

// The count must match exactly. One unsupported line rejects the whole list.
bool areSupportedDeliveryLines(const FulfillmentJson& lines, size_t count) {
  if (!lines.is_array() || lines.size() != count) return false;
  for (const FulfillmentJson& line : lines) {
    if (!isSupportedDeliveryLine(line)) return false;
  }
  return true;
}

// The one delivery fee line of a list; none when there is none or more than one.
std::optional<FulfillmentJson> deliveryFeeLine(const FulfillmentJson& lines) {
  std::optional<FulfillmentJson> found;
  if (!lines.is_array()) return found;
  for (const FulfillmentJson& line : lines) {
    if (!isFulfillmentText(line, "line_key", kFulfillmentDeliveryFeeLine)) continue;
    // A second fee line makes the answer none, so the caller fails instead of comparing whichever
    // came first.
    if (found) return std::nullopt;
    found = line;
  }
  return found;
}

// Four members in all and four named checks mean that no further member can be present. The caller
// relies on this when it adds a fifth before comparing.
bool isFixedDeliveryQuote(const FulfillmentJson& delivery) {
  return delivery.is_object() && delivery.size() == 4 &&
         isFulfillmentText(delivery, "fulfillment_type", "merchant_delivery") &&
         isFulfillmentText(delivery, "fee_mode", "fixed") &&
         isOriginalInteger(originalMember(delivery, "amount_minor"), 1, kOriginalSafeIntegerMax) &&
         isFulfillmentText(delivery, "currency", "EUR");
}

// A value that cannot be rendered canonically counts as different, so callers report their own
// failure and not the renderer's.
bool sameFulfillmentCanonical(const FulfillmentJson& a, const FulfillmentJson& b) {
  try {
    return fiscalCanonicalJsonUtf8(a) == fiscalCanonicalJsonUtf8(b);
  } catch (const PosStateError&) {
    return false;
  }
}

// Only a real array without elements passes; null is not taken for an empty list.
bool isEmptyFulfillmentList(const FulfillmentJson& value) {
  return value.is_array() && value.empty();
}

}  // namespace

// The size check together with one lookup per name makes the key set exact. Seven right keys pass,
// an eighth fails, and so do seven keys of which one is misspelled. Callers may then use at() on
// these names without it throwing for a missing key.
bool hasOriginalFulfillmentFactKeys(const nlohmann::ordered_json& facts) {
  static constexpr const char* keys[] = {"order_no",
                                         "bill_no",
                                         "shift_no",
                                         "source_order_operation_key",
                                         "ready_operation_key",
                                         "fulfillment_confirmation",
                                         "completion_timezone"};
  bool exact = facts.is_object() && facts.size() == std::size(keys);
  for (const char* key : keys) exact = exact && facts.contains(key);
  return exact;
}

// Accepts a delivery order in just two shapes. At revision 1 it has two items and three invoice
// lines, the third being the fee; at revision 2 it has one item and two lines. The catalog draft
// stays the fixed reference in both, and the current state is measured against it. Anything else
// throws.
void OriginalOrderFulfillment::requireOriginalDeliverySource(
    const POSBusinessOperation& sourceOrderOperation,
    const FiscalOriginalOrderMutationState& state) {
  const FulfillmentJson facts = fulfillmentFacts(sourceOrderOperation);
  const FulfillmentJson stateDraft = state.draft();
  // For other order types the only rule is that the state carries no delivery part; the checks
  // further down do not apply to them.
  if (originalText(originalMember(facts, "order_type")) != QLatin1String("delivery")) {
    if (stateDraft.contains("delivery"))
      failFulfillment("Order-level delivery has no delivery source");
    return;
  }
  const FulfillmentJson& snapshot = originalMember(facts, "source_order_snapshot");
  // Called as a check on the address; the parsed result is not used.
  OriginalDeliveryAddress::parse(originalMember(snapshot, "delivery_address"));
  const FulfillmentJson& pricing = originalMember(snapshot, "pricing_source");
  // The priced context and the customer's selection must both say delivery, in addition to the
  // order facts tested above.
  if (!pricing.is_object() ||
      !isFulfillmentText(originalMember(pricing, "context"), "order_type", "delivery") ||
      !isFulfillmentText(originalMember(snapshot, "selection"), "order_type", "delivery")) {
    failFulfillment("Original delivery catalog context required");
  }
  // The draft is rebuilt from the text stored with the order, together with its catalog
  // fingerprint, so the comparison uses the prices the order was placed with.
  const FiscalCatalogOrderDraft draft =
      FiscalCatalogOrderDraft::fromCore(originalText(originalMember(pricing, "draft_json")),
                                        originalText(originalMember(pricing, "catalog_sha256")));

  const FulfillmentJson values = state.values();
  const FulfillmentJson revision = originalMember(values, "revision");
  // Revision 1 is the order as placed. The flag selects the larger of the two allowed line and
  // item counts.
  const bool initial = isOriginalInteger(revision, 1, 1);
  const FulfillmentJson draftLines = originalMember(draft.invoiceSnapshot(), "lines");
  const FulfillmentJson& stateLines = originalMember(stateDraft, "invoice_lines");
  // A copy that can be changed, because a member is added to it before the comparison.
  FulfillmentJson quoteDelivery = originalMember(draft.quote(), "delivery");
  // The draft must have three lines at either revision, as it describes the order before any
  // change. Only the line count of the state depends on the revision.
  bool finite = isFulfillmentText(draft.taxRuleSnapshot(), "price_tax_mode", "inclusive") &&
                isFulfillmentText(stateDraft, "tax_price_mode", "inclusive") &&
                isFulfillmentText(stateDraft, "currency", "EUR") &&
                isFulfillmentText(stateDraft, "tax_engine_version", "tax-v1") &&
                areSupportedDeliveryLines(draftLines, 3) &&
                areSupportedDeliveryLines(stateLines, initial ? 3 : 2) &&
                isFixedDeliveryQuote(quoteDelivery);
  // The state's delivery part must be the four quoted members plus the key of the order operation.
  // The member is added only after the quote has passed its check, since the JSON library throws
  // when a text key is used on most values that are not objects.
  if (finite) {
    quoteDelivery["source_operation_key"] = fiscalUtf8(sourceOrderOperation.operationKey);
    finite = sameFulfillmentCanonical(originalMember(stateDraft, "delivery"), quoteDelivery);
  }
  const FulfillmentJson roots = state.roots();
  // Roots stay at two even after a reduction, while the items drop to one: roots record what was
  // originally selected, each with quantity 1 and each from this same order operation.
  finite = finite && !isFulfillmentText(values, "status", "cancelled") &&
           isOriginalInteger(revision, 1, 2) &&
           isOriginalTextValue(originalMember(values, "source_order_operation_key"),
                               sourceOrderOperation.operationKey) &&
           roots.is_array() && roots.size() == 2;
  // The flag in the loop condition keeps the loop from running when roots is not an array of two,
  // and stops it at the first root that fails.
  for (size_t i = 0; finite && i < roots.size(); ++i) {
    finite = isOriginalTextValue(originalMember(roots[i], "source_operation_key"),
                                 sourceOrderOperation.operationKey) &&
             isOriginalInteger(
                 originalMember(originalMember(roots[i], "original_selection"), "quantity"), 1, 1);
  }
  // Packaging and both inventory lists must be empty, so an order carrying any of them is outside
  // what this flow supports.
  const FulfillmentJson& items = originalMember(stateDraft, "items");
  finite = finite && items.is_array() && items.size() == (initial ? 2u : 1u) &&
           isEmptyFulfillmentList(originalMember(stateDraft, "packaging")) &&
           isEmptyFulfillmentList(state.inventoryCumulative()) &&
           isEmptyFulfillmentList(state.inventoryActive());
  if (!finite) failFulfillment("Finite original fixed-delivery content required");

  // The fee line is compared whole, tax included. A change may remove an item, but a fee of 500
  // that became 400 fails even when its own sum is correct.
  const std::optional<FulfillmentJson> draftFee = deliveryFeeLine(draftLines);
  const std::optional<FulfillmentJson> stateFee = deliveryFeeLine(stateLines);
  if (!draftFee || !stateFee || !sameFulfillmentCanonical(*draftFee, *stateFee)) {
    failFulfillment("Original delivery fee/tax row changed");
  }
}

// Stricter than requireOriginalDeliverySource, which also accepts an unchanged order. Fulfillment
// needs exactly one change, at revision 2, with an adjustment recorded in its facts. The content
// is returned so that the caller can place that change in the sequence of events.
QCoro::Task<FiscalOriginalOrderContent>
OriginalOrderFulfillment::originalDeliveryFulfillmentContent(
    LocalFiscalScope scope, POSBusinessOperation sourceOrderOperation,
    PosTransaction* transaction) {
  auto reading = orderMutations_.readOriginalOrderContent(scope, sourceOrderOperation.operationKey,
                                                          transaction);
  FiscalOriginalOrderContent content = co_await reading;
  requireOriginalDeliverySource(sourceOrderOperation, content.state());
  // The count is tested first because front() on an empty list is undefined.
  const bool reduced =
      content.mutations().size() == 1 &&
      isOriginalInteger(originalMember(content.state().values(), "revision"), 2, 2) &&
      originalMember(fulfillmentFacts(content.mutations().front()),
                     "prepaid_consumption_adjustment")
          .is_object();
  if (!reduced) failFulfillment("Delivery requires its actual precise reduction");
  co_return content;
}

// Reads one row and returns it only when the grant, the facts, the order, a delivery's reduction,
// the shift and a pickup's ready event all hold; otherwise it throws. The order of checks matters:
// the key set is proven before members are read by name, and the source order is proven before the
// delivery and ready checks that use it.
QCoro::Task<POSBusinessOperation> OriginalOrderFulfillment::readOriginalFulfillmentOperation(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // The scope and the key's form are checked before the journal is queried.
  historyScope(scope);
  validateFiscalReference(operationKey);
  const QString scopeKey = scope.scopeKey();
  auto finding = originalBusinessOperationRow(*database_, transaction, scopeKey, operationKey);
  const POSBusinessOperation row = co_await finding;
  const bool ready = row.operationType == QLatin1String("order.ready");
  if (!ready && row.operationType != QLatin1String("order.complete")) {
    failFulfillment("Original operation is not fulfillment");
  }
  // One's own step is proven as its actor; a colleague's as history, bound to the grant it was
  // recorded under and to its employee's order, so a finished step never stops another's work.
  const bool own = row.staffNo == fiscal_.currentStaffNo();
  // Starts empty because the grant comes from one of two proofs. Both branches assign it, so it
  // can be dereferenced below.
  std::optional<FiscalVerifiedGrant> proven;
  if (own) {
    auto proving =
        fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, row, transaction);
    proven = co_await proving;
  } else {
    auto proving =
        fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction);
    proven = co_await proving;
  }
  const FiscalVerifiedGrant& grant = *proven;

  const FulfillmentJson facts = fulfillmentFacts(row);
  // The key set comes first in the chain, so the at() calls after it find their members. The
  // timezone must be the one of the registration behind the grant, not merely a well-formed name.
  bool intact =
      hasOriginalFulfillmentFactKeys(facts) && facts.at("source_order_operation_key").is_string() &&
      isOriginalTextValue(facts.at("completion_timezone"), grant.registration().issueTimezone());
  if (intact) {
    try {
      // The fingerprint covers the scope, the operation type and the facts, so a change to any of
      // them no longer matches the one stored in the row.
      intact = fingerprint(scope, row.operationType, facts) == row.requestFingerprint;
    } catch (const PosStateError&) {
      intact = false;  // facts past the budget were never fingerprinted
    }
  }
  if (!intact) failFulfillment("Original fulfillment facts changed");

  const QString sourceKey = originalText(facts.at("source_order_operation_key"));
  // The order is looked up for the employee who recorded this row, whether that is the current one
  // or a colleague.
  auto sourcing = orderSynchronization_.sourceOrderOperationOf(scope, sourceKey, row.staffNo,
                                                               std::nullopt, transaction);
  const POSBusinessOperation source = co_await sourcing;
  const FulfillmentJson sourceFacts = fulfillmentFacts(source);
  const FulfillmentJson& sourceSnapshot = originalMember(sourceFacts, "source_order_snapshot");
  const bool delivery = isFulfillmentText(sourceFacts, "order_type", "delivery");
  // Order and bill numbers are compared with the order's facts, the shift number with its
  // snapshot. The row must come strictly later in sequence, but its time may be equal: an order at
  // sequence 7 allows a ready event at 8 in the same millisecond, and refuses one at 7.
  if ((!delivery && !isFulfillmentText(sourceFacts, "order_type", "takeaway")) ||
      !originalMember(sourceSnapshot, "pricing_source").is_object() ||
      !isSameFiscalOrderValue(facts.at("order_no"), originalMember(sourceFacts, "order_no")) ||
      !isSameFiscalOrderValue(facts.at("bill_no"), originalMember(sourceFacts, "bill_no")) ||
      !isSameFiscalOrderValue(facts.at("shift_no"), originalMember(sourceSnapshot, "shift_no")) ||
      source.operationSequence >= row.operationSequence ||
      row.occurredAtMillis < source.occurredAtMillis) {
    failFulfillment("Original fulfillment is detached from its order");
  }

  if (delivery) {
    auto contenting = originalDeliveryFulfillmentContent(scope, source, transaction);
    const FiscalOriginalOrderContent content = co_await contenting;
    const POSBusinessOperation& reduction = content.mutations().front();
    // Sets the reduction before the fulfillment by the same rule, strict in sequence and with
    // equal times allowed. A reduction at sequence 8 therefore needs a fulfillment at 9 or later.
    if (reduction.operationSequence >= row.operationSequence ||
        reduction.occurredAtMillis > row.occurredAtMillis) {
      failFulfillment("Delivery fulfillment must follow its actual T2");
    }
  }

  // Awaited as a check on the shift named in the facts; its result is not used.
  auto shifting = shift(scope, originalText(facts.at("shift_no")), false, transaction);
  co_await shifting;

  // The key is present in both kinds of event because the key set is exact. A ready event must
  // hold an explicit null here, a pickup the key of its ready event.
  const FulfillmentJson& readyKey = facts.at("ready_operation_key");
  if (ready) {
    if (!readyKey.is_null() ||
        !isFulfillmentText(facts, "fulfillment_confirmation", "kitchen_ready")) {
      failFulfillment("Original kitchen confirmation differs");
    }
  } else {
    // The confirmation depends on the order type: a delivery must be confirmed as delivered by the
    // merchant, a takeaway as collected by the customer. One in place of the other is refused.
    if (!readyKey.is_string() ||
        !isFulfillmentText(facts, "fulfillment_confirmation",
                           delivery ? "merchant_delivered" : "customer_picked_up")) {
      failFulfillment("Actual original pickup confirmation required");
    }
    const QString anchorKey = originalText(readyKey);
    // The anchor's type is looked at on the bare row before the full proof below. This bounds the
    // recursion to one level, because a ready event follows no anchor. Without it, a pickup that
    // named itself would call this method without end.
    auto anchoring = originalBusinessOperationRow(*database_, transaction, scopeKey, anchorKey);
    const POSBusinessOperation anchor = co_await anchoring;
    if (anchor.operationType != QLatin1String("order.ready")) {
      failFulfillment("Original ready anchor is not a ready event");
    }
    // The anchor passes every check of this method in its own right, including the choice of proof
    // by its own employee, so the two steps may have been recorded by different people.
    auto verifying = readOriginalFulfillmentOperation(scope, anchorKey, transaction);
    const POSBusinessOperation verified = co_await verifying;
    const FulfillmentJson anchorFacts = fulfillmentFacts(verified);
    // Both events must name the same order and timezone, and the ready event must come first. With
    // the order at sequence 7 and ready at 9, a pickup at 12 passes, while one at 8 is detached.
    if (!isOriginalTextValue(originalMember(anchorFacts, "source_order_operation_key"),
                             source.operationKey) ||
        !isSameFiscalOrderValue(originalMember(anchorFacts, "completion_timezone"),
                                facts.at("completion_timezone")) ||
        verified.operationSequence >= row.operationSequence ||
        verified.occurredAtMillis > row.occurredAtMillis) {
      failFulfillment("Original pickup is detached from its ready event");
    }
  }
  // The scope is checked again at the end, because other work may have run while the reads above
  // were awaited.
  historyScope(scope);
  POSBusinessOperation verifiedRow = row;
  co_return verifiedRow;
}

}  // namespace pos
