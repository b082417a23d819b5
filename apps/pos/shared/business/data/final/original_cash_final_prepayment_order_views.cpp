// The workspace's views of a prepaid order at its final settlement: awaiting its application, or
// applied (from the plain verification, or from the current sync read once the service accepted
// it). Every row a view shows is read again and checked; nothing here writes.
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/prepayment/original_refund_proofs.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ViewJson = nlohmann::ordered_json;

constexpr char kViewOrderDiffers[] = "Actual final order reader or source differs";

// Being noreturn, it lets a check on an empty optional be followed directly by a dereference, as
// with advanceRow and refundRow below.
[[noreturn]] void failFinalView(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// a + b within 0..2^53 - 1.
qint64 finalViewSum(qint64 total, qint64 term) {
  constexpr qint64 maximum = 9007199254740991;
  // The room left is worked out as maximum - total, so the test itself cannot overflow: a total of
  // 9007199254740990 leaves room for 1, and a term of 2 is refused before anything is added. The
  // sign tests come first and keep that subtraction in range.
  if (term < 0 || total < 0 || term > maximum - total) {
    failFinalView("Invalid bounded minor-unit amount");
  }
  return total + term;
}

// The current sync read's application: the remainder's, with its payment, on exactly `row`.
bool currentRemainderOn(const CurrentCashFinalPrepaymentSyncRead& read,
                        const POSBusinessOperation& row) {
  // The rows are compared as a whole and not by operation key alone, and an application that
  // carries no payment is refused too.
  return read.application.operation() == row && read.application.payment().has_value();
}

// A missing, null or non-string member ends in PosTypeError, so the callers can hand the result
// straight to originalText.
ViewJson finalViewText(const ViewJson& object, const char* key) {
  ViewJson value = fiscalMemberOrNull(object, key);
  if (!value.is_string()) throw PosTypeError();
  return value;
}

}  // namespace

// Builds the view for an order that has no settlement yet. It takes the shift and source key from
// the creation operation, reads a fresh quote inside a prepaid consumption dependency read, and
// passes that quote on as the source of the view. Content and fulfilment events come from the
// caller; the quote and the view are read in one joined transaction.
QCoro::Task<OriginalBusinessOrderView>
OriginalCashFinalPrepaymentApplications::cashFinalAwaitingApplicationOrderView(
    LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
    FiscalOriginalOrderContent content, std::vector<POSBusinessOperation> fulfillmentEvents,
    PosTransaction* transaction) {
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure has to outlive the task. That is why the body is a named function object that is then
  // moved into the transaction call.
  std::function<QCoro::Task<OriginalBusinessOrderView>(PosTransaction&)> body =
      [this, scope, staffNo, order, content,
       fulfillmentEvents](PosTransaction& joined) -> QCoro::Task<OriginalBusinessOrderView> {
    // The advances' refunds are reached many times over; each is proven once for the view.
    const OriginalRefundProofScope proofs(*database_, joined);
    const POSBusinessOperation& creation = content.createOperation();
    const ViewJson facts = originalMember(originalOperationBody(creation), "facts");
    // This is the shift recorded in the order's creation facts, not the shift open now. It may
    // have been closed since, which is why the quote below is read with the closed-shift flag set.
    const QString shiftNo =
        originalText(originalMember(originalMember(facts, "source_order_snapshot"), "shift_no"));
    const QString source = creation.operationKey;
    std::function<QCoro::Task<OriginalBusinessOrderView>(const OriginalMutationReadHandle&)>
        within =
            [this, scope, staffNo, order, content, fulfillmentEvents, shiftNo, source](
                const OriginalMutationReadHandle& read) -> QCoro::Task<OriginalBusinessOrderView> {
      // The null argument says that no settlement is applied, so the source read expects order and
      // bill to be open still. The true flag lets the shift be found even if it is closed.
      auto sourcing = cashFinalSources_.readCashFinalPrepaymentSource(scope, shiftNo, source,
                                                                      nullptr, true, read);
      const OriginalCashFinalPrepaymentQuote quote = co_await sourcing;
      // The handle arrives as const while the view takes a mutable transaction reference. The
      // local copy supplies one and stays alive until the view has been awaited.
      PosTransaction inner = read.transaction;
      // With no operation and no sync read, the first check of the view is passed over and each
      // operation goes through the ordinary sync-state check.
      auto viewing = cashFinalPrepaymentOrderView(scope, staffNo, order, quote, content,
                                                  fulfillmentEvents, std::nullopt, nullptr, inner);
      OriginalBusinessOrderView view = co_await viewing;
      co_return view;
    };
    auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
        scope, source, std::move(within), &joined);
    OriginalBusinessOrderView view = co_await reading;
    co_return view;
  };
  return database_->transaction(transaction, std::move(body));
}

