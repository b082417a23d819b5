/*
 * Gives the gifts and discounts of the ticket to the order just created, through one shared
 * routine that sends a call and, if refused for lack of approval, asks for a token. Both passes
 * work from a copy of the controller's state and match ticket lines to order item ids before
 * sending anything. Lines without an id are collected by name and skipped, while an exception ends
 * the pass and leaves earlier calls in place, as nothing here undoes them.
 */
#include "apps/pos/features/cashier/application/cashier_benefit_submission_state.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Returns a reference, so the submission must outlive its use; the static empty object stands in
// when no order was given.
const Json& submittedOrder(const CashierBenefitSubmission& submission) {
  static const Json kEmpty = Json::object();
  return submission.order ? *submission.order : kEmpty;
}

// A blank text counts as missing: "  " gives the fallback, " VIP " gives "VIP".
QString orTrimmed(const QString& text, const QString& fallback) {
  const QString trimmed = posTrim(text);
  return trimmed.isEmpty() ? fallback : trimmed;
}

}  // namespace

// Any other error, or a missing approval callback, passes the service's exception on unchanged. An
// error from the second call also goes straight to the caller, so a manager is asked at most once.
QCoro::Task<> CashierBenefitSubmissionRunner::runBenefitAdjustment(
    qint64 amountMinor, qint64 targetId, QString targetType, CashierBenefitOperation operation,
    QString reason, QString currency, CashierBenefitApprovalCallback approval, BenefitCall call) {
  // Filled in the handler but used after it, because C++ does not allow co_await inside a catch
  // block.
  std::optional<CashierBenefitApprovalRequest> request;
  try {
    co_await call(QString());
    co_return;
  } catch (const PosApiException& error) {
    if (error.code() != QLatin1String("APPROVAL_TOKEN_REQUIRED") || !approval) throw;
    request = CashierBenefitApprovalRequest::fromDetails(error.details(), operation, targetType,
                                                         targetId, amountMinor, currency, reason);
  }
  const std::optional<QString> answer = co_await approval(*request);
  const QString token = answer ? posTrim(*answer) : QString();
  // No answer and a blank token both count as a refusal, so the call is never repeated without a
  // token.
  if (token.isEmpty()) throw CashierBenefitApprovalCancelled();
  co_await call(token);
}

QCoro::Task<QStringList> CashierBenefitSubmissionRunner::applyGiftLines(
    CashierBenefitSubmission submission) {
  QStringList unmatched;
  // This copy keeps the lines stable across the awaits below; the controller is not read again in
  // this method.
  const CashierState ticket = controller_.state();
  QList<TicketLine> gifts;
  for (const TicketLine& line : ticket.lines)
    if (line.isGift && !line.isSubmittedSnapshot) gifts.append(line);
  if (gifts.isEmpty() || submission.orderId < 1) co_return unmatched;
  const QHash<QString, qint64> matched =
      cashierMatchPendingOrderItemIds(ticket, submittedOrder(submission));
  for (const TicketLine& line : gifts) {
    // A line absent from the hash yields 0, which the check below treats as unmatched.
    const qint64 itemId = matched.value(line.id);
    if (itemId < 1) {
      unmatched.append(line.name);
      continue;
    }
    const QString reason = orTrimmed(line.giftReason, QStringLiteral("POS gift"));
    const QString reasonCode = orTrimmed(line.giftReasonCode, QStringLiteral("other"));
    // Built from the base key and item id alone, so a repeated run sends the same key: base "k1"
    // and item 57 give "k1-gift-57".
    const QString key = submission.baseKey + QStringLiteral("-gift-") + QString::number(itemId);
    const std::shared_ptr<const PosApiClient> client = submission.client;
    const qint64 orderId = submission.orderId;
    // Captures by value, since the call may run a second time after the wait for approval.
    BenefitCall call = [client, key, orderId, itemId, reason, reasonCode](QString token) {
      return client->giftOrderItem(token, key, orderId, itemId, reason, reasonCode);
    };
    co_await runBenefitAdjustment(line.subtotalMinor(), itemId, QStringLiteral("order_item"),
                                  CashierBenefitOperation::gift, reason, ticket.currency,
                                  submission.approval, std::move(call));
  }
  co_return unmatched;
}

QCoro::Task<QStringList> CashierBenefitSubmissionRunner::applyDiscounts(
    CashierBenefitSubmission submission) {
  QStringList unmatched;
  if (submission.orderId < 1) co_return unmatched;
  // The runner and its controller may be gone after any await; only this pointer is read then.
  const QPointer<CashierController> owner(&controller_);
  const CashierState ticket = controller_.state();
  const QHash<QString, qint64> matched =
      cashierMatchPendingOrderItemIds(ticket, submittedOrder(submission));
  const std::shared_ptr<const PosApiClient> client = submission.client;
  const qint64 orderId = submission.orderId;
  for (const TicketLine& line : ticket.pendingLines()) {
    // Gift lines are left to applyGiftLines, and a zero discount needs no call.
    if (line.isGift || line.discountMinor <= 0) continue;
    const qint64 itemId = matched.value(line.id);
    if (itemId < 1) {
      unmatched.append(line.name);
      continue;
    }
    const QString reason =
        orTrimmed(line.discountReason, QStringLiteral("POS item discount: ") + line.name);
    const QString key =
        submission.baseKey + QStringLiteral("-item-discount-") + QString::number(itemId);
    const qint64 amount = line.discountMinor;
    BenefitCall call = [client, key, orderId, itemId, reason, amount](QString token) {
      return client->applyOrderDiscount(amount, token, key, orderId, reason,
                                        QStringLiteral("fixed"), itemId);
    };
    // The approval request names the order as its target; the item id travels only in the call
    // itself.
    co_await runBenefitAdjustment(amount, orderId, QStringLiteral("order"),
                                  CashierBenefitOperation::itemDiscount, reason, ticket.currency,
                                  submission.approval, std::move(call));
  }
  // The order discount as the ticket holds it now.
  if (!owner) co_return unmatched;
  const CashierState now = owner->state();
  if (now.billAdjustmentMinor > 0) {
    const QString reason = now.billAdjustmentReason.value_or(QStringLiteral("POS order discount"));
    const QString key = submission.baseKey + QStringLiteral("-order-discount");
    const QString type = now.billAdjustmentType;
    const bool percentage = type == QLatin1String("percentage");
    // A percentage is sent as a rate with amount 0, any other type as an amount with rate 0. With
    // 1000 basis points coming to 250, the call carries 0 and 1000, while the approval request
    // below still shows 250.
    const qint64 amount = percentage ? 0 : now.billAdjustmentMinor;
    const qint64 rate = percentage ? now.billAdjustmentRateBasisPoints : 0;
    BenefitCall call = [client, key, orderId, reason, type, amount, rate](QString token) {
      return client->applyOrderDiscount(amount, token, key, orderId, reason, type, 0, rate);
    };
    co_await runBenefitAdjustment(now.billAdjustmentMinor, orderId, QStringLiteral("order"),
                                  CashierBenefitOperation::orderDiscount, reason, now.currency,
                                  submission.approval, std::move(call));
  }
  co_return unmatched;
}

}  // namespace pos
