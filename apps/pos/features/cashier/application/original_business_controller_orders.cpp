// The workspace's order and shift acts: the selection of a new order, its creation, the changes
// of an open order, its ready and pick-up steps and the employee's shift. Each checks its
// context first and then runs as the one command; its keys are derived from the order or shift
// state (or held with the selection), so a retried act meets its own journal row.
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_keys.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

using OrderJson = nlohmann::ordered_json;

// Runs the act `start` begins, inside the command's coroutine: what it throws, the key
// derivation included, becomes the command's failure.
template <class Start>
QCoro::Task<void> originalOrderAct(Start start) {
  // The callable is a by-value parameter, so its captures, the runtime among them, live in this
  // coroutine until the act has finished.
  auto running = start();
  co_await running;
}

// Derives everything from the one selection key: a key K gives K-bill, K and K-order. A retry that
// holds the same K therefore passes the same three values.
QCoro::Task<void> originalCreateOrderAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                         QString selectionKey, FiscalCatalogContext context,
                                         OfflineOrderSelection selection, QString shiftNo) {
  auto reading = currentPOSAppVersion();
  const QString appVersion = co_await reading;
  auto creating = runtime->createOrder(appVersion, selectionKey + QStringLiteral("-bill"), context,
                                       selectionKey, selectionKey + QStringLiteral("-order"),
                                       selection, shiftNo);
  co_await creating;
}

OrderJson orderOptionsJson(const QList<TicketLineOption>& options) {
  OrderJson list = OrderJson::array();
  for (const TicketLineOption& option : options)
    list.push_back(
        OrderJson{{"spec_option_id", option.specOptionId}, {"quantity", option.quantity}});
  return list;
}

// Note, options and combo selections are left out when empty instead of being written as null or
// an empty list, so an empty note and no note give the same JSON. That matters in addItems, where
// this JSON goes into the mutation key.
OrderJson orderSelectionItem(const TicketLine& line) {
  OrderJson item{{"line_key", fiscalUtf8(line.id)},
                 {"menu_id", line.menuId},
                 {"category_id", line.categoryId},
                 {"menu_item_id", line.menuItemId},
                 {"quantity", line.quantity}};
  if (line.note && !line.note->isEmpty()) item["note"] = fiscalUtf8(*line.note);
  if (!line.options.isEmpty()) item["options"] = orderOptionsJson(line.options);
  if (!line.comboSelections.isEmpty()) {
    OrderJson combos = OrderJson::array();
    for (const TicketComboSelection& combo : line.comboSelections) {
      OrderJson chosen{{"combo_group_id", combo.comboGroupId},
                       {"combo_option_id", combo.comboOptionId},
                       {"quantity", combo.quantity}};
      if (!combo.options.isEmpty()) chosen["options"] = orderOptionsJson(combo.options);
      combos.push_back(std::move(chosen));
    }
    item["combo_selections"] = std::move(combos);
  }
  return item;
}

// False also when the snapshot has no shift at all.
bool orderShiftOpen(const OriginalBusinessSnapshot& snapshot) {
  return snapshot.shift() && snapshot.shift()->status == QLatin1String("open");
}

// The view's state the mutation key is derived from: its revision and content digest.
struct OrderMutationBase {
  QString billNo;
  qint64 revision = 0;
  QString contentSha256;
  QString orderNo;
  QString shiftNo;
  QString sourceKey;
};

// The fallbacks for revision and digest are not reached from the acts below:
// isMutationContextCurrent refuses a view lacking either before this is called.
OrderMutationBase orderMutationBase(const OriginalBusinessOrderView& view) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  return {f.billNo,  f.revision.value_or(0), f.contentSha256.value_or(QString()), f.orderNo,
          f.shiftNo, f.sourceOperationKey};
}

// Needs the runtime's scope, so the key can be derived only once the command has supplied a
// runtime, which is why the callers do it inside the act. The request is part of the key, so two
// different changes to the same order state do not share one.
QString orderMutationKey(const char* type, const OriginalBusinessRuntime& runtime,
                         const OrderMutationBase& base, const OrderJson& request) {
  return originalMutationKey(QString::fromLatin1(type), runtime.scope(), base.sourceKey,
                             base.revision, base.contentSha256, request);
}

