// The retained intent of a prepaid consumption adjustment, planned by the core double over its
// own order fixture or over a journal's order, and its control row as a test peer writes it into
// a journal's file, for the business tests that read it back.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_preparation_world.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/test_function.h"

namespace pos::test {

// 2025-01-01T10:05:00Z, the instant of the fixture's reduction, in whole seconds.
inline constexpr qint64 kRetainedAdjustmentSeconds = 1735725900;

// The order an adjustment reduces: its chain as the core replays it, its content digest before
// the reduction and the numbers its creation carries.
struct AdjustedOrder {
  Json chain;
  QString digest;
  std::string createKey;
  std::string orderNo;
  std::string billNo;
  std::string shiftNo;
};

// The stored intent of a reduction of one paella of `order`, planned by a core double, with
// `refunds` cash refunds; under `version` 2 several advances are refunded. `occurredAtUtc` moves
// the reduction within its second. The grant is the chain's first authority's. `refundBeyondNeed`
// more is planned back than the void takes off, which leaves the final a remainder.
inline OriginalPrepaidConsumptionAdjustmentIntent retainedAdjustmentIntentOf(
    const AdjustedOrder& order, const LocalFiscalScope& scope, int refunds, int version = 1,
    const Json& advances = Json::array({adjustmentFullAdvance()}), qint64 sequenceUpper = 41,
    const char* occurredAtUtc = nullptr,
    const FiscalDoubleOrderPlanner& planner = plannedFiscalDoubleOrderMutation,
    qint64 refundBeyondNeed = 0) {
  FiscalCoreDouble core;
  core.orderMutationPlanner = planner;
  core.adjustmentRefundBeyondNeed = refundBeyondNeed;
  Json voidCommand{
      {"version", 1},
      {"operation_key", adjustmentUlid('A', 1)},
      {"operation_type", "order.void_item"},
      {"authority_index", 1},
      {"occurred_at_utc", occurredAtUtc ? occurredAtUtc : "2025-01-01T10:05:00Z"},
      {"expected_revision", 1},
      {"expected_content_sha256", fiscalUtf8(order.digest)},
      {"void_lines",
       Json::array(
           {Json{{"source_operation_key", order.createKey}, {"line_key", "L1"}, {"quantity", 1}}})},
      {"reason", "Guest request"}};
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot(
      advances, Json{{"chain", order.chain}, {"command", voidCommand}});
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      awaitTask(core.preparePrepaidConsumptionAdjustment(snapshot));
  const std::string snapshotJson = fiscalUtf8(snapshot.encode());
  const Json planValues = readFiscalJson(plan.encoded());
  // Each advance and each earlier refund moved the bill one version on.
  std::size_t billSteps = advances.size();
  for (const Json& advance : advances) billSteps += advance.value("refunds", Json::array()).size();
  Json commands = Json::array();
  for (int i = 1; i <= refunds; ++i) {
    commands.push_back(Json{{"operation_key", adjustmentUlid('K', i)},
                            {"refund_no", adjustmentUlid('N', i)},
                            {"fiscal_operation_key", adjustmentUlid('F', i)}});
  }
  const Json request{{"version", version},
                     {"adjustment_operation_key", adjustmentUlid('A', 1)},
                     {"source_order_operation_key", order.createKey},
                     {"order_no", order.orderNo},
                     {"bill_no", order.billNo},
                     {"shift_no", order.shiftNo},
                     {"source_sequence_upper", sequenceUpper},
                     {"expected_order_version", 1},
                     {"expected_bill_version", 1 + billSteps},
                     {"expected_content_revision", 1},
                     {"expected_content_sha256", fiscalUtf8(order.digest)},
                     {"void_lines", voidCommand.at("void_lines")},
                     {"reason", voidCommand.at("reason")},
                     {"refund_commands", commands},
                     {"source_fingerprint", fiscalUtf8(fiscalSha256Hex(snapshotJson))}};
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(scope.toJson()))},
                     {"type", "order.prepaid_consumption_adjustment"},
                     {"request", request}};
  const Json& grant = order.chain.at("authorities").at(0).at("grant");
  const Json& expected = grant.at("expected");
  const Json intent{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", expected.at("staff_no")},
      {"occurred_at_utc", voidCommand.at("occurred_at_utc")},
      {"authorization_fingerprint", planValues.at("mutation").at("authorization_fingerprint")},
      {"offline_authorization",
       {{"envelope", grant.at("envelope")},
        {"nonce", expected.at("request_nonce")},
        {"staff_no", expected.at("staff_no")}}},
      {"request_json", fiscalCanonicalJsonUtf8(request, 8388608)},
      {"request_fingerprint", fiscalUtf8(fiscalSnapshotFingerprint(control))}};
  const Json outer{{"version", 1},
                   {"intent_json", fiscalCanonicalJsonUtf8(intent, 8388608)},
                   {"snapshot_json", snapshotJson},
                   {"plan_json", fiscalUtf8(plan.encoded())}};
  return OriginalPrepaidConsumptionAdjustmentIntent::fromJson(outer, scope);
}

