/*
 * Submits the cashier's ticket as a new order or as items appended to a loaded one, and keeps a
 * record on the terminal so that an unanswered request can be sent again unchanged. The public
 * methods capture the controller, build generation and identity in a SubmissionRun and hand over
 * to free coroutines, which ask run.current() after awaits before touching the controller.
 * runCreateOrderForSettlement checks and locks the ticket, runSubmissionSteps works from a
 * snapshot of it, and handleSubmissionFailure turns an exception into ticket state. The record is
 * written before the request leaves and is ended after success or a definite refusal. After a new
 * build, restoreOriginalSubmission brings ticket and key back from the record, and the recovery
 * standing decides whether it may be resent or set aside by a manager.
 */
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"

#include <QDateTime>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_refusals.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// A submission goes on after an await only while its controller and build are the ones it
// began under.
struct SubmissionRun {
  // QPointer becomes null when the controller is destroyed, and current() tests it first. Code
  // that resumes after an await must therefore ask current() before it dereferences self, and take
  // its raw controller pointer from here again.
  QPointer<CashierController> self;
  qint64 generation = 0;
  PosSessionIdentity identity;
  bool current() const { return self && self->isCurrentBuild(generation, identity); }
};

// Sealing, the vault's read-back, the database or the envelope's size failed before anything
// was sent.
class LocalSubmissionStoreFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "Submission not saved on this terminal"; }
};

// What the failure handler must know of a submission that got part of the way.
struct SubmissionProgress {
  // runSubmissionSteps fills these in as it advances. When it throws, an empty scope or owner or a
  // null store tells the handler that the failure came before that step.
  QString scope;
  QString owner;
  QString requestScope;
  bool sent = false;  // the request went out under the attempt's key
  bool created = false;
  std::shared_ptr<SubmissionRecoveryStore> store;
};

// A member coupon is not counted here, since it is redeemed in a step of its own. The result
// decides whether a new order needs a valid preview and whether a refused coupon's message must
// also mention the benefits left out.
bool hasManualBenefitIntents(const CashierState& state) {
  return state.lineDiscountMinor() > 0 || state.giftMinor() > 0 || state.billAdjustmentMinor > 0;
}

// A missing or non-text mode becomes an empty string, which equals neither "append" nor "create",
// so a payload without a usable mode fails the target checks.
QString modeOf(const Json& payload) {
  const Json* mode = CashierJson::field(payload, "mode");
  return mode && mode->is_string() ? fromUtf8String(mode->get_ref<const std::string&>())
                                   : QString();
}

// 0 stands for a missing or non-integer id. Append mode requires an order id of at least 1, so 0
// cannot match an append target.
qint64 orderIdOf(const Json& payload) {
  const Json* id = CashierJson::field(payload, "order_id");
  return id && id->is_number_integer() ? id->get<qint64>() : 0;
}

// Keeps absence apart from zero: a missing key gives no value, while a stored 0 comes back as 0
// and is passed on in the order target.
std::optional<qint64> optionalId(const Json& body, const char* key) {
  const Json* value = CashierJson::field(body, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<qint64>();
}

// The target is rebuilt from the recorded body and not from the ticket, so a resend carries the
// table, member and promotion the request first went out with, even if the ticket's own state
// differs by then.
PosOrderTarget orderTargetOf(const Json& body) {
  PosOrderTarget target;
  target.orderType = CashierJson::text(body, "order_type");
  target.langCode = CashierJson::text(body, "lang_code");
  target.membershipId = optionalId(body, "membership_id");
  target.promotionCode = CashierJson::optionalText(body, "promotion_code");
  target.tableId = optionalId(body, "table_id");
  target.tableSessionId = optionalId(body, "table_session_id");
  target.tableSessionPartyId = optionalId(body, "table_session_party_id");
  target.guestCount = optionalId(body, "guest_count");
  return target;
}

// The body's items, each copied into a fresh map.
Json submissionItems(const Json& body) {
  Json items = Json::array();
  const Json* listed = CashierJson::field(body, "items");
  // An entry that is not an object becomes an empty object instead of being dropped, so the count
  // and the positions of the items stay those of the body.
  if (listed && listed->is_array())
    for (const Json& item : *listed) items.push_back(item.is_object() ? item : Json::object());
  return items;
}

// These codes mean the loaded order no longer accepts the append as it was built. They lead to a
// fresh read of that order whatever the HTTP status is, while other codes do so just for a
// definite 409.
bool isAppendConflictCode(const QString& code) {
  return code == QLatin1String("ORDER_APPEND_NOT_ALLOWED") ||
         code == QLatin1String("ORDER_APPEND_TARGET_CHANGED") ||
         code == QLatin1String("ORDER_PRICE_LOCKED") || code == QLatin1String("ORDER_NOT_EDITABLE");
}

// A refusal the service will not change its mind about, so nothing was made under the key.
// Everything else (a bare conflict among them) leaves the outcome unknown.
bool submissionRefusedForGood(const PosApiException& error) {
  return posRefusedForGood(error.statusCode(), error.code(), kCashierSubmissionRefusals);
}

QString cannotRestoreText(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The original request cannot be safely restored. Keep this ticket and "
                     "confirm the original order before continuing."),
      QStringLiteral("La solicitud original no se puede restaurar con seguridad. Conserve este "
                     "ticket y confirme el pedido original antes de continuar."),
      QStringLiteral("无法安全恢复原始请求。请保留此小票，并在继续之前确认原始订单。"),
      {.zhTW = QStringLiteral("無法安全恢復原始請求。請保留此小票，並在繼續之前確認原始訂單。")});
}

QString benefitsLeftUnappliedText(const QString& langCode) {
  return posAdhocTextForLang(langCode,
                             QStringLiteral("The ticket's gifts and discounts were not applied."),
                             QStringLiteral("Los regalos y descuentos del ticket no se aplicaron."),
                             QStringLiteral("小票上的赠送和折扣未被应用。"),
                             {.zhTW = QStringLiteral("小票上的贈送和折扣未被套用。")});
}

// The record stays on the terminal under its abandoned key; the order may still exist.
QString abandonedNotice(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The unconfirmed submission was set aside. Check the orders page for the "
                     "original order before creating it again."),
      QStringLiteral("El envío sin confirmar se apartó. Revise la página de pedidos por si el "
                     "pedido original ya existe antes de crearlo de nuevo."),
      QStringLiteral("未确认的提交已被搁置。请先在订单页面确认原始订单是否已存在，再重新下单。"),
      {.zhTW = QStringLiteral(
           "未確認的提交已被擱置。請先在訂單頁面確認原始訂單是否已存在，再重新下單。")});
}

