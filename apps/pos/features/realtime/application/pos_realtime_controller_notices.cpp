// The notice list of the realtime controller, the actions staff take on notices, and the
// rebuilding of notices from the service's own lists.
#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller_detail.h"
#include "apps/pos/features/realtime/domain/pos_realtime_notice_factory.h"
#include "apps/pos/features/realtime/domain/pos_realtime_notice_list.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

using nlohmann::ordered_json;
using namespace realtime_detail;

namespace {

const char kClientNotReady[] = "POS client is not ready";
const char kBatchReferenceIncomplete[] = "The addition reference is incomplete";

// Runs one service call and turns its failure into what the action raises.
[[noreturn]] void raiseActionFailure(const std::exception_ptr& error) {
  // The error must hold an exception, since rethrowing a null pointer is undefined; callers test
  // their failure first. A type neither handler names passes through unchanged, so a caller can
  // still see something other than RealtimeActionFailure.
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    throw RealtimeActionFailure(e.code(), e.message());
  } catch (const PosApiArgumentError&) {
    // A batch number the client cannot put in a path: nothing was sent.
    throw RealtimeActionFailure(QStringLiteral("BAD_REQUEST"),
                                QString::fromLatin1(kBatchReferenceIncomplete));
  }
}

// Shallow merge in which the later object wins: {"a":1,"b":2} overlaid with {"b":3} gives
// {"a":1,"b":3}. A base that is no object counts as {}, and an over that is no object changes
// nothing. Nested objects are replaced whole, not merged.
ordered_json overlaid(ordered_json base, const ordered_json& over) {
  if (!base.is_object()) base = ordered_json::object();
  if (over.is_object()) {
    for (auto it = over.begin(); it != over.end(); ++it) base[it.key()] = it.value();
  }
  return base;
}

// The pointers refer into value, so the caller must keep that document alive and unchanged while
// it uses the list. Elements that are not objects are skipped, and a value that is no array gives
// an empty list.
QList<const ordered_json*> objectsOf(const ordered_json& value) {
  QList<const ordered_json*> objects;
  if (!value.is_array()) return objects;
  for (const ordered_json& element : value) {
    if (element.is_object()) objects.append(&element);
  }
  return objects;
}

}  // namespace

// --- The list

void PosRealtimeController::replaceNotices(QList<PosRealtimeNotice> notices) {
  // State is changed by copying it, editing the copy and publishing that; the other helpers here
  // that set the list go through this method.
  PosRealtimeState next = state_;
  next.notices = std::move(notices);
  publish(std::move(next));
}

// Whether staff already acknowledged the notice is looked up first and handed to the merge, which
// decides about the list and the announcement together. The result tells the caller whether to
// announce; starting the reminder is left to the caller.
bool PosRealtimeController::pushNotice(const PosRealtimeNotice& notice) {
  const bool acknowledged = acknowledgedNoticeKeys_.contains(posNoticeAcknowledgementKey(notice));
  PosNoticePush push = posPushNotice(state_.notices, notice, acknowledged);
  replaceNotices(std::move(push.notices));
  return push.announce;
}

// The set in memory is updated before the write starts, so a pushNotice that follows at once
// already sees the key. The whole set is encoded each time, not just the new key.
void PosRealtimeController::rememberNoticeAcknowledged(const PosRealtimeNotice& notice) {
  acknowledgedNoticeKeys_ =
      posRememberNoticeKey(acknowledgedNoticeKeys_, posNoticeAcknowledgementKey(notice));
  // Not awaited: a failed write loses only this key.
  unattended(
      options_.preferences->setString(preferenceKey(kPosRealtimeAcknowledgedKeysKey),
                                      posEncodeAcknowledgedNoticeKeys(acknowledgedNoticeKeys_)));
}

void PosRealtimeController::markOrderNoticeResolved(qint64 orderId) {
  unattended(stopNoticeReminder());
  replaceNotices(posResolveOrderNotices(state_.notices, orderId));
}

