/*
 * Carries out checkout operations through the API client and reports each as a success value or a
 * CheckoutFailure. A public method captures its arguments in a body and gives it to runCheckout,
 * which awaits the guard when a target is named, then the body, and turns an exception from either
 * into a failure. The bodies send the request, check the answer and map it to a domain type. An
 * `ambiguous` flag, set per operation, decides whether an unclear failure asks for reconciliation.
 * The parts are immutable and shared, so a running operation does not depend on the repository's
 * lifetime.
 */
#include "apps/pos/features/checkout/data/api_checkout_repository.h"

#include <QHash>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/features/checkout/domain/checkout_answer_mapping.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/features/checkout/domain/checkout_refusals.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using Parts = std::shared_ptr<const ApiCheckoutRepositoryParts>;

constexpr int kRefundOrderBatch = 4;

// Names what a write touches, for the guard to check beforehand. An empty list or an order id of 0
// leaves that side out: printing a guest check names one bill and order 0, creating a bill names
// an order and no bills.
struct GuardTarget {
  QList<qint64> billIds;
  qint64 orderId = 0;
};

// Marked noreturn because callers test a pointer or an optional, call this, and dereference on the
// next line. It is thrown within a body, so runCheckout catches it and the caller receives a
// failure.
[[noreturn]] void refuseLocally(const char* message) {
  throw PosFormatError(QString::fromLatin1(message));
}

// Rethrows the stored exception to recover its type. A CheckoutFailure passes through untouched,
// so a kind chosen deeper down is not overruled by `ambiguous`; an API error keeps its code,
// message, session scope and status beside the kind derived from them.
CheckoutFailure checkoutFailureFrom(std::exception_ptr error, bool ambiguous) {
  try {
    std::rethrow_exception(error);
  } catch (const CheckoutFailure& failure) {
    return failure;
  } catch (const PosApiException& failure) {
    return CheckoutFailure(checkoutFailureKindFor(failure, ambiguous), failure.code(),
                           failure.message(), failure.sessionScope(), failure.statusCode());
  } catch (...) {
    // Anything else, such as an answer that could not be mapped, loses its own text here. For an
    // ambiguous write the request may already have taken effect when the answer proved unreadable,
    // so the kind asks for reconciliation instead of calling the outcome unknown.
    return CheckoutFailure(
        ambiguous ? CheckoutFailureKind::reconciliationRequired : CheckoutFailureKind::unknown,
        QStringLiteral("POS_RESPONSE_INVALID"), QStringLiteral("settlement.submit_failed"));
  }
}

// The guard's check (when the write is protected) completes before the body is started:
// a task runs from its creation on.
template <class T>
QCoro::Task<CheckoutResult<T>> runCheckout(Parts parts, std::optional<GuardTarget> target,
                                           bool ambiguous, std::function<QCoro::Task<T>()> body) {
  // The outcome leaves the try block through these two locals. Storing the value is the last step
  // in the block, so at its end either `error` or `value` is set, and the dereference of `value`
  // further down relies on that.
  std::exception_ptr error;
  std::optional<T> value;
  try {
    if (target) {
      // If the check throws, the body is never called and its request is never sent. Calling
      // body() before this await would start the write at once, with the check still pending.
      QCoro::Task<> checking = parts->guard->check(target->billIds, target->orderId);
      co_await checking;
    }
    QCoro::Task<T> running = body();
    T result = co_await running;
    value.emplace(std::move(result));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    CheckoutResult<T> failed(CheckoutFailureResult{checkoutFailureFrom(error, ambiguous)});
    co_return failed;
  }
  CheckoutResult<T> done(CheckoutSuccess<T>{std::move(*value)});
  co_return done;
}

// An empty key means that the caller has none; it is passed on as an absent value, not as a key
// with empty text.
PosOptionalKey givenKey(const QString& key) {
  return key.isEmpty() ? PosOptionalKey() : PosOptionalKey(key);
}

// --- Bodies: each awaits one call and maps its answer.

QCoro::Task<CheckoutOrder> fetchOrder(Parts parts, qint64 orderId) {
  QCoro::Task<Json> request = parts->client->getOrder(orderId);
  const Json answer = co_await request;
  co_return mapCheckoutOrder(answer, parts->currency, *parts->refunds);
}

// Shared by the operations that answer with a bill. The request arrives already running, but it is
// created inside the body's lambda, so an exception thrown while creating it still falls within
// runCheckout's try block.
QCoro::Task<CheckoutBill> billAnswer(Parts parts, QCoro::Task<Json> request) {
  const Json answer = co_await request;
  co_return mapCheckoutBill(answer, parts->currency);
}

