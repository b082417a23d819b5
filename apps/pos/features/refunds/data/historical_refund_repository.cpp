/*
 * Reads a settlement bill for the review of its earlier refunds, posts the attribution of one
 * refund to bill items, and looks in the bill for an attribution already recorded. Each public
 * method copies the shared client, awaits one coroutine of the unnamed namespace and passes what
 * it throws through one translator, so a service error leaves as a CheckoutFailure and a local
 * format error leaves unchanged. Posting and finding are separate calls: posting discards the
 * answer, and finding reads the bill again. Nothing but the client is kept between calls.
 */
#include "apps/pos/features/refunds/data/historical_refund_repository.h"

#include <QHash>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using HistoryAnswer = nlohmann::ordered_json;

// A failed call as the controller reads it: the session ends on 401, anything else is shown
// as "history.unavailable".
[[noreturn]] void rethrowHistoryFailure(std::exception_ptr error) {
  // Only PosApiException is caught, so another exception, such as a PosFormatError, passes out of
  // the rethrow untouched.
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& failure) {
    const int status = failure.statusCode();
    // Every status but 401 and 403 ends as reconciliationRequired; a 404 and a 500 differ only in
    // the code and status passed on.
    const CheckoutFailureKind kind = status == 401   ? CheckoutFailureKind::unauthenticated
                                     : status == 403 ? CheckoutFailureKind::forbidden
                                                     : CheckoutFailureKind::reconciliationRequired;
    throw CheckoutFailure(kind, failure.code(), QStringLiteral("history.unavailable"),
                          failure.sessionScope(), status);
  }
}

// Holds either orderNo or error, not both: orderNo is assigned as the last step of the try block.
struct HistoryOrderNumber {
  qint64 orderId = 0;
  QString orderNo;
  std::exception_ptr error;
};

