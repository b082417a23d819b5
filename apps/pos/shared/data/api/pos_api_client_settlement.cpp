// Settlement bills, payments, collection commands and refunds. Money is always
// an integer count of minor units.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"

namespace pos {

using namespace api_detail;

namespace {

// Up to this value a double holds every integer exactly; above it neighbours merge, as
// 9007199254740993 reads back as 9007199254740992. Ids and amounts checked against it survive a
// JSON reader that stores numbers as doubles.
constexpr qint64 kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// The tail is appended unchanged and has to bring its own leading "/"; without one the path is
// that of the bill itself.
QString billPath(qint64 billId, const QString& tail = QString()) {
  return QStringLiteral("/v2/pos/settlement-bills/") + seg(billId) + tail;
}

// Keeps order and duplicates. Starting from array() makes an empty list come out as [] and not as
// null.
ordered_json idList(const QList<qint64>& ids) {
  ordered_json list = ordered_json::array();
  for (qint64 id : ids) list.push_back(id);
  return list;
}

// Exactly one of bill and order; a payer only with a bill.
void checkCollectionSource(qint64 billId, qint64 orderId, std::optional<qint64> billPayerId) {
  // Zero is allowed here because it stands for "not given"; negative ids and those too large for
  // exact JSON numbers are refused.
  const bool inRange =
      billId >= 0 && billId <= kMaxSafeInteger && orderId >= 0 && orderId <= kMaxSafeInteger;
  // True when just one side is zero. Bill 5 with order 0 compares false with true and passes; 0
  // with 0, or 5 with 8, compares equal values and fails.
  const bool exactlyOne = (billId == 0) != (orderId == 0);
  // An unset payer passes, and the short circuit keeps it from being dereferenced. A set payer
  // must be at least 1 and needs orderId to be 0, which together with exactlyOne means a bill:
  // payer 3 with order 8 is refused.
  const bool payerOk =
      !billPayerId || (*billPayerId >= 1 && *billPayerId <= kMaxSafeInteger && orderId == 0);
  if (!inRange || !exactlyOne || !payerOk) {
    throw PosApiFormatError("Invalid original collection source");
  }
}

// An adjustment and the stop of that adjustment carry the same four fields.
ordered_json billAdjustmentBody(const QString& adjustmentType, qint64 amountMinor,
                                qint64 expectedTotalMinor, const QString& reason) {
  ordered_json body = emptyObject();
  body["adjustment_type"] = u8(adjustmentType);
  body["amount_minor"] = amountMinor;
  body["expected_total_minor"] = expectedTotalMinor;
  body["reason"] = u8(reason);
  return body;
}

// Tells caches not to store the exchange. The lookup and both stops of an adjustment go through
// it, since an answer kept from earlier could show a state that has since changed. The request is
// taken by value, so callers move theirs in and use the returned one.
PosHttpRequest withNoStore(PosHttpRequest request) {
  request.headers.emplaceBack("Cache-Control", "no-store");
  return request;
}

}  // namespace

PosApiTask PosApiClient::createSettlementBill(const PosOptionalKey& idempotencyKey,
                                              const QList<qint64>& orderIds,
                                              std::optional<qint64> tableSessionPartyId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["order_ids"] = idList(orderIds);
  // A party id of 0 or below counts as absent here, unlike in putTarget, where being set is
  // enough.
  if (tableSessionPartyId && *tableSessionPartyId > 0) {
    body["table_session_party_id"] = *tableSessionPartyId;
  }
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/settlement-bills"), std::move(body),
                                QStringLiteral("bill-create"), idempotencyKey);
}

PosApiTask PosApiClient::getSettlementBill(qint64 billId) const {
  auto d = d_;
  co_return co_await getRecord(d, billPath(billId));
}

// The bill that remains is named in the path, those merged into it in the body. Sources are sent
// as listed, and the strategy is a constant.
PosApiTask PosApiClient::mergeSettlementBills(const PosOptionalKey& idempotencyKey,
                                              const QString& reason,
                                              const QList<qint64>& sourceBillIds,
                                              qint64 targetBillId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["source_bill_ids"] = idList(sourceBillIds);
  body["merge_strategy"] = "merge";
  body["reason"] = u8(reason);
  co_return co_await postRecord(d, billPath(targetBillId, QStringLiteral("/merge")),
                                std::move(body), QStringLiteral("bill-merge"), idempotencyKey);
}

