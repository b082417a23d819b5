// The refund legs of an adjustment carry the whole retained intent in their facts, so a leg read
// back proves which intent it belongs to; their amounts come only from the plan the core gives
// again for that intent.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using LegJson = nlohmann::ordered_json;

constexpr qint64 kLegPlanBudget = 4194304;
constexpr qint64 kLegRefundBudget = 262144;
// Sixteen request members and the eight that prepaidAdjustmentRefundFacts adds, 16 + 8 = 24. A
// member added to either without raising this makes prepaidAdjustmentRefundEnvelope refuse newly
// written legs, and raising it refuses legs already journalled with 24.
constexpr size_t kLegFactCount = 24;

[[noreturn]] void failLeg(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// The fingerprint of the decoded intent text, as both the request and the marker record it.
QString intentDigest(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  return fiscalSnapshotFingerprint(readFiscalJson(intent.intentJson()),
                                   kOriginalPrepaidAdjustmentIntentBudget);
}

LegJson planEntry(const FiscalPrepaidConsumptionAdjustmentPlan& plan, qint64 index) {
  const LegJson refunds = plan.refunds();
  // Checked here so that a wrong index is a PosArgumentError and not the JSON library's own
  // exception: with two refunds 0 and 1 pass, while -1 and 2 throw.
  if (index < 0 || static_cast<size_t>(index) >= refunds.size()) {
    throw PosArgumentError(QStringLiteral("Adjustment refund index outside the plan"));
  }
  return refunds.at(static_cast<size_t>(index));
}

}  // namespace

LegJson OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundRequest(
    const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const FiscalCashPrepaymentRefundProjection& projection, qint64 index) {
  const LegJson identity = intent.refundIdentityAt(index);
  const LegJson advance = intent.advanceForRefund(index);
  const LegJson request = intent.request();
  const LegJson legPlan = projection.plan();
  LegJson leg = LegJson::object();
  leg["refund_no"] = identity.at("refund_no");
  leg["payment_no"] = advance.at("payment").at("payment_no");
  leg["shift_no"] = request.at("shift_no");
  // Each leg expects the bill one version beyond the leg before it: with an expected bill version
  // of 7, leg 0 asks for 7 and leg 1 for 8.
  leg["expected_version"] = index + intent.expectedBillVersion();
  leg["meal_amount_minor"] =
      LocalBusinessFrame::money(originalMember(legPlan, "meal_amount_minor"));
  leg["tip_amount_minor"] = 0;
  leg["fiscal_operation_key"] = identity.at("fiscal_operation_key");
  leg["currency"] = "EUR";
  leg["source"] = "local_cash";
  leg["reason"] = request.at("reason");
  leg["refund_kind"] = "advance_consumption_adjustment";
  leg["source_content_sha256"] = request.at("expected_content_sha256");
  leg["adjustment_operation_key"] = request.at("adjustment_operation_key");
  leg["adjustment_source_fingerprint"] = fiscalUtf8(intent.plan().sourceFingerprint());
  leg["refund_index"] = index;
  leg["intent_payload_sha256"] = fiscalUtf8(intentDigest(intent));
  return leg;
}

LegJson OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundFacts(
    const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const OriginalCashPrepaymentRefundSource& source,
    const FiscalCashPrepaymentRefundProjection& projection, const LegJson& request) {
  const LegJson values = intent.request();
  // Starts from the whole request, so its members come first and unchanged. A new member here must
  // not reuse a request name, or it would overwrite that value and leave the count short of
  // kLegFactCount.
  LegJson facts = request;
  facts["amount_minor"] = projection.amountMinor();
  facts["payment_operation_key"] = fiscalUtf8(source.operation().operationKey);
  facts["original_fiscal_operation_key"] = fiscalUtf8(source.payment().fiscalOperationKey);
  facts["order_no"] = values.at("order_no");
  facts["bill_no"] = values.at("bill_no");
  facts["original_shift_no"] = fiscalUtf8(source.payment().shiftNo);
  facts["plan"] = projection.plan();
  // The digest is copied from the request rather than computed again, so both places hold one
  // value. The intent text goes in as well, which keeps the intent readable from the journal row
  // itself.
  facts["consumption_adjustment_refund"] =
      LegJson{{"version", 1},
              {"intent_json", fiscalUtf8(intent.intentJson())},
              {"intent_payload_sha256", request.at("intent_payload_sha256")}};
  return facts;
}

OriginalPrepaidAdjustmentRefundEnvelope
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundEnvelope(
    const POSBusinessOperation& operation) {
  LegJson payload = originalOperationBody(operation);
  const LegJson& facts = originalMember(payload, "facts");
  // The exact count refuses a missing member as well as an unknown extra one, so 23 and 25 members
  // both fail.
  if (!facts.is_object() || facts.size() != kLegFactCount ||
      !isOriginalTextValue(originalMember(facts, "refund_kind"),
                           QStringLiteral("advance_consumption_adjustment")) ||
      !originalMember(facts, "consumption_adjustment_refund").is_object()) {
    failLeg("Exact signed24 consumption reduction refund required");
  }
  const LegJson& marker = facts.at("consumption_adjustment_refund");
  // With exactly three members, two named here and a version that must be the integer 1, no fourth
  // can slip in. The text and digest only have to exist; prepaidAdjustmentRefundIndex compares
  // their values.
  if (marker.size() != 3 || !marker.contains("intent_json") ||
      !marker.contains("intent_payload_sha256") ||
      !isOriginalInteger(originalMember(marker, "version"), 1, 1)) {
    failLeg("Exact original refund intent marker required");
  }
  // facts and marker are references into payload, so both are copied before payload is moved into
  // the result.
  LegJson keptFacts = facts;
  LegJson keptMarker = marker;
  return {std::move(payload), std::move(keptFacts), std::move(keptMarker)};
}

