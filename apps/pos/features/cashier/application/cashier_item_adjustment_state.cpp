/*
 * Voids or reduces a line already sent to the service, and puts sold-out menu items back on sale.
 * An adjustment runs as one coroutine: it fixes a fingerprint, key and approval token for the
 * attempt, sends the request, applies the returned order to the ticket and the menu, then prints
 * the queued jobs and reads the tables again. When the outcome is unknown the order is read back
 * to see whether the change stands, and the attempt is kept unless it does. After the service call
 * and the read-back the build is checked again, so a late answer cannot touch a newer ticket.
 */
#include "apps/pos/features/cashier/application/cashier_item_adjustment_state.h"

#include <QPointer>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_refusals.h"
#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// No answer, a time-out, a server failure or an idempotency answer: the adjustment may have
// been recorded, so it is reconciled and its key kept.
bool adjustmentOutcomeUnknown(const PosApiException& error) {
  // Only a refusal that is final for these codes proves that nothing was recorded; everything else
  // counts as unknown.
  return !posRefusedForGood(error.statusCode(), error.code(), kCashierItemAdjustmentRefusals);
}

// Identifies an attempt by all that its request says, plus the line's quantity before the change.
// Reducing a line of 3 by 1 and then by 2 gives different texts, so the second cannot pass as a
// retry of the first.
QString fingerprintOf(qint64 orderId, const TicketLine& line,
                      const OrderItemAdjustmentRequest& request) {
  return QStringList{QString::number(orderId),
                     QString::number(line.orderItemId),
                     QString::number(line.quantity),
                     orderItemAdjustmentActionCode(request.action),
                     QString::number(request.quantityDelta),
                     orderItemAdjustmentReasonCode(request.reason),
                     request.reasonText,
                     request.markMenuItemSoldOut ? QStringLiteral("true") : QStringLiteral("false"),
                     request.soldOutMode ? soldOutModeCode(*request.soldOutMode) : QString()}
      .join(QLatin1Char('|'));
}

// The request body's list, holding this one line. `sold_out_mode` is left out altogether when the
// request names no mode, not sent as null.
Json adjustmentItems(const TicketLine& line, const OrderItemAdjustmentRequest& request) {
  Json item = {{"order_item_id", line.orderItemId},
               {"action_type", toUtf8String(orderItemAdjustmentActionCode(request.action))},
               {"quantity_delta", request.quantityDelta},
               {"reason_code", toUtf8String(orderItemAdjustmentReasonCode(request.reason))},
               {"reason_text", toUtf8String(request.reasonText)},
               {"mark_menu_item_sold_out", request.markMenuItemSoldOut}};
  if (request.soldOutMode)
    item["sold_out_mode"] = toUtf8String(soldOutModeCode(*request.soldOutMode));
  return Json::array({item});
}

// A service call's answer, its service error, or any other failure.
struct ServiceOutcome {
  Json answer;
  std::optional<PosApiException> error;
  bool failed = false;
};

// Turns exceptions into a value, so callers can await follow-up calls while handling an error; C++
// allows no `co_await` inside a catch block. At most one of `error` and `failed` is set, and
// `answer` counts only when neither is.
QCoro::Task<ServiceOutcome> outcomeOf(std::function<QCoro::Task<Json>()> call) {
  ServiceOutcome outcome;
  try {
    QCoro::Task<Json> calling = call();
    outcome.answer = co_await calling;
  } catch (const PosApiException& error) {
    outcome.error = error;
  } catch (...) {
    outcome.failed = true;
  }
  co_return outcome;
}

// What a coroutine carries across its waits: a guarded pointer that turns null with the
// controller, and the build it began under. `current()` must be asked again after a wait before
// the controller is used.
struct AdjustmentRun {
  QPointer<CashierController> self;
  qint64 generation = 0;
  PosSessionIdentity identity;
  bool current() const { return self && self->isCurrentBuild(generation, identity); }
};

