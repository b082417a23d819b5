// Refunds of cash advances, read back: the proven advance a refund starts from, the strict
// request and facts of a stored refund, its rows and credit note, and the ordered refunds of one
// advance, each planned by the core again from the advance and every refund before it.
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using AdvanceRefundJson = nlohmann::ordered_json;

// The whole-document budget bounds payloads, plans, quote fingerprints and the request sent to the
// core. The smaller one below bounds the single parts that sameAdvanceRefundJson compares.
constexpr qint64 kAdvanceRefundBudget = 98304;
constexpr qint64 kAdvanceRefundPartBudget = 65536;
constexpr qint64 kAdvanceRefundReasonBytes = 1000;
// The listing in cashPrepaymentRefundHistory asks for 1001 rows, one more than this bound, so an
// overlong history shows as 1001 and is refused instead of being cut short unnoticed. Change both
// numbers together.
constexpr qint64 kAdvanceRefundHistoryBound = 1000;

[[noreturn]] void failAdvanceRefund(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The twelve members a refund request must have, no more and no fewer. The same list rebuilds the
// request when a stored refund is read back, so a key added or removed here makes stored refunds
// fail the exact check.
const char* const kAdvanceRefundRequestKeys[] = {
    "refund_no",        "payment_no",           "shift_no", "expected_version", "meal_amount_minor",
    "tip_amount_minor", "fiscal_operation_key", "currency", "source",           "reason",
    "refund_kind",      "source_content_sha256"};

// The eight members added to the request to make the stored facts. Together with the twelve
// request keys they give the 20 members that cashPrepaymentRefundFacts demands, so the two lists
// and that count change together.
const char* const kAdvanceRefundDerivedKeys[] = {"amount_minor",
                                                 "payment_operation_key",
                                                 "original_fiscal_operation_key",
                                                 "order_no",
                                                 "bill_no",
                                                 "original_shift_no",
                                                 "plan",
                                                 "prepayment_refund"};

// Recipient, operation date and payment basis, which a credit note must carry over from the
// original document. The last loop of cashPrepaymentRefundHistoricalFact compares them one by one,
// so any difference refuses the refund.
const char* const kAdvanceRefundBasisKeys[] = {"recipient_name",
                                               "recipient_identifier_type",
                                               "recipient_identifier",
                                               "recipient_identifier_country",
                                               "recipient_address_snapshot",
                                               "operation_at_snapshot",
                                               "operation_date_snapshot",
                                               "operation_timezone_snapshot",
                                               "operation_date_rule_version",
                                               "payment_basis_snapshot"};

bool sameAdvanceRefundJson(const AdvanceRefundJson& one, const AdvanceRefundJson& other) {
  return sameOriginalCanonical(one, other, kAdvanceRefundPartBudget);
}

// Passing the expected value as both lower and upper bound turns the range check into an equality
// check.
bool isAdvanceRefundInteger(const AdvanceRefundJson& value, qint64 expected) {
  return isOriginalInteger(value, expected, expected);
}

// The limit counts UTF-8 bytes, not characters: 500 letters of two bytes each make 1000 and pass,
// 501 make 1002 and fail. Line breaks, NUL and the escape character are refused anywhere in the
// text, not just at its ends.
bool isAdvanceRefundReason(const AdvanceRefundJson& value) {
  if (!value.is_string()) return false;
  const QString reason = fiscalText(value.get_ref<const std::string&>());
  if (!isTrimmedText(reason) || textUtf8Bytes(reason) > kAdvanceRefundReasonBytes) return false;
  for (const QChar c : reason) {
    if (c == u'\r' || c == u'\n' || c == QChar(0) || c == QChar(0x1b)) return false;
  }
  return true;
}

// The core source of one refund: the advance's, the refunds before it and the parts returned.
AdvanceRefundJson advanceRefundCoreRequest(const OriginalCashPrepaymentRefundSource& source,
                                           const AdvanceRefundJson& previous,
                                           const POSBusinessRefund& refund) {
  // Works on the copy that coreSource returns, so the parts of this refund never leak into the
  // source, which cashPrepaymentRefundHistory reuses for the next refund.
  AdvanceRefundJson request = source.coreSource();
  request["previous"] = previous;
  request["meal_amount_minor"] = refund.mealAmountMinor;
  request["tip_amount_minor"] = refund.tipAmountMinor;
  return request;
}

// The core's plan of one refund again, from the advance, the refunds before it and the parts the
// row returns.
QCoro::Task<FiscalCashPrepaymentRefundProjection> advanceRefundPlannedAgain(
    FiscalCoreService& core, QString environment, OriginalCashPrepaymentRefundSource source,
    AdvanceRefundJson previous, POSBusinessRefund refund) {
  // The source, the earlier refunds and the row come in by value and so live in the coroutine's
  // frame across the wait. The core is a reference and must outlive the call.
  const FiscalCashPrepaymentRefundSnapshot snapshot(
      environment, kAdvanceRefundBudget, advanceRefundCoreRequest(source, previous, refund));
  auto planning = core.planCashPrepaymentRefund(snapshot);
  FiscalCashPrepaymentRefundProjection projection = co_await planning;
  co_return projection;
}

// Whether the core plans the refund exactly as its facts and row keep it.
bool isAdvanceRefundPlanned(const FiscalCashPrepaymentRefundProjection& projection,
                            const AdvanceRefundJson& facts, const POSBusinessRefund& refund) {
  // Two separate proofs: the stored source fingerprint must match the one the core derives now,
  // and the canonical text of the new plan must equal the row's plan character for character. A
  // plan that differs by one minor unit in one line fails here even when the totals agree.
  return isOriginalTextValue(
             originalMember(originalMember(facts, "prepayment_refund"), "source_fingerprint"),
             projection.sourceFingerprint()) &&
         fiscalCanonicalJson(projection.plan(), kAdvanceRefundBudget) == refund.planJson;
}

AdvanceRefundJson advanceRefundFacts(const POSBusinessOperation& operation) {
  return originalMember(originalOperationBody(operation), "facts");
}

}  // namespace

