// The advances an adjustment refunds, found again exactly as its intent saw them at T0: the same
// cash payments and journal rows, the same signed advance invoices, the same order content and
// the same earlier plain refunds, each of those handed over before T0. Reads only.
#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using SourceJson = nlohmann::ordered_json;

// Limits the signed parts of one advance: document, invoice, tax summaries and tax lines.
constexpr qint64 kAdjustmentSignedBudget = 262144;
// Limits the larger texts: whole order states and the rebuilt list of earlier refunds.
constexpr qint64 kAdjustmentStateBudget = 4194304;
// The highest sequence accepted as the end of the T0 prefix. The code goes on to use that sequence
// plus one, so this bound is tested before the addition.
constexpr qint64 kAdjustmentSequenceUpper = 9007199254740990;

[[noreturn]] void failAdjustmentSource(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Returned by value, because the parsed snapshot is a temporary that does not outlive the call.
SourceJson adjustmentSnapshotAdvances(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  return originalMember(readFiscalJson(intent.snapshot().encode()), "advances");
}

// The intent's instant; one written with an offset is no UTC instant here.
FiscalInstant adjustmentIntentInstant(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  const QString text = originalText(originalMember(intent.intent(), "occurred_at_utc"));
  const std::optional<FiscalInstant> read = readFiscalZonedInstant(text);
  // Unreadable text is refused here. Text that reads well but lacks the Z still gets through as a
  // local instant, and prepaidAdjustmentPriorCashRefunds refuses that one by its UTC test.
  if (!read) failAdjustmentSource("One bounded original B06 prefix required");
  if (!text.endsWith(QLatin1Char('Z'))) {
    return FiscalInstant::local(read->microsecondsSinceEpoch());
  }
  return *read;
}

// Milliseconds of an instant, floored toward the past.
qint64 adjustmentFloorMillis(const FiscalInstant& instant) {
  // Integer division truncates toward zero, so negative values with a remainder need one more step
  // down: -1500 microseconds give -1 and then -2, while 1500 gives 1.
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Both sides as canonical JSON within `budget`, compared.
bool sameAdjustmentCanonical(const SourceJson& one, const SourceJson& other, qint64 budget) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// Puts the tax lines derived from the order into the JSON form that the intent's snapshot keeps,
// so that the two can be compared.
SourceJson adjustmentTaxLineMaps(const FiscalOriginalOrderPrepaymentSource& source) {
  SourceJson lines = SourceJson::array();
  for (const FiscalPrepaymentTaxLine& line : source.sourceLines()) lines.push_back(line.toJson());
  return lines;
}

// The order state JSON of a content and of a plan's source, compared.
bool sameAdjustmentState(const FiscalOriginalOrderMutationState& one,
                         const FiscalOriginalOrderMutationState& other) {
  return sameAdjustmentCanonical(one.values(), other.values(), kAdjustmentStateBudget);
}

}  // namespace

// Answers for one refund leg. A version 1 intent has a single leg, so index 0 alone is accepted.
// Otherwise all sources are proven together and the one belonging to the leg is picked out, which
// means a fault in the other advance refuses this leg as well.
QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentOriginalCashSource(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 refundIndex,
    PosTransaction* transaction) {
  if (intent.protocolVersion() == 1) {
    if (refundIndex != 0) failAdjustmentSource("Legacy adjustment is single-only");
    auto legacy =
        prepaidAdjustmentLegacyOriginalCashSource(std::move(scope), std::move(intent), transaction);
    OriginalCashPrepaymentRefundSource source = co_await legacy;
    co_return source;
  }
  // Kept as a local value, because the two references below point into it and are still used after
  // the await.
  const SourceJson advance = intent.advanceForRefund(refundIndex);
  const SourceJson& paymentNo = originalMember(originalMember(advance, "payment"), "payment_no");
  const SourceJson& documentNo =
      originalMember(originalMember(advance, "original_document"), "fiscal_document_no");
  auto reading = prepaidAdjustmentOriginalCashSources(std::move(scope), intent, transaction);
  const std::vector<OriginalCashPrepaymentRefundSource> sources = co_await reading;
  const OriginalCashPrepaymentRefundSource* found = nullptr;
  int matches = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    // Payment number and signed document number must both agree. A payment that matches but is
    // tied to another invoice is not taken as the source.
    if (isOriginalTextValue(paymentNo, source.payment().paymentNo) &&
        isOriginalTextValue(documentNo, source.record().operationKey)) {
      found = &source;
      ++matches;
    }
  }
  // Zero matches and two matches are both refused, since neither identifies one advance.
  if (matches != 1) failAdjustmentSource("Exact current refund leg missing");
  // Copied out, because the pointer refers to an element of the local vector.
  OriginalCashPrepaymentRefundSource source = *found;
  co_return source;
}