// Runs as the attempt's prepare step, before the send. A failure of the store, whatever its type,
// is turned into LocalSubmissionStoreFailure, and a run that is no longer current throws as well;
// either exception keeps the request from going out.
QCoro::Task<> prepareRecord(SubmissionRun run, std::shared_ptr<SubmissionRecoveryStore> store,
                            Json draft, QString key, QString requestScope, QString owner, Json body,
                            QString scope) {
  bool failed = false;
  try {
    QCoro::Task<SubmissionRecoveryIntent> preparing =
        store->prepare(std::move(draft), key, requestScope, owner, std::move(body), scope);
    co_await preparing;
  } catch (...) {
    failed = true;
  }
  if (failed) throw LocalSubmissionStoreFailure();
  if (!run.current()) throw PosStateError(QStringLiteral("Original submission session changed"));
}

// The record is resealed with the reason before a create goes out with it, so a resend after
// a lost answer, also after a restart, is the very request the service may have acted on.
QCoro::Task<Json> postCreate(std::shared_ptr<const PosApiClient> client, std::shared_ptr<Json> body,
                             QString key, std::optional<QString> reason, SubmissionRun run,
                             std::shared_ptr<SubmissionProgress> progress) {
  // True just when a new reason has to enter the body. A first send without a reason skips this,
  // and so does a recovered create whose body already holds the same reason, so the stored record
  // is not rewritten for nothing.
  if (reason && !reason->isEmpty() &&
      CashierJson::optionalText(*body, "capacity_override_reason") != *reason) {
    Json revised = *body;
    revised["capacity_override_reason"] = toUtf8String(*reason);
    bool failed = false;
    try {
      QCoro::Task<> revising = progress->store->revise(progress->scope, progress->owner, key,
                                                       progress->requestScope, revised);
      co_await revising;
    } catch (...) {
      failed = true;
    }
    if (failed) throw LocalSubmissionStoreFailure();
    if (!run.current()) throw PosStateError(QStringLiteral("Original submission session changed"));
    // The stored record is changed first, then the attempt, then the body shared by the resends.
    // If sealing fails, the two in memory still hold the earlier body, which is the one on record.
    run.self->submission().attempt().reviseBody(key, revised);
    *body = std::move(revised);
  }
  const PosOrderTarget target = orderTargetOf(*body);
  const Json items = submissionItems(*body);
  // Set before the call, so that a failure of the request itself counts as one after sending. The
  // handler uses this to tell a refusal of the order from a failure in the steps before it.
  progress->sent = true;
  QCoro::Task<Json> sending = client->createOrder(target, items, reason, key);
  Json answer = co_await sending;
  co_return answer;
}

// The attempt may call this twice for one submission. The reason lives in shared memory outside
// the call: if the cashier gave one and the answer was then lost, the second call starts with that
// reason and does not ask again.
QCoro::Task<Json> sendCreate(std::shared_ptr<const PosApiClient> client, std::shared_ptr<Json> body,
                             QString key, std::shared_ptr<std::optional<QString>> overrideReason,
                             SubmissionRun run, std::shared_ptr<SubmissionProgress> progress,
                             OrderCapacityConfirm confirm) {
  OrderCapacitySend sender = [client, body, key, run, progress](std::optional<QString> reason) {
    return postCreate(client, body, key, std::move(reason), run, progress);
  };
  std::function<bool()> isCurrent = [run] { return run.current(); };
  std::function<void(QString)> keep = [overrideReason](QString reason) {
    *overrideReason = std::move(reason);
  };
  std::optional<QString> given = *overrideReason;
  QCoro::Task<Json> sending = submitWithOrderCapacityConfirmation(
      given, std::move(isCurrent), std::move(keep), std::move(confirm), std::move(sender));
  Json answer = co_await sending;
  co_return answer;
}

// Deletes the record of the submission (and its vault keys); the attempt is cleared unless
// `keepAttempt`.
QCoro::Task<> completeOriginal(SubmissionRun run, std::shared_ptr<SubmissionProgress> progress,
                               QString key, bool keepAttempt = false) {
  QCoro::Task<> completing =
      progress->store->complete(progress->scope, progress->owner, key, progress->requestScope);
  co_await completing;
  // Clearing the attempt means the next submission gets a new key even when its body is identical.
  // The run is checked first because the controller may have gone while the record was being
  // deleted.
  if (!keepAttempt && run.current()) run.self->submission().attempt().complete();
}

// The ticket state change of a failure that leaves the ticket awaiting recovery.
void publishRecoveryNotice(CashierController& controller) {
  const CashierState& state = controller.state();
  controller.publish(
      state.copyWith({.submitting = false,
                      .submissionRecoveryPending = true,
                      .submitError = CashierOrderSubmissionState::recoveryNotice(state.langCode)}));
}

