// A reduced order is settled from its reduced content and the refunds actually paid, never from
// what its advances invoiced; a ledger that does not add up to the core's projection is refused.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_final_source.h"

#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using PreciseJson = nlohmann::ordered_json;

// Budget handed to the canonical encoder for both sides of the invoice and tax line comparisons.
constexpr qint64 kPreciseLineBudget = 262144;
// One refusal text serves several ledger checks, from a malformed retained advance to a version
// mismatch, so the text alone does not tell which of them failed.
constexpr const char* kPreciseLedger = "True gross/R/after/final ledger or CAS version differs";

// Marked noreturn because callers go straight on to use what they have just checked, such as
// dereferencing the intent after refusing an empty result.
[[noreturn]] void failPreciseSource(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The UTC instant of whole milliseconds as 2025-01-02T03:04:05.120Z.
std::string preciseMillisText(qint64 millis) {
  // The instant is built from microseconds, hence the factor: 1500 ms is passed as 1500000. An
  // instant that has no request text is refused as a format error instead of being written empty.
  const std::optional<QString> text = fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
  if (!text) throw PosFormatError(QStringLiteral("Exact original RFC3339 time required"));
  return fiscalUtf8(*text);
}

// Keeps the given order, which becomes the order of the key lists in the quote's facts.
PreciseJson preciseKeys(const std::vector<QString>& keys) {
  PreciseJson list = PreciseJson::array();
  for (const QString& key : keys) list.push_back(fiscalUtf8(key));
  return list;
}

// Lines keep their source order; the list is used both for the comparison with the plan and as the
// tax lines of the quote.
PreciseJson preciseLines(const FiscalOriginalOrderPrepaymentSource& source) {
  PreciseJson lines = PreciseJson::array();
  for (const FiscalPrepaymentTaxLine& line : source.sourceLines()) lines.push_back(line.toJson());
  return lines;
}

// Equality is decided on the canonical texts and not by ordered_json's own comparison, which
// depends on the order of the members.
bool samePreciseCanonical(const PreciseJson& one, const PreciseJson& other, qint64 budget) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// The expected value is passed as both bounds, so the range shrinks to one number: with 1000
// expected, 999 and 1001 both fail.
bool isPreciseInteger(const PreciseJson& object, const char* key, qint64 expected) {
  return isOriginalInteger(originalMember(object, key), expected, expected);
}

}  // namespace

QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalPrepaidAdjustmentFinalSource::readPreciseCashFinalPrepaymentSource(
    LocalFiscalScope scope, FiscalOriginalOrderContent after, OriginalFinalApplied applied,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final, bool readOnlyClosedShift,
    QString shiftNo, PosTransaction* transaction) {
  // The arguments are captured by value and passed by value into readIn, whose coroutine frame
  // then owns its copies, so the work does not depend on this function's parameters staying alive.
  std::function<QCoro::Task<OriginalCashFinalPrepaymentQuote>(PosTransaction&)> body =
      [this, scope, after, applied, final, readOnlyClosedShift, shiftNo](PosTransaction& inner) {
        return readIn(inner, scope, after, applied, final, readOnlyClosedShift, shiftNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalCashFinalPrepaymentQuote> OriginalPrepaidAdjustmentFinalSource::readIn(
    PosTransaction& transaction, LocalFiscalScope scope, FiscalOriginalOrderContent after,
    OriginalFinalApplied applied,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final, bool readOnlyClosedShift,
    QString shiftNo) {
  // An applied settlement is checked as history, a new one against the present scope. The lambda
  // may capture by reference because both parameters live in this coroutine's frame until it ends.
  const auto admit = [this, &scope, &applied] {
    if (applied) {
      historyScope(scope);
    } else {
      this->scope(scope);
    }
  };
  admit();
  // `after` is held by value in the coroutine frame, so references taken from it stay valid across
  // the awaits below. The empty list must be refused before back() is called on it.
  const std::vector<POSBusinessOperation>& mutations = after.mutations();
  if (mutations.empty()) failPreciseSource("One real first reduction application required");
  // The reduction has to be the last mutation, with nothing but discounts and gifts before it.
  // Discount, gift, void passes, and so does a void alone, which skips the loop; void, discount
  // fails on its last entry.
  bool prefix = mutations.back().operationType == QLatin1String("order.void_item");
  for (size_t k = 0; k + 1 < mutations.size(); ++k) {
    prefix = prefix && (mutations[k].operationType == QLatin1String("order.discount") ||
                        mutations[k].operationType == QLatin1String("order.gift"));
  }
  if (!prefix) failPreciseSource("Actual after content changed");
  const POSBusinessOperation& create = after.createOperation();
  OriginalOrderFulfillment::requireOriginalDeliverySource(create, after.state());

  const POSBusinessOperation& application = after.prepaidAdjustmentOperation();
  // The facts are copied out because the document they are parsed from is a temporary that ends
  // with this statement.
  const PreciseJson applicationFacts =
      originalMember(readFiscalJson(application.payloadJson), "facts");
  const PreciseJson& adjustmentKey = originalMember(applicationFacts, "adjustment_operation_key");
  if (!adjustmentKey.is_string()) failPreciseSource("Original exact reduction intent missing");
  // The intent is looked up by the key and staff number stored in the application entry, not by
  // anything the caller supplies, so the plan used below is the one this reduction was applied
  // from.
  auto intending = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, originalText(adjustmentKey), application.staffNo, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> found = co_await intending;
  if (!found) failPreciseSource("Original exact reduction intent missing");
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = *found;
  // A content read handed in by the caller is accepted only if it describes the same intent,
  // chain, state, create operation and mutations. Its delivered group is reused below without
  // being read again, so a stale one would bring in the wrong legs.
  if (final) {
    const FiscalOriginalOrderContent& held = final->content();
    bool same = final->intent() && final->intent()->encode() == intent.encode() &&
                held.chainText() == after.chainText() &&
                held.state().stateText() == after.state().stateText() &&
                held.createOperation().operationKey == create.operationKey &&
                held.mutations().size() == mutations.size();
    // The sizes were compared first, and a difference stops this loop before it starts, which
    // keeps the index within both lists.
    for (size_t k = 0; same && k < mutations.size(); ++k) {
      same = held.mutations()[k].operationKey == mutations[k].operationKey &&
             held.mutations()[k].payloadJson == mutations[k].payloadJson;
    }
    if (!same) failPreciseSource("Actual precise final intent/content changed");
  }

  // The legs and the advances: the group's when there is one.
  std::shared_ptr<const OriginalPrepaidAdjustmentDeliveredGroup> group =
      final ? final->deliveredGroup() : nullptr;
  // A version 2 intent without a group at hand reads one here. A version 1 intent may leave the
  // group null, and its sources and legs are then read separately below; later code must therefore
  // test the group before using it.
  if (!group && intent.protocolVersion() == 2) {
    auto grouping =
        readers_->prepaidAdjustmentDeliveredRefundGroup(repository(), scope, intent, &transaction);
    group = std::make_shared<const OriginalPrepaidAdjustmentDeliveredGroup>(co_await grouping);
  }
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered;
  if (group) {
    sources = group->sources;
    delivered = group->delivered;
  } else {
    auto sourcing =
        readers_->prepaidAdjustmentOriginalCashSources(repository(), scope, intent, &transaction);
    sources = co_await sourcing;
    auto delivering =
        readers_->prepaidAdjustmentDeliveredRefunds(repository(), scope, intent, &transaction);
    delivered = co_await delivering;
  }
  // Gross means before any refund: advances of 4000 and 2000 give 6000 even if part of that was
  // paid back. Both the single amount and each running total pass through money().
  qint64 grossPaid = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    grossPaid = money(PreciseJson(grossPaid + money(PreciseJson(source.payment().amountMinor))));
  }
  // Sums the meal part of the legs alone; a leg that carries a tip is refused further down.
  qint64 deliveredMeal = 0;
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    deliveredMeal =
        money(PreciseJson(deliveredMeal + money(PreciseJson(leg.refund.mealAmountMinor))));
  }

  // Ready and complete, the application before both and every leg before the application.
  auto fulfilling =
      repository().businessRead().pagedFulfillmentEvents(scope, create.operationKey, &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  // The size is tested first so that front() and back() are never called on an empty list. Any
  // list other than exactly ready then complete is reported as a pending dependency, which callers
  // can tell apart from a ledger refusal.
  if (events.size() != 2 || events.front().operationType != QLatin1String("order.ready") ||
      events.back().operationType != QLatin1String("order.complete")) {
    throw POSOriginalDependencyPending(
        POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
        QStringLiteral("Original order is not completed yet"));
  }
  const POSBusinessOperation& ready = events.front();
  const POSBusinessOperation& completion = events.back();
  // Sequence numbers must rise strictly while times may tie. A leg at 7, the application at 8 and
  // ready at 9 pass within the same millisecond; a leg at 9 with the application at 8 fails
  // whatever the clock says.
  bool ordered = application.operationSequence < ready.operationSequence &&
                 application.occurredAtMillis <= ready.occurredAtMillis;
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    ordered = ordered && leg.operation.operationSequence < application.operationSequence &&
              leg.operation.occurredAtMillis <= application.occurredAtMillis;
  }
  if (!ordered) failPreciseSource("Actual return/content/consumption order changed");

  // An applied settlement's pickup is history, read as the employee who recorded it.
  OriginalFulfillmentSynchronization& fulfilment = repository().fulfillmentSynchronization();
  const std::optional<QString> recorder =
      applied ? std::optional(completion.staffNo) : std::nullopt;
  auto syncing = fulfilment.readOriginalFulfillmentSyncAs(scope, completion.operationKey, recorder,
                                                          &transaction);
  const std::optional<OriginalFulfillmentSyncCommand> command = co_await syncing;
  // A completion may have no synchronisation command yet, but not once its status says it was
  // accepted, since that command is then part of its history.
  if (!command && completion.status == QLatin1String("fulfillment_accepted")) {
    failPreciseSource("Accepted true complete lost its frozen command");
  }
  if (command) {
    // The receipt's content is not used here; it is awaited so that a failure of that read also
    // ends this one.
    auto receiving =
        fulfilment.readOriginalFulfillmentReceiptAs(scope, *command, recorder, &transaction);
    co_await receiving;
  }

  // The core's prepayment source of the reduced chain is the plan's after source.
  const FiscalPrepaidConsumptionAdjustmentPlan& plan = intent.plan();
  // The source is derived afresh from the reduced chain and then compared with the plan by content
  // digest, invoice snapshot and tax lines. The plan's after source is the basis of the projection
  // below, so a difference in one of the three has to stop the settlement here.
  auto preparing = fiscalWalkOrderPrepaymentSource(*fiscal_.core(), after.chain());
  const FiscalOriginalOrderPrepaymentSource prepayment = co_await preparing;
  const PreciseJson sourceLines = preciseLines(prepayment);
  if (prepayment.state().contentDigest() != after.state().contentDigest() ||
      !samePreciseCanonical(prepayment.invoiceSnapshot(), plan.after().invoiceSnapshot(),
                            kPreciseLineBudget) ||
      !samePreciseCanonical(sourceLines, preciseLines(plan.after()), kPreciseLineBudget)) {
    failPreciseSource("True after invoice and catalog tax source differ");
  }

  // This check carries several later steps: a leg must exist because corrections.front() is taken,
  // each leg needs a fiscal key because it is dereferenced, and its tip must be zero because the
  // correction writes a literal 0.
  bool corrected = plan.requiredRefundMinor() == deliveredMeal && !delivered.empty();
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    corrected =
        corrected && leg.refund.fiscalOperationKey.has_value() && leg.refund.tipAmountMinor == 0;
  }
  // Advances with a tip are refused too, so no tip takes part when gross paid is set against
  // refunded meal money.
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    corrected = corrected && source.payment().tipMinor == 0;
  }
  if (!corrected) failPreciseSource("Complete exact actual meal corrections required");

  // One correction per leg, in the order of the delivered legs. That order matters, because the
  // corrections are later paired with the plan's refunds by position.
  PreciseJson corrections = PreciseJson::array();
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    // The correction's document, invoice and tax summaries come from the record returned by this
    // verification, not from the business refund row, which supplies just the number, time and
    // amount.
    auto recording =
        fiscal_.records().verifyOriginal(scope, *leg.refund.fiscalOperationKey, &transaction);
    const POSFiscalRecord record = co_await recording;
    const PreciseJson signed_ = readFiscalJson(record.snapshotJson);
    corrections.push_back(PreciseJson{
        {"refund_no", fiscalUtf8(leg.refund.refundNo)},
        {"occurred_at_utc", preciseMillisText(leg.refund.occurredAtMillis)},
        {"meal_amount_minor", leg.refund.mealAmountMinor},
        {"tip_amount_minor", 0},
        {"correction_document", FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
                                    originalMember(signed_, "document"))},
        {"correction_invoice", originalMember(signed_, "invoice_snapshot")},
        {"correction_tax_summaries", originalMember(signed_, "tax_summaries")}});
  }

  const PreciseJson completionFacts =
      originalMember(readFiscalJson(completion.payloadJson), "facts");
  // The zone is the one recorded with the completion, so a later reading does not depend on the
  // zone of the device it runs on.
  const QString zone = originalText(originalMember(completionFacts, "completion_timezone"));
  const FiscalInstant completedAt = FiscalInstant::utc(completion.occurredAtMillis * 1000);
  // Version 2 hands over the whole list of corrections, version 1 a single one. front() is valid
  // because an empty set of legs was refused above.
  const FiscalPrepaidConsumptionFinalSnapshot snapshot =
      intent.protocolVersion() == 2
          ? FiscalPrepaidConsumptionFinalSnapshot::multiple(corrections, intent.snapshot(), plan,
                                                            completedAt, zone)
          : FiscalPrepaidConsumptionFinalSnapshot(corrections.front(), intent.snapshot(), plan,
                                                  completedAt, zone);
  auto projecting = fiscal_.core()->preparePrepaidConsumptionFinal(snapshot);
  const FiscalCashFinalPrepaymentProjection projection = co_await projecting;

  // The order's money rows, bounded one past what the adjustment can hold.
  const QString scopeKey = scope.scopeKey();
  // The extra row makes a surplus visible. If two payments are expected and a third exists, a
  // limit of 3 returns all three and the count check refuses; a limit of 2 would hide the stray
  // row.
  const qint64 rowBound = intent.protocolVersion() == 2 ? 1002 : 3;
  auto ordering = originalBusinessRow<POSBusinessOrder>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
      {scopeKey, intent.orderNo()});
  const POSBusinessOrder order = co_await ordering;
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, intent.billNo()});
  const POSBusinessBill bill = co_await billing;
  // ?4 takes the fourth value of the list, the row bound, so a value inserted before it would
  // shift the limit. The refund query below relies on the same order.
  auto paying = originalBusinessRows<POSBusinessPayment>(
      *database_, &transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_payments")) +
          QStringLiteral(" LIMIT ?4"),
      {scopeKey, intent.orderNo(), intent.billNo(), rowBound});
  const std::vector<POSBusinessPayment> payments = co_await paying;
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, &transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_refunds")) +
          QStringLiteral(" LIMIT ?4"),
      {scopeKey, intent.orderNo(), intent.billNo(), rowBound});
  const std::vector<POSBusinessRefund> refunds = co_await refunding;

  // What the ledger must hold: the advances, their earlier refunds and the legs.
  const PreciseJson retained = readFiscalJson(intent.snapshot().encode());
  const PreciseJson& advances = originalMember(retained, "advances");
  if (!advances.is_array()) failPreciseSource(kPreciseLedger);
  // The set answers membership and gives the expected row count; the vector keeps the retained
  // order for the refund keys of the quote.
  QSet<QString> refundNos;
  std::vector<QString> earlierRefunds;
  qint64 priorMeal = 0;
  for (const PreciseJson& advance : advances) {
    const PreciseJson& earlier = originalMember(advance, "refunds");
    if (!earlier.is_array()) failPreciseSource(kPreciseLedger);
    for (const PreciseJson& refund : earlier) {
      const QString refundNo = originalText(originalMember(refund, "refund_no"));
      refundNos.insert(refundNo);
      earlierRefunds.push_back(refundNo);
      priorMeal =
          money(PreciseJson(priorMeal + money(originalMember(refund, "meal_amount_minor"))));
    }
  }
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    refundNos.insert(leg.refund.refundNo);
  }
  // Example used below: 6000 paid in advances, 1500 returned by the legs and 500 refunded earlier
  // make 2000 refunded meal money.
  const qint64 refundedMeal = money(PreciseJson(deliveredMeal + priorMeal));
  // The cast gives null both when nothing is applied and when the evidence is of another kind. In
  // either case no final amount is added, and the zero balance comparison below is skipped.
  const auto* settled = dynamic_cast<const OriginalCashFinalAppliedEvidence*>(applied.get());
  QSet<QString> paymentNos;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    paymentNos.insert(source.payment().paymentNo);
  }
  // A settlement with an amount has left a payment row of its own, which must be expected beside
  // the advances; a zero balance one adds none.
  if (settled && !settled->request().zeroBalance()) {
    paymentNos.insert(originalText(originalMember(settled->request().values(), "payment_no")));
  }
  const qint64 finalMinor = settled ? settled->request().amountMinor() : 0;
  const PreciseJson projected = projection.plan();
  const PreciseJson finalPlan = plan.finalPlan();
  const bool zero = isPreciseInteger(projected, "total_minor", 0);
  const PreciseJson projectionValues = projection.values();
  const PreciseJson& completionPart = originalMember(projectionValues, "completion");
  const PreciseJson documentFacts = projection.documentFacts();
  const PreciseJson invoice = projection.invoiceSnapshot();
  const PreciseJson summaries = projection.taxSummaries();
  const PreciseJson lineSources = projection.lineSources();
  // The projection must have one of two shapes: all document parts present, or none of them. A
  // mixture makes both flags false and is refused by the check below.
  const bool documented = documentFacts.is_object() && invoice.is_object() && !summaries.empty() &&
                          !lineSources.empty();
  const bool bare =
      documentFacts.is_null() && invoice.is_null() && summaries.empty() && lineSources.empty();
  const PreciseJson values = after.state().values();
  const PreciseJson draft = after.state().draft();
  const PreciseJson& revision = originalMember(values, "revision");
  // An applied settlement is expected to have raised the order and bill versions by one each; all
  // other version figures here are those before it.
  const qint64 appliedOffset = applied ? 1 : 0;
  const qint64 legs = static_cast<qint64>(intent.refundIdentities().size());
  // Each leg raises the bill version by one and the application by one more: an intent expecting 4
  // with two legs gives 4 + 2 + 1 = 7, or 8 once the settlement is applied.
  const qint64 expectedBillVersion = intent.expectedBillVersion() + legs + 1;

  // With 6000 paid, 2000 refunded and a reduced total of 5000, already invoiced must be 4000 and
  // the remainder 5000 + 2000 - 6000 = 1000, which must also equal the plan's remaining amount.
  // The -1 keeps a non-integer remaining amount from matching a zero total. A zero remainder must
  // carry a completion and no documents, any other the reverse.
  bool whole =
      revision.is_number_integer() &&
      isPreciseInteger(projected, "total_minor",
                       originalMember(finalPlan, "remaining_minor").is_number_integer()
                           ? originalMember(finalPlan, "remaining_minor").get<qint64>()
                           : -1) &&
      (zero ? (!completionPart.is_null() && bare) : (completionPart.is_null() && documented)) &&
      isPreciseInteger(projected, "already_invoiced_minor", grossPaid - refundedMeal) &&
      isPreciseInteger(projected, "total_minor", order.totalMinor + refundedMeal - grossPaid) &&
      payments.size() == static_cast<size_t>(paymentNos.size()) &&
      refunds.size() == static_cast<size_t>(refundNos.size());
  // Equal counts alone would let a foreign row stand in for an expected one, so each row is looked
  // up in the expected set and each advance among the rows. The refunds are treated the same way.
  QSet<QString> seenPayments;
  for (const POSBusinessPayment& row : payments) {
    whole = whole && paymentNos.contains(row.paymentNo);
    seenPayments.insert(row.paymentNo);
  }
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    whole = whole && seenPayments.contains(source.payment().paymentNo);
  }
  QSet<QString> seenRefunds;
  for (const POSBusinessRefund& row : refunds) {
    whole = whole && refundNos.contains(row.refundNo);
    seenRefunds.insert(row.refundNo);
  }
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    whole = whole && seenRefunds.contains(leg.refund.refundNo);
  }
  // Without a group, an earlier refund that has no row is still refused where the refund keys are
  // collected.
  if (group) {
    for (const OriginalPrepaidAdjustmentRefundMember& prior : group->prior) {
      whole = whole && seenRefunds.contains(prior.refund.refundNo);
    }
  }
  const QString status = applied ? QStringLiteral("paid") : QStringLiteral("open");
  // Paid and refunded are held gross on the bill: in the example an applied remainder of 1000
  // gives 7000 paid and 2000 refunded, which leaves the total of 5000. The leading `whole` also
  // guards revision.get, which is reached only when the revision is known to be an integer.
  whole = whole && order.status == status && bill.status == status &&
          order.staffNo == intent.staffNo() && order.orderNo == bill.orderNo &&
          order.currency == QLatin1String("EUR") && bill.currency == QLatin1String("EUR") &&
          order.version == revision.get<qint64>() + appliedOffset &&
          isPreciseInteger(draft, "total_minor", order.totalMinor) &&
          isPreciseInteger(draft, "tax_minor", order.taxMinor) &&
          bill.totalMinor == order.totalMinor && bill.paidMinor == finalMinor + grossPaid &&
          bill.refundedMinor == refundedMeal &&
          bill.version == expectedBillVersion + appliedOffset &&
          isOriginalTextValue(originalMember(completionFacts, "order_no"), order.orderNo) &&
          isOriginalTextValue(originalMember(completionFacts, "bill_no"), bill.billNo) &&
          (!settled || settled->request().zeroBalance() == zero);
  if (!whole) failPreciseSource(kPreciseLedger);

  // The flag is true just for a new settlement that is not a read on a closed shift; reading back
  // an applied one passes false.
  auto shifting = shift(scope, shiftNo, !applied && !readOnlyClosedShift, &transaction);
  const POSBusinessShift executing = co_await shifting;
  // The shift has to belong to whoever executes the settlement: the recorded employee when it is
  // applied, otherwise the one currently signed in.
  const QString executor = applied ? applied->operation().staffNo : fiscal_.currentStaffNo();
  if (executing.staffNo != executor) {
    failPreciseSource("Actual zero application execution shift changed");
  }

  // The advances as the intent retained them, each with the legs the plan gives it.
  const PreciseJson planned = plan.refunds();
  PreciseJson quoteAdvances = PreciseJson::array();
  for (const PreciseJson& advance : advances) {
    PreciseJson extended = advance;
    const PreciseJson& paymentNo = originalMember(originalMember(advance, "payment"), "payment_no");
    const PreciseJson& documentNo =
        originalMember(originalMember(advance, "original_document"), "fiscal_document_no");
    // Correction i belongs to planned refund i, and payment and document number together decide
    // which advance receives it. If the plan lists refunds for P1 and then P2, the advance paid by
    // P2 gets correction 1. The push goes into a copy, so the retained advances stay unchanged.
    for (size_t i = 0; i < planned.size() && i < corrections.size(); ++i) {
      if (originalMember(planned.at(i), "payment_no") == paymentNo &&
          originalMember(planned.at(i), "original_document_no") == documentNo) {
        extended["refunds"].push_back(corrections.at(i));
      }
    }
    quoteAdvances.push_back(std::move(extended));
  }
  // Admission is repeated after the last await, so a scope that stopped being admissible while the
  // reads were suspended yields no quote.
  admit();

  std::vector<QString> advanceKeys;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    advanceKeys.push_back(source.operation().operationKey);
  }
  // Earlier refunds come first, then the legs. The operation key of an earlier refund is taken
  // from its row, found by refund number; the pointer stays valid because `refunds` is not changed
  // after loading.
  std::vector<QString> refundKeys;
  for (const QString& refundNo : earlierRefunds) {
    const POSBusinessRefund* row = nullptr;
    for (const POSBusinessRefund& candidate : refunds) {
      if (candidate.refundNo == refundNo) row = &candidate;
    }
    if (!row) failPreciseSource(kPreciseLedger);
    refundKeys.push_back(row->operationKey);
  }
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    refundKeys.push_back(leg.operation.operationKey);
  }
  // Both expected versions leave out the applied offset, so reading back an applied settlement
  // states the same versions as the quote made before it. The completion hash covers the UTF-8
  // bytes of the stored payload text as it stands, so parsing and writing that payload again could
  // change it.
  const PreciseJson facts{{"source_order_operation_key", fiscalUtf8(create.operationKey)},
                          {"source_content_sha256", fiscalUtf8(after.state().contentDigest())},
                          {"completion_operation_key", fiscalUtf8(completion.operationKey)},
                          {"completion_payload_sha256",
                           fiscalUtf8(fiscalSha256Hex(completion.payloadJson.toStdString()))},
                          {"completed_at_utc", preciseMillisText(completion.occurredAtMillis)},
                          {"completion_timezone", fiscalUtf8(zone)},
                          {"order_no", fiscalUtf8(order.orderNo)},
                          {"bill_no", fiscalUtf8(bill.billNo)},
                          {"shift_no", fiscalUtf8(shiftNo)},
                          {"expected_version", revision},
                          {"expected_bill_version", expectedBillVersion},
                          {"source_total_minor", order.totalMinor},
                          {"source_tax_minor", order.taxMinor},
                          {"gross_paid_minor", grossPaid},
                          {"refunded_meal_minor", refundedMeal},
                          {"advance_operation_keys", preciseKeys(advanceKeys)},
                          {"refund_operation_keys", preciseKeys(refundKeys)},
                          {"source_fingerprint", fiscalUtf8(projection.sourceFingerprint())}};
  co_return OriginalCashFinalPrepaymentQuote::precise(snapshot, projection, facts, quoteAdvances,
                                                      prepayment.invoiceSnapshot(), sourceLines);
}

}  // namespace pos
