/*
 * Carries benefit requests from the cashier to the API and returns the answers as parsed previews
 * or as the service's raw JSON. The controller turns the ticket state into a request value and
 * hands it to the repository, which awaits the client and, for previews with manual intents or
 * appended items, checks the answer before parsing it. The coroutines take what they need into
 * locals before their first suspension, so neither the ticket state nor the object they were
 * called on has to outlive the wait. Failures are not caught here and reach whoever awaits the
 * task.
 */
#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using Json = nlohmann::ordered_json;

// The request is taken by value, so it lives in the coroutine frame to the end: the test on its
// manual intents reads it again after the wait.
QCoro::Task<CashierBenefitsPreview> ApiCashierBenefitsRepository::previewOrder(
    CashierOrderPreviewRequest request) {
  // This shared copy keeps the client alive until the answer arrives, even when the repository is
  // destroyed first. The other methods do the same, and none of them touches client_ after a
  // co_await.
  const std::shared_ptr<const PosApiClient> client = client_;
  // The initialisation is positional and must follow the member order of PosOrderTarget.
  // Neighbouring ids have the same type, so swapping tableId and tableSessionId would still
  // compile.
  PosOrderTarget target{request.orderType,           request.langCode,  request.memberId,
                        request.promotionCode,       request.tableId,   request.tableSessionId,
                        request.tableSessionPartyId, request.guestCount};
  const PosOptionalKey key = request.idempotencyKey;
  const Json answer = co_await client->previewOrder(target, request.memberCouponId, request.items,
                                                    request.manualIntents, key);
  // Without manual intents there is no manual quote to demand and the answer goes straight to
  // parsing. The check has to run before fromJson, so that a rejected answer never becomes a
  // preview.
  if (!request.manualIntents.empty()) cashierCheckManualPreviewAnswer(answer);
  co_return CashierBenefitsPreview::fromJson(answer);
}

QCoro::Task<CashierBenefitsPreview> ApiCashierBenefitsRepository::previewAppendItems(
    QString idempotencyKey, Json items, qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  const Json answer = co_await client->previewAppendItems(orderId, items, key);
  // The order id goes into the check together with the answer, before anything is parsed from it.
  cashierCheckAppendPreviewAnswer(answer, orderId);
  co_return CashierBenefitsPreview::fromJson(answer);
}

// Unlike the other two previews this one sends no idempotency key and runs no check of its own
// before parsing. An absent member or code is passed on as absent, not as 0 or an empty text.
QCoro::Task<CashierBenefitsPreview> ApiCashierBenefitsRepository::previewExistingOrder(
    std::optional<qint64> memberId, qint64 orderId, std::optional<QString> promotionCode) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const Json answer =
      co_await client->previewExistingOrderBenefits(memberId, orderId, promotionCode);
  co_return CashierBenefitsPreview::fromJson(answer);
}

CashierBenefitsTask ApiCashierBenefitsRepository::getOrder(qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  co_return co_await client->getOrder(orderId);
}

QCoro::Task<> ApiCashierBenefitsRepository::redeemMemberCoupon(qint64 couponId,
                                                               QString idempotencyKey,
                                                               qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_await client->redeemMemberCoupon(couponId, key, orderId);
}

// The expected order and price line travel with the coupon id. All three are plain qint64 values,
// so their order in the client call is the only thing that tells them apart.
QCoro::Task<> ApiCashierBenefitsRepository::voidMemberCoupon(qint64 couponId,
                                                             qint64 expectedOrderId,
                                                             qint64 expectedPriceLineId,
                                                             QString idempotencyKey) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_await client->voidMemberCouponRedemption(couponId, expectedOrderId, expectedPriceLineId, key);
}

CashierBenefitsTask ApiCashierBenefitsRepository::updateOrderPromotionCode(QString idempotencyKey,
                                                                           qint64 orderId,
                                                                           QString promotionCode) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_return co_await client->updateOrderPromotionCode(key, orderId, promotionCode);
}

CashierBenefitsTask ApiCashierBenefitsRepository::updateOrderMembership(QString approvalToken,
                                                                        QString idempotencyKey,
                                                                        qint64 memberId,
                                                                        qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_return co_await client->updateOrderMembership(approvalToken, key, memberId, orderId);
}

CashierBenefitsTask ApiCashierBenefitsRepository::voidAdjustment(qint64 adjustmentId,
                                                                 QString idempotencyKey,
                                                                 qint64 orderId, QString reason) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_return co_await client->voidOrderAdjustment(adjustmentId, key, orderId, reason);
}