qint64 OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundIndex(
    const OriginalPrepaidAdjustmentRefundEnvelope& envelope,
    const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent>& expectedIntent) {
  // The marker must hold this intent's own text and digest. When expectedIntent is given, its
  // whole encoding must match too.
  if (!isOriginalTextValue(originalMember(envelope.marker, "intent_json"), intent.intentJson()) ||
      !isOriginalTextValue(originalMember(envelope.marker, "intent_payload_sha256"),
                           intentDigest(intent)) ||
      (expectedIntent && expectedIntent->encode() != intent.encode())) {
    failLeg("Original refund lost its unchanged retained T0");
  }
  const qint64 commands = static_cast<qint64>(intent.refundIdentities().size());
  // Version 1 allows only index 0. Otherwise the last command is the bound: two refund identities
  // give 0 to 1, and none gives -1, a range no index meets.
  const qint64 upper = intent.protocolVersion() == 1 ? 0 : commands - 1;
  const LegJson& index = originalMember(envelope.facts, "refund_index");
  // The second test matters for version 1, where upper stays 0 even with no refund identity; index
  // 0 is then refused because 0 >= 0. It reads the number only after the integer test has passed.
  if (!isOriginalInteger(index, 0, upper) || index.get<qint64>() >= commands) {
    failLeg("Exact recorded refund index required");
  }
  return index.get<qint64>();
}

QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentActualPlan(
    OriginalPrepaidConsumptionAdjustmentIntent intent) {
  // Only the snapshot is handed over, not the retained plan, so the comparison below sets two
  // separately obtained plans against each other.
  auto preparing = fiscalWalkPrepaidConsumptionAdjustment(*fiscal_.core(), intent.snapshot());
  FiscalPrepaidConsumptionAdjustmentPlan plan = co_await preparing;
  // Both texts are decoded and written canonically under one limit, so spelling differences such
  // as spacing do not count but a changed value does.
  if (fiscalCanonicalJson(readFiscalJson(plan.encoded()), kLegPlanBudget) !=
      fiscalCanonicalJson(readFiscalJson(intent.plan().encoded()), kLegPlanBudget)) {
    failLeg("Retained original T0 is not the sole authenticated plan");
  }
  co_return plan;
}

FiscalCashPrepaymentRefundProjection
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentProjectionFromActualPlan(
    const LocalFiscalScope& scope, const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan, qint64 index) {
  const LegJson advance = intent.advanceForRefund(index);
  const LegJson entry = planEntry(plan, index);
  const LegJson& legPlan = originalMember(entry, "plan");
  if (!legPlan.is_object()) {
    throw PosFormatError(QStringLiteral("Exact adjustment projection required"));
  }
  const LegJson projection{{"version", 1},
                           {"source_fingerprint", fiscalUtf8(plan.sourceFingerprint())},
                           {"plan", legPlan}};
  const LegJson& payment = advance.at("payment");
  LegJson refund = LegJson::object();
  refund["version"] = 1;
  refund["currency"] = "EUR";
  refund["payment"] = payment;
  refund["original_document"] = advance.at("original_document");
  refund["original_invoice"] = advance.at("original_invoice");
  refund["original_tax_summaries"] = advance.at("original_tax_summaries");
  // The earlier refunds are picked by this advance's payment number, so refunds of another advance
  // do not enter this leg's snapshot.
  refund["previous"] = intent.snapshot().priorRefundFactsForPayment(
      fiscalText(payment.at("payment_no").get<std::string>()));
  // Taken from the same plan entry as the projection, so snapshot and projection state one meal
  // amount.
  refund["meal_amount_minor"] = legPlan.at("meal_amount_minor");
  refund["tip_amount_minor"] = 0;
  const FiscalCashPrepaymentRefundSnapshot snapshot(scope.environment(), kLegRefundBudget, refund);
  return FiscalCashPrepaymentRefundProjection::fromCore(
      fiscalCanonicalJson(projection, kLegRefundBudget), snapshot);
}

QCoro::Task<FiscalCashPrepaymentRefundProjection>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentExactRefundPlan(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index) {
  // The plan is confirmed against the retained one first; a mismatch throws before any leg is
  // derived from it.
  auto planning = prepaidAdjustmentActualPlan(intent);
  const FiscalPrepaidConsumptionAdjustmentPlan plan = co_await planning;
  co_return prepaidAdjustmentProjectionFromActualPlan(scope, intent, plan, index);
}

}  // namespace pos
