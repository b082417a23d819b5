// Changes of an open original order: items added, lines voided, the unpaid order cancelled, a
// discount or a gift. Each is one journal operation the core priced, written with the order and
// bill rows, the stock it takes and its sync action only while the order is still exactly the one
// the screen showed, unpaid, unfulfilled and free of any pending cash or online command.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using MutationJson = nlohmann::ordered_json;

// Budget for rendering a command as canonical JSON when mutateOriginalOrderBody compares the one
// it sent with the one the core echoes. Chains, plans and projections use
// kFiscalOrderMutationBudget instead.
constexpr qint64 kMutationCommandBudget = 262144;
// Counted in selections: 100 lines pass, 101 are refused as a malformed intent, and so is a list
// that is present but empty.
constexpr size_t kMutationMaxVoidLines = 100;
// Compared with textCodePoints(reason), not with QString::size(), which counts UTF-16 units and so
// gives 2 for a character outside the basic plane. A length of 255 is itself allowed.
constexpr qsizetype kMutationMaxReason = 255;

// These strings are stored data, not just labels: they go into the journal row, the request
// fingerprint, the core command and the type set given to withBusinessTransaction.
// mutationSyncWireType matches the same five texts, so a type renamed here alone would be refused
// there.
const QString kMutationAdd = QStringLiteral("order.add_items");
const QString kMutationVoid = QStringLiteral("order.void_item");
const QString kMutationCancel = QStringLiteral("order.cancel_unpaid");
const QString kMutationDiscount = QStringLiteral("order.discount");
const QString kMutationGift = QStringLiteral("order.gift");

// For a conflict with the current state: the intent was well formed, but the order, shift,
// permission or core answer does not allow it. Malformed intents go through failMutationIntent,
// which throws PosFormatError instead.
[[noreturn]] void failMutation(const char* text) { throw PosStateError(QString::fromLatin1(text)); }
[[noreturn]] void failMutationIntent() {
  throw PosFormatError(QStringLiteral("Complete bounded original mutation intent required"));
}
// One answer for five findings in mutateOriginalOrderIn: an earlier prepaid adjustment, a
// fulfilment event, a cash payment or refund in the journal, a payment or refund row, and a
// pending cash delivery. The message does not say which was met.
[[noreturn]] void failMutationMoney() {
  failMutation("Paid, fulfilled or unresolved original money requires its existing flow");
}

// A missing probe is a withdrawn permission, never a granted one.
void requireMutationPermission(const OriginalOrderMutations::OriginalMutationPermission& probe) {
  // The emptiness test must stay first, since it keeps an unset probe from being called. The
  // probe's answer is not kept, so a permission withdrawn while a coroutine was suspended is
  // noticed at the next check.
  if (!probe || !probe()) failMutation("Current original mutation permission withdrawn");
}

// Returns a copy, so the result does not depend on how long the parsed body lives. Facts that are
// not a JSON object are a type error here, which lets callers use contains() and read members
// without testing again.
MutationJson mutationRowFacts(const POSBusinessOperation& row) {
  const MutationJson facts = originalMember(originalOperationBody(row), "facts");
  if (!facts.is_object()) throw PosTypeError();
  return facts;
}

// Fresh and replayed changes are both reduced to their result here, so a retry gets the revision
// and cancelled flag of the first call. A status other than the exact text cancelled counts as not
// cancelled.
OriginalOrderMutationResult mutationResultOf(const FiscalOriginalOrderMutationState& state) {
  const MutationJson values = state.values();
  return OriginalOrderMutationResult(
      LocalBusinessFrame::money(originalMember(values, "revision"), true),
      isOriginalTextValue(originalMember(values, "status"), QStringLiteral("cancelled")));
}

// Whether the intent carries exactly the change its type takes, and nothing of another.
bool hasMutationShape(const QString& type, bool selection, bool menu, bool voids, bool discount,
                      bool gift) {
  const bool adding = type == kMutationAdd;
  // An unknown type has to be turned away here. With all five flags false it would satisfy the
  // comparisons below, just as order.cancel_unpaid does, and pass as a change without content.
  if (!adding && type != kMutationVoid && type != kMutationCancel && type != kMutationDiscount &&
      type != kMutationGift) {
    return false;
  }
  // A missing part and a surplus one both fail. order.void_item with just voids set passes; set
  // discount as well and true == false refuses it. order.cancel_unpaid passes with all five flags
  // false.
  return selection == adding && menu == adding && voids == (type == kMutationVoid) &&
         discount == (type == kMutationDiscount) && gift == (type == kMutationGift);
}