// Brings the menu and the ticket in line with an adjusted order, whether it came as the answer or
// was read back. It may throw on an order it cannot read, and callers then keep the attempt open.
void applyAdjustedOrder(CashierController& controller, const Json& order,
                        const OrderItemAdjustmentRequest& request, qint64 menuItemId) {
  const CashierState& state = controller.state();
  const QString label = posDisplayOrderLabel(order, state.appendOrderLabel);
  // Without this field the changes are null, and the items come back as they were.
  const Json* changes = CashierJson::field(order, "availability_changes");
  QList<MenuItem> items = CashierItemAdjustmentState::itemsWithAvailabilityChanges(
      state.items, changes ? *changes : Json());
  // True when the order's changes altered no item's sold-out flag, mode or end time, compared row
  // by row; the merge keeps the order of the rows.
  const bool unchanged = items.size() == state.items.size() &&
                         std::equal(items.begin(), items.end(), state.items.begin(),
                                    [](const MenuItem& a, const MenuItem& b) {
                                      return a.isSoldOut == b.isSoldOut &&
                                             a.soldOutMode == b.soldOutMode &&
                                             a.soldOutUntil == b.soldOutUntil;
                                    });
  // The local mark is a fallback for an order that brought no visible availability change. If it
  // did bring one, that stands and is not overwritten with a guess made here.
  if (request.markMenuItemSoldOut && menuItemId >= 1 && unchanged) {
    const SoldOutMode mode = request.soldOutMode.value_or(SoldOutMode::manual);
    std::optional<QDateTime> until;
    if (mode == SoldOutMode::businessDay) {
      const PosSessionState& session = controller.session()->state();
      // The cutover is worked out in the restaurant's time zone, then turned to local time like
      // the end times read from the service.
      until = PosTimeFormatter::nextBusinessDayCutoverUtc(
                  session.businessDayCutoverTime, QDateTime::currentDateTime(), session.timezone)
                  .toLocalTime();
    }
    items = CashierItemAdjustmentState::setMenuItemAvailability(items, true, menuItemId,
                                                                soldOutModeCode(mode), until);
  }
  // `items` was built from the old state beforehand. The state is read anew for the publish below,
  // because the snapshot may have replaced the object that `state` refers to, and a copy of the
  // old one would undo the snapshot.
  controller.memberAndBill().applyLoadedOrderSnapshot(order, label);
  controller.publish(
      controller.state().copyWith({.items = items, .submitting = false, .submitError = QString()}));
}

// Whether the order read back shows the adjustment; a failure of any kind says it does not.
QCoro::Task<std::optional<Json>> reconciledOrder(std::shared_ptr<const PosApiClient> client,
                                                 TicketLine line, qint64 orderId,
                                                 OrderItemAdjustmentRequest request) {
  try {
    QCoro::Task<Json> reading = client->getOrder(orderId);
    const Json order = co_await reading;
    const QList<TicketLine> lines = ticketLinesFromPOSOrder(order);
    const TicketLine* found = nullptr;
    for (const TicketLine& candidate : lines)
      if (candidate.orderItemId == line.orderItemId) {
        found = &candidate;
        break;
      }
    // `quantityDelta` is the count taken off. A line of 3 less 1 must read back with exactly 2;
    // less 3 leaves 0, so the line must be gone. Any other quantity leaves the change unconfirmed.
    const qint64 remaining = line.quantity - request.quantityDelta;
    const bool confirmed = remaining > 0 ? found && found->quantity == remaining : !found;
    if (confirmed) co_return order;
  } catch (...) {
  }
  co_return std::nullopt;
}

// True when the jobs were claimed and printed without needing attention.
QCoro::Task<bool> dispatchPrintJobs(AdjustmentRun run, std::shared_ptr<const PosApiClient> client) {
  bool printed = false;
  try {
    // The dispatch is copied out of the controller, so the callable stays alive during the wait
    // even if the controller goes.
    CashierPrintDispatch dispatch = run.current() ? run.self->printDispatch() : nullptr;
    if (dispatch) {
      QCoro::Task<bool> dispatching = dispatch(client);
      // The dispatcher yields true when a job needs attention, hence the negation. Without a
      // dispatcher `printed` stays false and the cashier is told as well.
      printed = !(co_await dispatching);
    }
  } catch (...) {
    printed = false;
  }
  if (!printed && run.self)
    run.self->publish(
        run.self->state().copyWith({.submitError = run.self->text("ticket.adjust_print_queued")}));
  co_return printed;
}

// A failed table refresh is swallowed: the adjustment is already recorded, and an error here would
// make it look undone.
QCoro::Task<> refreshTablesQuietly(AdjustmentRun run) {
  if (!run.current()) co_return;
  try {
    QCoro::Task<> refreshing = run.self->catalogRefresh().refreshTables();
    co_await refreshing;
  } catch (...) {
  }
}