// The same over the core double's own order fixture (one paella of EUR 29.00 taken back).
inline OriginalPrepaidConsumptionAdjustmentIntent retainedAdjustmentIntent(
    const LocalFiscalScope& scope, int refunds, int version = 1,
    const Json& advances = Json::array({adjustmentFullAdvance()}), qint64 sequenceUpper = 41,
    const char* occurredAtUtc = nullptr) {
  const AdjustmentFixture fixture;
  return retainedAdjustmentIntentOf(
      {fixture.chain, fixture.created, kOrdersCreateKey, "O-1", "B-1", "S-1"}, scope, refunds,
      version, advances, sequenceUpper, occurredAtUtc);
}

// The same over a journal's own order, at its revision `order.revision`.
inline OriginalPrepaidConsumptionAdjustmentIntent retainedAdjustmentIntent(
    const MutationOrder& order, const LocalFiscalScope& scope, int refunds, int version = 1,
    const Json& advances = Json::array({adjustmentFullAdvance()}), qint64 sequenceUpper = 41,
    const FiscalDoubleOrderPlanner& planner = plannedFiscalDoubleOrderMutation,
    qint64 refundBeyondNeed = 0) {
  return retainedAdjustmentIntentOf(
      {order.chain, order.digest, order.createKey, order.orderNo, order.billNo, order.shiftNo},
      scope, refunds, version, advances, sequenceUpper, nullptr, planner, refundBeyondNeed);
}

// A leg's advance as the cash side proves it, with the row values the leg's facts copy.
inline OriginalCashPrepaymentRefundSource adjustmentLegSource() {
  POSBusinessPayment payment;
  payment.paymentNo = QStringLiteral("P-1");
  payment.shiftNo = QStringLiteral("S-0");
  payment.fiscalOperationKey = QStringLiteral("01JAQZ0000000000000000PAY1");
  POSBusinessOperation operation;
  operation.operationKey = QStringLiteral("op-pay-P-1");
  return OriginalCashPrepaymentRefundSource(payment, operation, POSFiscalRecord{}, Json::object(),
                                            QString(), QString());
}

// An adjustment's control row as a test peer writes it: by default what the preparation writes
// (open, untouched, every time the intent's second), and whatever a case changes.
struct AdjustmentControlRow {
  QString queueType = QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl);
  QString status = QStringLiteral("uncertain");
  std::optional<QString> payload;  // none: the intent's canonical text
  QString entityId;                // empty: the scope's fingerprint and the intent's order number
  qint64 attempts = 0;
  QString lastError;
  qint64 createdAt = kRetainedAdjustmentSeconds;
  qint64 updatedAt = kRetainedAdjustmentSeconds;
};

inline void writeAdjustmentControl(BusinessJournalFixture& f, const LocalFiscalScope& scope,
                                   const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                                   const AdjustmentControlRow& row = {}) {
  f.world().sql(QStringLiteral(
                    "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                    "entity_type, entity_id, payload_json, attempts, last_error, available_at, "
                    "created_at, updated_at) VALUES (?, ?, ?, 'local_order', ?, ?, ?, ?, ?, ?, ?)"),
                {row.queueType, row.status,
                 OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
                     scope, intent.operationKey()),
                 row.entityId.isEmpty() ? scope.scopeKey() + QLatin1Char(':') + intent.orderNo()
                                        : row.entityId,
                 row.payload.value_or(intent.encode()), row.attempts, row.lastError, row.createdAt,
                 row.createdAt, row.updatedAt});
}