// Yields the order on success. An empty result means the run is over or the outcome is already
// published on the ticket; other failures leave as exceptions for handleSubmissionFailure. Steps
// that depend on what the cashier entered read `snapshot`, since the live state can change during
// an await.
QCoro::Task<std::optional<Json>> runSubmissionSteps(SubmissionRun run,
                                                    std::shared_ptr<const PosApiClient> client,
                                                    CashierState snapshot, qint64 restaurantId,
                                                    std::shared_ptr<SubmissionProgress> progress,
                                                    CashierBenefitApproval approval,
                                                    OrderCapacityConfirm confirm) {
  CashierController* controller = run.self;
  const bool awaiting = snapshot.submissionRecoveryPending;
  progress->scope = submissionRecoveryScope(*client, restaurantId);
  progress->requestScope = client->requestSessionScope();
  const bool append = snapshot.appendModeActive && snapshot.appendOrderId >= 1;
  const QString mode = append ? QStringLiteral("append") : QStringLiteral("create");

  std::optional<Json> body;
  // A ticket awaiting recovery must still be the one its held key was issued for. For example, a
  // ticket that now appends to order 18 while the held body names order 17 is refused here, before
  // the owner is resolved.
  bool refused = awaiting && !controller->submission().attempt().matchesRecoveryTarget(
                                 mode, snapshot.appendOrderId, progress->scope);
  if (!refused) {
    SubmissionRecoveryOwnerResolver resolver = controller->ownerResolver();
    QCoro::Task<QString> resolving = resolver(client, restaurantId);
    progress->owner = co_await resolving;
    if (!run.current()) co_return std::nullopt;
    controller = run.self;
    if (awaiting) {
      // recoveryPayload gives nothing when the signed-in owner differs from the one the key was
      // issued for, so another cashier cannot resend the request. Mode and order id are compared
      // again because the owner lookup was an await.
      body = controller->submission().attempt().recoveryPayload(progress->owner);
      refused =
          !body || modeOf(*body) != mode || (append && orderIdOf(*body) != snapshot.appendOrderId);
    }
  }
  if (refused) {
    // Not this cashier's to resend, or no longer matching its ticket: only a manager ends it.
    controller->submission().markUnresolved();
    controller->publish(controller->state().copyWith(
        {.submitting = false, .submitError = cannotRestoreText(snapshot.langCode)}));
    co_return std::nullopt;
  }

  // A new submission for a table party is checked against the service's current tables. A
  // recovered one skips this: the service may already have acted on it, so it has to go out as
  // recorded even if the party has been closed since.
  if (!awaiting && snapshot.selectedTableSessionPartyId > 0) {
    QCoro::Task<Json> reading = client->listTables(restaurantId);
    const Json tables = co_await reading;
    if (!run.current()) co_return std::nullopt;
    controller = run.self;
    const CashierState& now = controller->state();
    // Two things may have changed during the read: the selection on this ticket and the party at
    // the service. Either one stops the submission before a record is written or a request is
    // sent.
    if (now.selectedTableId != snapshot.selectedTableId ||
        now.selectedTableSessionId != snapshot.selectedTableSessionId ||
        now.selectedTableSessionPartyId != snapshot.selectedTableSessionPartyId ||
        !tablePartyIsOpen(tables, snapshot.selectedTableSessionPartyId,
                          snapshot.selectedTableSessionId, snapshot.selectedTableId)) {
      controller->publish(
          now.copyWith({.submitting = false,
                        .submitError = controller->text("ticket.append_context_unavailable")}));
      co_return std::nullopt;
    }
  }

  // A recovered submission already has its body and keeps it, because execute compares texts and a
  // rebuilt body that differed would get a new key. Otherwise the body comes from the snapshot, so
  // edits made during the awaits above do not enter it.
  if (!body)
    body = append ? orderSubmissionAppendBody(snapshot) : orderSubmissionCreateBody(snapshot);
  try {
    progress->store = controller->submissionRecoveryStore();
  } catch (...) {
    throw LocalSubmissionStoreFailure();
  }
  // The lambda holds copies of the draft, body and scopes, so what is recorded does not depend on
  // later changes to the ticket. The draft restores the ticket after a restart; the body is what a
  // resend sends.
  CashierOrderSubmissionAttempt::Prepare prepare =
      [run, store = progress->store, draft = encodeSubmissionDraft(snapshot),
       requestScope = progress->requestScope, owner = progress->owner, body = *body,
       scope = progress->scope](QString key) {
        return prepareRecord(run, store, draft, std::move(key), requestScope, owner, body, scope);
      };

  if (append) {
    const qint64 orderId = orderIdOf(*body);
    const QString reason = CashierJson::text(*body, "reason");
    // The closure may be called twice with the same key, so it owns its items and reason. The
    // order id comes from the body, not the ticket, which keeps a recovered append on its original
    // order.
    CashierOrderSubmissionAttempt::Send send = [client, orderId, reason, progress,
                                                items = submissionItems(*body)](QString key) {
      progress->sent = true;
      return client->addOrderItems(orderId, items, reason, key);
    };
    QCoro::Task<Json> executing = controller->submission().attempt().execute(
        progress->owner, *body, std::move(prepare), progress->scope, std::move(send));
    const Json answer = co_await executing;
    if (!run.current()) co_return std::nullopt;
    // The key is read before completeOriginal clears the attempt, since the record is deleted by
    // that key.
    const QString key = run.self->submission().attempt().originalKey();
    QCoro::Task<> completing = completeOriginal(run, progress, key);
    co_await completing;
    if (!run.current()) co_return std::nullopt;
    run.self->publish(run.self->state().copyWith(
        {.submitting = false, .submissionRecoveryPending = false, .appendModeActive = false}));
    co_return answer;
  }

  // A recovered create carries the reason it was first sent with.
  auto overrideReason = std::make_shared<std::optional<QString>>(
      CashierJson::optionalText(*body, "capacity_override_reason"));
  // A copy that resends share. postCreate writes an override reason into it, so a second call
  // after a lost answer sends the revised body, while `body` remains the text execute compares.
  auto sentBody = std::make_shared<Json>(*body);
  CashierOrderSubmissionAttempt::Send send = [client, sentBody, overrideReason, run, progress,
                                              confirm](QString key) {
    return sendCreate(client, sentBody, std::move(key), overrideReason, run, progress, confirm);
  };
  QCoro::Task<Json> executing = controller->submission().attempt().execute(
      progress->owner, *body, std::move(prepare), progress->scope, std::move(send));
  const Json created = co_await executing;
  // Set before the run is checked or another step can throw. From here on a refusal concerns a
  // coupon, a benefit or a read, and must not end the record as if the order itself had been
  // refused.
  progress->created = true;
  if (!run.current()) co_return std::nullopt;
  controller = run.self;
  // The order exists, but coupon, benefits and the final read are still to come. With the ticket
  // marked as pending now, a failure in between keeps it locked, and the next submission goes
  // through the steps again under the same keys.
  controller->publish(controller->state().copyWith({.submissionRecoveryPending = true}));
  const QString key = controller->submission().attempt().originalKey();
  const qint64 orderId = CashierJson::integer(created, "id");
  Json order = created;

  if (snapshot.memberCouponId > 0 && orderId > 0) {
    std::optional<QString> couponRefusal;
    try {
      // The coupon's key is derived from the order's: coupon 42 uses the order key followed by
      // "-coupon-42". A repeated submission therefore redeems under the same key as the first
      // time.
      QCoro::Task<Json> redeeming = client->redeemMemberCoupon(
          snapshot.memberCouponId,
          key + QStringLiteral("-coupon-") + QString::number(snapshot.memberCouponId), orderId);
      co_await redeeming;
    } catch (const PosApiException& error) {
      const int status = error.statusCode();
      // A 401 or an unclear outcome goes to the failure handler and leaves the ticket pending. A
      // definite refusal is just noted here, because the order stands without the coupon and the
      // awaits that follow cannot run inside the handler.
      if (status == 401 || !submissionRefusedForGood(error)) throw;
      couponRefusal = error.message();
    }
    if (!run.current()) co_return std::nullopt;
    // Read again after the coupon step, also after a refusal, so that what follows works with the
    // order as the service now holds it.
    QCoro::Task<Json> reading = client->getOrder(orderId);
    order = co_await reading;
    if (!run.current()) co_return std::nullopt;
    // After a refused coupon the submission ends with the created order loaded into the ticket.
    // Gifts and discounts are not tried, and the message says so when the ticket had some. The
    // record goes first, since the create itself is settled and must not be sent again.
    if (couponRefusal) {
      const QString label = posDisplayOrderLabel(created);
      QCoro::Task<> completing = completeOriginal(run, progress, key);
      co_await completing;
      if (!run.current()) co_return std::nullopt;
      controller = run.self;
      controller->memberAndBill().applyLoadedOrderSnapshot(order, label);
      QString message =
          posT(snapshot.langCode, "member.coupon_apply_failed", {{"reason", *couponRefusal}});
      if (hasManualBenefitIntents(snapshot))
        message += QLatin1Char(' ') + benefitsLeftUnappliedText(snapshot.langCode);
      controller->publish(controller->state().copyWith(
          {.submitting = false, .submissionRecoveryPending = false, .submitError = message}));
      co_return std::nullopt;
    }
  }

  // Lines whose benefit found no new order item: named to the cashier, never guessed.
  QStringList unmatchedBenefits;
  // Without a benefit part both steps are skipped. Gifts go before discounts, and both get the
  // same order snapshot and base key.
  if (CashierBenefitSubmissionState* benefits =
          controller->benefitParts().benefitSubmission.get()) {
    CashierBenefitSubmission submission;
    submission.client = client;
    submission.orderId = orderId;
    submission.order = std::make_shared<const Json>(order);
    submission.baseKey = key;
    submission.approval = approval;
    QCoro::Task<QStringList> gifts = benefits->applyGiftLines(submission);
    unmatchedBenefits = co_await gifts;
    if (!run.current()) co_return std::nullopt;
    // Taken again from the controller because the part may have been removed while the gifts were
    // being applied; in that case the discounts are skipped.
    benefits = run.self->benefitParts().benefitSubmission.get();
    if (benefits) {
      QCoro::Task<QStringList> discounts = benefits->applyDiscounts(submission);
      unmatchedBenefits += co_await discounts;
      if (!run.current()) co_return std::nullopt;
    }
  }
  // Gives the caller the order with its benefits applied. When the answer to the create had no id,
  // orderId is 0 and the create's own answer is returned instead.
  if (orderId > 0) {
    QCoro::Task<Json> reading = client->getOrder(orderId);
    order = co_await reading;
    if (!run.current()) co_return std::nullopt;
  }
  // The record is deleted after the last step that can fail at the service. If the terminal stops
  // before this point, the record is still there and the ticket can be restored.
  QCoro::Task<> completing = completeOriginal(run, progress, key);
  co_await completing;
  if (!run.current()) co_return std::nullopt;
  if (unmatchedBenefits.isEmpty())
    run.self->publish(
        run.self->state().copyWith({.submitting = false, .submissionRecoveryPending = false}));
  else
    run.self->publish(run.self->state().copyWith(
        {.submitting = false,
         .submissionRecoveryPending = false,
         .submitError = cashierUnmatchedBenefitsText(snapshot.langCode, unmatchedBenefits)}));
  co_return order;
}