// Builds the view for an order whose settlement is recorded. The state of the given operation
// picks the way: an accepted cash payment is viewed from inside the current sync read, anything
// else from the application that verifyIn returns. Both ways end in appliedSourceOrderView.
QCoro::Task<OriginalBusinessOrderView>
OriginalCashFinalPrepaymentApplications::cashFinalAppliedOrderView(LocalFiscalScope scope,
                                                                   QString staffNo,
                                                                   POSBusinessOrder order,
                                                                   POSBusinessOperation operation,
                                                                   PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalBusinessOrderView>(PosTransaction&)> body =
      [this, scope, staffNo, order,
       operation](PosTransaction& joined) -> QCoro::Task<OriginalBusinessOrderView> {
    const OriginalRefundProofScope proofs(*database_, joined);
    // All four conditions must hold. An ingested cash payment that lacks its final receipt or its
    // network request still takes the plain way, as does an operation of another type.
    const bool accepted = operation.operationType == QLatin1String("payment.cash") &&
                          operation.status == QLatin1String("ingested") &&
                          operation.finalReceiptJson && operation.networkRequestJson;
    if (!accepted) {
      auto verifying = verifyIn(joined, scope, operation);
      const OriginalCashFinalPrepaymentApplication application = co_await verifying;
      auto viewing = appliedSourceOrderView(scope, staffNo, order, application.quote(), operation,
                                            nullptr, joined);
      OriginalBusinessOrderView view = co_await viewing;
      co_return view;
    }
    // The view is built while the sync read lives; it leaves through `built`.
    auto built = std::make_shared<std::optional<OriginalBusinessOrderView>>();
    // The action returns no value, so it fills the shared holder instead. The quote it views
    // belongs to the sync read and is passed on by reference, so the view has to be awaited within
    // the action and not after it.
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction viewed =
        [this, scope, staffNo, order, operation, built](
            const CurrentCashFinalPrepaymentSyncRead* read,
            PosTransaction& inner) -> QCoro::Task<void> {
      // A missing read, or one on a changed row, fails here; it does not fall back to the plain
      // verification.
      if (!read || !currentRemainderOn(*read, operation)) {
        failFinalView("Actual positive final view source changed");
      }
      auto viewing = appliedSourceOrderView(scope, staffNo, order, read->application.quote(),
                                            operation, read, inner);
      OriginalBusinessOrderView view = co_await viewing;
      built->emplace(std::move(view));
    };
    auto reading = cashFinalSync_.withReadCashFinalPrepaymentSync(scope, operation.operationKey,
                                                                  std::move(viewed), &joined);
    co_await reading;
    // The holder is still empty if the action was not run, so it is tested before it is
    // dereferenced.
    if (!*built) failFinalView("Actual positive final view source changed");
    co_return std::move(**built);
  };
  return database_->transaction(transaction, std::move(body));
}