// The list form for both protocols: a version 1 intent gives a list of one, and any other goes
// through the reading for several advances.
QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentOriginalCashSources(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  if (intent.protocolVersion() == 1) {
    auto legacy =
        prepaidAdjustmentLegacyOriginalCashSource(std::move(scope), std::move(intent), transaction);
    OriginalCashPrepaymentRefundSource source = co_await legacy;
    co_return std::vector<OriginalCashPrepaymentRefundSource>{std::move(source)};
  }
  // Whether the caller brought a transaction has to be recorded here. Inside the body there is a
  // transaction in either case, so the difference would no longer be visible.
  std::function<QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>>(PosTransaction&)>
      body = [this, scope, intent, inside = transaction != nullptr](PosTransaction& joined) {
        return prepaidAdjustmentMultiSourcesIn(joined, scope, intent, inside);
      };
  auto reading = database_->transaction(transaction, std::move(body));
  std::vector<OriginalCashPrepaymentRefundSource> sources = co_await reading;
  co_return sources;
}

QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentLegacyOriginalCashSource(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  // The same capture of the caller's transaction state as in the list form, because
  // prepaidAdjustmentT0Source chooses its lookup by it.
  std::function<QCoro::Task<OriginalCashPrepaymentRefundSource>(PosTransaction&)> body =
      [this, scope, intent, inside = transaction != nullptr](PosTransaction& joined) {
        return prepaidAdjustmentLegacySourceIn(joined, scope, intent, inside);
      };
  auto reading = database_->transaction(transaction, std::move(body));
  OriginalCashPrepaymentRefundSource source = co_await reading;
  co_return source;
}

// Replays the order up to the intent's last sequence and demands the state the intent was planned
// from. The caller supplies the error text, so the single and the multiple reading can be told
// apart when the order has changed.
QCoro::Task<OriginalPrepaidConsumptionAdjustmentRefunds::AdjustmentT0Source>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentT0Source(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside, const char* changed) {
  const SourceJson request = intent.request();
  const QString createKey = originalText(originalMember(request, "source_order_operation_key"));
  const qint64 through = intent.sourceSequenceUpper();
  // Inside the caller's transaction the located row; otherwise the row read whole, its content
  // too when the order has mutations.
  // The order is the intent's employee's, whoever proves the adjustment now.
  POSBusinessOperation operation;
  if (inside) {
    auto locating = orderSynchronization_.locateSourceOrderOperationOf(
        scope, createKey, intent.staffNo(), through, &transaction);
    const OriginalSourceOrderLocation location = co_await locating;
    operation = location.row;
  } else {
    auto reading = orderSynchronization_.sourceOrderOperationOf(scope, createKey, intent.staffNo(),
                                                                through, &transaction);
    operation = co_await reading;
  }
  // Bounded by the same sequence as the lookup, so refund legs and later changes do not enter the
  // comparison.
  auto replaying = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, operation, through, false, &transaction);
  FiscalOriginalOrderContent content = co_await replaying;
  const SourceJson& expectedRevision = originalMember(request, "expected_content_revision");
  // The type is tested separately because the JSON library treats 3 and 3.0 as equal numbers.
  // After that the revision, the digest and the full state each have to agree.
  if (!expectedRevision.is_number_integer() ||
      originalMember(content.state().values(), "revision") != expectedRevision ||
      !isOriginalTextValue(originalMember(request, "expected_content_sha256"),
                           content.state().contentDigest()) ||
      !sameAdjustmentState(content.state(), intent.plan().before().state())) {
    failAdjustmentSource(changed);
  }
  // The delivery rule is applied to the state before the reduction and to the planned state after
  // it, so a plan that would leave an unacceptable order is stopped before any advance is used.
  OriginalOrderFulfillment::requireOriginalDeliverySource(operation, content.state());
  OriginalOrderFulfillment::requireOriginalDeliverySource(operation, intent.plan().after().state());
  co_return AdjustmentT0Source{operation, std::move(content)};
}

