// Cash for an original order from the workspace: the whole bill at pickup and advances on an
// open order, each under keys derived from the order so that a repeated tap, a restart or a
// lost refresh finds what an earlier attempt recorded.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_keys.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Both the pickup and the advance pass the recipient on as an optional, so an input without one
// stays empty all the way to the runtime.
std::optional<FiscalCashInvoiceRecipient> cashRecipientOf(const OriginalCashInput& input) {
  if (!input.recipient()) return std::nullopt;
  return *input.recipient();
}

// The parameters are taken by value so that they live in the coroutine frame: `f` refers into
// `view` and is still read after the task could have been suspended.
QCoro::Task<void> cashCollectionAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                    OriginalBusinessOrderView view, OriginalCashInput input) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  // A key already recorded on the order wins. Otherwise it is derived from the scope and the
  // source operation key, so a second attempt on the same order arrives at the same key.
  const QString operationKey = f.cashOperationKey.value_or(originalStableKey(
      QStringLiteral("cash"), runtime->scope(), view.fields().sourceOperationKey));
  // A recorded payment keeps its own numbers: the repository then finds it instead of writing.
  const QString paymentNo =
      f.payment ? f.payment->paymentNo : operationKey + QStringLiteral("-payment");
  // The fallback depends on the operation key alone, so the payment number and the fiscal key
  // repeat together. For a key K without a recorded payment the number is "K-payment".
  const QString fiscalKey =
      f.payment ? f.payment->fiscalOperationKey : originalDocumentReference(operationKey);
  // An expected version kept from an earlier attempt goes before the bill's present version, so a
  // retry sends the version it first asked with even when the bill has moved on.
  auto collecting = runtime->collectCash(f.billNo, input.changeMinor(),
                                         f.cashExpectedVersion.value_or(f.billVersion), fiscalKey,
                                         cashRecipientOf(input), operationKey, f.orderNo, paymentNo,
                                         f.shiftNo, input.tenderedMinor(), input.tipMinor());
  co_await collecting;
}

// The advance's request as its key hashes it, members in this order.
nlohmann::ordered_json cashAdvanceRequest(const OriginalBusinessOrderView& view,
                                          const QString& shiftNo, qint64 amountMinor,
                                          const OriginalCashInput& input) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  // An ordered object keeps insertion order and the serialized text is hashed, so moving, renaming
  // or adding a member changes the operation key of an otherwise equal request.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["scope"] = fiscalUtf8(fiscalSnapshotFingerprint(view.scope().toJson()));
  request["source_order_operation_key"] = fiscalUtf8(f.sourceOperationKey);
  // A missing hash or revision is written as an empty string or 0 rather than left out, which
  // keeps the member list fixed.
  request["source_content_sha256"] = fiscalUtf8(f.contentSha256.value_or(QString()));
  request["expected_version"] = f.revision.value_or(0);
  // With the bill version in the hash, an advance of the same amount on a later version of the
  // bill gets its own key instead of matching the earlier one.
  request["expected_bill_version"] = f.billVersion;
  request["order_no"] = fiscalUtf8(f.orderNo);
  request["bill_no"] = fiscalUtf8(f.billNo);
  request["shift_no"] = fiscalUtf8(shiftNo);
  request["amount_minor"] = amountMinor;
  request["tip_minor"] = input.tipMinor();
  request["tendered_minor"] = input.tenderedMinor();
  request["change_minor"] = input.changeMinor();
  // The one member that may be absent: the same advance with and without a recipient hashes to two
  // different keys.
  if (input.recipient()) request["invoice_recipient"] = input.recipient()->fields();
  return request;
}

// Everything one advance needs, copied when the cashier confirms, so that the action does not read
// controller state that may change before it runs.
struct CashAdvanceCall {
  OriginalBusinessOrderView view;
  QString shiftNo;
  qint64 amountMinor = 0;
  OriginalCashInput input;
  QString operationKey;
  // Shared ownership keeps the client alive while the runtime works with the reference that
  // cashAdvanceAct passes to it.
  std::shared_ptr<const PosApiClient> client;
  // The controller is still current for the dialog's generation on the kept client.
  std::function<bool()> current;
};

QCoro::Task<void> cashAdvanceAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                 CashAdvanceCall call) {
  // cashPrepayment checked the context before handing the action to the command. The generation or
  // the client may have changed since, so it is tested again before any money is recorded, and the
  // throw ends the act.
  if (!call.current()) throw PosStateError(QString::fromLatin1(kOriginalAdvanceContextText));
  const OriginalBusinessOrderViewFields& f = call.view.fields();
  // Distinct suffixes separate the payment reference from the fiscal one, while both follow from
  // the operation key and so come out the same on a repeat.
  const QString paymentNo =
      originalDocumentReference(call.operationKey + QStringLiteral("-payment"));
  const QString fiscalKey =
      originalDocumentReference(call.operationKey + QStringLiteral("-fiscal"));
  auto collecting = runtime->collectCashPrepayment(
      call.amountMinor, f.billNo, call.input.changeMinor(), *call.client, f.billVersion,
      f.revision.value_or(0), fiscalKey, cashRecipientOf(call.input), call.operationKey, f.orderNo,
      paymentNo, call.shiftNo, f.contentSha256.value_or(QString()), f.sourceOperationKey,
      call.input.tenderedMinor(), call.input.tipMinor());
  co_await collecting;
}

}  // namespace

