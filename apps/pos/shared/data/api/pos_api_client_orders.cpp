// Orders, item batches and adjustments, dining tables, menus and the prints
// the service makes for an order.
#include <QUrl>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"

namespace pos {

using namespace api_detail;

namespace {

// Used by the list and create calls alone; paths below a single order are built with orderPath.
const QString kOrders = QStringLiteral("/v2/pos/orders");

// A batch number inside the idempotency key, percent-encoded so the header stays ASCII.
QString keyPart(const QString& batchNo) {
  // toPercentEncoding keeps ASCII letters, digits and "-", ".", "_", "~", and writes every other
  // UTF-8 byte as %XX. Its output is therefore plain ASCII and fromLatin1 loses nothing: "B 7/é"
  // becomes "B%207%2F%C3%A9".
  return QString::fromLatin1(QUrl::toPercentEncoding(batchNo));
}

// Writes the fields that createOrder and previewOrder share straight into the caller's body. A
// coupon gets in only if withCoupon is true and an id is set; createOrder passes false and no id,
// so only a preview can name a coupon. ordered_json keeps insertion order, so these keys come
// before whatever the caller adds afterwards.
void putTarget(ordered_json& body, const PosOrderTarget& target,
               std::optional<qint64> memberCouponId, bool withCoupon) {
  body["order_type"] = u8(target.orderType);
  body["lang_code"] = u8(target.langCode);
  // Each optional is tested for presence, not for value: an unset one leaves its key out of the
  // body instead of sending null, while a set table id of 0 would still be written.
  if (target.membershipId) body["membership_id"] = *target.membershipId;
  if (withCoupon && memberCouponId) body["member_coupon_id"] = *memberCouponId;
  if (target.promotionCode) body["promotion_code"] = u8(*target.promotionCode);
  if (target.tableId) body["table_id"] = *target.tableId;
  if (target.tableSessionId) body["table_session_id"] = *target.tableSessionId;
  if (target.tableSessionPartyId) body["table_session_party_id"] = *target.tableSessionPartyId;
  if (target.guestCount) body["guest_count"] = *target.guestCount;
}

// Common query of listMenus and getCatalogSnapshot, so that both ask with the same three filters.
PosHttpQuery menuQuery(qint64 areaId, const QString& langCode, const QString& orderType) {
  PosHttpQuery query{{QStringLiteral("order_type"), orderType},
                     {QStringLiteral("lang_code"), langCode}};
  // Zero or a negative area means no area filter. Area 7 adds area_id=7; area 0 leaves just
  // order_type and lang_code.
  if (areaId > 0) query.emplaceBack(QStringLiteral("area_id"), QString::number(areaId));
  return query;
}

}  // namespace

// Only page and page_size are sent on every call. An empty string, a session id of 0 or below, or
// a false flag means "do not filter" and leaves its parameter out.
PosApiTask PosApiClient::listOrders(int page, int pageSize, const QString& status,
                                    const QString& paymentStatus, qint64 tableSessionId,
                                    bool pendingItemBatches) const {
  // In a member coroutine d_ is reached through this, which is a bare pointer in the coroutine
  // frame. Copying it before the first suspension means the rest of the body no longer needs the
  // client object. The same holds for reference parameters: they are read before the co_await, and
  // code added after it should not touch them, as the caller's objects may be gone by then.
  auto d = d_;
  PosHttpQuery query{{QStringLiteral("page"), QString::number(page)},
                     {QStringLiteral("page_size"), QString::number(pageSize)}};
  if (!status.isEmpty()) query.emplaceBack(QStringLiteral("status"), status);
  if (!paymentStatus.isEmpty()) query.emplaceBack(QStringLiteral("payment_status"), paymentStatus);
  if (tableSessionId > 0) {
    query.emplaceBack(QStringLiteral("table_session_id"), QString::number(tableSessionId));
  }
  // The flag is sent as "true" or not at all; "false" is not a value this call produces.
  if (pendingItemBatches)
    query.emplaceBack(QStringLiteral("pending_item_batches"), QStringLiteral("true"));
  co_return co_await getRecord(d, kOrders, std::move(query));
}

PosApiTask PosApiClient::getOrder(qint64 orderId) const {
  auto d = d_;
  co_return co_await getRecord(d, orderPath(orderId));
}

// Builds the body from the target, then the items, then the optional override, and posts it to the
// collection path. A caller that wants to repeat an attempt under the same key passes
// idempotencyKey; "order-create" names the operation.
PosApiTask PosApiClient::createOrder(const PosOrderTarget& target, const ordered_json& items,
                                     const std::optional<QString>& capacityOverrideReason,
                                     const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  putTarget(body, target, std::nullopt, false);
  body["items"] = items;
  // Presence is tested before the dereference. An unset reason and an empty one are treated alike:
  // the key is left out, so an empty text does not go out as an override.
  if (capacityOverrideReason && !capacityOverrideReason->isEmpty()) {
    body["capacity_override_reason"] = u8(*capacityOverrideReason);
  }
  co_return co_await postRecord(d, kOrders, std::move(body), QStringLiteral("order-create"),
                                idempotencyKey);
}

// Appends to an existing order, so no target fields are sent: the order id in the path says where
// the items belong.
PosApiTask PosApiClient::addOrderItems(qint64 orderId, const ordered_json& items,
                                       const QString& reason,
                                       const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["items"] = items;
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/items")), std::move(body),
                                QStringLiteral("order-add-items"), idempotencyKey);
}