QCoro::Task<QList<CheckoutPaymentMethod>> fetchMethods(Parts parts) {
  QCoro::Task<Json> request = parts->client->listPaymentMethods();
  const Json answer = co_await request;
  co_return mapCheckoutPaymentMethods(answer);
}

QCoro::Task<CheckoutFiscalPolicy> fetchFiscalPolicy(Parts parts, qint64 totalMinor) {
  QCoro::Task<Json> request = parts->client->getFiscalPolicy(totalMinor);
  const Json answer = co_await request;
  co_return mapCheckoutFiscalPolicy(answer);
}

QCoro::Task<CheckoutPaymentPreview> fetchPreview(Parts parts, qint64 billId, qint64 orderId,
                                                 std::optional<qint64> payerId, qint64 methodId,
                                                 qint64 tip) {
  // The client takes the payment method before the payer, while this function and the public
  // method take the payer first; keep the two orders apart when adding an argument.
  QCoro::Task<Json> request =
      parts->client->previewPayment(billId, orderId, methodId, payerId, tip);
  const Json answer = co_await request;
  co_return decodePaymentPreview(answer);
}

// The key is the command's own and travels beside the body. Keeping it with the command is what
// lets a payment with a lost answer be asked for again by the same key through
// getCollectionCommand.
QCoro::Task<CheckoutPaymentReceipt> sendPayment(Parts parts, CollectionRequest request) {
  const Json body = request.body();
  QCoro::Task<Json> sending = parts->client->createOriginalPayment(body, request.command().key);
  const Json answer = co_await sending;
  co_return mapCheckoutPaymentReceipt(answer);
}

// Tells three answers apart. No `payment` member is an unreadable answer and fails; a null one is
// a success without a receipt; anything else is mapped as the receipt. Merging the first two would
// let a malformed answer pass for "no payment recorded".
QCoro::Task<std::optional<CheckoutPaymentReceipt>> lookupPayment(Parts parts, qint64 billId,
                                                                 QString key,
                                                                 std::optional<qint64> payerId,
                                                                 qint64 orderId) {
  QCoro::Task<Json> request = parts->client->getCollectionCommand(billId, key, orderId, payerId);
  const Json answer = co_await request;
  const Json* payment = checkoutMember(answer, "payment");
  if (!payment) refuseLocally("Missing collection command result");
  if (payment->is_null()) co_return std::nullopt;
  co_return mapCheckoutPaymentReceipt(*payment);
}

// A missing or null `jobs_queued` counts as no jobs, but a value of another type is refused: null
// gives 0, while the text "2" fails instead of being read as a number.
QCoro::Task<qint64> requestGuestCheck(Parts parts, qint64 billId) {
  QCoro::Task<Json> request = parts->client->printGuestCheck(billId);
  const Json answer = co_await request;
  const Json* jobs = checkoutMember(answer, "jobs_queued");
  if (!jobs || jobs->is_null()) co_return 0;
  if (!jobs->is_number()) refuseLocally("Unreadable checkout answer");
  co_return checkoutLenientInt(answer, "jobs_queued");
}

QCoro::Task<CheckoutSplitFamily> splitAnswer(Parts parts, QCoro::Task<Json> request) {
  const Json answer = co_await request;
  co_return mapCheckoutSplitFamily(answer, parts->currency);
}

// Builds the groups in the caller's order, and the ordered JSON type keeps the fields in the order
// they are set here. Quantities go out as the text quantityText() gives, not as JSON numbers.
Json splitGroupsJson(const QList<CheckoutSplitGroupInput>& groups) {
  Json list = Json::array();
  for (const CheckoutSplitGroupInput& group : groups) {
    Json entry = Json::object();
    entry["group_type"] = toUtf8String(group.groupType);
    entry["payer_label"] = toUtf8String(group.payerLabel);
    // The guest is optional: for an id of 0 the field is left out altogether, not sent as 0.
    if (group.orderedByGuestIdentityId > 0)
      entry["ordered_by_guest_identity_id"] = group.orderedByGuestIdentityId;
    Json items = Json::array();
    for (const CheckoutSplitGroupItemInput& item : group.items) {
      Json line = Json::object();
      line["bill_item_id"] = item.billItemId;
      line["quantity"] = toUtf8String(item.quantityText());
      items.push_back(std::move(line));
    }
    entry["items"] = std::move(items);
    list.push_back(std::move(entry));
  }
  return list;
}

