// The reduction of an adjusted order. It lands once, directly after the adjustment's last refund
// leg and only once every leg's cash is confirmed as handed over: the order and bill rows move
// from exactly the state the intent planned from to the reduced one by compare-and-set, so a
// concurrent writer, a second apply key or a consumed intent finds nothing to change.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using ReductionJson = nlohmann::ordered_json;

// The fiscal draft read from the order row and the new one written to it are encoded under this
// same limit, so the two texts stay comparable.
constexpr qint64 kReductionDraftBudget = 4194304;
// One operation type serves the fingerprint, the recovery lookup, the set admitted to the business
// transaction and the appended row. If one of them differed, a retry would not match the operation
// it is looking for.
const QString kReductionType = QStringLiteral("order.void_item");

const char* const kReductionPermission = "Current original reduction permission required";
const char* const kReductionProjection =
    "True original before/gross/refund/after/CAS projection required";
// Raised at write time, when the cash legs, their times or the employee no longer match what the
// earlier checks saw.
const char* const kReductionCashChanged = "Actual delivered cash or current T2 authority changed";

// Being noreturn, a call to this after an empty optional lets the code below dereference that
// optional without a second test.
[[noreturn]] void failReduction(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// A missing guard is a withdrawn permission, never a granted one.
void requireReductionPermission(const std::function<bool()>& permission) {
  // The emptiness test has to come first, because calling an empty std::function throws
  // std::bad_function_call instead of the permission error.
  if (!permission || !permission()) failReduction(kReductionPermission);
}

// Every identity the intent already gives out: an apply key equal to one of them would make T2
// indistinguishable from the thing it names.
bool isReductionIdentityTaken(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                              const QString& key) {
  // Compares the key with the adjustment's own key, the order, bill and shift numbers, the key of
  // the operation that created the order, and then with the planned refund commands.
  const ReductionJson request = intent.request();
  if (key == intent.operationKey() || key == intent.orderNo() || key == intent.billNo() ||
      key == intent.shiftNo() ||
      isOriginalTextValue(originalMember(request, "source_order_operation_key"), key)) {
    return true;
  }
  for (const ReductionJson& command : intent.refundIdentities()) {
    // A refund command that is not an object cannot be compared, so the key counts as taken and
    // the apply is refused.
    if (!command.is_object()) return true;
    // Every string value of the command is compared whatever its member name, so a new text member
    // added to the commands is covered without a change here.
    for (const auto& [name, value] : command.items()) {
      if (value.is_string() && fiscalText(value.get<std::string>()) == key) return true;
    }
  }
  return false;
}

QString reductionRequestText(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                             const char* key) {
  return originalText(originalMember(intent.request(), key));
}

// A missing or non-integer member ends the apply. It never becomes zero, since a zero revision or
// sequence could take part in the comparisons below as if it were real.
qint64 reductionRequestInteger(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                               const char* key) {
  const std::optional<qint64> value = fiscalStrictInteger(originalMember(intent.request(), key));
  if (!value) failReduction(kReductionProjection);
  return *value;
}

// Unlike the request reader above, this one reports a bad value as empty, so that the caller can
// fold all such cases into one combined test.
std::optional<qint64> reductionInteger(const ReductionJson& values, const char* key) {
  return fiscalStrictInteger(originalMember(values, key));
}

// `_money` of a running sum.
qint64 reductionSum(qint64 sum, qint64 addend) {
  // The total goes through the money reader after every addition, so each partial sum has to be an
  // amount it accepts and not just the last one.
  return LocalBusinessFrame::money(ReductionJson(sum + addend));
}

// The facts are copied out, because the parsed operation body is a temporary that ends with the
// statement. A body without a facts object is a type error, not a state error.
ReductionJson reductionFacts(const POSBusinessOperation& row) {
  const ReductionJson facts = originalMember(originalOperationBody(row), "facts");
  if (!facts.is_object()) throw PosTypeError();
  return facts;
}

}  // namespace

// What every step of one apply shares once the intent and the request are known.
struct OriginalPrepaidConsumptionAdjustmentApplication::ApplyCall {
  // Held through a shared pointer to const: the callbacks given to the admission and to the
  // business transaction each keep it alive, and no step can alter what the fingerprint was taken
  // over.
  LocalFiscalScope scope;
  QString adjustmentOperationKey;
  std::function<bool()> permission;
  // Used for the barrier against pending online commands. Its server origin must equal that of the
  // fiscal scope, otherwise the barrier would watch one server while the rows belong to another.
  OriginalBusinessOnlineScope onlineScope;
  QString applyOperationKey;
  OriginalPrepaidConsumptionAdjustmentIntent intent;
  // Built from the intent alone. It is both the content under the fingerprint and the base of the
  // facts that the operation finally stores.
  ReductionJson request;
  QString requestFingerprint;
};

