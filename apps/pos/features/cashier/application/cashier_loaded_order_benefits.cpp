/*
 * Changes the discounts, gifts, promotion code and membership of an order already loaded on the
 * ticket. An operation reads the order and its lines from the controller's state, checks that a
 * price change may start, builds a command and hands it to the loaded benefit engine. New
 * discounts and gifts run through one shared path that first voids what they replace and may ask
 * for an approval token; removals of adjustments share a simpler path. The code suspends while it
 * waits, so it checks again that the controller and order are still the ones it started with
 * before it applies or publishes a result. A command the engine does not confirm is not sent again
 * here: it stays with the engine, and the refresh of the order's facts retries it while a recovery
 * is pending.
 */
#include "apps/pos/features/cashier/application/cashier_loaded_order_benefits.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// The session's published state now; none without a session.
std::shared_ptr<const PosSessionState> loadedSessionState(const CashierController* owner) {
  return owner && owner->session() ? owner->session()->stateObject() : nullptr;
}

}  // namespace

// One discount or gift for runMutation. The apply methods fill it before their first suspension,
// so a later change of the selected line does not alter what is sent.
struct CashierLoadedOrderBenefits::Mutation {
  qint64 orderId = 0;
  QList<QPair<qint64, QString>> voids;  // adjustment, reason: voided first, in order
  qint64 amountMinor = 0;               // of the approval request
  // Used with targetType and amountMinor for the approval request, not for the command: the
  // order's id for discounts, the order item's id for a gift.
  qint64 targetId = 0;
  QString targetType;
  CashierBenefitOperation operation = CashierBenefitOperation::orderDiscount;
  QString reason;  // as given
  QString source;  // of the mutation key
  // "discount" or "gift"; it selects the command, while operation describes the same change to the
  // approval request.
  QString commandOperation;
  Json body;  // without an approval token
};

QString CashierLoadedOrderBenefits::replacedNotAppliedText(const QString& langCode) {
  return posAdhocTextForLang(
      langCode, QStringLiteral("The earlier discount was removed; the new one was not applied."),
      QStringLiteral("Se quitó el descuento anterior; el nuevo no se aplicó."),
      QStringLiteral("原有折扣已移除，新折扣未生效。"),
      {.zhTW = QStringLiteral("原有折扣已移除，新折扣未生效。")});
}

// Lists the coupons that block a membership change. An array in the error details decides alone,
// even when it yields nothing; the ticket's own coupon is the fallback when there is no array. For
// example [7, 0, "x", 9] gives 7 and 9, and missing details with memberCouponId 5 give 5.
QList<qint64> cashierCouponIdsFromError(const PosApiException& error, qint64 memberCouponId) {
  const Json* details = error.details();
  const Json* ids =
      details && details->is_object() ? CashierJson::field(*details, "coupon_ids") : nullptr;
  QList<qint64> coupons;
  if (ids && ids->is_array()) {
    for (const Json& id : *ids) {
      // Anything that is not a number becomes 0 and is dropped by the check for positive ids
      // below.
      const qint64 coupon = id.is_number() ? CashierJson::truncate(id) : 0;
      if (coupon > 0) coupons.append(coupon);
    }
    return coupons;
  }
  if (memberCouponId >= 1) coupons.append(memberCouponId);
  return coupons;
}

// The pointer is borrowed from the controller's benefit parts and may be null. Callers turn null
// into a refusal, either by returning false or by throwing a recovery exception.
CashierLoadedBenefitRecoveryState* CashierLoadedOrderBenefits::engine() const {
  return controller().benefitParts().loadedBenefitRecovery.get();
}