// Amounts stay whole numbers of minor units, so 12.50 in a currency with two decimals goes out as
// 1250. The payers keep the order they were given in.
Json payersJson(const QList<SplitPayerInput>& payers) {
  Json list = Json::array();
  for (const SplitPayerInput& payer : payers) {
    Json entry = Json::object();
    entry["payer_label"] = toUtf8String(payer.payerLabel);
    entry["payer_amount_minor"] = payer.payerAmountMinor;
    list.push_back(std::move(entry));
  }
  return list;
}

// Sends the adjustment and accepts the answer only if it bears out the command. By the time the
// answer is read the service may have changed the bill, so a doubtful answer must throw here
// instead of being mapped as a confirmed result.
QCoro::Task<CheckoutBill> sendAdjustment(Parts parts, BillAdjustmentCommand command,
                                         QString approvalToken) {
  const std::optional<QString> token =
      approvalToken.isEmpty() ? std::optional<QString>() : std::optional<QString>(approvalToken);
  QCoro::Task<Json> request = parts->client->adjustSettlementBill(
      command.adjustmentType(), command.amountMinor(), token, command.billId(),
      command.expectedTotalMinor(), givenKey(command.idempotencyKey()), command.reason());
  const Json answer = co_await request;
  // Equal lower and upper bounds admit a single value: for a command on bill 42 only id 42 is
  // accepted, and an answer about bill 43 leaves `id` empty.
  const auto id = checkoutStrictInteger(answer, "id", command.billId(), command.billId());
  // The lower bound of 1 means that an answer with a total of 0 does not count as confirmation.
  const auto total =
      checkoutStrictInteger(answer, "total_minor", 1, std::numeric_limits<qint64>::max());
  const Json* adjustments = checkoutMember(answer, "adjustments");
  if (!id || checkoutStrictText(answer, "currency") != command.currency() || !total ||
      !adjustments || !adjustments->is_array() || adjustments->empty())
    refuseLocally("Unconfirmed bill adjustment response");
  // Mapped in the command's currency, which the test above has just matched with the answer's;
  // billAnswer uses the repository's currency instead.
  co_return mapCheckoutBill(answer, command.currency());
}

// Ties three things together before a request is made: the command's scope equals the context's,
// the client speaks for the context's terminal, and a key rebuilt from the client's base URL and
// the context's restaurant and terminal equals the command's scope. The last test catches a client
// pointed at another server even when command and context agree. A mismatch throws, so nothing is
// sent.
void proveAdjustmentScope(const PosApiClient& client, const BillAdjustmentCommand& command,
                          const RefundCommandContext& context) {
  if (command.scopeKey() != context.scope() ||
      client.terminalId() != QString::number(context.terminalId()) ||
      RefundCommandContext::scopeKeyFor(client.baseUrl(), context.restaurantId(),
                                        context.terminalId()) != command.scopeKey())
    refuseLocally("Original adjustment scope changed");
}

// Accepts 1 to 128 characters, each from 0x21 to 0x7E. The space, 0x20, lies just outside: "adj-7"
// passes and "adj 7" does not.
bool isPrintableAsciiKey(const QString& key) {
  if (key.isEmpty() || key.size() > 128 || posTrim(key) != key) return false;
  for (QChar c : key)
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
  return true;
}

// The counterpart of proveAdjustmentScope for callers that hold just a reference and no whole
// command. Besides the same scope and terminal comparisons it checks the values themselves:
// positive restaurant and terminal ids, a bill id from 1 to kCheckoutSafeInteger and a well-formed
// key. All of it must hold before the reference is used in a request.
void proveQueryScope(const PosApiClient& client,
                     const BillAdjustmentReconciliationReference& reference,
                     const RefundCommandContext& context) {
  if (reference.scopeKey != context.scope() ||
      client.terminalId() != QString::number(context.terminalId()) || context.restaurantId() <= 0 ||
      context.terminalId() <= 0 || reference.billId < 1 ||
      reference.billId > kCheckoutSafeInteger || !isPrintableAsciiKey(reference.idempotencyKey) ||
      RefundCommandContext::scopeKeyFor(client.baseUrl(), context.restaurantId(),
                                        context.terminalId()) != reference.scopeKey)
    refuseLocally("Original query scope changed");
}