// Built from the payment and its fiscal snapshot alone. The refund's own amounts and the earlier
// refunds are added by advanceRefundCoreRequest.
AdvanceRefundJson OriginalCashPrepaymentRefundSource::coreSource() const {
  return LocalBusinessRepository::originalCashRefundCoreSource(payment_, snapshot_);
}

qint64 OriginalCashPrepaymentRefundQuote::mealAmountMinor() const {
  // A missing or non-integer amount in the plan ends in PosTypeError and is never read as zero,
  // because zero has a meaning of its own: a refund of the tip alone.
  const std::optional<qint64> meal =
      fiscalStrictInteger(originalMember(projection_.plan(), "meal_amount_minor"));
  if (!meal) throw PosTypeError();
  return *meal;
}

// Covers the scope, payment, shift, content digest, expected version, source fingerprint and full
// plan, so a quote made for an older version or another shift does not yield the same fingerprint.
// Members added or renamed here change the fingerprint of every quote.
QString OriginalCashPrepaymentRefundQuote::quoteFingerprint(const QString& scopeKey) const {
  return fiscalSnapshotFingerprint(
      AdvanceRefundJson{{"version", 1},
                        {"scope", fiscalUtf8(scopeKey)},
                        {"payment_no", fiscalUtf8(paymentNo_)},
                        {"shift_no", fiscalUtf8(shiftNo_)},
                        {"source_content_sha256", fiscalUtf8(sourceContentSha256_)},
                        {"expected_version", expectedVersion_},
                        {"source_fingerprint", fiscalUtf8(projection_.sourceFingerprint())},
                        {"plan", projection_.plan()}},
      kAdvanceRefundBudget);
}