// Sends one manual command and returns the confirmed order. An API error from the engine passes
// through to the caller; an engine that is absent, does not confirm or has no order to show
// becomes CashierManualBenefitRecoveryRequired, which callers handle apart from a refusal.
QCoro::Task<Json> CashierLoadedOrderBenefits::submitLoadedManualBenefit(
    LoadedManualBenefitCommand command, QString key) {
  Json payload;
  try {
    // Parsing the command's own payload validates it before the engine sees it. A format error is
    // turned into a 400 API exception, so callers handle it on the same path as a server refusal.
    payload = LoadedManualBenefitCommand::parse(command.payload()).payload();
  } catch (const PosFormatError&) {
    throw PosApiException(400, QStringLiteral("VALIDATION_ERROR"),
                          QStringLiteral("Invalid discount, gift or reversal details"));
  }
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) throw CashierManualBenefitRecoveryRequired();
  QCoro::Task<bool> preparing = loaded->prepareLoadedCouponOperation(payload, key);
  const bool confirmed = co_await preparing;
  const std::shared_ptr<const Json> order =
      confirmed ? loaded->lastConfirmedManualOrder() : nullptr;
  if (!order) throw CashierManualBenefitRecoveryRequired();
  // Copied out of the shared order, so the caller owns its snapshot whatever the engine holds
  // next.
  Json snapshot = *order;
  co_return snapshot;
}

// Not a coroutine itself: the payload is built during the call, so an exception from building it
// leaves at the call and not at the co_await. The caller therefore makes the call inside its try
// block.
QCoro::Task<bool> CashierLoadedOrderBenefits::prepareLoadedPromotionCode(qint64 orderId,
                                                                         QString promotionCode) {
  const LoadedPromotionCodeCommand command{orderId, controller().state().currency,
                                           std::move(promotionCode)};
  CashierLoadedBenefitRecoveryState* loaded = engine();
  // The lambda captures nothing, so its coroutine does not depend on the temporary lambda object,
  // which is gone once this statement ends.
  if (!loaded) return []() -> QCoro::Task<bool> { co_return false; }();
  return loaded->prepareLoadedCouponOperation(
      command.payload(), createPosIdempotencyKey(QStringLiteral("loaded-promotion-code")));
}

// Takes the key from the caller instead of making one, which lets
// updateMembershipWithCouponRecovery send both of its attempts under the same key.
QCoro::Task<bool> CashierLoadedOrderBenefits::prepareLoadedMembership(QString approvalToken,
                                                                      QString key, qint64 memberId,
                                                                      qint64 orderId) {
  const LoadedMembershipCommand command{orderId, controller().state().currency, memberId,
                                        std::move(approvalToken)};
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) return []() -> QCoro::Task<bool> { co_return false; }();
  return loaded->prepareLoadedCouponOperation(command.payload(), std::move(key));
}

// Voids the coupons one after another, each with its own new key. It stops by throwing at the
// first one that cannot be voided, and coupons voided before that stay voided.
QCoro::Task<> CashierLoadedOrderBenefits::voidMemberCoupons(
    std::shared_ptr<CashierBenefitsController> benefits, QList<qint64> couponIds, qint64 orderId) {
  QPointer<CashierController> owner(&controller());
  QList<qint64> seen;
  for (const qint64 couponId : couponIds) {
    // Skips invalid ids and repeats, so 7, 7, 0, 9 voids coupon 7 once and then coupon 9.
    if (couponId < 1 || seen.contains(couponId)) continue;
    seen.append(couponId);
    // Looked up on each pass, from the state as it stands after the previous void. A coupon with
    // no price line there cannot be named in a void command, so it is reported as a changed price.
    const qint64 priceLineId = owner->state().loadedCouponPriceLineIds.value(couponId, 0);
    if (priceLineId < 1) {
      const QString code = QStringLiteral("ORDER_PRICE_CHANGED");
      throw PosApiException(409, code, posApiErrorText(owner->state().langCode, code, QString()));
    }
    const LoadedCouponVoidCommand command{orderId, couponId, priceLineId, owner->state().currency};
    CashierLoadedBenefitRecoveryState* loaded = engine();
    if (!loaded) throw CashierCouponVoidRecoveryRequired();
    const QString key = createPosIdempotencyKey(QStringLiteral("loaded-coupon-void"));
    QCoro::Task<bool> voiding = loaded->prepareLoadedCouponOperation(command.payload(), key);
    const bool voided = co_await voiding;
    if (!voided) throw CashierCouponVoidRecoveryRequired();
    // The owner is tested first, so neither the order check nor the publish below runs once the
    // controller is destroyed.
    if (!owner || !isCurrentLoadedBenefitOrder(benefits.get(), orderId))
      throw CashierBenefitApprovalCancelled();
    // Keeps the ticket marked as submitting between voids and until the membership command that
    // follows them.
    owner->publish(owner->state().copyWith({.submitting = true}));
  }
}