bool isMutationReason(const QString& type, const QString& reason) {
  // An add has no reason member in its request or command. Refusing a non-empty text keeps it from
  // being dropped without notice.
  if (type == kMutationAdd) return reason.isEmpty();
  const qsizetype length = textCodePoints(reason);
  // The reason is compared with its trimmed form, not repaired, because the exact text enters the
  // request fingerprint. "spoiled" passes with length 7, " spoiled" fails as its trimmed form
  // differs, and an empty text fails the lower bound.
  return length >= 1 && length <= kMutationMaxReason && posTrim(reason) == reason;
}

// The stock the plan takes, under the grant and change it was planned for.
LocalFiscalMutationInventoryClaim mutationInventoryClaim(
    const FiscalOriginalOrderMutationPlan& plan, const MutationJson& values) {
  LocalFiscalMutationInventoryClaim claim;
  // The caller has already proved that the plan's fingerprint and type equal those of the current
  // grant and the intent, so the claim cannot name another authority. Keep this call after that
  // comparison.
  claim.authorizationFingerprint =
      originalText(originalMember(values, "authorization_fingerprint"));
  claim.operationType = originalText(originalMember(values, "operation_type"));
  // One entry per planned consumption, in plan order and without merging equal allocations. A plan
  // without consumptions yields an empty list, and the claim is still passed on, so the rows are
  // written by the same path.
  for (const FiscalInventoryConsumption& consumption : plan.inventoryConsumptions()) {
    claim.consumptions.push_back({consumption.allocationNo(), consumption.quantity()});
  }
  return claim;
}

QCoro::Task<bool> hasMutationMoneyRow(POSLocalDatabase& database, PosTransaction* transaction,
                                      QString table, QString scopeKey, QString orderNo) {
  // An SQL identifier cannot be bound as a parameter, so the table name is joined into the text
  // and must come from fixed literals, as it does at the one call. Scope and order number are
  // bound. LIMIT 1 suffices because the question is existence.
  std::function<bool(PosSqlConnection&)> step = [table, scopeKey, orderNo](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM ") + table +
                         QStringLiteral(" WHERE scope_key = ? AND order_no = ? LIMIT 1"),
                     {scopeKey, orderNo})
                .empty();
  };
  auto asking = fiscalDataRun(database, transaction, std::move(step));
  const bool found = co_await asking;
  co_return found;
}

}  // namespace