// Turns one advance into a refund source. It loads the payment's operation, verifies the signed
// record, compares that record with what the intent retained, and verifies the authority behind
// the operation. The caller passes its own error text for a mismatch.
QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentAdvanceSource(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessPayment payment,
    QString operationKey, SourceJson advance, FiscalOriginalOrderPrepaymentSource prepayment,
    QString contentSha256, const char* differs) {
  auto locating = originalBusinessRow<POSBusinessOperation>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
      {scope.scopeKey(), operationKey});
  const POSBusinessOperation operation = co_await locating;
  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  SourceJson snapshot = readFiscalJson(record.snapshotJson);
  // The document is brought into its canonical form first, because the intent retained it in that
  // form. Comparing the raw snapshot member could report a difference of shape alone.
  const SourceJson document = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
      originalMember(snapshot, "document"));
  // The document, invoice and tax summaries come from the signed record, while the tax lines come
  // from the order's own chain. An advance must therefore agree with both origins.
  if (!sameAdjustmentCanonical(document, originalMember(advance, "original_document"),
                               kAdjustmentSignedBudget) ||
      !sameAdjustmentCanonical(originalMember(snapshot, "invoice_snapshot"),
                               originalMember(advance, "original_invoice"),
                               kAdjustmentSignedBudget) ||
      !sameAdjustmentCanonical(originalMember(snapshot, "tax_summaries"),
                               originalMember(advance, "original_tax_summaries"),
                               kAdjustmentSignedBudget) ||
      !sameAdjustmentCanonical(adjustmentTaxLineMaps(prepayment),
                               originalMember(advance, "original_tax_lines"),
                               kAdjustmentSignedBudget)) {
    failAdjustmentSource(differs);
  }
  // The verified grant supplies the authorization number that the finished source carries.
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // The snapshot is moved in at this point, after the last comparison that reads it.
  co_return OriginalCashPrepaymentRefundSource(payment, operation, record, std::move(snapshot),
                                               contentSha256,
                                               grant.authorization().authorizationNo());
}