// The scope is proven first, then the receipt verifier compares the answer with the command and
// context. The bill returned is the verifier's, so it does not pass through mapCheckoutBill here.
QCoro::Task<CheckoutBill> lookupAdjustment(Parts parts, BillAdjustmentCommand command,
                                           RefundCommandContext context) {
  proveAdjustmentScope(*parts->client, command, context);
  QCoro::Task<Json> request =
      parts->client->lookupBillAdjustment(command.billId(), command.idempotencyKey());
  const Json answer = co_await request;
  co_return parts->adjustmentReceipts->verifyReceipt(answer, command, context);
}

// Sends the command's type, amount, expected total and reason along with its key. `true` is the
// only value returned: a refused request or a failed verification arrives as an exception, so
// callers must look at success or failure, not at the boolean.
QCoro::Task<bool> stopAdjustment(Parts parts, BillAdjustmentCommand command,
                                 RefundCommandContext context) {
  proveAdjustmentScope(*parts->client, command, context);
  QCoro::Task<Json> request = parts->client->stopBillAdjustment(
      command.adjustmentType(), command.amountMinor(), command.billId(),
      command.expectedTotalMinor(), command.idempotencyKey(), command.reason());
  const Json answer = co_await request;
  parts->adjustmentReceipts->verifyStop(answer, command, context);
  co_return true;
}

// Looks the adjustment up by bill and key alone. The verifier gets the repository's currency, as
// there is no command here to take one from.
QCoro::Task<std::shared_ptr<const BillAdjustmentReconciliationEvidence>> queryDamaged(
    Parts parts, BillAdjustmentReconciliationReference reference, RefundCommandContext context) {
  proveQueryScope(*parts->client, reference, context);
  QCoro::Task<Json> request =
      parts->client->lookupBillAdjustment(reference.billId, reference.idempotencyKey);
  const Json answer = co_await request;
  co_return parts->adjustmentReceipts->verifyReconciliationEvidence(answer, reference, context,
                                                                    parts->currency);
}

// Unlike stopAdjustment, this sends no type, amount or reason, just the bill and the key, and the
// answer is judged by a verifier of its own that yields evidence instead of a plain confirmation.
QCoro::Task<std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>> stopUnrecorded(
    Parts parts, BillAdjustmentReconciliationReference reference, RefundCommandContext context) {
  proveQueryScope(*parts->client, reference, context);
  QCoro::Task<Json> request =
      parts->client->stopUnrecordedBillAdjustment(reference.billId, reference.idempotencyKey);
  const Json answer = co_await request;
  co_return parts->adjustmentReceipts->verifyUnrecordedStopEvidence(answer, reference, context);
}

QCoro::Task<CheckoutRefundResult> refundAnswer(Parts parts, QCoro::Task<Json> request) {
  const Json answer = co_await request;
  co_return parts->refunds->refundResult(answer);
}

// Contract and tip go together or not at all: naming either one requires "tips_v1", an amount of
// at least 1 and a tip within that amount. A refund of 1000 may carry a tip from 0 to 1000; 1001
// is refused before a request is made. With neither given, this test does not apply.
QCoro::Task<CheckoutRefundResult> sendRefund(Parts parts, qint64 amountMinor,
                                             std::optional<RefundBillAttribution> attribution,
                                             QString key, QString moneyContract,
                                             qint64 paymentTransactionId, QString reason,
                                             std::optional<qint64> tip) {
  // Split money goes out only in the one contract the service reads it in.
  if ((!moneyContract.isEmpty() || tip) &&
      (moneyContract != QLatin1String("tips_v1") || !tip || *tip < 0 || *tip > amountMinor ||
       amountMinor < 1 || amountMinor > 9007199254740991))
    refuseLocally("Invalid independent refund money");
  // The client receives a pointer to this JSON, so it must be a named local: the coroutine frame
  // keeps it alive until the answer has come. Without an attribution the pointer is null and the
  // empty JSON value is not passed.
  const Json attributionJson = attribution ? attribution->toJson() : Json();
  QCoro::Task<Json> request =
      parts->client->createRefund(amountMinor, attribution ? &attributionJson : nullptr,
                                  givenKey(key), moneyContract, paymentTransactionId, reason, tip);
  const Json answer = co_await request;
  co_return parts->refunds->refundResult(answer);
}

// Reads the answer as lookupPayment does: a missing `refund` member fails, a null one is a success
// with no refund, and an object is decoded.
QCoro::Task<std::optional<CheckoutRefundResult>> lookupRefund(Parts parts, QString action,
                                                              QString key,
                                                              qint64 paymentTransactionId) {
  QCoro::Task<Json> request = parts->client->getRefundCommand(action, key, paymentTransactionId);
  const Json answer = co_await request;
  const Json* refund = checkoutMember(answer, "refund");
  if (!refund) refuseLocally("Missing refund command result");
  if (refund->is_null()) co_return std::nullopt;
  co_return parts->refunds->refundResult(*refund);
}