// True when the record went and the run is still current; a failing completion leaves the
// ticket awaiting recovery.
QCoro::Task<bool> completeKeepingAttempt(SubmissionRun run,
                                         std::shared_ptr<SubmissionProgress> progress,
                                         QString key) {
  bool done = true;
  try {
    QCoro::Task<> completing = completeOriginal(run, progress, key, true);
    co_await completing;
  } catch (...) {
    done = false;
  }
  if (!run.current()) co_return false;
  if (!done) publishRecoveryNotice(*run.self);
  co_return done;
}

// A definite refusal ends the submission: its record is set aside as refused (kept, with the
// refusal, the cashier and the time) and the attempt keeps its key for an unchanged resubmit.
// True when the record went and the run is still current; a failure leaves the ticket awaiting
// recovery.
QCoro::Task<bool> refuseKeepingAttempt(SubmissionRun run,
                                       std::shared_ptr<SubmissionProgress> progress, QString key,
                                       SubmissionRecoveryRefusal refusal) {
  bool done = true;
  try {
    // The refusal goes to the store with the record's scope, owner and key. As no attempt is
    // cleared here, sending the unchanged ticket again finds equal text in execute and reuses the
    // key.
    QCoro::Task<> refusing = progress->store->refuse(progress->scope, progress->owner, key,
                                                     progress->requestScope, std::move(refusal));
    co_await refusing;
  } catch (...) {
    done = false;
  }
  if (!run.current()) co_return false;
  if (!done) publishRecoveryNotice(*run.self);
  co_return done;
}