AdvanceRefundJson LocalBusinessRepository::cashPrepaymentRefundRequest(
    const AdvanceRefundJson& input) {
  const std::set<std::string> keys(std::begin(kAdvanceRefundRequestKeys),
                                   std::end(kAdvanceRefundRequestKeys));
  // Object keys are unique, so an equal count with every key known means that none is missing
  // either. That is what lets the copy below use at() for each key without a further test.
  bool exact = input.is_object() && input.size() == keys.size();
  for (const auto& entry : input.items()) exact = exact && keys.count(entry.key()) == 1;
  const AdvanceRefundJson& digest = originalMember(input, "source_content_sha256");
  if (!exact || !isFiscalTextMember(input, "currency", "EUR") ||
      !isFiscalTextMember(input, "source", "local_cash") ||
      !isFiscalTextMember(input, "refund_kind", "advance_payment") || !digest.is_string() ||
      !isFiscalFingerprint(fiscalText(digest.get_ref<const std::string&>()))) {
    failAdvanceRefund("Exact original advance refund request required");
  }
  // Builds a new object in the order of the key list, so the result does not depend on the order
  // in which the caller supplied the members.
  AdvanceRefundJson request = AdvanceRefundJson::object();
  for (const char* key : kAdvanceRefundRequestKeys) request[key] = input.at(key);
  for (const char* key : {"refund_no", "payment_no", "shift_no"}) {
    const AdvanceRefundJson& value = request.at(key);
    if (!value.is_string()) failAdvanceRefund("Advance refund identity required");
    validateFiscalReference(fiscalText(value.get_ref<const std::string&>()));
  }
  const QString paymentNo = originalText(request.at("payment_no"));
  if (!isFiscalUlid(paymentNo)) failAdvanceRefund("Actual advance payment ULID required");
  money(request.at("expected_version"), true);
  const qint64 meal = money(request.at("meal_amount_minor"));
  const qint64 tip = money(request.at("tip_amount_minor"));
  // The parts are checked one by one first, then their sum as an amount of its own, under the flag
  // that the parts are not given. One part may therefore be zero while the other carries the
  // refund.
  money(AdvanceRefundJson(meal + tip), true);
  const AdvanceRefundJson& correction = request.at("fiscal_operation_key");
  // A correction key must be present exactly when a meal part is returned. Meal 1200 with a key
  // passes, and so does meal 0 with tip 300 and null; meal 1200 with null fails, as does meal 0
  // with a key. The refund must also have a number different from the payment's.
  if (correction.is_null() == (meal > 0) || originalText(request.at("refund_no")) == paymentNo ||
      !isAdvanceRefundReason(request.at("reason"))) {
    failAdvanceRefund("Advance refund reason and correction identity required");
  }
  if (!correction.is_null()) {
    if (!correction.is_string()) failAdvanceRefund("Actual correction key required");
    const QString key = fiscalText(correction.get_ref<const std::string&>());
    validateFiscalReference(key);
    if (!isFiscalUlid(key)) failAdvanceRefund("Actual advance correction ULID required");
  }
  return request;
}

AdvanceRefundJson LocalBusinessRepository::cashPrepaymentRefundFacts(
    const AdvanceRefundJson& facts) {
  if (!facts.is_object() || facts.size() != 20) {
    failAdvanceRefund("Exact20 advance refund facts required");
  }
  // Takes the derived members off a copy and puts the rest through the request check. With 20
  // members in total and exactly twelve left over, all eight derived ones must have been there; an
  // unknown member in place of one of them would remain as a thirteenth and be refused.
  AdvanceRefundJson input = facts;
  for (const char* key : kAdvanceRefundDerivedKeys) input.erase(key);
  AdvanceRefundJson checked = cashPrepaymentRefundRequest(input);
  const AdvanceRefundJson& derived = originalMember(facts, "prepayment_refund");
  const AdvanceRefundJson& sourceFingerprint = originalMember(derived, "source_fingerprint");
  // The derived source holds exactly a version, which must be 1, and the fingerprint. Its form
  // alone is checked here; isAdvanceRefundPlanned compares its value with the core's.
  if (!derived.is_object() || derived.size() != 2 ||
      !isAdvanceRefundInteger(originalMember(derived, "version"), 1) ||
      !sourceFingerprint.is_string() ||
      !isFiscalFingerprint(fiscalText(sourceFingerprint.get_ref<const std::string&>()))) {
    failAdvanceRefund("Exact advance refund derived source required");
  }
  // The derived values go back unchecked apart from prepayment_refund.
  // cashPrepaymentRefundHistoricalFact then compares them with the payment and the stored rows, so
  // facts from here alone prove form, not truth.
  for (const char* key : kAdvanceRefundDerivedKeys) checked[key] = facts.at(key);
  return checked;
}

