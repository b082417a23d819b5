/*
 * Decides whether a loaded order can be continued, by adding to it or by starting another order
 * for the same dining group, and moves the ticket into or out of that mode.
 * prepareOrderContinuation() checks locally, marks the ticket as submitting and lets runPrepare()
 * read the order again, so the decision rests on the service's facts. startNewOrderOnSameTable()
 * builds on it and then empties the ticket. After a conflict the submitted lines are read again
 * while the pending ones are kept. Each run goes on after an await only if ContinuationRun still
 * finds the same build, order and table session.
 */
#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// A continuation goes on after an await only while the controller, its build and the loaded
// order and table session it began with are unchanged.
struct ContinuationRun {
  QPointer<CashierController> self;
  qint64 generation = 0;
  PosSessionIdentity identity;
  qint64 orderId = 0;
  qint64 sessionId = 0;
  bool current() const {
    return self && self->isCurrentBuild(generation, identity) &&
           self->state().appendOrderId == orderId &&
           self->state().selectedTableSessionId == sessionId;
  }
};

// A missing or non-numeric field counts as 0. An order without a table_session_party_id therefore
// matches a ticket whose loaded party id is 0, and differs from one holding 7.
qint64 numberOf(const Json& order, std::string_view key) {
  const Json* value = CashierJson::field(order, key);
  return value && value->is_number() ? CashierJson::truncate(*value) : 0;
}

// Whether the order still belongs to the loaded order of `state`.
bool sameLoadedOrderScope(const Json& order, const CashierState& state) {
  return numberOf(order, "id") == state.appendOrderId &&
         numberOf(order, "table_id") == state.selectedTableId &&
         numberOf(order, "table_session_id") == state.selectedTableSessionId &&
         numberOf(order, "table_session_party_id") == state.loadedTableSessionPartyId;
}

// Ends a refused run: the error and the release of submitting go out in one publish, so the ticket
// is not left marked as submitting.
void refuse(CashierController& controller, const char* key) {
  controller.publish(
      controller.state().copyWith({.submitting = false, .submitError = controller.text(key)}));
}

// The arguments are taken by value because the coroutine outlives the call that started it. Gives
// true when the continuation may go ahead.
QCoro::Task<bool> runPrepare(ContinuationRun run, OrderContinuation continuation,
                             std::shared_ptr<const PosApiClient> client, CashierState kept,
                             qint64 restaurantId) {
  std::optional<PosApiException> apiError;
  bool failed = false;
  try {
    QCoro::Task<Json> reading = client->getOrder(kept.appendOrderId);
    const Json order = co_await reading;
    // An outdated run ends without publishing, since the ticket now belongs to something else.
    if (!run.current()) co_return false;
    CashierController* controller = run.self;
    // Compared with the copy taken at the start: an order moved to another table, session or
    // dining group is refused before its snapshot replaces the ticket.
    if (!sameLoadedOrderScope(order, kept)) {
      refuse(*controller, "ticket.append_target_changed");
      co_return false;
    }
    controller->memberAndBill().applyLoadedOrderSnapshot(order);
    // Marked again because the snapshot has just replaced the ticket's state, and the table
    // request below must still run under the mark.
    controller->publish(controller->state().copyWith({.submitting = true}));
    // Asked again of the fresh snapshot. If the order changed on the service and now allows a
    // different continuation, the one the cashier chose is refused.
    if (controller->state().orderContinuation() != continuation) {
      refuse(*controller, "ticket.append_target_changed");
      co_return false;
    }
    // A new order joins the existing dining group, so that group must still be open at the same
    // session and table. Appending needs no such request.
    if (continuation == OrderContinuation::newSameTable) {
      QCoro::Task<Json> listing = client->listTables(restaurantId);
      const Json tables = co_await listing;
      if (!run.current()) co_return false;
      controller = run.self;
      const CashierState& now = controller->state();
      if (!tablePartyIsOpen(tables, now.loadedTableSessionPartyId, now.selectedTableSessionId,
                            now.selectedTableId)) {
        refuse(*controller, "ticket.append_context_unavailable");
        co_return false;
      }
    }
    // Released before the result is returned, so the caller finds the ticket ready for its own
    // change.
    controller->publish(controller->state().copyWith({.submitting = false}));
    co_return continuation != OrderContinuation::blocked;
  } catch (const PosApiException& error) {
    apiError = error;
  } catch (...) {
    failed = true;
  }
  // Both handlers merely record the failure, and this one check then covers them all: an outdated
  // run reports no error and signs nobody out.
  if (!run.current()) co_return false;
  CashierController* controller = run.self;
  if (apiError && apiError->statusCode() == 401) {
    controller->publish(controller->state().copyWith({.submitting = false}));
    controller->handleUnauthorized(*apiError);
    co_return false;
  }
  // An API error with a status other than 0 shows a text made from its code and message, for
  // example a 409. Status 0 and exceptions of other types fall through to the general message.
  if (apiError && apiError->statusCode() != 0) {
    controller->publish(controller->state().copyWith(
        {.submitting = false,
         .submitError = posApiErrorText(controller->state().langCode, apiError->code(),
                                        apiError->message())}));
    co_return false;
  }
  (void)failed;
  refuse(*controller, "ticket.new_same_table_online");
  co_return false;
}