OrderJson orderReasonRequest(const QString& reason) {
  return OrderJson{{"reason", fiscalUtf8(reason)}};
}

}  // namespace

// Turns the present ticket lines into a selection. Building it can throw a PosError when the
// selection breaks its rules, so createOrder and addItems call this inside a try block, before any
// command starts.
OfflineOrderSelection OriginalBusinessController::mutationSelection(
    const FiscalCatalogContext& context) const {
  OrderJson items = OrderJson::array();
  for (const TicketLine& line : state_.lines) items.push_back(orderSelectionItem(line));
  const OrderJson selection{{"version", 1},
                            {"order_type", fiscalUtf8(context.orderType())},
                            {"lang_code", fiscalUtf8(context.langCode())},
                            {"items", std::move(items)}};
  return OfflineOrderSelection(selection);
}

void OriginalBusinessController::add(const MenuItem& item, const ItemConfiguration& configuration) {
  if (!state_.idle() || !state_.catalog || item.isSoldOut) return;
  bool shown = false;
  // Compares addresses, not values: the item must be a reference into the catalog held by the
  // state now. A copy with equal fields, or an item of a catalog since replaced, is ignored.
  for (const MenuItem& offered : state_.catalog->items) shown = shown || &offered == &item;
  if (!shown) return;
  TicketLine line;
  // Each call makes a line with its own key and quantity 1, so adding the same item twice gives
  // two lines and not one line of 2.
  line.id = createPosIdempotencyKey(QStringLiteral("original-line"));
  line.name = item.name;
  line.unitPriceMinor = item.priceMinor;
  line.menuId = item.menuId;
  line.categoryId = item.categoryId;
  line.menuItemId = item.menuItemId;
  line.quantity = 1;
  line.options = configuration.specs;
  line.comboSelections = configuration.comboSelections;
  // The changed ticket is a different order, so it must not run under the key held for an earlier
  // attempt.
  selectionKey_.reset();
  QList<TicketLine> lines = state_.lines;
  lines.append(std::move(line));
  // The current failure is handed on so that editing the ticket does not clear it.
  publish(state_.copy({.failure = state_.failure, .lines = std::move(lines)}));
}

// Accepts 0 to 99, where 0 removes the line: 3 sets it to three, 0 drops it, and 100 is ignored.
// An unknown line id leaves the lines as they are, but the selection key is still dropped.
void OriginalBusinessController::quantity(const QString& lineId, qint64 quantity) {
  if (!state_.idle() || quantity < 0 || quantity > 99) return;
  selectionKey_.reset();
  QList<TicketLine> lines;
  for (const TicketLine& line : state_.lines) {
    if (line.id != lineId) {
      lines.append(line);
    } else if (quantity > 0) {
      lines.append(line.copyWith({.quantity = quantity}));
    }
  }
  publish(state_.copy({.failure = state_.failure, .lines = std::move(lines)}));
}

// Creates a takeaway order from the ticket. All checks come before the command, so a refusal here
// returns false without starting anything.
QCoro::Task<bool> OriginalBusinessController::createOrder() {
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  if (!snapshot || !orderShiftOpen(*snapshot) || !state_.catalog || state_.lines.isEmpty() ||
      !catalogContext_ || catalogContext_->orderType() != QLatin1String("takeaway")) {
    co_return false;
  }
  // A selection its own rules refuse never becomes a command, and nothing is written.
  std::optional<OfflineOrderSelection> selection;
  try {
    selection.emplace(mutationSelection(*catalogContext_));
  } catch (const PosError&) {
    co_return false;
  }
  // Made on the first attempt and kept in the controller, so a retry with an unchanged ticket runs
  // under the same key. add and quantity clear it as soon as the ticket changes.
  if (!selectionKey_) selectionKey_ = createPosIdempotencyKey(QStringLiteral("original-order"));
  const QString key = *selectionKey_;
  const FiscalCatalogContext context = *catalogContext_;
  const QString shiftNo = snapshot->shift()->shiftNo;
  const OfflineOrderSelection chosen = *selection;
  // The action carries copies of the key, context, selection and shift number, so a later change
  // of the controller's state cannot alter an order already on its way.
  OriginalBusinessAction action = [key, context, chosen,
                                   shiftNo](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalCreateOrderAct(std::move(runtime), key, context, chosen, shiftNo);
  };
  auto running = command(std::move(action), std::nullopt, true);
  co_return co_await running;
}

