/*
 * Moves a ticket between dine-in, takeaway and a table, and keeps the loaded order's statuses and
 * bill facts up to date. Each change is published as one new state; the catalogue is then loaded
 * again when the order type or the catalogue area changed, and a menu item remembered from before
 * is added last. The waiting parts are static coroutines over a QPointer to the controller. After
 * an await they check that it still exists, and table selection and the lifecycle refresh also
 * compare generation, session identity and the facts they started from.
 */
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

// The closed set of kitchen statuses a lifecycle answer may carry. A missing or non-text field
// reaches this as an empty string from textOf() and is refused too.
bool isKdsStatus(const QString& status) {
  static const QStringList known{"not_sent", "queued", "preparing", "ready", "served", "cancelled"};
  return known.contains(status);
}

bool nonEmptyText(const nlohmann::ordered_json& order, const char* key) {
  const auto it = order.find(key);
  return it != order.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

QString textOf(const nlohmann::ordered_json& order, const char* key) {
  const auto it = order.find(key);
  return it != order.end() && it->is_string()
             ? QString::fromStdString(it->get_ref<const std::string&>())
             : QString();
}

}  // namespace

// --- Order type

bool CashierOrderContextState::applyOrderType(const QString& orderType,
                                              std::optional<CashierRightMode> rightMode) {
  const CashierState& state = controller_.state();
  const bool dineIn = orderType == QLatin1String("dine_in");
  // A ticket with lines stays with the table's dining group; an empty one may leave it (the
  // group keeps its orders, and this ticket has sent nothing yet).
  const bool groupBound = state.selectedTableSessionPartyId >= 1 && !state.lines.isEmpty();
  if (state.ticketEditLocked() || groupBound || (!dineIn && orderType != QLatin1String("takeaway")))
    return false;
  // Taken before the publish, after which the state may already hold the new type.
  const bool changed = state.orderType != orderType;
  CashierStateChange change{.rightMode = rightMode,
                            .orderType = orderType,
                            .submitError = QString(),
                            .clearOrderContextIntent = true};
  if (dineIn) {
    // A table chosen earlier keeps its name; the placeholder is for a dine-in ticket with no
    // table.
    if (state.selectedTableId <= 0) change.tableName = controller_.text("ticket.no_table");
  } else {
    // A takeaway ticket holds neither table nor table session, so both ids are cleared together
    // with the name.
    change.selectedTableId = 0;
    change.selectedTableSessionId = 0;
    change.tableName = controller_.text("ticket.takeaway");
  }
  // Published even when the type stays the same, because the right mode, the cleared error and the
  // cleared intent still have to take effect. The result is then false, which tells callers that
  // no catalogue reload is needed.
  controller_.publish(state.copyWith(change));
  if (changed) controller_.invalidateCashierBenefits();
  return changed;
}

void CashierOrderContextState::setOrderType(const QString& orderType) {
  // A QCoro task starts running when it is called, so the load goes on although the returned task
  // is dropped.
  if (applyOrderType(orderType) && controller_.sessionPhase() == PosSessionPhase::authenticated)
    controller_.catalogRefresh().loadCatalog();
}

QCoro::Task<> CashierOrderContextState::switchCurrentDraftToTakeaway() {
  return runSwitchToTakeaway(&controller_);
}

// Static, with the controller passed as a QPointer: the controller may be destroyed while the
// catalogue loads, and a member coroutine would be left with a dangling this. Callers test their
// own pointer again after awaiting it.
QCoro::Task<> CashierOrderContextState::runSwitchToTakeaway(Self self) {
  if (!self) co_return;
  const bool changed =
      self->orderContext().applyOrderType(QStringLiteral("takeaway"), CashierRightMode::menu);
  if (changed && self->sessionPhase() == PosSessionPhase::authenticated)
    co_await self->catalogRefresh().loadCatalog();
}

QCoro::Task<> CashierOrderContextState::addItemAsTakeaway(MenuItem item,
                                                          ItemConfiguration configuration) {
  // Of the item just the id is kept. resumePendingMenuItem() looks it up again after the switch,
  // so name, price and sold-out mark come from the items then in the state.
  return runAddAsTakeaway(&controller_, PendingMenuItemIntent{item.id, std::move(configuration)});
}