// Proves the two advances of a version 2 intent as one set. It checks the shape of the plan,
// replays the order, loads the cash payments of the T0 prefix, and then walks advances, payments
// and operation keys side by side.
QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiSourcesIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside) {
  historyScope(scope);
  const SourceJson request = intent.request();
  const SourceJson advances = adjustmentSnapshotAdvances(intent);
  const SourceJson planAnswer = readFiscalJson(intent.plan().encoded());
  const SourceJson& beforeLines =
      originalMember(originalMember(originalMember(planAnswer, "before"), "invoice"), "lines");
  const SourceJson& afterLines =
      originalMember(originalMember(originalMember(planAnswer, "after"), "invoice"), "lines");
  // Begins as false when the advances are not a list. The range from 0 to 0 accepts a zero tip and
  // nothing else, so one tipped advance turns the result false for good.
  bool zeroTip = advances.is_array();
  for (const SourceJson& advance : advances) {
    zeroTip = zeroTip &&
              isOriginalInteger(
                  originalMember(originalMember(advance, "payment"), "tip_amount_minor"), 0, 0);
  }
  // The accepted shape is fixed: two advances, two refund commands, two invoice lines before the
  // reduction and one after it. The sizes are settled here, before anything is indexed.
  if (intent.protocolVersion() != 2 || advances.size() != 2 ||
      intent.refundIdentities().size() != 2 || !beforeLines.is_array() || beforeLines.size() != 2 ||
      !afterLines.is_array() || afterLines.size() != 1 || !zeroTip) {
    failAdjustmentSource("Two complete finite zero-tip multi sources required");
  }
  // Filled only when the plan has the shape with earlier refunds. The full sets of refund
  // operations and refund rows are then read once and shared by both advances; when it stays
  // empty, the check of earlier refunds in the loop is skipped.
  std::optional<OriginalPrepaidAdjustmentRefundSet> set;
  if (prepaidAdjustmentMultiPriorShape(readFiscalJson(intent.snapshot().encode()), planAnswer)) {
    auto partitioning = prepaidAdjustmentMultiRefundSet(scope, intent, &transaction);
    set = co_await partitioning;
  }
  auto sourcing = prepaidAdjustmentT0Source(transaction, scope, intent, inside,
                                            "Actual multi T0 source prefix changed");
  const AdjustmentT0Source t0 = co_await sourcing;
  auto preparing = fiscalWalkOrderPrepaymentSource(*fiscal_.core(), t0.content.chain());
  const FiscalOriginalOrderPrepaymentSource prepayment = co_await preparing;

  const qint64 through = intent.sourceSequenceUpper();
  const QString orderNo = intent.orderNo();
  // Takes the order's cash payments up to the T0 sequence. A payment recorded later does not
  // belong to what the intent saw.
  auto selecting = locatedOriginalOperationKeys(
      *database_, &transaction, scope.scopeKey(),
      OriginalOperationLookup{{QStringLiteral("payment.cash")},
                              QStringLiteral("order_no"),
                              orderNo,
                              kOriginalLookupBound,
                              QStringLiteral("operation_sequence <= ?"),
                              {through}});
  const std::vector<QString> selectors = co_await selecting;
  // The number must be exact: fewer keys mean that a retained advance has no payment, and more
  // mean a payment the intent did not count.
  if (selectors.size() != advances.size()) {
    failAdjustmentSource("Complete multi original advance prefix required");
  }
  auto historying = cashPrepayments_.cashPrepaymentHistoryFromSelectors(
      scope, t0.content, prepayment, selectors, through, &transaction);
  const OriginalCashPrepaymentHistory history = co_await historying;
  // The history is built from the same keys but tested again, because the loop below indexes it by
  // the position of the advance.
  if (history.payments.size() != advances.size()) {
    failAdjustmentSource("Actual multi original money set differs");
  }

  const SourceJson plans = intent.plan().refunds();
  const SourceJson identities = intent.refundIdentities();
  const FiscalInstant t0Instant = adjustmentIntentInstant(intent);
  const QString contentSha256 = t0.content.state().contentDigest();
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  // One index runs through the advances, the payments and the operation keys, so their order
  // matters as well as their number. Two payments in swapped order fail the payment number test
  // even though both exist.
  for (size_t k = 0; k < advances.size(); ++k) {
    const SourceJson& advance = advances.at(k);
    const POSBusinessPayment& payment = history.payments.at(k);
    if (!isOriginalTextValue(originalMember(originalMember(advance, "payment"), "payment_no"),
                             payment.paymentNo) ||
        payment.tipMinor != 0 || payment.orderNo != orderNo || payment.billNo != intent.billNo() ||
        payment.staffNo != intent.staffNo() || payment.shiftNo != intent.shiftNo()) {
      failAdjustmentSource("Exact ordered multi original money identity differs");
    }
    auto building = prepaidAdjustmentAdvanceSource(
        transaction, scope, payment, selectors.at(k), advance, prepayment, contentSha256,
        "Exact multi signed original/source tax facts differ");
    const OriginalCashPrepaymentRefundSource source = co_await building;
    // The plan's refunds may stand in another order than the advances, so the leg is looked up by
    // payment number and document number instead of reusing k.
    if (set) {
      std::optional<size_t> leg;
      for (size_t i = 0; i < plans.size(); ++i) {
        if (isOriginalTextValue(originalMember(plans.at(i), "payment_no"), payment.paymentNo) &&
            isOriginalTextValue(originalMember(plans.at(i), "original_document_no"),
                                source.record().operationKey)) {
          leg = i;
          break;
        }
      }
      // The position in the plan is also used for the refund commands, so it has to lie within
      // that list too.
      if (!leg || *leg >= identities.size())
        failAdjustmentSource("Exact current refund leg missing");
      // Legs follow the T0 prefix one after another. With the prefix ending at 40, leg 0 is
      // expected at sequence 41 and leg 1 at 42.
      OriginalPrepaidAdjustmentPriorObservations observed{through + static_cast<qint64>(*leg) + 1,
                                                          set->all, set->funds};
      // Called for its refusals; the rebuilt list of refunds is not needed here, since it has
      // already been compared with the retained one.
      auto checking = prepaidAdjustmentPriorCashRefunds(
          scope, source, originalText(originalMember(identities.at(*leg), "operation_key")),
          originalMember(advance, "refunds"), t0Instant, through, std::move(observed),
          &transaction);
      co_await checking;
    }
    sources.push_back(source);
  }
  co_return sources;
}

