// The preparation of a prepaid consumption adjustment: the order proven to be the employee's own
// open, unfulfilled order paid in full by its advances, the reduction planned once by the core
// over exactly those advances and their earlier refunds, and the plan kept as the order's one open
// control row before any cash moves. Nothing is kept unless the row reads back intact.
#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using PrepareJson = nlohmann::ordered_json;

// Default budget handed to the canonical encoder for commands, void lines, the request and the
// intent. The larger state budget below serves one comparison, that of two authority archives,
// which carry much more than a command does.
constexpr qint64 kPrepareRequestBudget = 65536;
constexpr qint64 kPrepareStateBudget = 4194304;
// Upper limits are inclusive: 1000 refund commands or 100 void lines pass, 1001 or 101 are
// refused. Both are tested before any source of the order is read.
constexpr qint64 kPrepareMaxCommands = 1000;
constexpr qint64 kPrepareMaxVoidLines = 100;
// Enters the request fingerprint and nothing else here. The command planned by the core carries
// order.void_item instead, so the two names must not be merged: a changed text would give the same
// request another fingerprint.
const char* const kPrepareOperationType = "order.prepaid_consumption_adjustment";

// Ends the preparation by exception, so a caller needs no return after it. The text is read as
// Latin-1 and must stay within that character set.
[[noreturn]] void failPrepare(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Built once on first use and handed out by reference. The control transaction is opened with both
// permissions, since one act both voids lines and returns money.
const QSet<QString>& preparePermissions() {
  static const QSet<QString> permissions{QStringLiteral("order.void_item"),
                                         QStringLiteral("payment.refund")};
  return permissions;
}

// Equality of JSON values is decided on this text throughout the preparation, so the comparison
// does not rest on how ordered_json itself compares objects.
std::string prepareCanonical(const PrepareJson& value, qint64 budget = kPrepareRequestBudget) {
  return fiscalCanonicalJsonUtf8(value, budget);
}

// All three parameters are plain strings, so a swapped pair would still compile. The order here is
// operation key, refund number, fiscal key, which differs from the order in the public method's
// parameter list.
PrepareJson prepareRefundCommand(const QString& operationKey, const QString& refundNo,
                                 const QString& fiscalOperationKey) {
  return PrepareJson{{"operation_key", fiscalUtf8(operationKey)},
                     {"refund_no", fiscalUtf8(refundNo)},
                     {"fiscal_operation_key", fiscalUtf8(fiscalOperationKey)}};
}

// The installation's journal head and whether it is verified; exactly one row.
struct PrepareHead {
  qint64 sequence = 0;
  bool verified = false;
};

// LIMIT 2 lets a second row show itself: with LIMIT 1 a duplicate installation would pass as the
// only one. A missing row, two rows, or a column that does not hold an integer, such as a null,
// all end in the same failure. Verified means exactly 1; another integer counts as unverified.
QCoro::Task<PrepareHead> prepareHead(PosTransaction& transaction, QString scopeKey) {
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> select =
      [scopeKey](PosSqlConnection& c) {
        return c.select(QStringLiteral("SELECT last_business_operation_sequence, "
                                       "business_head_verified FROM pos_fiscal_installations "
                                       "WHERE scope_key = ? LIMIT 2"),
                        {scopeKey});
      };
  auto reading = transaction.run(std::move(select));
  const std::vector<PosResultRow> rows = co_await reading;
  const qint64* sequence = rows.size() == 1 ? std::get_if<qint64>(&rows.front().at(0)) : nullptr;
  const qint64* verified = rows.size() == 1 ? std::get_if<qint64>(&rows.front().at(1)) : nullptr;
  if (!sequence || !verified) {
    failPrepare("Finite original reduction source or actual authority differs");
  }
  co_return PrepareHead{*sequence, *verified == 1};
}

// Whether the key names a journal operation or a fiscal record of the scope.
QCoro::Task<bool> prepareIdentityUsed(PosTransaction& transaction, QString scopeKey, QString key) {
  std::function<bool(PosSqlConnection&)> select = [scopeKey, key](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? "
                                    "AND operation_key = ? LIMIT 1"),
                     {scopeKey, key})
                .empty() ||
           !c.select(QStringLiteral("SELECT 1 FROM pos_fiscal_records WHERE scope_key = ? AND "
                                    "operation_key = ? LIMIT 1"),
                     {scopeKey, key})
                .empty();
  };
  auto reading = transaction.run(std::move(select));
  co_return co_await reading;
}

}  // namespace