QCoro::Task<OriginalCashPrepaymentRefundSource> LocalBusinessRepository::cashPrepaymentRefundSource(
    LocalFiscalScope scope, QString paymentNo, PosTransaction* transaction) {
  // The lambda is not a coroutine itself. It hands copies of scope and payment number to
  // cashPrepaymentRefundSourceIn, whose by-value parameters keep them alive across its waits. The
  // captured repository must outlive the task.
  std::function<QCoro::Task<OriginalCashPrepaymentRefundSource>(PosTransaction&)> body =
      [this, scope, paymentNo](PosTransaction& joined) {
        return cashPrepaymentRefundSourceIn(joined, scope, paymentNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalCashPrepaymentRefundSource>
LocalBusinessRepository::cashPrepaymentRefundSourceIn(PosTransaction& transaction,
                                                      LocalFiscalScope scope, QString paymentNo) {
  // A limit of 2 is enough to tell a single payment from several. No row and two rows both end in
  // the same error below.
  auto paging = pagedOriginalOperations(scope, QStringList{QStringLiteral("payment.cash")},
                                        QStringLiteral("payment_no"), paymentNo, 2, &transaction);
  const std::vector<POSBusinessOperation> rows = co_await paging;
  if (rows.size() != 1) failAdvanceRefund("Original advance payment is ambiguous");
  const POSBusinessOperation& operation = rows.front();
  const AdvanceRefundJson facts = advanceRefundFacts(operation);
  if (!isFiscalTextMember(facts, "collection_kind", "advance_payment")) {
    failAdvanceRefund("This refund requires its actual advance source");
  }
  // The payment is verified before anything is taken from it, since its fiscal operation key then
  // selects the fiscal record and the search for replacements.
  auto verifying = verifiedCashSourceIn(transaction, scope, operation);
  const POSBusinessPayment payment = co_await verifying;
  auto recording = fiscal_.verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  AdvanceRefundJson snapshot = readFiscalJson(record.snapshotJson);
  const AdvanceRefundJson& document = originalMember(snapshot, "document");
  // One row is enough, as any replacement of the original document rules the advance out as a
  // source. The check below also demands date rule version 2 and a non-empty payment basis.
  auto replacing = originalBusinessRows<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 1"),
      {scope.scopeKey(), payment.fiscalOperationKey});
  const std::vector<POSFiscalReplacement> replacements = co_await replacing;
  const AdvanceRefundJson& basis = originalMember(document, "payment_basis_snapshot");
  if (!isAdvanceRefundInteger(originalMember(document, "operation_date_rule_version"), 2) ||
      !basis.is_string() || basis.get_ref<const std::string&>().empty() || !replacements.empty()) {
    failAdvanceRefund("Advance requires its unchanged original F1/F2");
  }
  auto authorizing = fiscal_.verifyOriginalBusinessSourceAuthority(scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // The snapshot is moved into the source, so document and basis, which refer into it, must not be
  // used from here on. The grant adds the number of the authorization under which the advance was
  // verified.
  OriginalCashPrepaymentRefundSource source(
      payment, operation, record, std::move(snapshot),
      originalText(originalMember(facts, "source_content_sha256")),
      grant.authorization().authorizationNo());
  co_return source;
}

// Proves one stored refund from the outside in: the operation's envelope, its request and link to
// the advance, the refund, drawer and shift rows, and last the credit note if there is a meal
// part. It does not check the plan against the core; its callers do that with the earlier refunds
// at hand.
QCoro::Task<POSBusinessRefund> LocalBusinessRepository::cashPrepaymentRefundHistoricalFact(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalCashPrepaymentRefundSource source, PosTransaction* transaction) {
  historyScope(scope);
  const AdvanceRefundJson payload = readFiscalJson(operation.payloadJson);
  const AdvanceRefundJson& storedScope = originalMember(payload, "scope");
  const std::optional<qint64> occurred =
      originalStoredMillis(originalMember(payload, "occurred_at_utc"));
  // The payload must be stored in canonical form: text that parses to the same JSON but is spelled
  // differently is refused. Each column of the operation must also agree with its copy in the
  // payload, and the time is tested for presence before it is read.
  const bool same =
      operation.operationType == QLatin1String("refund.cash") && payload.is_object() &&
      isAdvanceRefundInteger(originalMember(payload, "version"), 1) &&
      fiscalCanonicalJson(payload, kAdvanceRefundBudget) == operation.payloadJson &&
      storedScope.is_object() && fiscalSnapshotFingerprint(storedScope) == scope.scopeKey() &&
      isOriginalTextValue(originalMember(payload, "operation_key"), operation.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), operation.operationType) &&
      isAdvanceRefundInteger(originalMember(payload, "operation_sequence"),
                             operation.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), operation.staffNo) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          operation.requestFingerprint) &&
      occurred && *occurred == operation.occurredAtMillis;
  if (!same) failAdvanceRefund("Original advance refund operation changed");

  const AdvanceRefundJson facts = cashPrepaymentRefundFacts(payload.at("facts"));
  // Reduces the facts to the twelve request members and computes the fingerprint anew, so the
  // stored one is never taken on its word. A change to the reason, an amount or the shift in the
  // payload shows up as a mismatch.
  AdvanceRefundJson input = AdvanceRefundJson::object();
  for (const char* key : kAdvanceRefundRequestKeys) input[key] = facts.at(key);
  const AdvanceRefundJson request = cashPrepaymentRefundRequest(input);
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);
  const POSBusinessPayment& payment = source.payment();
  // The refund must come strictly after its advance in sequence but may share its time. With the
  // advance at sequence 7, a refund at 8 in the same millisecond passes and one at 7 fails.
  if (requestFingerprint != operation.requestFingerprint ||
      !isOriginalTextValue(facts.at("payment_no"), payment.paymentNo) ||
      !isOriginalTextValue(facts.at("payment_operation_key"), source.operation().operationKey) ||
      !isOriginalTextValue(facts.at("original_fiscal_operation_key"), payment.fiscalOperationKey) ||
      !isOriginalTextValue(facts.at("source_content_sha256"), source.sourceContentSha256()) ||
      source.operation().operationSequence >= operation.operationSequence ||
      operation.occurredAtMillis < payment.occurredAtMillis) {
    failAdvanceRefund("Advance refund request or original payment differs");
  }

  auto authorizing = fiscal_.verifyOriginalBusinessSourceAuthority(scope, operation, transaction);
  // The result is not needed here, so this step can stop the refund only by throwing.
  co_await authorizing;
  const QString scopeKey = scope.scopeKey();
  auto refunding = originalBusinessRow<POSBusinessRefund>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
      {scopeKey, operation.operationKey});
  const POSBusinessRefund refund = co_await refunding;
  // The drawer movement is stored under the refund's number as its event number, so it is found
  // through the refund row and not through the operation.
  auto moving = originalBusinessRow<POSBusinessCashEvent>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND event_no = ?"),
      {scopeKey, refund.refundNo});
  const POSBusinessCashEvent movement = co_await moving;
  // This is the shift that paid the money out, which may differ from the one that took the
  // advance. The row keeps both: the original shift is compared with the payment, the paying one
  // must have been open by the time of the refund.
  auto shifting = shift(scope, refund.shiftNo, false, transaction);
  const POSBusinessShift paidOut = co_await shifting;

  const AdvanceRefundJson& correction = facts.at("fiscal_operation_key");
  // A null key in the facts requires an empty key in the row. Otherwise both must be present and
  // equal.
  const bool sameCorrection = correction.is_null()
                                  ? !refund.fiscalOperationKey
                                  : (refund.fiscalOperationKey &&
                                     isOriginalTextValue(correction, *refund.fiscalOperationKey));
  // Compares facts, refund row, payment and drawer movement. The drawer carries the opposite sign:
  // meal 1200 and tip 300 need a refund of 1500 and a movement of -1500. Staff, currency and time
  // must agree as well.
  const bool rows =
      isOriginalTextValue(facts.at("refund_no"), refund.refundNo) && sameCorrection &&
      refund.paymentNo == payment.paymentNo &&
      refund.paymentOperationKey == source.operation().operationKey &&
      refund.originalFiscalOperationKey == payment.fiscalOperationKey &&
      refund.orderNo == payment.orderNo && refund.billNo == payment.billNo &&
      refund.originalShiftNo == payment.shiftNo &&
      isOriginalTextValue(facts.at("order_no"), payment.orderNo) &&
      isOriginalTextValue(facts.at("bill_no"), payment.billNo) &&
      isOriginalTextValue(facts.at("original_shift_no"), payment.shiftNo) &&
      isOriginalTextValue(facts.at("shift_no"), refund.shiftNo) &&
      isOriginalTextValue(facts.at("reason"), refund.reason) &&
      isAdvanceRefundInteger(facts.at("amount_minor"), refund.amountMinor) &&
      isAdvanceRefundInteger(facts.at("meal_amount_minor"), refund.mealAmountMinor) &&
      isAdvanceRefundInteger(facts.at("tip_amount_minor"), refund.tipAmountMinor) &&
      refund.amountMinor == refund.mealAmountMinor + refund.tipAmountMinor &&
      refund.currency == QLatin1String("EUR") && refund.staffNo == operation.staffNo &&
      refund.requestFingerprint == operation.requestFingerprint &&
      refund.occurredAtMillis == operation.occurredAtMillis &&
      refund.occurredAtMillis >= paidOut.openedAtMillis &&
      refund.planJson == fiscalCanonicalJson(facts.at("plan"), kAdvanceRefundBudget) &&
      movement.eventType == QLatin1String("refund.cash") && movement.refundNo &&
      *movement.refundNo == refund.refundNo && movement.paymentNo == payment.paymentNo &&
      movement.shiftNo == refund.shiftNo && movement.staffNo == refund.staffNo &&
      movement.currency == QLatin1String("EUR") && movement.amountMinor == -refund.amountMinor &&
      movement.occurredAtMillis == refund.occurredAtMillis;
  if (!rows) failAdvanceRefund("Original advance refund, drawer or shift differs");
  // A refund of the tip alone has no credit note, so it is complete here. With a meal part above
  // zero, the request rules and the row comparison have established that the correction key is
  // set, which is why it is read below without a test.
  if (refund.mealAmountMinor == 0) co_return refund;

  auto recording = fiscal_.verifyOriginal(scope, *refund.fiscalOperationKey, transaction);
  const POSFiscalRecord record = co_await recording;
  const AdvanceRefundJson snapshot = readFiscalJson(record.snapshotJson);
  const AdvanceRefundJson& note = originalMember(snapshot, "document");
  const AdvanceRefundJson& original = originalMember(source.snapshot(), "document");
  const AdvanceRefundJson plan = readFiscalJson(refund.planJson);
  const std::optional<qint64> issuedAt = originalStoredMillis(record.invoiceIssuedAt);
  const std::optional<qint64> planTax = fiscalStrictInteger(originalMember(plan, "tax_minor"));
  const std::optional<qint64> planTaxable =
      fiscalStrictInteger(originalMember(plan, "taxable_amount_minor"));
  // Both issue times are compared as milliseconds, so different spellings of the same instant
  // still agree.
  const std::optional<qint64> originalIssued =
      originalStoredMillis(originalMember(original, "issued_at"));
  const std::optional<qint64> noteOriginalIssued =
      originalStoredMillis(originalMember(note, "original_issued_at"));
  const bool receipt = isFiscalTextMember(original, "document_type", "receipt");
  // The note carries the meal part alone, negated; the tip stays out. With taxable 1000 and tax
  // 100 in the plan and a meal part of 1100, it must show -1000, -100 and -1100. Lines and tax
  // summaries are compared with the plan as they stand, without a change of sign. A receipt is
  // corrected by R5, any other document by R1.
  const bool corrected =
      record.operation == QLatin1String("issue") && record.sourceFactReference == refund.refundNo &&
      issuedAt && *issuedAt == refund.occurredAtMillis &&
      isFiscalTextMember(note, "document_type", "credit_note") &&
      isFiscalTextMember(note, "provider_invoice_type_snapshot", receipt ? "R5" : "R1") &&
      originalMember(note, "original_document_type") == originalMember(original, "document_type") &&
      isAdvanceRefundInteger(originalMember(note, "total_minor"), -refund.mealAmountMinor) &&
      planTax && isAdvanceRefundInteger(originalMember(note, "tax_minor"), -*planTax) &&
      planTaxable &&
      isAdvanceRefundInteger(originalMember(note, "subtotal_minor"), -*planTaxable) &&
      originalMember(note, "original_document_number_text") ==
          originalMember(original, "document_number_text") &&
      originalMember(note, "original_issued_date_snapshot") ==
          originalMember(original, "issued_date_snapshot") &&
      originalIssued && noteOriginalIssued && *originalIssued == *noteOriginalIssued &&
      isFiscalTextMember(note, "rectification_reason_code", "refund_or_price_change") &&
      isFiscalTextMember(note, "rectification_method_snapshot", "differences") &&
      sameAdvanceRefundJson(originalMember(originalMember(snapshot, "invoice_snapshot"), "lines"),
                            originalMember(plan, "lines")) &&
      sameAdvanceRefundJson(originalMember(snapshot, "tax_summaries"),
                            originalMember(plan, "tax_summaries")) &&
      sameAdvanceRefundJson(
          originalMember(originalMember(snapshot, "invoice_snapshot"), "issuer_address_snapshot"),
          originalMember(originalMember(source.snapshot(), "invoice_snapshot"),
                         "issuer_address_snapshot"));
  if (!corrected) failAdvanceRefund("Original advance correction differs from cash");
  for (const char* key : kAdvanceRefundBasisKeys) {
    if (!sameAdvanceRefundJson(fiscalMemberOrNull(note, key), fiscalMemberOrNull(original, key))) {
      failAdvanceRefund("Original advance correction changed its original basis");
    }
  }
  co_return refund;
}

