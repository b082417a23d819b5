// A local cash refund read back: its journal operation, refund row and drawer movement against
// each other, the payment it gives cash back for, the invoice of that payment and its correction,
// and, when asked, its plan computed again by the core from the invoice and every earlier refund
// of the payment in journal order. Refunds of advances and of prepaid adjustments have their own
// proofs; a refund after an invoice replacement adds the proof of its pair.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_writes.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RefundJson = nlohmann::ordered_json;

// One budget serves the operation payload, the stored plan text and the line and tax summary
// comparisons below. The core's freshly computed plan is written under kFiscalCashRefundPlanBudget
// instead.
constexpr qint64 kRefundPayloadBudget = 98304;

// Being noreturn, it can end a branch in the coroutines below without a value to return.
[[noreturn]] void failRefund(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// What the exact read of an earlier entry's refund row refuses when there is none.
[[noreturn]] void failRefundRowMissing() { failRefund("Exact local business row required"); }

// The earlier entries of a payment's refunds, and the first earlier entry without a refund row.
struct EarlierRefunds {
  // Ordered by operation_sequence and strictly below the refund being proven, so the refund is not
  // part of its own history.
  std::vector<POSBusinessOperation> entries;
  // Holds an operation sequence, not an index into entries. It is looked up for the whole scope,
  // so it may belong to another payment.
  std::optional<qint64> withoutRow;
};

// The closed set of members an ordinary invoice refund's facts may have, 18 in number;
// hasExactRefundFactKeys adds refund_pair as the nineteenth for a paired refund. A new fact has to
// be added here, or every refund that carries it is refused.
const char* const kRefundFactKeys[] = {"refund_no",
                                       "payment_no",
                                       "payment_operation_key",
                                       "original_fiscal_operation_key",
                                       "fiscal_operation_key",
                                       "order_no",
                                       "bill_no",
                                       "original_shift_no",
                                       "shift_no",
                                       "expected_version",
                                       "amount_minor",
                                       "meal_amount_minor",
                                       "tip_amount_minor",
                                       "currency",
                                       "source",
                                       "reason",
                                       "selections",
                                       "plan"};

// The part of the facts that the request fingerprint covers. Values such as order_no, amount_minor
// and plan stay outside it and are held by the comparison with the stored rows instead. Changing
// this list changes the recomputed fingerprint and so refuses refunds already in the journal.
const char* const kRefundRequestKeys[] = {
    "refund_no",        "payment_no",           "shift_no", "expected_version", "meal_amount_minor",
    "tip_amount_minor", "fiscal_operation_key", "currency", "source",           "reason",
    "selections"};

// The recipient members a correction must share with the document it corrects. They are read with
// null for an absent member, so a recipient absent on both sides compares equal.
const char* const kRefundRecipientKeys[] = {"recipient_name", "recipient_identifier_type",
                                            "recipient_identifier", "recipient_identifier_country",
                                            "recipient_address_snapshot"};

// A value that does not read as a strict integer is a mismatch here, so callers can chain this in
// one condition without checking the type first.
bool isRefundInteger(const RefundJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// Without a key the fact must be JSON null, and an empty text would not do. With a key it must be
// that very text. This keeps a tip-only refund from passing with a leftover correction key.
bool isRefundKey(const RefundJson& value, const std::optional<QString>& key) {
  return key ? isOriginalTextValue(value, *key) : value.is_null();
}

// The same instant, malformed texts raising the instant reader's errors; anything but two texts
// is not.
bool isRefundSameInstant(const RefundJson& one, const RefundJson& other) {
  return one.is_string() && other.is_string() && fiscalSameInvoiceInstant(one, other);
}

// Comparing the sizes first and then looking up each key proves equality of both sets, since
// object keys are distinct: 18 known keys out of 18 leave none absent. Facts that are no object
// are refused before any member is read.
bool hasExactRefundFactKeys(const RefundJson& facts, bool paired) {
  if (!facts.is_object()) return false;
  std::set<std::string> keys(std::begin(kRefundFactKeys), std::end(kRefundFactKeys));
  if (paired) keys.insert("refund_pair");
  if (facts.size() != keys.size()) return false;
  for (const auto& entry : facts.items()) {
    if (keys.count(entry.key()) != 1) return false;
  }
  return true;
}

// Shapes one proven earlier refund as the core expects it in the "previous" list: the amounts come
// from the row, the lines from the allocations its own plan recorded. The plan text has been
// matched to the journal facts by then, so both halves describe the same refund.
RefundJson refundHistoryEntry(const POSBusinessRefund& refund) {
  return RefundJson{{"refund_no", fiscalUtf8(refund.refundNo)},
                    {"amount_minor", refund.amountMinor},
                    {"meal_amount_minor", refund.mealAmountMinor},
                    {"tip_amount_minor", refund.tipAmountMinor},
                    {"lines", originalMember(readFiscalJson(refund.planJson), "allocations")}};
}

}  // namespace

// Rebuilds the request from stored facts so that its fingerprint can be computed again. An absent
// member becomes null rather than being left out, which gives the request the same shape whatever
// the facts hold.
RefundJson OriginalLocalCashRefund::originalCashRefundRequest(const RefundJson& facts) {
  RefundJson request = RefundJson::object();
  for (const char* key : kRefundRequestKeys) request[key] = fiscalMemberOrNull(facts, key);
  if (facts.is_object() && facts.contains("refund_pair")) {
    // The pair enters in its stable form and only when the facts have one. An unpaired request
    // therefore has no refund_pair member at all, not a null one, and its fingerprint is computed
    // without it.
    request["refund_pair"] = OriginalCashRefundPairSourceVerification::originalCashRefundPairStable(
        facts.at("refund_pair"));
  }
  return request;
}

// Builds the part of the core's input that does not depend on the refund: the payment and the
// three sections of the original invoice snapshot. The caller passes a payment and a snapshot that
// were already proven; nothing is checked here.
RefundJson OriginalLocalCashRefund::originalCashRefundCoreSource(
    const POSBusinessPayment& payment, const RefundJson& originalSnapshot) {
  RefundJson source = RefundJson::object();
  source["version"] = 1;
  source["currency"] = "EUR";
  // The core gets the amount with the tip included, while the payment row keeps the two apart. A
  // payment of 2000 with a tip of 150 is passed as amount_minor 2150 and tip_amount_minor 150.
  source["payment"] = RefundJson{{"payment_no", fiscalUtf8(payment.paymentNo)},
                                 {"currency", fiscalUtf8(payment.currency)},
                                 {"amount_minor", payment.amountMinor + payment.tipMinor},
                                 {"tip_amount_minor", payment.tipMinor}};
  source["original_document"] = originalMember(originalSnapshot, "document");
  source["original_invoice"] = originalMember(originalSnapshot, "invoice_snapshot");
  source["original_tax_summaries"] = originalMember(originalSnapshot, "tax_summaries");
  return source;
}

// Completes the core source with what belongs to this refund: the history, the selected lines and
// the two amounts. The order of previous is taken as given, so the caller must supply it in
// journal order.
RefundJson OriginalLocalCashRefund::originalCashRefundSnapshotRefund(
    const POSBusinessPayment& payment, const RefundJson& originalSnapshot,
    const RefundJson& previous, const RefundJson& selections, const POSBusinessRefund& refund) {
  RefundJson request = originalCashRefundCoreSource(payment, originalSnapshot);
  request["previous"] = previous;
  request["selections"] = selections;
  request["meal_amount_minor"] = refund.mealAmountMinor;
  request["tip_amount_minor"] = refund.tipAmountMinor;
  return request;
}

// Proves a refund known only by its operation key, with its plan computed again. It goes to
// verifiedRefundSource and not to verifiedRefund, so the employee signed in now is not compared
// with the one in the row.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::verifyOriginalCashRefundSource(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // The enclosing method is no coroutine and returns the task at once, so the body captures scope
  // and key by value; references to the parameters could dangle while the task is suspended.
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<POSBusinessRefund> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), operationKey);
    const POSBusinessOperation row = co_await reading;
    // The seal's reconciliation proves every employee's refund, an adjustment's leg among them,
    // as history bound to its row's employee.
    auto verifying = verifiedRefundSource(scope, row, true, &joined);
    POSBusinessRefund refund = co_await verifying;
    // Asked again because the reads above can suspend, and the scope must still hold when the
    // refund is handed out.
    historyScope(scope);
    co_return refund;
  };
  return database_->transaction(transaction, std::move(body));
}