CashierBenefitsTask ApiCashierBenefitsRepository::applyItemGift(QString approvalToken,
                                                                QString idempotencyKey,
                                                                qint64 orderId, qint64 orderItemId,
                                                                QString reason,
                                                                QString reasonCode) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_return co_await client->giftOrderItem(approvalToken, key, orderId, orderItemId, reason,
                                           reasonCode);
}

// The client takes these values in another order than this interface: the key comes third and the
// reason before the discount type. Most are QString or qint64, so a misplaced argument would not
// be caught by the compiler.
CashierBenefitsTask ApiCashierBenefitsRepository::applyDiscount(
    qint64 amountMinor, QString approvalToken, QString discountType, QString idempotencyKey,
    qint64 orderId, qint64 orderItemId, qint64 rateBasisPoints, QString reason) {
  const std::shared_ptr<const PosApiClient> client = client_;
  const PosOptionalKey key = idempotencyKey;
  co_return co_await client->applyOrderDiscount(amountMinor, approvalToken, key, orderId, reason,
                                                discountType, orderItemId, rateBasisPoints);
}

std::shared_ptr<CashierBenefitsController> CashierBenefitsController::forClient(
    std::shared_ptr<const PosApiClient> client) {
  // A caller has to test the result before using it. Refusing here also means that a repository
  // made by this function always holds a client, which its methods dereference without a test.
  if (!client) return nullptr;
  return std::make_shared<CashierBenefitsController>(
      std::make_shared<ApiCashierBenefitsRepository>(std::move(client)));
}

// Reads only its arguments and sends nothing, so the same state, code and key give the same
// request.
CashierOrderPreviewRequest CashierBenefitsController::previewRequest(const CashierState& state,
                                                                     const QString& promotionCode,
                                                                     QString idempotencyKey) {
  // The state writes "none" as an id below 1, the request as an empty optional: 0 and -1 become
  // nullopt, 7 stays 7.
  const auto positive = [](qint64 id) {
    return id >= 1 ? std::optional<qint64>(id) : std::nullopt;
  };
  const bool dineIn = state.orderType == QLatin1String("dine_in");
  // The code is normalised before the emptiness test below, so a field holding only spaces sends
  // no code at all, while " save10 " is sent as "SAVE10".
  const QString code = posTrim(promotionCode).toUpper();
  CashierOrderPreviewRequest request;
  request.idempotencyKey = std::move(idempotencyKey);
  request.orderType = state.orderType;
  request.langCode = state.langCode;
  request.memberId = positive(state.memberId);
  request.memberCouponId = positive(state.memberCouponId);
  if (!code.isEmpty()) request.promotionCode = code;
  // For any other order type the table fields stay unset, even when the state still holds a
  // selected table: table 12 left over from a dine-in ticket is not sent. The guest count skips
  // the id filter and is taken as the state has it.
  if (dineIn) {
    request.tableId = positive(state.selectedTableId);
    request.tableSessionId = positive(state.selectedTableSessionId);
    request.tableSessionPartyId = positive(state.selectedTableSessionPartyId);
    request.guestCount = state.guestCount;
  }
  for (const TicketLine& line : cashierPreviewableLines(state))
    request.items.push_back(posOrderLinePayload(line));
  request.manualIntents = cashierManualBenefitIntents(state);
  return request;
}

QCoro::Task<CashierBenefitsPreview> CashierBenefitsController::preview(
    const CashierState& state, const QString& promotionCode) {
  // The whole request is built before the first suspension. The references to the state and the
  // code are not used after that, so a ticket edited during the wait does not change what was
  // asked.
  CashierOrderPreviewRequest request = previewRequest(
      state, promotionCode, createPosIdempotencyKey(QStringLiteral("order-preview")));
  const std::shared_ptr<CashierBenefitsRepository> repository = repository_;
  co_return co_await repository->previewOrder(std::move(request));
}

QCoro::Task<CashierBenefitsPreview> CashierBenefitsController::previewAppendItems(
    const CashierState& state) {
  // The lines are turned into JSON and the order id is copied before the wait, for the same reason
  // as in preview. Here the lines come from pendingLines(), not from cashierPreviewableLines(),
  // and no manual intents are sent.
  Json items = Json::array();
  for (const TicketLine& line : state.pendingLines()) items.push_back(posOrderLinePayload(line));
  const QString key = createPosIdempotencyKey(QStringLiteral("order-item-preview"));
  const qint64 orderId = state.appendOrderId;
  const std::shared_ptr<CashierBenefitsRepository> repository = repository_;
  co_return co_await repository->previewAppendItems(key, std::move(items), orderId);
}

}  // namespace pos