// Differs from createOrder in three ways: it posts to its own path, it may carry a coupon and
// manual benefits, and it has no capacity override. A change to the shared target fields belongs
// in putTarget, so that preview and creation keep describing the same order.
PosApiTask PosApiClient::previewOrder(const PosOrderTarget& target,
                                      std::optional<qint64> memberCouponId,
                                      const ordered_json& items, const ordered_json& manualBenefits,
                                      const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  putTarget(body, target, memberCouponId, true);
  body["items"] = items;
  // Null, an empty array and an empty object all mean that no benefit was chosen, and the key is
  // then absent from the body.
  if (!manualBenefits.is_null() && !manualBenefits.empty())
    body["manual_benefits"] = manualBenefits;
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/order-previews"), std::move(body),
                                QStringLiteral("order-preview"), idempotencyKey);
}

// Preview counterpart of addOrderItems: the same items under the same order, but without a reason
// and on a separate path and operation name.
PosApiTask PosApiClient::previewAppendItems(qint64 orderId, const ordered_json& items,
                                            const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["items"] = items;
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/item-previews")),
                                std::move(body), QStringLiteral("order-item-preview"),
                                idempotencyKey);
}

// Takes no key from the caller and hands on std::nullopt, so a second call cannot be tied to the
// first one from here. The other calls in this class that pass std::nullopt share this trait.
PosApiTask PosApiClient::acceptOrder(qint64 orderId) const {
  auto d = d_;
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/accept")), emptyObject(),
                                QStringLiteral("order-accept"), std::nullopt);
}

PosApiTask PosApiClient::rejectOrder(qint64 orderId, const QString& reason) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // An empty reason is dropped here, whereas rejectOrderItemBatch writes its reason even when it
  // is empty.
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/reject")), std::move(body),
                                QStringLiteral("order-reject"), std::nullopt);
}

// Both texts are optional and independent. With both empty the body stays the empty object from
// emptyObject.
PosApiTask PosApiClient::completeOrder(qint64 orderId, const QString& fulfillmentConfirmation,
                                       const QString& reason) const {
  auto d = d_;
  ordered_json body = emptyObject();
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  if (!fulfillmentConfirmation.isEmpty()) {
    body["fulfillment_confirmation"] = u8(fulfillmentConfirmation);
  }
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/complete")), std::move(body),
                                QStringLiteral("order-complete"), std::nullopt);
}

PosApiTask PosApiClient::cancelPendingPaymentOrder(qint64 orderId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // The reason is fixed, so this call suits just the one case it names; another ground for
  // cancelling would need a parameter.
  body["reason"] = "customer_left_without_payment";
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/cancel-unpaid")),
                                std::move(body), QStringLiteral("order-cancel-unpaid"),
                                std::nullopt);
}

// The batch id is used twice in different forms: through seg as a path segment, and through
// keyPart in the operation name. Batch "A 1" gives the name "order-item-batch-accept-A%201", so
// accepts of different batches have different names.
PosApiTask PosApiClient::acceptOrderItemBatch(const QString& batchId, qint64 orderId) const {
  auto d = d_;
  const QString path = orderPath(
      orderId, QStringLiteral("/item-batches/") + seg(batchId) + QStringLiteral("/accept"));
  co_return co_await postRecord(d, path, emptyObject(),
                                QStringLiteral("order-item-batch-accept-") + keyPart(batchId),
                                std::nullopt);
}

// Mirrors acceptOrderItemBatch, with "reject" in both the path and the operation name, which keeps
// the two decisions on one batch apart.
PosApiTask PosApiClient::rejectOrderItemBatch(const QString& batchId, qint64 orderId,
                                              const QString& reason) const {
  auto d = d_;
  const QString path = orderPath(
      orderId, QStringLiteral("/item-batches/") + seg(batchId) + QStringLiteral("/reject"));
  ordered_json body = emptyObject();
  body["reason"] = u8(reason);
  co_return co_await postRecord(d, path, std::move(body),
                                QStringLiteral("order-item-batch-reject-") + keyPart(batchId),
                                std::nullopt);
}