QCoro::Task<> CashierOrderContextState::runAddAsTakeaway(Self self, PendingMenuItemIntent intent) {
  if (!self) co_return;
  co_await runSwitchToTakeaway(self);
  if (self) self->orderContext().resumePendingMenuItem(intent);
}

void CashierOrderContextState::beginTableSelectionForNewTicket(
    const std::optional<MenuItem>& item, const ItemConfiguration& configuration) {
  const CashierState& state = controller_.state();
  // A new ticket's table cannot be chosen while the ticket is locked, shows a loaded order or
  // already belongs to a dining group.
  if (state.ticketEditLocked() || state.isLoaded() || state.selectedTableSessionPartyId >= 1)
    return;
  CashierStateChange change{.rightMode = CashierRightMode::tables,
                            .submitError = QString(),
                            .selectingTableForNewTicket = true,
                            .clearOrderContextIntent = true};
  if (item) change.pendingMenuItemIntent = PendingMenuItemIntent{item->id, configuration};
  controller_.publish(state.copyWith(change));
}

void CashierOrderContextState::cancelTableSelectionForNewTicket() {
  const CashierState& state = controller_.state();
  if (state.ticketEditLocked()) return;
  // Leaves table choosing and forgets the remembered item; the draft lines are not touched.
  controller_.publish(state.copyWith({.rightMode = CashierRightMode::menu,
                                      .submitError = QString(),
                                      .clearOrderContextIntent = true}));
}

QCoro::Task<> CashierOrderContextState::switchPendingTableSelectionToTakeaway() {
  return runPendingToTakeaway(&controller_);
}

QCoro::Task<> CashierOrderContextState::runPendingToTakeaway(Self self) {
  if (!self) co_return;
  // Copied before the switch, because applyOrderType() publishes with the order context intent
  // cleared and the remembered item would be lost.
  const std::optional<PendingMenuItemIntent> intent = self->state().pendingMenuItemIntent;
  co_await runSwitchToTakeaway(self);
  if (self && intent) self->orderContext().resumePendingMenuItem(*intent);
}

void CashierOrderContextState::resumePendingMenuItem(const PendingMenuItemIntent& intent) {
  const CashierState& state = controller_.state();
  const auto item = std::find_if(state.items.begin(), state.items.end(),
                                 [&](const MenuItem& i) { return i.id == intent.itemId; });
  // The item may have left the menu or sold out since it was tapped. The ticket then stays as it
  // is and shows an error instead of gaining a line.
  if (item == state.items.end() || item->isSoldOut) {
    controller_.publish(
        state.copyWith({.submitError = controller_.text("ticket.item_unavailable_for_table")}));
    return;
  }
  controller_.addConfiguredItem(*item, intent.configuration);
}

// Has to agree with keepDraft in runSelectTable(), which decides what is really dropped. While a
// table is being chosen, a draft-only ticket goes along to the new table and gives false.
bool CashierOrderContextState::selectTableDropsDraft(const CashierState& state,
                                                     const DiningTable& table) {
  if (state.ticketEditLocked()) return false;
  if (state.selectingTableForNewTicket)
    // Refused when the table cannot start a ticket, else the draft goes along.
    return table.canStartNewTicket() && !state.hasDraftOnlyTicket() &&
           (state.hasPendingLine() || state.billAdjustmentMinor > 0);
  // Outside table choosing, a pending line is enough. An adjustment alone counts just for a ticket
  // without a loaded order: 500 on an unsent ticket gives true, the same 500 on a loaded order
  // without pending lines gives false.
  return state.hasPendingLine() || (!state.isLoaded() && state.billAdjustmentMinor > 0);
}

// --- Tables

QCoro::Task<> CashierController::selectTable(DiningTable table,
                                             std::optional<DiningTableOrderSummary> summary) {
  return runSelectTable(this, std::move(table), std::move(summary));
}