// The entry for an employee reading their own refund: the proof itself is verifiedRefundSource,
// framed by two comparisons with the employee signed in.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::verifiedRefund(
    LocalFiscalScope scope, POSBusinessOperation operation, bool verifyPlan,
    PosTransaction* transaction) {
  historyScope(scope);
  if (operation.staffNo != fiscal_.currentStaffNo())
    failRefund("Own original cash refund required");
  auto verifying = verifiedRefundSource(scope, operation, verifyPlan, transaction);
  POSBusinessRefund refund = co_await verifying;
  historyScope(scope);
  // The sign-in can change while the proof is awaited. Without this second comparison the refund
  // could reach a different employee than the one admitted at the start.
  if (operation.staffNo != fiscal_.currentStaffNo()) failRefund("Original refund reader changed");
  co_return refund;
}

// Runs the proof inside a transaction, so that the journal row, refund row, payment and fiscal
// records are read under the same one. It makes no statement about who is reading; callers that
// care use verifiedRefund.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::verifiedRefundSource(
    LocalFiscalScope scope, POSBusinessOperation operation, bool verifyPlan,
    PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, operation, verifyPlan](PosTransaction& joined) {
        return verifiedRefundSourceIn(joined, scope, operation, verifyPlan);
      };
  return database_->transaction(transaction, std::move(body));
}