// Reads the content and the fulfilment events of the source order again in the caller's
// transaction and passes them to the common view. The source is held by reference across the
// awaits, so the caller must keep its quote alive until this task ends.
QCoro::Task<OriginalBusinessOrderView>
OriginalCashFinalPrepaymentApplications::appliedSourceOrderView(
    LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
    const FinalPrepaymentOrderSource& source, POSBusinessOperation operation,
    const CurrentCashFinalPrepaymentSyncRead* currentFinal, PosTransaction& transaction) {
  const QString sourceKey = source.sourceOrderOperationKey();
  auto reading = orderMutations_.readOriginalOrderContent(scope, sourceKey, &transaction);
  const FiscalOriginalOrderContent content = co_await reading;
  auto fulfilling = businessRead_.pagedFulfillmentEvents(scope, sourceKey, &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  auto viewing = cashFinalPrepaymentOrderView(scope, staffNo, order, source, content, events,
                                              operation, currentFinal, transaction);
  OriginalBusinessOrderView view = co_await viewing;
  co_return view;
}

// Common end of the awaiting and the applied way. It collects the operations the order rests on,
// adds the advances and refunds as it reads their rows, checks the sync state of the whole
// collection, and fills the view last. A failed check throws, so no partly filled view is
// returned.
QCoro::Task<OriginalBusinessOrderView>
OriginalCashFinalPrepaymentApplications::cashFinalPrepaymentOrderView(
    LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
    const FinalPrepaymentOrderSource& source, FiscalOriginalOrderContent content,
    std::vector<POSBusinessOperation> fulfillmentEvents,
    std::optional<POSBusinessOperation> operation,
    const CurrentCashFinalPrepaymentSyncRead* currentFinal, PosTransaction& transaction) {
  PosTransaction* const joined = &transaction;
  const QString scopeKey = scope.scopeKey();
  // 1. The current sync read is this very source and row.
  if (currentFinal && (!operation || !currentRemainderOn(*currentFinal, *operation) ||
                       static_cast<const FinalPrepaymentOrderSource*>(
                           &currentFinal->application.quote()) != &source)) {
    // The quote is compared by address, not by value: the source must be the very object inside
    // the sync read, and a copy with equal figures is refused. The cast to the base type makes the
    // two pointers comparable.
    failFinalView("Exact current positive final view required");
  }
  // 2. The order, its reader and its fulfilment.
  const POSBusinessOperation& creation = content.createOperation();
  // Order, creation and, if present, settlement must all carry the given employee. The count of
  // two events also guards the call to front() further down, where the first event supplies the
  // ready key.
  if (order.orderNo != source.orderNo() || order.staffNo != staffNo ||
      (operation && operation->staffNo != staffNo) || creation.staffNo != staffNo ||
      fulfillmentEvents.size() != 2) {
    failFinalView(kViewOrderDiffers);
  }
  // 3. Every operation the view stands on, the advances and refunds appended below.
  std::vector<POSBusinessOperation> standing{creation};
  standing.insert(standing.end(), content.mutations().begin(), content.mutations().end());
  standing.insert(standing.end(), fulfillmentEvents.begin(), fulfillmentEvents.end());
  // The settlement joins the list once, here; the sync-state loop finds it again by its operation
  // key.
  if (operation) standing.push_back(*operation);

  // 4. The advances with their payments and refunds.
  OriginalBusinessOrderViewFields fields(scope);
  const QStringList advanceKeys = source.advanceOperationKeys();
  const ViewJson advanceFacts = source.advanceFacts();
  // Keys and facts are parallel lists joined by index, so their lengths must agree. The array test
  // is needed because size() also answers for other JSON values: a lone string has size 1 and
  // would pass for one key.
  if (!advanceFacts.is_array() || advanceFacts.size() != static_cast<size_t>(advanceKeys.size())) {
    throw PosTypeError();
  }
  for (qsizetype i = 0; i < advanceKeys.size(); ++i) {
    const ViewJson& fact = advanceFacts.at(static_cast<size_t>(i));
    auto advancing = cashFinalStoredOperation(scope, advanceKeys.at(i), transaction);
    const std::optional<POSBusinessOperation> advanceRow = co_await advancing;
    if (!advanceRow) failFinalView("Actual advance source vanished");
    // The payment number comes from the source's facts, while the amounts shown come from the
    // stored row it leads to.
    const QString paymentNo =
        originalText(finalViewText(fiscalMemberOrNull(fact, "payment"), "payment_no"));
    auto paying = originalBusinessRow<POSBusinessPayment>(
        *database_, joined, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
        {scopeKey, paymentNo});
    const POSBusinessPayment payment = co_await paying;
    const ViewJson refunds = fiscalMemberOrNull(fact, "refunds");
    if (!refunds.is_array()) throw PosTypeError();
    // Both sums start again at zero for each advance. If the first advance returned tips of 50 and
    // 20 and the second 30, their views show 70 and 30, while the order's refunded tip grows to
    // 100.
    qint64 refundedMeal = 0;
    qint64 refundedTip = 0;
    for (const ViewJson& refundFact : refunds) {
      const QString refundNo = originalText(finalViewText(refundFact, "refund_no"));
      auto refunding = originalBusinessRow<POSBusinessRefund>(
          *database_, joined, QStringLiteral("WHERE scope_key = ? AND refund_no = ?"),
          {scopeKey, refundNo});
      const POSBusinessRefund refund = co_await refunding;
      // The refund row names its own operation, and that operation is read as well, since its
      // receipt, delivery and sync state are all needed below.
      auto rowing = cashFinalStoredOperation(scope, refund.operationKey, transaction);
      const std::optional<POSBusinessOperation> refundRow = co_await rowing;
      if (!refundRow) failFinalView("Actual returned cash original vanished");
      refundedMeal = finalViewSum(refundedMeal, refund.mealAmountMinor);
      refundedTip = finalViewSum(refundedTip, refund.tipAmountMinor);
      auto delivering =
          cashDeliveryRecovery_.readVerifiedCashDelivery(scope, *refundRow, refund, joined);
      const OriginalCashDeliveryView delivery = co_await delivering;
      // The negated receipt test marks the refund as pending for as long as its operation has no
      // final receipt.
      fields.refunds.append(OriginalBusinessRefundView{
          refund.refundNo, refund.operationKey, refund.shiftNo, refund.mealAmountMinor,
          refund.tipAmountMinor, !refundRow->finalReceiptJson.has_value(), delivery.action()});
      // Added so that the refund's own sync state is checked with the rest; left out, an unsent
      // refund would not make the order pending.
      standing.push_back(*refundRow);
    }
    // Only tips are totalled over the advances here; refunded meal amounts stay with the advance
    // they belong to.
    fields.refundedTipMinor = finalViewSum(fields.refundedTipMinor, refundedTip);
    fields.cashPrepayments.append(OriginalBusinessCashPrepaymentView{
        payment.paymentNo, payment.shiftNo, payment.occurredAtMillis, payment.amountMinor,
        payment.tipMinor, refundedMeal, refundedTip});
    standing.push_back(*advanceRow);
  }

  // 5. Each operation in its synchronisation state; the accepted settlement by its receipt.
  bool pending = false;
  for (const POSBusinessOperation& row : standing) {
    // One operation without a final receipt is enough to mark the whole order as pending, whatever
    // its place in the list.
    pending = pending || !row.finalReceiptJson.has_value();
    const bool current =
        currentFinal && row.operationKey == currentFinal->application.operation().operationKey;
    // The check is awaited for its failure alone; nothing is taken from its result.
    if (!current) {
      auto checking = businessRead_.readOriginalOperationSyncState(scope, row, joined);
      co_await checking;
      continue;
    }
    // The key only selected the row. It must now equal both the row in the sync read and the one
    // the caller passed, so a row that shares the key but differs elsewhere is refused.
    if (row != currentFinal->application.operation() || !operation || row != *operation ||
        row.operationType != QLatin1String("payment.cash") ||
        row.status != QLatin1String("ingested")) {
      failFinalView("Final-consumption acceptance evidence missing");
    }
    // The receipt is derived from the sync read already held, in place of the ordinary sync-state
    // check the other rows get.
    auto receiving = cashFinalSync_.readCashFinalPrepaymentReceiptFromVerified(scope, *currentFinal,
                                                                               transaction);
    const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = co_await receiving;
    if (!receipt) failFinalView("Final-consumption acceptance evidence missing");
  }

  // 6. The bill.
  const QString billNo = source.billNo();
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, joined, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, billNo});
  const POSBusinessBill bill = co_await billing;

  // 7. The view.
  fields.orderNo = order.orderNo;
  fields.billNo = billNo;
  fields.shiftNo = source.shiftNo();
  fields.sourceOperationKey = source.sourceOrderOperationKey();
  fields.takeOrderAndBill(order, bill);
  // The ready key is taken from the first event, but the completion key from the source, which is
  // what the quote was built on.
  fields.readyOperationKey = fulfillmentEvents.front().operationKey;
  fields.completeOperationKey = source.completionOperationKey();
  fields.headOperationKey = content.headOperationKey();
  // A revision that is not a strict integer leaves the field empty, and the next line turns that
  // into a type error.
  fields.revision = fiscalStrictInteger(originalMember(content.state().values(), "revision"));
  if (!fields.revision) throw PosTypeError();
  fields.contentSha256 = content.state().contentDigest();
  fields.syncPending = pending;
  co_return OriginalBusinessOrderView(std::move(fields), source.sourceInvoice());
}

}  // namespace pos