// Tries the membership change first and asks about coupons only when the server answers
// MEMBER_COUPON_VOID_REQUIRED. After consent it voids the coupons and tries once more; a second
// refusal goes to the caller, with the coupons already voided.
QCoro::Task<bool> CashierLoadedOrderBenefits::updateMembershipWithCouponRecovery(
    std::shared_ptr<CashierBenefitsController> benefits, QString approvalToken,
    CashierCouponVoidConfirm confirmCouponVoid, QString key, qint64 memberId, qint64 orderId) {
  QPointer<CashierController> owner(&controller());
  // The error is kept outside the handler because C++ does not allow co_await inside a catch
  // block, and the confirmation and voids below must wait.
  std::optional<PosApiException> voidsRequired;
  try {
    QCoro::Task<bool> first = prepareLoadedMembership(approvalToken, key, memberId, orderId);
    const bool done = co_await first;
    co_return done;
  } catch (const PosApiException& error) {
    if (error.code() != QLatin1String("MEMBER_COUPON_VOID_REQUIRED")) throw;
    voidsRequired = error;
  }
  if (!owner) throw CashierBenefitApprovalCancelled();
  const QList<qint64> coupons =
      cashierCouponIdsFromError(*voidsRequired, owner->state().memberCouponId);
  // Without a confirm callback this stays false, so coupons are never voided unasked and the
  // change ends as cancelled.
  bool agreed = false;
  if (confirmCouponVoid) {
    QCoro::Task<bool> confirming = confirmCouponVoid(coupons);
    agreed = co_await confirming;
  }
  if (!agreed || !owner || !isCurrentLoadedBenefitOrder(benefits.get(), orderId))
    throw CashierBenefitApprovalCancelled();
  QCoro::Task<> voiding = voidMemberCoupons(benefits, coupons, orderId);
  co_await voiding;
  QCoro::Task<bool> again = prepareLoadedMembership(approvalToken, key, memberId, orderId);
  const bool done = co_await again;
  co_return done;
}

// Voids one adjustment and returns the order after it. It does not check or publish any state;
// runGuardedVoid and runMutation do that around it.
QCoro::Task<Json> CashierLoadedOrderBenefits::runVoid(CashierLoadedOrderBenefits* self,
                                                      qint64 orderId, qint64 adjustmentId,
                                                      QString reason) {
  const Json body{{"adjustment_id", adjustmentId}, {"reason", toUtf8String(posTrim(reason))}};
  const LoadedManualBenefitCommand command{orderId, self->controller().state().currency,
                                           QStringLiteral("void"),
                                           std::make_shared<const Json>(body)};
  // The key's source names the order and the adjustment but not the reason: order 41 and
  // adjustment 7 give "adjustment-void-41-7".
  const QString key = self->loadedMutationKey(
      QStringLiteral("adjustment-void-%1-%2").arg(orderId).arg(adjustmentId));
  QCoro::Task<Json> voiding = self->submitLoadedManualBenefit(command, key);
  Json order = co_await voiding;
  co_return order;
}