QCoro::Task<bool> runStartNewOrder(QPointer<CashierController> self) {
  if (!self) co_return false;
  QCoro::Task<bool> preparing =
      self->continuation().prepareOrderContinuation(OrderContinuation::newSameTable);
  const bool prepared = co_await preparing;
  // Preparation has already published the reason for a refusal, so nothing is added here.
  if (!prepared || !self) co_return false;
  const CashierState& state = self->state();
  CashierStateChange change;
  change.ticketNo = QString();
  change.lines = TicketLines();
  change.clearSelectedLineId = true;
  // The ticket lets go of the loaded order but takes over its dining group in the same change.
  // With that party id set, beginTableSelectionForNewTicket() refuses, and applyOrderType()
  // refuses once the ticket has a line.
  change.clearAppendTarget = true;
  change.selectedTableSessionPartyId = state.loadedTableSessionPartyId;
  // Adjustment, member, promotion and tax belonged to the previous order and must not carry over
  // into the new one.
  change.billAdjustmentMinor = 0;
  change.billAdjustmentType = QStringLiteral("fixed");
  change.billAdjustmentRateBasisPoints = 0;
  change.clearBillAdjustmentReason = true;
  change.loadedOrderAdjustmentIds = QList<qint64>();
  change.clearMember = true;
  change.clearPromotionCode = true;
  change.clearPromotionPreview = true;
  change.taxMinor = 0;
  change.taxDisclaimer = QString();
  change.rightMode = CashierRightMode::menu;
  change.clearOrderContextIntent = true;
  change.lastOrderNo = QString();
  change.submitError = QString();
  self->publish(state.copyWith(change));
  self->invalidateCashierBenefits();
  co_return true;
}

QCoro::Task<> runRefreshAfterConflict(QPointer<CashierController> self) {
  try {
    if (!self) co_return;
    const CashierState kept = self->state();
    const std::shared_ptr<const PosApiClient> client = self->apiClient();
    // Makes sense only while lines are being added to a loaded order; otherwise there are no
    // pending lines to carry across a fresh snapshot.
    if (!kept.appendModeActive || kept.appendOrderId <= 0 || !client) co_return;
    ContinuationRun run{self, self->buildGeneration(), self->buildIdentity(), kept.appendOrderId,
                        kept.selectedTableSessionId};
    QCoro::Task<Json> reading = client->getOrder(kept.appendOrderId);
    const Json order = co_await reading;
    if (!run.current() || !self->state().appendModeActive) co_return;
    if (!sameLoadedOrderScope(order, kept)) co_return;
    const CashierState& before = self->state();
    // Saved before the snapshot, which replaces the ticket's lines.
    const QList<TicketLine> pending = before.pendingLines();
    const std::optional<QString> selected = before.selectedLineId;
    self->memberAndBill().applyLoadedOrderSnapshot(order);
    // Fresh submitted lines first, then the pending ones: if the service now holds A and B and C
    // was not yet sent, the ticket becomes A, B, C.
    QList<TicketLine> lines = self->state().submittedLines();
    lines.append(pending);
    CashierStateChange change;
    change.lines = TicketLines(std::move(lines));
    if (selected)
      change.selectedLineId = *selected;
    else
      change.clearSelectedLineId = true;
    // Set again after the snapshot, so the ticket ends in append mode and still marked as
    // submitting. Releasing that mark is left to the caller.
    change.appendModeActive = true;
    change.submitting = true;
    self->publish(self->state().copyWith(change));
  } catch (...) {
    // The ticket stays as it was.
  }
}

}  // namespace