// Adds the ticket's lines to an existing order. It does not use the held selection key: its key
// comes from the order's state and the selection.
QCoro::Task<bool> OriginalBusinessController::addItems(OriginalBusinessOrderView view) {
  if (!state_.canAddItems || !isMutationContextCurrent(view, revision_) || !state_.catalog ||
      state_.lines.isEmpty() || !catalogContext_ ||
      catalogContext_->orderType() != QLatin1String("takeaway")) {
    co_return false;
  }
  std::optional<OfflineOrderSelection> selection;
  try {
    selection.emplace(mutationSelection(*catalogContext_));
  } catch (const PosError&) {
    co_return false;
  }
  const OrderMutationBase base = orderMutationBase(view);
  const FiscalCatalogContext context = *catalogContext_;
  const OfflineOrderSelection chosen = *selection;
  OriginalBusinessAction action = [base, context,
                                   chosen](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([base, context, chosen, runtime] {
      // The selection contains the line ids, which are fixed when a line is added to the ticket.
      // Retrying the same lines on the same order state gives the same key, while picking the same
      // item afresh gives another.
      const QString key = orderMutationKey("order.add_items", *runtime, base,
                                           OrderJson{{"selection", chosen.values()}});
      return runtime->addItems(base.billNo, context, base.revision, base.contentSha256, key,
                               base.orderNo, chosen, base.shiftNo, base.sourceKey);
    });
  };
  auto running = command(std::move(action), base.orderNo, true);
  co_return co_await running;
}

// Voids chosen lines of an open, unpaid order. An empty choice is refused up front, since it would
// be a change without content.
QCoro::Task<bool> OriginalBusinessController::voidItems(
    OriginalBusinessOrderView view, QString reason,
    std::vector<OriginalOrderVoidSelection> selections) {
  if (!state_.canVoidItems || !isMutationContextCurrent(view, revision_) || selections.empty())
    co_return false;
  const OrderMutationBase base = orderMutationBase(view);
  OriginalBusinessAction action = [base, reason,
                                   selections](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([base, reason, selections, runtime] {
      OrderJson lines = OrderJson::array();
      for (const OriginalOrderVoidSelection& selection : selections)
        lines.push_back(selection.toJson());
      // Lines and reason both enter the key, so voiding the same lines for another reason is a
      // different request. The lines are listed in the order the caller gave them.
      const OrderJson request{{"selections", std::move(lines)}, {"reason", fiscalUtf8(reason)}};
      const QString key = orderMutationKey("order.void_item", *runtime, base, request);
      return runtime->voidItems(base.billNo, base.revision, base.contentSha256, key, base.orderNo,
                                reason, selections, base.shiftNo, base.sourceKey);
    });
  };
  auto running = command(std::move(action), base.orderNo, false);
  co_return co_await running;
}

// The whole order is cancelled, so the reason is the only content of the request; the order itself
// enters the key through the base.
QCoro::Task<bool> OriginalBusinessController::cancelUnpaid(OriginalBusinessOrderView view,
                                                           QString reason) {
  if (!state_.canCancelUnpaid || !isMutationContextCurrent(view, revision_)) co_return false;
  const OrderMutationBase base = orderMutationBase(view);
  OriginalBusinessAction action = [base, reason](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([base, reason, runtime] {
      const QString key =
          orderMutationKey("order.cancel_unpaid", *runtime, base, orderReasonRequest(reason));
      return runtime->cancelUnpaid(base.billNo, base.revision, base.contentSha256, key,
                                   base.orderNo, reason, base.shiftNo, base.sourceKey);
    });
  };
  auto running = command(std::move(action), base.orderNo, false);
  co_return co_await running;
}