// The proof for a refund of an advance. The facts name the payment, the payment leads to its
// source, and the operation is then verified against that source, with the same transaction passed
// to both steps.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::verifyOriginalCashPrepaymentRefund(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  const RefundJson facts = OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(
      originalMember(originalOperationBody(operation), "facts"));
  auto sourcing = cashPrepaymentRefunds_.cashPrepaymentRefundSource(
      scope, originalText(facts.at("payment_no")), transaction);
  const OriginalCashPrepaymentRefundSource source = co_await sourcing;
  auto verifying = cashPrepaymentRefunds_.verifyOriginalCashPrepaymentRefundFromSource(
      scope, operation, source, transaction);
  POSBusinessRefund refund = co_await verifying;
  co_return refund;
}

// The proof proper, working outwards from the journal: the payload against its row, the kind of
// refund, the request fingerprint, the authority, the refund row and drawer movement, the payment,
// its invoice, the correction, the pair and finally the plan. Later steps rely on earlier ones,
// for example by following keys from a row that was matched to the facts, so the order matters.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::verifiedRefundSourceIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
    bool verifyPlan) {
  historyScope(scope);
  if (operation.operationType != QLatin1String("refund.cash")) {
    failRefund("Original cash refund source required");
  }
  const RefundJson payload = readFiscalJson(operation.payloadJson);
  const RefundJson& storedScope = originalMember(payload, "scope");
  const std::optional<qint64> occurred =
      originalStoredMillis(originalMember(payload, "occurred_at_utc"));
  // The stored text must already be canonical, shown by writing the parsed payload again and
  // comparing it with the text. The scope is matched through its fingerprint, and the columns of
  // the row must repeat what the payload says. The object test comes first, and occurred is tested
  // before it is dereferenced.
  const bool same =
      payload.is_object() &&
      fiscalCanonicalJson(payload, kRefundPayloadBudget) == operation.payloadJson &&
      storedScope.is_object() && fiscalSnapshotFingerprint(storedScope) == scope.scopeKey() &&
      isOriginalTextValue(originalMember(payload, "operation_key"), operation.operationKey) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), operation.staffNo) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          operation.requestFingerprint) &&
      isRefundInteger(originalMember(payload, "operation_sequence"), operation.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), operation.operationType) &&
      occurred && *occurred == operation.occurredAtMillis;
  if (!same) failRefund("Original refund operation changed");

  const RefundJson& facts = originalMember(payload, "facts");
  // Refunds of adjustments and advances branch off before the key check, because their facts have
  // other members and would fail it. Either marker is enough to send a refund to the adjustment
  // proof, which is tried before the advance.
  if (facts.is_object() &&
      (facts.contains("consumption_adjustment_refund") ||
       isFiscalTextMember(facts, "refund_kind", "advance_consumption_adjustment"))) {
    auto adjusting = readers_->verifyPrepaidConsumptionAdjustmentRefund(repository(), scope,
                                                                        operation, &transaction);
    POSBusinessRefund refund = co_await adjusting;
    co_return refund;
  }
  if (isFiscalTextMember(facts, "refund_kind", "advance_payment")) {
    auto advancing = verifyOriginalCashPrepaymentRefund(scope, operation, &transaction);
    POSBusinessRefund refund = co_await advancing;
    co_return refund;
  }

  std::optional<RefundJson> pair;
  // Read ahead of the key check, since the presence of a pair decides whether 18 or 19 keys are
  // expected.
  if (facts.is_object() && facts.contains("refund_pair")) {
    pair = OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(
        facts.at("refund_pair"));
  }
  if (!hasExactRefundFactKeys(facts, pair.has_value())) {
    failRefund("Explicit v1 or finite v2 original refund facts required");
  }
  // Ties the facts to the fingerprint stored with the operation. Facts with, say, another meal
  // amount or selection yield another fingerprint and stop here, before any further row is read.
  const RefundJson request = originalCashRefundRequest(facts);
  if (fingerprint(scope, QStringLiteral("refund.cash"), request) != operation.requestFingerprint) {
    failRefund("Original refund request fingerprint differs");
  }
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  // Awaited for its refusal alone; the result is not needed for the rest of the proof.
  co_await authorizing;

  const QString scopeKey = scope.scopeKey();
  // The operation key leads to both the refund row and its drawer movement, so neither can be
  // taken from another refund.
  auto refunding =
      storedOriginalCashRefund(*database_, &transaction, scopeKey, operation.operationKey);
  const OriginalStoredCashRefund stored = co_await refunding;
  const POSBusinessRefund& refund = stored.refund;
  const POSBusinessCashEvent& movement = stored.movement;
  // Three records of one event must agree: the facts, the refund row and the drawer movement. The
  // movement has the opposite sign because cash leaves the drawer, so a refund of 1250 needs a
  // movement of -1250. The plan is compared as canonical text, which lets later steps use
  // refund.planJson in place of the plan in the facts.
  const bool rows =
      isOriginalTextValue(facts.at("refund_no"), refund.refundNo) &&
      isOriginalTextValue(facts.at("payment_no"), refund.paymentNo) &&
      isOriginalTextValue(facts.at("payment_operation_key"), refund.paymentOperationKey) &&
      isOriginalTextValue(facts.at("original_fiscal_operation_key"),
                          refund.originalFiscalOperationKey) &&
      isRefundKey(facts.at("fiscal_operation_key"), refund.fiscalOperationKey) &&
      isOriginalTextValue(facts.at("order_no"), refund.orderNo) &&
      isOriginalTextValue(facts.at("bill_no"), refund.billNo) &&
      isOriginalTextValue(facts.at("original_shift_no"), refund.originalShiftNo) &&
      isOriginalTextValue(facts.at("shift_no"), refund.shiftNo) &&
      isOriginalTextValue(facts.at("reason"), refund.reason) &&
      isRefundInteger(facts.at("amount_minor"), refund.amountMinor) &&
      isRefundInteger(facts.at("meal_amount_minor"), refund.mealAmountMinor) &&
      isRefundInteger(facts.at("tip_amount_minor"), refund.tipAmountMinor) &&
      refund.currency == QLatin1String("EUR") &&
      refund.requestFingerprint == operation.requestFingerprint &&
      refund.staffNo == operation.staffNo &&
      refund.occurredAtMillis == operation.occurredAtMillis &&
      refund.planJson == fiscalCanonicalJson(facts.at("plan"), kRefundPayloadBudget) &&
      movement.eventType == QLatin1String("refund.cash") && movement.refundNo &&
      *movement.refundNo == refund.refundNo && movement.paymentNo == refund.paymentNo &&
      movement.shiftNo == refund.shiftNo && movement.staffNo == refund.staffNo &&
      movement.currency == refund.currency && movement.amountMinor == -refund.amountMinor &&
      movement.occurredAtMillis == refund.occurredAtMillis;
  if (!rows) failRefund("Original refund, drawer and plan differ");

  // The payment is found through the key in the refund row, which has just been matched to the
  // facts, and is then proven in its own right before any of its values are used.
  auto paying =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, refund.paymentOperationKey);
  const POSBusinessOperation cash = co_await paying;
  auto verifyingCash = cashSourceVerification_.verifiedCashSourceIn(transaction, scope, cash);
  const POSBusinessPayment payment = co_await verifyingCash;
  // The payment's shift is compared with originalShiftNo, the shift that took the cash. The
  // refund's shiftNo is the shift that paid it out and may be a different one, so it has no part
  // in this check.
  if (payment.paymentNo != refund.paymentNo ||
      payment.fiscalOperationKey != refund.originalFiscalOperationKey ||
      payment.orderNo != refund.orderNo || payment.billNo != refund.billNo ||
      payment.shiftNo != refund.originalShiftNo) {
    failRefund("Original refund payment provenance differs");
  }

  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord original = co_await recording;
  const RefundJson originalSnapshot = readFiscalJson(original.snapshotJson);
  const RefundJson& document = originalMember(originalSnapshot, "document");
  // The types are derived from the original document and give the expected correction type for
  // both the plan here and the credit note further down.
  const FiscalCashRefundOriginalTypes types = FiscalCashRefundOriginalTypes::fromDocument(document);
  const RefundJson plan = readFiscalJson(refund.planJson);
  const RefundJson& reference = originalMember(plan, "original_reference");
  const qint64 meal = refund.mealAmountMinor;
  const RefundJson& requiresCorrection = originalMember(plan, "requires_correction");
  // Concerns the plan and the invoice it refers to, not the refund_pair of the facts. A meal part
  // of 800 needs requires_correction true and the document's correction type; a meal part of 0
  // needs false. The document's own values are tested for null or for being text because two
  // absent members would otherwise compare equal as null.
  const bool paired =
      isOriginalTextValue(originalMember(plan, "invoice_type"),
                          meal < 1 ? QString() : types.correctionType()) &&
      requiresCorrection.is_boolean() && requiresCorrection.get<bool>() == (meal > 0) &&
      isOriginalTextValue(originalMember(reference, "document_type"), types.documentType()) &&
      isOriginalTextValue(originalMember(reference, "invoice_type"), types.invoiceType()) &&
      !originalMember(document, "fiscal_document_no").is_null() &&
      originalMember(reference, "document_no") == originalMember(document, "fiscal_document_no") &&
      originalMember(document, "document_number_text").is_string() &&
      originalMember(reference, "document_number_text") ==
          originalMember(document, "document_number_text") &&
      originalMember(document, "issuer_tax_identifier_snapshot").is_string() &&
      originalMember(reference, "issuer_tax_identifier") ==
          originalMember(document, "issuer_tax_identifier_snapshot") &&
      originalMember(document, "issued_date_snapshot").is_string() &&
      originalMember(reference, "issued_date") ==
          originalMember(document, "issued_date_snapshot") &&
      isRefundSameInstant(originalMember(reference, "issued_at_utc"),
                          originalMember(document, "issued_at"));
  if (!paired) failRefund("Original refund invoice pairing or source differs");

  // Stays empty for a refund without a fiscal operation key, and is handed on in that state to the
  // pair proof.
  std::optional<POSFiscalRecord> correction;
  if (refund.fiscalOperationKey) {
    auto correcting =
        fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, &transaction);
    correction = co_await correcting;
    const RefundJson snapshot = readFiscalJson(correction->snapshotJson);
    const RefundJson& note = originalMember(snapshot, "document");
    const std::optional<qint64> issuedAt = originalStoredMillis(correction->invoiceIssuedAt);
    const std::optional<qint64> planTax = fiscalStrictInteger(originalMember(plan, "tax_minor"));
    const std::optional<qint64> planTaxable =
        fiscalStrictInteger(originalMember(plan, "taxable_amount_minor"));
    // The credit note must mirror the plan with reversed signs: a meal refund of 2000 planned as
    // 1818 taxable and 182 tax needs a note with -2000, -1818 and -182. The plan's optional
    // amounts are tested before they are dereferenced. The note must also carry the refund's
    // number and instant, point back to the same original document, and repeat the planned lines
    // and tax summaries.
    const bool corrected =
        correction->sourceFactReference == refund.refundNo &&
        correction->operation == QLatin1String("issue") && issuedAt &&
        *issuedAt == refund.occurredAtMillis &&
        isFiscalTextMember(note, "document_type", "credit_note") &&
        isOriginalTextValue(originalMember(note, "provider_invoice_type_snapshot"),
                            types.correctionType()) &&
        isOriginalTextValue(originalMember(note, "original_document_type"), types.documentType()) &&
        isRefundInteger(originalMember(note, "total_minor"), -meal) && planTax &&
        isRefundInteger(originalMember(note, "tax_minor"), -*planTax) && planTaxable &&
        isRefundInteger(originalMember(note, "subtotal_minor"), -*planTaxable) &&
        originalMember(note, "original_document_number_text").is_string() &&
        originalMember(note, "original_document_number_text") ==
            originalMember(reference, "document_number_text") &&
        originalMember(note, "original_issued_date_snapshot").is_string() &&
        originalMember(note, "original_issued_date_snapshot") ==
            originalMember(reference, "issued_date") &&
        isRefundSameInstant(originalMember(note, "original_issued_at"),
                            originalMember(reference, "issued_at_utc")) &&
        sameOriginalCanonical(originalMember(originalMember(snapshot, "invoice_snapshot"), "lines"),
                              originalMember(plan, "lines"), kRefundPayloadBudget) &&
        sameOriginalCanonical(originalMember(snapshot, "tax_summaries"),
                              originalMember(plan, "tax_summaries"), kRefundPayloadBudget);
    if (!corrected) failRefund("Original correction differs from refund");
    for (const char* key : kRefundRecipientKeys) {
      if (!sameOriginalCanonical(fiscalMemberOrNull(note, key),
                                 fiscalMemberOrNull(document, key))) {
        failRefund("Original correction recipient differs from cash");
      }
    }
  } else if (meal != 0) {
    // A refund without a correction may give back tip only; any meal amount changes the invoice
    // and must have its credit note.
    failRefund("Meal refund has no original correction");
  }

  // Filled only for a paired refund. Its presence later decides which of the two ways of computing
  // the plan again is taken.
  std::optional<OriginalCashRefundPairSource> pairSource;
  if (pair) {
    auto pairing = cashRefundPairSourceVerification_.verifyOriginalCashRefundPair(
        scope, operation, refund, payload, original, correction, *pair, &transaction);
    pairSource = co_await pairing;
  }

  if (verifyPlan) {
    // The earlier entries of this payment, and where the first earlier entry of any payment
    // lacks its refund row: that one stops the walk where it stands.
    const qint64 before = operation.operationSequence;
    std::function<EarlierRefunds(PosSqlConnection&)> step =
        [scopeKey, before, paymentNo = payment.paymentNo](PosSqlConnection& c) {
          EarlierRefunds found;
          // The payment's refund rows lead (CROSS JOIN keeps them outside): led by the journal,
          // the search would read every operation of the scope below the sequence.
          found.entries = c.selectRows<POSBusinessOperation>(
              QStringLiteral("WHERE rowid IN (SELECT o.rowid FROM pos_business_refunds r CROSS "
                             "JOIN pos_business_operations o ON o.scope_key = r.scope_key AND "
                             "o.operation_key = r.operation_key WHERE r.scope_key = ? AND "
                             "r.payment_no = ? AND o.operation_type = 'refund.cash' AND "
                             "o.operation_sequence < ?) ORDER BY operation_sequence"),
              {scopeKey, paymentNo, before});
          found.withoutRow = locateRefundEntryWithoutRow(c, scopeKey, before);
          return found;
        };
    auto listing = fiscalDataRun(*database_, &transaction, std::move(step));
    const EarlierRefunds earlier = co_await listing;
    RefundJson previous = RefundJson::array();
    for (const POSBusinessOperation& row : earlier.entries) {
      // Keeps refusals in journal order. With entries at 4 and 9 and a rowless entry at 6, entry 4
      // is proven first and the walk stops before 9; had entry 4 been faulty, its own error would
      // have surfaced.
      if (earlier.withoutRow && *earlier.withoutRow < row.operationSequence) failRefundRowMissing();
      // Passing false keeps the recursion one level deep: an earlier refund is proven against its
      // rows and invoice, but its own history is not walked again. Three earlier refunds thus cost
      // three proofs, not a growing tree of them.
      auto proving = verifiedRefundSourceIn(transaction, scope, row, false);
      const POSBusinessRefund proven = co_await proving;
      previous.push_back(refundHistoryEntry(proven));
    }
    // Covers a rowless entry that lies after the last earlier refund of this payment, or a payment
    // with no earlier refund at all, where the check in the loop never applied.
    if (earlier.withoutRow) failRefundRowMissing();
    // An unpaired refund is planned by the core from the invoice, history and selections, and the
    // answer must be the stored plan to the last character of its canonical text.
    if (!pairSource) {
      const FiscalCashRefundSnapshot snapshot(
          scope.environment(), originalCashRefundSnapshotRefund(payment, originalSnapshot, previous,
                                                                facts.at("selections"), refund));
      auto planning = fiscal_.core()->planCashRefund(snapshot);
      const FiscalCashRefundPlan planned = co_await planning;
      if (fiscalCanonicalJson(planned.values(), kFiscalCashRefundPlanBudget) != refund.planJson) {
        failRefund("Original refund shared plan differs from its source or history");
      }
    } else {
      // A paired refund is planned again from its pair source as well. Nothing is returned to
      // compare here, so a difference has to surface as an error from the awaited call.
      auto replanning = cashRefundPairSourceVerification_.replanOriginalCashRefundPair(
          scope, refund, facts, payment, originalSnapshot, previous, *pairSource);
      co_await replanning;
    }
  }
  historyScope(scope);
  co_return refund;
}

}  // namespace pos
