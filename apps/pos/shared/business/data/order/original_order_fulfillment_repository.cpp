// The two fulfilment steps of a catalogue order, each one journal operation and one queued sync
// action: the kitchen marks it ready, then it is picked up (or, for a delivery, handed over).
// A catalogue order's invoice carries the date of that pick-up, so its invoice facts are read
// here once both steps exist.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using StepJson = nlohmann::ordered_json;

// These strings are compared with stored rows and used in the journal lookup as well as written,
// so rows already journalled are found only while the values stay the same.
const QString kStepReady = QStringLiteral("order.ready");
const QString kStepComplete = QStringLiteral("order.complete");

// Stops the current step with PosStateError. The exception leaves the enclosing transaction body,
// so callers rely on nothing after a failed check being run.
[[noreturn]] void failStep(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Returns a copy, so a caller that keeps a reference to a member has to hold the result in a local
// first. Facts that are not a JSON object raise PosTypeError, not PosStateError.
StepJson stepFacts(const POSBusinessOperation& row) {
  const StepJson facts = originalMember(originalOperationBody(row), "facts");
  if (!facts.is_object()) throw PosTypeError();
  return facts;
}

// The scope's rows of the types whose facts' `field` is the value, by sequence; at most `limit`.
// The read model finds the same rows through the same locator.
QCoro::Task<std::vector<POSBusinessOperation>> stepRows(POSLocalDatabase& database,
                                                        PosTransaction* transaction,
                                                        QString scopeKey, QStringList types,
                                                        QString field, QString value, int limit) {
  // These rows are only located here, not proven. Callers pass a limit one above the largest count
  // they accept, so a surplus row shows up instead of being cut off unnoticed.
  auto reading = locatedOriginalOperations(
      database, transaction, std::move(scopeKey),
      OriginalOperationLookup{std::move(types), std::move(field), std::move(value), limit, {}, {}});
  std::vector<POSBusinessOperation> rows = co_await reading;
  co_return rows;
}

// The bill row that a delivery's prepayment is checked against. No row and a duplicate row end
// alike, in the same PosStateError.
QCoro::Task<POSBusinessBill> stepBillRow(POSLocalDatabase& database, PosTransaction* transaction,
                                         QString scopeKey, QString billNo) {
  std::function<std::optional<POSBusinessBill>(PosSqlConnection&)> step =
      [scopeKey, billNo](PosSqlConnection& c) -> std::optional<POSBusinessBill> {
    // LIMIT 2 is enough to tell a unique bill from a duplicated one without reading further rows.
    const std::vector<POSBusinessBill> rows = c.selectRows<POSBusinessBill>(
        QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"), {scopeKey, billNo});
    if (rows.size() != 1) return std::nullopt;
    return rows.front();
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::optional<POSBusinessBill> row = co_await reading;
  if (!row) failStep("Actual delivered content and net prepayment required");
  POSBusinessBill bill = *row;
  co_return bill;
}

// A value that is no strict integer counts as a mismatch instead of raising an error, so the
// delivery check can use it inside one long condition.
bool isStepInteger(const StepJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

}  // namespace

QCoro::Task<POSBusinessOperation> OriginalOrderFulfillment::markOriginalOrderReady(
    LocalFiscalScope scope, QString operationKey, QString sourceOrderOperationKey,
    PosTransaction* transaction) {
  // The ready step has no earlier step to name, hence no ready key. The empty completion type is
  // never compared, because recordOriginalFulfillment looks at it only for a pick-up.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, operationKey, sourceOrderOperationKey](PosTransaction& joined) {
        return recordOriginalFulfillment(joined, scope, operationKey, sourceOrderOperationKey,
                                         std::nullopt, kStepReady, QString());
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSBusinessOperation> OriginalOrderFulfillment::completeOriginalOrderPickup(
    LocalFiscalScope scope, QString operationKey, QString readyOperationKey,
    QString sourceOrderOperationKey, PosTransaction* transaction) {
  // The source is read inside the same transaction that records the pick-up, so the type passed on
  // and the type checked again in recordOriginalFulfillment come from one view of the order.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, operationKey, readyOperationKey,
       sourceOrderOperationKey](PosTransaction& joined) -> QCoro::Task<POSBusinessOperation> {
    // A delivery order completes as a delivery, so its hand-over confirmation is reachable.
    auto sourcing = orderSynchronization_.sourceOrderOperation(scope, sourceOrderOperationKey,
                                                               std::nullopt, &joined);
    const POSBusinessOperation source = co_await sourcing;
    const StepJson facts = stepFacts(source);
    const StepJson& type = originalMember(facts, "order_type");
    // The fallback fills only the argument to be compared. recordOriginalFulfillment reads the
    // order's type again for itself and accepts the pick-up only if both agree.
    const QString completionType =
        type.is_string() ? originalText(type) : QStringLiteral("takeaway");
    auto recording = recordOriginalFulfillment(joined, scope, operationKey, sourceOrderOperationKey,
                                               readyOperationKey, kStepComplete, completionType);
    POSBusinessOperation recorded = co_await recording;
    co_return recorded;
  };
  return database_->transaction(transaction, std::move(body));
}

// Shared path of both steps. It proves the source order, returns the stored row if the key was
// already used, checks a delivery's money, checks the step order, and only then writes. The caller
// supplies the open transaction, and a pick-up must come with a ready key, since that key is
// dereferenced below.
QCoro::Task<POSBusinessOperation> OriginalOrderFulfillment::recordOriginalFulfillment(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey,
    QString sourceOrderOperationKey, std::optional<QString> readyOperationKey,
    QString operationType, QString completionOrderType) {
  // The parameter hides the inherited member function of the same name, so the call needs the
  // explicit this.
  this->scope(scope);
  validateFiscalReference(operationKey);
  const bool ready = operationType == kStepReady;
  auto sourcing = orderSynchronization_.sourceOrderOperation(scope, sourceOrderOperationKey,
                                                             std::nullopt, &transaction);
  const POSBusinessOperation source = co_await sourcing;
  const StepJson sourceFacts = stepFacts(source);
  const QString orderType = originalText(originalMember(sourceFacts, "order_type"));
  const StepJson& snapshot = originalMember(sourceFacts, "source_order_snapshot");
  const bool delivery = orderType == QLatin1String("delivery");
  // Only take-away and delivery orders with a pricing source object in their snapshot pass. The
  // completion type matters for a pick-up alone: a "delivery" order completed as "takeaway" is
  // refused.
  if ((!delivery && orderType != QLatin1String("takeaway")) ||
      (!ready && orderType != completionOrderType) ||
      !originalMember(snapshot, "pricing_source").is_object()) {
    failStep("Original pickup requires its signed catalog order");
  }
  const QString scopeKey = scope.scopeKey();
  const QString orderNo = originalText(originalMember(sourceFacts, "order_no"));
  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, orderNo);
  const POSBusinessOrder order = co_await ordering;
  // Runs before the lookup of an already used key, so repeating a step on an order cancelled since
  // then fails too. An order whose total has come down to 0 is refused with the same message.
  if (order.status == QLatin1String("cancelled") || order.totalMinor <= 0) {
    failStep("Cancelled original content cannot be fulfilled");
  }

  // A repeated key has to be answered before the checks below. The step's own row would otherwise
  // count as an existing event, and a repeated ready step would fail because the list is no longer
  // empty.
  auto probe = hasOriginalBusinessOperation(transaction, scopeKey, operationKey);
  if (co_await probe) {
    auto reading = readOriginalFulfillmentOperation(scope, operationKey, &transaction);
    const POSBusinessOperation stored = co_await reading;
    const StepJson facts = stepFacts(stored);
    // The ready step stores JSON null here and the pick-up stores the key it followed. A repeat
    // must match that as well as the type and the source order, so a key cannot be reused for
    // another order or for the other step.
    const StepJson& storedReady = originalMember(facts, "ready_operation_key");
    const bool sameReady = readyOperationKey ? isOriginalTextValue(storedReady, *readyOperationKey)
                                             : storedReady.is_null();
    if (stored.operationType != operationType ||
        !isOriginalTextValue(originalMember(facts, "source_order_operation_key"),
                             sourceOrderOperationKey) ||
        !sameReady) {
      failStep("Original fulfillment command belongs to other facts");
    }
    co_return stored;
  }

  // A take-away order skips this block. A delivery must show that its reduced content, order row
  // and bill still agree before either step is recorded, so the check runs at ready and again at
  // hand-over.
  if (delivery) {
    auto contenting = originalDeliveryFulfillmentContent(scope, source, &transaction);
    const FiscalOriginalOrderContent content = co_await contenting;
    // The path to the bill runs from the single reduction to its adjustment key, from there to the
    // stored intent, and from the intent to the bill number. Taking the first mutation relies on
    // originalDeliveryFulfillmentContent returning content with exactly one.
    const StepJson reduction = stepFacts(content.mutations().front());
    const QString adjustmentKey =
        originalText(originalMember(reduction, "adjustment_operation_key"));
    auto intending = readers_->readPrepaidConsumptionAdjustmentIntent(repository(), scope,
                                                                      adjustmentKey, &transaction);
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
    if (!intent) failStep("Original delivery lost its exact reduction");
    auto billing = stepBillRow(*database_, &transaction, scopeKey, intent->billNo());
    const POSBusinessBill bill = co_await billing;
    const StepJson stateDraft = content.state().draft();
    const StepJson state = content.state().values();
    const StepJson& revision = originalMember(state, "revision");
    // The total before the reduction is the amount the bill must show as paid, because the refund
    // is booked separately and does not lower the paid amount.
    const StepJson beforeDraft = intent->plan().before().state().draft();
    const std::optional<qint64> paidBefore =
        fiscalStrictInteger(originalMember(beforeDraft, "total_minor"));
    // All amounts are in minor units and must match exactly. With 5000 before the reduction and a
    // required refund of 1200, the bill must show 5000 paid and 1200 refunded, and the order and
    // bill totals must both be 3800. The bill must also stand exactly two versions past the one
    // the intent expected, so 3 requires 5; any further change to the bill blocks the step. The
    // order must still be open and belong to the signed-in employee.
    const bool exact =
        order.status == QLatin1String("open") && order.staffNo == fiscal_.currentStaffNo() &&
        isStepInteger(revision, order.version) &&
        isStepInteger(originalMember(stateDraft, "total_minor"), order.totalMinor) &&
        isStepInteger(originalMember(stateDraft, "tax_minor"), order.taxMinor) &&
        bill.orderNo == order.orderNo && bill.currency == QLatin1String("EUR") &&
        bill.status == QLatin1String("open") && bill.version == intent->expectedBillVersion() + 2 &&
        bill.totalMinor == order.totalMinor && paidBefore && bill.paidMinor == *paidBefore &&
        bill.refundedMinor == intent->plan().requiredRefundMinor() &&
        bill.paidMinor - bill.refundedMinor == order.totalMinor;
    if (!exact) failStep("Actual delivered content and net prepayment required");
  }

  auto listing = originalOrderFulfillmentEvents(scope, sourceOrderOperationKey, &transaction);
  const std::vector<POSBusinessOperation> events = co_await listing;
  // Ready needs an empty history. A pick-up needs exactly one event, and that event must be the
  // very ready row the caller named, so a pick-up cannot follow another order's ready step or a
  // second pick-up.
  const bool follows = ready ? events.empty()
                             : events.size() == 1 && events.front().operationType == kStepReady &&
                                   events.front().operationKey == *readyOperationKey;
  if (!follows) failStep("Original pickup must follow one actual ready event");
  std::optional<POSBusinessOperation> readyRow;
  if (!ready) readyRow = events.front();

  const QString shiftNo = originalText(originalMember(snapshot, "shift_no"));
  // Order and bill numbers are copied from the proven creation, not taken from the caller. The
  // confirmation is "kitchen_ready" for the first step, then "merchant_delivered" for a delivery
  // or "customer_picked_up" for a take-away. The time zone stays null until the grant is at hand
  // inside the business transaction.
  StepJson facts{
      {"order_no", originalMember(sourceFacts, "order_no")},
      {"bill_no", originalMember(sourceFacts, "bill_no")},
      {"shift_no", fiscalUtf8(shiftNo)},
      {"source_order_operation_key", fiscalUtf8(sourceOrderOperationKey)},
      {"ready_operation_key",
       readyOperationKey ? StepJson(fiscalUtf8(*readyOperationKey)) : StepJson()},
      {"fulfillment_confirmation",
       ready ? "kitchen_ready" : (delivery ? "merchant_delivered" : "customer_picked_up")},
      {"completion_timezone", nullptr}};
  // Captures its values by copy, so it does not depend on the locals above while it runs. The time
  // and the zone come from the authority it is handed, which is why these two checks cannot be
  // made earlier.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&, LocalBusinessAuthority&)> act =
      [this, scope, operationKey, operationType, shiftNo, source, readyRow, facts](
          PosTransaction& joined,
          LocalBusinessAuthority& authority) -> QCoro::Task<POSBusinessOperation> {
    auto shifting = shift(scope, shiftNo, true, &joined);
    co_await shifting;
    const qint64 at = occurrenceMillis(authority.occurredAt);
    // Equal instants are allowed, earlier ones are not: with ready at 1000 ms, a pick-up at 1000
    // passes and one at 999 fails.
    if (at < source.occurredAtMillis || (readyRow && at < readyRow->occurredAtMillis)) {
      failStep("Original fulfillment precedes its source");
    }
    const QString zone = authority.grant.registration().issueTimezone();
    // Both steps of an order must carry the same zone, since the invoice later takes its zone from
    // the pick-up row. If the registration's zone changes between ready and pick-up, the pick-up
    // is refused.
    if (readyRow &&
        !isOriginalTextValue(originalMember(stepFacts(*readyRow), "completion_timezone"), zone)) {
      failStep("Original fulfillment timezone changed");
    }
    StepJson written = facts;
    written["completion_timezone"] = fiscalUtf8(zone);
    // The fingerprint is taken over the facts with the zone filled in, so it covers exactly what
    // is written.
    auto appending = append(scope, operationKey, operationType,
                            fingerprint(scope, operationType, written), authority, written, joined);
    co_await appending;
    // Must come after the append, because queuing reads the row back by its key and proves it
    // first. Both use the joined transaction, which keeps the journal row and its sync action
    // together.
    auto queuing = enqueueOriginalFulfillmentSync(scope, operationKey, &joined);
    co_await queuing;
    auto reading = readOriginalFulfillmentOperation(scope, operationKey, &joined);
    POSBusinessOperation recorded = co_await reading;
    co_return recorded;
  };
  auto stepping = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("order.fulfill")}, std::move(act), &transaction);
  POSBusinessOperation recorded = co_await stepping;
  co_return recorded;
}

