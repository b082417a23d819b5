// The recording of an adjustment's refund legs. Each leg gives one advance's cash back as a credit
// note of that advance's invoice; it is written only at the journal position the intent reserved,
// only after the leg before it was handed over and confirmed, and for two advances only once every
// document the whole adjustment still writes is proven to fit, so no first leg is ever written for
// an adjustment that could not be finished.
#include <QSet>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_writes.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RecordingJson = nlohmann::ordered_json;

// Records one refund leg, and before that rebuilds the state the leg must find: journal head,
// order, bill, delivered cash and fulfillment events. Control runs from
// refundPrepaidConsumptionAdjustment through refundLegIn, which resolves the leg or replays a
// stored one, to refundLegAdmittedIn, which proves the state and commits, and on to
// refundLegParticipant, which saves the refund fact within the fiscal commit. The steps after
// admission share one immutable LegCall and the caller's PosTransaction. Under protocol version 2
// the leg index ties everything together: it must equal the number of legs already recorded, and
// it offsets both the expected journal sequence and the expected bill version.
constexpr qint64 kRecordingLegPayloadBudget = 98304;
// These limits count bytes of canonical UTF-8 JSON, so escaping and non-ASCII text count at their
// encoded length.
constexpr qint64 kRecordingHistoryBudget = 8192;
// Applied twice in the budget: to one leg's action text, and again to the array holding such a
// text for each leg. In the array every quote and backslash of the inner text is escaped once
// more, so the second use is the tighter one.
constexpr qint64 kRecordingActionBudget = 32768;
constexpr qint64 kRecordingVoidBudget = 8388608;
constexpr qint64 kRecordingMutationBudget = 4194304;
constexpr qint64 kRecordingFinalBudget = 4194304;
constexpr qint64 kRecordingPrepaymentBudget = 262144;

const char* const kRecordingT0Changed =
    "Original T0 prefix, unfulfilled cash or refund history changed";
const char* const kRecordingBillChanged = "Actual complete multi bill/funds/version changed";

// The longest forms of the values a document will only carry once it is written.
struct RecordingFillers {
  // Stands in for operation, attempt, command and authorization keys alike. Repeating one value is
  // fine because these documents are measured, not looked up by key.
  std::string key = std::string(100, 'z');
  std::string digest = std::string(64, 'f');
  // Also parsed as the completion time of the worst-case final settlement, so it has to stay a
  // readable zoned instant and must not fall before the instants of the credit notes, which carry
  // the same value.
  std::string instant = "9999-12-31T23:59:59.999Z";
  std::string date = "9999-12-31";
  qint64 millis = 9007199254740991;
  // The actor who creates and starts a delivery differs from the one who confirms it, yet both
  // names are equally long, so the size does not depend on which is used where.
  std::string firstActors = std::string(100, 'y');
  std::string lastActor = std::string(100, 'z');
  // A backslash is the costly case because JSON writes it as two characters, and this text is
  // nested several encodings deep. The 1000 characters become 2000 in the history text, 4000 in
  // the action text, 8000 in the array text and 16000 in the void payload, for each leg.
  std::string reason = std::string(1000, '\\');
  // The leading index keeps the legs' numbers distinct at equal length: legs 0 and 1 give 0 and 1,
  // each followed by 99 letters, so 100 characters for a single-digit index.
  std::string refundNo(qint64 index) const { return std::to_string(index) + std::string(99, 'z'); }
  // Leg 0 gets one value and a later leg the other, so the credit notes of two legs do not share a
  // document number in the worst-case settlement.
  std::string documentNo(qint64 index) const {
    return index == 0 ? "7ZZZZZZZZZZZZZZZZZZZZZZZZY" : "7ZZZZZZZZZZZZZZZZZZZZZZZZZ";
  }
  // For a single-digit index this is 109 + 1 + 10 = 120 characters, and the index keeps the two
  // legs' texts apart.
  std::string numberText(qint64 index) const {
    return std::string(109, 'Z') + std::to_string(index) + "/999999999";
  }
};

// Built once on first use and shared read-only afterwards; callers keep references to it, which
// stay valid because the object is static.
const RecordingFillers& recordingFillers() {
  static const RecordingFillers fillers;
  return fillers;
}

