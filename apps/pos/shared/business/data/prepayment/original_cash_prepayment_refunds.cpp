// Refunds of cash advances, read back: the proven advance a refund starts from, the strict
// request and facts of a stored refund, its rows and credit note, and the ordered refunds of one
// advance, each planned by the core again from the advance and every refund before it.
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"

#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_writes.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/data/prepayment/original_refund_proofs.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using AdvanceRefundJson = nlohmann::ordered_json;

// The budget for the canonical form of whole operations, snapshots and plans. Stored plan and
// payload texts are compared with texts made under it, while parts compared with each other use
// the smaller one below.
constexpr qint64 kAdvanceRefundBudget = 98304;
constexpr qint64 kAdvanceRefundPartBudget = 65536;
// Counted in UTF-8 bytes and not in characters: a reason of 600 letters "é" takes 1200 bytes and
// is refused.
constexpr qint64 kAdvanceRefundReasonBytes = 1000;
// A history of exactly 1000 refunds is still read; one more is refused as a whole instead of being
// cut short.
constexpr qint64 kAdvanceRefundHistoryBound = 1000;

[[noreturn]] void failAdvanceRefund(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The twelve members a caller decides. The request is rebuilt in this order, and its fingerprint
// covers these members and none of the derived ones.
const char* const kAdvanceRefundRequestKeys[] = {
    "refund_no",        "payment_no",           "shift_no", "expected_version", "meal_amount_minor",
    "tip_amount_minor", "fiscal_operation_key", "currency", "source",           "reason",
    "refund_kind",      "source_content_sha256"};

// The eight members the refund itself adds from the advance and the core's plan. Together with the
// twelve above they make the 20 that cashPrepaymentRefundFacts counts, so a change to either list
// has to change that number too.
const char* const kAdvanceRefundDerivedKeys[] = {"amount_minor",
                                                 "payment_operation_key",
                                                 "original_fiscal_operation_key",
                                                 "order_no",
                                                 "bill_no",
                                                 "original_shift_no",
                                                 "plan",
                                                 "prepayment_refund"};

bool sameAdvanceRefundJson(const AdvanceRefundJson& one, const AdvanceRefundJson& other) {
  return sameOriginalCanonical(one, other, kAdvanceRefundPartBudget);
}

bool isAdvanceRefundInteger(const AdvanceRefundJson& value, qint64 expected) {
  return isOriginalInteger(value, expected, expected);
}

// The rule shared by new requests and stored facts. It refuses line breaks, NUL and escape but
// lets a tab through; new refunds have to pass the narrower isOriginalRefundReason as well.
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
                                           const AdvanceRefundJson& previous, qint64 mealMinor,
                                           qint64 tipMinor) {
  // The advance's own source stays the same for each refund of it; just the refunds before and the
  // two parts differ. That is what lets a stored refund be planned again later with the same
  // outcome.
  AdvanceRefundJson request = source.coreSource();
  request["previous"] = previous;
  request["meal_amount_minor"] = mealMinor;
  request["tip_amount_minor"] = tipMinor;
  return request;
}

// The core's plan of one refund, from the advance, the refunds before it and the parts returned.
QCoro::Task<FiscalCashPrepaymentRefundProjection> advanceRefundPlanned(
    FiscalCoreService& core, QString environment, OriginalCashPrepaymentRefundSource source,
    AdvanceRefundJson previous, qint64 mealMinor, qint64 tipMinor) {
  const FiscalCashPrepaymentRefundSnapshot snapshot(
      environment, kAdvanceRefundBudget,
      advanceRefundCoreRequest(source, previous, mealMinor, tipMinor));
  auto planning = fiscalWalkCashPrepaymentRefund(core, snapshot);
  FiscalCashPrepaymentRefundProjection projection = co_await planning;
  co_return projection;
}

// Whether the core plans the refund exactly as its facts and row keep it.
bool isAdvanceRefundPlanned(const FiscalCashPrepaymentRefundProjection& projection,
                            const AdvanceRefundJson& facts, const POSBusinessRefund& refund) {
  // Compares the fingerprint of the source as well as the plan's canonical text. The plan text
  // must equal the stored column exactly, so a plan with equal numbers in another shape does not
  // pass.
  return isOriginalTextValue(
             originalMember(originalMember(facts, "prepayment_refund"), "source_fingerprint"),
             projection.sourceFingerprint()) &&
         fiscalCanonicalJson(projection.plan(), kAdvanceRefundBudget) == refund.planJson;
}

AdvanceRefundJson advanceRefundFacts(const POSBusinessOperation& operation) {
  return originalMember(originalOperationBody(operation), "facts");
}

// How the core counts a planned refund for the plans of the refunds after it.
AdvanceRefundJson advanceRefundPrevious(const POSBusinessRefund& refund,
                                        const FiscalCashPrepaymentRefundProjection& projection) {
  // The lines are the plan's allocations, so the next plan is told which lines were already
  // returned and not just how much. They come from the projection, because the row holds the plan
  // as text.
  return AdvanceRefundJson{{"refund_no", fiscalUtf8(refund.refundNo)},
                           {"amount_minor", refund.amountMinor},
                           {"meal_amount_minor", refund.mealAmountMinor},
                           {"tip_amount_minor", refund.tipAmountMinor},
                           {"lines", originalMember(projection.plan(), "allocations")}};
}

}  // namespace

AdvanceRefundJson OriginalCashPrepaymentRefundSource::coreSource() const {
  return OriginalLocalCashRefund::originalCashRefundCoreSource(payment_, snapshot_);
}

// Read from the plan and not from the caller's input; a plan without an integer there is a type
// error.
qint64 OriginalCashPrepaymentRefundQuote::mealAmountMinor() const {
  const std::optional<qint64> meal =
      fiscalStrictInteger(originalMember(projection_.plan(), "meal_amount_minor"));
  if (!meal) throw PosTypeError();
  return *meal;
}