// Sorts the exception into a kind first and acts on it afterwards, because the cases need
// co_await, which a catch block does not allow. A run that is no longer current changes nothing,
// as the ticket now belongs to another build. In the other cases the ticket is unlocked by
// publishing submitting as false.
QCoro::Task<> handleSubmissionFailure(SubmissionRun run, std::exception_ptr failure,
                                      CashierState snapshot,
                                      std::shared_ptr<SubmissionProgress> progress) {
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  const QString key = controller->submission().attempt().originalKey();
  const bool hasKey = !key.isEmpty();
  const bool awaiting = snapshot.submissionRecoveryPending;
  const bool append = snapshot.appendModeActive && snapshot.appendOrderId >= 1;
  // Only an answer to the request itself, before an order exists, may end it: the service
  // keeps no refusal, so nothing was made under the key, also after earlier lost answers.
  const bool mayEnd = !progress->created && progress->sent && !progress->scope.isEmpty() &&
                      hasKey && progress->store && !progress->owner.isEmpty();
  enum class Kind { capacityDeclined, approvalDeclined, local, api, other } kind = Kind::other;
  std::optional<PosApiException> apiError;
  try {
    std::rethrow_exception(failure);
  } catch (const OrderCapacityConfirmationCancelled&) {
    kind = Kind::capacityDeclined;
  } catch (const CashierBenefitApprovalCancelled&) {
    kind = Kind::approvalDeclined;
  } catch (const LocalSubmissionStoreFailure&) {
    kind = Kind::local;
  } catch (const PosApiException& error) {
    kind = Kind::api;
    apiError = error;
  } catch (...) {
    kind = Kind::other;
  }

  switch (kind) {
    case Kind::capacityDeclined: {
      // The service held the order back, so nothing was made under the key.
      bool ended = false;
      // The attempt keeps its key although the record goes, so submitting the same ticket again
      // later uses the same key. Going back is the cashier's choice, so the error text is cleared
      // rather than set.
      if (mayEnd) {
        QCoro::Task<bool> completing = completeKeepingAttempt(run, progress, key);
        if (!co_await completing) co_return;
        ended = true;
      }
      const CashierState& state = run.self->state();
      run.self->publish(
          state.copyWith({.submitting = false,
                          .submissionRecoveryPending = !ended && state.submissionRecoveryPending,
                          .submitError = QString()}));
      co_return;
    }
    // The approval is asked for by the benefit steps, after the order was created.
    // submissionRecoveryPending is left as it is, so the ticket stays pending and the next
    // submission goes on under the same key.
    case Kind::approvalDeclined:
      controller->publish(controller->state().copyWith(
          {.submitting = false,
           .submitError = posApiErrorText(snapshot.langCode,
                                          QStringLiteral("APPROVAL_TOKEN_REQUIRED"), QString())}));
      co_return;
    case Kind::local: {
      // Pending only when a record of this very key is on the terminal.
      bool recorded = false;
      // A store failure can come before or after the record was written, so the store is asked
      // which key it holds. A record under another key, or a failed read, does not make this
      // ticket pending by itself; an earlier pending mark is kept.
      if (progress->store && hasKey && !progress->scope.isEmpty()) {
        try {
          QCoro::Task<std::optional<QString>> reading =
              progress->store->recordCommandKey(progress->scope);
          const std::optional<QString> stored = co_await reading;
          recorded = stored && *stored == key;
        } catch (...) {
          recorded = false;
        }
        if (!run.current()) co_return;
      }
      CashierController* now = run.self;
      const CashierState& state = now->state();
      now->publish(state.copyWith(
          {.submitting = false,
           .submissionRecoveryPending = state.submissionRecoveryPending || recorded,
           .submitError = CashierOrderSubmissionState::localFailureNotice(state.langCode)}));
      co_return;
    }
    case Kind::api: {
      // An expired sign-in says nothing about the order, so neither the record nor the pending
      // mark is touched before the session is handed to handleUnauthorized.
      if (apiError->statusCode() == 401) {
        controller->publish(controller->state().copyWith({.submitting = false}));
        controller->handleUnauthorized(*apiError);
        co_return;
      }
      // Definite means the service will not accept this request later either. Just then, and when
      // mayEnd holds, the record is set aside; other API failures keep it for a resend.
      const bool definite = submissionRefusedForGood(*apiError);
      bool ended = false;
      if (mayEnd && definite) {
        SubmissionRecoveryRefusal refusal{apiError->statusCode(), apiError->code(),
                                          controller->session()->state().staffNo,
                                          QDateTime::currentDateTimeUtc()};
        QCoro::Task<bool> refusing = refuseKeepingAttempt(run, progress, key, std::move(refusal));
        if (!co_await refusing) co_return;
        ended = true;
      }
      CashierController* now = run.self;
      // A 500 with a key held gives pending, since the order may exist. A definite refusal whose
      // record was set aside does not. A definite refusal in a step after the create keeps the
      // mark, because `ended` is false and the state was already pending.
      const bool pending =
          !ended && (now->state().submissionRecoveryPending || (!definite && hasKey));
      // A resend of the original that again did not end it: a manager may set it aside.
      if (pending && awaiting && !definite) now->submission().markUnresolved();
      QString message = posApiErrorText(snapshot.langCode, apiError->code(), apiError->message());
      // The loaded order changed under the append, so it is read again while the ticket is still
      // locked and the message names the change instead of the service's text. `now` must be taken
      // again after that await.
      if (append &&
          (isAppendConflictCode(apiError->code()) || (definite && apiError->statusCode() == 409))) {
        QCoro::Task<> refreshing = now->continuation().refreshAppendFactsAfterConflict();
        co_await refreshing;
        if (!run.current()) co_return;
        now = run.self;
        message = now->text("ticket.append_target_changed");
      }
      now->publish(now->state().copyWith(
          {.submitting = false, .submissionRecoveryPending = pending, .submitError = message}));
      co_return;
    }
    case Kind::other: {
      // A failure of unknown kind during a resend counts as unresolved, which opens the way for a
      // manager to set the submission aside.
      if (awaiting) controller->submission().markUnresolved();
      const CashierState& state = controller->state();
      // A ticket on a table party gets the text about needing a connection for the same table; the
      // rest get the general network text.
      const char* text = snapshot.selectedTableSessionPartyId > 0 ? "ticket.new_same_table_online"
                                                                  : "error.network";
      controller->publish(
          state.copyWith({.submitting = false,
                          .submissionRecoveryPending = state.submissionRecoveryPending || hasKey,
                          .submitError = controller->text(text)}));
      co_return;
    }
  }
}