// Raises PosStateError, so a failed proof leaves the coroutine at once and nothing after it runs.
// The text must be Latin-1.
[[noreturn]] void failRecording(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Takes a field from the intent's retained request rather than from present rows, so a later leg
// compares against what was asked at the start.
QString recordingRequestText(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                             const char* key) {
  return originalText(originalMember(intent.request(), key));
}

// The canonical size check of a worst-case document.
qint64 requireRecordingFits(const RecordingJson& document, qint64 limit) {
  return static_cast<qint64>(fiscalCanonicalJsonUtf8(document, limit).size());
}

// The intent's instant T0.
FiscalInstant recordingT0(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  // Kept as a named local because the member read next may refer into it.
  const RecordingJson values = intent.intent();
  const RecordingJson& at = originalMember(values, "occurred_at_utc");
  const std::optional<FiscalInstant> instant =
      at.is_string() ? readFiscalZonedInstant(originalText(at)) : std::nullopt;
  if (!instant) failRecording("Original refund lost its unchanged retained T0");
  return *instant;
}

// The installation's journal head and whether it is verified; none unless exactly one row.
struct RecordingHead {
  qint64 sequence = 0;
  bool verified = false;
  QString registrationJson;
};

// LIMIT 2 is enough to tell a single row from a duplicate without reading more. Zero rows and two
// rows give the same empty result, and each caller turns that into a failure.
QCoro::Task<std::optional<RecordingHead>> recordingHead(POSLocalDatabase& database,
                                                        PosTransaction* transaction,
                                                        QString scopeKey) {
  auto reading = originalBusinessRows<POSFiscalInstallation>(
      database, transaction, QStringLiteral("WHERE scope_key = ? LIMIT 2"), {scopeKey});
  const std::vector<POSFiscalInstallation> rows = co_await reading;
  if (rows.size() != 1) co_return std::nullopt;
  co_return RecordingHead{rows.front().lastBusinessOperationSequence,
                          rows.front().businessHeadVerified, rows.front().registrationJson};
}

// The permission check of a leg as the admission asks it around the leg.
QCoro::Task<void> recordingPermission(const OriginalCashRefundSynchronization& refunds,
                                      LocalFiscalScope scope, std::function<bool()> isCurrent) {
  refunds.currentCashRefund(scope, isCurrent);
  co_return;
}

// Leg `index`'s credit note of the advance's invoice, by the one writer of cash credit notes.
LocalFiscalCommand recordingCreditNote(const OriginalCashPrepaymentRefundSource& source,
                                       const FiscalCashPrepaymentRefundProjection& projection,
                                       const RecordingJson& identity) {
  const QString fiscalKey = originalText(originalMember(identity, "fiscal_operation_key"));
  const QString refundNo = originalText(originalMember(identity, "refund_no"));
  validateFiscalReference(fiscalKey);
  validateFiscalReference(refundNo);
  const RecordingJson& original = originalMember(source.snapshot(), "document");
  if (!original.is_object()) throw PosTypeError();
  const RecordingJson plan = projection.plan();
  RecordingJson note = RecordingJson::object();
  for (const char* copied : kOriginalAdvanceCreditNoteBasisKeys) {
    // A basis key the invoice does not have stays absent from the note, rather than appearing as
    // null.
    if (original.contains(copied)) note[copied] = original.at(copied);
  }
  addOriginalCashCreditNoteTerms(
      note, original, plan, LocalBusinessFrame::money(originalMember(plan, "meal_amount_minor")));
  return originalCashCreditNoteCommand(note, source.snapshot(), plan, fiscalKey, refundNo);
}

// A journal payload of `type` as it will stand at the worst-case sequence.
RecordingJson recordingPayload(const LocalFiscalScope& scope,
                               const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                               const RecordingJson& offlineAuthorization, qint64 sequence,
                               const char* type, RecordingJson facts) {
  const RecordingFillers& fill = recordingFillers();
  RecordingJson payload = RecordingJson::object();
  payload["version"] = 1;
  payload["scope"] = scope.toJson();
  payload["operation_key"] = fill.key;
  payload["previous_operation_key"] = fill.key;
  payload["operation_sequence"] = sequence;
  payload["operation_type"] = type;
  payload["staff_no"] = fiscalUtf8(intent.staffNo());
  payload["occurred_at_utc"] = fill.instant;
  payload["authorization_fingerprint"] = fill.digest;
  payload["offline_authorization"] = offlineAuthorization;
  payload["request_fingerprint"] = fill.digest;
  payload["facts"] = std::move(facts);
  return payload;
}

// The delivery history of a leg handed over under supervision, every value at its longest.
RecordingJson recordingDeliveryHistory() {
  const RecordingFillers& fill = recordingFillers();
  const auto event = [&fill](const char* type, qint64 revision, const std::string& actor,
                             bool attempt) {
    RecordingJson e = RecordingJson::object();
    e["type"] = type;
    e["revision"] = revision;
    e["actor_staff_no"] = actor;
    // Creation precedes any delivery attempt, so its key is written as null; the member is still
    // present and still counts.
    e["attempt_key"] = attempt ? RecordingJson(fill.key) : RecordingJson();
    e["occurred_at_millis"] = fill.millis;
    return e;
  };
  RecordingJson confirmed = event("supervisor_confirmed", 3, fill.lastActor, true);
  confirmed["recovery"] = RecordingJson{{"command_key", fill.key},
                                        {"reason", fill.reason},
                                        {"authorization_no", fill.key},
                                        {"fingerprint", fill.digest}};
  return RecordingJson{
      {"version", 2},
      {"events",
       RecordingJson::array({event("created", 1, fill.firstActors, false),
                             event("started", 2, fill.firstActors, true), std::move(confirmed)})}};
}

// The worst-case credit note facts of a leg as the final settlement reads them back.
RecordingJson recordingCorrectionFacts(const RecordingJson& advance, const RecordingJson& legPlan,
                                       qint64 index) {
  const RecordingFillers& fill = recordingFillers();
  const RecordingJson& original = originalMember(advance, "original_document");
  if (!original.is_object()) throw PosTypeError();
  RecordingJson document = original;
  document["fiscal_document_no"] = fill.documentNo(index);
  document["document_type"] = "credit_note";
  document["document_number_text"] = fill.numberText(index);
  document["issued_at"] = fill.instant;
  document["issued_date_snapshot"] = fill.date;
  addOriginalCashCreditNoteTerms(
      document, original, legPlan,
      LocalBusinessFrame::money(originalMember(legPlan, "meal_amount_minor")));
  document["original_fiscal_document_id"] = 0;
  document["replaced_documents"] = RecordingJson::array();
  RecordingJson invoice = originalMember(advance, "original_invoice");
  if (!invoice.is_object()) throw PosTypeError();
  // Only the lines are replaced: the invoice keeps the advance's other members but lists what this
  // leg gives back.
  invoice["lines"] = originalMember(legPlan, "lines");
  RecordingJson facts = RecordingJson::object();
  facts["refund_no"] = fill.refundNo(index);
  facts["occurred_at_utc"] = fill.instant;
  facts["meal_amount_minor"] = originalMember(legPlan, "meal_amount_minor");
  facts["tip_amount_minor"] = 0;
  facts["correction_document"] = std::move(document);
  facts["correction_invoice"] = std::move(invoice);
  facts["correction_tax_summaries"] = originalMember(legPlan, "tax_summaries");
  return facts;
}

}  // namespace