QCoro::Task<OriginalCashPrepaymentRefundHistory>
LocalBusinessRepository::cashPrepaymentRefundHistory(LocalFiscalScope scope,
                                                     OriginalCashPrepaymentRefundSource source,
                                                     std::optional<qint64> beforeSequence,
                                                     PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const QString paymentNo = source.payment().paymentNo;
  // The CASE keeps json_extract away from text that is not valid JSON, on which SQLite would raise
  // an error. Such rows are left out of the list, and without a cutoff the comparison with the
  // stored refunds at the end reveals the gap. The order by sequence matters, because each plan
  // builds on the refunds before it.
  auto listing = originalBusinessRows<POSBusinessOperation>(
      *database_, transaction,
      QStringLiteral(
          "WHERE scope_key=? AND operation_type='refund.cash' AND CASE WHEN "
          "json_valid(payload_json) THEN json_extract(payload_json,'$.facts.payment_no') "
          "END=? ORDER BY operation_sequence LIMIT 1001"),
      {scopeKey, paymentNo});
  const std::vector<POSBusinessOperation> operations = co_await listing;
  if (static_cast<qint64>(operations.size()) > kAdvanceRefundHistoryBound) {
    failAdvanceRefund("Advance refund history exceeds supported bound");
  }
  OriginalCashPrepaymentRefundHistory history;
  for (const POSBusinessOperation& operation : operations) {
    // The cutoff is exclusive, so a refund never counts among its own predecessors. The bound
    // above was applied to the whole list, later refunds included.
    if (beforeSequence && operation.operationSequence >= *beforeSequence) continue;
    auto reading = cashPrepaymentRefundHistoricalFact(scope, operation, source, transaction);
    const POSBusinessRefund refund = co_await reading;
    auto planning = advanceRefundPlannedAgain(*fiscal_.core(), scope.environment(), source,
                                              history.previous, refund);
    const FiscalCashPrepaymentRefundProjection projection = co_await planning;
    if (!isAdvanceRefundPlanned(projection, advanceRefundFacts(operation), refund)) {
      failAdvanceRefund("Historical advance refund core source or plan differs");
    }
    // Appended after the refund has been planned and matched, so the next one sees exactly its
    // predecessors. For refunds A, B and C, B is planned with A and C with A and B. The lines come
    // from the allocations of the plan just computed.
    history.previous.push_back(
        AdvanceRefundJson{{"refund_no", fiscalUtf8(refund.refundNo)},
                          {"amount_minor", refund.amountMinor},
                          {"meal_amount_minor", refund.mealAmountMinor},
                          {"tip_amount_minor", refund.tipAmountMinor},
                          {"lines", originalMember(projection.plan(), "allocations")}});
    history.refunds.push_back(refund);
  }
  // Without a cutoff, every refund row of the payment must have been reached through its
  // operation: same count and each number known. With a cutoff the check cannot apply, since the
  // table also holds the later refunds that were skipped.
  if (!beforeSequence) {
    auto funding = originalBusinessRows<POSBusinessRefund>(
        *database_, transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
        {scopeKey, paymentNo});
    const std::vector<POSBusinessRefund> stored = co_await funding;
    std::set<QString> read;
    for (const POSBusinessRefund& refund : history.refunds) read.insert(refund.refundNo);
    bool complete = stored.size() == history.refunds.size();
    for (const POSBusinessRefund& refund : stored) {
      complete = complete && read.count(refund.refundNo) == 1;
    }
    if (!complete) failAdvanceRefund("Advance refund history omits stored funds");
  }
  co_return history;
}