// Checks the ticket, locks it and runs the steps, then sends a failure to the handler. Callers get
// an empty result for a refusal as well as for a failure, and read the reason, where one is shown,
// from the ticket's submitError.
QCoro::Task<std::optional<Json>> runCreateOrderForSettlement(SubmissionRun run,
                                                             CashierBenefitApproval approval,
                                                             OrderCapacityConfirm confirm) {
  if (!run.current()) co_return std::nullopt;
  CashierController* controller = run.self;
  const CashierState& state = controller->state();
  const bool demo = controller->sessionPhase() == PosSessionPhase::demo;
  const bool awaiting = state.submissionRecoveryPending;
  // A new order with manual discounts or gifts needs a valid preview of its totals. Recovery, a
  // loaded order and demo mode are exempt. This returns without a message, like the check for a
  // client and canSubmit below.
  if (state.appendOrderId < 1 && !awaiting && hasManualBenefitIntents(state) &&
      !state.validNewOrderPreview() && !demo)
    co_return std::nullopt;
  const std::shared_ptr<const PosApiClient> client = controller->apiClient();
  if (!client || !state.canSubmit()) co_return std::nullopt;
  if (!awaiting && state.needsTable()) {
    controller->publish(
        state.copyWith({.submitError = controller->text("ticket.table_required_banner")}));
    co_return std::nullopt;
  }
  // Lines are checked before anything is locked or sent. The first one without a menu, category or
  // item id of at least 1 is named in the message and stops the whole submission.
  for (const TicketLine& line : state.pendingLines()) {
    if (line.menuId >= 1 && line.categoryId >= 1 && line.menuItemId >= 1) continue;
    controller->publish(
        state.copyWith({.submitError = QStringLiteral("「") + line.name +
                                       QStringLiteral("」缺少菜单投放信息，无法提交点餐")}));
    co_return std::nullopt;
  }
  // A loading order must not replace the ticket's content while that ticket is being submitted, so
  // the load is cancelled before the snapshot is taken.
  controller->memberAndBill().cancelOrderLoad();
  // A new submission starts with its first resend still to come.
  if (!awaiting)
    controller->submission().setRecoveryStanding(
        CashierOrderSubmissionState::RecoveryStanding::resendable);
  controller->publish(controller->state().copyWith(
      {.submitting = true, .lastOrderNo = QString(), .submitError = QString()}));
  // Taken after the publish, so the snapshot already has submitting set and the old error cleared.
  // It is a copy, and the steps, the sealed draft and the failure handler share this one view of
  // the ticket.
  const CashierState snapshot = controller->state();
  const qint64 restaurantId = controller->session()->state().restaurantId;
  auto progress = std::make_shared<SubmissionProgress>();

  // The exception is carried out of the catch block because handling it needs co_await.
  std::exception_ptr failure;
  std::optional<Json> result;
  try {
    QCoro::Task<std::optional<Json>> steps = runSubmissionSteps(
        run, client, snapshot, restaurantId, progress, std::move(approval), std::move(confirm));
    result = co_await steps;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return result;
  try {
    QCoro::Task<> handling = handleSubmissionFailure(run, failure, snapshot, progress);
    co_await handling;
  } catch (...) {
    // The handler reports through the state; a failure of its own must not escape.
    if (run.current()) run.self->publish(run.self->state().copyWith({.submitting = false}));
  }
  co_return std::nullopt;
}

QCoro::Task<> runSubmitOrder(SubmissionRun run, CashierBenefitApproval approval,
                             OrderCapacityConfirm confirm) {
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  if (controller->sessionPhase() == PosSessionPhase::demo) {
    // The last five digits of the clock in milliseconds, without padding: 1700000012345 gives
    // DEMO-12345, and 1700000000042 gives DEMO-42. No request is made in demo mode.
    const qint64 suffix = QDateTime::currentMSecsSinceEpoch() % 100000;
    controller->memberAndBill().clearTicketAfterSettlement(QStringLiteral("DEMO-") +
                                                           QString::number(suffix));
    co_return;
  }
  const CashierState& state = controller->state();
  // Copied before the submission because a successful append switches append mode off, so
  // afterwards the state no longer tells which of the two paths was taken.
  const bool append = state.appendModeActive && state.appendOrderId > 0;
  const qint64 appendOrderId = state.appendOrderId;
  const QString appendLabel = state.appendOrderLabel;
  QCoro::Task<std::optional<Json>> creating =
      runCreateOrderForSettlement(run, std::move(approval), std::move(confirm));
  const std::optional<Json> order = co_await creating;
  if (!order || !run.current()) co_return;
  controller = run.self;
  if (append) {
    // An append may be answered with an empty object; the label the ticket had before is then
    // shown again.
    const QString label = order->empty() ? appendLabel : posDisplayOrderLabel(*order, appendLabel);
    QCoro::Task<> loading = controller->loadOrderIntoTicket(appendOrderId, label);
    co_await loading;
    if (!run.current()) co_return;
    controller = run.self;
    // Published after the load, so that the order number and the cleared error are set on the
    // reloaded ticket and not on the one it replaces.
    controller->publish(
        controller->state().copyWith({.lastOrderNo = label, .submitError = QString()}));
  } else {
    controller->memberAndBill().clearTicketAfterSettlement(posDisplayOrderLabel(*order));
  }
  // Runs after both a create and an append. A submission that gave no order has returned above, so
  // its ticket and messages are not followed by a catalog reload.
  QCoro::Task<> catalog = controller->catalogRefresh().loadCatalog();
  co_await catalog;
}

QCoro::Task<std::optional<SubmittedOrderReference>> runOrderReference(
    SubmissionRun run, CashierBenefitApproval approval, OrderCapacityConfirm confirm) {
  QCoro::Task<std::optional<Json>> creating =
      runCreateOrderForSettlement(run, std::move(approval), std::move(confirm));
  const std::optional<Json> order = co_await creating;
  if (!order || !run.current()) co_return std::nullopt;
  const Json* id = CashierJson::field(*order, "id");
  // Accepts a JSON number that is not written as an integer, unlike the id helpers above, and cuts
  // it to a whole number. A missing or non-numeric id gives 0, which leads to the error below
  // although the order was created.
  const qint64 orderId = id && id->is_number() ? CashierJson::truncate(*id) : 0;
  if (orderId > 0) co_return SubmittedOrderReference{orderId};
  run.self->publish(run.self->state().copyWith(
      {.submitError = QStringLiteral("订单创建成功但响应缺少订单编号")}));
  co_return std::nullopt;
}

// These commands act on a loaded order and are kept in the same recovery store as creates and
// appends. Their drafts are not restored as an ordinary submission; the benefits area takes them
// over.
bool isLoadedBenefitMode(const QString& mode) {
  return mode == QLatin1String("loaded-coupon-void") ||
         mode == QLatin1String("loaded-coupon-redeem") ||
         mode == QLatin1String("loaded-promotion-code") ||
         mode == QLatin1String("loaded-membership") ||
         mode == QLatin1String("loaded-manual-benefit");
}

// A record that is no JSON object throws. While a record is being restored this marks it as
// unreadable; for another member's record it just leaves the ticket as it is.
Json recordObject(const std::string& text) {
  std::optional<Json> parsed = posParseJson(QByteArray::fromStdString(text));
  if (!parsed || !parsed->is_object())
    throw PosFormatError(QStringLiteral("Unsupported original submission"));
  return *parsed;
}

// Another staff member's record: its ticket is shown locked, as it was, and nothing here resends
// it; a record that cannot be opened shows an empty locked ticket.
QCoro::Task<> showForeignSubmission(SubmissionRun run,
                                    std::shared_ptr<SubmissionRecoveryStore> store, QString scope) {
  std::optional<SubmissionRecoveryIntent> intent;
  bool readable = true;
  try {
    // inspect takes the scope alone, whereas read also wants the owner and the session scope,
    // which this cashier does not match.
    QCoro::Task<std::optional<SubmissionRecoveryIntent>> inspecting = store->inspect(scope);
    intent = co_await inspecting;
  } catch (...) {
    readable = false;
  }
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  // A key left in memory from before must not remain usable under a ticket that belongs to someone
  // else.
  controller->submission().attempt().complete();
  // The record was there a moment ago and is gone now, so nothing is left to wait for and the
  // ticket is unlocked. A failed inspect is different: the record may still exist, so the ticket
  // stays locked.
  if (readable && !intent) {
    controller->publish(
        controller->state().copyWith({.submitting = false, .submissionRecoveryPending = false}));
    co_return;
  }
  controller->submission().setRecoveryStanding(
      CashierOrderSubmissionState::RecoveryStanding::foreign);
  CashierState shown = controller->state();
  if (intent) {
    try {
      const Json payload = recordObject(intent->payloadJson);
      const Json draft = recordObject(intent->draftJson);
      // A benefit command's draft is not applied here, so such a record shows the notice on the
      // current ticket.
      if (!isLoadedBenefitMode(modeOf(payload))) shown = restoreSubmissionDraft(shown, draft);
    } catch (...) {
      shown = controller->state();  // the notice alone, on the ticket as it is
    }
  }
  controller->publish(shown.copyWith(
      {.submitting = false,
       .submissionRecoveryPending = true,
       .submitError = CashierOrderSubmissionState::foreignRecordNotice(shown.langCode)}));
}

// Reads the scope's record and restores its ticket; `opening` is set once the failure can only
// come from the record itself (it cannot be opened, or its draft does not fit its payload).
QCoro::Task<> readOriginalSubmission(SubmissionRun run, std::shared_ptr<const PosApiClient> client,
                                     qint64 restaurantId, bool* opening) {
  // `opening` points into the frame of runRestore, which stays alive because it awaits this task.
  CashierController* controller = run.self;
  const QString scope = submissionRecoveryScope(*client, restaurantId);
  const std::shared_ptr<SubmissionRecoveryStore> store = controller->submissionRecoveryStore();
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> checking = store->record(scope);
  const std::optional<SubmissionRecoveryRecord> recorded = co_await checking;
  if (!run.current()) co_return;
  controller = run.self;
  // Without a record nothing is unconfirmed, so the attempt is cleared and the ticket unlocked
  // before an owner has to be resolved.
  if (!recorded) {
    controller->submission().attempt().complete();
    controller->publish(
        controller->state().copyWith({.submitting = false, .submissionRecoveryPending = false}));
    co_return;
  }
  SubmissionRecoveryOwnerResolver resolver = controller->ownerResolver();
  QCoro::Task<QString> resolving = resolver(client, restaurantId);
  // A failure to resolve the owner comes before `opening` is set. It may be passing, so it does
  // not mark the record as unreadable.
  const QString owner = co_await resolving;
  if (!run.current()) co_return;
  *opening = true;
  bool foreign = false;
  try {
    // Called for its exception: PosStateError means the record belongs to someone else. Another
    // exception type is not caught here and ends in runRestore as an unreadable record.
    acceptedSubmissionRecoveryOwner(*recorded, owner, client->requestSessionScope());
  } catch (const PosStateError&) {
    foreign = true;
  }
  if (foreign) {
    QCoro::Task<> showing = showForeignSubmission(run, store, scope);
    co_await showing;
    co_return;
  }
  QCoro::Task<std::optional<SubmissionRecoveryIntent>> reading =
      store->read(scope, owner, client->requestSessionScope());
  const std::optional<SubmissionRecoveryIntent> intent = co_await reading;
  if (!run.current()) co_return;
  controller = run.self;
  // Cleared before the record is parsed, so that a payload or draft that throws below does not
  // leave an older key in place.
  controller->submission().attempt().complete();
  if (!intent) {
    controller->publish(
        controller->state().copyWith({.submitting = false, .submissionRecoveryPending = false}));
    co_return;
  }
  const Json payload = recordObject(intent->payloadJson);
  const Json draft = recordObject(intent->draftJson);
  const QString mode = modeOf(payload);
  if (isLoadedBenefitMode(mode)) {
    // A benefit command of a loaded order: the benefits area holds it again with its ticket;
    // without that area the ticket stays locked with the record kept.
    CashierLoadedBenefitRecoveryState* loaded =
        controller->benefitParts().loadedBenefitRecovery.get();
    if (!loaded) {
      publishRecoveryNotice(*controller);
      co_return;
    }
    // The benefits area publishes its own ticket state; here just the submitting flag is cleared
    // afterwards.
    loaded->restoreLoadedCouponOperation(*intent, scope);
    controller->publish(controller->state().copyWith({.submitting = false}));
    co_return;
  }
  const CashierState restored = restoreSubmissionDraft(controller->state(), draft);
  const bool append = restored.appendModeActive && restored.appendOrderId > 0;
  // Draft and payload must describe the same request. A draft appending to order 18 with a payload
  // for order 17 would show one order and send to another, so the mismatch throws before the
  // attempt gets its key.
  if (mode != (append ? QLatin1String("append") : QLatin1String("create")) ||
      (append && orderIdOf(payload) != restored.appendOrderId))
    throw PosFormatError(QStringLiteral("Original submission target mismatch"));
  // From here the next submission passes matchesRecoveryTarget and recoveryPayload, and execute
  // finds equal text, owner and scope, so the original key is used again.
  controller->submission().attempt().restore(intent->originalKey, owner, payload, scope);
  controller->publish(restored.copyWith(
      {.submitError = CashierOrderSubmissionState::recoveryNotice(restored.langCode)}));
  // The restored ticket's total is quoted again, so the cashier sees what is due before the
  // resend; its lines stay as they were sealed.
  controller->invalidateCashierBenefits();
}

QCoro::Task<> runRestore(SubmissionRun run) {
  if (!run.current()) co_return;
  CashierController* controller = run.self;
  const std::shared_ptr<const PosApiClient> client = controller->apiClient();
  // Without a client or a signed-in session the record cannot be looked up. The flag
  // submissionRecoveryPending is left as it was, so a ticket that is locked stays locked.
  if (!client || controller->sessionPhase() != PosSessionPhase::authenticated) {
    controller->publish(controller->state().copyWith({.submitting = false}));
    co_return;
  }
  const qint64 restaurantId = controller->session()->state().restaurantId;
  bool opening = false;
  std::exception_ptr failure;
  try {
    QCoro::Task<> reading = readOriginalSubmission(run, client, restaurantId, &opening);
    co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !run.current()) co_return;
  controller = run.self;
  std::optional<PosApiException> unauthorized;
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    if (error.statusCode() == 401) unauthorized = error;
  } catch (...) {
    // Everything else leaves the record in place, the ticket locked.
  }
  // A 401 is the session's problem, not the record's: the standing is not changed and no notice is
  // shown before the sign-in is handled.
  if (unauthorized) {
    controller->publish(controller->state().copyWith({.submitting = false}));
    controller->handleUnauthorized(*unauthorized);
    co_return;
  }
  // An unreadable record cannot be resent but may be set aside by a manager. If the failure came
  // earlier, for instance while resolving the owner, the standing stays resendable and abandoning
  // is not offered.
  if (opening)
    controller->submission().setRecoveryStanding(
        CashierOrderSubmissionState::RecoveryStanding::unreadable);
  publishRecoveryNotice(*controller);
}