// What every step of one leg shares once the leg's refund is known.
struct OriginalPrepaidConsumptionAdjustmentRefunds::LegCall {
  LocalFiscalScope scope;
  OriginalBusinessOnlineScope onlineScope;
  std::function<bool()> isCurrent;
  OriginalPrepaidConsumptionAdjustmentIntent intent;
  qint64 index = 0;
  OriginalCashPrepaymentRefundSource source;
  FiscalCashPrepaymentRefundProjection projection;
  RecordingJson request;
  QString operationKey;
  QString requestFingerprint;
};

QCoro::Task<OriginalCashPrepaymentRefundBill>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiRefundBill(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index,
    PosTransaction* transaction) {
  auto sourcing = prepaidAdjustmentOriginalCashSources(scope, intent, transaction);
  const std::vector<OriginalCashPrepaymentRefundSource> sources = co_await sourcing;
  auto partitioning = prepaidAdjustmentMultiRefundPartition(scope, intent, transaction);
  const std::vector<POSBusinessOperation> legs = co_await partitioning;
  // Legs are counted from zero, so leg 0 needs an empty prefix and leg 1 exactly one recorded leg.
  // This rejects both skipping a leg and writing one again.
  if (index != static_cast<qint64>(legs.size())) {
    failRecording("The next exact multi refund must follow its actual prefix");
  }

  const RecordingJson snapshot = readFiscalJson(intent.snapshot().encode());
  // Refunds made before the adjustment come from the intent's snapshot, the adjustment's own legs
  // from their delivered members below. Both are needed, because the bill's refunded amount covers
  // them together.
  qint64 refunded = 0;
  for (const RecordingJson& advance : originalMember(snapshot, "advances")) {
    for (const RecordingJson& refund : originalMember(advance, "refunds")) {
      const qint64 meal = money(originalMember(refund, "meal_amount_minor"));
      refunded = money(RecordingJson(refunded + meal));
    }
  }
  // A recorded leg counts only through its delivered member, so an earlier leg whose delivery
  // cannot be shown stops the next one here. The key comparison ensures that the delivered member
  // is the same journal entry as the one in the prefix.
  for (std::size_t j = 0; j < legs.size(); ++j) {
    auto delivering =
        prepaidAdjustmentDeliveredRefund(scope, intent, static_cast<qint64>(j), transaction);
    const OriginalPrepaidAdjustmentRefundMember member = co_await delivering;
    if (member.operation.operationKey != legs[j].operationKey) {
      failRecording("Original multi cash delivery prefix changed");
    }
    refunded = money(RecordingJson(refunded + money(RecordingJson(member.refund.mealAmountMinor))));
  }

  const QString scopeKey = scope.scopeKey();
  auto ordering = originalBusinessRows<POSBusinessOrder>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"),
      {scopeKey, intent.orderNo()});
  const std::vector<POSBusinessOrder> orders = co_await ordering;
  auto billing = originalBusinessRows<POSBusinessBill>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
      {scopeKey, intent.billNo()});
  const std::vector<POSBusinessBill> bills = co_await billing;
  if (orders.size() != 1 || bills.size() != 1) failRecording(kRecordingBillChanged);
  const POSBusinessOrder& order = orders.front();
  const POSBusinessBill& bill = bills.front();

  // Sums the original advance payments without deducting refunds. The bill keeps paid and refunded
  // amounts apart, so paid must still equal the full total while refunded grows.
  qint64 paid = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    paid = money(RecordingJson(paid + money(RecordingJson(source.payment().amountMinor))));
  }
  const QString createKey = recordingRequestText(intent, "source_order_operation_key");
  auto fulfilling = orderFulfillment_.originalOrderFulfillmentEvents(scope, createKey, transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;

  const FiscalOriginalOrderMutationState& before = intent.plan().before().state();
  const RecordingJson state = before.values();
  const RecordingJson draft = before.draft();
  const std::optional<qint64> revision = fiscalStrictInteger(originalMember(state, "revision"));
  // The order version must equal the revision before the adjustment whatever the index, while the
  // bill version rises by one per leg: expected version 5 means 5 for leg 0 and 6 for leg 1. The
  // revision is tested before it is dereferenced, and a single fulfillment event makes the whole
  // test fail.
  const bool whole =
      order.status == QLatin1String("open") && bill.status == QLatin1String("open") &&
      order.orderNo == bill.orderNo && order.currency == QLatin1String("EUR") &&
      bill.currency == QLatin1String("EUR") && revision && order.version == *revision &&
      isOriginalInteger(originalMember(draft, "total_minor"), order.totalMinor, order.totalMinor) &&
      isOriginalInteger(originalMember(draft, "tax_minor"), order.taxMinor, order.taxMinor) &&
      order.totalMinor == bill.totalMinor && bill.totalMinor == paid && bill.paidMinor == paid &&
      bill.refundedMinor == refunded && bill.version == index + intent.expectedBillVersion() &&
      events.empty();
  if (!whole) failRecording(kRecordingBillChanged);
  co_return OriginalCashPrepaymentRefundBill{bill, refunded};
}