// One order of a refunded bill: its number once its identity is proven.
struct RefundOrderIdentity {
  qint64 orderId = 0;
  QString orderNo;
  std::exception_ptr error;
};

// Stores its exception in the result instead of letting it escape. The caller awaits several of
// these in a row, and a throw from one would leave the loop before the others had been collected.
QCoro::Task<RefundOrderIdentity> fetchRefundOrder(Parts parts, qint64 orderId, QString currency) {
  RefundOrderIdentity out;
  out.orderId = orderId;
  try {
    QCoro::Task<Json> request = parts->client->getOrder(orderId);
    const Json answer = co_await request;
    const auto orderNo = checkoutStrictText(answer, "order_no");
    // The order must carry the id asked for, the refund's currency and a number that is not blank;
    // otherwise its number could be attached to the wrong money.
    if (checkoutStrictInteger(answer, "id", orderId, orderId) != orderId ||
        checkoutStrictText(answer, "currency") != currency || !orderNo ||
        posTrim(*orderNo).isEmpty())
      refuseLocally("Invalid original order identity");
    // Stored without outer blanks, so " A-17 " becomes "A-17".
    out.orderNo = posTrim(*orderNo);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// Reads the bill, gathers the distinct orders its items came from, fetches their numbers and joins
// both into the refund source. One unreadable item or one unproven order fails the whole result;
// no partial source is returned.
QCoro::Task<RefundBillSource> fetchRefundBillSource(Parts parts, qint64 billId, QString currency) {
  QCoro::Task<Json> request = parts->client->getSettlementBill(billId);
  const Json bill = co_await request;
  const Json* items = checkoutMember(bill, "items");
  if (!items || !items->is_array() || items->empty()) refuseLocally("Invalid refund bill items");
  QList<qint64> orderIds;
  for (const Json& item : *items) {
    const Json* orderId = checkoutMember(item, "order_id");
    // The id must be a JSON integer: 7 passes, while 7.0 and "7" are refused.
    if (!item.is_object() || !orderId || !orderId->is_number_integer())
      refuseLocally("Unreadable checkout answer");
    // The bounds span the whole of qint64, so this asks only whether the number fits. Whether such
    // an order exists is settled by fetchRefundOrder.
    const auto id = checkoutStrictInteger(*orderId, std::numeric_limits<qint64>::min(),
                                          std::numeric_limits<qint64>::max());
    if (!id) refuseLocally("Unreadable checkout answer");
    // Each order is fetched once, in order of first appearance: items from orders 5, 5 and 8 give
    // the list 5, 8.
    if (!orderIds.contains(*id)) orderIds.append(*id);
  }
  // Four at a time; each batch ends before the next starts.
  QHash<qint64, QString> orderNumbers;
  // With nine orders, `start` takes 0, 4 and 8, giving batches of four, four and one; qMin keeps
  // the last batch within the list.
  for (qsizetype start = 0; start < orderIds.size(); start += kRefundOrderBatch) {
    std::vector<QCoro::Task<RefundOrderIdentity>> batch;
    for (qsizetype at = start; at < qMin(start + kRefundOrderBatch, orderIds.size()); ++at)
      batch.push_back(fetchRefundOrder(parts, orderIds[at], currency));
    std::exception_ptr first;
    // Goes through the whole batch even after a failure, so no request is left running when the
    // function ends. The error kept is the first by position in the batch, not by time.
    for (auto& task : batch) {
      const RefundOrderIdentity identity = co_await task;
      if (identity.error && !first) first = identity.error;
      if (!identity.error) orderNumbers.insert(identity.orderId, identity.orderNo);
    }
    // Rethrown once the batch is finished, which also keeps the next batch from starting.
    if (first) std::rethrow_exception(first);
  }
  // Any failed order has ended the function by now, so the table holds a number for each distinct
  // order of the bill.
  co_return parts->refunds->billSource(bill, billId, currency, orderNumbers);
}

}  // namespace

// The order of the tests is part of the result. The ambiguity test comes first, so an unclear 408
// on a write asks for reconciliation, while the same 408 on a read passes the later tests and ends
// as rejected, unless its code names a shift.
CheckoutFailureKind checkoutFailureKindFor(const PosApiException& error, bool ambiguous) {
  const int status = error.statusCode();
  const QString& code = error.code();
  // A time-out, or a 409 or 422 that does not name a business refusal, cannot prove the
  // command was refused.
  if (ambiguous && (status == 408 || status == 409 || status == 422) &&
      !posRefusedForGood(status, code, kCheckoutRefusals))
    return CheckoutFailureKind::reconciliationRequired;
  if (status == 401) return CheckoutFailureKind::unauthenticated;
  if (status == 403) return CheckoutFailureKind::forbidden;
  // Stands before the validation test: a 422 on a read whose code contains "SHIFT" is reported as
  // shiftRequired, not as bad input. A 401 or 403 has already been decided above, whatever its
  // code.
  if (code.contains(QLatin1String("SHIFT"))) return CheckoutFailureKind::shiftRequired;
  // Status 0 is the network case. For a write it leaves open whether the command reached the
  // service, so it cannot be reported as a plain network failure. It must be tested before the
  // `status < 500` line, which would otherwise take it as rejected.
  if (status == 0)
    return ambiguous ? CheckoutFailureKind::reconciliationRequired : CheckoutFailureKind::network;
  if (status == 400 || status == 422) return CheckoutFailureKind::validation;
  if (status < 500) return CheckoutFailureKind::rejected;
  // A status of 500 or more may come after the work was done: a 503 on an ambiguous write asks for
  // reconciliation, on any other call it counts as rejected.
  return ambiguous ? CheckoutFailureKind::reconciliationRequired : CheckoutFailureKind::rejected;
}

// The parts move into one shared constant object, and each body copies the pointer. An operation
// still awaiting its answer therefore keeps the client and the verifiers even if the repository is
// destroyed.
ApiCheckoutRepository::ApiCheckoutRepository(ApiCheckoutRepositoryParts parts)
    : parts_(std::make_shared<const ApiCheckoutRepositoryParts>(std::move(parts))) {
  // The bodies dereference these four without testing them, so a missing one must stop
  // construction.
  if (!parts_->client || !parts_->guard || !parts_->refunds || !parts_->adjustmentReceipts)
    throw PosArgumentError(QStringLiteral("The checkout repository lacks a part"));
}

// The reference points into the shared parts; do not keep it beyond the repository's life.
const PosApiClient& ApiCheckoutRepository::client() const { return *parts_->client; }
const QString& ApiCheckoutRepository::currency() const { return parts_->currency; }

// Each operation names its body and hands it to runCheckout; no coroutine lambda takes a
// parameter by value (GCC 12 destroys those twice).

CheckoutTask<CheckoutOrder> ApiCheckoutRepository::getOrder(qint64 orderId) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutOrder>()> body = [parts, orderId] {
    return fetchOrder(parts, orderId);
  };
  // The pattern for plain reads: no guard target, as nothing is changed, and `ambiguous` false, as
  // a failed read leaves no command whose outcome is in doubt.
  return runCheckout<CheckoutOrder>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::getBill(qint64 billId) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, billId] {
    return billAnswer(parts, parts->client->getSettlementBill(billId));
  };
  return runCheckout<CheckoutBill>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::createBill(
    QString idempotencyKey, qint64 orderId, std::optional<qint64> tableSessionPartyId) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, idempotencyKey, orderId,
                                                     tableSessionPartyId] {
    // A bill is made from a table party or from one order, never both: order 7 with party 3 sends
    // an empty order list and party 3, order 7 alone sends the list with 7.
    const QList<qint64> orderIds = tableSessionPartyId ? QList<qint64>() : QList<qint64>{orderId};
    return billAnswer(parts, parts->client->createSettlementBill(givenKey(idempotencyKey), orderIds,
                                                                 tableSessionPartyId));
  };
  // There is no bill to name yet, so the guard is given the order, even when the bill is made for
  // a party.
  return runCheckout<CheckoutBill>(parts, GuardTarget{{}, orderId}, true, std::move(body));
}