// A journal's order of one paella and a water paid in full by two cash advances, and the intent of
// voiding the paella planned over those advances as their signed records stand. The core names
// the line the void leaves as the native core does.
struct AdvanceSourcesWorld {
  BusinessJournalFixture f{
      [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); }};
  MutationOrder order;
  qint64 upper = 0;

  // Two advances by default; one pays the whole order. `scope` none: the fixture's.
  explicit AdvanceSourcesWorld(int count = 2,
                               const std::optional<LocalFiscalScope>& scope = std::nullopt)
      : AdvanceSourcesWorld(count == 1 ? std::vector<qint64>{1650} : std::vector<qint64>{1000, 650},
                            0, false, scope) {}
  // Advances of `amounts` in order, the last with a tip of `lastTip` (the grant then enables
  // cash tips); with `delivery` the order is one of the delivery menu, its paella and its bread
  // delivered for the fee.
  explicit AdvanceSourcesWorld(const std::vector<qint64>& amounts, qint64 lastTip = 0,
                               bool delivery = false,
                               const std::optional<LocalFiscalScope>& scope = std::nullopt)
      : f(
            [lastTip](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = advanceIssuerAddress();
              if (lastTip > 0) grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
            },
            scope, delivery ? adjustmentDeliveryContext() : stockContext(),
            delivery ? std::optional<Json>(adjustmentDeliveryMenu()) : std::nullopt) {
    f.world().core->orderMutationPlanner = keptLineFiscalDoubleOrderMutation;
    f.openShift();
    JournalOrderShape orderShape = delivery ? adjustmentDeliveryShape() : JournalOrderShape{};
    orderShape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
    order = f.createOrder(orderShape);
    for (std::size_t n = 1; n <= amounts.size(); ++n) {
      upper = collect(static_cast<int>(n), amounts[n - 1], n == amounts.size() ? lastTip : 0);
    }
    snapshot = advances();
  }
  // The advance collected; its journal row's sequence.
  qint64 collect(int number, qint64 amount, qint64 tip = 0) {
    const std::string digit = std::to_string(number);
    JournalAdvance a;
    a.paymentNo = "01JAQZ0000000000000000PAY" + digit;
    a.fiscalKey = "01JAQZ0000000000000000ADV" + digit;
    a.key = "op-advance-" + digit;
    a.amountMinor = amount;
    a.tipMinor = tip;
    f.collectCashPrepayment(order, a);
    return f.row(QString::fromStdString(a.key)).operationSequence;
  }
  // Each collected advance as an intent's snapshot holds it.
  Json advances() {
    LocalBusinessRepository business = f.business();
    const FiscalOriginalOrderContent content =
        awaitTask(business.orderMutations().readOriginalOrderContent(
            f.scope(), QString::fromStdString(order.createKey)));
    const FiscalOriginalOrderPrepaymentSource source =
        awaitTask(f.world().core->prepareOriginalOrderPrepaymentSource(content.chain()));
    Json taxLines = Json::array();
    for (const FiscalPrepaymentTaxLine& line : source.sourceLines()) {
      taxLines.push_back(line.toJson());
    }
    Json all = Json::array();
    for (const POSBusinessPayment& payment :
         f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE order_no = ? ORDER BY rowid"),
                                      {QString::fromStdString(order.orderNo)})) {
      const POSFiscalRecord record =
          awaitTask(f.fiscal().records().verifyOriginal(f.scope(), payment.fiscalOperationKey));
      const Json signed_ = readFiscalJson(record.snapshotJson);
      all.push_back(Json{
          {"payment",
           {{"payment_no", fiscalUtf8(payment.paymentNo)},
            {"currency", "EUR"},
            {"amount_minor", payment.amountMinor},
            {"tip_amount_minor", payment.tipMinor}}},
          {"original_document",
           FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(signed_.at("document"))},
          {"original_invoice", signed_.at("invoice_snapshot")},
          {"original_tax_summaries", signed_.at("tax_summaries")},
          {"original_tax_lines", taxLines},
          {"refunds", Json::array()}});
    }
    return all;
  }
  // `mealMinor` of the first advance refunded and its cash handed over after the advances, the
  // intent's bound moved past it and the refund retained as a preparation finds it; the intent
  // then gives 1.00 more back than the void takes off, as a legacy intent after a refund must.
  void refundBeforeIntent(qint64 mealMinor) {
    beyondNeed = 100;
    const std::string paymentNo = "01JAQZ0000000000000000PAY1";
    refundFinalAdvance(f, 0, paymentNo, mealMinor, 0);
    upper = f.row(QStringLiteral("op-advance-refund-0")).operationSequence;
    LocalBusinessRepository business = f.business();
    const OriginalCashPrepaymentRefundSource source =
        awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundSource(
            f.scope(), fiscalText(paymentNo)));
    snapshot[0]["refunds"] =
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentPriorCashRefunds(
            f.scope(), source, fiscalText(adjustmentUlid('K', 1)), std::nullopt,
            FiscalInstant::utc(kRetainedAdjustmentSeconds * 1000000), upper, {}));
  }
  // The advances the intent retains, as a case edits them.
  Json snapshot;
  qint64 beyondNeed = 0;
  OriginalPrepaidConsumptionAdjustmentIntent intent(int version = 2) const {
    return retainedAdjustmentIntent(order, f.scope(), version, version, snapshot, upper,
                                    keptLineFiscalDoubleOrderMutation, beyondNeed);
  }
  // The payment numbers of the sources in order, or the failure; the read writes nothing.
  QString sources(const OriginalPrepaidConsumptionAdjustmentIntent& of) {
    QString numbers;
    const QString before = f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      const std::vector<OriginalCashPrepaymentRefundSource> read =
          awaitTask(business.readers().prepaidAdjustmentOriginalCashSources(business, f.scope(), of,
                                                                            nullptr));
      for (const OriginalCashPrepaymentRefundSource& source : read) {
        numbers += source.payment().paymentNo + u' ';
      }
    });
    EXPECT_EQ(f.contents(), before);
    return outcome == QLatin1String("ok") ? numbers.trimmed() : outcome;
  }
};