// What the checks before the business transaction found.
struct OriginalPrepaidConsumptionAdjustmentApplication::ApplyChecked {
  // The delivery actions as text from the first read. The write step compares a fresh read with it
  // and then stores this text as the cash evidence.
  QString actions;
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered;
  POSBusinessOperation source;
  // The order and bill rows are kept whole, because their values become the WHERE values of the
  // two updates.
  POSBusinessOrder order;
  POSBusinessBill bill;
  // Content revisions, which the order row carries as its version. The bill row counts its own
  // versions separately.
  qint64 beforeRevision = 0;
  qint64 afterRevision = 0;
  qint64 afterTotal = 0;
  qint64 afterTax = 0;
};

// Settles identity and scope before anything else: the retained intent must exist, the apply key
// must be a new ULID, and both scopes must name the same server. What passes is frozen into one
// ApplyCall and handed to applyIn.
QCoro::Task<OriginalOrderMutationResult>
OriginalPrepaidConsumptionAdjustmentApplication::applyPrepaidConsumptionAdjustment(
    LocalFiscalScope scope, QString adjustmentOperationKey, std::function<bool()> permission,
    OriginalBusinessOnlineScope onlineScope, QString applyOperationKey,
    PosTransaction* transaction) {
  // This function returns the task without awaiting it, so the body captures copies. References to
  // the parameters would dangle as soon as the call returns.
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&)> body =
      [this, scope, adjustmentOperationKey, permission, onlineScope,
       applyOperationKey](PosTransaction& joined) -> QCoro::Task<OriginalOrderMutationResult> {
    // The captured variable hides the member function of the same name, so the call needs the
    // explicit this.
    this->scope(scope);
    requireReductionPermission(permission);
    auto retaining = readers_->readPrepaidConsumptionAdjustmentIntent(
        repository(), scope, adjustmentOperationKey, &joined);
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await retaining;
    if (!intent) failReduction("Exact retained T0 reduction required");
    if (!isFiscalUlid(applyOperationKey) || isReductionIdentityTaken(*intent, applyOperationKey)) {
      failReduction("New independent T2 identity required");
    }
    onlineScope.validate();
    if (onlineScope.serverOrigin() != scope.serverOrigin()) {
      failReduction("Current paired apply scope differs");
    }
    ReductionJson request = prepaidAdjustmentApplyRequest(*intent);
    // The fingerprint must be taken before the next statement, which moves the request into the
    // call.
    const QString requestFingerprint = fingerprint(scope, kReductionType, request);
    auto call = std::make_shared<const ApplyCall>(
        ApplyCall{scope, adjustmentOperationKey, permission, onlineScope, applyOperationKey,
                  *intent, std::move(request), requestFingerprint});
    auto applying = applyIn(joined, call);
    OriginalOrderMutationResult result = co_await applying;
    co_return result;
  };
  return database_->transaction(transaction, std::move(body));
}