CheckoutTask<QList<CheckoutPaymentMethod>> ApiCheckoutRepository::listPaymentMethods() {
  auto parts = parts_;
  std::function<QCoro::Task<QList<CheckoutPaymentMethod>>()> body = [parts] {
    return fetchMethods(parts);
  };
  return runCheckout<QList<CheckoutPaymentMethod>>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutFiscalPolicy> ApiCheckoutRepository::getFiscalPolicy(qint64 totalMinor) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutFiscalPolicy>()> body = [parts, totalMinor] {
    return fetchFiscalPolicy(parts, totalMinor);
  };
  return runCheckout<CheckoutFiscalPolicy>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutPaymentPreview> ApiCheckoutRepository::previewPayment(
    qint64 billId, qint64 orderId, std::optional<qint64> payerId, qint64 paymentMethodId,
    qint64 tipAmountMinor) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutPaymentPreview>()> body = [parts, billId, orderId, payerId,
                                                               paymentMethodId, tipAmountMinor] {
    return fetchPreview(parts, billId, orderId, payerId, paymentMethodId, tipAmountMinor);
  };
  return runCheckout<CheckoutPaymentPreview>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutPaymentReceipt> ApiCheckoutRepository::createOriginalPayment(
    CollectionRequest request) {
  auto parts = parts_;
  // Taken from the command inside the request, so the ids that are checked and the payment that is
  // sent come from one source.
  const GuardTarget target{{request.command().billId}, request.command().orderId};
  std::function<QCoro::Task<CheckoutPaymentReceipt>()> body = [parts, request] {
    return sendPayment(parts, request);
  };
  return runCheckout<CheckoutPaymentReceipt>(parts, target, true, std::move(body));
}

CheckoutTask<std::optional<CheckoutPaymentReceipt>> ApiCheckoutRepository::getCollectionCommand(
    qint64 billId, QString idempotencyKey, std::optional<qint64> payerId, qint64 orderId) {
  auto parts = parts_;
  std::function<QCoro::Task<std::optional<CheckoutPaymentReceipt>>()> body =
      [parts, billId, idempotencyKey, payerId, orderId] {
        return lookupPayment(parts, billId, idempotencyKey, payerId, orderId);
      };
  // The success value is itself optional: an empty one says that the service answered without a
  // payment, which is different from a failed lookup.
  return runCheckout<std::optional<CheckoutPaymentReceipt>>(parts, std::nullopt, false,
                                                            std::move(body));
}

CheckoutTask<qint64> ApiCheckoutRepository::printGuestCheck(qint64 billId) {
  auto parts = parts_;
  std::function<QCoro::Task<qint64>()> body = [parts, billId] {
    return requestGuestCheck(parts, billId);
  };
  // Printing counts as an ambiguous write because slips may have been queued although the answer
  // was lost.
  return runCheckout<qint64>(parts, GuardTarget{{billId}, 0}, true, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::mergeBills(QString idempotencyKey, QString reason,
                                                             QList<qint64> sourceBillIds,
                                                             qint64 targetBillId) {
  auto parts = parts_;
  // The guard sees each bill the merge touches, target first: merging 11 and 12 into 10 checks 10,
  // 11 and 12.
  const GuardTarget target{QList<qint64>{targetBillId} + sourceBillIds, 0};
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, idempotencyKey, reason, sourceBillIds,
                                                     targetBillId] {
    return billAnswer(parts, parts->client->mergeSettlementBills(givenKey(idempotencyKey), reason,
                                                                 sourceBillIds, targetBillId));
  };
  return runCheckout<CheckoutBill>(parts, target, true, std::move(body));
}

CheckoutTask<CheckoutSplitFamily> ApiCheckoutRepository::splitGroups(
    qint64 billId, QList<CheckoutSplitGroupInput> groups, QString idempotencyKey,
    SplitCheckoutMode splitMode) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutSplitFamily>()> body = [parts, billId, groups, idempotencyKey,
                                                            splitMode] {
    // The JSON is built when the body runs, thus after the guard's check, from the groups copied
    // into the lambda.
    return splitAnswer(parts, parts->client->splitBillGroups(billId, splitGroupsJson(groups),
                                                             givenKey(idempotencyKey),
                                                             splitCheckoutModeWireName(splitMode)));
  };
  return runCheckout<CheckoutSplitFamily>(parts, GuardTarget{{billId}, 0}, true, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::replacePayers(qint64 billId,
                                                                QString idempotencyKey,
                                                                QList<SplitPayerInput> payers,
                                                                QString splitMode) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, billId, idempotencyKey, payers,
                                                     splitMode] {
    return billAnswer(parts, parts->client->replaceBillPayers(billId, givenKey(idempotencyKey),
                                                              payersJson(payers), splitMode));
  };
  return runCheckout<CheckoutBill>(parts, GuardTarget{{billId}, 0}, false, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::adjustBill(BillAdjustmentCommand command,
                                                             QString approvalToken) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, command, approvalToken] {
    return sendAdjustment(parts, command, approvalToken);
  };
  // An answer that is lost or does not confirm the command asks for reconciliation.
  // lookupBillAdjustment and stopBillAdjustment take the same command, so keep it until the
  // outcome is known.
  return runCheckout<CheckoutBill>(parts, std::nullopt, true, std::move(body));
}

CheckoutTask<CheckoutBill> ApiCheckoutRepository::lookupBillAdjustment(
    BillAdjustmentCommand command, RefundCommandContext context) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutBill>()> body = [parts, command, context] {
    return lookupAdjustment(parts, command, context);
  };
  return runCheckout<CheckoutBill>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<bool> ApiCheckoutRepository::stopBillAdjustment(BillAdjustmentCommand command,
                                                             RefundCommandContext context) {
  auto parts = parts_;
  std::function<QCoro::Task<bool>()> body = [parts, command, context] {
    return stopAdjustment(parts, command, context);
  };
  // Ambiguous as well: the stop may have taken effect although its answer never came.
  return runCheckout<bool>(parts, std::nullopt, true, std::move(body));
}

CheckoutTask<std::shared_ptr<const BillAdjustmentReconciliationEvidence>>
ApiCheckoutRepository::queryDamagedBillAdjustment(BillAdjustmentReconciliationReference reference,
                                                  RefundCommandContext context) {
  auto parts = parts_;
  using Evidence = std::shared_ptr<const BillAdjustmentReconciliationEvidence>;
  std::function<QCoro::Task<Evidence>()> body = [parts, reference, context] {
    return queryDamaged(parts, reference, context);
  };
  return runCheckout<Evidence>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>>
ApiCheckoutRepository::stopUnrecordedBillAdjustment(BillAdjustmentReconciliationReference reference,
                                                    RefundCommandContext context) {
  auto parts = parts_;
  using Evidence = std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>;
  std::function<QCoro::Task<Evidence>()> body = [parts, reference, context] {
    return stopUnrecorded(parts, reference, context);
  };
  return runCheckout<Evidence>(parts, std::nullopt, false, std::move(body));
}

CheckoutTask<CheckoutRefundResult> ApiCheckoutRepository::createRefund(
    qint64 amountMinor, std::optional<RefundBillAttribution> billAttribution,
    QString idempotencyKey, QString moneyContract, qint64 paymentTransactionId, QString reason,
    std::optional<qint64> tipAmountMinor) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutRefundResult>()> body =
      [parts, amountMinor, billAttribution, idempotencyKey, moneyContract, paymentTransactionId,
       reason, tipAmountMinor] {
        return sendRefund(parts, amountMinor, billAttribution, idempotencyKey, moneyContract,
                          paymentTransactionId, reason, tipAmountMinor);
      };
  // After an unclear outcome the refund can be looked up through getRefundCommand, which needs the
  // same key and payment transaction; a refund sent with an empty key has no key to ask by.
  return runCheckout<CheckoutRefundResult>(parts, std::nullopt, true, std::move(body));
}

CheckoutTask<CheckoutRefundResult> ApiCheckoutRepository::completeManualRefund(
    QString idempotencyKey, qint64 refundId) {
  auto parts = parts_;
  std::function<QCoro::Task<CheckoutRefundResult>()> body = [parts, idempotencyKey, refundId] {
    return refundAnswer(parts,
                        parts->client->completeManualRefund(givenKey(idempotencyKey), refundId));
  };
  return runCheckout<CheckoutRefundResult>(parts, std::nullopt, true, std::move(body));
}

CheckoutTask<std::optional<CheckoutRefundResult>> ApiCheckoutRepository::getRefundCommand(
    QString action, QString idempotencyKey, qint64 paymentTransactionId) {
  auto parts = parts_;
  std::function<QCoro::Task<std::optional<CheckoutRefundResult>>()> body =
      [parts, action, idempotencyKey, paymentTransactionId] {
        return lookupRefund(parts, action, idempotencyKey, paymentTransactionId);
      };
  return runCheckout<std::optional<CheckoutRefundResult>>(parts, std::nullopt, false,
                                                          std::move(body));
}

// The currency is the caller's, not the repository's, and each order behind the bill must match it
// before its number is accepted.
CheckoutTask<RefundBillSource> ApiCheckoutRepository::getRefundBillSource(qint64 billId,
                                                                          QString currency) {
  auto parts = parts_;
  std::function<QCoro::Task<RefundBillSource>()> body = [parts, billId, currency] {
    return fetchRefundBillSource(parts, billId, currency);
  };
  return runCheckout<RefundBillSource>(parts, std::nullopt, false, std::move(body));
}

}  // namespace pos