// Binds what the cashier is shown into one fingerprint. refundCashPrepaymentIn builds the quote
// again and compares, so a change of plan, bill version, shift or source between quoting and
// confirming is noticed.
OriginalCashPrepaymentRefundQuote::OriginalCashPrepaymentRefundQuote(
    const QString& scopeKey, QString paymentNo, QString shiftNo, QString sourceContentSha256,
    qint64 expectedVersion, FiscalCashPrepaymentRefundProjection projection)
    : paymentNo_(std::move(paymentNo)),
      shiftNo_(std::move(shiftNo)),
      sourceContentSha256_(std::move(sourceContentSha256)),
      expectedVersion_(expectedVersion),
      projection_(std::move(projection)) {
  // Uses the members and not the parameters, which were moved from in the initialiser list.
  quoteFingerprint_ = fiscalSnapshotFingerprint(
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

// Checks the shape and the rules of a request and returns it rebuilt. New refunds and stored ones
// both pass through here, so what is written today is held to the same rule when it is read back.
AdvanceRefundJson OriginalCashPrepaymentRefunds::cashPrepaymentRefundRequest(
    const AdvanceRefundJson& input) {
  const std::set<std::string> keys(std::begin(kAdvanceRefundRequestKeys),
                                   std::end(kAdvanceRefundRequestKeys));
  // Equal size together with each key being known proves the exact set, because an object holds a
  // key once. A missing member cannot be hidden by a stray one.
  bool exact = input.is_object() && input.size() == keys.size();
  for (const auto& entry : input.items()) exact = exact && keys.count(entry.key()) == 1;
  const AdvanceRefundJson& digest = originalMember(input, "source_content_sha256");
  if (!exact || !isFiscalTextMember(input, "currency", "EUR") ||
      !isFiscalTextMember(input, "source", "local_cash") ||
      !isFiscalTextMember(input, "refund_kind", "advance_payment") || !digest.is_string() ||
      !isFiscalFingerprint(fiscalText(digest.get_ref<const std::string&>()))) {
    failAdvanceRefund("Exact original advance refund request required");
  }
  // From here on the rebuilt object is used, in the table's order whatever order the caller chose.
  // The at() calls cannot miss after the check of the exact set.
  AdvanceRefundJson request = AdvanceRefundJson::object();
  for (const char* key : kAdvanceRefundRequestKeys) request[key] = input.at(key);
  for (const char* key : {"refund_no", "payment_no", "shift_no"}) {
    const AdvanceRefundJson& value = request.at(key);
    if (!value.is_string()) failAdvanceRefund("Advance refund identity required");
    validateFiscalReference(fiscalText(value.get_ref<const std::string&>()));
  }
  // The payment number must be a ULID beyond being a valid reference; the refund and shift numbers
  // are held to the reference rule alone.
  const QString paymentNo = originalText(request.at("payment_no"));
  if (!isFiscalUlid(paymentNo)) failAdvanceRefund("Actual advance payment ULID required");
  money(request.at("expected_version"), true);
  const qint64 meal = money(request.at("meal_amount_minor"));
  const qint64 tip = money(request.at("tip_amount_minor"));
  // The sum is checked as an amount of its own, after each part has been checked separately.
  money(AdvanceRefundJson(meal + tip), true);
  const AdvanceRefundJson& correction = request.at("fiscal_operation_key");
  // A correction key is present exactly when the meal part is above zero. Meal 500 with tip 100
  // needs a key; meal 0 with tip 100 must carry null, because a tip alone gets no credit note. The
  // refund must also not reuse the payment's number.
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

// Splits stored facts into the request part and the derived part and checks the first by the
// request's own rule. The remaining derived values are compared with the rows later, in
// cashPrepaymentRefundHistoricalFact.
AdvanceRefundJson OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(
    const AdvanceRefundJson& facts) {
  if (!facts.is_object() || facts.size() != 20) {
    failAdvanceRefund("Exact20 advance refund facts required");
  }
  AdvanceRefundJson input = facts;
  // If "plan" were missing and a stray member made up the 20, this would leave 13 members, and the
  // request check below refuses anything but its exact twelve.
  for (const char* key : kAdvanceRefundDerivedKeys) input.erase(key);
  AdvanceRefundJson checked = cashPrepaymentRefundRequest(input);
  const AdvanceRefundJson& derived = originalMember(facts, "prepayment_refund");
  const AdvanceRefundJson& sourceFingerprint = originalMember(derived, "source_fingerprint");
  // The derived source holds exactly a version and a fingerprint. Whether the fingerprint is the
  // right one is decided when the core plans the refund again.
  if (!derived.is_object() || derived.size() != 2 ||
      !isAdvanceRefundInteger(originalMember(derived, "version"), 1) ||
      !sourceFingerprint.is_string() ||
      !isFiscalFingerprint(fiscalText(sourceFingerprint.get_ref<const std::string&>()))) {
    failAdvanceRefund("Exact advance refund derived source required");
  }
  // Cannot miss: 20 members less the twelve proven request members leave exactly these eight.
  for (const char* key : kAdvanceRefundDerivedKeys) checked[key] = facts.at(key);
  return checked;
}

QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalCashPrepaymentRefunds::cashPrepaymentRefundSource(LocalFiscalScope scope, QString paymentNo,
                                                          PosTransaction* transaction) {
  // The lambda is no coroutine itself. It passes copies into the member coroutine's own
  // parameters, so nothing depends on the captures once that coroutine is suspended.
  std::function<QCoro::Task<OriginalCashPrepaymentRefundSource>(PosTransaction&)> body =
      [this, scope, paymentNo](PosTransaction& joined) {
        return cashPrepaymentRefundSourceIn(joined, scope, paymentNo);
      };
  return database_->transaction(transaction, std::move(body));
}

// Proves the advance from its journal row up: the row, the cash it stands for, its invoice, the
// absence of a replacement, and the authority it was made under. The outcome is kept with the
// active proofs, if there are any, so that later refunds of the same act need not prove it again.
QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalCashPrepaymentRefunds::cashPrepaymentRefundSourceIn(PosTransaction& transaction,
                                                            LocalFiscalScope scope,
                                                            QString paymentNo) {
  auto paging = businessRead_.pagedOriginalOperations(
      scope, QStringList{QStringLiteral("payment.cash")}, QStringLiteral("payment_no"), paymentNo,
      2, &transaction);
  const std::vector<POSBusinessOperation> rows = co_await paging;
  // Exactly one cash payment may carry the number. None at all is refused with the same message as
  // several.
  if (rows.size() != 1) failAdvanceRefund("Original advance payment is ambiguous");
  const POSBusinessOperation& operation = rows.front();
  const QString proofKey = originalRefundProofKey(scope.scopeKey(), paymentNo);
  if (OriginalRefundProofs* proofs = activeRefundProofs(*database_, &transaction)) {
    const auto kept = proofs->sources.find(proofKey);
    // A kept proof counts only while the journal row just read equals the one it was made from.
    // The scope is still checked, since the proof says nothing about the present caller.
    if (kept != proofs->sources.end() && kept->second.operation() == operation) {
      historyScope(scope);
      // A copy: QCoro's promise would move the kept proof out of the connection's keeping.
      co_return OriginalCashPrepaymentRefundSource(kept->second);
    }
  }
  const AdvanceRefundJson facts = advanceRefundFacts(operation);
  // Ordinary cash payments live under the same operation type, so the collection kind decides
  // whether this refund path applies.
  if (!isFiscalTextMember(facts, "collection_kind", "advance_payment")) {
    failAdvanceRefund("This refund requires its actual advance source");
  }
  auto verifying = cashSourceVerification_.verifiedCashSourceIn(transaction, scope, operation);
  const POSBusinessPayment payment = co_await verifying;
  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  AdvanceRefundJson snapshot = readFiscalJson(record.snapshotJson);
  const AdvanceRefundJson& document = originalMember(snapshot, "document");
  // A single replacement is enough to refuse, hence the limit of one row.
  auto replacing = originalBusinessRows<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 1"),
      {scope.scopeKey(), payment.fiscalOperationKey});
  const std::vector<POSFiscalReplacement> replacements = co_await replacing;
  const AdvanceRefundJson& basis = originalMember(document, "payment_basis_snapshot");
  // The invoice must carry date rule version 2 and a payment basis that is not empty, and it must
  // never have been replaced. A credit note refers back to this very invoice.
  if (!isAdvanceRefundInteger(originalMember(document, "operation_date_rule_version"), 2) ||
      !basis.is_string() || basis.get_ref<const std::string&>().empty() || !replacements.empty()) {
    failAdvanceRefund("Advance requires its unchanged original F1/F2");
  }
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // The authorisation number is carried along because the write later has to show that this
  // authority is not sealed.
  OriginalCashPrepaymentRefundSource source(
      payment, operation, record, std::move(snapshot),
      originalText(originalMember(facts, "source_content_sha256")),
      grant.authorization().authorizationNo());
  // Asked for again instead of reusing the pointer from above, because the coroutine was suspended
  // several times in between.
  if (OriginalRefundProofs* proofs = activeRefundProofs(*database_, &transaction)) {
    proofs->sources.insert_or_assign(proofKey, source);
  }
  co_return source;
}

// Checks one stored refund against everything that describes it: the journal payload, the request
// fingerprint, the advance, the refund row, the drawer movement, the shift and, for a meal part,
// the credit note. It does not ask the core for the plan; the callers do that, since the plan
// depends on the refunds before this one.
QCoro::Task<POSBusinessRefund> OriginalCashPrepaymentRefunds::cashPrepaymentRefundHistoricalFact(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalCashPrepaymentRefundSource source, PosTransaction* transaction) {
  historyScope(scope);
  const AdvanceRefundJson payload = readFiscalJson(operation.payloadJson);
  const AdvanceRefundJson& storedScope = originalMember(payload, "scope");
  const std::optional<qint64> occurred =
      originalStoredMillis(originalMember(payload, "occurred_at_utc"));
  // The payload repeats the row's columns, and each is compared. The canonical text must equal the
  // stored text as well, so a payload that parses to the same values but is written differently is
  // refused. A missing or unreadable time gives no value and fails too.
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
  // The request is cut out of the facts again so that its fingerprint can be recomputed. A change
  // to any of the twelve request members, such as the reason, then shows against the row's
  // fingerprint.
  AdvanceRefundJson input = AdvanceRefundJson::object();
  for (const char* key : kAdvanceRefundRequestKeys) input[key] = facts.at(key);
  const AdvanceRefundJson request = cashPrepaymentRefundRequest(input);
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);
  const POSBusinessPayment& payment = source.payment();
  // The refund must come after its payment in the journal. Its time may equal the payment's but
  // not lie before it, so two acts within one millisecond remain valid.
  if (requestFingerprint != operation.requestFingerprint ||
      !isOriginalTextValue(facts.at("payment_no"), payment.paymentNo) ||
      !isOriginalTextValue(facts.at("payment_operation_key"), source.operation().operationKey) ||
      !isOriginalTextValue(facts.at("original_fiscal_operation_key"), payment.fiscalOperationKey) ||
      !isOriginalTextValue(facts.at("source_content_sha256"), source.sourceContentSha256()) ||
      source.operation().operationSequence >= operation.operationSequence ||
      operation.occurredAtMillis < payment.occurredAtMillis) {
    failAdvanceRefund("Advance refund request or original payment differs");
  }

  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, transaction);
  co_await authorizing;
  const QString scopeKey = scope.scopeKey();
  auto refunding =
      storedOriginalCashRefund(*database_, transaction, scopeKey, operation.operationKey);
  const OriginalStoredCashRefund stored = co_await refunding;
  const POSBusinessRefund& refund = stored.refund;
  const POSBusinessCashEvent& movement = stored.movement;
  // The shift that pays the refund out, which need not be the one that collected the advance; the
  // latter is compared separately as the original shift.
  auto shifting = shift(scope, refund.shiftNo, false, transaction);
  const POSBusinessShift paidOut = co_await shifting;

  const AdvanceRefundJson& correction = facts.at("fiscal_operation_key");
  // Both sides must agree that there is no credit note, or name the same one. A null in the facts
  // with a key in the row is refused, and so is the reverse.
  const bool sameCorrection = correction.is_null()
                                  ? !refund.fiscalOperationKey
                                  : (refund.fiscalOperationKey &&
                                     isOriginalTextValue(correction, *refund.fiscalOperationKey));
  // Facts, refund row and drawer movement have to tell the same story. The movement is the
  // negative of the whole amount: a refund of meal 500 and tip 100 has an amount of 600 and a
  // movement of -600. The refund may fall on the millisecond its shift opened but not before.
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
  // A refund of the tip alone ends here, having no credit note. For the others the key read below
  // is present, because the request rule demands it for a meal part and the row was just found to
  // agree.
  if (refund.mealAmountMinor == 0) co_return refund;

  auto recording = fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, transaction);
  const POSFiscalRecord record = co_await recording;
  const AdvanceRefundJson snapshot = readFiscalJson(record.snapshotJson);
  const AdvanceRefundJson& note = originalMember(snapshot, "document");
  const AdvanceRefundJson& original = originalMember(source.snapshot(), "document");
  const AdvanceRefundJson plan = readFiscalJson(refund.planJson);
  // Times and integers that are missing or malformed come back empty; the conditions below test
  // each for presence before its value is used.
  const std::optional<qint64> issuedAt = originalStoredMillis(record.invoiceIssuedAt);
  const std::optional<qint64> planTax = fiscalStrictInteger(originalMember(plan, "tax_minor"));
  const std::optional<qint64> planTaxable =
      fiscalStrictInteger(originalMember(plan, "taxable_amount_minor"));
  const std::optional<qint64> originalIssued =
      originalStoredMillis(originalMember(original, "issued_at"));
  const std::optional<qint64> noteOriginalIssued =
      originalStoredMillis(originalMember(note, "original_issued_at"));
  const bool receipt = isFiscalTextMember(original, "document_type", "receipt");
  // The note carries the meal part alone, with negated amounts. A meal part of 550 planned as 500
  // taxable and 50 tax needs a note with total -550, subtotal -500 and tax -50, whatever tip was
  // returned beside it. A receipt is corrected by type R5 and any other original by R1. Lines and
  // tax summaries are taken from the plan, so they must match it in canonical form.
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
  // The basis members are copied from the original when the note is made. An absent member reads
  // as null on both sides, so one that neither document has passes, while one added or dropped
  // does not.
  for (const char* key : kOriginalAdvanceCreditNoteBasisKeys) {
    if (!sameAdvanceRefundJson(fiscalMemberOrNull(note, key), fiscalMemberOrNull(original, key))) {
      failAdvanceRefund("Original advance correction changed its original basis");
    }
  }
  co_return refund;
}