// Builds each document the adjustment still has to write at its longest and encodes it under its
// limit: the refund payloads, the void that applies the change and, after earlier refunds, the
// final settlement with its prepayment snapshot. It returns the summed bytes, or 0 for a protocol
// version other than 2, and writes nothing itself.
QCoro::Task<qint64> OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiBudget(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  if (intent.protocolVersion() != 2) co_return 0;
  qint64 sized = 0;
  const qint64 commands = static_cast<qint64>(intent.refundIdentities().size());
  auto sourcing = prepaidAdjustmentOriginalCashSources(scope, intent, transaction);
  const std::vector<OriginalCashPrepaymentRefundSource> sources = co_await sourcing;
  // The legs take the positions after the source sequence and the application the one after them.
  // With an upper sequence of 40 and two legs, the legs stand at 41 and 42 and the application at
  // 43; every payload is measured with that last number.
  const qint64 sequence = money(RecordingJson(intent.sourceSequenceUpper() + commands + 1), true);
  // Only the check matters here, so the result is dropped: the bill version must still be a valid
  // number after all legs and the application.
  money(RecordingJson(intent.expectedBillVersion() + commands + 1), true);
  auto heading = recordingHead(*database_, transaction, scope.scopeKey());
  const std::optional<RecordingHead> head = co_await heading;
  if (!head) throw PosStateError(QStringLiteral("Exact local business row required"));
  const RecordingJson offlineAuthorization =
      originalMember(readFiscalJson(head->registrationJson), "offline_authorization");

  std::vector<RecordingJson> legPlans;
  for (qint64 i = 0; i < commands; ++i) {
    const RecordingJson advance = intent.advanceForRefund(i);
    const QString paymentNo = originalText(originalMember(advance.at("payment"), "payment_no"));
    // Points into the sources vector, which lives in this coroutine's frame and is not changed, so
    // the pointer survives the awaits below. Matching goes by payment number, not by position, so
    // the order of the sources does not matter.
    const OriginalCashPrepaymentRefundSource* source = nullptr;
    for (const OriginalCashPrepaymentRefundSource& candidate : sources) {
      if (candidate.payment().paymentNo == paymentNo) source = &candidate;
    }
    if (!source) failRecording("Complete multi original advance prefix required");
    auto planning = prepaidAdjustmentExactRefundPlan(scope, intent, i);
    const FiscalCashPrepaymentRefundProjection projection = co_await planning;
    const RecordingJson request = prepaidAdjustmentRefundRequest(intent, projection, i);
    sized += requireRecordingFits(
        recordingPayload(scope, intent, offlineAuthorization, sequence, "refund.cash",
                         prepaidAdjustmentRefundFacts(intent, *source, projection, request)),
        kRecordingLegPayloadBudget);
    // Kept beyond the loop because the settlement part below builds its credit notes from the same
    // plans.
    legPlans.push_back(projection.plan());
  }

  // The application: every leg's confirmed delivery and the plan, as the void's facts.
  const RecordingFillers& fill = recordingFillers();
  const RecordingJson history = recordingDeliveryHistory();
  const RecordingJson action{
      {"scope_key", fiscalUtf8(scope.scopeKey())},
      {"refund_operation_key", fill.key},
      {"original_payload_sha256", fill.digest},
      {"state", "confirmed"},
      {"revision", 3},
      {"active_attempt_key", fill.key},
      {"history_json", fiscalCanonicalJsonUtf8(history, kRecordingHistoryBudget)},
      {"created_at_millis", fill.millis},
      {"updated_at_millis", fill.millis}};
  const std::string actionText = fiscalCanonicalJsonUtf8(action, kRecordingActionBudget);
  // Every leg's action has the same worst-case size, so one text repeated per leg measures the
  // array.
  RecordingJson actions = RecordingJson::array();
  for (qint64 i = 0; i < commands; ++i) actions.push_back(actionText);
  const FiscalPrepaidConsumptionAdjustmentPlan& plan = intent.plan();
  // Begins with the request the application itself builds, so the real members are measured, and
  // adds the evidence as JSON texts within JSON. Each text is limited on its own first and then
  // grows again through escaping inside the payload.
  RecordingJson apply =
      OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentApplyRequest(intent);
  apply["prepaid_consumption_adjustment"] = RecordingJson{
      {"version", 1},
      {"intent_json", fiscalUtf8(intent.intentJson())},
      {"intent_payload_sha256",
       fiscalUtf8(fiscalSnapshotFingerprint(readFiscalJson(intent.intentJson()),
                                            kOriginalPrepaidAdjustmentIntentBudget))},
      {"adjustment_source_fingerprint", fiscalUtf8(plan.sourceFingerprint())},
      {"mutation_plan_json", fiscalCanonicalJsonUtf8(readFiscalJson(plan.mutation().planText()),
                                                     kRecordingMutationBudget)},
      {"cash_delivery_action_json", fiscalCanonicalJsonUtf8(actions, kRecordingActionBudget)}};
  sized += requireRecordingFits(recordingPayload(scope, intent, offlineAuthorization, sequence,
                                                 "order.void_item", std::move(apply)),
                                kRecordingVoidBudget);

  // Without that earlier shape the documents below do not enter the budget, and the total covers
  // only the legs and the void.
  if (!prepaidAdjustmentMultiPriorShape(intent.snapshot(), plan)) co_return sized;
  // The final settlement of an order with an earlier refund carries every leg's credit note.
  const FiscalInstant completedAt = *readFiscalZonedInstant(fiscalText(fill.instant));
  const RecordingJson snapshot = readFiscalJson(intent.snapshot().encode());
  RecordingJson advances = originalMember(snapshot, "advances");
  RecordingJson corrections = RecordingJson::array();
  for (qint64 i = 0; i < commands; ++i) {
    const RecordingJson advance = intent.advanceForRefund(i);
    RecordingJson facts =
        recordingCorrectionFacts(advance, legPlans[static_cast<std::size_t>(i)], i);
    // The advance is matched on payment number and original document together, and the leg's facts
    // join the refunds it already has. This must be done before the prepayment snapshot is built
    // from these advances, or that would be measured without the new credit notes.
    for (RecordingJson& held : advances) {
      if (held.at("payment").at("payment_no") == advance.at("payment").at("payment_no") &&
          held.at("original_document") == advance.at("original_document")) {
        held["refunds"].push_back(facts);
      }
    }
    // The move comes after the loop on purpose, since the loop still copies from these facts.
    corrections.push_back(std::move(facts));
  }
  const RecordingJson& firstDocument = originalMember(advances.at(0), "original_document");
  const QString zone = originalText(originalMember(firstDocument, "operation_timezone_snapshot"));
  const FiscalPrepaidConsumptionFinalSnapshot final =
      FiscalPrepaidConsumptionFinalSnapshot::multiple(corrections, intent.snapshot(), plan,
                                                      completedAt, zone);
  const RecordingJson finalValues = final.values();
  sized += requireRecordingFits(finalValues, kRecordingFinalBudget);
  // Uses the time zone the settlement snapshot settled on, so this one has to be built after it.
  const FiscalCashFinalPrepaymentSnapshot prepayment(
      advances, completedAt, scope.environment(),
      originalText(originalMember(finalValues, "issue_timezone")), plan.after().invoiceSnapshot(),
      plan.after().sourceLines());
  sized += requireRecordingFits(prepayment.values(), kRecordingPrepaymentBudget);
  co_return sized;
}