// Publishes the table at once, then loads the catalogue if the area changed, and finally either
// opens an order of the table or adds the remembered item. The first publish comes before any
// await, so the cashier's tap shows without waiting for the service.
QCoro::Task<> CashierController::runSelectTable(QPointer<CashierController> self, DiningTable table,
                                                std::optional<DiningTableOrderSummary> summary) {
  if (!self || self->state().ticketEditLocked()) co_return;
  // Marks earlier order loads and table selections as outdated; each selection compares its own
  // number after its await. It is raised even if the table is then refused.
  const qint64 generation = self->raiseOrderLoadGeneration();
  const CashierState& state = self->state();
  const bool choosing = state.selectingTableForNewTicket;
  if (choosing && !table.canStartNewTicket()) {
    self->publish(
        state.copyWith({.submitError = self->text("ticket.table_occupied_for_new_order")}));
    co_return;
  }
  // The area, the intent and the keep-draft decision are read here because the publish below
  // changes the state they come from.
  const qint64 areaBefore = CashierCatalogRefreshState::catalogAreaId(state);
  const std::optional<PendingMenuItemIntent> intent = state.pendingMenuItemIntent;
  const bool keepDraft = choosing && state.hasDraftOnlyTicket();
  // A table with exactly one order opens it without being asked. With two or more, none is opened
  // unless the caller named one.
  if (!summary && table.orderSummaries.size() == 1) summary = table.orderSummaries.first();

  // The table's guest count is raised to at least 1, so a table reporting 0 guests starts the
  // ticket with 1. The append target survives only when a table is being chosen for a new ticket.
  CashierStateChange change{.ticketNo = QString(),
                            .tableName = table.name,
                            .orderType = QStringLiteral("dine_in"),
                            .selectedTableId = table.tableId,
                            .selectedTableSessionId = table.sessionId,
                            .guestCount = std::max<qint64>(1, table.guestCount),
                            .lastOrderNo = QString(),
                            .submitError = QString(),
                            .clearOrderContextIntent = true,
                            .clearAppendTarget = !choosing};
  // Lines, selection and bill adjustment go together: an adjustment or a selected line id left
  // behind would refer to lines that are gone.
  if (!keepDraft) {
    change.lines = TicketLines();
    change.clearSelectedLineId = true;
    change.billAdjustmentMinor = 0;
    change.billAdjustmentType = QStringLiteral("fixed");
    change.billAdjustmentRateBasisPoints = 0;
    change.clearBillAdjustmentReason = true;
  }
  if (choosing) change.rightMode = CashierRightMode::menu;
  self->publish(state.copyWith(change));
  self->invalidateCashierBenefits();

  const PosSessionIdentity identity = self->currentSessionIdentity();
  if (self->sessionPhase() == PosSessionPhase::authenticated &&
      CashierCatalogRefreshState::catalogAreaId(self->state()) != areaBefore)
    co_await self->catalogRefresh().loadCatalog();
  // During the catalogue load the cashier may have tapped another table or signed out, or the
  // controller may be gone. Going on would put this table's order or item into a different ticket.
  if (!self || self->orderLoadGeneration() != generation ||
      self->currentSessionIdentity() != identity ||
      self->state().selectedTableId != table.tableId ||
      self->state().selectedTableSessionId != table.sessionId)
    co_return;
  // Opening an order wins over the remembered item, which is added only when the table has no
  // order to open.
  if (summary) {
    auto load = self->loadOrderIntoTicket(summary->id, summary->label, table);
    co_await load;
  } else if (intent)
    self->orderContext().resumePendingMenuItem(*intent);
}

void CashierController::setTableAreaFilter(const QString& area) {
  // The area name 全部 (all) is stored as an empty filter; other names are stored as given.
  const QString filter = area == QStringLiteral("全部") ? QString() : area;
  publish(state().copyWith({.rightMode = CashierRightMode::tables, .tableAreaFilter = filter}));
}

void CashierController::setGuestCount(qint64 count) {
  if (state().ticketEditLocked()) return;
  // Kept within 1 to 99: 0 becomes 1 and 120 becomes 99.
  publish(state().copyWith({.guestCount = std::clamp<qint64>(count, 1, 99)}));
}

