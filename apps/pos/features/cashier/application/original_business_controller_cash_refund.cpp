// The controller's cash refunds: the refund dialogs' context check, the quotes checked against
// exactly what the cashier asked, and the refunds run as commands under keys derived from the
// quote and the reason, so that a repeated confirmation finds the refund already recorded.
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/application/original_cash_refund_operations.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Gives the one advance carrying this payment number. A second match returns null instead of the
// first hit, so a duplicated number is treated like an unknown one. The result points at an
// element of the order's list, so use it only while that order object is alive.
const OriginalBusinessCashPrepaymentView* onlyPrepayment(const OriginalBusinessOrderView& order,
                                                         const QString& paymentNo) {
  const OriginalBusinessCashPrepaymentView* found = nullptr;
  for (const OriginalBusinessCashPrepaymentView& advance : order.cashPrepayments()) {
    if (advance.paymentNo != paymentNo) continue;
    if (found) return nullptr;
    found = &advance;
  }
  return found;
}

// The parameters are taken by value, so the coroutine owns its copies of the quote, key and reason
// and does not depend on the action or the controller that started it.
QCoro::Task<void> refundCashAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                OriginalCashRefundQuote quote, QString key, QString paymentNo,
                                QString reason) {
  // The correction key and the refund number come from the operation key and the quote's
  // correction flag, not from a new random key, so a repeat under the same key passes the same
  // values.
  const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
  auto refunding =
      runtime->refundCash(quote.quoteFingerprint(), quote.expectedVersion(), values.correctionKey,
                          quote.mealAmountMinor(), key, paymentNo, reason, values.refundNo,
                          quote.selections(), quote.shiftNo(), quote.tipAmountMinor());
  co_await refunding;
}

QCoro::Task<void> refundAfterReplacementAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                            std::shared_ptr<const PosApiClient> client,
                                            OriginalCashRefundQuote quote, QString key,
                                            QString paymentNo, QString reason) {
  // Thrown inside the coroutine, so it surfaces where the task is awaited, not at the call that
  // starts it.
  if (!client) throw PosStateError(QString::fromLatin1(kOriginalRefundPairClientText));
  const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
  // The replacement fiscal operation key is dereferenced without a test, so this act may be
  // started only for a quote that has one; refundCash makes that choice. The client is passed by
  // reference, and the shared pointer held as a parameter keeps it alive until the refund has
  // finished.
  auto refunding = runtime->refundCashAfterInvoiceReplacement(
      *client, quote.quoteFingerprint(), quote.expectedVersion(), values.correctionKey,
      quote.mealAmountMinor(), values.negativeReplacementKey, key, paymentNo, reason,
      values.refundNo, *quote.replacementFiscalOperationKey(), quote.selections(), quote.shiftNo(),
      quote.tipAmountMinor());
  co_await refunding;
}

// Takes no payment number of its own, unlike the two acts above: the quote carries it, and
// refundCashPrepayment has already matched it to the shown order.
QCoro::Task<void> refundAdvanceAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                   std::shared_ptr<const PosApiClient> client,
                                   OriginalCashPrepaymentRefundQuote quote, QString key,
                                   QString reason) {
  if (!client) throw PosStateError(QString::fromLatin1(kOriginalAdvanceRefundClientText));
  const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
  auto refunding = runtime->refundCashPrepayment(
      *client, quote.quoteFingerprint(), quote.expectedVersion(), values.correctionKey,
      quote.mealAmountMinor(), key, quote.paymentNo(), reason, values.refundNo, quote.shiftNo(),
      quote.sourceContentSha256(), quote.projection().tipAmountMinor());
  co_await refunding;
}

}  // namespace