// Fills the part common to the five changes and leaves selection, menuContext, voidSelections,
// discount and gift unset. The public methods add what their type needs, and hasMutationShape
// proves it later. Many neighbouring parameters are plain QString, so a swapped pair would
// compile.
OriginalOrderMutations::OriginalMutationIntent OriginalOrderMutations::originalMutationIntent(
    QString operationType, QString billNo, qint64 expectedRevision, QString expectedContentSha256,
    OriginalMutationPermission permission, OriginalBusinessOnlineScope online, QString operationKey,
    QString orderNo, QString reason, QString shiftNo, QString sourceOrderOperationKey) {
  OriginalMutationIntent intent;
  intent.operationType = std::move(operationType);
  intent.billNo = std::move(billNo);
  intent.expectedRevision = expectedRevision;
  intent.expectedContentSha256 = std::move(expectedContentSha256);
  intent.permission = std::move(permission);
  intent.online = std::move(online);
  intent.operationKey = std::move(operationKey);
  intent.orderNo = std::move(orderNo);
  intent.reason = std::move(reason);
  intent.shiftNo = std::move(shiftNo);
  intent.sourceOrderOperationKey = std::move(sourceOrderOperationKey);
  return intent;
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::addOriginalOrderItems(
    LocalFiscalScope scope, QString billNo, FiscalCatalogContext menuContext,
    qint64 expectedRevision, QString expectedContentSha256, OriginalMutationPermission permission,
    OriginalBusinessOnlineScope online, QString operationKey, QString orderNo,
    OfflineOrderSelection selection, QString shiftNo, QString sourceOrderOperationKey,
    PosTransaction* transaction) {
  OriginalMutationIntent intent = originalMutationIntent(
      kMutationAdd, std::move(billNo), expectedRevision, std::move(expectedContentSha256),
      std::move(permission), std::move(online), std::move(operationKey), std::move(orderNo),
      QString(), std::move(shiftNo), std::move(sourceOrderOperationKey));
  // Both members are needed, since hasMutationShape accepts an add only with a menu context and a
  // selection. The context is later compared with the menu the order was created under, so items
  // cannot come from another menu.
  intent.menuContext = std::move(menuContext);
  intent.selection = std::move(selection);
  return mutateOriginalOrder(std::move(scope), std::move(intent), transaction);
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::voidOriginalOrderItems(
    LocalFiscalScope scope, QString billNo, qint64 expectedRevision, QString expectedContentSha256,
    OriginalMutationPermission permission, OriginalBusinessOnlineScope online, QString operationKey,
    QString orderNo, QString reason, std::vector<OriginalOrderVoidSelection> voidSelections,
    QString shiftNo, QString sourceOrderOperationKey, PosTransaction* transaction) {
  OriginalMutationIntent intent = originalMutationIntent(
      kMutationVoid, std::move(billNo), expectedRevision, std::move(expectedContentSha256),
      std::move(permission), std::move(online), std::move(operationKey), std::move(orderNo),
      std::move(reason), std::move(shiftNo), std::move(sourceOrderOperationKey));
  // An empty vector still gives the optional a value, so the shape check passes and the size check
  // in mutateOriginalOrderIn is what refuses it.
  intent.voidSelections = std::move(voidSelections);
  return mutateOriginalOrder(std::move(scope), std::move(intent), transaction);
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::cancelOriginalUnpaidOrder(
    LocalFiscalScope scope, QString billNo, qint64 expectedRevision, QString expectedContentSha256,
    OriginalMutationPermission permission, OriginalBusinessOnlineScope online, QString operationKey,
    QString orderNo, QString reason, QString shiftNo, QString sourceOrderOperationKey,
    PosTransaction* transaction) {
  OriginalMutationIntent intent = originalMutationIntent(
      kMutationCancel, std::move(billNo), expectedRevision, std::move(expectedContentSha256),
      std::move(permission), std::move(online), std::move(operationKey), std::move(orderNo),
      std::move(reason), std::move(shiftNo), std::move(sourceOrderOperationKey));
  return mutateOriginalOrder(std::move(scope), std::move(intent), transaction);
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::discountOriginalOrder(
    LocalFiscalScope scope, QString billNo, OriginalOrderDiscountSelection discount,
    qint64 expectedRevision, QString expectedContentSha256, OriginalMutationPermission permission,
    OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
    QString shiftNo, QString sourceOrderOperationKey, PosTransaction* transaction) {
  OriginalMutationIntent intent = originalMutationIntent(
      kMutationDiscount, std::move(billNo), expectedRevision, std::move(expectedContentSha256),
      std::move(permission), std::move(online), std::move(operationKey), std::move(orderNo),
      std::move(reason), std::move(shiftNo), std::move(sourceOrderOperationKey));
  // The selection goes on unpriced: this class puts its JSON into the command and reads the new
  // totals back from the core's plan.
  intent.discount = std::move(discount);
  return mutateOriginalOrder(std::move(scope), std::move(intent), transaction);
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::giftOriginalOrderItem(
    LocalFiscalScope scope, QString billNo, qint64 expectedRevision, QString expectedContentSha256,
    OriginalOrderPricingTarget gift, OriginalMutationPermission permission,
    OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
    QString shiftNo, QString sourceOrderOperationKey, PosTransaction* transaction) {
  OriginalMutationIntent intent = originalMutationIntent(
      kMutationGift, std::move(billNo), expectedRevision, std::move(expectedContentSha256),
      std::move(permission), std::move(online), std::move(operationKey), std::move(orderNo),
      std::move(reason), std::move(shiftNo), std::move(sourceOrderOperationKey));
  // A single target, so two gifts are two operations, the second one expecting the revision the
  // first one left.
  intent.gift = std::move(gift);
  return mutateOriginalOrder(std::move(scope), std::move(intent), transaction);
}

QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::mutateOriginalOrder(
    LocalFiscalScope scope, OriginalMutationIntent intent, PosTransaction* transaction) {
  // This method is not a coroutine: it returns the task, and its own parameters end with the call.
  // The lambda therefore holds copies of scope and intent. The captured this is a plain pointer,
  // so the object must outlive the returned task.
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&)> body =
      [this, scope, intent](PosTransaction& joined) {
        return mutateOriginalOrderIn(joined, scope, intent);
      };
  return database_->transaction(transaction, std::move(body));
}

// Works in four stages: check the intent, answer a known operation key from its stored plan, prove
// the order unchanged and free of money, then hand the proven values to mutateOriginalOrderBody.
// Scope and intent are taken by value because they must survive the suspensions in between.
QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::mutateOriginalOrderIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalMutationIntent intent) {
  // The intent, before anything is read.
  this->scope(scope);
  requireMutationPermission(intent.permission);
  for (const QString* reference : {&intent.operationKey, &intent.sourceOrderOperationKey,
                                   &intent.orderNo, &intent.billNo, &intent.shiftNo}) {
    validateFiscalReference(*reference);
  }
  money(MutationJson(intent.expectedRevision), true);
  // writeOriginalOrderMutation dereferences intent.online without a test of its own and relies on
  // this refusal.
  if (!intent.online) failMutationIntent();
  const OriginalBusinessOnlineScope online = *intent.online;
  online.validate();
  // A reference into the coroutine's own intent, still used after many suspensions, so intent must
  // not be moved from below this point.
  const QString& type = intent.operationType;
  const bool voids = intent.voidSelections.has_value();
  if (!hasMutationShape(type, intent.selection.has_value(), intent.menuContext.has_value(), voids,
                        intent.discount.has_value(), intent.gift.has_value()) ||
      (voids &&
       (intent.voidSelections->empty() || intent.voidSelections->size() > kMutationMaxVoidLines))) {
    failMutationIntent();
  }
  // The scope's origin is https, so an http online origin never matches.
  if (online.serverOrigin() != scope.serverOrigin() ||
      !isFiscalFingerprint(intent.expectedContentSha256) ||
      !isMutationReason(type, intent.reason)) {
    failMutationIntent();
  }

  // What goes into this object feeds the request fingerprint, which recover gets on a retry and
  // append stores with the row. The permission probe, the online scope and the menu context are
  // not part of it. A member added or renamed gives a repeated request another fingerprint than
  // the stored one.
  MutationJson request{{"order_no", fiscalUtf8(intent.orderNo)},
                       {"bill_no", fiscalUtf8(intent.billNo)},
                       {"shift_no", fiscalUtf8(intent.shiftNo)},
                       {"source_order_operation_key", fiscalUtf8(intent.sourceOrderOperationKey)},
                       {"expected_revision", intent.expectedRevision},
                       {"expected_content_sha256", fiscalUtf8(intent.expectedContentSha256)}};
  // The change itself, as both the request and the core's command carry it.
  MutationJson change = MutationJson::object();
  // Three members of the selection are taken over by name; a further one stays out of request and
  // command until it is listed here.
  if (intent.selection) {
    const MutationJson chosen = intent.selection->values();
    change["add_selection"] = MutationJson{{"order_type", originalMember(chosen, "order_type")},
                                           {"lang_code", originalMember(chosen, "lang_code")},
                                           {"items", originalMember(chosen, "items")}};
  }
  if (intent.voidSelections) {
    MutationJson lines = MutationJson::array();
    for (const OriginalOrderVoidSelection& line : *intent.voidSelections) {
      lines.push_back(line.toJson());
    }
    change["void_lines"] = lines;
  }
  if (type != kMutationAdd) change["reason"] = fiscalUtf8(intent.reason);
  if (intent.discount) change["discount"] = intent.discount->toJson();
  if (intent.gift) change["gift"] = intent.gift->toJson();
  // The members land at the top level, next to the six above. operator[] overwrites a member of
  // the same name, so a new change member needs a name used neither here nor in the command built
  // by mutateOriginalOrderBody.
  for (const auto& [name, value] : change.items()) request[name] = value;
  const QString requestFingerprint = fingerprint(scope, type, request);

  // The known operation is looked up before the live order is checked. Suppose the first call
  // expected revision 4 and left the order at 5, but its answer was lost: the repeat still says 4
  // and would fail the comparison below, although its change is already stored.
  auto recovering = recover(scope, intent.operationKey, type, requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> known = co_await recovering;
  if (known) {
    auto reading = readOriginalOrderMutationOperation(scope, intent.operationKey, &transaction);
    const POSBusinessOperation stored = co_await reading;
    // The answer comes from the state in the stored plan text. This branch does not ask the core
    // again, and it returns before the steps that take stock, write rows or queue a sync action.
    const FiscalOriginalOrderMutationPlan plan = FiscalOriginalOrderMutationPlan::fromCore(
        originalText(originalMember(mutationRowFacts(stored), "plan_json")));
    this->scope(scope);
    requireMutationPermission(intent.permission);
    co_return mutationResultOf(plan.state());
  }

  // Run here before the order is read, and once more after the writes in
  // writeOriginalOrderMutation, so a command that turns up in between is still met.
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(online, &transaction);
  co_await clearing;
  auto contenting = readOriginalOrderContent(scope, intent.sourceOrderOperationKey, &transaction);
  FiscalOriginalOrderContent read = co_await contenting;
  // Shared and const: the copies of guarded held by the lambdas below point to one content instead
  // of duplicating it. The references create and state depend on it too, so it has to live as long
  // as they are used.
  const auto content = std::make_shared<const FiscalOriginalOrderContent>(std::move(read));
  // A prepaid consumption adjustment's order keeps its own flow: a later change of it could
  // never be synchronised, whatever its money rows say.
  for (const POSBusinessOperation& mutation : content->mutations()) {
    if (mutationRowFacts(mutation).contains("prepaid_consumption_adjustment")) {
      failMutationMoney();
    }
  }
  const POSBusinessOperation& create = content->createOperation();
  const MutationJson createFacts = mutationRowFacts(create);
  const MutationJson& snapshot = originalMember(createFacts, "source_order_snapshot");
  // The menu comes from the snapshot in the order's create operation, not from the catalog now in
  // force. Its JSON form travels in guarded and is turned back into a context in the next stage.
  const MutationJson menuJson =
      originalMember(originalMember(snapshot, "pricing_source"), "context");
  const FiscalCatalogContext menu = FiscalCatalogContext::fromJson(menuJson);

  const QString scopeKey = scope.scopeKey();
  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, intent.orderNo);
  const POSBusinessOrder order = co_await ordering;
  // LIMIT 2 is enough to tell one row from several: no bill gives size 0, a duplicate gives size
  // 2, and both are refused before front() is read.
  auto billing = originalBusinessRows<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
      {scopeKey, intent.billNo});
  const std::vector<POSBusinessBill> bills = co_await billing;
  if (bills.size() != 1) failMutation("Exact local business row required");
  const POSBusinessBill& bill = bills.front();

  const FiscalOriginalOrderMutationState& state = content->state();
  const MutationJson stateValues = state.values();
  const QString staffNo = fiscal_.currentStaffNo();
  // The create operation's facts, the order and bill rows, and the content's state must agree.
  // With expected revision 4, order.version, bill.version and the state's revision must each be 4;
  // fiscalStrictInteger gives no value for a non-integer, which compares unequal. Changes other
  // than an add have no menuContext and pass the last term.
  const bool own =
      create.staffNo == staffNo && order.staffNo == staffNo &&
      isOriginalTextValue(originalMember(createFacts, "order_no"), intent.orderNo) &&
      isOriginalTextValue(originalMember(createFacts, "bill_no"), intent.billNo) &&
      isOriginalTextValue(originalMember(snapshot, "shift_no"), intent.shiftNo) &&
      order.orderType == QLatin1String("takeaway") && order.status == QLatin1String("open") &&
      bill.status == QLatin1String("open") && bill.orderNo == intent.orderNo &&
      order.currency == QLatin1String("EUR") && bill.currency == order.currency &&
      bill.totalMinor == order.totalMinor && bill.paidMinor == 0 && bill.refundedMinor == 0 &&
      !isOriginalTextValue(originalMember(stateValues, "status"), QStringLiteral("cancelled")) &&
      order.version == intent.expectedRevision && bill.version == intent.expectedRevision &&
      fiscalStrictInteger(originalMember(stateValues, "revision")) == intent.expectedRevision &&
      state.contentDigest() == intent.expectedContentSha256 &&
      (!intent.menuContext || *intent.menuContext == menu);
  if (!own) failMutation("Own unchanged unpaid original content is required");

  // Asks for open shifts in the scope whoever owns them, so a second open shift blocks the change
  // even if it belongs to someone else. The size test below also keeps front() from being read on
  // an empty vector.
  auto shifting = originalBusinessRows<POSBusinessShift>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND status = 'open' ORDER BY shift_no LIMIT 2"),
      {scopeKey});
  const std::vector<POSBusinessShift> shifts = co_await shifting;
  if (shifts.size() != 1 || shifts.front().shiftNo != intent.shiftNo ||
      shifts.front().staffNo != staffNo) {
    failMutation("Original mutation requires its unique current own shift");
  }

  auto fulfilling =
      businessRead_.pagedFulfillmentEvents(scope, intent.sourceOrderOperationKey, &transaction);
  if (!(co_await fulfilling).empty()) failMutationMoney();
  // Cash is looked for twice: as payment.cash and refund.cash operations in the journal, then as
  // rows in the payment and refund tables. A trace in one of these places is enough to refuse.
  auto paging = businessRead_.pagedOriginalOperations(
      scope, QStringList{QStringLiteral("payment.cash"), QStringLiteral("refund.cash")},
      QStringLiteral("order_no"), intent.orderNo, 1, &transaction);
  if (!(co_await paging).empty()) failMutationMoney();
  for (const QString& table :
       {QStringLiteral("pos_business_payments"), QStringLiteral("pos_business_refunds")}) {
    auto asking = hasMutationMoneyRow(*database_, &transaction, table, scopeKey, intent.orderNo);
    if (co_await asking) failMutationMoney();
  }
  // No order number is passed, so the answer is not narrowed to this order: a delivery reported as
  // pending for another order of the scope refuses the change as well.
  auto delivering = cashDeliveryRecovery_.pendingCashDeliveries(
      scope, OriginalCashDeliveryOptions{}, &transaction);
  if (!(co_await delivering).isEmpty()) failMutationMoney();
  this->scope(scope);
  requireMutationPermission(intent.permission);

  // Carries what has been proved, so later stages need not read it again.
  // writeOriginalOrderMutation puts the order's draft text and the bill's total from here into its
  // UPDATE conditions. Designated initializers must follow the member order of the struct.
  const OriginalMutationGuarded guarded{.content = content,
                                        .createFacts = createFacts,
                                        .menuContext = menuJson,
                                        .order = order,
                                        .bill = bill,
                                        .requestFingerprint = requestFingerprint,
                                        .change = change};
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&, LocalBusinessAuthority&)>
      act = [this, scope, intent, guarded](PosTransaction& joined,
                                           LocalBusinessAuthority& authority) {
        return mutateOriginalOrderBody(joined, authority, scope, intent, guarded);
      };
  // Joins the transaction already open and names just the type of this change. The callback
  // receives the LocalBusinessAuthority whose grant, catalog and time the next stage uses.
  auto mutating = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{type}, std::move(act), &transaction);
  OriginalOrderMutationResult result = co_await mutating;
  co_return result;
}