// --- The loaded order's lifecycle, read again after every table refresh

QCoro::Task<> CashierController::refreshLoadedOrderLifecycle() { return runLifecycleRefresh(this); }

QCoro::Task<> CashierController::runLifecycleRefresh(QPointer<CashierController> self) {
  if (!self) co_return;
  const std::shared_ptr<const PosApiClient> client = self->apiClient();
  // A full copy, since the state can change during the request and current() compares against
  // these values.
  const CashierState kept = self->state();
  if (!client || !kept.isLoaded() || kept.submitting ||
      self->sessionPhase() != PosSessionPhase::authenticated)
    co_return;
  const PosSessionIdentity identity = self->currentSessionIdentity();
  // The generation is read, not raised, so this background refresh does not cancel an order load.
  // The refresh has its own sequence, with which a later refresh outdates an earlier one.
  const qint64 generation = self->orderLoadGeneration();
  const qint64 sequence = self->raiseLoadedOrderRefreshSequence();
  // True while the answer may still be applied. The bill facts are compared as well as the order
  // id: if a payment raises the paid amount from 0 to 5000 while the request runs, an answer read
  // before it would set the amount back to 0.
  const auto current = [&] {
    if (!self || self->orderLoadGeneration() != generation ||
        self->loadedOrderRefreshSequence() != sequence ||
        self->currentSessionIdentity() != identity)
      return false;
    const CashierState& now = self->state();
    return !now.submitting && now.appendOrderId == kept.appendOrderId &&
           now.loadedBillId == kept.loadedBillId &&
           now.loadedBillTotalMinor == kept.loadedBillTotalMinor &&
           now.loadedBillPaidMinor == kept.loadedBillPaidMinor &&
           now.loadedOrderPaymentStatus == kept.loadedOrderPaymentStatus &&
           now.loadedOrderStatus == kept.loadedOrderStatus &&
           now.loadedOrderKdsStatus == kept.loadedOrderKdsStatus;
  };
  try {
    const nlohmann::ordered_json order = co_await client->getOrder(kept.appendOrderId);
    if (!current()) co_return;
    const auto id = order.find("id");
    const auto pending = order.find("effective_kds_pending");
    // All of these fields are required before anything is published, so that a partial answer
    // cannot blank the statuses shown. The id must also be that of the order asked for.
    const bool complete =
        id != order.end() && id->is_number_integer() && id->get<qint64>() == kept.appendOrderId &&
        nonEmptyText(order, "payment_status") && pending != order.end() && pending->is_boolean() &&
        nonEmptyText(order, "status") && isKdsStatus(textOf(order, "kds_status"));
    // Caught below: the known facts stay and tableRefreshError is set.
    if (!complete) throw PosFormatError(QStringLiteral("Incomplete order lifecycle response"));
    // Read afresh after the await. Draft lines and other fields may have changed meanwhile, and
    // building on the kept copy would undo those changes.
    const CashierState& now = self->state();
    const LoadedOrderContext context =
        loadedOrderContextFromOrder(order, now.orderType, now.selectedTableSessionId);
    self->publish(now.copyWith({.loadedOrderStatus = context.status,
                                .loadedOrderPaymentStatus = context.paymentStatus,
                                .loadedOrderKdsStatus = context.kdsStatus,
                                .loadedBillId = context.billId,
                                .loadedBillSplitMode = context.billSplitMode,
                                .loadedBillTotalMinor = context.billTotalMinor,
                                .loadedBillPaidMinor = context.billPaidMinor}));
  } catch (const PosApiException& error) {
    // An outdated failure is dropped like an outdated answer; a 401 for an earlier session must
    // not reach the present one.
    if (!current()) co_return;
    if (error.statusCode() == 401) {
      self->handleUnauthorized(error);
      co_return;
    }
    self->publish(self->state().copyWith(
        {.tableRefreshError = self->text("cashier.catalog_refresh_failed")}));
  } catch (...) {
    if (!current()) co_return;
    self->publish(self->state().copyWith(
        {.tableRefreshError = self->text("cashier.catalog_refresh_failed")}));
  }
}

}  // namespace pos