// The groups are passed through as the caller built them; their shape has to match splitMode, and
// nothing here compares the two.
PosApiTask PosApiClient::splitBillGroups(qint64 billId, const ordered_json& groups,
                                         const PosOptionalKey& idempotencyKey,
                                         const QString& splitMode) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["split_mode"] = u8(splitMode);
  body["groups"] = groups;
  co_return co_await postRecord(d, billPath(billId, QStringLiteral("/split-groups")),
                                std::move(body), QStringLiteral("bill-split-groups"),
                                idempotencyKey);
}

// Sent with PUT, unlike the group split above: the list given is the full new set of payers, not
// an addition to the present one.
PosApiTask PosApiClient::replaceBillPayers(qint64 billId, const PosOptionalKey& idempotencyKey,
                                           const ordered_json& payers,
                                           const QString& splitMode) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["split_mode"] = u8(splitMode);
  body["payers"] = payers;
  co_return co_await putRecord(d, billPath(billId, QStringLiteral("/payers")), std::move(body),
                               QStringLiteral("bill-payers"), idempotencyKey);
}

// lookupBillAdjustment later finds this command by bill and key alone. A caller that may need to
// ask about the outcome, or stop the command, should therefore choose the key itself and keep it
// with the type, amount, expected total and reason.
PosApiTask PosApiClient::adjustSettlementBill(const QString& adjustmentType, qint64 amountMinor,
                                              const std::optional<QString>& approvalToken,
                                              qint64 billId, qint64 expectedTotalMinor,
                                              const PosOptionalKey& idempotencyKey,
                                              const QString& reason) const {
  auto d = d_;
  ordered_json body = billAdjustmentBody(adjustmentType, amountMinor, expectedTotalMinor, reason);
  if (approvalToken && !approvalToken->isEmpty()) body["approval_token"] = u8(*approvalToken);
  co_return co_await postRecord(d, billPath(billId, QStringLiteral("/adjustments")),
                                std::move(body), QStringLiteral("bill-adjust"), idempotencyKey);
}

// A read that carries an Idempotency-Key: the header says which command is meant and does not
// protect a write. The request is assembled here because getRequest is given no key.
PosApiTask PosApiClient::lookupBillAdjustment(qint64 billId, const QString& idempotencyKey) const {
  auto d = d_;
  PosHttpRequest request = getRequest(*d, billPath(billId, QStringLiteral("/adjustment-commands")));
  request.headers.emplaceBack("Idempotency-Key", headerValue(idempotencyKey));
  co_return co_await guardedRecord(d, withNoStore(std::move(request)));
}

// Takes the same key and the same four values as the adjustment it stops. The key is a plain
// string, since a stop under a new key would not point at the earlier command.
PosApiTask PosApiClient::stopBillAdjustment(const QString& adjustmentType, qint64 amountMinor,
                                            qint64 billId, qint64 expectedTotalMinor,
                                            const QString& idempotencyKey,
                                            const QString& reason) const {
  auto d = d_;
  const ordered_json body =
      billAdjustmentBody(adjustmentType, amountMinor, expectedTotalMinor, reason);
  PosHttpRequest request =
      writeRequest(*d, "POST", billPath(billId, QStringLiteral("/adjustment-commands/abandon")),
                   body, QStringLiteral("bill-adjust-stop"), idempotencyKey);
  co_return co_await guardedRecord(d, withNoStore(std::move(request)));
}

// Sends the key and a confirmation flag but none of the four adjustment fields, so it can be used
// when those values are no longer known. The flag is a constant; asking the user is up to the
// caller.
PosApiTask PosApiClient::stopUnrecordedBillAdjustment(qint64 billId,
                                                      const QString& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["confirm_unrecorded_stop"] = true;
  PosHttpRequest request = writeRequest(
      *d, "POST", billPath(billId, QStringLiteral("/adjustment-commands/abandon-unrecorded")), body,
      QStringLiteral("bill-adjust-stop-unrecorded"), idempotencyKey);
  co_return co_await guardedRecord(d, withNoStore(std::move(request)));
}