// After an adjustment stands: the jobs the service queued are printed, the tables read again.
QCoro::Task<> finishAdjustment(AdjustmentRun run, std::shared_ptr<const PosApiClient> client) {
  // Printing goes first, so the void ticket does not wait for the table read. Neither step throws
  // a service failure to the caller.
  QCoro::Task<bool> printing = dispatchPrintJobs(run, client);
  co_await printing;
  QCoro::Task<> refreshing = refreshTablesQuietly(run);
  co_await refreshing;
}

}  // namespace

QString orderItemAdjustmentActionCode(OrderItemAdjustmentAction action) {
  return action == OrderItemAdjustmentAction::voidItem ? QStringLiteral("void_item")
                                                       : QStringLiteral("reduce_quantity");
}

QString orderItemAdjustmentReasonCode(OrderItemAdjustmentReason reason) {
  switch (reason) {
    case OrderItemAdjustmentReason::soldOut:
      return QStringLiteral("sold_out");
    case OrderItemAdjustmentReason::customerCancel:
      return QStringLiteral("customer_cancel");
    case OrderItemAdjustmentReason::wrongItem:
      return QStringLiteral("wrong_item");
    case OrderItemAdjustmentReason::productionError:
      return QStringLiteral("production_error");
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case OrderItemAdjustmentReason::other:
      break;
  }
  return QStringLiteral("other");
}

QString soldOutModeCode(SoldOutMode mode) {
  return mode == SoldOutMode::businessDay ? QStringLiteral("business_day")
                                          : QStringLiteral("manual");
}

// The three belong together and are dropped together: a key left without its fingerprint could be
// sent with a different request. Called once an attempt is settled, never while its outcome is
// unknown.
void CashierItemAdjustmentState::clearAttempt() {
  key_.reset();
  fingerprint_.reset();
  approvalToken_.reset();
}

// The coroutines are static and take an `AdjustmentRun` instead of relying on `this`, because the
// component can be destroyed along with its controller while a call is under way.
class CashierItemAdjustmentRun {
 public:
  static QCoro::Task<> adjust(AdjustmentRun run, QString approvalToken, TicketLine line,
                              OrderItemAdjustmentRequest request);
  static QCoro::Task<> restore(AdjustmentRun run, MenuItem item);
};