// For callers that need the refunds but not whether the list matches the kept proofs.
QCoro::Task<OriginalCashPrepaymentRefundHistory>
OriginalCashPrepaymentRefunds::cashPrepaymentRefundHistory(
    LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
    std::optional<qint64> beforeSequence, PosTransaction* transaction) {
  auto proving = provenRefundHistory(scope, std::move(source), beforeSequence, transaction);
  ProvenRefundHistory proven = co_await proving;
  co_return std::move(proven.history);
}

// Reads the refunds of one advance in the order of the lookup and proves each against those before
// it. Given `beforeSequence` it stops short of that refund, which is how a single refund finds the
// state it was planned from.
QCoro::Task<OriginalCashPrepaymentRefunds::ProvenRefundHistory>
OriginalCashPrepaymentRefunds::provenRefundHistory(LocalFiscalScope scope,
                                                   OriginalCashPrepaymentRefundSource source,
                                                   std::optional<qint64> beforeSequence,
                                                   PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const QString paymentNo = source.payment().paymentNo;
  auto listing = locatedOriginalOperations(*database_, transaction, scopeKey,
                                           OriginalOperationLookup{{QStringLiteral("refund.cash")},
                                                                   QStringLiteral("payment_no"),
                                                                   paymentNo,
                                                                   kOriginalLookupBound,
                                                                   {},
                                                                   {}});
  const std::vector<POSBusinessOperation> operations = co_await listing;
  // Refused before the first refund is proven, since each one costs a full check and a plan by the
  // core.
  if (static_cast<qint64>(operations.size()) > kAdvanceRefundHistoryBound) {
    failAdvanceRefund("Advance refund history exceeds supported bound");
  }
  ProvenRefundHistory proven;
  OriginalCashPrepaymentRefundHistory& history = proven.history;
  // While every refund so far is the one the act proved at that place, the next kept one is
  // handed back, or the next one proven joins them.
  bool following = activeRefundProofs(*database_, transaction) != nullptr;
  for (const POSBusinessOperation& operation : operations) {
    // The refund at the bound is itself left out. With a bound of 40, operations at 12 and 25 are
    // read and those at 40 and 51 are not.
    if (beforeSequence && operation.operationSequence >= *beforeSequence) continue;
    // The place this refund takes in the history, which is also its place among the kept proofs.
    const size_t at = history.refunds.size();
    if (following) {
      // Looked up on each turn, because proving a refund suspends this coroutine and the earlier
      // pointer is not relied on afterwards.
      OriginalRefundProofs* proofs = activeRefundProofs(*database_, transaction);
      const std::vector<OriginalRefundProofs::Proven>* kept =
          proofs ? &proofs->refundsOf(scopeKey, source).proven : nullptr;
      // At place 2, three kept proofs offer the third for comparison, two mean this refund may be
      // added as the third, and one means there is a gap, so following ends.
      following = kept && kept->size() >= at;
      if (following && kept->size() > at) {
        const OriginalRefundProofs::Proven& one = (*kept)[at];
        // A kept refund with another operation at this place ends the following for good. The rest
        // is then proven in full and not added, since it rests on a different past.
        following = one.operation == operation;
        if (following) {
          historyScope(scope);
          history.previous.push_back(one.previous);
          history.refunds.push_back(one.refund);
          continue;
        }
      }
    }
    // The slow path: the stored refund is checked first, then the core plans it from the refunds
    // gathered so far.
    auto reading = cashPrepaymentRefundHistoricalFact(scope, operation, source, transaction);
    const POSBusinessRefund refund = co_await reading;
    auto planning =
        advanceRefundPlanned(*fiscal_.core(), scope.environment(), source, history.previous,
                             refund.mealAmountMinor, refund.tipAmountMinor);
    const FiscalCashPrepaymentRefundProjection projection = co_await planning;
    // A stored refund whose plan no longer comes out the same stops the whole history, because the
    // plans after it would build on a wrong remainder.
    if (!isAdvanceRefundPlanned(projection, advanceRefundFacts(operation), refund)) {
      failAdvanceRefund("Historical advance refund core source or plan differs");
    }
    // Added only after this refund's own plan was made; otherwise the refund would count as one of
    // its own predecessors.
    const AdvanceRefundJson previous = advanceRefundPrevious(refund, projection);
    history.previous.push_back(previous);
    history.refunds.push_back(refund);
    if (following)
      following = keepRefundProof(transaction, scope, source, at, {operation, refund, previous});
  }
  // The whole history must account for each refund row of the payment, so money returned without a
  // journal entry is found. With a bound this is skipped, because rows of later refunds exist
  // rightly.
  if (!beforeSequence) {
    auto funding = originalBusinessRows<POSBusinessRefund>(
        *database_, transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
        {scopeKey, paymentNo});
    const std::vector<POSBusinessRefund> stored = co_await funding;
    std::set<QString> read;
    for (const POSBusinessRefund& refund : history.refunds) read.insert(refund.refundNo);
    // Equal counts and each stored number being among those read are both required. The count
    // catches a journal entry without a row, the membership a row without an entry.
    bool complete = stored.size() == history.refunds.size();
    for (const POSBusinessRefund& refund : stored) {
      complete = complete && read.count(refund.refundNo) == 1;
    }
    if (!complete) failAdvanceRefund("Advance refund history omits stored funds");
  }
  // Tells the caller whether the kept proofs still match this history, and so whether one more
  // proof may be put after it.
  proven.kept = following;
  co_return proven;
}