// Takes the generation from the caller instead of the present revision, so a discount prepared
// before the workspace changed is refused when it is confirmed.
QCoro::Task<bool> OriginalBusinessController::discountOrder(OriginalBusinessOrderView view,
                                                            OriginalOrderDiscountSelection discount,
                                                            QString reason, qint64 generation) {
  if (!isPricingContextCurrent(view, generation, false)) co_return false;
  const OrderMutationBase base = orderMutationBase(view);
  OriginalBusinessAction action = [base, discount,
                                   reason](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([base, discount, reason, runtime] {
      const OrderJson request{{"discount", discount.toJson()}, {"reason", fiscalUtf8(reason)}};
      const QString key = orderMutationKey("order.discount", *runtime, base, request);
      return runtime->discountOrder(base.billNo, discount, base.revision, base.contentSha256, key,
                                    base.orderNo, reason, base.shiftNo, base.sourceKey);
    });
  };
  auto running = command(std::move(action), base.orderNo, false);
  co_return co_await running;
}

// Follows the same path as discountOrder, but the last argument of the context check selects the
// gift capability instead of the discount one.
QCoro::Task<bool> OriginalBusinessController::giftItem(OriginalBusinessOrderView view,
                                                       OriginalOrderPricingTarget target,
                                                       QString reason, qint64 generation) {
  if (!isPricingContextCurrent(view, generation, true)) co_return false;
  const OrderMutationBase base = orderMutationBase(view);
  OriginalBusinessAction action = [base, target,
                                   reason](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([base, target, reason, runtime] {
      const OrderJson request{{"gift", target.toJson()}, {"reason", fiscalUtf8(reason)}};
      const QString key = orderMutationKey("order.gift", *runtime, base, request);
      return runtime->giftItem(base.billNo, base.revision, base.contentSha256, target, key,
                               base.orderNo, reason, base.shiftNo, base.sourceKey);
    });
  };
  auto running = command(std::move(action), base.orderNo, false);
  co_return co_await running;
}

// The key depends on the scope and the source operation key only, not on the order's revision, so
// marking the same order ready again uses the same key.
QCoro::Task<bool> OriginalBusinessController::ready(OriginalBusinessOrderView view) {
  if (!hasOriginalOrder(view)) co_return false;
  const QString source = view.fields().sourceOperationKey;
  OriginalBusinessAction action = [source](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([source, runtime] {
      return runtime->markReady(
          originalStableKey(QStringLiteral("ready"), runtime->scope(), source), source);
    });
  };
  auto running = command(std::move(action), view.orderNo(), false);
  co_return co_await running;
}

// Completes the pick-up by one of two routes: directly in the runtime, or through the prepaid
// settlement, which needs the API client. An order that has not been marked ready has no ready key
// and is refused.
QCoro::Task<bool> OriginalBusinessController::pickup(OriginalBusinessOrderView view) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  if (!hasOriginalOrder(view) || !f.readyOperationKey) co_return false;
  // Prepaid means that money was taken but no payment is recorded. No payment with 2500 paid takes
  // the prepaid route; a recorded payment, or nothing paid, takes the direct one.
  const bool prepaid = !f.payment && f.paidMinor > 0;
  if (prepaid && !canCompletePrepaidPickup(view, revision_)) co_return false;
  const QString source = f.sourceOperationKey;
  const QString readyKey = *f.readyOperationKey;
  OriginalBusinessAction action;
  if (!prepaid) {
    action = [source, readyKey](std::shared_ptr<OriginalBusinessRuntime> runtime) {
      return originalOrderAct([source, readyKey, runtime] {
        return runtime->completePickup(
            originalStableKey(QStringLiteral("pickup"), runtime->scope(), source), readyKey,
            source);
      });
    };
  } else {
    const std::function<std::shared_ptr<const PosApiClient>()> clientOf = options_.client;
    action = [source, readyKey, clientOf](std::shared_ptr<OriginalBusinessRuntime> runtime) {
      return originalOrderAct([source, readyKey, clientOf, runtime] {
        // The client is fetched when the act runs, not when the button is pressed. The exception
        // for a missing one is raised inside originalOrderAct and so becomes the command's
        // failure.
        const std::shared_ptr<const PosApiClient> client = clientOf ? clientOf() : nullptr;
        if (!client)
          throw PosStateError(QStringLiteral("Actual prepaid fulfillment client required"));
        const auto settlement = std::make_shared<OriginalCashFinalPrepaymentRuntime>(runtime);
        // The second wrapper keeps things alive: the outer lambda returns as soon as the work has
        // started, and its local settlement and client would be destroyed then. Captured in the
        // inner callable, they last until the pick-up has finished.
        return originalOrderAct([settlement, client, source, readyKey, runtime] {
          // Uses the same key derivation as the direct route, so an order has one pick-up key
          // whichever way it is completed.
          return settlement->completePrepaidPickup(
              *client, originalStableKey(QStringLiteral("pickup"), runtime->scope(), source),
              readyKey, source);
        });
      });
    };
  }
  auto running = command(std::move(action), view.orderNo(), false);
  co_return co_await running;
}