QCoro::Task<> CashierItemAdjustmentRun::adjust(AdjustmentRun run, QString approvalToken,
                                               TicketLine line,
                                               OrderItemAdjustmentRequest request) {
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  CashierItemAdjustmentState* part = &controller->itemAdjustments();
  // Refers into the published object, so it holds only up to the next publish; after the wait the
  // state is fetched from the controller again.
  const CashierState& state = controller->state();
  const std::shared_ptr<const PosApiClient> client = controller->apiClient();
  if (!client || state.appendOrderId < 1 || line.orderItemId < 1) {
    controller->publish(
        state.copyWith({.submitError = controller->text("ticket.adjust_missing_order")}));
    co_return;
  }
  // A draft line was never sent, so there is nothing to adjust at the service; it is left without
  // a message.
  if (!line.isSubmittedSnapshot) co_return;
  const qint64 orderId = state.appendOrderId;
  const QString fingerprint = fingerprintOf(orderId, line, request);
  // An attempt with an unknown outcome is still open, and only the same request may follow it.
  // Another line, quantity or reason is turned away with the network text until the open one is
  // settled.
  if (part->fingerprint_ && *part->fingerprint_ != fingerprint) {
    controller->publish(state.copyWith({.submitError = controller->text("error.network")}));
    co_return;
  }
  part->fingerprint_ = fingerprint;
  // A retry sends the first attempt's token even when the caller brings a new one, so that token
  // and key stay paired.
  if (!part->approvalToken_) part->approvalToken_ = approvalToken;
  // Made once per attempt. After a time-out the retry repeats this key, which lets the service
  // recognise the request instead of taking the quantity off twice.
  if (!part->key_)
    part->key_ = createPosIdempotencyKey(
        QStringLiteral("order-item-adjust-%1-%2").arg(orderId).arg(line.orderItemId));
  const QString key = *part->key_;
  const QString token = *part->approvalToken_;
  controller->publish(state.copyWith({.submitting = true, .submitError = QString()}));

  // Captures by value, as the call outlives this statement. The reason goes out twice: on the item
  // and for the request as a whole.
  std::function<QCoro::Task<Json>()> send = [client, token, key, orderId, line, request] {
    return client->adjustOrderItems(token, key, adjustmentItems(line, request), orderId,
                                    orderItemAdjustmentReasonCode(request.reason),
                                    request.reasonText);
  };
  QCoro::Task<ServiceOutcome> sending = outcomeOf(std::move(send));
  const ServiceOutcome outcome = co_await sending;
  const std::optional<PosApiException>& apiError = outcome.error;
  const bool failed = outcome.failed;
  const Json& adjusted = outcome.answer;
  // After a rebuild the answer is dropped without a publish; the new build has its own state, and
  // `submitting` there is not this run's to reset.
  if (!run.current()) co_return;
  controller = run.self;
  part = &controller->itemAdjustments();
  if (failed) {
    // An answer that cannot be read: the outcome is unknown, the key stays for the retry.
    controller->publish(controller->state().copyWith(
        {.submitting = false, .submitError = controller->text("error.network")}));
    co_return;
  }
  // The request was accepted, but if the answer cannot be applied the attempt stays open, so that
  // a retry under the same key can fetch a usable one.
  if (!apiError) {
    try {
      applyAdjustedOrder(*controller, adjusted, request, line.menuItemId);
    } catch (...) {
      controller->publish(controller->state().copyWith(
          {.submitting = false, .submitError = controller->text("error.network")}));
      co_return;
    }
    // Cleared before the follow-up work: the adjustment stands, and neither a print nor a table
    // failure may keep it open.
    part->clearAttempt();
    QCoro::Task<> finishing = finishAdjustment(run, client);
    co_await finishing;
    co_return;
  }
  // `submitting` is reset before the session is told, since it may sign out and cause a rebuild; a
  // publish after that would land on the new state.
  if (apiError->statusCode() == 401) {
    part->clearAttempt();
    controller->publish(controller->state().copyWith({.submitting = false}));
    controller->handleUnauthorized(*apiError);
    co_return;
  }
  // The read-back uses the line as it was before the request, since the expected remainder is
  // counted from that quantity.
  if (adjustmentOutcomeUnknown(*apiError)) {
    QCoro::Task<std::optional<Json>> reconciling = reconciledOrder(client, line, orderId, request);
    const std::optional<Json> confirmed = co_await reconciling;
    if (!run.current()) co_return;
    controller = run.self;
    part = &controller->itemAdjustments();
    if (confirmed) {
      bool applied = true;
      try {
        applyAdjustedOrder(*controller, *confirmed, request, line.menuItemId);
      } catch (...) {
        applied = false;
      }
      // If the confirmed order could not be applied, the flow falls through to the error below
      // with the attempt still open.
      if (applied) {
        part->clearAttempt();
        QCoro::Task<> finishing = finishAdjustment(run, client);
        co_await finishing;
        co_return;
      }
    }
  } else {
    // A final refusal recorded nothing, so the next try starts with a fresh key and token and may
    // differ.
    part->clearAttempt();
  }
  // Reached both by a final refusal and by an unknown outcome that was not confirmed; the same
  // text is shown, but only the latter keeps its attempt.
  controller->publish(controller->state().copyWith(
      {.submitting = false,
       .submitError =
           posApiErrorText(controller->state().langCode, apiError->code(), apiError->message())}));
}