// Returns whether the proof was kept, and a caller that is following stops when it was not.
bool OriginalCashPrepaymentRefunds::keepRefundProof(
    const PosTransaction* transaction, const LocalFiscalScope& scope,
    const OriginalCashPrepaymentRefundSource& source, size_t at,
    OriginalRefundProofs::Proven proven) {
  // Only the place right after the refunds it was proven against takes it.
  OriginalRefundProofs* proofs = activeRefundProofs(*database_, transaction);
  if (!proofs) return false;
  std::vector<OriginalRefundProofs::Proven>& kept =
      proofs->refundsOf(scope.scopeKey(), source).proven;
  // A proof for place 3 is taken when exactly three are kept. With two it would leave a gap, and
  // with four the place is already filled.
  if (kept.size() != at) return false;
  kept.push_back(std::move(proven));
  return true;
}

// Proves one refund by itself: its stored facts and rows, the refunds before it, and the core's
// plan from exactly that state. Later refunds of the same advance have no influence on the result.
QCoro::Task<POSBusinessRefund>
OriginalCashPrepaymentRefunds::verifyOriginalCashPrepaymentRefundFromSource(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalCashPrepaymentRefundSource source, PosTransaction* transaction) {
  const AdvanceRefundJson facts = cashPrepaymentRefundFacts(advanceRefundFacts(operation));
  if (OriginalRefundProofs* proofs = activeRefundProofs(*database_, transaction)) {
    // Looks for the operation at any place, since a kept proof already includes the refunds before
    // it. The whole operation must be equal and not just its key.
    for (const OriginalRefundProofs::Proven& one :
         proofs->refundsOf(scope.scopeKey(), source).proven) {
      if (one.operation != operation) continue;
      historyScope(scope);
      co_return one.refund;
    }
  }
  auto reading = cashPrepaymentRefundHistoricalFact(scope, operation, source, transaction);
  const POSBusinessRefund refund = co_await reading;
  // The refund's own sequence is the bound, so the history ends right before it.
  auto listing = provenRefundHistory(scope, source, operation.operationSequence, transaction);
  const ProvenRefundHistory proven = co_await listing;
  const OriginalCashPrepaymentRefundHistory& history = proven.history;
  auto planning =
      advanceRefundPlanned(*fiscal_.core(), scope.environment(), source, history.previous,
                           refund.mealAmountMinor, refund.tipAmountMinor);
  const FiscalCashPrepaymentRefundProjection projection = co_await planning;
  if (!isAdvanceRefundPlanned(projection, facts, refund)) {
    failAdvanceRefund("Advance refund original source or core plan differs");
  }
  // Kept only if the refunds before it are the kept ones in full; its place is then the number of
  // refunds just read.
  if (proven.kept) {
    keepRefundProof(transaction, scope, source, history.refunds.size(),
                    {operation, refund, advanceRefundPrevious(refund, projection)});
  }
  co_return refund;
}