// Looks for an already stored T2 first and only then enters the admission. After a successful
// apply the order is at the reduced revision and the control row is closed, so a retry sent
// through applyAdmittedIn would be refused although its work is done.
QCoro::Task<OriginalOrderMutationResult> OriginalPrepaidConsumptionAdjustmentApplication::applyIn(
    PosTransaction& transaction, std::shared_ptr<const ApplyCall> call) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  const LocalFiscalScope& scope = call->scope;
  auto recovering = recover(scope, call->applyOperationKey, kReductionType,
                            call->requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> stored = co_await recovering;
  if (stored) {
    // A retry after an unknown outcome: the stored content must end with this very T2.
    auto locating = orderSynchronization_.sourceOrderOperation(
        scope, reductionRequestText(call->intent, "source_order_operation_key"), std::nullopt,
        &transaction);
    const POSBusinessOperation source = co_await locating;
    auto reading = readers_->readPrepaidConsumptionAdjustmentContent(
        repository(), scope, source, std::nullopt, true, &transaction);
    const FiscalOriginalOrderContent content = co_await reading;
    // The last mutation has to carry this key. An order without mutations, or one whose newest
    // change came from another command, is not answered as a recovered apply.
    if (content.mutations().empty() ||
        content.mutations().back().operationKey != call->applyOperationKey) {
      failReduction("Recover the exact actual T2 command");
    }
    // Scope and permission are tested again because the reads above suspended, and either may have
    // changed in the meantime.
    this->scope(scope);
    requireReductionPermission(call->permission);
    // The revision comes from the replayed content, so the retry answers with what is stored and
    // not with what the intent had planned.
    const std::optional<qint64> revision = reductionInteger(content.state().values(), "revision");
    if (!revision) failReduction("Recover the exact actual T2 command");
    co_return OriginalOrderMutationResult(*revision, false);
  }

  // Request version 2 selects the admission for several refund legs; any other value is passed on
  // as the single-leg form.
  const bool multi = reductionRequestInteger(call->intent, "version") == 2;
  // The admission receives this test as a callback. It refuses by throwing, so a normal return
  // means that scope and permission still hold.
  const LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck check =
      [this, call](PosTransaction&) -> QCoro::Task<void> {
    this->scope(call->scope);
    requireReductionPermission(call->permission);
    co_return;
  };
  PosTransaction* own = &transaction;
  // The admission may pass its own transaction handle or none. With none the command continues on
  // the transaction already open here, which stays alive because this coroutine is waiting for the
  // result.
  auto command = [this, own, call](PosTransaction* handle) {
    return applyAdmittedIn(handle ? *handle : *own, call);
  };
  auto admitting = fiscal_.offlineAdmission().withProductionPrepaidAdjustmentApplication(
      scope, std::move(command), multi, check, &transaction);
  OriginalOrderMutationResult result = co_await admitting;
  co_return result;
}

// Called before the checks, at the start of the write and again after it, so an online command
// that appears in between stops the apply. The call is taken by reference because each caller
// holds the shared pointer while it waits.
QCoro::Task<void> OriginalPrepaidConsumptionAdjustmentApplication::applyBarrier(
    PosTransaction& transaction, const ApplyCall& call) {
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(call.onlineScope, &transaction);
  co_await clearing;
}