QCoro::Task<bool> OriginalBusinessController::cash(OriginalBusinessOrderView view,
                                                   OriginalCashInput input) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  // Money paid without a recorded payment means advances, and the whole bill cannot be collected
  // on top of them. With a payment recorded the call goes on, so a repeated tap reaches the
  // recorded one: 500 paid and no payment gives false, 500 paid with a payment continues.
  if (!hasOriginalOrder(view) || (!f.payment && f.paidMinor >= 1)) co_return false;
  OriginalBusinessAction action = [view, input](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return cashCollectionAct(std::move(runtime), view, input);
  };
  auto commanding = command(std::move(action), f.orderNo);
  co_return co_await commanding;
}

// Gate for taking an advance. It answers false for every unmet condition, including a runtime that
// throws while it is being read, and changes nothing.
bool OriginalBusinessController::isCashPrepaymentContextCurrent(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  const OriginalBusinessState& s = state_;
  if (s.loading || s.busy || s.recoveryBlocked || s.pageLoading || s.pageFailure ||
      s.handoverStatus) {
    return false;
  }
  const OriginalBusinessOrderViewFields& f = view.fields();
  if (view.cancelled() || f.payment || f.completeOperationKey) return false;
  if (f.status != QLatin1String("open")) return false;
  if (!f.revision || !f.contentSha256 || f.refundedMinor != 0) return false;
  // Something must still be due. With a total of 1000, 999 paid passes and 1000 does not; a total
  // of 0 never passes.
  if (f.paidMinor < 0 || f.paidMinor >= f.totalMinor) return false;
  if (view.deliveryPending()) return false;
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = s.snapshot;
  // This looks at the whole snapshot, not just this order: one pending cash delivery anywhere in
  // it holds back advances.
  if (snapshot && snapshot->pendingCashDeliveries() >= 1) return false;
  if (!snapshot || !snapshot->shift() || snapshot->shift()->status != QLatin1String("open"))
    return false;
  if (!options_.client || !options_.client()) return false;
  OriginalBusinessRuntimeSource* source = options_.runtime.data();
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  try {
    runtime = source && !source->opening() ? source->read() : nullptr;
  } catch (...) {
    return false;
  }
  if (!runtime || !runtime->canCollectCashPrepayment()) return false;
  if (!options_.session) return false;
  const FiscalSetupSessionView session = options_.session();
  // The runtime must serve the same scope as the order, or the advance would be recorded in
  // another workspace's books.
  if (runtime->scope().scopeKey() != view.scope().scopeKey() || !session.authenticated)
    return false;
  // The snapshot is known to be set here, because the shift check above returned without one.
  if (session.staffNo != snapshot->staffNo()) return false;
  return session.permissions.contains(QStringLiteral("payment.create")) &&
         session.permissions.contains(QStringLiteral("bill.checkout"));
}

QCoro::Task<bool> OriginalBusinessController::cashPrepayment(OriginalBusinessOrderView view,
                                                             OriginalCashInput input,
                                                             qint64 generation) {
  if (!isCashPrepaymentContextCurrent(view, generation)) co_return false;
  const OriginalBusinessOrderViewFields& given = view.fields();
  // An input without an advance amount becomes 0 and is refused by the next check.
  const qint64 amount = input.advanceAmountMinor().value_or(0);
  // An advance may settle the rest but not exceed it: with a total of 1000 and 400 paid, 600 is
  // accepted and 601 is not.
  if (amount <= 0 || given.totalMinor - given.paidMinor < amount) co_return false;
  if (input.tipMinor() < 0 || input.changeMinor() < 0) co_return false;
  // The cash that stays in the drawer must equal advance plus tip. For an advance of 600 and a tip
  // of 50, 1000 tendered needs 350 change: 1000 - 350 = 600 + 50.
  if (input.tenderedMinor() - input.changeMinor() != amount + input.tipMinor()) co_return false;

  CashAdvanceCall call{view, {}, amount, input, {}, options_.client(), {}};
  // The order as the loaded page holds it, and the snapshot's shift.
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  bool found = false;
  // The dialog's view may be older than the page, so the page's copy supplies the revision, bill
  // version and content hash. Order number and source key must both match, and an order no longer
  // on the page is refused.
  for (const OriginalBusinessOrderView& shown : snapshot->views()) {
    if (shown.orderNo() == given.orderNo &&
        shown.fields().sourceOperationKey == given.sourceOperationKey) {
      call.view = shown;
      found = true;
      break;
    }
  }
  if (!found) co_return false;
  // The gate at the top proved that snapshot and shift exist, and nothing has been awaited since.
  call.shiftNo = snapshot->shift()->shiftNo;
  // The key is a digest of the full request, so repeating the same tap gives the same key and
  // changing any figure, the shift or the recipient gives a new one.
  call.operationKey =
      QStringLiteral("cash-advance-") + fiscalSha256Hex(fiscalOrderedJsonUtf8(cashAdvanceRequest(
                                            call.view, call.shiftNo, amount, input)));
  const QPointer<OriginalBusinessController> self(this);
  const std::shared_ptr<const PosApiClient> kept = call.client;
  // The client is compared by identity: replacing it makes the call outdated even if the
  // generation still matches. The guarded pointer comes first because the controller may be gone
  // by then.
  call.current = [self, generation, kept] {
    return self && self->current(generation) && self->options_.client &&
           self->options_.client() == kept;
  };
  OriginalBusinessAction action = [call](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return cashAdvanceAct(std::move(runtime), call);
  };
  auto commanding = command(std::move(action), given.orderNo);
  co_return co_await commanding;
}

}  // namespace pos