// Reads and proves the row before anything is queued, so a key that does not lead to a valid
// fulfilment row leaves no action behind.
QCoro::Task<qint64> OriginalOrderFulfillment::enqueueOriginalFulfillmentSync(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<qint64>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<qint64> {
    auto reading = readOriginalFulfillmentOperation(scope, operationKey, &joined);
    const POSBusinessOperation row = co_await reading;
    // Ready and pick-up share one action kind. The payload holds only the operation key, so the
    // facts themselves stay in the journal row.
    const POSLocalQueueSyncAction action =
        originalBusinessSyncAction(QStringLiteral("fiscal.order.fulfillment"), scope,
                                   StepJson{{"operation_key", fiscalUtf8(row.operationKey)}});
    SqlPOSLocalQueueRepository queue(*database_);
    auto queuing = queue.enqueueSyncAction(joined, action);
    const qint64 id = co_await queuing;
    co_return id;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::vector<POSBusinessOperation>>
OriginalOrderFulfillment::originalOrderFulfillmentEvents(LocalFiscalScope scope,
                                                         QString sourceOrderOperationKey,
                                                         PosTransaction* transaction) {
  // At most two rows are valid, so a limit of 3 is enough to reveal one too many.
  auto listing = stepRows(*database_, transaction, scope.scopeKey(), {kStepReady, kStepComplete},
                          QStringLiteral("source_order_operation_key"), sourceOrderOperationKey, 3);
  std::vector<POSBusinessOperation> events = co_await listing;
  // Three histories are accepted: none, ready alone, or ready followed by complete. A lone
  // complete row, two ready rows or a third row is an error and is never trimmed to a valid
  // prefix.
  if (events.size() > 2 || (!events.empty() && events[0].operationType != kStepReady) ||
      (events.size() == 2 && events[1].operationType != kStepComplete)) {
    failStep("Original fulfillment source is ambiguous");
  }
  // Each located row is replaced by its proven reading, so callers never see the unproven one. The
  // first row that fails its proof fails the whole list.
  for (POSBusinessOperation& event : events) {
    auto verifying = readOriginalFulfillmentOperation(scope, event.operationKey, transaction);
    event = co_await verifying;
  }
  co_return events;
}

QCoro::Task<POSBusinessOperation> OriginalOrderFulfillment::originalCreateForOrder(
    LocalFiscalScope scope, QString orderNo, PosTransaction* transaction) {
  // A limit of 2 separates one creation from several. A missing creation gives the same
  // "ambiguous" error as a duplicate, so the message alone does not tell which it was.
  auto listing = stepRows(*database_, transaction, scope.scopeKey(),
                          {QStringLiteral("order.create")}, QStringLiteral("order_no"), orderNo, 2);
  const std::vector<POSBusinessOperation> creations = co_await listing;
  if (creations.size() != 1) failStep("Original order source is ambiguous");
  auto sourcing = orderSynchronization_.sourceOrderOperation(scope, creations.front().operationKey,
                                                             std::nullopt, transaction);
  POSBusinessOperation create = co_await sourcing;
  co_return create;
}

QCoro::Task<nlohmann::ordered_json> OriginalOrderFulfillment::originalFulfilledInvoiceFacts(
    LocalFiscalScope scope, QString orderNo, PosTransaction* transaction) {
  std::function<QCoro::Task<StepJson>(PosTransaction&)> body =
      [this, scope, orderNo](PosTransaction& joined) -> QCoro::Task<StepJson> {
    auto creating = originalCreateForOrder(scope, orderNo, &joined);
    const POSBusinessOperation create = co_await creating;
    auto listing = originalOrderFulfillmentEvents(scope, create.operationKey, &joined);
    const std::vector<POSBusinessOperation> events = co_await listing;
    // After originalOrderFulfillmentEvents has checked the shape, two events can only be ready and
    // then complete. With none or just ready, the caller gets the pending signal instead of a
    // state error, which keeps "not yet" apart from "wrong".
    if (events.size() != 2) {
      throw POSOriginalDependencyPending(
          POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
          QStringLiteral("Original order is not picked up yet"));
    }
    const POSBusinessOperation& complete = events[1];
    // The journal keeps milliseconds and the instant is built from microseconds, so 1500 becomes
    // 1500000.
    const FiscalInstant at = FiscalInstant::utc(complete.occurredAtMillis * 1000);
    const QString zone = originalText(originalMember(stepFacts(complete), "completion_timezone"));
    // The issue time is taken for the pick-up's instant and the zone stored with it, not for the
    // moment of this call, so an invoice read days later still refers to the pick-up.
    auto capturing = fiscal_.businessTransaction().captureIssueTime(at, zone);
    const FiscalIssueTimeValues issued = co_await capturing;
    const QString createOrderNo = originalText(originalMember(stepFacts(create), "order_no"));
    auto ordering = originalBusinessOrderRow(*database_, &joined, scope.scopeKey(), createOrderNo);
    const POSBusinessOrder order = co_await ordering;
    // A copy of the draft's facts. The fields added below go into the returned value only, and the
    // order row is not written.
    StepJson facts = originalMember(readFiscalJson(order.fiscalDraftJson), "facts");
    if (!facts.is_object()) throw PosTypeError();
    // Fulfilment times may come only from the pick-up. A draft that already has one of these keys,
    // even with a null value, is refused rather than overwritten.
    for (const char* key : {"operation_at_snapshot", "operation_date_snapshot",
                            "operation_timezone_snapshot", "operation_date_rule_version"}) {
      if (facts.contains(key)) failStep("Catalog creation cannot carry fulfilled-time facts");
    }
    const std::optional<QString> atText = fiscalRequestInstantText(at);
    if (!atText)
      throw PosFormatError(QStringLiteral("Original mutation requires UTC milliseconds"));
    // The instant, date and zone all derive from the same pick-up row and have to be changed
    // together, or the invoice would combine facts of different moments.
    facts["operation_at_snapshot"] = fiscalUtf8(*atText);
    facts["operation_date_snapshot"] = fiscalUtf8(issued.issuedDateSnapshot);
    facts["operation_timezone_snapshot"] = fiscalUtf8(zone);
    facts["operation_date_rule_version"] = 1;
    historyScope(scope);
    co_return facts;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