// The proving half of the apply. It gathers the cash legs, the rows and the replayed order,
// compares them in one expression, and passes copies of what it saw to applyWriteIn. The row
// updates are made there, after this comparison has passed.
QCoro::Task<OriginalOrderMutationResult>
OriginalPrepaidConsumptionAdjustmentApplication::applyAdmittedIn(
    PosTransaction& transaction, std::shared_ptr<const ApplyCall> call) {
  const LocalFiscalScope& scope = call->scope;
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = call->intent;
  auto guarding = applyBarrier(transaction, *call);
  co_await guarding;

  auto delivering =
      prepaidAdjustmentRefunds_.prepaidAdjustmentDeliveredRefunds(scope, intent, &transaction);
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered = co_await delivering;
  const QString actions = prepaidAdjustmentActions(intent, delivered);
  // Awaited for its refusals alone; the returned sources are dropped. It throws when the advances,
  // their signed invoices or the order content no longer match what the intent retained.
  auto sourcing =
      prepaidAdjustmentRefunds_.prepaidAdjustmentOriginalCashSources(scope, intent, &transaction);
  co_await sourcing;
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    auto planning = prepaidAdjustmentRefunds_.prepaidAdjustmentExactRefundPlan(
        scope, intent, static_cast<qint64>(i));
    co_await planning;
  }
  // Meal amounts are added up while tips are merely noticed: a leg with any tip makes the
  // comparison below fail. Legs of 400 and 300 give 700.
  qint64 deliveredMeal = 0;
  bool tipped = false;
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    deliveredMeal = reductionSum(deliveredMeal, leg.refund.mealAmountMinor);
    tipped = tipped || leg.refund.tipAmountMinor != 0;
  }

  const QString sourceKey = reductionRequestText(intent, "source_order_operation_key");
  // One fulfilment event is enough to refuse, since consumption that has been prepared or
  // completed can no longer be taken off the order.
  auto fulfilling = businessRead_.pagedFulfillmentEvents(scope, sourceKey, &transaction);
  if (!(co_await fulfilling).empty()) {
    failReduction("Reduction cannot follow preparation or completed consumption");
  }

  const QString scopeKey = scope.scopeKey();
  // LIMIT 2 exposes a duplicate without reading further: one row is the expected answer, while
  // none or two are both refused below.
  auto ordering = originalBusinessRows<POSBusinessOrder>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"),
      {scopeKey, intent.orderNo()});
  const std::vector<POSBusinessOrder> orders = co_await ordering;
  auto billing = originalBusinessRows<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
      {scopeKey, intent.billNo()});
  const std::vector<POSBusinessBill> bills = co_await billing;
  if (orders.size() != 1 || bills.size() != 1) {
    throw PosStateError(QStringLiteral("Exact local business row required"));
  }
  const POSBusinessOrder& order = orders.front();
  const POSBusinessBill& bill = bills.front();

  const FiscalPrepaidConsumptionAdjustmentPlan& plan = intent.plan();
  const FiscalOriginalOrderMutationState& before = plan.before().state();
  const FiscalOriginalOrderMutationState& after = plan.after().state();

  // The replay stops at the sequence the intent was planned at. The refund legs were recorded
  // after it, so reading past this bound would compare a later order with the planned starting
  // state.
  const qint64 upper = reductionRequestInteger(intent, "source_sequence_upper");
  auto locating = orderSynchronization_.sourceOrderOperation(scope, sourceKey, upper, &transaction);
  const POSBusinessOperation source = co_await locating;
  auto contenting = fiscal_.orderMutations().readOriginalOrderMutationContent(scope, source, upper,
                                                                              false, &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  const ReductionJson sourceFacts = reductionFacts(source);
  // The order content in the form its row stores it, used below to check the fiscal draft text of
  // the row.
  const ReductionJson projection = content.projectionSnapshot(sourceFacts);
  requireInitialPrepaidPricingPrefix(content);

  // Refunds made before the intent come from its snapshot, and the legs just delivered are added
  // afterwards. With 500 refunded earlier and legs of 700 the result is 1200, which the bill's
  // refunded amount must equal.
  qint64 refundedMeal = 0;
  const ReductionJson snapshot = readFiscalJson(intent.snapshot().encode());
  for (const ReductionJson& advance : originalMember(snapshot, "advances")) {
    for (const ReductionJson& refund : originalMember(advance, "refunds")) {
      refundedMeal = reductionSum(refundedMeal, money(originalMember(refund, "meal_amount_minor")));
    }
  }
  refundedMeal = reductionSum(refundedMeal, deliveredMeal);

  const std::optional<qint64> beforeRevision = reductionInteger(before.values(), "revision");
  const std::optional<qint64> afterRevision = reductionInteger(after.values(), "revision");
  const std::optional<qint64> beforeTotal = reductionInteger(before.draft(), "total_minor");
  const std::optional<qint64> afterTotal = reductionInteger(after.draft(), "total_minor");
  const std::optional<qint64> beforeTax = reductionInteger(before.draft(), "tax_minor");
  const std::optional<qint64> afterTax = reductionInteger(after.draft(), "tax_minor");
  const ReductionJson finalPlan = plan.finalPlan();
  const std::optional<qint64> invoiced = reductionInteger(finalPlan, "already_invoiced_minor");
  const std::optional<qint64> remaining = reductionInteger(finalPlan, "remaining_minor");
  const qint64 legs = static_cast<qint64>(delivered.size());
  // The presence tests stand first because the later terms dereference those optionals. For the
  // money, take a total of 3000 reduced to 2000, with 1200 refunded: 3000 - 1200 must be the 1800
  // already invoiced, and 2000 - 1800 the 200 remaining. The bill must have gained one version per
  // leg, so an expected version 4 with two legs means 6, while the order version has not moved.
  // The draft text is compared only when the order already has mutations.
  const bool exact =
      beforeRevision && afterRevision && beforeTotal && afterTotal && beforeTax && afterTax &&
      invoiced && remaining &&
      *beforeRevision == reductionRequestInteger(intent, "expected_content_revision") &&
      *afterRevision == *beforeRevision + 1 &&
      content.state().contentDigest() == before.contentDigest() &&
      deliveredMeal == plan.requiredRefundMinor() && *beforeTotal - refundedMeal == *invoiced &&
      *afterTotal - *invoiced == *remaining && !tipped && order.staffNo == intent.staffNo() &&
      (order.orderType == QLatin1String("takeaway") ||
       order.orderType == QLatin1String("delivery")) &&
      isOriginalTextValue(originalMember(sourceFacts, "order_type"), order.orderType) &&
      order.status == QLatin1String("open") && order.version == *beforeRevision &&
      order.currency == QLatin1String("EUR") && order.totalMinor == *beforeTotal &&
      order.taxMinor == *beforeTax && bill.status == QLatin1String("open") &&
      bill.currency == QLatin1String("EUR") && bill.orderNo == order.orderNo &&
      bill.totalMinor == *beforeTotal && bill.paidMinor == *beforeTotal &&
      bill.refundedMinor == refundedMeal &&
      bill.version == reductionRequestInteger(intent, "expected_bill_version") + legs &&
      plan.mutation().inventoryConsumptions().empty() &&
      (content.mutations().empty() ||
       fiscalCanonicalJson(projection, kReductionDraftBudget) == order.fiscalDraftJson);
  if (!exact) failReduction(kReductionProjection);

  // Copies and moves into a shared object, because the write callback needs these values beyond
  // this scope. The delivered list is moved from here, which is why its size was taken earlier.
  auto checked = std::make_shared<const ApplyChecked>(
      ApplyChecked{actions, std::move(delivered), source, order, bill, *beforeRevision,
                   *afterRevision, *afterTotal, *afterTax});
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&, LocalBusinessAuthority&)>
      act = [this, call, checked](PosTransaction& joined, LocalBusinessAuthority& authority) {
        return applyWriteIn(joined, authority, call, checked);
      };
  // The write is admitted for the reduction type alone and receives the authority whose grant and
  // time the new operation will carry.
  auto writing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{kReductionType}, std::move(act), &transaction);
  OriginalOrderMutationResult result = co_await writing;
  co_return result;
}

