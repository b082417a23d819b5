/*
 * Turns an order read from the service into ticket state, and updates or empties that ticket as it
 * is paid. A load takes a generation number, so an answer overtaken by a newer load or a cancel is
 * dropped; a valid answer goes through the snapshot function, which builds one change and
 * publishes it whole. Settlement contexts record session, lines and a text of the ticket's
 * content, so that a finished payment clears the ticket only if it is still the one being paid.
 * Choosing or clearing a member directly is limited to tickets that are not loaded orders.
 */
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"
#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

// --- Settlement ticket contexts

QString CashierSettlementTicketContext::ticketIntentOf(const CashierState& state) {
  // Two tickets have the same intent when these compact JSON texts are equal. The order and
  // payment status are taken out because a payment changes them itself: going from unpaid to
  // "partially_paid" must not make the ticket look edited. Tier, points and binding source are
  // written in, so a change in one of them does count.
  nlohmann::ordered_json draft = encodeSubmissionDraft(state);
  draft.erase("loadedOrderStatus");
  draft.erase("loadedOrderPaymentStatus");
  draft["memberTierCode"] = toUtf8String(state.memberTierCode);
  draft["memberPointsBalance"] = state.memberPointsBalance;
  draft["memberBindingSource"] = toUtf8String(state.memberBindingSource);
  return fromUtf8String(posCompactJson(draft));
}

std::optional<CashierSettlementTicketContext> CashierSettlementTicketContext::forLoadedOrder(
    qint64 orderId, const PosSessionIdentity& session, const CashierState& state) {
  // Pending lines rule out a context, as they are not yet part of the order being settled.
  if (orderId <= 0 || orderId != state.appendOrderId || state.hasPendingLine() ||
      state.ticketEditLocked())
    return std::nullopt;
  return CashierSettlementTicketContext{orderId, session, state.lines, ticketIntentOf(state),
                                        false};
}

std::optional<CashierSettlementTicketContext> CashierSettlementTicketContext::forSubmittedDraft(
    const CashierState& state, const PosSessionIdentity& session, qint64 orderId,
    const PosSessionIdentity& sessionBefore, const CashierState& stateBefore) {
  // The ticket before sending must have been a new one with pending lines; a loaded order uses the
  // other factory.
  if (orderId <= 0 || stateBefore.isLoaded() || !stateBefore.hasPendingLine() ||
      stateBefore.ticketEditLocked())
    return std::nullopt;
  // Built from the state and session before sending, then compared with the present ones. If the
  // ticket was edited or the session changed while the submission ran, there is no context and the
  // caller gets nullopt.
  CashierSettlementTicketContext context{orderId, sessionBefore, stateBefore.lines,
                                         ticketIntentOf(stateBefore), true};
  if (!context.matches(state, session)) return std::nullopt;
  return context;
}

bool CashierSettlementTicketContext::matches(const CashierState& state,
                                             const PosSessionIdentity& current) const {
  // The comparisons of session, lock and lines come before the intent text, which has to encode
  // the whole draft.
  if (current != session || state.ticketEditLocked() || !state.lines.isSameList(lines))
    return false;
  // A context from a draft skips this test: its ticket was not loaded when it was recorded, so the
  // new order's id cannot be expected there.
  if (!fromSubmittedDraft && (state.appendOrderId != orderId || state.hasPendingLine()))
    return false;
  return ticketIntentOf(state) == ticketIntent;
}

// Looser than `matches`: it looks at the pending lines and ignores the rest of the ticket's
// content, such as the member or a discount. It applies only to draft contexts on a ticket that is
// still not loaded.
bool CashierSettlementTicketContext::stillHoldsSubmittedDraft(
    const CashierState& state, const PosSessionIdentity& current) const {
  if (!fromSubmittedDraft || current != session || state.ticketEditLocked() || state.isLoaded())
    return false;
  const QList<TicketLine> now = state.pendingLines();
  // Lines already marked as submitted are left out, so that the recorded list is comparable with
  // the pending lines of the present state.
  QList<TicketLine> sent;
  for (const TicketLine& line : lines.list())
    if (!line.isSubmittedSnapshot) sent.push_back(line);
  // Without the empty test, two empty lists would count as a draft that is still held.
  if (now.isEmpty() || now.size() != sent.size()) return false;
  // Lines are compared by position, so reordering them counts as a change, as does raising a
  // quantity from 2 to 3.
  for (qsizetype i = 0; i < now.size(); ++i)
    if (now[i].id != sent[i].id || now[i].quantity != sent[i].quantity ||
        now[i].menuItemId != sent[i].menuItemId)
      return false;
  return true;
}