bool PosRealtimeController::markItemBatchNoticeResolved(qint64 orderId, const QString& batchNo) {
  // An empty result means there was nothing to resolve: no state is published and a reminder that
  // may belong to another notice keeps playing. The recovery pass relies on this, as it calls here
  // once for each batch it finds closed.
  auto resolved = posResolveItemBatchNotices(state_.notices, orderId, batchNo);
  if (!resolved) return false;
  replaceNotices(std::move(*resolved));
  unattended(stopNoticeReminder());
  return true;
}

void PosRealtimeController::markWaiterCallResolved(qint64 waiterCallId) {
  unattended(stopNoticeReminder());
  replaceNotices(posResolveWaiterCallNotices(state_.notices, waiterCallId));
}

void PosRealtimeController::updateOrderConfirmationPrint(
    qint64 orderId, const OrderConfirmationPrintSummary& summary) {
  replaceNotices(posWithOrderConfirmationPrint(state_.notices, orderId, summary));
}

// Resolves by request and order together and hands back the order id that the resolution settled
// on, which need not be the one passed in.
qint64 PosRealtimeController::resolveManualTransferNotice(qint64 requestId, qint64 orderId) {
  unattended(stopNoticeReminder());
  PosTransferResolution resolution = posResolveTransferNotices(state_.notices, requestId, orderId);
  replaceNotices(std::move(resolution.notices));
  return resolution.orderId;
}

void PosRealtimeController::dismissNotice(qint64 eventId) {
  // The acknowledgement needs the notice itself, so it is recorded before the list loses the
  // event. The loop ends at the first match. With an unknown event id nothing is remembered, yet
  // the reminder is still cancelled and the list republished.
  for (const PosRealtimeNotice& notice : state_.notices) {
    if (notice.eventId != eventId) continue;
    rememberNoticeAcknowledged(notice);
    break;
  }
  cancelNoticeReminder();
  replaceNotices(posWithoutEvent(state_.notices, eventId));
}

void PosRealtimeController::snoozeNotice(qint64 eventId) {
  cancelNoticeReminder();
  replaceNotices(posSnoozed(state_.notices, eventId));
}

void PosRealtimeController::snoozeAllNotices() {
  cancelNoticeReminder();
  // No event id means that the snooze is not limited to one event, unlike in snoozeNotice.
  replaceNotices(posSnoozed(state_.notices, std::nullopt));
}

// --- Actions

bool PosRealtimeController::beginOrderAction(qint64 orderId) {
  if (orderId <= 0 || state_.processingOrderIds.contains(orderId)) return false;
  PosRealtimeState next = state_;
  next.processingOrderIds.insert(orderId);
  publish(std::move(next));
  return true;
}

void PosRealtimeController::endOrderAction(qint64 orderId) {
  // Nothing is published for an order that is not marked, so listeners see no empty change.
  if (!state_.processingOrderIds.contains(orderId)) return;
  PosRealtimeState next = state_;
  next.processingOrderIds.remove(orderId);
  publish(std::move(next));
}

// The notice is taken by value so that it lives in the coroutine's own frame while the service
// call is pending, even if the list it came from is replaced meanwhile.
QCoro::Task<> PosRealtimeController::acceptOrderNotice(PosRealtimeNotice notice) {
  auto running = runOrderAction(std::move(notice), OrderAction::accept, QString());
  co_await running;
}

QCoro::Task<> PosRealtimeController::rejectOrderNotice(PosRealtimeNotice notice) {
  auto running = runOrderAction(std::move(notice), OrderAction::reject, QString());
  co_await running;
}

QCoro::Task<> PosRealtimeController::cancelPendingPaymentOrderNotice(PosRealtimeNotice notice) {
  auto running = runOrderAction(std::move(notice), OrderAction::cancelUnpaid, QString());
  co_await running;
}

QCoro::Task<> PosRealtimeController::acceptItemBatchNotice(PosRealtimeNotice notice) {
  auto running = runOrderAction(std::move(notice), OrderAction::acceptBatch, QString());
  co_await running;
}

// The reason is checked in runOrderAction, which raises BAD_REQUEST when it is blank after
// trimming; the other actions pass an empty string that is not looked at.
QCoro::Task<> PosRealtimeController::rejectItemBatchNotice(PosRealtimeNotice notice,
                                                           QString reason) {
  auto running = runOrderAction(std::move(notice), OrderAction::rejectBatch, std::move(reason));
  co_await running;
}

