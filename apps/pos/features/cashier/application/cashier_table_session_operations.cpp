// The controller's operations on table sessions and parties: moving a session, closing an
// empty one, and completing a paid order and closing its party.
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// Reads one string member of a service answer for comparison. A non-object answer, a missing key
// and a value of another type all give an empty string, so callers compare without checking first;
// " Already_Closed " comes back as "already_closed".
QString trimmedLower(const nlohmann::ordered_json& answer, const char* key) {
  if (!answer.is_object()) return {};
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return {};
  return posTrim(fromUtf8String(it->get_ref<const std::string&>())).toLower();
}

// The text a refused close shows; none for a 401.
std::optional<QString> closeFailureText(const QString& langCode,
                                        const std::exception_ptr& failure) {
  // Rethrowing is the way to get a typed error out of the stored pointer, so `failure` must not be
  // null here; tableCloseAnswered returns before this for a null one.
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    if (error.statusCode() == 401) return std::nullopt;
    // Either sign of a conflict is enough, the HTTP status or the service's own code. Other
    // service errors show the message they came with.
    if (error.statusCode() == 409 || error.code() == QLatin1String("CONFLICT"))
      return posT(langCode, "ticket.clear_conflict");
    return error.message();
  } catch (...) {
    // Not a service error (an answer that cannot be read, say): the generic failure text.
    return posT(langCode, "error.network");
  }
}

}  // namespace

// Compares exactly, so it relies on closePaidOrderParty having trimmed and lower-cased the reason.
// An unknown reason, or an empty one because the answer named none, ends in the general text.
QString CashierController::tableClearBlockMessage(const QString& langCode,
                                                  const QString& blockReason) {
  if (blockReason == QLatin1String("waiting_payment") ||
      blockReason == QLatin1String("bill_locked"))
    return posT(langCode, "ticket.complete_clear_blocked");
  if (blockReason == QLatin1String("pending_transfer_review"))
    return posT(langCode, "manual_transfer.title") + QStringLiteral(" · ") +
           posT(langCode, "manual_transfer.status_reviewing");
  if (blockReason == QLatin1String("refund_pending"))
    return posT(langCode, "refund.provider_pending");
  return posT(langCode, "ticket.complete_clear_other_blocked");
}

// The common ending of both close operations. True means the request succeeded and the build and
// identity taken before it are still current; nothing is published then, so `submitting` is still
// set and the caller has to end it. On false the caller must simply stop.
bool CashierController::tableCloseAnswered(qint64 generation, const PosSessionIdentity& identity,
                                           const std::exception_ptr& failure) {
  if (!failure) return isCurrentBuild(generation, identity);
  // A failure that arrives after the session changed must not overwrite the state of the new one,
  // so it is published only for the scope that sent the request.
  if (isCurrentBuild(generation, identity)) {
    const std::optional<QString> message = closeFailureText(state().langCode, failure);
    // `submitting` ends on every current failure, while an error text is added only if there is
    // one: a 401 brings none and is left to handleUnauthorized below.
    CashierStateChange change{.submitting = false};
    if (message) change.submitError = *message;
    publish(state().copyWith(change));
  }
  // A stale scope is ignored by the session, so the 401 always goes to it.
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    if (error.statusCode() == 401) handleUnauthorized(error);
  } catch (...) {
  }
  return false;
}

// --- Moving a session

QCoro::Task<std::optional<QString>> CashierController::moveTableSession(qint64 sessionId,
                                                                        qint64 targetTableId) {
  return runMoveTableSession(this, sessionId, targetTableId);
}

// Static with a QPointer because the controller may be destroyed while the call is suspended;
// `self` is tested again after the await. Nothing returned means the session was moved, and a
// string, even an empty one, means it was not.
QCoro::Task<std::optional<QString>> CashierController::runMoveTableSession(
    QPointer<CashierController> self, qint64 sessionId, qint64 targetTableId) {
  // The shared pointer keeps the client alive for the whole call, even if the controller goes or
  // changes its client meanwhile.
  const std::shared_ptr<const PosApiClient> client = self ? self->apiClient() : nullptr;
  if (!client) co_return QStringLiteral("POS client is not ready");
  try {
    co_await client->moveTableSession(sessionId, targetTableId);
  } catch (const PosApiException& error) {
    if (self && error.statusCode() == 401) self->handleUnauthorized(error);
    co_return error.message();
  } catch (...) {
    // Without a controller there is no language to translate into, so the text is empty, yet still
    // present and therefore still a failure.
    co_return self ? posT(self->state().langCode, "error.network") : QString();
  }
  // The move is already done here, so it is reported as a success even when the controller is gone
  // and nothing can be reloaded.
  if (self) co_await self->catalogRefresh().loadCatalog();
  co_return std::nullopt;
}

// --- Closing an empty session

QCoro::Task<> CashierController::closeEmptySelectedTableSession() {
  return runCloseEmptySession(this);
}