QCoro::Task<POSBusinessRefund>
OriginalPrepaidConsumptionAdjustmentRefunds::refundPrepaidConsumptionAdjustment(
    LocalFiscalScope scope, QString adjustmentOperationKey, std::function<bool()> isCurrent,
    OriginalBusinessOnlineScope onlineScope, qint64 refundIndex, PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, adjustmentOperationKey, isCurrent, onlineScope,
       refundIndex](PosTransaction& joined) {
        return refundLegIn(joined, scope, adjustmentOperationKey, isCurrent, onlineScope,
                           refundIndex);
      };
  return database_->transaction(transaction, std::move(body));
}

// Safe to repeat for the same leg: the request is rebuilt from the retained intent, and its
// fingerprint and operation key find an entry that was already written. Only if there is none does
// the leg go on to admission, so a repeated call returns the stored refund instead of paying out
// twice.
QCoro::Task<POSBusinessRefund> OriginalPrepaidConsumptionAdjustmentRefunds::refundLegIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString adjustmentOperationKey,
    std::function<bool()> isCurrent, OriginalBusinessOnlineScope onlineScope, qint64 index) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  cashRefundSynchronization_.currentCashRefund(scope, isCurrent);
  onlineScope.validate();
  // The online scope is what the command barrier is later asked about, so it must belong to the
  // same server as the fiscal scope.
  if (onlineScope.serverOrigin() != scope.serverOrigin()) {
    failRecording("Current paired refund scope required");
  }
  auto retaining = readers_->readPrepaidConsumptionAdjustmentIntent(
      repository(), scope, adjustmentOperationKey, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await retaining;
  if (!intent) failRecording("Retained original reduction required before cash refund");
  auto sourcing = prepaidAdjustmentOriginalCashSource(scope, *intent, index, &transaction);
  OriginalCashPrepaymentRefundSource source = co_await sourcing;
  auto planning = prepaidAdjustmentExactRefundPlan(scope, *intent, index);
  FiscalCashPrepaymentRefundProjection projection = co_await planning;
  RecordingJson request = prepaidAdjustmentRefundRequest(*intent, projection, index);
  const QString operationKey =
      originalText(originalMember(intent->refundIdentityAt(index), "operation_key"));
  // Computed before the call is assembled, because the request is moved into it there. The same
  // fingerprint serves the lookup here, the write, and the lookup after the write.
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);

  auto recovering =
      recover(scope, operationKey, QStringLiteral("refund.cash"), requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> replayed = co_await recovering;
  if (replayed) {
    auto verifying =
        verifyPrepaidConsumptionAdjustmentRefund(scope, *replayed, std::nullopt, &transaction);
    const POSBusinessRefund stored = co_await verifying;
    // A replay queues the refund as well, so it ends with the same queueing step as a first write.
    auto queuing = localCashRefund_.enqueueOriginalCashRefund(scope, operationKey, transaction);
    co_await queuing;
    // The awaits above give the session time to change, so the permission is asked again before
    // the result is handed out.
    cashRefundSynchronization_.currentCashRefund(scope, isCurrent);
    co_return stored;
  }

  const bool multi = intent->protocolVersion() == 2;
  // Source, projection and request are moved in and must not be read from the locals afterwards;
  // the steps below go through the call.
  auto call = std::make_shared<const LegCall>(
      LegCall{scope, onlineScope, isCurrent, *intent, index, std::move(source),
              std::move(projection), std::move(request), operationKey, requestFingerprint});
  const OriginalCashRefundSynchronization& refunds = cashRefundSynchronization_;
  const LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck check =
      [&refunds, scope, isCurrent](PosTransaction&) {
        return recordingPermission(refunds, scope, isCurrent);
      };
  PosTransaction* own = &transaction;
  // The admission may hand over no transaction, in which case the command falls back to the one
  // this leg runs in. Either way the call is captured as a shared pointer and stays valid for as
  // long as the command does.
  auto command = [this, own, call](PosTransaction* handle) {
    return refundLegAdmittedIn(handle ? *handle : *own, call);
  };
  auto admitting = fiscal_.offlineAdmission().withProductionPrepaidAdjustmentRefund(
      scope, std::move(command), multi, check, &transaction);
  POSBusinessRefund written = co_await admitting;
  co_return written;
}