// --- Loaded orders

void CashierMemberAndBillState::cancelOrderLoad() { controller_.raiseOrderLoadGeneration(); }

QCoro::Task<> CashierController::loadOrderIntoTicket(qint64 orderId, QString orderLabel,
                                                     std::optional<DiningTable> table) {
  return runLoadOrder(this, orderId, std::move(orderLabel), std::move(table));
}

// Being static with a QPointer, the coroutine can notice after a wait that the controller is gone
// instead of using a dangling `this`.
QCoro::Task<> CashierController::runLoadOrder(QPointer<CashierController> self, qint64 orderId,
                                              QString orderLabel,
                                              std::optional<DiningTable> table) {
  if (!self || self->state().ticketEditLocked()) co_return;
  // The shared pointer keeps this client alive until the request is finished, even if the
  // controller switches to another one.
  const std::shared_ptr<const PosApiClient> client = self->apiClient();
  if (!client || orderId <= 0) co_return;
  // If order 7 loads under generation 4 and order 9 then starts under 5, the answer for 7 finds 5
  // and is dropped. `cancelOrderLoad` raises the number without starting a load, which has the
  // same effect.
  const qint64 generation = self->raiseOrderLoadGeneration();
  const PosSessionIdentity identity = self->currentSessionIdentity();
  // Order type and area are noted before the request, because applying the snapshot may overwrite
  // them and the end of the load compares old with new.
  const QString orderType = self->state().orderType;
  const qint64 area = CashierCatalogRefreshState::catalogAreaId(self->state());
  const auto current = [&] {
    return self && self->orderLoadGeneration() == generation &&
           self->currentSessionIdentity() == identity;
  };
  nlohmann::ordered_json order;
  try {
    order = co_await client->getOrder(orderId);
  } catch (const PosApiException& error) {
    // An outdated failure is dropped like an outdated answer, so it cannot put its error on
    // another ticket or end a newer session.
    if (!current()) co_return;
    if (error.statusCode() == 401) {
      self->handleUnauthorized(error);
      co_return;
    }
    self->publish(self->state().copyWith({.submitError = error.message()}));
    co_return;
  }
  if (!current()) co_return;
  self->memberAndBill().applyLoadedOrderSnapshot(order, orderLabel, table);
  // The catalog is loaded again only when the snapshot changed the order type or the area, and
  // only while the session is authenticated.
  if (self->sessionPhase() == PosSessionPhase::authenticated &&
      (self->state().orderType != orderType ||
       CashierCatalogRefreshState::catalogAreaId(self->state()) != area))
    co_await self->catalogRefresh().loadCatalog();
}