// Unlike `adjust`, this keeps no attempt: each call makes a new key, and a failure is only shown,
// not reconciled.
QCoro::Task<> CashierItemAdjustmentRun::restore(AdjustmentRun run, MenuItem item) {
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  const std::shared_ptr<const PosApiClient> client = controller->apiClient();
  // Nothing is sent or shown without a client, for an item without a valid id or for one that is
  // already on sale.
  if (!client || item.menuItemId < 1 || !item.isSoldOut) co_return;
  controller->publish(controller->state().copyWith({.submitting = true, .submitError = QString()}));
  const qint64 menuItemId = item.menuItemId;
  std::function<QCoro::Task<Json>()> send = [client, menuItemId] {
    const QString key =
        createPosIdempotencyKey(QStringLiteral("menu-item-restore-%1").arg(menuItemId));
    return client->updateMenuItemAvailability(key, menuItemId);
  };
  QCoro::Task<ServiceOutcome> sending = outcomeOf(std::move(send));
  const ServiceOutcome outcome = co_await sending;
  const std::optional<PosApiException>& apiError = outcome.error;
  const bool failed = outcome.failed;
  const Json& change = outcome.answer;
  if (!run.current()) co_return;
  controller = run.self;
  if (!apiError && !failed) {
    // The answer is a single change; wrapped in an array, it takes the same merge as the changes
    // of an adjusted order. The current items are read after the wait, so a menu refreshed
    // meanwhile is kept.
    const QList<MenuItem> items = CashierItemAdjustmentState::itemsWithAvailabilityChanges(
        controller->state().items, Json::array({change}));
    controller->publish(controller->state().copyWith(
        {.items = items, .submitting = false, .submitError = QString()}));
    co_return;
  }
  if (apiError && apiError->statusCode() == 401) {
    controller->publish(controller->state().copyWith({.submitting = false}));
    controller->handleUnauthorized(*apiError);
    co_return;
  }
  const QString message = apiError ? posApiErrorText(controller->state().langCode, apiError->code(),
                                                     apiError->message())
                                   : controller->text("error.network");
  controller->publish(controller->state().copyWith({.submitting = false, .submitError = message}));
}

QCoro::Task<> CashierItemAdjustmentState::adjustSubmittedLine(QString approvalToken,
                                                              TicketLine line,
                                                              OrderItemAdjustmentRequest request) {
  // The build is noted at the time of the call, so the run is tied to the ticket the cashier was
  // looking at.
  AdjustmentRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return CashierItemAdjustmentRun::adjust(std::move(run), std::move(approvalToken), std::move(line),
                                          std::move(request));
}

QCoro::Task<> CashierItemAdjustmentState::restoreMenuItem(MenuItem item) {
  AdjustmentRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return CashierItemAdjustmentRun::restore(std::move(run), std::move(item));
}

// Applies the service's changes one after another, so for an item named twice the last one wins.
// Entries that are not objects or lack a numeric id of at least 1 are skipped; ids not on the menu
// change nothing.
QList<MenuItem> CashierItemAdjustmentState::itemsWithAvailabilityChanges(
    const QList<MenuItem>& items, const nlohmann::ordered_json& changes) {
  if (!changes.is_array() || changes.empty()) return items;
  QList<MenuItem> result = items;
  for (const Json& change : changes) {
    if (!change.is_object()) continue;
    const Json* id = CashierJson::field(change, "menu_item_id");
    const qint64 menuItemId = id && id->is_number() ? CashierJson::truncate(*id) : 0;
    if (menuItemId < 1) continue;
    const Json* soldOut = CashierJson::field(change, "is_sold_out");
    // A missing or non-boolean flag reads as false, which puts the item back on sale.
    const bool isSoldOut = soldOut && soldOut->is_boolean() && soldOut->get<bool>();
    const Json* mode = CashierJson::field(change, "sold_out_mode");
    const QString modeText =
        mode && mode->is_string() ? fromUtf8String(mode->get_ref<const std::string&>()) : QString();
    const Json* until = CashierJson::field(change, "sold_out_until");
    std::optional<QDateTime> untilTime;
    if (until && until->is_string()) {
      untilTime = posParseIso8601(fromUtf8String(until->get_ref<const std::string&>()));
      // Only times in UTC are converted; a time with another specification is kept as parsed.
      if (untilTime && untilTime->timeSpec() == Qt::UTC) untilTime = untilTime->toLocalTime();
    }
    result = setMenuItemAvailability(result, isSoldOut, menuItemId, modeText, untilTime);
  }
  return result;
}

// Returns a new list in the same order. The loop goes on after a match, so every row with this id
// changes, not just the first.
QList<MenuItem> CashierItemAdjustmentState::setMenuItemAvailability(
    const QList<MenuItem>& items, bool isSoldOut, qint64 menuItemId, const QString& soldOutMode,
    const std::optional<QDateTime>& soldOutUntil) {
  QList<MenuItem> result;
  result.reserve(items.size());
  for (const MenuItem& item : items) {
    if (item.menuItemId != menuItemId) {
      result.push_back(item);
      continue;
    }
    // For an item back on sale the given mode and end time are ignored, so that no old sold-out
    // details stay on it.
    result.push_back(isSoldOut ? item.copyWith(true, soldOutMode, soldOutUntil)
                               : item.copyWith(false, QString(), std::nullopt, true));
  }
  return result;
}

}  // namespace pos