// Builds the command, lets the core price it, proves that the answer belongs to this command, and
// then passes the write on as part of the stock consumption. The order and bill rows stay
// untouched until the plan has passed that comparison.
QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::mutateOriginalOrderBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    OriginalMutationIntent intent, OriginalMutationGuarded guarded) {
  const FiscalCatalogContext menu = FiscalCatalogContext::fromJson(guarded.menuContext);
  // An add needs an authority whose catalog has the order's own menu context; the other changes go
  // on without this test. The null test must come before context() is called.
  if (intent.operationType == kMutationAdd &&
      (!authority.catalog || !(authority.catalog->context() == menu))) {
    failMutation("Current authorized add menu context differs");
  }
  MutationJson chain = guarded.content->chain();
  MutationJson authorities = originalMember(chain, "authorities");
  if (!authorities.is_array()) throw PosTypeError();
  auto archiving =
      fiscal_.orderMutations().currentOrderMutationCatalog(authority, menu, &transaction);
  const MutationJson current = co_await archiving;
  const QString currentFingerprint = authority.grant.authorization().fingerprint();

  // The grants the order was written under, in order of first use.
  QStringList used;
  // Keeps distinct fingerprints, so position i in used has to match entry i of the chain's
  // authorities. The create operation is noted first and the changes follow in stored order;
  // another order would shift the positions.
  const auto note = [&used](const POSBusinessOperation& row) {
    const QString fingerprint =
        originalText(originalMember(originalOperationBody(row), "authorization_fingerprint"));
    if (!used.contains(fingerprint)) used.append(fingerprint);
  };
  note(guarded.content->createOperation());
  for (const POSBusinessOperation& mutation : guarded.content->mutations()) note(mutation);
  // The index counts from 1. If the create used grant A and later changes A and B, used is [A, B]:
  // a change under B gets 2, while one under a new grant C is appended to a two-entry authorities
  // array and gets 3. The initial 0 is replaced in both branches.
  qint64 authorityIndex = 0;
  const qsizetype at = used.indexOf(currentFingerprint);
  if (at >= 0) {
    // A known fingerprint is not enough: the archived entry at that place must equal the current
    // archive as canonical JSON. The bound is tested first, since at() past the end would throw a
    // different exception.
    if (static_cast<size_t>(at) >= authorities.size() ||
        fiscalCanonicalJson(authorities.at(static_cast<size_t>(at)), kFiscalOrderMutationBudget) !=
            fiscalCanonicalJson(current, kFiscalOrderMutationBudget)) {
      failMutation("Current original mutation authority archive differs");
    }
    authorityIndex = at + 1;
  } else {
    authorities.push_back(current);
    authorityIndex = static_cast<qint64>(authorities.size());
  }
  chain["authorities"] = authorities;

  // The time is the authority's, not a new clock reading. The command is stored in the facts as
  // well as sent, so its members are part of the journal format.
  MutationJson command{{"version", 1},
                       {"operation_key", fiscalUtf8(intent.operationKey)},
                       {"operation_type", fiscalUtf8(intent.operationType)},
                       {"authority_index", authorityIndex},
                       {"occurred_at_utc", fiscalUtf8(originalMutationUtc(authority.occurredAt))},
                       {"expected_revision", intent.expectedRevision},
                       {"expected_content_sha256", fiscalUtf8(intent.expectedContentSha256)}};
  for (const auto& [name, value] : guarded.change.items()) command[name] = value;

  const MutationJson coreRequest{{"chain", chain}, {"command", command}};
  auto planning = fiscal_.core()->prepareOfflineOrderMutation(coreRequest);
  const FiscalOriginalOrderMutationPlan plan = co_await planning;
  const MutationJson planValues = readFiscalJson(plan.planText());
  // The answer counts only if it repeats the key, type, starting revision and digest, grant and
  // entire command. Comparing the command as canonical text also covers members without a check of
  // their own, such as authority_index or the void lines.
  const bool echoes =
      isOriginalTextValue(originalMember(planValues, "operation_key"), intent.operationKey) &&
      isOriginalTextValue(originalMember(planValues, "operation_type"), intent.operationType) &&
      fiscalStrictInteger(originalMember(planValues, "before_revision")) ==
          intent.expectedRevision &&
      isOriginalTextValue(originalMember(planValues, "before_content_sha256"),
                          intent.expectedContentSha256) &&
      isOriginalTextValue(originalMember(planValues, "authorization_fingerprint"),
                          currentFingerprint) &&
      fiscalCanonicalJson(originalMember(planValues, "command"), kMutationCommandBudget) ==
          fiscalCanonicalJson(command, kMutationCommandBudget);
  if (!echoes) failMutation("Native original mutation result differs from its intent");

  const FiscalOriginalOrderMutationState& state = plan.state();
  // A cancelled order has nothing left to issue, so the trial construction applies just to one
  // that is not cancelled.
  if (!mutationResultOf(state).cancelled()) {
    // Only checked: the content must still form a valid issue command.
    const LocalFiscalCommand issue(state.facts(), state.invoiceSnapshot(), intent.operationKey,
                                   intent.orderNo, originalMember(state.draft(), "tax_summaries"));
    (void)issue;
  }
  // plan_json is kept as text because the replay in mutateOriginalOrderIn and
  // originalOrderMutationSyncCommandAs hand it straight to fromCore. The synchronization also
  // reads the four references by name, so renaming a member here breaks both readers.
  const MutationJson facts{
      {"order_no", fiscalUtf8(intent.orderNo)},
      {"bill_no", fiscalUtf8(intent.billNo)},
      {"shift_no", fiscalUtf8(intent.shiftNo)},
      {"source_order_operation_key", fiscalUtf8(intent.sourceOrderOperationKey)},
      {"command", command},
      {"plan_json", fiscalUtf8(fiscalCanonicalJson(planValues, kFiscalOrderMutationBudget))}};

  // authority is captured by reference. That holds because the task running this function is
  // awaited to its end below, while the caller still owns the authority; scope, intent, guarded,
  // plan, chain and facts are copies.
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&)> write =
      [this, &authority, scope, intent, guarded, plan, chain, facts](PosTransaction& joined) {
        return writeOriginalOrderMutation(joined, authority, scope, intent, guarded, plan, chain,
                                          facts);
      };
  // The write is passed in as a callback on the same transaction instead of following as a
  // separate call, so the stock taken and the rows changed belong to one unit of work.
  auto consuming = fiscal_.inventory().withOrderMutationInventoryConsumption(
      authority, mutationInventoryClaim(plan, planValues), std::move(write), &transaction);
  OriginalOrderMutationResult result = co_await consuming;
  co_return result;
}