void CashierMemberAndBillState::applyLoadedOrderSnapshot(const nlohmann::ordered_json& order,
                                                         const QString& orderLabel,
                                                         const std::optional<DiningTable>& table) {
  const CashierState& state = controller_.state();
  // An order without an id is taken to be the one on the ticket. With no loaded order either, the
  // id is not positive and the snapshot is ignored.
  const qint64 id = CashierJson::integer(order, "id", state.appendOrderId);
  if (id <= 0) return;
  // The session of the table passed in takes precedence over the one selected on the ticket; the
  // result serves as the fallback for the order's context.
  const qint64 fallbackSession = table ? table->sessionId : state.selectedTableSessionId;
  // Worked out first because the context and the ticket lines are both built from these facts.
  const LoadedOrderBenefitFacts facts = loadedOrderBenefitFactsFromOrder(order);
  const LoadedOrderContext context =
      loadedOrderContextFromOrder(order, state.orderType, fallbackSession, facts);
  QList<TicketLine> lines = ticketLinesFromPOSOrder(order, facts);
  // The caller's label is preferred as the fallback, then the label already on the ticket. A fixed
  // word fills in when the result is empty, so the ticket number is not blank.
  QString label =
      posDisplayOrderLabel(order, orderLabel.isEmpty() ? state.appendOrderLabel : orderLabel);
  if (label.isEmpty()) label = QStringLiteral("订单");

  // Everything is collected in one change and published at the end, so observers do not see the
  // lines of one order with the totals or member of another.
  CashierStateChange change;
  change.loadedOrderFactsPending = false;
  change.appendModeActive = false;
  change.appendOrderId = id;
  change.appendOrderLabel = label;
  change.ticketNo = label;
  change.submitError = QString();
  change.orderType = context.orderType;
  // When neither the table nor the order gives a name, the field stays unset in the change.
  if (table)
    change.tableName = table->name;
  else if (!context.tableName.isEmpty())
    change.tableName = context.tableName;
  change.selectedTableId = table ? table->tableId : context.tableId;
  change.selectedTableSessionId = context.tableSessionId;
  change.selectedTableSessionPartyId = 0;
  change.loadedTableSessionPartyId = context.tableSessionPartyId;
  // Must run before the lines are moved into the change below, since the moved-from list can no
  // longer be relied on to give the first id.
  if (lines.isEmpty())
    change.clearSelectedLineId = true;
  else
    change.selectedLineId = lines.first().id;
  change.lines = TicketLines(std::move(lines));
  if (const std::optional<QString> currency = CashierJson::optionalText(order, "currency"))
    change.currency = *currency;
  change.loadedOrderStatus = context.status;
  change.loadedOrderPaymentStatus = context.paymentStatus;
  change.loadedOrderKdsStatus = context.kdsStatus;
  change.loadedOrderConfirmationPrint = context.orderConfirmationPrint;
  change.loadedOrderAppendLocked = orderHasAppendFinancialLock(order);
  // -1 marks a missing total, which keeps it distinct from an order that really comes to 0.
  change.loadedOrderTotalMinor = CashierJson::integer(order, "total_minor", -1);
  change.loadedOrderCharges = loadedOrderChargesFromOrder(order);
  change.taxPriceMode = CashierJson::text(order, "tax_price_mode");
  change.taxMinor = CashierJson::integer(order, "tax_minor");
  change.taxDisclaimer = CashierJson::text(order, "tax_disclaimer");
  change.loadedBillId = context.billId;
  change.loadedBillSplitMode = context.billSplitMode;
  change.loadedBillTotalMinor = context.billTotalMinor;
  change.loadedBillPaidMinor = context.billPaidMinor;
  change.memberId = context.memberId;
  change.memberNo = context.memberNo;
  change.memberName = context.memberName;
  change.memberTierCode = context.memberTierCode;
  change.memberPointsBalance = context.memberPointsBalance;
  change.memberBindingSource = context.memberBindingSource;
  change.memberCouponId = facts.memberCouponId;
  change.memberCouponName = facts.memberCouponName;
  change.memberCouponCode = facts.memberCouponCode;
  change.billAdjustmentMinor = facts.orderAdjustmentMinor;
  change.billAdjustmentType = facts.orderAdjustmentType;
  change.billAdjustmentRateBasisPoints = facts.orderAdjustmentRateBps;
  // An empty reason is passed as a clear flag instead of an empty text; the promotion code below
  // is treated the same way.
  if (facts.orderAdjustmentReason.isEmpty())
    change.clearBillAdjustmentReason = true;
  else
    change.billAdjustmentReason = facts.orderAdjustmentReason;
  if (facts.promotionCode.isEmpty())
    change.clearPromotionCode = true;
  else
    change.promotionCode = facts.promotionCode;
  // The saturating sum stops at the limit of the type instead of overflowing. A promotion of 300
  // and a coupon of 200 give 500.
  const qint64 discount =
      saturatingAdd(facts.promotionDiscountMinor, facts.memberCouponDiscountMinor);
  change.promotionPreviewDiscountMinor = discount;
  // Idle needs both no code and no discount. A coupon worth 200 without a code is shown as valid,
  // and so is a code that currently takes off 0.
  change.promotionPreviewStatus = facts.promotionCode.isEmpty() && discount < 1
                                      ? CashierPromotionPreviewStatus::idle
                                      : CashierPromotionPreviewStatus::valid;
  change.promotionPreviewLabel = facts.promotionLabel;
  change.promotionPreviewError = QString();
  change.promotionPreviewCount = facts.promotionCount;
  change.loadedOrderAdjustmentIds = facts.orderAdjustmentIds;
  change.loadedCouponPriceLineIds = facts.couponDiscountLineIds;
  controller_.publish(state.copyWith(change));
}