QCoro::Task<bool> runAbandon(SubmissionRun run, PosVerifiedManager manager) {
  if (!run.current()) co_return false;
  CashierController* controller = run.self;
  const std::shared_ptr<const PosApiClient> client = controller->apiClient();
  CashierOrderSubmissionState& submission = controller->submission();
  if (!client || !submission.abandonAvailable()) co_return false;
  const QString cashier = controller->session()->state().staffNo;
  // The approving manager must be a different person from the signed-in cashier and hold the
  // permission for this kind of submission. A refusal changes nothing on the ticket.
  if (manager.staffNo.isEmpty() || manager.staffNo == cashier ||
      !manager.permissions.contains(submission.abandonPermission()))
    co_return false;
  const QString scope =
      submissionRecoveryScope(*client, controller->session()->state().restaurantId);
  const std::shared_ptr<SubmissionRecoveryStore> store = controller->submissionRecoveryStore();
  // No owner or key is passed, which is why this also works for another member's record and for
  // one that cannot be opened. Both staff numbers and the time are handed over with it.
  QCoro::Task<bool> abandoning =
      store->abandon(scope, manager.staffNo, cashier, QDateTime::currentDateTimeUtc());
  const bool done = co_await abandoning;
  // When the store did not set the record aside, the ticket stays locked and the attempt keeps its
  // key.
  if (!done || !run.current()) co_return false;
  controller = run.self;
  // With the key gone, a ticket built again with the same content is a new request under a new
  // key, which is why the notice asks the cashier to look for the original order first.
  controller->submission().attempt().complete();
  controller->submission().setRecoveryStanding(
      CashierOrderSubmissionState::RecoveryStanding::resendable);
  // The emptied ticket, the lifted lock and the notice go out in one publish, so no state in
  // between shows an editable copy of the abandoned ticket.
  CashierStateChange change =
      CashierMemberAndBillState::emptyTicketChange(controller->text("ticket.no_table"), QString());
  change.submissionRecoveryPending = false;
  change.submitError = abandonedNotice(controller->state().langCode);
  controller->publish(controller->state().copyWith(change));
  co_return true;
}

}  // namespace