// Finds the caller's view again in the present snapshot, so that the checks work on current
// figures and not on those the dialog was opened with. Order number and source operation key must
// both match, and two matches give none. The result is a copy, so it stays valid when the snapshot
// is replaced during an await.
std::optional<OriginalBusinessOrderView> OriginalBusinessController::shownOrder(
    const OriginalBusinessOrderView& view) const {
  if (!state_.snapshot) return std::nullopt;
  std::optional<OriginalBusinessOrderView> found;
  for (const OriginalBusinessOrderView& shown : state_.snapshot->views()) {
    if (shown.orderNo() != view.orderNo() ||
        shown.fields().sourceOperationKey != view.fields().sourceOperationKey)
      continue;
    if (found) return std::nullopt;
    found = shown;
  }
  return found;
}

// Gives the runtime only if it can be read at once. A missing source, one still opening and a read
// that throws all give null, so a quote is refused instead of waiting for a runtime to open.
std::shared_ptr<OriginalBusinessRuntime> OriginalBusinessController::presentRuntime() const {
  OriginalBusinessRuntimeSource* source = options_.runtime.data();
  if (!source || source->opening()) return nullptr;
  try {
    return source->read();
  } catch (...) {
    return nullptr;
  }
}

// The test each quote and refund here must pass. The quotes repeat it after their await, because
// the order, shift, session or revision may have changed while the runtime was working.
bool OriginalBusinessController::isRefundContextCurrent(const OriginalBusinessOrderView& view,
                                                        const QString& shiftNo,
                                                        qint64 generation) const {
  // This must stay first: the code below dereferences the snapshot without a null test of its own.
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  // Any handover status refuses refunds, "released" included.
  if (state_.loading || state_.busy || state_.recoveryBlocked || state_.handoverStatus)
    return false;
  if (view.deliveryPending() || !state_.canQuoteCashRefund) return false;
  const std::optional<POSBusinessShift>& shift = state_.snapshot->shift();
  if (!shift || shift->status != QLatin1String("open") || shift->shiftNo != shiftNo) return false;
  // The session is fetched anew at each check, so a sign-out, a change of staff or a withdrawn
  // permission during a running quote also voids that quote. The signed-in employee must be the
  // one the snapshot belongs to.
  if (!options_.session) return false;
  const FiscalSetupSessionView session = options_.session();
  return session.authenticated && session.staffNo == state_.snapshot->staffNo() &&
         session.permissions.contains(QStringLiteral("payment.refund"));
}