namespace {

// The query for the stored refunds reads at most one row more than this, so an excess is seen
// without reading all of it.
constexpr qint64 kAdvanceRefundBillRows = 4096;

const QSet<QString> kAdvanceRefundPermissions{QStringLiteral("payment.refund")};

// The checks on the bill's state share this one message, so it does not tell which of them failed.
[[noreturn]] void failAdvanceRefundBill() {
  failAdvanceRefund("Advance refund requires its unconsumed complete bill history");
}

// The current-refund check around the online command barrier: the session asked, the online
// journals clear, the session asked again.
QCoro::Task<void> advanceRefundGuard(const LocalBusinessRepository& repository,
                                     PosTransaction& transaction, LocalFiscalScope scope,
                                     OriginalBusinessOnlineScope onlineScope,
                                     std::function<bool()> isCurrent) {
  repository.cashRefundSynchronization().currentCashRefund(scope, isCurrent);
  const SqlOriginalOnlineCommandBarrier barrier(repository.database());
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  // The session may have changed while the journals were being read, and the first answer says
  // nothing about that.
  repository.cashRefundSynchronization().currentCashRefund(scope, isCurrent);
}

// The online scope of the fiscal scope's own server, validated.
void requireAdvanceRefundPairing(const LocalFiscalScope& scope,
                                 const OriginalBusinessOnlineScope& onlineScope) {
  onlineScope.validate();
  // A clear answer for another server's commands would say nothing about this scope's money.
  if (onlineScope.serverOrigin() != scope.serverOrigin()) {
    failAdvanceRefund("Current advance refund pairing differs");
  }
}

// The credit note of the plan's meal part against the advance's invoice, under the request's
// fiscal key.
LocalFiscalCommand advanceRefundCreditNote(const OriginalCashPrepaymentRefundSource& source,
                                           const AdvanceRefundJson& plan,
                                           const std::optional<QString>& fiscalOperationKey,
                                           qint64 mealMinor, const QString& refundNo) {
  // A plan asking for a note of a request without its key stops here, before any write.
  const QString key = fiscalOperationKey.value_or(QString());
  validateFiscalReference(key);
  const AdvanceRefundJson& original = originalMember(source.snapshot(), "document");
  if (!original.is_object()) throw PosTypeError();
  AdvanceRefundJson note = AdvanceRefundJson::object();
  // A member the original lacks is left out and not written as null. The check on reading treats
  // both alike.
  for (const char* copied : kOriginalAdvanceCreditNoteBasisKeys) {
    if (original.contains(copied)) note[copied] = original.at(copied);
  }
  addOriginalCashCreditNoteTerms(note, original, plan, mealMinor);
  return originalCashCreditNoteCommand(note, source.snapshot(), plan, key, refundNo);
}

}  // namespace

// Proves that the bill can still take a refund. The advances and all their refunds are gathered
// from the journal and compared with the order row, the bill row and the refund rows. The meal
// amount already returned is handed back with the bill, since the write starts from it.
QCoro::Task<OriginalCashPrepaymentRefundBill>
OriginalCashPrepaymentRefunds::cashPrepaymentRefundBill(LocalFiscalScope scope,
                                                        OriginalCashPrepaymentRefundSource source,
                                                        QString sourceContentSha256,
                                                        qint64 expectedVersion,
                                                        PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const POSBusinessPayment& payment = source.payment();
  // The advance names the creation of its order, and content, order source and the history of
  // advances are each read from the step before.
  const QString createKey = originalText(
      originalMember(advanceRefundFacts(source.operation()), "source_order_operation_key"));
  auto contenting = orderMutations_.readOriginalOrderContent(scope, createKey, transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  auto sourcing = cashPrepayments_.cashPrepaymentOrderSource(scope, content, transaction);
  const FiscalOriginalOrderPrepaymentSource orderSource = co_await sourcing;
  auto advancing = cashPrepayments_.cashPrepaymentHistory(scope, content, orderSource, std::nullopt,
                                                          transaction);
  const OriginalCashPrepaymentHistory advances = co_await advancing;

  auto ordering = originalBusinessOrderRow(*database_, transaction, scopeKey, payment.orderNo);
  const POSBusinessOrder order = co_await ordering;
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, payment.billNo});
  const POSBusinessBill bill = co_await billing;

  // At most 1000 advances of at most 2^53 - 1 each: the paid sum stays within 64 bits.
  qint64 paid = 0;
  // Only meal parts count here, because the bill's refunded amount leaves tips out.
  qint64 refundedMeal = 0;
  qint64 counted = 0;
  bool own = false;
  // All advances of the order are walked and not just the one being refunded, since they share one
  // bill. Advances of 1000 and 500 with one refund of meal 300 and tip 50 give a paid sum of 1500,
  // a refunded meal of 300 and a count of 1.
  for (const POSBusinessPayment& advance : advances.payments) {
    paid += advance.amountMinor;
    // The advance to be refunded must turn up in the proven history, compared as a whole row.
    own = own || advance == payment;
    std::optional<OriginalCashPrepaymentRefundSource> other;
    // The given source is already proven and is used as it is; each other advance has to be proven
    // before its refunds can be read.
    if (advance.paymentNo != payment.paymentNo) {
      auto reading = cashPrepaymentRefundSource(scope, advance.paymentNo, transaction);
      other.emplace(co_await reading);
    }
    const OriginalCashPrepaymentRefundSource& refunded = other ? *other : source;
    auto listing = cashPrepaymentRefundHistory(scope, refunded, std::nullopt, transaction);
    const OriginalCashPrepaymentRefundHistory refunds = co_await listing;
    for (const POSBusinessRefund& refund : refunds.refunds) {
      // The running sum passes the amount check at each step, so it cannot grow out of range
      // unnoticed.
      refundedMeal = money(AdvanceRefundJson(refundedMeal + refund.mealAmountMinor));
      ++counted;
    }
  }

  // Finds refunds by order or bill and not by payment, so one that belongs to none of the advances
  // above makes the counts differ.
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_refunds")) +
          QStringLiteral(" LIMIT 4097"),
      {scopeKey, order.orderNo, bill.billNo});
  const std::vector<POSBusinessRefund> stored = co_await refunding;
  auto fulfilling = orderFulfillment_.originalOrderFulfillmentEvents(scope, createKey, transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;

  const AdvanceRefundJson state = content.state().values();
  const AdvanceRefundJson draft = content.state().draft();
  const std::optional<qint64> revision = fiscalStrictInteger(originalMember(state, "revision"));
  const qint64 read = static_cast<qint64>(stored.size());
  // The bill's version is the sum of what happened to it: with two advances, an order revision of
  // 3 and one refund it must be 6. Any further change to the bill breaks the sum. The caller's
  // expected version and content digest must match too, so a refund prepared on an older view is
  // refused.
  bool whole =
      sourceContentSha256 == source.sourceContentSha256() &&
      sourceContentSha256 == content.state().contentDigest() &&
      !isFiscalTextMember(state, "status", "cancelled") && order.status == QLatin1String("open") &&
      bill.status == QLatin1String("open") && bill.orderNo == order.orderNo &&
      bill.totalMinor == order.totalMinor &&
      isAdvanceRefundInteger(originalMember(draft, "total_minor"), order.totalMinor) && revision &&
      order.version == *revision && bill.version == expectedVersion &&
      static_cast<qint64>(advances.payments.size()) + *revision + counted == bill.version &&
      bill.paidMinor == paid && bill.refundedMinor == refundedMeal &&
      read <= kAdvanceRefundBillRows && counted < kAdvanceRefundBillRows && read == counted && own;
  // A completed order has used up its advances, so this path no longer applies.
  for (const POSBusinessOperation& event : events) {
    whole = whole && event.operationType != QLatin1String("order.complete");
  }
  if (!whole) failAdvanceRefundBill();
  co_return OriginalCashPrepaymentRefundBill{bill, refundedMeal};
}