CashierOrderSubmissionState::CashierOrderSubmissionState(CashierController& controller)
    : controller_(controller), attempt_(std::make_unique<CashierOrderSubmissionAttempt>()) {}

CashierOrderSubmissionState::~CashierOrderSubmissionState() = default;

QString CashierOrderSubmissionState::recoveryNotice(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The original submission needs confirmation. Keep this ticket; do not "
                     "create another order."),
      QStringLiteral("El envío original necesita confirmación. Conserve este ticket; no cree "
                     "otro pedido."),
      QStringLiteral("原始提交需要确认。请保留此小票，不要再创建订单。"),
      {.zhTW = QStringLiteral("原始提交需要確認。請保留此小票，不要再建立訂單。")});
}

QString CashierOrderSubmissionState::localFailureNotice(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The order was not saved on this terminal, so nothing was sent. Try again."),
      QStringLiteral("El pedido no se guardó en este terminal, así que no se envió nada. "
                     "Inténtelo de nuevo."),
      QStringLiteral("订单未能保存在本终端，因此没有发送任何内容。请重试。"),
      {.zhTW = QStringLiteral("訂單未能儲存在本終端，因此沒有傳送任何內容。請重試。")});
}

QCoro::Task<> CashierOrderSubmissionState::submitOrder(
    CashierBenefitApproval requestBenefitApproval, OrderCapacityConfirm confirmOrderCapacity) {
  // The run is captured here, at the moment of the call. The coroutine gets it by value and not
  // `this`, so it can notice through the QPointer that the controller is gone instead of using a
  // dangling object.
  SubmissionRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return runSubmitOrder(std::move(run), std::move(requestBenefitApproval),
                        std::move(confirmOrderCapacity));
}

QCoro::Task<std::optional<nlohmann::ordered_json>>
CashierOrderSubmissionState::createOrderForSettlement(CashierBenefitApproval requestBenefitApproval,
                                                      OrderCapacityConfirm confirmOrderCapacity) {
  SubmissionRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return runCreateOrderForSettlement(std::move(run), std::move(requestBenefitApproval),
                                     std::move(confirmOrderCapacity));
}

QCoro::Task<std::optional<SubmittedOrderReference>>
CashierOrderSubmissionState::createOrderReferenceForSettlement(
    CashierBenefitApproval requestBenefitApproval, OrderCapacityConfirm confirmOrderCapacity) {
  SubmissionRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return runOrderReference(std::move(run), std::move(requestBenefitApproval),
                           std::move(confirmOrderCapacity));
}

QCoro::Task<> CashierOrderSubmissionState::restoreOriginalSubmission() {
  const qint64 generation = controller_.buildGeneration();
  // One restore per build generation: a second call gets a task that is already finished. The
  // lambda captures nothing, so its coroutine does not depend on the temporary closure object.
  if (restoredGeneration_ == generation) return []() -> QCoro::Task<> { co_return; }();
  // Recorded before the restore starts, so two calls in a row do not both read the record. A
  // restore that fails is not repeated until the controller is built again.
  restoredGeneration_ = generation;
  standing_ = RecoveryStanding::resendable;
  SubmissionRun run{&controller_, generation, controller_.buildIdentity()};
  return runRestore(std::move(run));
}

void CashierOrderSubmissionState::markUnresolved() {
  // Foreign and unreadable are stronger, as they also forbid a resend, and must not be weakened to
  // unresolved, which still permits one.
  if (standing_ == RecoveryStanding::resendable) standing_ = RecoveryStanding::unresolved;
}

// A manager may set a submission aside once it is pending, idle and no longer in its first resend.
// A pending benefit command of a loaded order is excluded.
bool CashierOrderSubmissionState::abandonAvailable() const {
  const CashierState& state = controller_.state();
  return state.submissionRecoveryPending && !state.submitting &&
         !state.loadedBenefitRecoveryPending() && standing_ != RecoveryStanding::resendable;
}

bool CashierOrderSubmissionState::resendAllowed() const {
  return standing_ != RecoveryStanding::foreign && standing_ != RecoveryStanding::unreadable;
}

QString CashierOrderSubmissionState::abandonPermission() const {
  const CashierState& state = controller_.state();
  // For an unreadable record the ticket's append fields do not come from that record, so they are
  // ignored and the permission for creating orders is required.
  const bool append = standing_ != RecoveryStanding::unreadable && state.appendModeActive &&
                      state.appendOrderId > 0;
  return append ? QStringLiteral("order.update") : QStringLiteral("order.create");
}

QString CashierOrderSubmissionState::foreignRecordNotice(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("This ticket's submission belongs to another staff member and is not "
                     "confirmed. Only they can resend it; a manager can set it aside."),
      QStringLiteral("El envío de este ticket pertenece a otro empleado y no está confirmado. "
                     "Solo ese empleado puede reenviarlo; un encargado puede apartarlo."),
      QStringLiteral(
          "此小票的提交属于另一名员工，尚未确认。只有该员工可以重新提交；经理可以将其搁置。"),
      {.zhTW = QStringLiteral(
           "此小票的提交屬於另一名員工，尚未確認。只有該員工可以重新提交；經理可以將其擱置。")});
}

QCoro::Task<bool> CashierOrderSubmissionState::abandonSubmission(PosVerifiedManager manager) {
  SubmissionRun run{&controller_, controller_.buildGeneration(), controller_.buildIdentity()};
  return runAbandon(std::move(run), std::move(manager));
}

}  // namespace pos