// Proves the single advance of a version 1 intent. The steps match those for several advances, but
// the earlier refunds are looked up in the database by the check itself instead of being handed in
// as complete sets.
QCoro::Task<OriginalCashPrepaymentRefundSource>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentLegacySourceIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside) {
  auto sourcing = prepaidAdjustmentT0Source(transaction, scope, intent, inside,
                                            "Actual original T0 source prefix changed");
  const AdjustmentT0Source t0 = co_await sourcing;
  auto preparing = fiscalWalkOrderPrepaymentSource(*fiscal_.core(), t0.content.chain());
  const FiscalOriginalOrderPrepaymentSource prepayment = co_await preparing;
  const SourceJson advances = adjustmentSnapshotAdvances(intent);
  // An empty or non-array list gives a null advance, so at(0) is not reached without an element.
  const SourceJson advance =
      advances.is_array() && !advances.empty() ? advances.at(0) : SourceJson();
  const SourceJson& refunds = originalMember(advance, "refunds");
  const SourceJson createFacts = originalMember(readFiscalJson(t0.operation.payloadJson), "facts");
  // A delivery order may have neither an earlier refund nor a remaining amount after the
  // reduction. Other order types pass this point with either.
  if (isOriginalTextValue(originalMember(createFacts, "order_type"), QStringLiteral("delivery")) &&
      ((refunds.is_array() && !refunds.empty()) || intent.plan().remainingMinor() != 0)) {
    failAdjustmentSource("Exact original delivery zero-residual source required");
  }

  const qint64 through = intent.sourceSequenceUpper();
  // Two keys at most are fetched: the second is there only to reveal that the order has more than
  // one cash payment in the prefix.
  auto selecting = locatedOriginalOperationKeys(
      *database_, &transaction, scope.scopeKey(),
      OriginalOperationLookup{{QStringLiteral("payment.cash")},
                              QStringLiteral("order_no"),
                              intent.orderNo(),
                              2,
                              QStringLiteral("operation_sequence <= ?"),
                              {through}});
  const std::vector<QString> selectors = co_await selecting;
  if (selectors.size() != 1) failAdjustmentSource("One complete original advance prefix required");
  auto historying = cashPrepayments_.cashPrepaymentHistoryFromSelectors(
      scope, t0.content, prepayment, selectors, through, &transaction);
  const OriginalCashPrepaymentHistory history = co_await historying;
  const SourceJson& paymentNo = originalMember(originalMember(advance, "payment"), "payment_no");
  // The single payment found must also be the one the intent retained; the right count alone would
  // not show that.
  if (history.payments.size() != 1 ||
      !isOriginalTextValue(paymentNo, history.payments.front().paymentNo)) {
    failAdjustmentSource("Retained original advance differs from actual normal funds");
  }
  auto building = prepaidAdjustmentAdvanceSource(
      transaction, scope, history.payments.front(), selectors.front(), advance, prepayment,
      t0.content.state().contentDigest(),
      "Original advance, actual signed record or catalogue tax source differs");
  OriginalCashPrepaymentRefundSource source = co_await building;
  // Runs only when the intent retained an earlier refund. The empty observations make the check
  // query operations and refund rows itself and expect the current leg directly after the prefix.
  if (refunds.is_array() && !refunds.empty()) {
    auto checking = prepaidAdjustmentPriorCashRefunds(
        scope, source, originalText(originalMember(intent.refundIdentity(), "operation_key")),
        refunds, adjustmentIntentInstant(intent), through, {}, &transaction);
    co_await checking;
  }
  co_return source;
}