QCoro::Task<> CashierController::runCloseEmptySession(QPointer<CashierController> self) {
  if (!self) co_return;
  const std::shared_ptr<const PosApiClient> client = self->apiClient();
  const qint64 sessionId = self->state().selectedTableSessionId;
  // An id below 1 stands for no selected session. A missing client gives the same message, and no
  // request is sent in either case.
  if (!client || sessionId < 1) {
    self->publish(
        self->state().copyWith({.submitError = self->text("ticket.select_table_to_clear")}));
    co_return;
  }
  // Taken before the request, so that tableCloseAnswered can tell an answer for this build and
  // identity from a late one.
  const qint64 generation = self->buildGeneration();
  const PosSessionIdentity identity = self->currentSessionIdentity();
  self->publish(self->state().copyWith({.submitting = true, .submitError = QString()}));
  std::exception_ptr failure;
  try {
    co_await client->closeEmptyTableSession(sessionId);
  } catch (...) {
    failure = std::current_exception();
  }
  // `self` has to be tested first, since tableCloseAnswered is called through it.
  if (!self || !self->tableCloseAnswered(generation, identity, failure)) co_return;
  self->publish(self->state().copyWith(
      CashierMemberAndBillState::emptyTicketChange(self->text("ticket.no_table"), QString())));
  co_await self->catalogRefresh().loadCatalog();
}

// --- Closing a paid order's party

QCoro::Task<CashierPartyClose> CashierController::closePaidOrderParty(
    QPointer<CashierController> self, qint64 orderId, QString trigger) {
  const std::shared_ptr<const PosApiClient> client = self ? self->apiClient() : nullptr;
  if (!client) co_return CashierPartyClose{};
  // The order is read again to learn its party. Exceptions from this call and from the close below
  // are not caught here; both callers handle them, a 401 included.
  const nlohmann::ordered_json order = co_await client->getOrder(orderId);
  if (!self) co_return CashierPartyClose{};
  const auto party = order.find("table_session_party_id");
  qint64 partyId = party == order.end() ? 0 : integerValue(*party);
  // The order's own party has priority and the loaded ticket's is the fallback: with no usable id
  // in the answer and 42 in the state, party 42 is closed. Without either, no close is requested.
  if (partyId < 1) partyId = self->state().loadedTableSessionPartyId;
  if (partyId < 1) co_return CashierPartyClose{};
  const QString reason = trigger == QLatin1String("staff_confirmed")
                             ? QStringLiteral("pos_staff_complete_and_clear")
                             : QStringLiteral("pos_postpaid_checkout_auto_clear");
  const nlohmann::ordered_json answer =
      co_await client->completeAndCloseTableParty(partyId, reason, trigger);
  const auto closedFlag = answer.is_object() ? answer.find("party_closed") : answer.end();
  CashierPartyClose result;
  // A party that was closed earlier counts as closed, so repeating the operation succeeds.
  // Otherwise `party_closed` must be the boolean true; a 1 or "true" does not count.
  result.closed = (answer.is_object() && closedFlag != answer.end() && closedFlag->is_boolean() &&
                   closedFlag->get<bool>()) ||
                  trimmedLower(answer, "outcome") == QLatin1String("already_closed");
  result.blockReason = trimmedLower(answer, "block_reason");
  co_return result;
}

QCoro::Task<> CashierController::completeAndCloseLoadedOrderParty() {
  return runCompleteAndClose(this);
}

QCoro::Task<> CashierController::runCompleteAndClose(QPointer<CashierController> self) {
  if (!self) co_return;
  const qint64 orderId = self->state().appendOrderId;
  if (!self->apiClient() || orderId < 1) {
    self->publish(
        self->state().copyWith({.submitError = self->text("ticket.select_table_to_clear")}));
    co_return;
  }
  // Checked on the local state before any request, so a ticket that does not qualify never sets
  // `submitting`.
  if (!self->state().canCompleteAndClearLoadedOrder()) {
    self->publish(
        self->state().copyWith({.submitError = self->text("ticket.complete_clear_blocked")}));
    co_return;
  }
  const qint64 generation = self->buildGeneration();
  const PosSessionIdentity identity = self->currentSessionIdentity();
  self->publish(self->state().copyWith({.submitting = true, .submitError = QString()}));
  std::exception_ptr failure;
  CashierPartyClose result;
  try {
    const QString trigger = QStringLiteral("staff_confirmed");
    auto closing = closePaidOrderParty(self, orderId, trigger);
    result = co_await closing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->tableCloseAnswered(generation, identity, failure)) co_return;
  // A refusal is an ordinary answer and not an exception, so tableCloseAnswered let it pass;
  // `submitting` has to be ended here.
  if (!result.closed) {
    self->publish(self->state().copyWith(
        {.submitting = false,
         .submitError = tableClearBlockMessage(self->state().langCode, result.blockReason)}));
    co_return;
  }
  self->memberAndBill().clearTicketAfterSettlement(QString());
  // A recovery pending meanwhile keeps its ticket, but the close has ended.
  if (self->state().submitting) self->publish(self->state().copyWith({.submitting = false}));
  try {
    co_await self->catalogRefresh().refreshTables();
  } catch (...) {
    // The tables report their own failures through the state.
  }
}

QCoro::Task<bool> CashierController::completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) {
  return runCloseAfterSettlement(this, orderId);
}

// Reports through its result alone: a refused, failed or never attempted close is false, and no
// error text is published here. Only a 401 goes further, to the session handling.
QCoro::Task<bool> CashierController::runCloseAfterSettlement(QPointer<CashierController> self,
                                                             qint64 orderId) {
  if (!self || orderId < 1 || !self->apiClient()) co_return false;
  try {
    const QString trigger = QStringLiteral("postpaid_checkout");
    auto closing = closePaidOrderParty(self, orderId, trigger);
    const CashierPartyClose result = co_await closing;
    co_return result.closed;
  } catch (const PosApiException& error) {
    if (self && error.statusCode() == 401) self->handleUnauthorized(error);
  } catch (...) {
  }
  co_return false;
}

}  // namespace pos