// Repeats the checks that could have gone stale, then changes the order row, the bill row, the
// operation journal, the control row and the sync queue in that order, and finally reads the
// result back. A failure at any point is thrown, so the shared transaction must not be committed
// by a caller that catches it.
QCoro::Task<OriginalOrderMutationResult>
OriginalPrepaidConsumptionAdjustmentApplication::applyWriteIn(
    PosTransaction& transaction, LocalBusinessAuthority& authority,
    std::shared_ptr<const ApplyCall> call, std::shared_ptr<const ApplyChecked> checked) {
  const LocalFiscalScope& scope = call->scope;
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = call->intent;
  this->scope(scope);
  requireReductionPermission(call->permission);
  auto guarding = applyBarrier(transaction, *call);
  co_await guarding;
  auto shifting = shift(scope, intent.shiftNo(), true, &transaction);
  co_await shifting;

  auto delivering =
      prepaidAdjustmentRefunds_.prepaidAdjustmentDeliveredRefunds(scope, intent, &transaction);
  const std::vector<OriginalPrepaidAdjustmentRefundMember> again = co_await delivering;
  const qint64 occurred = occurrenceMillis(authority.occurredAt);
  // A second read of the deliveries must give the same text as the first, and the grant must
  // belong to the employee who made the intent.
  bool same = prepaidAdjustmentActions(intent, again) == checked->actions &&
              authority.grant.staffNo() == intent.staffNo();
  // No delivery may have been updated after the moment this operation will carry. An update at
  // 5000 ms with the operation at 5000 ms passes, while one at 5001 ms is refused.
  for (const OriginalPrepaidAdjustmentRefundMember& leg : checked->delivered) {
    same = same && leg.action.updatedAtMillis() <= occurred;
  }
  if (!same) failReduction(kReductionCashChanged);

  const qint64 legs = static_cast<qint64>(checked->delivered.size());
  const QString scopeKey = scope.scopeKey();
  auto heading = originalBusinessRows<POSFiscalInstallation>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? LIMIT 2"), {scopeKey});
  const std::vector<POSFiscalInstallation> heads = co_await heading;
  const qint64 upper = reductionRequestInteger(intent, "source_sequence_upper");
  // The newest business operation must be the last refund leg, with nothing recorded between or
  // after. If the intent was planned at sequence 40 and has two legs, the head must be at 42 and
  // carry the key of the second leg.
  if (heads.size() != 1 || !heads.front().businessHeadVerified ||
      heads.front().lastBusinessOperationSequence != upper + legs ||
      heads.front().lastBusinessOperationKey != checked->delivered.back().operation.operationKey) {
    failReduction("T2 requires the exact real T1 predecessor");
  }

  // The reduced order as its projection row holds it, headed by T2.
  std::vector<POSBusinessOperation> legRows;
  for (const OriginalPrepaidAdjustmentRefundMember& leg : checked->delivered) {
    legRows.push_back(leg.operation);
  }
  const ReductionJson snapshot = readFiscalJson(intent.snapshot().encode());
  const ReductionJson& chain = originalMember(originalMember(snapshot, "mutation"), "chain");
  // Built from the source operation, the leg rows, the planned mutation chain and the planned end
  // state. The apply operation is not stored yet, so this content cannot know its key.
  const FiscalOriginalOrderContent reduced(checked->source, std::move(legRows),
                                           fiscalCanonicalJson(chain, kReductionDraftBudget),
                                           intent.plan().after().state());
  ReductionJson projection = reduced.projectionSnapshot(reductionFacts(checked->source));
  // Names the apply operation as the head by hand, before the draft text is made. Otherwise the
  // row would hold a projection headed by something other than the command that produced it.
  projection["original_order_mutation"]["head_operation_key"] = fiscalUtf8(call->applyOperationKey);
  const QString draft = fiscalCanonicalJson(projection, kReductionDraftBudget);

  const QString changed = QStringLiteral("Real before/refund/after content changed concurrently");
  const POSBusinessOrder& order = checked->order;
  // The WHERE clause repeats the version, both amounts and the full draft text that were checked,
  // so a row changed since then matches nothing and the update fails with the concurrency message.
  auto ordering = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_orders SET version=?,fiscal_draft_json=?,total_minor=?,"
                     "tax_minor=? WHERE scope_key=? AND order_no=? AND staff_no=? AND version=? "
                     "AND status='open' AND total_minor=? AND tax_minor=? AND "
                     "fiscal_draft_json=?"),
      {checked->afterRevision, draft, checked->afterTotal, checked->afterTax, scopeKey,
       intent.orderNo(), intent.staffNo(), checked->beforeRevision, order.totalMinor,
       order.taxMinor, order.fiscalDraftJson},
      changed);
  co_await ordering;
  const POSBusinessBill& bill = checked->bill;
  // Only the total and the version change. The paid and refunded amounts are pinned but left
  // alone: a bill with 3000 paid and 1200 refunded keeps both when its total drops to 2000.
  auto billing = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_bills SET version=version+1,total_minor=? WHERE "
                     "scope_key=? AND bill_no=? AND order_no=? AND status='open' AND version=? "
                     "AND total_minor=? AND paid_minor=? AND refunded_minor=?"),
      {checked->afterTotal, scopeKey, intent.billNo(), intent.orderNo(), bill.version,
       bill.totalMinor, bill.paidMinor, bill.refundedMinor},
      changed);
  co_await billing;

  const FiscalPrepaidConsumptionAdjustmentPlan& plan = intent.plan();
  // Starts from a copy, because the request in the shared call is const and must stay the content
  // that the fingerprint covers.
  ReductionJson facts = call->request;
  // The evidence is stored next to the request: the intent, the plan and the delivery actions as
  // text. The version here belongs to this block and is independent of the request version.
  facts["prepaid_consumption_adjustment"] = ReductionJson{
      {"version", 1},
      {"intent_json", fiscalUtf8(intent.intentJson())},
      {"intent_payload_sha256", originalMember(call->request, "intent_payload_sha256")},
      {"adjustment_source_fingerprint", fiscalUtf8(plan.sourceFingerprint())},
      {"mutation_plan_json",
       fiscalUtf8(
           fiscalCanonicalJson(readFiscalJson(plan.mutation().planText()), kReductionDraftBudget))},
      {"cash_delivery_action_json", fiscalUtf8(checked->actions)}};
  // Stored under the same key, type and fingerprint that applyIn looks up, which is what lets a
  // later retry find this operation.
  auto appending = append(scope, call->applyOperationKey, kReductionType, call->requestFingerprint,
                          authority, std::move(facts), transaction);
  co_await appending;

  // The intent is consumed once: a second apply finds no open control row.
  const QString dedupe = OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
      scope, intent.operationKey());
  const QString payload = intent.encode();
  // The queue row is stamped in seconds while the operation time is in milliseconds, so 5999
  // becomes 5.
  const qint64 seconds = occurred / 1000;
  std::function<int(PosSqlConnection&)> consuming = [dedupe, payload,
                                                     seconds](PosSqlConnection& c) {
    // The control row must still be open and hold exactly this intent's encoded text. A row
    // already succeeded, or one with another payload, gives zero changes.
    return c.execute(
        QStringLiteral("UPDATE pos_local_queue_items SET status = 'succeeded', updated_at = ? "
                       "WHERE dedupe_key = ? AND status = 'uncertain' AND payload_json = ?"),
        {seconds, dedupe, payload});
  };
  auto consumed = transaction.run(std::move(consuming));
  // co_await binds tighter than the comparison, so the awaited row count is compared with 1.
  if (co_await consumed != 1) {
    failReduction("Original reduction control changed or was already consumed");
  }
  // Queued after the append, since the sync entry refers to the operation by its key.
  auto queuing = orderMutations_.enqueueOriginalOrderMutationSync(scope, call->applyOperationKey,
                                                                  &transaction);
  co_await queuing;

  // The last look at barrier, scope and permission comes after all writes, so a permission
  // withdrawn while they ran still makes the apply fail.
  auto closing = applyBarrier(transaction, *call);
  co_await closing;
  this->scope(scope);
  requireReductionPermission(call->permission);
  auto reading = readers_->readPrepaidConsumptionAdjustmentContent(
      repository(), scope, checked->source, std::nullopt, true, &transaction);
  const FiscalOriginalOrderContent stored = co_await reading;
  // The replayed order must name this very operation as its adjustment. This tests what was really
  // stored and not the values held in memory.
  if (stored.prepaidAdjustmentOperation().operationKey != call->applyOperationKey) {
    failReduction("Stored T2 content differs");
  }
  co_return OriginalOrderMutationResult(checked->afterRevision, false);
}