PosApiTask PosApiClient::printGuestCheck(qint64 billId) const {
  auto d = d_;
  co_return co_await postRecord(d, billPath(billId, QStringLiteral("/guest-check-prints")),
                                emptyObject(), QStringLiteral("guest-check-print"), std::nullopt);
}

PosApiTask PosApiClient::listPaymentMethods() const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/payment-methods"));
}

PosApiTask PosApiClient::getFiscalPolicy(qint64 totalMinor) const {
  auto d = d_;
  // The total is joined to the path directly, since digits need no escaping: 1250 minor units give
  // "?total_minor=1250".
  co_return co_await getRecord(
      d, QStringLiteral("/v2/pos/fiscal-policy?total_minor=") + QString::number(totalMinor));
}

PosApiTask PosApiClient::previewPayment(qint64 billId, qint64 orderId, qint64 paymentMethodId,
                                        std::optional<qint64> billPayerId,
                                        qint64 tipAmountMinor) const {
  auto d = d_;
  // Runs before any request is built. Inside a coroutine the exception is not thrown at the call
  // itself but reaches the caller when it awaits the task.
  checkCollectionSource(billId, orderId, billPayerId);
  // The check above leaves exactly one id non-zero, so orderId == 0 is enough to tell that the
  // bill is meant.
  const QString path = orderId == 0 ? billPath(billId, QStringLiteral("/payment-previews"))
                                    : QStringLiteral("/v2/pos/orders/") + seg(orderId) +
                                          QStringLiteral("/payment-previews");
  ordered_json body = emptyObject();
  body["payment_method_id"] = paymentMethodId;
  // The contract name is constant and the tip is written even when it is 0, so the two fields
  // appear together on every preview.
  body["money_contract"] = "tips_v1";
  body["tip_amount_minor"] = tipAmountMinor;
  if (billPayerId) body["settlement_bill_payer_id"] = *billPayerId;
  // Built by hand with identity headers only: a preview is given no operation name or idempotency
  // key, unlike createOriginalPayment.
  PosHttpRequest request;
  request.method = "POST";
  request.path = path;
  request.headers = d->identityHeaders();
  request.jsonBody = jsonBody(body);
  co_return co_await guardedRecord(d, std::move(request), Answer::anyRecord);
}

// The body goes out exactly as the caller built it; no field is added or checked here.
PosApiTask PosApiClient::createOriginalPayment(const ordered_json& body,
                                               const QString& idempotencyKey) const {
  auto d = d_;
  // An empty key is refused before anything is sent. Without the caller's own key a repeated
  // attempt could not be matched to the first, and getCollectionCommand would have no key to ask
  // with.
  if (idempotencyKey.isEmpty()) throw PosApiFormatError("Original key required");
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/payment-transactions"), body,
                                QStringLiteral("payment-create"), idempotencyKey);
}

// exchangeKey is a field of the body and separate from the idempotency key of the request; the two
// must not be swapped.
PosApiTask PosApiClient::createPaymentCheckoutSession(const QString& exchangeKey,
                                                      const PosOptionalKey& idempotencyKey,
                                                      qint64 paymentTransactionId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["exchange_key"] = u8(exchangeKey);
  co_return co_await postRecord(
      d,
      QStringLiteral("/v2/pos/payment-transactions/") + seg(paymentTransactionId) +
          QStringLiteral("/checkout-sessions"),
      std::move(body), QStringLiteral("checkout-session"), idempotencyKey);
}

// Looks up a collection by its source and key, under the same source rule as previewPayment.
PosApiTask PosApiClient::getCollectionCommand(qint64 billId, const QString& idempotencyKey,
                                              qint64 orderId,
                                              std::optional<qint64> billPayerId) const {
  auto d = d_;
  checkCollectionSource(billId, orderId, billPayerId);
  PosHttpQuery query;
  // After the check exactly one of the next two parameters is added. Bill 5 with payer 3 asks for
  // bill_id=5 and settlement_bill_payer_id=3; order 8 alone asks for order_id=8.
  if (billId > 0) query.emplaceBack(QStringLiteral("bill_id"), QString::number(billId));
  if (orderId > 0) query.emplaceBack(QStringLiteral("order_id"), QString::number(orderId));
  if (billPayerId && *billPayerId > 0) {
    query.emplaceBack(QStringLiteral("settlement_bill_payer_id"), QString::number(*billPayerId));
  }
  PosHttpRequest request =
      getRequest(*d, QStringLiteral("/v2/pos/payment-collection-commands"), std::move(query));
  request.headers.emplaceBack("Idempotency-Key", headerValue(idempotencyKey));
  co_return co_await guardedRecord(d, std::move(request));
}