// The checks and the plan shared by quoting and refunding, so both come to the same projection for
// the same state. Open cash deliveries are looked at first and the core is asked last, after the
// bill, the shift and the history have been accepted.
QCoro::Task<OriginalCashPrepaymentRefunds::OriginalCashPrepaymentRefundPlanned>
OriginalCashPrepaymentRefunds::plannedCashPrepaymentRefundIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashPrepaymentRefundCall call) {
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = call.paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
  co_await resolving;
  auto sourcing = cashPrepaymentRefundSourceIn(transaction, scope, call.paymentNo);
  const OriginalCashPrepaymentRefundSource source = co_await sourcing;
  // A new refund is limited to advances the present employee took. Reading back a stored refund
  // has no such condition.
  if (source.payment().staffNo != fiscal_.currentStaffNo()) {
    failAdvanceRefund("Own advance source required for a new refund");
  }
  auto billing = cashPrepaymentRefundBill(scope, source, call.sourceContentSha256,
                                          call.expectedVersion, &transaction);
  const OriginalCashPrepaymentRefundBill bill = co_await billing;
  auto shifting = shift(scope, call.shiftNo, true, &transaction);
  // The shift itself is not needed here; the call is made for its check, and the write reads the
  // shift again.
  co_await shifting;
  auto listing = cashPrepaymentRefundHistory(scope, source, std::nullopt, &transaction);
  const OriginalCashPrepaymentRefundHistory history = co_await listing;
  auto planning = advanceRefundPlanned(*fiscal_.core(), scope.environment(), source,
                                       history.previous, call.mealMinor, call.tipMinor);
  const FiscalCashPrepaymentRefundProjection projection = co_await planning;
  co_return OriginalCashPrepaymentRefundPlanned{source, bill, projection};
}

QCoro::Task<OriginalCashPrepaymentRefundQuote>
OriginalCashPrepaymentRefunds::quoteCashPrepaymentRefund(
    LocalFiscalScope scope, qint64 expectedVersion, std::function<bool()> isCurrent,
    qint64 mealMinor, OriginalBusinessOnlineScope onlineScope, QString paymentNo, QString shiftNo,
    QString sourceContentSha256, qint64 tipMinor, PosTransaction* transaction) {
  // The fields a quote has no use for, such as the operation key, the refund number and the
  // reason, stay at their defaults.
  OriginalCashPrepaymentRefundCall call;
  call.expectedVersion = expectedVersion;
  call.isCurrent = std::move(isCurrent);
  call.mealMinor = mealMinor;
  call.paymentNo = std::move(paymentNo);
  call.shiftNo = std::move(shiftNo);
  call.sourceContentSha256 = std::move(sourceContentSha256);
  call.tipMinor = tipMinor;
  std::function<QCoro::Task<OriginalCashPrepaymentRefundQuote>(PosTransaction&)> body =
      [this, scope, onlineScope, call](PosTransaction& joined) {
        return quoteCashPrepaymentRefundIn(joined, scope, onlineScope, call);
      };
  return database_->transaction(transaction, std::move(body));
}

// The cheap checks of session and pairing come before the online journals and the authority, and
// those before the costly planning.
QCoro::Task<OriginalCashPrepaymentRefundQuote>
OriginalCashPrepaymentRefunds::quoteCashPrepaymentRefundIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           OriginalBusinessOnlineScope onlineScope,
                                                           OriginalCashPrepaymentRefundCall call) {
  cashRefundSynchronization_.currentCashRefund(scope, call.isCurrent);
  requireAdvanceRefundPairing(scope, onlineScope);
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  auto authorizing =
      fiscal_.chain().checkCurrentBusinessAuthority(scope, kAdvanceRefundPermissions, &transaction);
  co_await authorizing;
  auto planning = plannedCashPrepaymentRefundIn(transaction, scope, call);
  const OriginalCashPrepaymentRefundPlanned planned = co_await planning;
  // Planning suspends many times, so the session is asked again before the amount is handed out.
  cashRefundSynchronization_.currentCashRefund(scope, call.isCurrent);
  co_return OriginalCashPrepaymentRefundQuote(scope.scopeKey(), call.paymentNo, call.shiftNo,
                                              call.sourceContentSha256, call.expectedVersion,
                                              planned.projection);
}

QCoro::Task<POSBusinessRefund> OriginalCashPrepaymentRefunds::refundCashPrepayment(
    LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
    std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
    OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
    QString reason, QString refundNo, QString shiftNo, QString sourceContentSha256, qint64 tipMinor,
    PosTransaction* transaction) {
  // Filled by position. Several neighbouring fields are texts, so reordering them in the struct
  // would still compile and put values in the wrong place.
  OriginalCashPrepaymentRefundCall call{
      {std::move(quoteFingerprint), expectedVersion, std::move(fiscalOperationKey),
       std::move(isCurrent), mealMinor, std::move(operationKey), std::move(paymentNo),
       std::move(reason), std::move(refundNo), std::move(shiftNo), tipMinor},
      std::move(sourceContentSha256)};
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, onlineScope, call](PosTransaction& joined) {
        return refundCashPrepaymentIn(joined, scope, onlineScope, call);
      };
  return database_->transaction(transaction, std::move(body));
}