// The order of steps matters: both rows are updated under conditions, the journal row is appended,
// the sync action is queued from that row, and barrier, scope and permission are checked again
// last. A throw from those last checks still happens inside the transaction.
QCoro::Task<OriginalOrderMutationResult> OriginalOrderMutations::writeOriginalOrderMutation(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    OriginalMutationIntent intent, OriginalMutationGuarded guarded,
    FiscalOriginalOrderMutationPlan plan, nlohmann::ordered_json chain,
    nlohmann::ordered_json facts) {
  // Joins the earlier operations with the extended chain and the planned state. The new operation
  // is not among mutations(), as it is appended further down, so its key is set as
  // head_operation_key by hand.
  const FiscalOriginalOrderContent next(
      guarded.content->createOperation(), guarded.content->mutations(),
      fiscalCanonicalJson(chain, kFiscalOrderMutationBudget), plan.state());
  MutationJson projection = next.projectionSnapshot(guarded.createFacts);
  projection["original_order_mutation"]["head_operation_key"] = fiscalUtf8(intent.operationKey);
  const OriginalOrderMutationResult result = mutationResultOf(plan.state());
  const QString status = result.cancelled() ? QStringLiteral("cancelled") : QStringLiteral("open");
  const MutationJson draft = plan.state().draft();
  const qint64 total = money(originalMember(draft, "total_minor"));
  const qint64 tax = money(originalMember(draft, "tax_minor"));
  const QString scopeKey = scope.scopeKey();
  const QString changed = QStringLiteral("Original content changed concurrently");

  // The WHERE clause repeats what was proved: staff, revision, open status and the exact draft
  // text. If the order moved from revision 4 to 5 meanwhile, no row matches version 4. The draft
  // text also catches a change that left the version alone.
  auto ordering = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_orders SET version=?,status=?,fiscal_draft_json=?,"
                     "total_minor=?,tax_minor=? WHERE scope_key=? AND order_no=? AND staff_no=? "
                     "AND version=? AND status='open' AND fiscal_draft_json=?"),
      {result.revision(), status, fiscalCanonicalJson(projection, kFiscalOrderMutationBudget),
       total, tax, scopeKey, intent.orderNo, fiscal_.currentStaffNo(), intent.expectedRevision,
       guarded.order.fiscalDraftJson},
      changed);
  co_await ordering;
  // WHERE sees the values before SET, so total_minor=? there is the old total. For a bill going
  // from 1200 to 900 it matches 1200 and stores 900. A payment booked in between breaks
  // paid_minor=0.
  auto billing = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_bills SET version=?,status=?,total_minor=? WHERE "
                     "scope_key=? AND bill_no=? AND order_no=? AND version=? AND status='open' "
                     "AND paid_minor=0 AND refunded_minor=0 AND total_minor=?"),
      {result.revision(), status, total, scopeKey, intent.billNo, intent.orderNo,
       intent.expectedRevision, guarded.bill.totalMinor},
      changed);
  co_await billing;

  // Must precede the queuing, which looks this row up by its operation key. The fingerprint stored
  // here is the one computed from the request before the replay lookup.
  auto appending = append(scope, intent.operationKey, intent.operationType,
                          guarded.requestFingerprint, authority, facts, transaction);
  co_await appending;
  auto queuing = enqueueOriginalOrderMutationSync(scope, intent.operationKey, &transaction);
  co_await queuing;
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(*intent.online, &transaction);
  co_await clearing;
  this->scope(scope);
  requireMutationPermission(intent.permission);
  co_return result;
}