PosApiTask PosApiClient::createRefund(qint64 amountMinor, const ordered_json* billAttribution,
                                      const PosOptionalKey& idempotencyKey,
                                      const QString& moneyContract, qint64 paymentTransactionId,
                                      const QString& reason,
                                      std::optional<qint64> tipAmountMinor) const {
  auto d = d_;
  // Contract and tip belong together, so giving either one requires both to be valid. With
  // neither, the block is skipped and neither key is written to the body.
  if (!moneyContract.isEmpty() || tipAmountMinor) {
    // The tip is a part of the amount, not an extra: amount 1000 with tip 150 passes, tip 1200
    // throws. tipAmountMinor is tested for presence before it is dereferenced, so this order of
    // conditions matters.
    const bool valid = moneyContract == QLatin1String("tips_v1") && tipAmountMinor &&
                       amountMinor >= 1 && amountMinor <= kMaxSafeInteger && *tipAmountMinor >= 0 &&
                       *tipAmountMinor <= amountMinor;
    if (!valid) throw PosApiFormatError("Invalid independent refund money");
  }
  ordered_json body = emptyObject();
  body["payment_transaction_id"] = paymentTransactionId;
  body["amount_minor"] = amountMinor;
  body["reason"] = u8(reason);
  if (!moneyContract.isEmpty()) body["money_contract"] = u8(moneyContract);
  if (tipAmountMinor) body["tip_amount_minor"] = *tipAmountMinor;
  // A null pointer means no attribution. Otherwise the value is copied into the body here, before
  // the await, so the caller's object need not outlive the request.
  if (billAttribution) body["bill_attribution"] = *billAttribution;
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/payment-refunds"), std::move(body),
                                QStringLiteral("refund-create"), idempotencyKey);
}

// The refund id in the path is the whole input; amount and reason were given when the refund was
// created.
PosApiTask PosApiClient::completeManualRefund(const PosOptionalKey& idempotencyKey,
                                              qint64 refundId) const {
  auto d = d_;
  co_return co_await postRecord(
      d, QStringLiteral("/v2/pos/payment-refunds/") + seg(refundId) + QStringLiteral("/complete"),
      emptyObject(), QStringLiteral("refund-complete"), idempotencyKey);
}

// Reads a refund command by transaction, action and key. The key goes into the header as in
// getCollectionCommand, and the action tells apart commands on the same transaction.
PosApiTask PosApiClient::getRefundCommand(const QString& action, const QString& idempotencyKey,
                                          qint64 paymentTransactionId) const {
  auto d = d_;
  PosHttpRequest request =
      getRequest(*d, QStringLiteral("/v2/pos/payment-refund-commands"),
                 {{QStringLiteral("payment_transaction_id"), QString::number(paymentTransactionId)},
                  {QStringLiteral("action"), action}});
  request.headers.emplaceBack("Idempotency-Key", headerValue(idempotencyKey));
  co_return co_await guardedRecord(d, std::move(request));
}

PosApiTask PosApiClient::attributeHistoricalRefund(qint64 amountMinor, qint64 billId,
                                                   const QString& currency,
                                                   const PosOptionalKey& idempotencyKey,
                                                   const ordered_json& items, const QString& reason,
                                                   qint64 paymentRefundId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // The field is a list although this call attributes one refund at a time: refund 77 is sent as
  // [77].
  body["payment_refund_ids"] = ordered_json::array({paymentRefundId});
  body["amount_minor"] = amountMinor;
  body["currency"] = u8(currency);
  body["reason"] = u8(reason);
  body["items"] = items;
  // The refund is posted below the bill it is attributed to, not below payment-refunds where
  // createRefund sends new ones.
  co_return co_await postRecord(d, billPath(billId, QStringLiteral("/refunds")), std::move(body),
                                QStringLiteral("refund-attribution"), idempotencyKey);
}

}  // namespace pos