// Removes one adjustment as an operation of its own, with the start check, busy mark and error
// handling that runVoid lacks. An id below 1 returns quietly, which lets the clear methods pass 0
// when no line is selected or the line has nothing to remove.
QCoro::Task<> CashierLoadedOrderBenefits::runGuardedVoid(QPointer<CashierController> owner,
                                                         CashierLoadedOrderBenefits* self,
                                                         qint64 adjustmentId, QString reason) {
  if (!owner || adjustmentId < 1) co_return;
  CashierLoadedBenefitRecoveryState* loaded = self->engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = owner->state().appendOrderId;
  if (!self->canStartLoadedPriceMutation(benefits.get(), orderId)) co_return;
  const auto current = [&] {
    return owner && self->isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };
  owner->publish(owner->state().copyWith({.submitting = true, .submitError = QString()}));
  // Holds the failure past the handler, since finishLoadedMutationError has to be awaited and
  // co_await is not allowed in a catch block.
  std::exception_ptr failure;
  try {
    QCoro::Task<Json> voiding = runVoid(self, orderId, adjustmentId, reason);
    const Json order = co_await voiding;
    // If the ticket moved to another order during the wait, the snapshot is dropped, because
    // applying it would put the old order's figures on the new ticket.
    if (!current()) co_return;
    owner->memberAndBill().applyLoadedOrderSnapshot(order);
    self->completeLoadedMutation();
    owner->publish(owner->state().copyWith({.submitting = false, .submitError = QString()}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<PosApiException> apiError;
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    apiError = error;
  } catch (const CashierManualBenefitRecoveryRequired&) {
    // The command is unconfirmed, so nothing is published here and the state stays as the engine
    // left it.
    co_return;
  } catch (...) {
    if (current()) owner->publish(owner->state().copyWith({.submitting = false}));
    throw;
  }
  QCoro::Task<bool> finishing = self->finishLoadedMutationError(*apiError, benefits, orderId);
  co_await finishing;
}

// Runs a discount or gift in three steps: void the adjustments it replaces, send the command
// without a token, and send it again with a token if the server asks for approval. True means the
// new benefit was confirmed and applied. False can also follow voids that did take effect.
QCoro::Task<bool> CashierLoadedOrderBenefits::runMutation(QPointer<CashierController> owner,
                                                          CashierLoadedOrderBenefits* self,
                                                          Mutation mutation,
                                                          CashierBenefitApprovalCallback approve) {
  CashierLoadedBenefitRecoveryState* loaded = self->engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = mutation.orderId;
  const std::shared_ptr<const PosSessionState> session = loadedSessionState(owner);
  const std::shared_ptr<const PosApiClient> client = owner->apiClient();
  const auto current = [&] {
    return owner && self->isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };
  // Stricter than current: the session state and the client are compared by pointer with those
  // seen at the start, so a replaced object counts as a change and an approval given under the old
  // one is not used.
  const auto unchanged = [&] {
    return current() && loadedSessionState(owner) == session && owner->apiClient() == client;
  };
  // Both attempts go out under the same source, so the one with the token keeps the key.
  const auto attempt = [self, &mutation](const QString& token) {
    // The body is copied, so the token goes into the second attempt alone and mutation.body stays
    // without one.
    Json body = mutation.body;
    if (!token.isEmpty()) body["approval_token"] = toUtf8String(token);
    const LoadedManualBenefitCommand command{mutation.orderId, self->controller().state().currency,
                                             mutation.commandOperation,
                                             std::make_shared<const Json>(std::move(body))};
    return self->submitLoadedManualBenefit(command, self->loadedMutationKey(mutation.source));
  };
  owner->publish(owner->state().copyWith({.submitting = true, .submitError = QString()}));
  // Counts voids that were confirmed and applied, which tells noteReplacement whether the ticket
  // lost a discount before the failure.
  int voided = 0;
  std::exception_ptr failure;
  try {
    for (const auto& [adjustmentId, reason] : mutation.voids) {
      QCoro::Task<Json> voiding = runVoid(self, orderId, adjustmentId, reason);
      const Json order = co_await voiding;
      if (!current()) co_return false;
      // Applied after each void, so the ticket shows the true order even if a later void or the
      // new command fails.
      owner->memberAndBill().applyLoadedOrderSnapshot(order);
      ++voided;
    }
    // Still empty after the first attempt only when approval is needed; any other API error leaves
    // for the outer handler.
    std::optional<Json> order;
    std::optional<PosApiException> approvalNeeded;
    try {
      QCoro::Task<Json> first = attempt(QString());
      order = co_await first;
    } catch (const PosApiException& error) {
      if (error.code() != QLatin1String("APPROVAL_TOKEN_REQUIRED")) throw;
      approvalNeeded = error;
    }
    if (!order) {
      if (!current()) co_return false;
      const CashierBenefitApprovalRequest request = CashierBenefitApprovalRequest::fromDetails(
          approvalNeeded->details(), mutation.operation, mutation.targetType, mutation.targetId,
          mutation.amountMinor, owner->state().currency, mutation.reason);
      std::optional<QString> answer;
      if (approve) {
        QCoro::Task<std::optional<QString>> asking = approve(request);
        answer = co_await asking;
      }
      // Tested before unchanged and before the token is used, because the controller may have been
      // destroyed while the approval was open.
      if (!owner) co_return false;
      const QString token = answer ? posTrim(*answer) : QString();
      // No callback, no answer and a token of blanks all count as a cancelled approval; the
      // command is not sent a second time.
      if (token.isEmpty() || !unchanged()) throw CashierBenefitApprovalCancelled();
      QCoro::Task<Json> second = attempt(token);
      order = co_await second;
    }
    if (!current()) co_return false;
    owner->memberAndBill().applyLoadedOrderSnapshot(*order);
    self->completeLoadedMutation();
    owner->publish(owner->state().copyWith({.submitting = false, .submitError = QString()}));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The earlier discounts stay voided when the new one does not follow: the cashier is told.
  const auto noteReplacement = [&] {
    // Stays silent when nothing was voided. Otherwise the note goes on the first line and an error
    // already shown is kept on the line below it.
    if (voided == 0 || !current()) return;
    const QString note = replacedNotAppliedText(owner->state().langCode);
    const QString cause = owner->state().submitError;
    owner->publish(owner->state().copyWith(
        {.submitError = cause.isEmpty() ? note : note + QStringLiteral("\n") + cause}));
  };
  // Rethrown to sort the kept exception by type. The handlers do not wait, so an API error is
  // copied out and finished after them.
  std::optional<PosApiException> apiError;
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    apiError = error;
  } catch (const CashierBenefitApprovalCancelled&) {
    // A cancelled approval clears the busy mark without an error of its own, and does so only for
    // the same session and order.
    if (owner && loadedSessionState(owner) == session && current()) {
      owner->publish(owner->state().copyWith({.submitting = false}));
      noteReplacement();
    }
    co_return false;
  } catch (const CashierManualBenefitRecoveryRequired&) {
    // Publishes neither a cleared busy mark nor the replacement note, as the command's outcome is
    // not confirmed.
    co_return false;
  } catch (...) {
    if (current()) owner->publish(owner->state().copyWith({.submitting = false}));
    throw;
  }
  QCoro::Task<bool> finishing = self->finishLoadedMutationError(*apiError, benefits, orderId);
  co_await finishing;
  // Must follow finishLoadedMutationError: the note is joined to the submitError found in the
  // state at this point, and a later error publish could overwrite it.
  noteReplacement();
  co_return false;
}

// Puts a new discount on the whole order in place of the ones it has. The amount must be positive
// even for a percentage, since the approval request and the key's source use it.
QCoro::Task<> CashierLoadedOrderBenefits::applyLoadedOrderDiscount(
    qint64 amountMinor, QString discountType, int rateBasisPoints, QString reason,
    CashierBenefitApprovalCallback approve) {
  QPointer<CashierController> owner(&controller());
  CashierLoadedBenefitRecoveryState* loaded = engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = owner->state().appendOrderId;
  if (amountMinor <= 0 || !canStartLoadedPriceMutation(benefits.get(), orderId)) co_return;
  const bool percentage = discountType == QLatin1String("percentage");
  Mutation mutation;
  mutation.orderId = orderId;
  // All adjustments listed for the order are voided before the new discount is sent, so the two do
  // not add up.
  for (const qint64 id : owner->state().loadedOrderAdjustmentIds)
    mutation.voids.append({id, QStringLiteral("replaced_by_order_discount")});
  mutation.amountMinor = amountMinor;
  mutation.targetId = orderId;
  mutation.targetType = QStringLiteral("order");
  mutation.operation = CashierBenefitOperation::orderDiscount;
  mutation.reason = reason;
  // Amount and rate are both part of the source. Order 41 with 10 percent worth 500 gives
  // "order-discount-41-percentage-500-1000", so a different amount or rate gives a different
  // source.
  mutation.source = QStringLiteral("order-discount-%1-%2-%3-%4")
                        .arg(orderId)
                        .arg(discountType)
                        .arg(amountMinor)
                        .arg(rateBasisPoints);
  mutation.commandOperation = QStringLiteral("discount");
  // Only one of the two values is sent. In that example amount_minor is 0 and rate_basis_points is
  // 1000; a fixed discount of 500 sends 500 and a rate of 0. An order_item_id of 0 goes with a
  // discount on the whole order.
  mutation.body = Json{{"discount_type", toUtf8String(discountType)},
                       {"amount_minor", percentage ? 0 : amountMinor},
                       {"rate_basis_points", percentage ? rateBasisPoints : 0},
                       {"order_item_id", 0},
                       {"reason", toUtf8String(posTrim(reason))}};
  QCoro::Task<bool> running = runMutation(owner, this, std::move(mutation), std::move(approve));
  co_await running;
}

QCoro::Task<> CashierLoadedOrderBenefits::clearLoadedOrderDiscount() {
  QPointer<CashierController> owner(&controller());
  // Copied before the loop, because each confirmed void applies a snapshot to the state the list
  // comes from.
  const QList<qint64> ids = owner->state().loadedOrderAdjustmentIds;
  for (const qint64 id : ids) {
    // The controller may be destroyed during the previous void. A void that fails does not end the
    // loop by itself; the next one passes the start check again.
    if (!owner) co_return;
    QCoro::Task<> voiding =
        runGuardedVoid(owner, this, id, QStringLiteral("order_discount_removed_before_payment"));
    co_await voiding;
  }
}

QCoro::Task<> CashierLoadedOrderBenefits::applyLoadedOrderItemDiscount(
    qint64 amountMinor, QString reason, CashierBenefitApprovalCallback approve) {
  QPointer<CashierController> owner(&controller());
  const TicketLine* selected = owner->state().selectedLine();
  // The line needs a positive order item id, because the command names the item by it.
  if (!selected || selected->orderItemId <= 0 || amountMinor <= 0) co_return;
  // Copied so that the mutation does not depend on a pointer into the controller's state.
  const TicketLine line = *selected;
  CashierLoadedBenefitRecoveryState* loaded = engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = owner->state().appendOrderId;
  if (!canStartLoadedPriceMutation(benefits.get(), orderId)) co_return;
  Mutation mutation;
  mutation.orderId = orderId;
  // A line can carry a gift, a discount or both, and each is voided first, the gift before the
  // discount.
  if (line.giftAdjustmentId > 0)
    mutation.voids.append({line.giftAdjustmentId, QStringLiteral("replaced_by_item_discount")});
  if (line.discountAdjustmentId > 0)
    mutation.voids.append({line.discountAdjustmentId, QStringLiteral("replaced_by_item_discount")});
  mutation.amountMinor = amountMinor;
  // The approval request names the order as its target even though the discount is for one line;
  // the line itself is named by order_item_id in the body.
  mutation.targetId = orderId;
  mutation.targetType = QStringLiteral("order");
  mutation.operation = CashierBenefitOperation::itemDiscount;
  mutation.reason = reason;
  mutation.source =
      QStringLiteral("item-discount-%1-%2-%3").arg(orderId).arg(line.orderItemId).arg(amountMinor);
  mutation.commandOperation = QStringLiteral("discount");
  mutation.body = Json{{"discount_type", "fixed"},
                       {"amount_minor", amountMinor},
                       {"rate_basis_points", 0},
                       {"order_item_id", line.orderItemId},
                       {"reason", toUtf8String(posTrim(reason))}};
  QCoro::Task<bool> running = runMutation(owner, this, std::move(mutation), std::move(approve));
  co_await running;
}

QCoro::Task<> CashierLoadedOrderBenefits::clearLoadedOrderItemDiscount() {
  QPointer<CashierController> owner(&controller());
  const TicketLine* line = owner->state().selectedLine();
  // Read before the first wait, so the void goes to the line selected at the time of the call.
  const qint64 adjustmentId = line ? line->discountAdjustmentId : 0;
  QCoro::Task<> voiding = runGuardedVoid(owner, this, adjustmentId,
                                         QStringLiteral("item_discount_removed_before_payment"));
  co_await voiding;
}

QCoro::Task<bool> CashierLoadedOrderBenefits::applyLoadedOrderItemGift(
    QString reason, QString reasonCode, CashierBenefitApprovalCallback approve) {
  QPointer<CashierController> owner(&controller());
  const TicketLine* selected = owner->state().selectedLine();
  if (!selected || selected->orderItemId <= 0) co_return false;
  const TicketLine line = *selected;
  CashierLoadedBenefitRecoveryState* loaded = engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = owner->state().appendOrderId;
  if (!canStartLoadedPriceMutation(benefits.get(), orderId)) co_return false;
  // Trimmed and lowercased, so " Spoiled " is sent as "spoiled"; an empty code is sent as "other".
  QString code = posTrim(reasonCode).toLower();
  if (code.isEmpty()) code = QStringLiteral("other");
  Mutation mutation;
  mutation.orderId = orderId;
  if (line.discountAdjustmentId > 0)
    mutation.voids.append({line.discountAdjustmentId, QStringLiteral("replaced_by_gift")});
  // The line's subtotal is what the approval request shows as the amount. The gift command carries
  // no amount, only the item and its reasons.
  mutation.amountMinor = line.subtotalMinor();
  mutation.targetId = line.orderItemId;
  mutation.targetType = QStringLiteral("order_item");
  mutation.operation = CashierBenefitOperation::gift;
  mutation.reason = reason;
  mutation.source = QStringLiteral("gift-%1-%2").arg(orderId).arg(line.orderItemId);
  mutation.commandOperation = QStringLiteral("gift");
  mutation.body = Json{{"order_item_id", line.orderItemId},
                       {"reason_code", toUtf8String(code)},
                       {"reason", toUtf8String(posTrim(reason))}};
  QCoro::Task<bool> running = runMutation(owner, this, std::move(mutation), std::move(approve));
  const bool applied = co_await running;
  co_return applied;
}

QCoro::Task<> CashierLoadedOrderBenefits::clearLoadedOrderItemGift() {
  QPointer<CashierController> owner(&controller());
  const TicketLine* line = owner->state().selectedLine();
  const qint64 adjustmentId = line ? line->giftAdjustmentId : 0;
  QCoro::Task<> voiding =
      runGuardedVoid(owner, this, adjustmentId, QStringLiteral("gift_removed_before_payment"));
  co_await voiding;
}

// Sets the order's promotion code, or removes it when the code is blank. A code is previewed first
// and sent only if the preview counts at least one promotion; a blank one skips the preview and
// goes straight to the engine.
QCoro::Task<bool> CashierLoadedOrderBenefits::validateAndApplyLoadedOrderPromotionCode(
    QString code) {
  QPointer<CashierController> owner(&controller());
  CashierLoadedBenefitRecoveryState* loaded = engine();
  const std::shared_ptr<CashierBenefitsController> benefits =
      loaded ? loaded->benefitsController() : nullptr;
  const qint64 orderId = owner->state().appendOrderId;
  if (!canStartLoadedPriceMutation(benefits.get(), orderId)) co_return false;
  const auto current = [&] {
    return owner && isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };
  // " save10 " becomes "SAVE10", and the preview, the state and the command all use this form.
  const QString normalised = posTrim(code).toUpper();
  CashierStateChange start{.submitting = true,
                           .submitError = QString(),
                           .promotionCode = normalised,
                           .promotionPreviewStatus = CashierPromotionPreviewStatus::loading,
                           .promotionPreviewError = QString()};
  start.clearPromotionCode = normalised.isEmpty();
  owner->publish(owner->state().copyWith(start));
  std::optional<PosApiException> failure;
  try {
    if (!normalised.isEmpty()) {
      QCoro::Task<CashierBenefitsPreview> previewing =
          previewExistingOrder(benefits, normalised, owner->state().memberId);
      const CashierBenefitsPreview preview = co_await previewing;
      if (!current()) co_return false;
      // The preview succeeded but the code brings nothing for this order, so it is marked invalid
      // and no command is sent.
      if (preview.promotionCount < 1) {
        const QString text = posApiErrorText(owner->state().langCode,
                                             QStringLiteral("PROMOTION_NOT_APPLICABLE"), QString());
        owner->publish(owner->state().copyWith(
            {.submitting = false,
             .promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
             .promotionPreviewError = text}));
        co_return false;
      }
    }
    if (!current()) co_return false;
    QCoro::Task<bool> preparing = prepareLoadedPromotionCode(orderId, normalised);
    const bool applied = co_await preparing;
    // False from the engine is not an API error: no text is published and the state stays as the
    // engine left it.
    if (!applied || !current()) co_return false;
    completeLoadedMutation();
    owner->publish(owner->state().copyWith({.submitting = false, .submitError = QString()}));
    co_return true;
  } catch (const PosApiException& error) {
    failure = error;
  }
  if (!current()) co_return false;
  // An expired session goes to the controller's own handling, after the busy mark is cleared, and
  // is not shown as a fault of the code.
  if (failure->statusCode() == 401) {
    owner->publish(owner->state().copyWith({.submitting = false}));
    owner->handleUnauthorized(*failure);
    co_return false;
  }
  const QString lang = owner->state().langCode;
  owner->publish(owner->state().copyWith(
      {.submitting = false,
       .submitError = cashierDiscountPolicyErrorText(lang, *failure),
       .promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
       .promotionPreviewError = posApiErrorText(lang, failure->code(), failure->message())}));
  co_return false;
}

QCoro::Task<> CashierLoadedOrderBenefits::clearLoadedOrderPromotionCode() {
  // The empty string takes the removal path, with the same checks and error handling as setting a
  // code.
  QCoro::Task<bool> clearing = validateAndApplyLoadedOrderPromotionCode(QString());
  co_await clearing;
}

// Brings the ticket back in line with the server. An unfinished benefit command comes first and is
// retried through the engine; without one, the order is read again, but only while its facts are
// marked pending and nothing is submitting.
QCoro::Task<bool> CashierLoadedOrderBenefits::refreshLoadedOrderBenefitFacts() {
  QPointer<CashierController> owner(&controller());
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) co_return false;
  if (owner->state().loadedBenefitRecoveryPending()) {
    QCoro::Task<bool> retrying = loaded->retryLoadedCouponOperation();
    const bool retried = co_await retrying;
    co_return retried;
  }
  const std::shared_ptr<CashierBenefitsController> benefits = loaded->benefitsController();
  const qint64 orderId = owner->state().appendOrderId;
  if (!benefits || orderId < 1 || !owner->state().loadedOrderFactsPending ||
      owner->state().submitting)
    co_return false;
  const auto current = [&] {
    return owner && isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };
  owner->publish(owner->state().copyWith({.submitting = true}));
  std::optional<PosApiException> failure;
  try {
    QCoro::Task<Json> reading = benefits->repository().getOrder(orderId);
    const Json order = co_await reading;
    if (!current()) co_return false;
    owner->memberAndBill().applyLoadedOrderSnapshot(order);
    owner->publish(owner->state().copyWith({.submitting = false}));
    co_return true;
  } catch (const PosApiException& error) {
    failure = error;
  }
  if (!current()) co_return false;
  owner->publish(owner->state().copyWith({.submitting = false}));
  if (failure->statusCode() == 401) {
    owner->handleUnauthorized(*failure);
    co_return false;
  }
  // Published after the 401 check, so an expired session does not also leave its message on the
  // ticket.
  owner->publish(owner->state().copyWith({.submitError = failure->message()}));
  co_return false;
}

QCoro::Task<CashierBenefitsPreview> CashierLoadedOrderBenefits::previewExistingOrder(
    std::shared_ptr<CashierBenefitsController> benefits, QString promotionCode, qint64 memberId) {
  // An empty code is passed as no code at all, so the repository can tell the two apart.
  const std::optional<QString> code =
      promotionCode.isEmpty() ? std::nullopt : std::optional<QString>(promotionCode);
  return benefits->repository().previewExistingOrder(memberId, controller().state().appendOrderId,
                                                     code);
}

}  // namespace pos