inline constexpr qint64 kDeliveredT0Millis = kRetainedAdjustmentSeconds * 1000;
inline constexpr const char* kDeliveredAttempt = "pos-cash-delivery-attempt1";

// The journal order's advances, the intent of voiding its paella with its control row, the
// fiscal clock moved past the intent; legs follow as a test records them, each written as its
// registration writes it and handed over through the delivery steps.
struct AdjustmentLegsWorld : AdvanceSourcesWorld {
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  OriginalPrepaidConsumptionAdjustmentIntent t0;

  explicit AdjustmentLegsWorld(int version = 2,
                               const std::optional<LocalFiscalScope>& scope = std::nullopt)
      : AdvanceSourcesWorld(version, scope), t0(intent(version)) {
    writeAdjustmentControl(f, f.scope(), t0);
    f.trustAt(kDeliveredT0Millis + 1000);
  }
  LocalBusinessRepository business() { return f.business(readers); }
  // Leg `index`: one advance's recorded by the product's registration; two advances' (whose
  // registration needs the offline adjustment protocol admitted) and a credit note a case edits
  // written by the journal fixture as the registration writes them.
  POSBusinessOperation leg(qint64 index, const std::function<void(Json&, Json&)>& note = {}) {
    if (note || t0.protocolVersion() == 2) return f.recordAdjustmentLeg(t0, index, note);
    LocalBusinessRepository repository = business();
    awaitTask(repository.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
        f.scope(), t0.operationKey(), [] { return true; }, onlineScope(), index));
    const POSBusinessOperation row =
        f.row(fiscalText(t0.refundIdentityAt(index).at("operation_key").get<std::string>()));
    f.orders.adopt(row);
    return row;
  }
  OriginalBusinessOnlineScope onlineScope() const {
    return OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                       f.scope().serverOrigin(), 11, 22);
  }
  // The leg's cash handed over: started and, unless only `started`, confirmed.
  void deliver(const POSBusinessOperation& leg, bool started = false) {
    OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
    const OriginalCashDeliverySource source =
        OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), leg);
    awaitTask(journal.start(source, "S001", kDeliveredAttempt, 1, leg.occurredAtMillis + 1000));
    if (!started) {
      awaitTask(journal.confirm(source, "S001", kDeliveredAttempt, 2, leg.occurredAtMillis + 2000));
    }
  }
  // Both legs recorded and handed over, each after the one before.
  std::vector<POSBusinessOperation> deliveredLegs() {
    std::vector<POSBusinessOperation> legs;
    for (qint64 i = 0; i < static_cast<qint64>(t0.refundIdentities().size()); ++i) {
      legs.push_back(leg(i));
      deliver(legs.back());
      f.trustAt(legs.back().occurredAtMillis + 5000);
    }
    return legs;
  }
};

}  // namespace pos::test