QCoro::Task<POSBusinessRefund>
LocalBusinessRepository::verifyOriginalCashPrepaymentRefundFromSource(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalCashPrepaymentRefundSource source, PosTransaction* transaction) {
  const AdvanceRefundJson facts = cashPrepaymentRefundFacts(advanceRefundFacts(operation));
  auto reading = cashPrepaymentRefundHistoricalFact(scope, operation, source, transaction);
  const POSBusinessRefund refund = co_await reading;
  // Passing the refund's own sequence limits the history to what came before it. With refunds at
  // 10, 14 and 20, verifying 14 plans it after 10 alone, so later refunds do not alter the result.
  auto listing =
      cashPrepaymentRefundHistory(scope, source, operation.operationSequence, transaction);
  const OriginalCashPrepaymentRefundHistory history = co_await listing;
  auto planning = advanceRefundPlannedAgain(*fiscal_.core(), scope.environment(), source,
                                            history.previous, refund);
  const FiscalCashPrepaymentRefundProjection projection = co_await planning;
  // The earlier refunds were already matched with the core while the history was read; this last
  // comparison covers the refund itself, so the row is returned only when the entire chain up to
  // it holds.
  if (!isAdvanceRefundPlanned(projection, facts, refund)) {
    failAdvanceRefund("Advance refund original source or core plan differs");
  }
  co_return refund;
}

}  // namespace pos