// What the caller asked, as every part of the preparation reads it.
struct OriginalPrepaidConsumptionAdjustmentControls::PrepareCall {
  QString operationKey;
  qint64 expectedBillVersion = 0;
  qint64 expectedContentRevision = 0;
  QString contentSha256;
  // Both guards are called again after stretches of awaiting, not once, so they must stay callable
  // for the whole preparation. They travel by value with the call and whatever they capture must
  // live as long.
  std::function<bool()> refundGuard;
  std::function<bool()> voidGuard;
  OriginalBusinessOnlineScope onlineScope;
  QString paymentNo;
  QString reason;
  // Set by the presence of the refund identity list, not by counting payments. It selects protocol
  // version 2 instead of 1, requires exactly two advances instead of one, and adds the zero-tip
  // rule and the comparison with the bill's refunded amount.
  bool twoAdvances = false;
  PrepareJson commands;  // every refund identity given, the first leg's first
  PrepareJson voidLines;
  QString shiftNo;
  QString sourceOrderOperationKey;
};

// What the source checks proved, for the control transaction.
struct OriginalPrepaidConsumptionAdjustmentControls::PrepareSources {
  FiscalOriginalOrderContent content;
  FiscalOriginalOrderPrepaymentSource prepayment;
  // The front entry is the payment named by the caller; the source checks refuse the call
  // otherwise. The control transaction relies on this when it takes order, bill and time from the
  // front.
  std::vector<OriginalCashPrepaymentRefundSource> advances;  // in history order
  OriginalCashPrepaymentRefundBill bill;
  // Taken from the pricing context stored when the order was created, so the adjustment is planned
  // against the menu the order was priced with.
  FiscalCatalogContext menu;
};

// Binds the queue type first and the entity id second. The literal status must match the one
// written by the insert at the end of the preparation, or an open control would go unnoticed and a
// second could be opened for the same order.
QString OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentOpenControlSql() {
  return QStringLiteral(
      "SELECT id FROM pos_local_queue_items WHERE queue_type = ? AND entity_id = ? AND status = "
      "'uncertain' ORDER BY id LIMIT 1");
}