QCoro::Task<QString>
OriginalPrepaidConsumptionAdjustmentApplication::readPrepaidConsumptionAdjustmentCashDeliveryAction(
    LocalFiscalScope scope, QString refundOperationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<QString>(PosTransaction&)> body =
      [this, scope, refundOperationKey](PosTransaction& joined) {
        return cashDeliveryActionIn(joined, scope, refundOperationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Goes from a refund key to its operation row, from there to the intent named in the row's facts,
// and then to the leg's position in that intent, which is needed to read the verified delivery.
QCoro::Task<QString> OriginalPrepaidConsumptionAdjustmentApplication::cashDeliveryActionIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString refundOperationKey) {
  historyScope(scope);
  // Remembered before the first suspension and compared at the end, so that an answer begun for
  // one employee is not handed to another.
  const QString staffNo = fiscal_.currentStaffNo();
  validateFiscalReference(refundOperationKey);
  auto finding =
      originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(), refundOperationKey);
  const POSBusinessOperation row = co_await finding;
  const ReductionJson facts = reductionFacts(row);
  const ReductionJson& adjustmentKey = originalMember(facts, "adjustment_operation_key");
  // An operation whose facts name no adjustment is not a leg of one and is refused as a type
  // error.
  if (!adjustmentKey.is_string()) throw PosTypeError();
  // The leg is the history of the employee who recorded it, whoever syncs or hands it over.
  auto retaining = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, originalText(adjustmentKey), row.staffNo, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await retaining;
  if (!intent) failReduction("Actual precise refund lost original T0");
  // The position among the planned refund commands is the leg index. The loop ends at the first
  // match, and a key that matches no command stays empty and is refused.
  std::optional<qint64> index;
  const ReductionJson commands = intent->refundIdentities();
  for (std::size_t i = 0; i < commands.size() && !index; ++i) {
    if (isOriginalTextValue(originalMember(commands.at(i), "operation_key"), refundOperationKey)) {
      index = static_cast<qint64>(i);
    }
  }
  if (!index) failReduction("Cash delivery is not a recorded adjustment leg");
  auto delivering = prepaidAdjustmentRefunds_.prepaidAdjustmentDeliveredRefund(
      scope, *intent, *index, &transaction);
  const OriginalPrepaidAdjustmentRefundMember leg = co_await delivering;
  // The leg read through the intent must equal the row found by key in full, not just in its key,
  // before its action is given out.
  if (leg.operation.operationKey != refundOperationKey || !(leg.operation == row)) {
    failReduction("Actual cash action belongs to another refund");
  }
  historyScope(scope);
  if (fiscal_.currentStaffNo() != staffNo) failReduction("Actual cash action reader changed");
  co_return prepaidAdjustmentAction(leg.action);
}

}  // namespace pos