QCoro::Task<bool> CashierOrderContinuationState::prepareOrderContinuation(
    OrderContinuation continuation) {
  const CashierState& state = controller_.state();
  // This function is not a coroutine itself, so the checks run during the call and a refusal
  // returns a task that is already finished.
  if (state.ticketEditLocked() || state.appendOrderId <= 0 || state.hasPendingLine())
    return []() -> QCoro::Task<bool> { co_return false; }();
  PosSessionController* session = controller_.session();
  const bool demo = controller_.sessionPhase() == PosSessionPhase::demo;
  if (!session || !canContinueOrder(continuation, session->state().permissions, demo)) {
    controller_.publish(
        state.copyWith({.submitError = controller_.text("ticket.append_permission_required")}));
    return []() -> QCoro::Task<bool> { co_return false; }();
  }
  const std::shared_ptr<const PosApiClient> client = controller_.apiClient();
  if (!client) {
    controller_.publish(state.copyWith({.submitError = controller_.text("error.network")}));
    return []() -> QCoro::Task<bool> { co_return false; }();
  }
  // The copy and the run's generation, identity and ids are taken before the publish below, as the
  // fixed point that later answers are compared with.
  const CashierState kept = state;
  ContinuationRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity(),
                      kept.appendOrderId, kept.selectedTableSessionId};
  // An order load still in flight could otherwise replace the ticket while its continuation is
  // being checked.
  controller_.memberAndBill().cancelOrderLoad();
  controller_.publish(state.copyWith({.submitting = true, .submitError = QString()}));
  return runPrepare(std::move(run), continuation, client, kept, session->state().restaurantId);
}

QCoro::Task<bool> CashierOrderContinuationState::startNewOrderOnSameTable() {
  return runStartNewOrder(&controller_);
}

QCoro::Task<> CashierOrderContinuationState::refreshAppendFactsAfterConflict() {
  return runRefreshAfterConflict(&controller_);
}

void CashierController::enterAppendMode() {
  const CashierState& current = state();
  // Both the order and the staff member must allow it. Nothing is requested here; the decision
  // uses the facts already in the state.
  if (current.canAppendLoadedOrder() && staffMayAppend()) {
    publish(current.copyWith({.rightMode = CashierRightMode::menu,
                              .lastOrderNo = QString(),
                              .submitError = QString(),
                              .appendModeActive = true,
                              .clearOrderContextIntent = true}));
    return;
  }
  // If the order itself could take more lines, the permission is named as the reason, otherwise
  // the changed target.
  const char* key = current.orderContinuation() == OrderContinuation::append
                        ? "ticket.append_permission_required"
                        : "ticket.append_target_changed";
  publish(current.copyWith({.submitError = text(key)}));
}

// Drops the pending lines and keeps the submitted ones: with two submitted and one pending, two
// remain and the first is selected, so the selection cannot point at a removed line.
void CashierController::cancelAppendMode() {
  const CashierState& current = state();
  if (current.ticketEditLocked()) return;
  const QList<TicketLine> submitted = current.submittedLines();
  CashierStateChange change;
  change.lines = TicketLines(submitted);
  if (submitted.isEmpty())
    change.clearSelectedLineId = true;
  else
    change.selectedLineId = submitted.first().id;
  change.appendModeActive = false;
  // Without submitted lines no order is left to show, so the append target goes too.
  change.clearAppendTarget = submitted.isEmpty();
  change.billAdjustmentMinor = 0;
  change.billAdjustmentType = QStringLiteral("fixed");
  change.billAdjustmentRateBasisPoints = 0;
  change.clearBillAdjustmentReason = true;
  change.submitError = QString();
  publish(current.copyWith(change));
}

}  // namespace pos