void OriginalPrepaidConsumptionAdjustmentControls::requirePrepareGuards(
    const LocalFiscalScope& scope, const std::function<bool()>& refundGuard,
    const std::function<bool()>& voidGuard) const {
  // The parameter hides the method of the same name, so the call needs the explicit this. It comes
  // before the guards, and a scope it rejects by throwing never reaches them.
  this->scope(scope);
  // A guard not handed over holds nothing.
  if (!voidGuard || !voidGuard() || !refundGuard || !refundGuard()) {
    failPrepare("Current prepaid reduction and refund permissions required");
  }
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::preparePrepaidConsumptionAdjustmentIntent(
    LocalFiscalScope scope, QString operationKey, QString fiscalOperationKey,
    qint64 expectedBillVersion, qint64 expectedContentRevision, QString contentSha256,
    std::function<bool()> refundGuard, std::function<bool()> voidGuard,
    OriginalBusinessOnlineScope onlineScope, QString paymentNo, QString reason,
    std::optional<nlohmann::ordered_json> refundIdentities, QString refundNo,
    QString refundOperationKey, nlohmann::ordered_json voidLines, QString shiftNo,
    QString sourceOrderOperationKey, PosTransaction* transaction) {
  // Designated initializers must follow the declaration order of the struct. The presence of the
  // identity list is noted here, before its content is moved out below.
  PrepareCall call{.operationKey = std::move(operationKey),
                   .expectedBillVersion = expectedBillVersion,
                   .expectedContentRevision = expectedContentRevision,
                   .contentSha256 = std::move(contentSha256),
                   .refundGuard = std::move(refundGuard),
                   .voidGuard = std::move(voidGuard),
                   .onlineScope = std::move(onlineScope),
                   .paymentNo = std::move(paymentNo),
                   .reason = std::move(reason),
                   .twoAdvances = refundIdentities.has_value(),
                   .commands = PrepareJson::array(),
                   .voidLines = std::move(voidLines),
                   .shiftNo = std::move(shiftNo),
                   .sourceOrderOperationKey = std::move(sourceOrderOperationKey)};
  // Built in both modes. With one advance it becomes the whole command set; with an identity list
  // it is the value that the list's first entry must equal, so the separate arguments and the list
  // cannot disagree about the first leg.
  const PrepareJson first = prepareRefundCommand(refundOperationKey, refundNo, fiscalOperationKey);
  if (refundIdentities) {
    call.commands = std::move(*refundIdentities);
  } else {
    call.commands.push_back(first);
  }
  std::function<QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>(PosTransaction&)> body =
      [this, scope, call, first](PosTransaction& joined) {
        // The bounded command set is checked here, once the guards held.
        PrepareCall checked = call;
        requirePrepareGuards(scope, checked.refundGuard, checked.voidGuard);
        const PrepareJson& commands = checked.commands;
        // The tests are ordered so that the first element is touched only once the value is known
        // to be a non-empty array. Later entries are not examined for shape here; those that are
        // kept must be objects when their identities are collected before the insert.
        if (!commands.is_array() || commands.empty() ||
            static_cast<qint64>(commands.size()) > kPrepareMaxCommands ||
            !commands.at(0).is_object() ||
            prepareCanonical(commands.at(0)) != prepareCanonical(first)) {
          failPrepare("Exact bounded refund command set required");
        }
        return prepareIn(joined, scope, std::move(checked));
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::prepareIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope, PrepareCall call) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  call.onlineScope.validate();
  // The reason goes to the printer and the service: the refund act's own rule holds before any
  // source is read.
  if (call.onlineScope.serverOrigin() != scope.serverOrigin() || !call.voidLines.is_array() ||
      call.voidLines.empty() || static_cast<qint64>(call.voidLines.size()) > kPrepareMaxVoidLines ||
      !isOriginalRefundReason(call.reason)) {
    failPrepare("Current paired bounded original reduction required");
  }
  // The lookup by operation key comes before all new work. A repeated call has to end here with
  // the stored intent, because its own uncertain row would otherwise make the later test for an
  // open control refuse it.
  auto retaining = readPrepaidConsumptionAdjustmentIntent(scope, call.operationKey, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> retained = co_await retaining;
  if (retained) {
    const PrepareJson request = retained->request();
    const PrepareJson snapshot = readFiscalJson(retained->snapshot().encode());
    const PrepareJson identities = retained->refundIdentities();
    const PrepareJson& advances = originalMember(snapshot, "advances");
    // The stored request holds no payment number, so the payment is compared through the first
    // advance of the stored snapshot. An empty or non-array list leaves a null value here.
    const PrepareJson firstAdvance =
        advances.is_array() && !advances.empty() ? advances.at(0) : PrepareJson();
    // A repeated call must ask for the same thing in every respect compared here, not merely use
    // the same key. The stored row may hold fewer identities than the call gives, as surplus ones
    // are dropped on the first run; a call giving fewer than were kept is refused.
    bool same =
        isOriginalTextValue(originalMember(request, "source_order_operation_key"),
                            call.sourceOrderOperationKey) &&
        isOriginalTextValue(originalMember(originalMember(firstAdvance, "payment"), "payment_no"),
                            call.paymentNo) &&
        isOriginalTextValue(originalMember(request, "shift_no"), call.shiftNo) &&
        fiscalStrictInteger(originalMember(request, "expected_content_revision")) ==
            call.expectedContentRevision &&
        isOriginalTextValue(originalMember(request, "expected_content_sha256"),
                            call.contentSha256) &&
        fiscalStrictInteger(originalMember(request, "expected_bill_version")) ==
            call.expectedBillVersion &&
        isOriginalTextValue(originalMember(request, "reason"), call.reason) &&
        prepareCanonical(originalMember(request, "void_lines")) ==
            prepareCanonical(call.voidLines) &&
        retained->protocolVersion() == (call.twoAdvances ? 2 : 1) &&
        identities.size() <= call.commands.size();
    // The size test above keeps the index within the given commands. With three identities given
    // and two kept, the first two are compared by position and the third has no influence.
    for (std::size_t i = 0; same && i < identities.size(); ++i) {
      same = prepareCanonical(identities.at(i)) == prepareCanonical(call.commands.at(i));
    }
    if (!same) failPrepare("Recover the exact retained reduction without another key or amount");
    OriginalPrepaidConsumptionAdjustmentIntent kept = *retained;
    co_return kept;
  }

  // The guards and the online barrier are bundled into one check that the admission is given
  // beside the command. Everything is captured by value, so the check does not refer to locals of
  // this coroutine.
  const LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck check =
      [this, scope, call](PosTransaction& joined) {
        return prepareCheck(joined, scope, call.onlineScope, call.refundGuard, call.voidGuard);
      };
  // The admission may call the command with no handle, in which case the transaction already
  // joined is used. The pointer stays valid because this coroutine is suspended, not finished,
  // while the admission is awaited.
  PosTransaction* own = &transaction;
  auto command = [this, own, scope, call](PosTransaction* handle) {
    return prepareSourcesIn(handle ? *handle : *own, scope, call);
  };
  auto admitting = fiscal_.offlineAdmission().withProductionPrepaidAdjustmentPreparation(
      scope, std::move(command), call.twoAdvances, check, &transaction);
  OriginalPrepaidConsumptionAdjustmentIntent prepared = co_await admitting;
  co_return prepared;
}

QCoro::Task<void> OriginalPrepaidConsumptionAdjustmentControls::prepareCheck(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
    std::function<bool()> refundGuard, std::function<bool()> voidGuard) {
  // Asked before and after the barrier: a permission can be withdrawn while the barrier is
  // awaited, and the first answer would then be stale.
  requirePrepareGuards(scope, refundGuard, voidGuard);
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  requirePrepareGuards(scope, refundGuard, voidGuard);
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::prepareSourcesIn(PosTransaction& transaction,
                                                               LocalFiscalScope scope,
                                                               PrepareCall call) {
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(call.onlineScope, &transaction);
  co_await clearing;
  // Open cash deliveries of the named payment must be settled before any of its sources are read.
  // The loop below asks the same for each payment in the history, this one included.
  OriginalCashDeliveryOptions firstDeliveries;
  firstDeliveries.paymentNo = call.paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, firstDeliveries, &transaction);
  co_await resolving;
  auto contenting =
      orderMutations_.readOriginalOrderContent(scope, call.sourceOrderOperationKey, &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  auto sourcing =
      cashPrepaymentRefunds_.cashPrepaymentRefundSource(scope, call.paymentNo, &transaction);
  const OriginalCashPrepaymentRefundSource first = co_await sourcing;
  // The expected bill version and content digest go into this reading. Its paid amount must later
  // equal the sum of the advances, and its refunded amount is compared with the earlier refunds
  // when there are two advances.
  auto billing = cashPrepaymentRefunds_.cashPrepaymentRefundBill(
      scope, first, call.contentSha256, call.expectedBillVersion, &transaction);
  const OriginalCashPrepaymentRefundBill bill = co_await billing;
  auto preparing = cashPrepayments_.cashPrepaymentOrderSource(scope, content, &transaction);
  const FiscalOriginalOrderPrepaymentSource prepayment = co_await preparing;
  auto historying = cashPrepayments_.cashPrepaymentHistory(scope, content, prepayment, std::nullopt,
                                                           &transaction);
  const OriginalCashPrepaymentHistory history = co_await historying;

  const QString staffNo = fiscal_.currentStaffNo();
  std::vector<OriginalCashPrepaymentRefundSource> advances;
  qint64 sum = 0;
  for (const POSBusinessPayment& payment : history.payments) {
    std::optional<OriginalCashPrepaymentRefundSource> other;
    // The named payment's source has already been read and is reused; only another payment is
    // fetched. The reference below binds to one or the other, and both outlive the loop pass.
    if (payment.paymentNo != call.paymentNo) {
      auto reading =
          cashPrepaymentRefunds_.cashPrepaymentRefundSource(scope, payment.paymentNo, &transaction);
      other.emplace(co_await reading);
    }
    const OriginalCashPrepaymentRefundSource& source = other ? *other : first;
    OriginalCashDeliveryOptions deliveries;
    deliveries.paymentNo = payment.paymentNo;
    auto settling =
        cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
    co_await settling;
    // Each advance must belong to the current employee, the given shift and the same order
    // content. A tip is refused only with two advances; a single advance may carry one.
    if (source.payment().staffNo != staffNo || source.payment().shiftNo != call.shiftNo ||
        source.sourceContentSha256() != call.contentSha256 ||
        (call.twoAdvances && source.payment().tipMinor != 0)) {
      failPrepare("Exact own original cash advance set required");
    }
    // Each partial sum passes through money again, so the running total is held to the same rule
    // as a single amount. Advances of 3000 and 2000 give 5000; the tip is not part of the sum.
    sum = money(PrepareJson(sum + source.payment().amountMinor));
    advances.push_back(source);
  }

  auto shifting = shift(scope, call.shiftNo, true, &transaction);
  const POSBusinessShift open = co_await shifting;
  const POSBusinessOperation& create = content.createOperation();
  const PrepareJson createFacts = originalMember(readFiscalJson(create.payloadJson), "facts");
  const FiscalCatalogContext menu = FiscalCatalogContext::fromJson(originalMember(
      originalMember(originalMember(createFacts, "source_order_snapshot"), "pricing_source"),
      "context"));
  // Applied to the order as it stands now, and once more after planning to the state the plan
  // would leave, so the reduction must satisfy the same delivery rule on both sides.
  OriginalOrderFulfillment::requireOriginalDeliverySource(create, content.state());

  auto fulfilling = orderFulfillment_.originalOrderFulfillmentEvents(
      scope, call.sourceOrderOperationKey, &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  const PrepareJson state = content.state().values();
  const POSBusinessPayment& firstPayment = first.payment();
  // The order total, the sum of the advances and the bill's paid amount must be one number: a
  // total of 5000 with advances of 3000 and 2000 and 5000 paid passes, while a single advance of
  // 3000 does not. One fulfillment event of any kind refuses the order, as does a named payment
  // that is not first in the history.
  const bool whole =
      create.staffNo == staffNo && firstPayment.staffNo == staffNo &&
      isOriginalTextValue(originalMember(state, "order_no"), firstPayment.orderNo) &&
      isOriginalTextValue(originalMember(state, "bill_no"), firstPayment.billNo) &&
      firstPayment.shiftNo == call.shiftNo && open.staffNo == staffNo &&
      isOriginalTextValue(originalMember(state, "shift_no"), call.shiftNo) &&
      !isFiscalTextMember(state, "status", "cancelled") &&
      fiscalStrictInteger(originalMember(state, "revision")) == call.expectedContentRevision &&
      content.state().contentDigest() == call.contentSha256 &&
      first.sourceContentSha256() == call.contentSha256 &&
      history.payments.size() == (call.twoAdvances ? 2U : 1U) &&
      history.payments.front().paymentNo == call.paymentNo &&
      fiscalStrictInteger(originalMember(content.state().draft(), "total_minor")) == sum &&
      sum == bill.bill.paidMinor && events.empty();
  if (!whole) failPrepare("Exact own unfulfilled full cash advance required");

  // The readings above awaited many times, so the permissions are asked again before the control
  // transaction is opened.
  requirePrepareGuards(scope, call.refundGuard, call.voidGuard);
  // The advances are moved in here and must not be used from the local afterwards. The closure
  // then holds its own copy of all sources, as the control step runs inside another service's
  // call.
  PrepareSources sources{content, prepayment, std::move(advances), bill, menu};
  std::function<QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>(PosTransaction&,
                                                                        LocalBusinessAuthority&)>
      control =
          [this, scope, call, sources](PosTransaction& joined, LocalBusinessAuthority& authority) {
            return prepareControlIn(joined, authority, scope, call, sources);
          };
  auto writing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, preparePermissions(), std::move(control), &transaction);
  OriginalPrepaidConsumptionAdjustmentIntent prepared = co_await writing;
  co_return prepared;
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::prepareControlIn(PosTransaction& transaction,
                                                               LocalBusinessAuthority& authority,
                                                               LocalFiscalScope scope,
                                                               PrepareCall call,
                                                               PrepareSources sources) {
  // Compares the database objects themselves, not their contents. The queue row and the fiscal
  // readings must go through one connection owner, or the sequence and identity checks would not
  // belong to the transaction that writes the row.
  if (fiscal_.database().get() != database_.get()) {
    failPrepare("One SQLite control transaction required");
  }
  for (const OriginalCashPrepaymentRefundSource& source : sources.advances) {
    auto unsealing = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
        scope, source.authorizationNo(), &transaction);
    co_await unsealing;
  }
  auto archiving =
      fiscal_.orderMutations().currentOrderMutationCatalog(authority, sources.menu, &transaction);
  const PrepareJson current = co_await archiving;

  // The grants the order was written under, in order of first use; the current one is added
  // unless it is among them, when its archive must be the one kept.
  PrepareJson chain = sources.content.chain();
  // A working copy: the entry added below becomes part of the chain only through the assignment
  // that follows the branch.
  PrepareJson authorities = originalMember(chain, "authorities");
  if (!authorities.is_array()) throw PosTypeError();
  QStringList used;
  // Keeps each fingerprint once, at the place where it first appears. The create operation must be
  // noted before the mutations, because a position in this list is used as a position in the
  // authorities. An order created under A and changed under A, B and A gives A, B.
  const auto note = [&used](const POSBusinessOperation& row) {
    const QString fingerprint =
        originalText(originalMember(readFiscalJson(row.payloadJson), "authorization_fingerprint"));
    if (!used.contains(fingerprint)) used.append(fingerprint);
  };
  note(sources.content.createOperation());
  for (const POSBusinessOperation& mutation : sources.content.mutations()) note(mutation);
  const QString grantFingerprint = authority.grant.authorization().fingerprint();
  // Counted from one. If the order used A and B, a current grant B is found at position 1 and
  // gives index 2; a new grant C is appended as the third entry and gives index 3.
  qint64 authorityIndex = 0;
  const qsizetype at = used.indexOf(grantFingerprint);
  if (at >= 0) {
    // The position comes from the fingerprints, not from the archive, so it is checked against the
    // archive's size first. The stored archive must then equal the current one, since the plan is
    // made from the stored entry.
    if (static_cast<std::size_t>(at) >= authorities.size() ||
        prepareCanonical(authorities.at(static_cast<std::size_t>(at)), kPrepareStateBudget) !=
            prepareCanonical(current, kPrepareStateBudget)) {
      failPrepare("Original current authority archive differs");
    }
    authorityIndex = at + 1;
  } else {
    authorities.push_back(current);
    authorityIndex = static_cast<qint64>(authorities.size());
  }
  chain["authorities"] = authorities;

  const qint64 t0Millis = occurrenceMillis(authority.occurredAt);
  // The instant is built from milliseconds times 1000, while the queue row uses milliseconds
  // divided by 1000: 1500 becomes 1500000 here and 1 there, the rest being dropped.
  const FiscalInstant t0 = FiscalInstant::utc(t0Millis * 1000);
  const QString occurredAtUtc = originalMutationUtc(t0);
  const PrepareJson command{{"version", 1},
                            {"operation_key", fiscalUtf8(call.operationKey)},
                            {"operation_type", "order.void_item"},
                            {"authority_index", authorityIndex},
                            {"occurred_at_utc", fiscalUtf8(occurredAtUtc)},
                            {"expected_revision", call.expectedContentRevision},
                            {"expected_content_sha256", fiscalUtf8(call.contentSha256)},
                            {"void_lines", call.voidLines},
                            {"reason", fiscalUtf8(call.reason)}};

  const QString scopeKey = scope.scopeKey();
  auto heading = prepareHead(transaction, scopeKey);
  // This sequence is the upper bound for reading earlier refunds and is stored in the request. It
  // is read again after planning and must not have moved, or the plan might lack a newer
  // operation.
  const PrepareHead head = co_await heading;

  const POSBusinessPayment& firstPayment = sources.advances.front().payment();
  OriginalPrepaidAdjustmentPriorObservations observations;
  std::optional<OriginalPrepaidAdjustmentRefundSet> set;
  // With two advances the refunds of the bill are first read as one set, and the listing for each
  // payment then works from those observations. With a single advance the observations stay empty.
  if (call.twoAdvances) {
    QStringList paymentNos;
    for (const OriginalCashPrepaymentRefundSource& source : sources.advances) {
      paymentNos.append(source.payment().paymentNo);
    }
    auto partitioning = prepaidAdjustmentRefunds_.prepaidAdjustmentNormalRefundSet(
        scope, firstPayment.billNo, firstPayment.orderNo, paymentNos, head.sequence, std::nullopt,
        &transaction);
    set.emplace(co_await partitioning);
    observations.completeOperations = set->all;
    observations.completeFunds = set->funds;
  }
  PrepareJson taxLines = PrepareJson::array();
  for (const FiscalPrepaymentTaxLine& line : sources.prepayment.sourceLines()) {
    taxLines.push_back(line.toJson());
  }
  const QString firstLeg = originalText(originalMember(call.commands.at(0), "operation_key"));
  PrepareJson entries = PrepareJson::array();
  // Both counters run across all advances, not per payment, because the later rules concern the
  // adjustment as a whole.
  std::size_t priorCount = 0;
  qint64 priorMeal = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources.advances) {
    auto listing = prepaidAdjustmentRefunds_.prepaidAdjustmentPriorCashRefunds(
        scope, source, firstLeg, std::nullopt, t0, head.sequence, observations, &transaction);
    const PrepareJson prior = co_await listing;
    if (!prior.is_array()) throw PosTypeError();
    for (const PrepareJson& refund : prior) {
      priorMeal =
          money(PrepareJson(priorMeal + money(originalMember(refund, "meal_amount_minor"))));
      ++priorCount;
    }
    const PrepareJson& signed_ = source.snapshot();
    // One entry per advance, in history order. Payment facts come from the core source, the
    // documents from the signed snapshot, and the order's tax lines are repeated unchanged in each
    // entry.
    entries.push_back(
        PrepareJson{{"payment", originalMember(source.coreSource(), "payment")},
                    {"original_document", originalMember(signed_, "document")},
                    {"original_invoice", originalMember(signed_, "invoice_snapshot")},
                    {"original_tax_summaries", originalMember(signed_, "tax_summaries")},
                    {"original_tax_lines", taxLines},
                    {"refunds", prior}});
  }

  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot(
      entries, PrepareJson{{"chain", chain}, {"command", command}});
  // The core is asked once and its answer is not altered afterwards. What follows either tests the
  // plan or stores it, so the amounts kept in the row are those of the core.
  auto planning = fiscalWalkPrepaidConsumptionAdjustment(*fiscal_.core(), snapshot);
  const FiscalPrepaidConsumptionAdjustmentPlan plan = co_await planning;
  OriginalOrderFulfillment::requireOriginalDeliverySource(sources.content.createOperation(),
                                                          plan.after().state());

  if (call.twoAdvances) {
    (void)OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiPriorShape(snapshot,
                                                                                        plan);
    // Three independent readings must agree: with one earlier refund of 500, the listing gives a
    // count of 1 and 500, the set holds one prior entry, and the bill shows 500 refunded. A
    // current entry in the set means that refunding for this adjustment has already begun, so it
    // is refused.
    if (priorMeal != sources.bill.bill.refundedMinor || set->prior.size() != priorCount ||
        !set->current.empty()) {
      failPrepare("Actual complete old B06 funds differ before T0");
    }
  }
  // A delivery order is reduced only when nothing was refunded before and the plan leaves nothing
  // over.
  if (sources.menu.orderType() == QLatin1String("delivery") &&
      (priorCount != 0 || plan.remainingMinor() != 0)) {
    failPrepare("Delivery requires its original zero-residual shape");
  }
  // Planned refunds take the commands by position. With three commands given and two refunds
  // planned, the first two are kept and the third is neither stored nor checked for earlier use.
  const std::size_t planned = plan.refundOrigins().size();
  if (planned == 0 || planned > call.commands.size()) {
    failPrepare("A stable identity is required for every planned refund");
  }
  PrepareJson kept = PrepareJson::array();
  for (std::size_t i = 0; i < planned; ++i) kept.push_back(call.commands.at(i));

  auto headingAgain = prepareHead(transaction, scopeKey);
  const PrepareHead after = co_await headingAgain;
  const PrepareJson mutationPlan = readFiscalJson(plan.mutation().planText());
  // Earlier refunds and the remainder must fit together: none with 0 left, or exactly one with
  // something left. No earlier refund with 700 left is refused, and so is one earlier refund with
  // 0 left. The plan must also name the content, revision and grant this call started from,
  // because it came back from a separate service.
  const bool finite =
      after.verified && planned == (call.twoAdvances ? 2U : 1U) && plan.requiredRefundMinor() > 0 &&
      (call.twoAdvances || plan.refundOrigins().front().paymentNo == call.paymentNo) &&
      ((priorCount == 0 && plan.remainingMinor() == 0) ||
       (priorCount == 1 && plan.remainingMinor() > 0)) &&
      after.sequence == head.sequence &&
      isOriginalTextValue(originalMember(mutationPlan, "before_content_sha256"),
                          call.contentSha256) &&
      fiscalStrictInteger(originalMember(mutationPlan, "before_revision")) ==
          call.expectedContentRevision &&
      isOriginalTextValue(originalMember(mutationPlan, "authorization_fingerprint"),
                          grantFingerprint) &&
      t0Millis >= firstPayment.occurredAtMillis;
  if (!finite) failPrepare("Finite original reduction source or actual authority differs");

  // Holds what a repeated call is compared with, so a member renamed here must also change in the
  // comparison at the start of prepareIn. The version equals the protocol version expected there.
  const PrepareJson request{
      {"version", call.twoAdvances ? 2 : 1},
      {"adjustment_operation_key", fiscalUtf8(call.operationKey)},
      {"source_order_operation_key", fiscalUtf8(call.sourceOrderOperationKey)},
      {"order_no", fiscalUtf8(firstPayment.orderNo)},
      {"bill_no", fiscalUtf8(firstPayment.billNo)},
      {"shift_no", fiscalUtf8(call.shiftNo)},
      {"source_sequence_upper", head.sequence},
      {"expected_order_version", call.expectedContentRevision},
      {"expected_bill_version", call.expectedBillVersion},
      {"expected_content_revision", call.expectedContentRevision},
      {"expected_content_sha256", fiscalUtf8(call.contentSha256)},
      {"void_lines", call.voidLines},
      {"reason", fiscalUtf8(call.reason)},
      {"refund_commands", kept},
      {"source_fingerprint", fiscalUtf8(plan.sourceFingerprint())}};
  const PrepareJson& grant = originalMember(current, "grant");
  // The request is embedded as text, not as an object, beside a fingerprint taken over the same
  // request. The grant's envelope and nonce are kept with it, so the row carries the authorization
  // it was prepared under.
  const PrepareJson intent{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", fiscalUtf8(authority.grant.staffNo())},
      {"request_json", prepareCanonical(request)},
      {"request_fingerprint",
       fiscalUtf8(fingerprint(scope, QString::fromLatin1(kPrepareOperationType), request))},
      {"occurred_at_utc", fiscalUtf8(occurredAtUtc)},
      {"authorization_fingerprint", fiscalUtf8(grantFingerprint)},
      {"offline_authorization",
       {{"envelope", originalMember(grant, "envelope")},
        {"nonce", fiscalUtf8(authority.grant.nonce())},
        {"staff_no", fiscalUtf8(authority.grant.staffNo())}}}};
  const PrepareJson document{{"version", 1},
                             {"intent_json", prepareCanonical(intent)},
                             {"snapshot_json", fiscalUtf8(snapshot.encode())},
                             {"plan_json", fiscalUtf8(plan.encoded())}};
  const OriginalPrepaidConsumptionAdjustmentIntent prepared =
      OriginalPrepaidConsumptionAdjustmentIntent::fromJson(document, scope);

  // Joined from scope and order number, without the operation key, so that an open control blocks
  // each further adjustment of the order and not just a repeat of the same one.
  const QString entityId = scopeKey + QLatin1Char(':') + firstPayment.orderNo;
  const QString queueType = QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl);
  std::function<bool(PosSqlConnection&)> opening = [queueType, entityId](PosSqlConnection& c) {
    return !c.select(prepaidAdjustmentOpenControlSql(), {queueType, entityId}).empty();
  };
  auto asking = transaction.run(std::move(opening));
  // Must run before the insert, which would otherwise be found by this very query. A call
  // repeating the key of the open control does not get this far, as it was answered from the
  // stored row.
  if (co_await asking) failPrepare("Recover existing prepaid reduction before creating another");

  // Every value in a kept command counts as an identity, the refund number included. Two commands
  // of three members and the adjustment key make seven lookups, and one match in the journal or
  // the fiscal records refuses the call.
  QStringList identities{call.operationKey};
  for (const PrepareJson& identity : kept) {
    if (!identity.is_object()) throw PosTypeError();
    for (const auto& [name, value] : identity.items()) identities.append(originalText(value));
  }
  for (const QString& identity : identities) {
    auto looking = prepareIdentityUsed(transaction, scopeKey, identity);
    if (co_await looking) failPrepare("Reduction command identity belongs to an existing fact");
  }

  const qint64 seconds = t0Millis / 1000;
  const QString dedupe = prepaidAdjustmentDedupe(scope, call.operationKey);
  const QString payload = prepared.encode();
  // The row starts as uncertain, which is what makes it the order's open control. The payload is
  // the encoded intent, and the three times share the moment of the adjustment instead of a
  // separate clock reading.
  std::function<int(PosSqlConnection&)> inserting = [queueType, dedupe, entityId, payload,
                                                     seconds](PosSqlConnection& c) {
    return c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, "
                                    "dedupe_key, entity_type, entity_id, payload_json, "
                                    "available_at, created_at, updated_at) VALUES (?, "
                                    "'uncertain', ?, 'local_order', ?, ?, ?, ?, ?)"),
                     {queueType, dedupe, entityId, payload, seconds, seconds, seconds});
  };
  auto inserted = transaction.run(std::move(inserting));
  co_await inserted;

  const SqlOriginalOnlineCommandBarrier barrier(database_);
  // The barrier and the guards are asked a last time with the row already written. A refusal
  // throws inside the transaction, before the preparation can return an intent to act on.
  auto clearing = barrier.ensureClear(call.onlineScope, &transaction);
  co_await clearing;
  requirePrepareGuards(scope, call.refundGuard, call.voidGuard);
  auto reading = readPrepaidConsumptionAdjustmentIntent(scope, call.operationKey, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> saved = co_await reading;
  // Compares the full encoded text, so a row that is missing, shortened or altered on its way
  // through storage is refused, not just one that cannot be found.
  if (!saved || saved->encode() != prepared.encode()) {
    failPrepare("Original reduction control was not saved");
  }
  // The caller receives the intent as read from the row, the same source from which a repeated
  // call is answered.
  OriginalPrepaidConsumptionAdjustmentIntent result = *saved;
  co_return result;
}

}  // namespace pos