// Carries out a confirmed refund in one transaction. A known operation key leads to the stored
// refund; otherwise the refund is planned again, compared with the confirmed quote, written
// together with its credit note if it has one, read back in full, and queued.
QCoro::Task<POSBusinessRefund> OriginalCashPrepaymentRefunds::refundCashPrepaymentIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
    OriginalCashPrepaymentRefundCall call) {
  cashRefundSynchronization_.currentCashRefund(scope, call.isCurrent);
  validateFiscalReference(call.operationKey);
  requireAdvanceRefundPairing(scope, onlineScope);
  // The request's own rule lets tabs and other controls through; the printer and the service
  // must never receive them.
  if (!isOriginalRefundReason(call.reason)) {
    failAdvanceRefund("Advance refund reason and correction identity required");
  }
  // Built even for a repeated call, because the fingerprint of the checked request decides whether
  // the repeat really asks for the same refund.
  const AdvanceRefundJson request = cashPrepaymentRefundRequest(AdvanceRefundJson{
      {"refund_no", fiscalUtf8(call.refundNo)},
      {"payment_no", fiscalUtf8(call.paymentNo)},
      {"shift_no", fiscalUtf8(call.shiftNo)},
      {"expected_version", call.expectedVersion},
      {"meal_amount_minor", call.mealMinor},
      {"tip_amount_minor", call.tipMinor},
      {"fiscal_operation_key", call.fiscalOperationKey
                                   ? AdvanceRefundJson(fiscalUtf8(*call.fiscalOperationKey))
                                   : AdvanceRefundJson()},
      {"currency", "EUR"},
      {"source", "local_cash"},
      {"reason", fiscalUtf8(call.reason)},
      {"refund_kind", "advance_payment"},
      {"source_content_sha256", fiscalUtf8(call.sourceContentSha256)}});
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);
  auto recovering = recover(scope, call.operationKey, QStringLiteral("refund.cash"),
                            requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> replayed = co_await recovering;
  // A repeat returns the first result without planning or comparing the quote. It has to: the
  // first run already raised the bill's version, so the same expected version would now be
  // refused. The refund is verified and handed to the queue again before it is returned.
  if (replayed) {
    auto verifying = localCashRefund_.verifiedRefund(scope, *replayed, true, &transaction);
    const POSBusinessRefund stored = co_await verifying;
    auto queuing =
        localCashRefund_.enqueueOriginalCashRefund(scope, call.operationKey, transaction);
    co_await queuing;
    cashRefundSynchronization_.currentCashRefund(scope, call.isCurrent);
    co_return stored;
  }

  // One guard for three moments: here before planning, in the participant before the rows are
  // written, and in the append of the journal entry.
  const OriginalLocalCashRefund::OriginalCashRefundGuard guard =
      [this, scope, onlineScope, isCurrent = call.isCurrent](PosTransaction& joined) {
        return advanceRefundGuard(repository(), joined, scope, onlineScope, isCurrent);
      };
  auto guarding = guard(transaction);
  co_await guarding;
  auto planning = plannedCashPrepaymentRefundIn(transaction, scope, call);
  const OriginalCashPrepaymentRefundPlanned planned = co_await planning;
  const OriginalCashPrepaymentRefundQuote quote(scope.scopeKey(), call.paymentNo, call.shiftNo,
                                                call.sourceContentSha256, call.expectedVersion,
                                                planned.projection);
  // The fingerprint covers the plan, the bill version, the shift and the source. If another refund
  // of the advance was stored after the quote, the confirmed amount no longer stands and the
  // cashier has to confirm anew.
  if (quote.quoteFingerprint() != call.quoteFingerprint) {
    failAdvanceRefund("Advance refund quote changed; confirm the current amount");
  }

  const POSBusinessPayment& payment = planned.source.payment();
  const AdvanceRefundJson plan = planned.projection.plan();
  // The twelve request members plus the eight set below give the 20 facts that are demanded when
  // the refund is read back.
  AdvanceRefundJson facts = request;
  facts["amount_minor"] = planned.projection.amountMinor();
  facts["payment_operation_key"] = fiscalUtf8(planned.source.operation().operationKey);
  facts["original_fiscal_operation_key"] = fiscalUtf8(payment.fiscalOperationKey);
  facts["order_no"] = fiscalUtf8(payment.orderNo);
  facts["bill_no"] = fiscalUtf8(payment.billNo);
  facts["original_shift_no"] = fiscalUtf8(payment.shiftNo);
  facts["plan"] = plan;
  facts["prepayment_refund"] = AdvanceRefundJson{
      {"version", 1}, {"source_fingerprint", fiscalUtf8(planned.projection.sourceFingerprint())}};

  // Runs later, inside the fiscal business transaction, which supplies the authority. Everything
  // it needs is captured by copy, and the session is asked once more when it starts.
  LocalFiscalBusinessTransaction::FiscalCommitBody participant =
      [this, planned, facts, requestFingerprint, guard, operationKey = call.operationKey, request,
       scope,
       isCurrent = call.isCurrent](PosTransaction& joined, LocalBusinessAuthority& authority) {
        cashRefundSynchronization_.currentCashRefund(scope, isCurrent);
        return saveOriginalCashPrepaymentRefundFact(
            *database_, joined, authority, planned.bill, facts, requestFingerprint, guard,
            operationKey, planned.projection, request, scope, planned.source);
      };
  // With a meal part the credit note is committed and the participant runs with it, so note and
  // cash go through the same transaction. A refund of the tip alone runs the same participant
  // without a fiscal command.
  if (planned.projection.requiresCorrection()) {
    const LocalFiscalCommand command = advanceRefundCreditNote(
        planned.source, plan, call.fiscalOperationKey, call.mealMinor, call.refundNo);
    auto committing = fiscal_.businessTransaction().commit(
        scope, command, kAdvanceRefundPermissions, participant, &transaction);
    co_await committing;
  } else {
    auto writing = fiscal_.businessTransaction().withBusinessTransaction(
        scope, kAdvanceRefundPermissions, participant, &transaction);
    co_await writing;
  }

  // The entry is fetched by the same key and fingerprint a repeat would use, and verified as any
  // stored refund is. A write that could not be read back fails here and not at some later
  // reading.
  auto recoveringAgain = recover(scope, call.operationKey, QStringLiteral("refund.cash"),
                                 requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> entry = co_await recoveringAgain;
  if (!entry) failAdvanceRefund("Advance refund entry missing after its write");
  auto verifying = localCashRefund_.verifiedRefund(scope, *entry, true, &transaction);
  const POSBusinessRefund written = co_await verifying;
  // Done for a newly written refund only; the repeat above goes straight to the queue.
  auto delivering = cashDeliveryRecovery_.initialiseCashDelivery(scope, *entry, &transaction);
  co_await delivering;
  auto queuing = localCashRefund_.enqueueOriginalCashRefund(scope, call.operationKey, transaction);
  co_await queuing;
  cashRefundSynchronization_.currentCashRefund(scope, call.isCurrent);
  co_return written;
}

// The participant that writes the refund. It trusts neither the plan nor the earlier checks:
// request, facts, source and projection are matched once more, and guard, deliveries, issuer,
// authority and shift are looked at again before the first row is stored.
QCoro::Task<QString> OriginalCashPrepaymentRefunds::saveOriginalCashPrepaymentRefundFact(
    POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
    OriginalCashPrepaymentRefundBill bill, AdvanceRefundJson facts, QString requestFingerprint,
    std::function<QCoro::Task<void>(PosTransaction&)> guard, QString operationKey,
    FiscalCashPrepaymentRefundProjection projection, AdvanceRefundJson request,
    LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source) {
  const std::optional<qint64> expectedVersion =
      fiscalStrictInteger(originalMember(request, "expected_version"));
  const std::optional<qint64> meal =
      fiscalStrictInteger(originalMember(request, "meal_amount_minor"));
  const std::optional<qint64> tip =
      fiscalStrictInteger(originalMember(request, "tip_amount_minor"));
  const AdvanceRefundJson& key = originalMember(request, "fiscal_operation_key");
  // Members of the wrong type are type errors, kept apart from the state errors below, which
  // report values that contradict each other. A null fiscal key is allowed, since a tip alone has
  // none.
  for (const char* text : {"refund_no", "payment_no", "shift_no", "reason"}) {
    if (!originalMember(request, text).is_string()) throw PosTypeError();
  }
  if (!expectedVersion || !meal || !tip || !(key.is_null() || key.is_string())) {
    throw PosTypeError();
  }
  const QString refundNo = originalText(request.at("refund_no"));
  const QString paymentNo = originalText(request.at("payment_no"));
  const QString shiftNo = originalText(request.at("shift_no"));
  const QString reason = originalText(request.at("reason"));
  const std::optional<QString> fiscalOperationKey =
      key.is_null() ? std::nullopt : std::optional<QString>(originalText(key));

  const POSBusinessPayment payment = source.payment();
  const AdvanceRefundJson plan = projection.plan();
  const AdvanceRefundJson& correction = originalMember(plan, "requires_correction");
  // Ties together the values that arrive here separately. The fingerprint must belong to this
  // request, the bill to this payment at the expected version, and the plan to both parts: meal
  // 500 and tip 100 must make the plan's amount 600. A fiscal key must be present exactly when the
  // plan demands a correction.
  const bool exact =
      fingerprint(scope, QStringLiteral("refund.cash"), request) == requestFingerprint &&
      payment.paymentNo == paymentNo && bill.bill.billNo == payment.billNo &&
      bill.bill.version == *expectedVersion && isFiscalTextMember(request, "currency", "EUR") &&
      isFiscalTextMember(request, "source", "local_cash") &&
      isOriginalTextValue(originalMember(facts, "payment_operation_key"),
                          source.operation().operationKey) &&
      isOriginalTextValue(originalMember(facts, "original_fiscal_operation_key"),
                          payment.fiscalOperationKey) &&
      isOriginalTextValue(originalMember(facts, "order_no"), payment.orderNo) &&
      isOriginalTextValue(originalMember(facts, "bill_no"), payment.billNo) &&
      isOriginalTextValue(originalMember(plan, "payment_no"), paymentNo) &&
      isAdvanceRefundInteger(originalMember(plan, "meal_amount_minor"), *meal) &&
      projection.tipAmountMinor() == *tip && *meal + *tip == projection.amountMinor() &&
      correction.is_boolean() && fiscalOperationKey.has_value() == correction.get<bool>() &&
      fiscalCanonicalJson(originalMember(facts, "plan"), kAdvanceRefundBudget) ==
          fiscalCanonicalJson(plan, kAdvanceRefundBudget);
  if (!exact) failAdvanceRefund("Exact original source/request and sole plan required");

  // Time has passed since the guard ran before planning, so session and online journals are
  // checked again close to the write.
  auto guarding = guard(transaction);
  co_await guarding;
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
  co_await resolving;
  // Compares addresses: the rows must go to the very database object this class reads from.
  if (&database != database_.get()) {
    failAdvanceRefund("Advance refund requires its one SQLite transaction");
  }

  const LocalFiscalRegistration& registration = authority.grant.registration();
  const AdvanceRefundJson& address = originalMember(
      originalMember(source.snapshot(), "invoice_snapshot"), "issuer_address_snapshot");
  // The credit note repeats the issuer of the original invoice. If the registration now names
  // another legal name or address, the refund stops before any of its rows are written.
  if (!isOriginalTextValue(originalMember(originalMember(source.snapshot(), "document"),
                                          "issuer_legal_name_snapshot"),
                           registration.issuerLegalName()) ||
      !address.is_object() ||
      fiscalCanonicalJson(registration.issuerAddressSnapshot(), kAdvanceRefundBudget) !=
          fiscalCanonicalJson(address, kAdvanceRefundBudget)) {
    failAdvanceRefund("Advance issuer changed; controlled correction required");
  }
  // The authority the advance was made under is asked about here, by the number kept in its
  // source, beside the present one.
  auto unsealing = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, source.authorizationNo(), &transaction);
  co_await unsealing;
  auto shifting = shift(scope, shiftNo, true, &transaction);
  // Read again because the opening time is needed for the comparison below.
  const POSBusinessShift executing = co_await shifting;
  const qint64 at = occurrenceMillis(authority.occurredAt);
  // The time comes from the authority. It may equal the payment's time or the shift's opening but
  // precede neither, the same rule that the reading side applies.
  if (at < payment.occurredAtMillis || at < executing.openedAtMillis) {
    failAdvanceRefund("Advance refund precedes cash or execution shift");
  }

  // Carries the bill's expected version and refunded amount next to the new amount. With 300
  // returned before and a meal part of 500 the amount goes from 300 to 800; the tip is left out,
  // as in the sum cashPrepaymentRefundBill compares.
  const OriginalCashRefundRow row{
      .scopeKey = scope.scopeKey(),
      .refundNo = refundNo,
      .operationKey = operationKey,
      .payment = payment,
      .paymentOperationKey = source.operation().operationKey,
      .fiscalOperationKey =
          fiscalOperationKey ? PosSqlValue(*fiscalOperationKey) : PosSqlValue(std::monostate()),
      .shiftNo = shiftNo,
      .staffNo = authority.grant.staffNo(),
      .amountMinor = projection.amountMinor(),
      .mealMinor = *meal,
      .tipMinor = *tip,
      .reason = reason,
      .planJson = fiscalCanonicalJson(plan, kAdvanceRefundBudget),
      .requestFingerprint = requestFingerprint,
      .occurredAtMillis = at,
      .billVersion = *expectedVersion,
      .refundedBefore = bill.refundedMealMinor,
      .refundedAfter = money(AdvanceRefundJson(bill.refundedMealMinor + *meal))};
  auto storing =
      storeOriginalCashRefundRows(transaction, row, "Advance refund bill changed concurrently");
  co_await storing;
  // The journal entry follows the rows it describes and takes the guard along for a last check.
  auto appending = appendGuarded(scope, operationKey, QStringLiteral("refund.cash"),
                                 requestFingerprint, authority, facts, transaction, guard);
  co_await appending;
  co_return refundNo;
}

}  // namespace pos