void CashierMemberAndBillState::updateLoadedBillFacts(qint64 billId, qint64 paidMinor,
                                                      const QString& splitMode, qint64 totalMinor) {
  const CashierState& state = controller_.state();
  // Bill figures apply only to a loaded order outside append mode, and a bill without a positive
  // id is ignored.
  if (!state.isLoaded() || state.appendModeActive || billId <= 0) return;
  // The total is raised to at least 0 first, because `std::clamp` requires its lower bound not to
  // exceed the upper one.
  const qint64 total = std::max<qint64>(0, totalMinor);
  const qint64 paid = std::clamp<qint64>(paidMinor, 0, total);
  // With a total of 1000, paying 1200 is cut to 1000 and gives "paid", while 400 gives
  // "partially_paid". With nothing paid or a total of 0, the earlier status stays.
  QString status = state.loadedOrderPaymentStatus;
  if (total >= 1 && paid >= total)
    status = QStringLiteral("paid");
  else if (paid >= 1)
    status = QStringLiteral("partially_paid");
  controller_.publish(state.copyWith({.submitError = QString(),
                                      .loadedOrderPaymentStatus = status,
                                      .loadedBillId = billId,
                                      .loadedBillSplitMode = splitMode.toLower(),
                                      .loadedBillTotalMinor = total,
                                      .loadedBillPaidMinor = paid}));
}

// False means the ticket was left alone, because the payment was for another order or the ticket,
// session or lock state no longer fits the context.
bool CashierMemberAndBillState::clearTicketAfterOwnedSettlement(
    const CashierSettlementTicketContext& context, qint64 orderId, const QString& lastOrderNo) {
  if (orderId != context.orderId ||
      !context.matches(controller_.state(), controller_.currentSessionIdentity()))
    return false;
  clearTicketAfterSettlement(lastOrderNo);
  return true;
}

// The designated initializers have to follow the order in which the struct declares its fields, so
// a new field must be put in its matching place. The text for "no table" is passed in, since it
// depends on the language.
CashierStateChange CashierMemberAndBillState::emptyTicketChange(const QString& noTable,
                                                                const QString& lastOrderNo) {
  return {.ticketNo = QString(),
          .tableName = noTable,
          .lines = TicketLines(),
          .billAdjustmentMinor = 0,
          .billAdjustmentType = QStringLiteral("fixed"),
          .billAdjustmentRateBasisPoints = 0,
          .orderType = QStringLiteral("dine_in"),
          .selectedTableId = 0,
          .selectedTableSessionId = 0,
          .guestCount = 1,
          .submitting = false,
          .lastOrderNo = lastOrderNo,
          .submitError = QString(),
          .clearSelectedLineId = true,
          .clearBillAdjustmentReason = true,
          .clearAppendTarget = true};
}

void CashierMemberAndBillState::clearTicketAfterSettlement(const QString& lastOrderNo) {
  const CashierState& state = controller_.state();
  // A submission whose recovery is pending still needs its ticket, so nothing is emptied until
  // that is over.
  if (state.submissionRecoveryPending) return;
  controller_.publish(
      state.copyWith(emptyTicketChange(controller_.text("ticket.no_table"), lastOrderNo)));
}

// --- The member of a new ticket

void CashierMemberAndBillState::selectMember(qint64 memberId, const QString& memberNo,
                                             const QString& memberName, const QString& tierCode,
                                             qint64 pointsBalance, qint64 couponId,
                                             const QString& couponName, const QString& couponCode) {
  const CashierState& state = controller_.state();
  // A loaded order is refused here because its member is changed by a durable command, not by a
  // local edit.
  if (state.ticketEditLocked() || state.isLoaded() || memberId <= 0 ||
      controller_.membershipFeatureState() != POSFeatureState::enabled)
    return;
  // The binding source is set to "pos_staff", the value for which the loaded-order member change
  // does not ask for approval.
  controller_.publish(state.copyWith({.submitError = QString(),
                                      .memberId = memberId,
                                      .memberNo = memberNo,
                                      .memberName = memberName,
                                      .memberTierCode = tierCode,
                                      .memberPointsBalance = pointsBalance,
                                      .memberBindingSource = QStringLiteral("pos_staff"),
                                      .memberCouponId = couponId,
                                      .memberCouponName = couponName,
                                      .memberCouponCode = couponCode}));
  // Benefits depend on the member, so they are invalidated after the new one is in the state;
  // doing it earlier could let them be worked out for the previous member.
  controller_.invalidateCashierBenefits();
}

void CashierMemberAndBillState::clearMember() {
  const CashierState& state = controller_.state();
  if (state.ticketEditLocked() || state.isLoaded()) return;
  // One clear flag stands for the member's fields, in place of resetting each of them here.
  controller_.publish(state.copyWith({.submitError = QString(), .clearMember = true}));
  controller_.invalidateCashierBenefits();
}

}  // namespace pos