// Asks the permission on both sides of the wait, since it may lapse while the barrier is being
// read. It runs before the proofs, again inside the commit, and is handed to the saving of the
// refund fact as its guard.
QCoro::Task<void> OriginalPrepaidConsumptionAdjustmentRefunds::legBarrier(
    PosTransaction& transaction, std::shared_ptr<const LegCall> call) {
  cashRefundSynchronization_.currentCashRefund(call->scope, call->isCurrent);
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(call->onlineScope, &transaction);
  co_await clearing;
  cashRefundSynchronization_.currentCashRefund(call->scope, call->isCurrent);
}

// All proofs come before the commit, and the order matters: barrier, budget, open deliveries,
// bill, then journal head. After the commit the entry is read back and verified before its cash
// delivery is initialised and the refund queued, so both start from the stored entry and not from
// values in memory.
QCoro::Task<POSBusinessRefund> OriginalPrepaidConsumptionAdjustmentRefunds::refundLegAdmittedIn(
    PosTransaction& transaction, std::shared_ptr<const LegCall> call) {
  const LocalFiscalScope& scope = call->scope;
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = call->intent;
  const bool multi = intent.protocolVersion() == 2;
  auto guarding = legBarrier(transaction, call);
  co_await guarding;
  if (multi) {
    // The byte total is not needed; what counts is that no document exceeded its limit. It is
    // repeated for every leg, so a later leg is measured again against the current installation
    // row.
    auto budgeting = prepaidAdjustmentMultiBudget(scope, intent, &transaction);
    co_await budgeting;
  }
  const POSBusinessPayment& payment = call->source.payment();
  // Narrows the check to deliveries of the payment this leg refunds.
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = payment.paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
  co_await resolving;
  // Filled in exactly one of the two branches, or an exception has left the function, so it is set
  // when dereferenced below.
  std::optional<OriginalCashPrepaymentRefundBill> bill;
  if (multi) {
    auto billing = prepaidAdjustmentMultiRefundBill(scope, intent, call->index, &transaction);
    bill.emplace(co_await billing);
  } else {
    auto billing = cashPrepaymentRefunds_.cashPrepaymentRefundBill(
        scope, call->source, recordingRequestText(intent, "expected_content_sha256"),
        intent.expectedBillVersion(), &transaction);
    bill.emplace(co_await billing);
  }

  auto heading = recordingHead(*database_, &transaction, scope.scopeKey());
  const std::optional<RecordingHead> head = co_await heading;
  auto fulfilling = orderFulfillment_.originalOrderFulfillmentEvents(
      scope, recordingRequestText(intent, "source_order_operation_key"), &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  // The journal may hold nothing beyond the source sequence and the earlier legs: with an upper
  // sequence of 40, leg 0 needs the head at 40 and leg 1 at 41. An unrelated entry in between
  // therefore blocks the leg. The payment, the intent and the signed-in staff must also name the
  // same person, and the shift must be the retained one.
  if (!head || !head->verified || head->sequence != intent.sourceSequenceUpper() + call->index ||
      payment.staffNo != intent.staffNo() || fiscal_.currentStaffNo() != intent.staffNo() ||
      payment.shiftNo != intent.shiftNo() || !events.empty()) {
    failRecording(kRecordingT0Changed);
  }

  const RecordingJson facts =
      prepaidAdjustmentRefundFacts(intent, call->source, call->projection, call->request);
  const LocalFiscalCommand note =
      recordingCreditNote(call->source, call->projection, intent.refundIdentityAt(call->index));
  // Bill and facts are captured as copies, so the commit body works with exactly what was proven
  // above.
  LocalFiscalBusinessTransaction::FiscalCommitBody participant =
      [this, call, kept = *bill, facts](PosTransaction& joined, LocalBusinessAuthority& authority) {
        return refundLegParticipant(joined, authority, call, kept, facts);
      };
  // The credit note and the refund fact belong to one commit: the participant runs as its body,
  // under the payment.refund permission. The outcome is not taken from the commit but read back
  // from the journal.
  auto committing = fiscal_.businessTransaction().commit(
      scope, note, QSet<QString>{QStringLiteral("payment.refund")}, participant, &transaction);
  co_await committing;

  // Looks the entry up by the same key, type and fingerprint that a replay would use, so a write
  // that a later replay could not find fails here, within the same transaction.
  auto recovering = recover(scope, call->operationKey, QStringLiteral("refund.cash"),
                            call->requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> entry = co_await recovering;
  if (!entry) failRecording("Adjustment refund entry missing after its write");
  auto verifying =
      verifyPrepaidConsumptionAdjustmentRefund(scope, *entry, std::nullopt, &transaction);
  const POSBusinessRefund written = co_await verifying;
  auto delivering = cashDeliveryRecovery_.initialiseCashDelivery(scope, *entry, &transaction);
  co_await delivering;
  auto queuing = localCashRefund_.enqueueOriginalCashRefund(scope, call->operationKey, transaction);
  co_await queuing;
  cashRefundSynchronization_.currentCashRefund(scope, call->isCurrent);
  co_return written;
}

// Runs inside the fiscal commit, where the authority and with it the actual time T1 exist for the
// first time. Only what depends on that moment is proven here; the refund number it returns is the
// result of the commit body.
QCoro::Task<QString> OriginalPrepaidConsumptionAdjustmentRefunds::refundLegParticipant(
    PosTransaction& transaction, LocalBusinessAuthority& authority,
    std::shared_ptr<const LegCall> call, OriginalCashPrepaymentRefundBill bill,
    nlohmann::ordered_json facts) {
  const LocalFiscalScope& scope = call->scope;
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = call->intent;
  auto guarding = legBarrier(transaction, call);
  co_await guarding;
  auto heading = recordingHead(*database_, &transaction, scope.scopeKey());
  const std::optional<RecordingHead> head = co_await heading;
  // The head is read again because awaits lie between the first check and this point. T1 is
  // compared with T0 in microseconds, and an equal instant is accepted.
  if (!head || head->sequence != intent.sourceSequenceUpper() + call->index ||
      authority.occurredAt.microsecondsSinceEpoch() <
          recordingT0(intent).microsecondsSinceEpoch()) {
    failRecording("Exact refund sequence and actual T1 time required");
  }
  // Leg 0 has no predecessor, and protocol versions other than 2 do not have this sequence of
  // legs.
  if (intent.protocolVersion() == 2 && call->index > 0) {
    auto delivering =
        prepaidAdjustmentDeliveredRefund(scope, intent, call->index - 1, &transaction);
    const OriginalPrepaidAdjustmentRefundMember previous = co_await delivering;
    // Compared in milliseconds because the delivery action stores its time in that unit. If the
    // previous delivery was confirmed at 1000, a leg at 1000 passes and one at 999 fails, which
    // keeps the refunds in the order in which the cash left.
    if (occurrenceMillis(authority.occurredAt) < previous.action.updatedAtMillis()) {
      failRecording("New multi refund precedes confirmed previous cash delivery");
    }
  }
  // Lets the saving routine repeat the barrier itself with the transaction it is working in; the
  // captured call keeps scope and permission check alive until then.
  const std::function<QCoro::Task<void>(PosTransaction&)> guard =
      [this, call](PosTransaction& joined) { return legBarrier(joined, call); };
  auto saving = cashPrepaymentRefunds_.saveOriginalCashPrepaymentRefundFact(
      *database_, transaction, authority, bill, std::move(facts), call->requestFingerprint, guard,
      call->operationKey, call->projection, call->request, scope, call->source);
  QString refundNo = co_await saving;
  co_return refundNo;
}

}  // namespace pos