// Needs a loaded catalog and no open shift; a closed shift in the snapshot does not stand in the
// way.
QCoro::Task<bool> OriginalBusinessController::openShift(qint64 openingCashMinor) {
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  if (!snapshot || !state_.catalog || orderShiftOpen(*snapshot)) co_return false;
  // There is no open shift to derive a key from, so each call makes a new one, and the value with
  // the -shift ending is built from it.
  const QString key = createPosIdempotencyKey(QStringLiteral("original-open"));
  OriginalBusinessAction action = [openingCashMinor,
                                   key](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([openingCashMinor, key, runtime] {
      return runtime->openShift(openingCashMinor, key, key + QStringLiteral("-shift"));
    });
  };
  auto running = command(std::move(action), std::nullopt, false);
  co_return co_await running;
}

// Closes the open shift with the counted cash. The shift's own cash deliveries must all be done
// first; a single pending one refuses the close.
QCoro::Task<bool> OriginalBusinessController::closeShift(qint64 countedCashMinor) {
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  if (!snapshot || !orderShiftOpen(*snapshot) || snapshot->pendingShiftCashDeliveries() != 0)
    co_return false;
  const QString shiftNo = snapshot->shift()->shiftNo;
  OriginalBusinessAction action = [countedCashMinor,
                                   shiftNo](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return originalOrderAct([countedCashMinor, shiftNo, runtime] {
      // The key comes from the shift number alone. The counted amount is not part of it, so a
      // second close of the same shift with another count runs under the same key.
      return runtime->closeShift(
          countedCashMinor, originalStableKey(QStringLiteral("close"), runtime->scope(), shiftNo),
          shiftNo);
    });
  };
  auto running = command(std::move(action), std::nullopt, false);
  co_return co_await running;
}

// Decides whether an order may still be changed. Adding, voiding and cancelling call it directly,
// discounts and gifts through isPricingContextCurrent, so a rule loosened here is loosened for all
// five.
bool OriginalBusinessController::isMutationContextCurrent(const OriginalBusinessOrderView& view,
                                                          qint64 generation) const {
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  if (!state_.idle()) return false;
  const OriginalBusinessOrderViewFields& f = view.fields();
  // Revision and digest are required because the mutation keys are derived from them.
  if (state_.handoverStatus || !f.revision || !f.contentSha256) return false;
  // Any money movement freezes the order. The paid amount is tested besides the payment, because
  // an advance leaves an amount paid without a recorded payment.
  if (f.status != QLatin1String("open") || f.payment || f.paidMinor != 0 || f.refundedMinor != 0)
    return false;
  if (view.cancelled() || f.readyOperationKey || f.completeOperationKey) return false;
  if (view.deliveryPending()) return false;
  const OriginalBusinessSnapshot& snapshot = *state_.snapshot;
  // This count is for the whole snapshot, so a pending cash delivery of another order blocks the
  // change as well.
  if (snapshot.pendingCashDeliveries() != 0) return false;
  // The order must belong to the shift open now: one left from an earlier shift is refused even
  // though a shift is open.
  return orderShiftOpen(snapshot) && snapshot.shift()->shiftNo == f.shiftNo;
}

// Adds to the mutation rules the capability for the requested kind and a loaded pricing policy.
// The general check runs first, so an order that may not be changed is refused whatever the
// capabilities say.
bool OriginalBusinessController::isPricingContextCurrent(const OriginalBusinessOrderView& view,
                                                         qint64 generation, bool gift) const {
  if (!isMutationContextCurrent(view, generation)) return false;
  if (!(gift ? state_.canGiftItem : state_.canDiscountOrder)) return false;
  return state_.pricingPolicy.has_value();
}

}  // namespace pos