// Asks the runtime for a quote of chosen lines plus a tip share. A failed check gives an empty
// result, while an exception from the runtime's quote passes through to the caller.
QCoro::Task<std::optional<OriginalCashRefundQuote>> OriginalBusinessController::quoteRefundCash(
    OriginalBusinessOrderView view, nlohmann::ordered_json selections, qint64 generation,
    QString shiftNo, qint64 tipMinor) {
  std::optional<OriginalCashRefundQuote> none;
  if (!isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  const std::optional<OriginalBusinessOrderView> order = shownOrder(view);
  if (!order) co_return none;
  const OriginalBusinessOrderViewFields& fields = order->fields();
  // The tip can be refunded only up to what is left of it: with a tip of 500 and 200 already
  // refunded, 300 passes and 301 is refused.
  if (!fields.payment || tipMinor < 0 ||
      fields.payment->tipMinor - fields.refundedTipMinor < tipMinor)
    co_return none;
  const std::optional<QMap<QString, qint64>> accepted =
      readOriginalCashRefundSelections(selections, fields.refundLines);
  // No lines together with a positive tip is a valid refund of the tip alone; no lines and a zero
  // tip leaves nothing to refund.
  if (!accepted || (accepted->isEmpty() && tipMinor == 0)) co_return none;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  // Payment number and bill version are held here so that the returned quote can be compared with
  // exactly what was sent.
  const QString paymentNo = fields.payment->paymentNo;
  const qint64 billVersion = fields.billVersion;
  // The controller may be destroyed while the quote is awaited. The guard has to be tested before
  // the context check, which reads members.
  const QPointer<OriginalBusinessController> self(this);
  auto quoting = runtime->quoteCashRefund(
      billVersion, paymentNo, originalCashRefundRequestSelections(fields.refundLines, *accepted),
      shiftNo, tipMinor);
  OriginalCashRefundQuote quote = co_await quoting;
  if (!self || !isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  // A quote counts only if it repeats the payment, shift, version, tip and lines that were asked
  // for. One that differs in any of them is dropped and never reaches the caller.
  if (quote.paymentNo() != paymentNo || quote.shiftNo() != shiftNo ||
      quote.expectedVersion() != billVersion || quote.tipAmountMinor() != tipMinor ||
      !originalCashRefundQuoteHoldsLines(quote, *accepted))
    co_return none;
  co_return quote;
}

// Runs a refund as the controller's command and remembers its key on success. The old key is
// cleared first, so a failed refund cannot leave the key of an earlier one behind.
QCoro::Task<bool> OriginalBusinessController::refundCommand(OriginalBusinessAction action,
                                                            QString orderNo, QString key) {
  lastRefundKey_.reset();
  const qint64 generation = revision_;
  const QPointer<OriginalBusinessController> self(this);
  auto commanding = command(std::move(action), orderNo);
  const bool done = co_await commanding;
  // The key is stored only if the controller still exists and its revision has not moved on. The
  // caller gets the command's result in either case.
  if (done && self && current(generation)) lastRefundKey_ = key;
  co_return done;
}

// Confirms a quote obtained earlier. Time may have passed since then, so the quote is matched
// again to the order as shown now: a quote for bill version 4 is refused once the order shows
// version 5.
QCoro::Task<bool> OriginalBusinessController::refundCash(OriginalBusinessOrderView view,
                                                         OriginalCashRefundQuote quote,
                                                         QString reason) {
  if (!isRefundContextCurrent(view, quote.shiftNo(), revision_)) co_return false;
  const std::optional<OriginalBusinessOrderView> order = shownOrder(view);
  if (!order) co_return false;
  const OriginalBusinessOrderViewFields& fields = order->fields();
  if (!fields.payment || fields.payment->paymentNo != quote.paymentNo() ||
      fields.billVersion != quote.expectedVersion())
    co_return false;
  // Both kinds refuse every control character: a line break would reach the credit note.
  if (!isOriginalRefundReason(reason)) co_return false;
  const QString paymentNo = fields.payment->paymentNo;
  // The reason is part of the key, so the same quote confirmed with another reason gets another
  // key and is not taken for a repeat.
  const QString key = originalCashRefundOperationKey(
      order->scope().scopeKey(), fields.cashOperationKey, paymentNo, quote, reason);
  OriginalBusinessAction action;
  // The quote decides the route: with a replacement fiscal operation key the refund needs the API
  // client, without one it runs on the runtime alone.
  if (quote.replacementFiscalOperationKey()) {
    // The getter is captured, not the client, so the client is fetched when the command runs the
    // action. The lambda is no coroutine itself: it hands copies to one, so the act does not need
    // the lambda's captures to stay alive.
    action = [clientOf = options_.client, quote, key, paymentNo,
              reason](std::shared_ptr<OriginalBusinessRuntime> r) {
      return refundAfterReplacementAct(std::move(r), clientOf ? clientOf() : nullptr, quote, key,
                                       paymentNo, reason);
    };
  } else {
    action = [quote, key, paymentNo, reason](std::shared_ptr<OriginalBusinessRuntime> r) {
      return refundCashAct(std::move(r), quote, key, paymentNo, reason);
    };
  }
  auto commanding = refundCommand(std::move(action), fields.orderNo, key);
  co_return co_await commanding;
}

// The counterpart of quoteRefundCash for an advance payment: here the cashier asks for amounts,
// one for the meal and one for the tip, and not for lines.
QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>>
OriginalBusinessController::quoteRefundCashPrepayment(OriginalBusinessOrderView view,
                                                      qint64 mealMinor, QString paymentNo,
                                                      qint64 generation, QString shiftNo,
                                                      qint64 tipMinor) {
  std::optional<OriginalCashPrepaymentRefundQuote> none;
  if (!isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  const std::optional<OriginalBusinessOrderView> order = shownOrder(view);
  if (!order) co_return none;
  // Points into the local order copy and is used only before the await.
  const OriginalBusinessCashPrepaymentView* advance = onlyPrepayment(*order, paymentNo);
  const OriginalBusinessOrderViewFields& fields = order->fields();
  // Either amount may be zero but not both: meal 0 with tip 200 passes, 0 with 0 is refused.
  // Negative amounts are tested separately because a sum could hide them, as in 500 and -200.
  if (!advance || !fields.contentSha256 || mealMinor < 0 || tipMinor < 0 ||
      mealMinor + tipMinor <= 0)
    co_return none;
  // Meal and tip each have their own remainder. An advance of 5000 with 2000 refunded allows 3000
  // more for the meal, and unused tip cannot make up for a larger meal amount.
  if (advance->amountMinor - advance->refundedMealMinor < mealMinor ||
      advance->tipMinor - advance->refundedTipMinor < tipMinor)
    co_return none;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  const QString content = *fields.contentSha256;
  const qint64 billVersion = fields.billVersion;
  const QPointer<OriginalBusinessController> self(this);
  auto quoting = runtime->quoteCashPrepaymentRefund(billVersion, mealMinor, paymentNo, shiftNo,
                                                    content, tipMinor);
  OriginalCashPrepaymentRefundQuote quote = co_await quoting;
  if (!self || !isRefundContextCurrent(view, shiftNo, generation)) co_return none;
  // Besides the amounts, the content digest must match, which ties the quote to the order content
  // it was asked for.
  if (quote.paymentNo() != paymentNo || quote.shiftNo() != shiftNo ||
      quote.sourceContentSha256() != content || quote.expectedVersion() != billVersion ||
      quote.mealAmountMinor() != mealMinor || quote.tipAmountMinor() != tipMinor)
    co_return none;
  co_return quote;
}

// Takes the same steps as refundCash, but the advance must still appear exactly once in the order.
// Its amounts are not compared again; the digest and bill version have to be those of the quote.
QCoro::Task<bool> OriginalBusinessController::refundCashPrepayment(
    OriginalBusinessOrderView view, OriginalCashPrepaymentRefundQuote quote, QString reason) {
  if (!isRefundContextCurrent(view, quote.shiftNo(), revision_)) co_return false;
  const std::optional<OriginalBusinessOrderView> order = shownOrder(view);
  if (!order || !onlyPrepayment(*order, quote.paymentNo())) co_return false;
  const OriginalBusinessOrderViewFields& fields = order->fields();
  // The shown digest is optional, and an empty optional is unequal to any string, so an order
  // without a digest is refused here.
  if (fields.contentSha256 != quote.sourceContentSha256() ||
      fields.billVersion != quote.expectedVersion())
    co_return false;
  if (!isOriginalRefundReason(reason)) co_return false;
  const QString key = originalAdvanceRefundOperationKey(order->scope().scopeKey(), quote, reason);
  OriginalBusinessAction action = [clientOf = options_.client, quote, key,
                                   reason](std::shared_ptr<OriginalBusinessRuntime> r) {
    return refundAdvanceAct(std::move(r), clientOf ? clientOf() : nullptr, quote, key, reason);
  };
  auto commanding = refundCommand(std::move(action), fields.orderNo, key);
  co_return co_await commanding;
}

// Searches the refunds of all shown orders for this key. Only a single hit is returned: no match
// and two matches both give none, so a caller never gets one of several candidates by chance.
std::optional<OriginalBusinessRefundView> OriginalBusinessController::cashRefundView(
    const QString& refundOperationKey) const {
  if (!state_.snapshot) return std::nullopt;
  std::optional<OriginalBusinessRefundView> found;
  int count = 0;
  for (const OriginalBusinessOrderView& order : state_.snapshot->views()) {
    for (const OriginalBusinessRefundView& refund : order.refunds()) {
      if (refund.refundOperationKey != refundOperationKey) continue;
      found = refund;
      ++count;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

}  // namespace pos