// Returns a failure as a value instead of throwing it, so the caller can await the rest of the
// batch before it reacts.
QCoro::Task<HistoryOrderNumber> historyOrderNumber(std::shared_ptr<const PosApiClient> client,
                                                   qint64 orderId, QString currency) {
  HistoryOrderNumber out;
  out.orderId = orderId;
  try {
    QCoro::Task<HistoryAnswer> request = client->getOrder(orderId);
    const HistoryAnswer order = co_await request;
    const std::optional<qint64> id =
        order.is_object() ? checkoutStrictInteger(order, "id", orderId, orderId) : std::nullopt;
    const std::optional<QString> orderNo = checkoutStrictText(order, "order_no");
    // A missing currency is an empty optional, which equals no string, so it is refused just like
    // a different currency.
    if (!id || checkoutStrictText(order, "currency") != currency || !orderNo || orderNo->isEmpty())
      throw PosFormatError(QStringLiteral("Unverified source order"));
    out.orderNo = *orderNo;
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// Order numbers are fetched only when the capability's status is "ready"; otherwise the bill is
// the one request sent and the mapper gets an empty map.
QCoro::Task<HistoricalRefundReview> readReview(std::shared_ptr<const PosApiClient> client,
                                               qint64 billId, QString currency) {
  QCoro::Task<HistoryAnswer> request = client->getSettlementBill(billId);
  const HistoryAnswer bill = co_await request;
  QHash<qint64, QString> orderNumbers;
  const HistoryAnswer* capability = checkoutMember(bill, "refund_attribution_review");
  if (capability && !capability->is_object())
    throw PosFormatError(QStringLiteral("Missing history capability"));
  const HistoryAnswer* status = capability ? checkoutMember(*capability, "status") : nullptr;
  if (status && status->is_string() && status->get<std::string>() == "ready") {
    const HistoryAnswer* items = checkoutMember(bill, "items");
    if (!items || !items->is_array()) throw PosFormatError(QStringLiteral("Missing history list"));
    QList<qint64> orderIds;
    for (const HistoryAnswer& item : *items) {
      const HistoryAnswer* orderId = checkoutMember(item, "order_id");
      if (!item.is_object() || !orderId || !orderId->is_number_integer())
        throw PosFormatError(QStringLiteral("Invalid history row"));
      const qint64 id = orderId->get<qint64>();
      // Several items may belong to one order, which is requested once, at its first appearance:
      // rows 8, 8, 5 give the list 8, 5.
      if (!orderIds.contains(id)) orderIds.append(id);
    }
    // A batch's requests run together; the next batch starts when all of them ended.
    for (qsizetype start = 0; start < orderIds.size(); start += kHistoricalOrderBatch) {
      std::vector<QCoro::Task<HistoryOrderNumber>> batch;
      // Ten orders give the index ranges 0 to 3, 4 to 7 and 8 to 9; qMin keeps the last batch
      // inside the list.
      const qsizetype end = qMin<qsizetype>(start + kHistoricalOrderBatch, orderIds.size());
      for (qsizetype at = start; at < end; ++at)
        batch.push_back(historyOrderNumber(client, orderIds[at], currency));
      // First by position in the batch, not by time. It is held until the loop has awaited every
      // task, and rethrowing it then keeps later batches from starting.
      std::exception_ptr first;
      for (auto& task : batch) {
        const HistoryOrderNumber number = co_await task;
        if (number.error && !first) first = number.error;
        if (!number.error) orderNumbers.insert(number.orderId, number.orderNo);
      }
      if (first) std::rethrow_exception(first);
    }
  }
  co_return mapHistoricalRefundReview(bill, billId, currency, orderNumbers);
}

QCoro::Task<> sendAttribution(std::shared_ptr<const PosApiClient> client, RefundCommand command,
                              RefundCommandContext context) {
  validateBrowserRefundCommand(command);
  // The scope is compared twice, with the context's own and with one rebuilt from the client's
  // base URL, so a client whose address yields another scope is refused before anything is sent.
  // The terminal is compared as text: 7 matches only "7". The tests of attribution and refundId
  // also cover the dereferences below.
  const bool inScope = command.action == QLatin1String("attribute") && command.attribution &&
                       command.refundId && command.scopeKey == context.scope() &&
                       context.shiftId() >= 1 &&
                       client->terminalId() == QString::number(context.terminalId()) &&
                       RefundCommandContext(client->baseUrl(), context.restaurantId(),
                                            context.shiftId(), context.terminalId())
                               .scope() == command.scopeKey;
  if (!inScope) throw PosFormatError(QStringLiteral("Original attribution scope changed"));
  HistoryAnswer items = HistoryAnswer::array();
  // The nested braces build one JSON object per item: item 5 with 300 becomes an object with
  // bill_item_id 5 and amount_minor 300.
  for (const RefundAttributionItem& item : command.attribution->items)
    items.push_back({{"bill_item_id", item.billItemId}, {"amount_minor", item.amountMinor}});
  QCoro::Task<HistoryAnswer> request = client->attributeHistoricalRefund(
      command.amountMinor, command.attribution->billId, command.currency, command.key, items,
      command.reason, *command.refundId);
  co_await request;
}

QCoro::Task<bool> findAttribution(std::shared_ptr<const PosApiClient> client,
                                  RefundCommand command) {
  validateBrowserRefundCommand(command);
  // A valid command of another action is answered with false and costs no request.
  if (command.action != QLatin1String("attribute") || !command.attribution) co_return false;
  QCoro::Task<HistoryAnswer> request = client->getSettlementBill(command.attribution->billId);
  const HistoryAnswer bill = co_await request;
  co_return matchesHistoricalRefundReceipt(bill, command);
}

}  // namespace

ApiHistoricalRefundRepository::ApiHistoricalRefundRepository(
    std::shared_ptr<const PosApiClient> client)
    : client_(std::move(client)) {
  // Checked once here, because the methods use the client without a null check.
  if (!client_) throw PosArgumentError(QStringLiteral("The history repository needs a client"));
}

QCoro::Task<HistoricalRefundReview> ApiHistoricalRefundRepository::review(qint64 billId,
                                                                          QString currency) {
  // The local copy keeps the client alive while the coroutine is suspended, even if the repository
  // is destroyed meanwhile.
  const auto client = client_;
  try {
    QCoro::Task<HistoricalRefundReview> reading = readReview(client, billId, currency);
    HistoricalRefundReview out = co_await reading;
    co_return out;
  } catch (...) {
    rethrowHistoryFailure(std::current_exception());
  }
}

QCoro::Task<> ApiHistoricalRefundRepository::registerAttribution(RefundCommand command,
                                                                 RefundCommandContext context) {
  const auto client = client_;
  try {
    QCoro::Task<> sending = sendAttribution(client, command, context);
    co_await sending;
  } catch (...) {
    rethrowHistoryFailure(std::current_exception());
  }
}

// False means that the bill does not match or that the command is no attribution; a failed read
// throws and is not reported as false.
QCoro::Task<bool> ApiHistoricalRefundRepository::matches(RefundCommand command) {
  const auto client = client_;
  try {
    QCoro::Task<bool> finding = findAttribution(client, command);
    const bool found = co_await finding;
    co_return found;
  } catch (...) {
    rethrowHistoryFailure(std::current_exception());
  }
}

}  // namespace pos