// Reason code and text are written even when empty; the approval token is written only when there
// is one, so an adjustment without approval has no such key at all.
PosApiTask PosApiClient::adjustOrderItems(const QString& approvalToken,
                                          const PosOptionalKey& idempotencyKey,
                                          const ordered_json& items, qint64 orderId,
                                          const QString& reasonCode,
                                          const QString& reasonText) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["items"] = items;
  body["reason_code"] = u8(reasonCode);
  body["reason_text"] = u8(reasonText);
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  // The order id is part of the operation name: order 42 gives "order-item-adjust-42".
  co_return co_await postRecord(
      d, orderPath(orderId, QStringLiteral("/item-adjustments")), std::move(body),
      QStringLiteral("order-item-adjust-") + QString::number(orderId), idempotencyKey);
}

// Can only put an item back on sale: both is_sold_out and the reason are constants. Marking an
// item as sold out would need a further parameter and a different reason.
PosApiTask PosApiClient::updateMenuItemAvailability(const PosOptionalKey& idempotencyKey,
                                                    qint64 menuItemId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["is_sold_out"] = false;
  body["reason"] = "stock_replenished";
  co_return co_await putRecord(
      d, QStringLiteral("/v2/pos/menu-items/") + seg(menuItemId) + QStringLiteral("/availability"),
      std::move(body), QStringLiteral("menu-item-availability-") + QString::number(menuItemId),
      idempotencyKey);
}

PosApiTask PosApiClient::listTables(qint64 restaurantId) const {
  auto d = d_;
  co_return co_await getRecord(
      d, QStringLiteral("/v2/pos/restaurants/") + seg(restaurantId) + QStringLiteral("/tables"));
}

// The session to move is named in the path and the table it goes to in the body; the two ids have
// the same type, so swapped arguments would compile.
PosApiTask PosApiClient::moveTableSession(qint64 tableSessionId, qint64 targetTableId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["target_table_id"] = targetTableId;
  body["reason"] = "pos_table_move";
  co_return co_await postRecord(d,
                                QStringLiteral("/v2/pos/table-sessions/") + seg(tableSessionId) +
                                    QStringLiteral("/move-table"),
                                std::move(body), QStringLiteral("table-move"), std::nullopt);
}

// Nothing is tested here: "empty_session" is sent as a constant whatever the session holds.
PosApiTask PosApiClient::closeEmptyTableSession(qint64 tableSessionId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["reason"] = "empty_session";
  co_return co_await postRecord(d,
                                QStringLiteral("/v2/pos/table-sessions/") + seg(tableSessionId) +
                                    QStringLiteral("/close-empty"),
                                std::move(body), QStringLiteral("table-close-empty"), std::nullopt);
}

// The trigger is written even when empty, the reason only when it has text. The id is that of a
// party, not of the table session that the two calls above take.
PosApiTask PosApiClient::completeAndCloseTableParty(qint64 partyId, const QString& reason,
                                                    const QString& trigger) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["trigger"] = u8(trigger);
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  co_return co_await postRecord(d,
                                QStringLiteral("/v2/pos/table-parties/") + seg(partyId) +
                                    QStringLiteral("/complete-and-close"),
                                std::move(body), QStringLiteral("table-party-complete-close"),
                                std::nullopt);
}

// The restaurant goes into the path, the filters into the query from menuQuery.
PosApiTask PosApiClient::listMenus(qint64 restaurantId, qint64 areaId, const QString& langCode,
                                   const QString& orderType) const {
  auto d = d_;
  co_return co_await getRecord(
      d, QStringLiteral("/v2/pos/restaurants/") + seg(restaurantId) + QStringLiteral("/menus"),
      menuQuery(areaId, langCode, orderType));
}

PosApiTask PosApiClient::getCatalogSnapshot(qint64 restaurantId, qint64 areaId,
                                            const QString& langCode,
                                            const QString& orderType) const {
  auto d = d_;
  co_return co_await getRecord(d,
                               QStringLiteral("/v2/pos/restaurants/") + seg(restaurantId) +
                                   QStringLiteral("/catalog-snapshot"),
                               menuQuery(areaId, langCode, orderType));
}

// The three prints from here on send an empty object: the order id in the path is their whole
// input, and the path's tail picks the document.
PosApiTask PosApiClient::printOrderConfirmation(qint64 orderId) const {
  auto d = d_;
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/confirmation-prints")),
                                emptyObject(), QStringLiteral("order-confirmation-print"),
                                std::nullopt);
}

PosApiTask PosApiClient::reprintReceipt(qint64 orderId) const {
  auto d = d_;
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/receipt-reprints")),
                                emptyObject(), QStringLiteral("receipt-reprint"), std::nullopt);
}

// This path ends in the singular "-print", unlike the plural tails of the two calls above.
PosApiTask PosApiClient::printPaymentConfirmation(qint64 orderId) const {
  auto d = d_;
  co_return co_await postRecord(
      d, orderPath(orderId, QStringLiteral("/payment-confirmation-print")), emptyObject(),
      QStringLiteral("payment-confirmation-print"), std::nullopt);
}

}  // namespace pos