// Splits the cash refunds of one payment at the T0 sequence. Those up to it must be earlier plain
// refunds, and one after it may be the current adjustment leg. The earlier part is rebuilt from
// verified records, compared with the retained list when there is one, and returned.
QCoro::Task<SourceJson>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentPriorCashRefunds(
    LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source, QString currentOperationKey,
    std::optional<SourceJson> retained, FiscalInstant t0, qint64 throughSequence,
    OriginalPrepaidAdjustmentPriorObservations observations, PosTransaction* transaction) {
  const QString staffNo = fiscal_.currentStaffNo();
  // Called after every await in this function, because the signed-in employee may change while it
  // is suspended and the history is read for one reader.
  const auto unchanged = [this, staffNo] {
    if (fiscal_.currentStaffNo() != staffNo) {
      failAdjustmentSource("Original adjustment history reader changed");
    }
  };
  historyScope(scope);
  unchanged();
  validateFiscalReference(currentOperationKey);
  const POSBusinessPayment& payment = source.payment();
  // The payment itself must lie inside the prefix, T0 must be UTC with whole milliseconds, and a
  // retained list may hold at most one refund. These are settled before the first query.
  if (throughSequence < source.operation().operationSequence ||
      throughSequence > kAdjustmentSequenceUpper || !t0.isUtc() || !t0.hasWholeMilliseconds() ||
      payment.tipMinor != 0 || (retained && (!retained->is_array() || retained->size() > 1))) {
    failAdjustmentSource("One bounded original B06 prefix required");
  }
  const qint64 t0Millis = adjustmentFloorMillis(t0);
  const QString scopeKey = scope.scopeKey();
  const QString paymentNo = payment.paymentNo;

  std::vector<POSBusinessOperation> operations;
  // A complete set covers all advances of the order, so the operations of other payments are
  // filtered out here.
  if (observations.completeOperations) {
    for (const POSBusinessOperation& operation : *observations.completeOperations) {
      const SourceJson body = readFiscalJson(operation.payloadJson);
      if (isOriginalTextValue(originalMember(originalMember(body, "facts"), "payment_no"),
                              paymentNo)) {
        operations.push_back(operation);
      }
    }
  } else {
    // Up to three are fetched although two are allowed, so that an excess refund becomes visible
    // and is refused below.
    auto listing = locatedOriginalOperations(
        *database_, transaction, scopeKey,
        OriginalOperationLookup{
            {QStringLiteral("refund.cash")}, QStringLiteral("payment_no"), paymentNo, 3, {}, {}});
    operations = co_await listing;
    unchanged();
  }
  // One set without the other would compare operations and refund rows taken from different
  // readings.
  if (observations.completeOperations.has_value() != observations.completeFunds.has_value()) {
    failAdjustmentSource("Both complete normal-funds observations are required");
  }
  std::vector<POSBusinessRefund> funds;
  if (observations.completeFunds) {
    for (const POSBusinessRefund& fund : *observations.completeFunds) {
      if (fund.paymentNo == paymentNo) funds.push_back(fund);
    }
  } else {
    auto funding = originalBusinessRows<POSBusinessRefund>(
        *database_, transaction,
        originalScopeRowsWhere(QStringLiteral("pos_business_refunds"),
                               {QStringLiteral("payment_no = ?2"), QStringLiteral("order_no = ?3"),
                                QStringLiteral("bill_no = ?4")}) +
            QStringLiteral(" LIMIT 3"),
        {scopeKey, paymentNo, payment.orderNo, payment.billNo});
    funds = co_await funding;
    unchanged();
  }
  // Two is the largest valid number, one earlier refund and the current leg, and there must be as
  // many refund rows as operations.
  if (operations.size() > 2 || funds.size() != operations.size()) {
    failAdjustmentSource("Complete finite original refund partition required");
  }
  // Equal counts are not enough: each row must also belong to this payment, order and bill, and
  // name one of the operations found.
  for (const POSBusinessRefund& fund : funds) {
    bool named = false;
    for (const POSBusinessOperation& operation : operations) {
      named = named || operation.operationKey == fund.operationKey;
    }
    if (fund.paymentNo != paymentNo || fund.orderNo != payment.orderNo ||
        fund.billNo != payment.billNo || !named) {
      failAdjustmentSource("Refund outside exact original T0/T1 partition");
    }
  }
  // Without a given sequence the current leg must directly follow the prefix. A second leg passes
  // its own number, because the first one stands between.
  const qint64 currentSequence = observations.currentRefundSequence.value_or(throughSequence + 1);
  qint64 prior = 0;
  qint64 current = 0;
  for (const POSBusinessOperation& operation : operations) {
    const SourceJson facts = originalMember(readFiscalJson(operation.payloadJson), "facts");
    // Inside the prefix a refund must be of the plain kind, must carry no adjustment data and must
    // not be the current command. An adjustment leg found here would mean that the prefix ends too
    // late.
    if (operation.operationSequence <= throughSequence) {
      if (operation.operationKey == currentOperationKey ||
          !isOriginalTextValue(originalMember(facts, "refund_kind"),
                               QStringLiteral("advance_payment")) ||
          facts.contains("consumption_adjustment_refund")) {
        failAdjustmentSource("Historical prefix must contain only original B06");
      }
      ++prior;
    } else {
      // After the prefix only the current command is accepted, at exactly its expected sequence
      // and with the adjustment kind. Any other later refund of this payment is refused.
      if (operation.operationKey != currentOperationKey ||
          operation.operationSequence != currentSequence ||
          !isOriginalTextValue(originalMember(facts, "refund_kind"),
                               QStringLiteral("advance_consumption_adjustment")) ||
          !isOriginalTextValue(originalMember(facts, "payment_no"), paymentNo)) {
        failAdjustmentSource("Refund outside exact original T0/T1 partition");
      }
      ++current;
    }
  }
  // With a retained list its length must equal the number of earlier refunds, and the current leg
  // may or may not exist yet. Without one, a current leg is refused, because nothing retained
  // exists to measure it against.
  if (prior > 1 || current > 1 ||
      (retained ? static_cast<qint64>(retained->size()) != prior : current != 0)) {
    failAdjustmentSource("Original B06 set differs from retained T0");
  }

  auto historying = cashPrepaymentRefunds_.cashPrepaymentRefundHistory(
      scope, source, throughSequence + 1, transaction);
  const OriginalCashPrepaymentRefundHistory history = co_await historying;
  unchanged();
  // The history must hold exactly the earlier refunds. A current leg, which can stand at the
  // sequence passed as the bound, must not be counted among them.
  if (static_cast<qint64>(history.refunds.size()) != prior) {
    failAdjustmentSource("Original B06 history omitted actual funds");
  }
  SourceJson built = SourceJson::array();
  for (const POSBusinessRefund& refund : history.refunds) {
    // Points into the operations list, which is not changed any more, so the pointer stays valid
    // across the awaits below.
    const POSBusinessOperation* walked = nullptr;
    for (const POSBusinessOperation& operation : operations) {
      if (operation.operationKey == refund.operationKey) walked = &operation;
    }
    if (!walked) failAdjustmentSource("Original B06 history omitted actual funds");
    // The refund needs a fiscal key, since it is dereferenced below, a meal amount of at least 1,
    // no tip and a time no later than T0.
    if (!refund.fiscalOperationKey || refund.mealAmountMinor < 1 || refund.tipAmountMinor != 0 ||
        refund.occurredAtMillis > t0Millis) {
      failAdjustmentSource("Finite original meal refund must precede T0");
    }
    auto delivering =
        cashDeliveryRecovery_.readVerifiedCashDelivery(scope, *walked, refund, transaction);
    const OriginalCashDeliveryView delivery = co_await delivering;
    unchanged();
    const std::optional<OriginalCashDeliveryAction>& action = delivery.action();
    // The cash must have been handed over before T0. With a refund at 1000 ms and T0 at 5000 ms,
    // the action must be created at exactly 1000 and last updated between 1000 and 5000, both ends
    // included. Anything else is thrown as a pending dependency, with its own exception type
    // instead of the state error used for contradictions.
    if (!action || action->state() != OriginalCashDeliveryState::confirmed ||
        action->revision() != 3 || !action->activeAttemptKey() ||
        action->createdAtMillis() != refund.occurredAtMillis ||
        action->updatedAtMillis() < refund.occurredAtMillis ||
        action->updatedAtMillis() > t0Millis) {
      throw OriginalCashRefundDependenciesPending();
    }
    auto recording =
        fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, transaction);
    const POSFiscalRecord record = co_await recording;
    unchanged();
    const SourceJson snapshot = readFiscalJson(record.snapshotJson);
    // The refund time is in milliseconds and the instant takes microseconds, hence the factor
    // 1000.
    const std::optional<QString> occurred =
        fiscalRequestInstantText(FiscalInstant::utc(refund.occurredAtMillis * 1000));
    // The member names and values must mirror the retained refund entries, since the finished list
    // is compared with them as a whole. A time that cannot be written as text becomes null.
    SourceJson fact = SourceJson::object();
    fact["refund_no"] = fiscalUtf8(refund.refundNo);
    fact["occurred_at_utc"] = occurred ? SourceJson(fiscalUtf8(*occurred)) : SourceJson();
    fact["meal_amount_minor"] = refund.mealAmountMinor;
    // A constant is enough here, because a refund with a tip was refused above.
    fact["tip_amount_minor"] = 0;
    // Uses the same canonical form as the documents of the advances, so the correction document
    // can be compared with its retained copy.
    fact["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
        originalMember(snapshot, "document"));
    fact["correction_invoice"] = originalMember(snapshot, "invoice_snapshot");
    fact["correction_tax_summaries"] = originalMember(snapshot, "tax_summaries");
    built.push_back(std::move(fact));
  }
  // Without a retained list there is nothing to compare, and the caller simply receives the list
  // built from the verified records.
  if (retained && !sameAdjustmentCanonical(built, *retained, kAdjustmentStateBudget)) {
    failAdjustmentSource("Actual original B06 snapshots differ from retained T0");
  }
  co_return built;
}

}  // namespace pos