// Shared path of the five staff actions: check the notice, mark the order busy, call the service,
// release the order, then either raise the failure or resolve the notice. A failed call leaves the
// notice unresolved, so staff can try again.
QCoro::Task<> PosRealtimeController::runOrderAction(PosRealtimeNotice notice, OrderAction action,
                                                    QString reason) {
  Self self(this);
  const bool batch = action == OrderAction::acceptBatch || action == OrderAction::rejectBatch;
  // A notice without an order, or a batch action without a batch number, has nothing to send to
  // the service. It is dismissed and the action ends without an error.
  if (notice.orderId <= 0 || (batch && notice.batchNo.isEmpty())) {
    dismissNotice(notice.eventId);
    co_return;
  }
  // Checked before the order is marked busy, so this throw has no mark to release. A reason of
  // three spaces trims to nothing and is refused.
  const QString trimmedReason = posTrim(reason);
  if (action == OrderAction::rejectBatch && trimmedReason.isEmpty())
    throw RealtimeActionFailure(QStringLiteral("BAD_REQUEST"),
                                QStringLiteral("A rejection reason is required"));
  // An action already running on this order makes this one end quietly, without an exception for
  // the caller to show.
  if (!beginOrderAction(notice.orderId)) co_return;
  const auto client = options_.session->apiClient();
  if (!client) {
    endOrderAction(notice.orderId);
    throw PosStateError(QString::fromLatin1(kClientNotReady));
  }
  // The failure is kept and dealt with after the handler, so that releasing the order happens in
  // one place for success and failure alike.
  std::exception_ptr failure;
  try {
    switch (action) {
      case OrderAction::accept: {
        auto call = client->acceptOrder(notice.orderId);
        co_await call;
        break;
      }
      case OrderAction::reject: {
        auto call =
            client->rejectOrder(notice.orderId, QStringLiteral("POS rejected from notification"));
        co_await call;
        break;
      }
      case OrderAction::cancelUnpaid: {
        auto call = client->cancelPendingPaymentOrder(notice.orderId);
        co_await call;
        break;
      }
      case OrderAction::acceptBatch: {
        auto call = client->acceptOrderItemBatch(notice.batchNo, notice.orderId);
        co_await call;
        break;
      }
      case OrderAction::rejectBatch: {
        auto call = client->rejectOrderItemBatch(notice.batchNo, notice.orderId, trimmedReason);
        co_await call;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The controller can be destroyed while the call is pending. From here no member may be touched
  // unless self still holds; in that case the raw failure is passed on without being turned into
  // RealtimeActionFailure.
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // Released before the failure is raised, otherwise a refused call would leave the order marked
  // as processing and block the next attempt.
  endOrderAction(notice.orderId);
  if (failure) {
    std::optional<QString> scope;
    // A 401 is reported to the session together with the scope of the request that failed, and the
    // action still raises its failure afterwards.
    if (isUnauthorized(failure, &scope)) options_.session->handleUnauthorized(scope);
    raiseActionFailure(failure);
  }
  // A batch decision resolves the notices of that one batch, while an order decision resolves
  // those of the whole order.
  if (batch) {
    markItemBatchNoticeResolved(notice.orderId, notice.batchNo);
  } else {
    markOrderNoticeResolved(notice.orderId);
  }
  // The reject sound plays even with alert sounds off.
  if (action == OrderAction::reject || action == OrderAction::rejectBatch)
    unattended(playAlertSound(QString::fromLatin1(kPosRejectSoundAsset)));
  notifyOperationalRefresh(true);
}

QCoro::Task<int> PosRealtimeController::printOrderConfirmationNotice(PosRealtimeNotice notice) {
  auto running = runConfirmationPrint(std::move(notice), false);
  co_return co_await running;
}

QCoro::Task<int> PosRealtimeController::printPaymentConfirmationNotice(PosRealtimeNotice notice) {
  auto running = runConfirmationPrint(std::move(notice), true);
  co_return co_await running;
}

// Returns the number of jobs the service queued. Zero also comes back when the notice has no order
// or another action holds it, so a caller cannot tell those cases apart by the number. It shares
// the busy mark with runOrderAction, so printing and deciding on one order exclude each other.
QCoro::Task<int> PosRealtimeController::runConfirmationPrint(PosRealtimeNotice notice,
                                                             bool payment) {
  Self self(this);
  if (notice.orderId <= 0 || !beginOrderAction(notice.orderId)) co_return 0;
  const auto client = options_.session->apiClient();
  if (!client) {
    endOrderAction(notice.orderId);
    throw PosStateError(QString::fromLatin1(kClientNotReady));
  }
  // Taken before the wait, so that the follow-up below can tell whether the controller has moved
  // on to another generation while the service was answering.
  const qint64 generation = generation_;
  std::exception_ptr failure;
  ordered_json answer;
  try {
    auto call = payment ? client->printPaymentConfirmation(notice.orderId)
                        : client->printOrderConfirmation(notice.orderId);
    answer = co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return 0;
  }
  endOrderAction(notice.orderId);
  if (failure) {
    std::optional<QString> scope;
    if (isUnauthorized(failure, &scope)) options_.session->handleUnauthorized(scope);
    raiseActionFailure(failure);
  }
  const int queued = static_cast<int>(posRealtimeNumber(answer, "jobs_queued"));
  // The print state shown on notices belongs to the order confirmation, so a payment print leaves
  // it alone. With jobs_queued at 2 the notice turns to pending and 2 is returned.
  if (!payment) {
    if (queued == 0) {
      // Nothing was queued: ask the service what the print state really is.
      if (alive(generation)) unattended(reconcileOrderAcceptanceNotices(*client, generation));
    } else {
      updateOrderConfirmationPrint(notice.orderId,
                                   {OrderConfirmationPrintState::pending, QString(), {}});
    }
  }
  co_return queued;
}

QCoro::Task<> PosRealtimeController::resolveWaiterCallNotice(PosRealtimeNotice notice) {
  Self self(this);
  if (notice.waiterCallId <= 0) {
    dismissNotice(notice.eventId);
    co_return;
  }
  const auto client = options_.session->apiClient();
  // Thrown directly, since no order is marked busy here and there is nothing to release.
  if (!client) throw PosStateError(QString::fromLatin1(kClientNotReady));
  std::exception_ptr failure;
  try {
    auto call = client->resolveWaiterCall(notice.waiterCallId);
    co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    std::optional<QString> scope;
    if (isUnauthorized(failure, &scope)) options_.session->handleUnauthorized(scope);
    raiseActionFailure(failure);
  }
  // Reached after the service accepted the call as resolved; a failure has been raised above and
  // leaves the notice open.
  markWaiterCallResolved(notice.waiterCallId);
  notifyOperationalRefresh(false);
}

// Fetches the order afresh and builds the review from it, not from the notice's payload. Nothing
// is decided here and the order is not marked busy. An incomplete reference raises an error
// instead of dismissing the notice, because the caller waits for a review.
QCoro::Task<PosItemBatchReview> PosRealtimeController::loadItemBatchReview(
    PosRealtimeNotice notice) {
  Self self(this);
  if (notice.orderId <= 0 || notice.batchNo.isEmpty())
    throw RealtimeActionFailure(QStringLiteral("BAD_REQUEST"),
                                QString::fromLatin1(kBatchReferenceIncomplete));
  const auto client = options_.session->apiClient();
  if (!client)
    throw RealtimeActionFailure(QStringLiteral("POS_SESSION_REQUIRED"),
                                QString::fromLatin1(kClientNotReady));
  std::exception_ptr failure;
  ordered_json order;
  try {
    auto fetching = client->getOrder(notice.orderId);
    order = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  // Raising needs no controller, so the failure is converted even when the controller is gone;
  // just the report to the session depends on self.
  if (failure) {
    std::optional<QString> scope;
    if (self && isUnauthorized(failure, &scope)) options_.session->handleUnauthorized(scope);
    raiseActionFailure(failure);
  }
  const PosItemBatchReviewResult result = posBuildItemBatchReview(order, notice);
  switch (result.kind) {
    case PosItemBatchReviewResult::Kind::found:
      co_return result.review;
    case PosItemBatchReviewResult::Kind::notFound:
      throw RealtimeActionFailure(QStringLiteral("ORDER_BATCH_NOT_FOUND"),
                                  QStringLiteral("This addition is no longer available"));
    case PosItemBatchReviewResult::Kind::decided:
      // Somebody else has decided the batch, so its notice is closed here before the caller is
      // told. Otherwise it would go on asking for a decision.
      if (self) markItemBatchNoticeResolved(notice.orderId, notice.batchNo);
      throw RealtimeActionFailure(QStringLiteral("ORDER_BATCH_ALREADY_DECIDED"),
                                  QStringLiteral("This addition has already been processed"));
    case PosItemBatchReviewResult::Kind::empty:
      break;
  }
  throw RealtimeActionFailure(QStringLiteral("ORDER_BATCH_EMPTY"),
                              QStringLiteral("No reviewable items were found for this addition"));
}

// --- Rebuilt notices

PosRealtimeEvent PosRealtimeController::rebuiltEvent(qint64 eventId, const char* eventType,
                                                     const ordered_json& createdAtSource,
                                                     std::initializer_list<const char*> keys,
                                                     ordered_json payload) const {
  PosRealtimeEvent event;
  event.eventId = eventId;
  event.eventType = QLatin1String(eventType);
  event.priority = QStringLiteral("high");
  event.requiresAck = false;
  std::optional<QDateTime> createdAt;
  // The first key that has text decides, even if that text is no valid time; later keys are then
  // not tried. With submitted_at empty and created_at filled, created_at is used. Without a usable
  // time the event is dated now.
  for (const char* key : keys) {
    const QString text = posRealtimeFirstText(createdAtSource, {key});
    if (text.isEmpty()) continue;
    createdAt = posParseIso8601(text);
    break;
  }
  event.createdAt = createdAt.value_or(options_.now());
  event.payload = std::make_shared<const ordered_json>(std::move(payload));
  return event;
}

// Pushes a fuller version of a notice that is already listed. The client is a copy held by the
// coroutine, so it outlasts the caller's. When the request cannot be fetched, the notice stays as
// it was.
QCoro::Task<> PosRealtimeController::enrichManualTransferNotice(PosApiClient client,
                                                                PosRealtimeEvent event,
                                                                PosRealtimeNotice notice,
                                                                qint64 generation) {
  Self self(this);
  if (notice.manualTransferRequestId <= 0) co_return;
  ordered_json request;
  try {
    auto fetching = client.getManualTransferRequest(notice.manualTransferRequestId);
    request = co_await fetching;
  } catch (const PosApiException&) {
    co_return;
  }
  if (!self || !self->alive(generation)) co_return;
  // Staff may have dismissed or resolved the notice during the fetch. Pushing it without this
  // check could bring it back.
  bool present = false;
  for (const PosRealtimeNotice& n : state_.notices) {
    if (!n.resolved && n.eventId == notice.eventId &&
        n.manualTransferRequestId == notice.manualTransferRequestId)
      present = true;
  }
  if (!present) co_return;
  PosRealtimeEvent enriched = event;
  // Fields of the fetched request win over those of the event, and fields that only the event has
  // are kept.
  enriched.payload = std::make_shared<const ordered_json>(overlaid(event.payloadObject(), request));
  pushNotice(posRealtimeNoticeFromEvent(enriched, currentLangCode()));
}

QCoro::Task<> PosRealtimeController::recoverPendingManualTransferNotices(PosApiClient client,
                                                                         qint64 generation) {
  Self self(this);
  ordered_json answer;
  try {
    auto listing = client.listManualTransferRequests();
    answer = co_await listing;
  } catch (const PosApiException&) {
    co_return;
  }
  if (!self || !self->alive(generation)) co_return;
  // The pointers refer into answer, which lives in this coroutine's frame, and the loop does not
  // wait, so they stay valid throughout.
  for (const ordered_json* request : objectsOf(memberOf(answer, "items"))) {
    const QString status = posRealtimeFirstText(*request, {"status"});
    const qint64 requestId = posRealtimeFirstInt(*request, {"id", "request_id"});
    if ((status != QLatin1String("proof_submitted") && status != QLatin1String("reviewing")) ||
        requestId < 1)
      continue;
    // The match is by request id and not by event id, so an open notice that came from a live
    // event also prevents a second one for the same request.
    bool open = false;
    for (const PosRealtimeNotice& n : state_.notices) {
      if (!n.resolved && n.manualTransferRequestId == requestId) open = true;
    }
    if (open) continue;
    // The negated request id serves as event id: request 42 gives -42 on each pass, which keeps it
    // apart from positive event ids and lets a later pass produce the same id again.
    const PosRealtimeEvent event = rebuiltEvent(-requestId, realtime_event::kTransferProofSubmitted,
                                                *request, {"submitted_at", "created_at"}, *request);
    const QString lang = currentLangCode();
    const PosRealtimeNotice notice = posRealtimeNoticeFromEvent(event, lang);
    // While events are being replayed the notice is added without a reminder of its own.
    if (pushNotice(notice) && !replaying_) scheduleNoticeReminder(notice.message, lang);
  }
}

// Works in three steps inside one try block. A service failure in step 1 or 2 skips step 3, which
// matters: a partly read list would make open batches look decided and close their notices.
QCoro::Task<> PosRealtimeController::recoverPendingItemBatchNotices(PosApiClient client,
                                                                    qint64 generation) {
  Self self(this);
  std::exception_ptr failure;
  try {
    // 1. The orders with batches waiting for a decision, page by page.
    QList<ordered_json> orders;
    QSet<qint64> seen;
    for (int page = 1;; ++page) {
      auto listing = client.listOrders(page, 100, QString(), QString(), 0, true);
      const ordered_json answer = co_await listing;
      // Checked after each wait, since the controller may be gone or its generation over; the pass
      // then stops without touching the list.
      if (!self || !self->alive(generation)) co_return;
      const QList<const ordered_json*> items = objectsOf(memberOf(answer, "items"));
      bool added = false;
      for (const ordered_json* order : items) {
        const qint64 id = posRealtimeFirstInt(*order, {"id", "order_id"});
        // An order can show up on two pages when the list shifts between requests, so repeats are
        // dropped. Rows without a usable id are kept, because they count towards the total, and
        // step 2 passes over them.
        if (seen.contains(id) && id > 0) continue;
        seen.insert(id);
        orders.append(*order);
        added = true;
      }
      const ordered_json& total = memberOf(answer, "total");
      // With a total of 230, pages of 100, 100 and 30 end the loop after the third. Without a
      // numeric total the size of the page stands in, so a first page without repeats is also the
      // last.
      const qint64 expected = total.is_number() ? posRealtimeNumber(answer, "total") : items.size();
      // A page that brings nothing new would be asked for again and again.
      if (orders.size() >= expected || items.isEmpty() || !added) break;
    }
    // 2. Each order's submitted batches become notices again.
    QSet<QString> pending;
    for (const ordered_json& listed : orders) {
      const qint64 orderId = posRealtimeFirstInt(listed, {"id", "order_id"});
      if (orderId <= 0) continue;
      auto fetching = client.getOrder(orderId);
      const ordered_json order = co_await fetching;
      if (!self || !self->alive(generation)) co_return;
      for (const ordered_json* batch : objectsOf(memberOf(order, "item_batches"))) {
        const QString batchNo = posRealtimeFirstText(*batch, {"batch_no"});
        if (posRealtimeFirstText(*batch, {"status"}) != QLatin1String("submitted") ||
            batchNo.isEmpty())
          continue;
        // The key joins order and batch number, as in 57:B2, because a batch number is matched
        // together with its order. Step 3 has to build it in the same form.
        pending.insert(QString::number(orderId) + QLatin1Char(':') + batchNo);
        // Later layers win: the order is the base, the batch's own fields go over it, and the
        // recovered facts over both. The order id is written last so that no layer can supply
        // another value.
        ordered_json payload =
            overlaid(overlaid(order, *batch), posRecoveredBatchFacts(order, batchNo));
        payload["order_id"] = orderId;
        const PosRealtimeEvent event =
            rebuiltEvent(posRebuiltBatchEventId(orderId, batchNo),
                         realtime_event::kItemBatchSubmitted, *batch, {"submitted_at"}, payload);
        const QString lang = currentLangCode();
        const PosRealtimeNotice notice = posRealtimeNoticeFromEvent(event, lang);
        if (pushNotice(notice) && !replaying_) scheduleNoticeReminder(notice.message, lang);
      }
    }
    // 3. A batch the service no longer holds open was decided elsewhere.
    const QList<PosRealtimeNotice> notices = state_.notices;
    for (const PosRealtimeNotice& n : notices) {
      if (!n.requiresItemBatchDecision()) continue;
      if (pending.contains(QString::number(n.orderId) + QLatin1Char(':') + n.batchNo)) continue;
      markItemBatchNoticeResolved(n.orderId, n.batchNo);
    }
  } catch (const PosApiException&) {
    failure = std::current_exception();
  }
  if (!failure || !self || !self->alive(generation)) co_return;
  // Other service failures end the pass silently; a 401 is passed to the session, provided the
  // controller is still alive in the same generation.
  std::optional<QString> scope;
  if (isUnauthorized(failure, &scope)) options_.session->handleUnauthorized(scope);
}

// Stricter than alive alone: the session must still be authenticated and the client still the
// current one, so an answer fetched under an earlier login is not applied to the present notices.
bool PosRealtimeController::isReconcileCurrent(const PosApiClient& client,
                                               qint64 generation) const {
  return alive(generation) && options_.session->state().phase == PosSessionPhase::authenticated &&
         isCurrentClient(client);
}

QCoro::Task<> PosRealtimeController::reconcileOrderAcceptanceNotices(PosApiClient client,
                                                                     qint64 generation) {
  Self self(this);
  // Self is tested first, because the call behind it needs a living controller. It is asked again
  // after each wait.
  const auto current = [&] { return self && self->isReconcileCurrent(client, generation); };
  if (!current()) co_return;
  // Order ids are collected once each before the first wait, so several notices of one order cost
  // one lookup and later changes to the list do not disturb the loops.
  QList<qint64> waiting;
  for (const PosRealtimeNotice& n : state_.notices) {
    if (n.orderId > 0 && (n.requiresOrderAcceptance() || n.requiresPaymentBeforeAcceptance()) &&
        !waiting.contains(n.orderId))
      waiting.append(n.orderId);
  }
  if (waiting.isEmpty()) co_return;
  ordered_json answer;
  try {
    auto listing = client.listOrders(1, 100, QStringLiteral("submitted"));
    answer = co_await listing;
  } catch (const PosApiException&) {
    co_return;
  }
  if (!current()) co_return;
  QHash<qint64, ordered_json> submitted;
  for (const ordered_json* order : objectsOf(memberOf(answer, "items"))) {
    const qint64 id = posRealtimeNumber(*order, "id");
    if (id >= 1) submitted.insert(id, *order);
  }
  // Orders still in the submitted list stay open and get a fresh print state. There is no wait in
  // this loop, so the check above still holds.
  for (qint64 orderId : waiting) {
    const auto found = submitted.constFind(orderId);
    if (found == submitted.constEnd()) continue;
    updateOrderConfirmationPrint(orderId, OrderConfirmationPrintSummary::fromJson(
                                              memberOf(*found, "order_confirmation_print")));
  }
  // Absence from the list is no proof of a decision, since one page of at most 100 orders was
  // asked for. Each missing order is therefore fetched by itself.
  for (qint64 orderId : waiting) {
    if (submitted.contains(orderId)) continue;
    bool gone = false;
    try {
      auto fetching = client.getOrder(orderId);
      const ordered_json order = co_await fetching;
      if (!current()) co_return;
      const QString status = posTrim(posRealtimeFirstText(order, {"status"}));
      // An order that reads submitted or pending still waits and keeps its notice; one that reads
      // accepted, for example, has its notice resolved.
      gone = status != QLatin1String("submitted") && status != QLatin1String("pending");
    } catch (const PosApiException& e) {
      if (!current()) co_return;
      // Only a definite "no such order" resolves; a lost answer leaves the notice.
      gone = e.statusCode() == 404 || e.code() == QLatin1String("NOT_FOUND");
    }
    // A failure on one order leaves its notice open and the loop carries on with the next.
    if (!gone) continue;
    markOrderNoticeResolved(orderId);
  }
}

}  // namespace pos