// Needs just the key, because it reads the journal row itself, so it can run apart from the change
// that wrote the row. It checks historyScope, where the mutation path checks scope, and returns
// the id the queue gave.
QCoro::Task<qint64> OriginalOrderMutations::enqueueOriginalOrderMutationSync(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // This lambda is itself a coroutine, and its captures live in the closure, not in the coroutine
  // frame. The std::function handed to transaction() must therefore stay alive until the task has
  // finished.
  std::function<QCoro::Task<qint64>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<qint64> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    auto finding =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), operationKey);
    const POSBusinessOperation row = co_await finding;
    // The lookup by key alone would also find a payment or another kind of operation; this test
    // keeps those from being queued as a mutation.
    if (!isOriginalOrderMutationType(row.operationType)) {
      failMutation("Own original mutation operation required");
    }
    // The action carries nothing but the operation key. The command is rendered from the journal
    // row later, so amounts and digests are not held a second time in the queue.
    const POSLocalQueueSyncAction action =
        originalBusinessSyncAction(QStringLiteral("fiscal.order.mutation"), scope,
                                   MutationJson{{"operation_key", fiscalUtf8(row.operationKey)}});
    SqlPOSLocalQueueRepository queue(*database_);
    auto queuing = queue.enqueueSyncAction(joined, action);
    const qint64 id = co_await queuing;
    co_return id;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
