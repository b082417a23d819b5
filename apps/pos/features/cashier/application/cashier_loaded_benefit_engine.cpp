/*
 * Carries one benefit change on a loaded order (coupon use or void, promotion code, member change,
 * or manual discount, gift or reversal) from preparation to a confirmed result. Preparation checks
 * the ticket and holds an intent of key, payload and draft. Execution stores that record, sends
 * the command, reads the order back, and ends once the order proves the change or the service
 * refuses it for good. An unclear outcome keeps the intent and raises one recovery flag, so a
 * retry repeats the same payload under the same key. Because session, client or order may change
 * during an await, execution rechecks them before going on.
 */
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_refusals.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Selects the recovery flag, the notice, the repository call and the proof for a command, so a new
// kind needs a branch in each of those places.
enum class LoadedKind { couponVoid, couponRedeem, promotionCode, membership, manualBenefit };

// A mode other than the four tested here counts as couponVoid, so a newly added mode would be
// handled as a coupon void until it gets its own test.
LoadedKind loadedKindOf(const QString& mode) {
  if (mode == QLatin1String(kLoadedCouponRedeemMode)) return LoadedKind::couponRedeem;
  if (mode == QLatin1String(kLoadedPromotionCodeMode)) return LoadedKind::promotionCode;
  if (mode == QLatin1String(kLoadedMembershipMode)) return LoadedKind::membership;
  if (mode == QLatin1String(kLoadedManualBenefitMode)) return LoadedKind::manualBenefit;
  return LoadedKind::couponVoid;
}

// The five recovery flags: the one of `mode`'s kind on, the others off.
CashierStateChange loadedKindFlags(const QString& mode) {
  const LoadedKind kind = loadedKindOf(mode);
  CashierStateChange change;
  change.loadedCouponVoidRecoveryPending = kind == LoadedKind::couponVoid;
  change.loadedCouponRedeemRecoveryPending = kind == LoadedKind::couponRedeem;
  change.loadedPromotionCodeRecoveryPending = kind == LoadedKind::promotionCode;
  change.loadedMembershipRecoveryPending = kind == LoadedKind::membership;
  change.loadedManualBenefitRecoveryPending = kind == LoadedKind::manualBenefit;
  return change;
}

// Callers add submitting and submitError to this same change, so the flags, the busy state and the
// message reach the state in one publish.
CashierStateChange loadedFlagsOff() {
  CashierStateChange change;
  change.loadedCouponVoidRecoveryPending = false;
  change.loadedCouponRedeemRecoveryPending = false;
  change.loadedPromotionCodeRecoveryPending = false;
  change.loadedMembershipRecoveryPending = false;
  change.loadedManualBenefitRecoveryPending = false;
  return change;
}

// Text that does not parse and JSON that is not an object, such as an array, end in the same
// PosFormatError, so callers can read fields from the result without a further type check.
Json loadedRecordObject(const std::string& text) {
  std::optional<Json> parsed = posParseJson(QByteArray::fromStdString(text));
  if (!parsed || !parsed->is_object())
    throw PosFormatError(QStringLiteral("Unsupported original submission"));
  return *parsed;
}

// The restored ticket must be the command's order, out of append mode, in its currency and,
// when the command names a member, with that member.
void checkLoadedTicket(const CashierState& restored, const LoadedCouponOperation& operation) {
  // A membershipId below 1 means the command names no member, and the member comparison is then
  // skipped. With membershipId 7 and a ticket for member 9 the check throws; with membershipId 0
  // the same ticket passes.
  if (restored.appendOrderId != operation.orderId || restored.appendModeActive ||
      restored.currency != operation.currency ||
      (operation.membershipId >= 1 && restored.memberId != operation.membershipId))
    throw PosFormatError(QStringLiteral("Original coupon operation ticket mismatch"));
}

// A refusal that ends the command.
bool definiteRefusal(const PosApiException& error) {
  // Status and code are judged together against the refusal list for loaded benefits. An error
  // outside that list leaves the outcome open, and runExecute then keeps the command for a retry.
  return posRefusedForGood(error.statusCode(), error.code(), kCashierLoadedBenefitRefusals);
}

// Says that nothing was sent, so it fits failures of preparation alone. Once a request may have
// gone out, the text has to come from noticeFor instead.
QString loadedLocalFailureText(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The change was not saved on this terminal, so nothing was sent. Try again."),
      QStringLiteral("El cambio no se guardó en este terminal, así que no se envió nada. "
                     "Inténtalo de nuevo."),
      QStringLiteral("此更改未能保存在本终端，因此没有发送任何内容。请重试。"),
      {.zhTW = QStringLiteral("此變更未能儲存在本終端，因此沒有傳送任何內容。請重試。")});
}

// A failure of preparation, before anything was stored or sent.
class LoadedPreparationRefused : public std::exception {
 public:
  // Carries finished text in the user's language, which runPrepare copies into submitError; what()
  // is a fixed English string that is not shown there.
  explicit LoadedPreparationRefused(QString text) : text(std::move(text)) {}
  const char* what() const noexcept override { return "loaded benefit command refused"; }
  QString text;
};

}  // namespace

// What a run noted when it began; it goes on only while all of it still holds.
struct CashierLoadedBenefitEngine::Run {
  // Turns null when the controller is destroyed, which can happen while a run is suspended.
  QPointer<CashierController> self;
  CashierLoadedBenefitEngine* engine = nullptr;
  qint64 generation = 0;
  PosSessionIdentity identity;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<CashierBenefitsController> benefits;
  qint64 appendOrderId = 0;

  // Tests self first, because the raw engine pointer may be read only while the controller still
  // exists. Client and benefits controller are compared by address: a replaced client ends the run
  // even if it has the same settings. A run that finds this false returns without publishing,
  // since the state now belongs to something else.
  bool current() const {
    return self && self->isCurrentBuild(generation, identity) &&
           self->apiClient().get() == client.get() && engine->benefits_.get() == benefits.get() &&
           self->state().appendOrderId == appendOrderId;
  }
};

namespace {

// Gives null when the controller is gone, when it has no recovery part, or when that part is
// another implementation. The coroutines look the engine up this way because they start from a
// QPointer and not from this.
CashierLoadedBenefitEngine* loadedEngineOf(CashierController* controller) {
  return controller ? dynamic_cast<CashierLoadedBenefitEngine*>(
                          controller->benefitParts().loadedBenefitRecovery.get())
                    : nullptr;
}

}  // namespace

CashierLoadedBenefitEngine::CashierLoadedBenefitEngine(CashierController& controller,
                                                       ControllerFor controllerFor)
    : controller_(controller), controllerFor_(std::move(controllerFor)) {
  // An empty factory falls back to the shared lookup by client, so benefitsController can call
  // controllerFor_ without a test.
  if (!controllerFor_) controllerFor_ = &CashierBenefitsController::forClient;
}

CashierLoadedBenefitEngine::~CashierLoadedBenefitEngine() = default;

// Keeps one benefits controller for as long as the client stays the same object, and asks the
// factory again when it changes. Run::current relies on this: a new object in benefits_ during a
// run makes that run stale. Returns null without a client, which runExecute treats as unavailable.
std::shared_ptr<CashierBenefitsController> CashierLoadedBenefitEngine::benefitsController() {
  std::shared_ptr<const PosApiClient> client = controller_.apiClient();
  if (!client) return nullptr;
  if (client != benefitsClient_) {
    benefits_ = controllerFor_(client);
    benefitsClient_ = std::move(client);
  }
  return benefits_;
}

// An intent held under an earlier build generation reads as absent, though it is still in intent_.
// The empty value is static because the method returns a reference that must outlive the call.
const std::optional<SubmissionRecoveryIntent>& CashierLoadedBenefitEngine::intent() const {
  static const std::optional<SubmissionRecoveryIntent> none;
  return intentGeneration_ == controller_.buildGeneration() ? intent_ : none;
}

// Stamps the intent with the current generation and resets sent_, because a newly held command has
// no confirmed send in this engine, even if its key was used before a restore.
void CashierLoadedBenefitEngine::holdIntent(SubmissionRecoveryIntent intent, QString scopeKey) {
  intent_ = std::move(intent);
  intentGeneration_ = controller_.buildGeneration();
  scopeKey_ = std::move(scopeKey);
  sent_ = false;
}

// The generation goes to -1 together with the intent, and the scope and sent_ are cleared too, so
// the next command cannot inherit the mark that would make runExecute skip its send.
void CashierLoadedBenefitEngine::forgetIntent() {
  intent_.reset();
  intentGeneration_ = -1;
  scopeKey_.clear();
  sent_ = false;
}

// Reads the mode from the stored payload and not from the state flags, so it describes the command
// that a retry would send. Empty when no intent is held for this generation or the payload does
// not parse.
QString CashierLoadedBenefitEngine::heldMode() const {
  const std::optional<SubmissionRecoveryIntent>& held = intent();
  if (!held) return QString();
  const std::optional<Json> payload = posParseJson(QByteArray::fromStdString(held->payloadJson));
  return payload ? loadedBenefitMode(*payload) : QString();
}

QString CashierLoadedBenefitEngine::noticeFor(const QString& langCode, const QString& mode) {
  switch (loadedKindOf(mode)) {
    case LoadedKind::manualBenefit:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original discount, gift or reversal is not confirmed. Keep this "
                         "ticket and retry the original change before continuing."),
          QStringLiteral("El descuento, regalo o anulación original no está confirmado. Conserva "
                         "esta cuenta y reintenta el cambio original antes de continuar."),
          QStringLiteral("原折扣、赠品或撤销操作尚未确认。请保留此票据，重试原操作后再继续。"),
          {.zhTW = QStringLiteral(
               "原折扣、贈品或撤銷操作尚未確認。請保留此票據，重試原操作後再繼續。")});
    case LoadedKind::membership:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original member change is not confirmed. Keep this ticket and retry "
                         "the original change before continuing."),
          QStringLiteral("El cambio original de socio no está confirmado. Conserva esta cuenta y "
                         "reintenta el cambio antes de continuar."),
          QStringLiteral("原会员变更尚未确认。请保留此票据，重试原变更后再继续。"),
          {.zhTW = QStringLiteral("原會員變更尚未確認。請保留此票據，重試原變更後再繼續。")});
    case LoadedKind::promotionCode:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original promotion code change is not confirmed. Keep this ticket "
                         "and retry the original change before continuing."),
          QStringLiteral("El cambio original del código promocional no está confirmado. Conserva "
                         "esta cuenta y reintenta el cambio antes de continuar."),
          QStringLiteral("原优惠码操作尚未确认。请保留此票据，重试原操作后再继续。"),
          {.zhTW = QStringLiteral("原優惠碼操作尚未確認。請保留此票據，重試原操作後再繼續。")});
    case LoadedKind::couponRedeem:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original coupon use is not confirmed. Keep this ticket and retry "
                         "the original use before continuing."),
          QStringLiteral("El uso original del cupón no está confirmado. Conserva esta cuenta y "
                         "reintenta su uso antes de continuar."),
          QStringLiteral("原用券结果尚未确认。请保留此票据，重试原用券后再继续。"),
          {.zhTW = QStringLiteral("原用券結果尚未確認。請保留此票據，重試原用券後再繼續。")});
    // Leaves the switch for the text below, which also gives the function a return value on the
    // path after the switch.
    case LoadedKind::couponVoid:
      break;
  }
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The original coupon void is not confirmed. Keep this ticket and retry the "
                     "original void before continuing."),
      QStringLiteral("La anulación original del cupón no está confirmada. Conserva esta cuenta y "
                     "reintenta la anulación antes de continuar."),
      QStringLiteral("原撤券结果尚未确认。请保留此票据，重试原撤券后再继续。"),
      {.zhTW = QStringLiteral("原撤券結果尚未確認。請保留此票據，重試原撤券後再繼續。")});
}

QString CashierLoadedBenefitEngine::ticketRefusedText(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("This ticket cannot change members or benefits. Refresh and try again."),
      QStringLiteral("Esta cuenta no permite cambiar socio ni beneficios. Actualiza e inténtalo de "
                     "nuevo."),
      QStringLiteral("此票据无法更改会员或优惠。请刷新后重试。"),
      {.zhTW = QStringLiteral("此票據無法更改會員或優惠。請重新整理後重試。")});
}

// The held payload and the recovery flags are both consulted, so a notice is still found when no
// intent is held but a flag is up. The first match wins in the order manual benefit, membership,
// promotion code, coupon use; coupon void is the fallback.
QString CashierLoadedBenefitEngine::couponOperationNotice() const {
  const CashierState& state = controller_.state();
  const QString held = heldMode();
  QString mode = QString::fromLatin1(kLoadedCouponVoidMode);
  if (held == QLatin1String(kLoadedManualBenefitMode) || state.loadedManualBenefitRecoveryPending)
    mode = QString::fromLatin1(kLoadedManualBenefitMode);
  else if (held == QLatin1String(kLoadedMembershipMode) || state.loadedMembershipRecoveryPending)
    mode = QString::fromLatin1(kLoadedMembershipMode);
  else if (held == QLatin1String(kLoadedPromotionCodeMode) ||
           state.loadedPromotionCodeRecoveryPending)
    mode = QString::fromLatin1(kLoadedPromotionCodeMode);
  else if (held == QLatin1String(kLoadedCouponRedeemMode) ||
           state.loadedCouponRedeemRecoveryPending)
    mode = QString::fromLatin1(kLoadedCouponRedeemMode);
  return noticeFor(state.langCode, mode);
}

QCoro::Task<bool> CashierLoadedBenefitEngine::prepareLoadedCouponRedemption(qint64 couponId,
                                                                            qint64 membershipId,
                                                                            qint64 orderId) {
  // The currency is taken from the ticket on screen, so the later check in checkLoadedTicket
  // compares it with the same state's draft.
  const LoadedCouponRedeemCommand command{orderId, couponId, membershipId,
                                          controller_.state().currency};
  // The empty key tells runPrepare to create a new one for this command.
  return runPrepare(&controller_, command.payload(), QString());
}

QCoro::Task<bool> CashierLoadedBenefitEngine::prepareLoadedCouponOperation(Json payload,
                                                                           QString originalKey) {
  return runPrepare(&controller_, std::move(payload), std::move(originalKey));
}

QCoro::Task<bool> CashierLoadedBenefitEngine::executeLoadedCouponOperation(bool keepSubmitting) {
  return runExecute(&controller_, keepSubmitting);
}

QCoro::Task<bool> CashierLoadedBenefitEngine::retryLoadedCouponOperation() {
  return runRetry(&controller_);
}

// Brings a stored command back without sending it. Parsing and the ticket check come before
// holdIntent and publish, so a bad record throws while the held intent and the visible state are
// still untouched.
void CashierLoadedBenefitEngine::restoreLoadedCouponOperation(const SubmissionRecoveryIntent& held,
                                                              const QString& scopeKey) {
  const Json payload = loadedRecordObject(held.payloadJson);
  const LoadedCouponOperation operation = parseLoadedCouponOperation(payload);
  const CashierState restored =
      restoreSubmissionDraft(controller_.state(), loadedRecordObject(held.draftJson));
  checkLoadedTicket(restored, operation);
  holdIntent(held, scopeKey);
  const QString mode = loadedBenefitMode(payload);
  CashierStateChange change = loadedKindFlags(mode);
  // The command is now tracked by the flag of its own kind, so the general recovery flag is
  // lowered in the same publish.
  change.submissionRecoveryPending = false;
  change.submitError = noticeFor(restored.langCode, mode);
  controller_.publish(restored.copyWith(change));
}

// Returns true when the command is proven. It returns false when another command is pending, when
// preparation fails, or when runExecute keeps or ends the command unproven. A first-answer refusal
// that runExecute throws passes through to the caller, because the final await is outside the try
// block.
QCoro::Task<bool> CashierLoadedBenefitEngine::runPrepare(QPointer<CashierController> owner,
                                                         Json payload, QString originalKey) {
  CashierLoadedBenefitEngine* self = loadedEngineOf(owner);
  if (!self || owner->state().loadedBenefitRecoveryPending()) co_return false;
  // An order load still under way could replace the ticket that this command is about to be
  // checked against, so it is cancelled before the draft is taken.
  owner->memberAndBill().cancelOrderLoad();
  // Drops the order left by an earlier manual benefit, so that a caller cannot take it for the
  // result of this command.
  self->lastManualOrder_.reset();
  const QString mode = loadedBenefitMode(payload);
  owner->publish(owner->state().copyWith(loadedKindFlags(mode)));
  std::exception_ptr failure;
  try {
    const CashierState& state = owner->state();
    QString refusal;
    std::optional<LoadedCouponOperation> operation;
    Json draft;
    try {
      operation = parseLoadedCouponOperation(payload);
      draft = encodeSubmissionDraft(state);
      // The draft is encoded and restored again before it is checked, so a ticket that does not
      // survive the round trip is caught now and not at a later recovery.
      checkLoadedTicket(restoreSubmissionDraft(state, draft), *operation);
    } catch (const PosFormatError& error) {
      // Depends on the exact message thrown by checkLoadedTicket: if that text changes here or
      // there, a ticket mismatch would be reported as a local save failure.
      const bool mismatch = QString::fromUtf8(error.what()) ==
                            QLatin1String("Original coupon operation ticket mismatch");
      throw LoadedPreparationRefused(
          mismatch ? CashierLoadedBenefitEngine::ticketRefusedText(state.langCode)
                   : loadedLocalFailureText(state.langCode));
    }
    const std::shared_ptr<const PosApiClient> client = owner->apiClient();
    if (!client || owner->sessionPhase() != PosSessionPhase::authenticated)
      throw LoadedPreparationRefused(posT(state.langCode, "settlement.login_expired"));
    QString scope;
    try {
      scope = submissionRecoveryScope(*client, owner->session()->state().restaurantId);
    } catch (const PosError&) {
      throw LoadedPreparationRefused(loadedLocalFailureText(state.langCode));
    }
    // A key passed in is kept, so a command that already went out under it is repeated and not
    // made a second time. Otherwise the new key is created from the mode.
    const QString key = originalKey.isEmpty() ? createPosIdempotencyKey(mode) : originalKey;
    // Key, payload and draft are held together with the scope they were made for. runExecute reads
    // them from here and refuses to run if the scope differs by then.
    self->holdIntent({key, posCompactJson(payload), posCompactJson(draft)}, scope);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing was stored or sent: the ticket is freed and told why.
    QString text;
    try {
      std::rethrow_exception(failure);
    } catch (const LoadedPreparationRefused& refused) {
      text = refused.text;
    } catch (...) {
      text = loadedLocalFailureText(owner->state().langCode);
    }
    // The intent is dropped before the flags are lowered, so nobody reacting to the publish finds
    // a command that was refused during preparation.
    self->forgetIntent();
    CashierStateChange change = loadedFlagsOff();
    change.submitting = false;
    change.submitError = text;
    owner->publish(owner->state().copyWith(change));
    co_return false;
  }
  QCoro::Task<bool> executing = runExecute(owner, true);
  const bool done = co_await executing;
  co_return done;
}

// Sends the command under the given key, using the repository method of its kind. The parameters
// are taken by value so that they live in the coroutine frame across the await. runExecute ignores
// the answer and reads the order instead, which is why the coupon branches can return a null Json.
QCoro::Task<Json> CashierLoadedBenefitEngine::sendCommand(Run run, Json payload, QString key) {
  CashierBenefitsRepository& repository = run.benefits->repository();
  const std::shared_ptr<CashierBenefitsController> keep = run.benefits;
  const QString mode = loadedBenefitMode(payload);
  switch (loadedKindOf(mode)) {
    case LoadedKind::couponRedeem: {
      const LoadedCouponRedeemCommand c = LoadedCouponRedeemCommand::parse(payload);
      QCoro::Task<> sending = repository.redeemMemberCoupon(c.couponId, key, c.orderId);
      co_await sending;
      co_return Json();
    }
    case LoadedKind::couponVoid: {
      const LoadedCouponVoidCommand c = LoadedCouponVoidCommand::parse(payload);
      QCoro::Task<> sending =
          repository.voidMemberCoupon(c.couponId, c.orderId, c.expectedPriceLineId, key);
      co_await sending;
      co_return Json();
    }
    case LoadedKind::promotionCode: {
      const LoadedPromotionCodeCommand c = LoadedPromotionCodeCommand::parse(payload);
      CashierBenefitsTask sending =
          repository.updateOrderPromotionCode(key, c.orderId, c.promotionCode);
      Json answer = co_await sending;
      co_return answer;
    }
    case LoadedKind::membership: {
      const LoadedMembershipCommand c = LoadedMembershipCommand::parse(payload);
      CashierBenefitsTask sending =
          repository.updateOrderMembership(c.approvalToken, key, c.membershipId, c.orderId);
      Json answer = co_await sending;
      co_return answer;
    }
    case LoadedKind::manualBenefit:
      break;
  }
  // A manual benefit has three forms, told apart by its operation. void and gift are tested by
  // name, and what is left is sent as a discount.
  const LoadedManualBenefitCommand c = LoadedManualBenefitCommand::parse(payload);
  // Refers into the body owned by c, so c has to stay in scope until the last field has been read.
  const Json& body = *c.body;
  const QString reason = CashierJson::text(body, "reason");
  const QString token = c.approvalToken();
  const qint64 itemId = CashierJson::integer(body, "order_item_id");
  if (c.operation == QLatin1String("void")) {
    CashierBenefitsTask sending = repository.voidAdjustment(
        CashierJson::integer(body, "adjustment_id"), key, c.orderId, reason);
    Json answer = co_await sending;
    co_return answer;
  }
  if (c.operation == QLatin1String("gift")) {
    const QString reasonCode = CashierJson::text(body, "reason_code");
    CashierBenefitsTask sending =
        repository.applyItemGift(token, key, c.orderId, itemId, reason, reasonCode);
    Json answer = co_await sending;
    co_return answer;
  }
  const QString type = CashierJson::text(body, "discount_type");
  CashierBenefitsTask sending = repository.applyDiscount(
      CashierJson::integer(body, "amount_minor"), token, type, key, c.orderId, itemId,
      CashierJson::integer(body, "rate_basis_points"), reason);
  Json answer = co_await sending;
  co_return answer;
}

namespace {

// The order proves the command held under `key`.
bool loadedOrderProves(const Json& order, const Json& payload, const LoadedCouponOperation& op,
                       const QString& key, qint64 restaurantId, qint64 terminalId) {
  // Order id and currency are checked before the proof of the kind, so an answer for another order
  // cannot confirm the command. The id must be a strict integer: for order 42, an order without an
  // id or with id 43 fails here.
  if (CashierJson::field(order, "id") == nullptr ||
      !CashierJson::strictInteger(order["id"]).has_value() ||
      *CashierJson::strictInteger(order["id"]) != op.orderId)
    return false;
  const Json* currency = CashierJson::field(order, "currency");
  if (!currency || !currency->is_string() ||
      QString::fromStdString(currency->get<std::string>()) != op.currency)
    return false;
  switch (loadedKindOf(loadedBenefitMode(payload))) {
    case LoadedKind::manualBenefit:
      return LoadedManualBenefitCommand::parse(payload).confirmsOriginalReceipt(
          order, key, restaurantId, terminalId);
    case LoadedKind::membership:
      return LoadedMembershipCommand::parse(payload).confirmsOriginalReceipt(
          order, key, restaurantId, terminalId);
    case LoadedKind::promotionCode:
      return LoadedPromotionCodeCommand::parse(payload).confirmsOriginalReceipt(
          order, key, restaurantId, terminalId);
    // Coupon use is proven by order and key, without the restaurant and terminal numbers that the
    // three kinds above also compare.
    case LoadedKind::couponRedeem:
      return LoadedCouponRedeemCommand::parse(payload).confirmsOriginalReceipt(order, key);
    case LoadedKind::couponVoid:
      break;
  }
  // A coupon void is judged from the order alone; the key plays no part in this proof.
  return LoadedCouponVoidCommand::parse(payload).confirmedBy(order);
}

// Where a failed run was when it failed.
enum class LoadedStep { before, sending, after };

}  // namespace

// Stores, sends, reads back and completes the held command, and returns true once the order proves
// it. keepSubmitting is true for the first run after preparation and false for a retry. It decides
// whether submitting stays on after success, whether a manual change is looked up before sending,
// and whether a refusal may count as the first answer.
QCoro::Task<bool> CashierLoadedBenefitEngine::runExecute(QPointer<CashierController> owner,
                                                         bool keepSubmitting) {
  CashierLoadedBenefitEngine* engine = loadedEngineOf(owner);
  if (!engine) co_return false;
  Run run{owner,
          engine,
          owner->buildGeneration(),
          owner->buildIdentity(),
          owner->apiClient(),
          engine->benefitsController(),
          owner->state().appendOrderId};
  // Moved forward around the send. The failure path below treats an error as a refusal of the
  // command only while this is sending; the same error from the store or from reading the order
  // says nothing about the command.
  LoadedStep step = LoadedStep::before;
  QString owned;  // the owner hash the record was stored under
  Json payload;
  LoadedCouponOperation op;
  QString key;
  std::exception_ptr failure;
  try {
    // A copy, not a reference, because the engine's intent can be replaced or forgotten while this
    // coroutine is suspended.
    const std::optional<SubmissionRecoveryIntent> held = engine->intent();
    if (!held || !run.client || !run.benefits ||
        owner->sessionPhase() != PosSessionPhase::authenticated)
      throw PosStateError(QStringLiteral("Original coupon operation unavailable"));
    key = held->originalKey;
    payload = loadedRecordObject(held->payloadJson);
    const Json draft = loadedRecordObject(held->draftJson);
    op = parseLoadedCouponOperation(payload);
    const qint64 restaurantId = owner->session()->state().restaurantId;
    const CashierState& state = owner->state();
    // The held command is bound to one scope, order and currency. If the terminal has moved to
    // another ticket or scope, or is appending, the command must not be sent from here.
    if (submissionRecoveryScope(*run.client, restaurantId) != engine->scopeKey_ ||
        state.appendOrderId != op.orderId || state.currency != op.currency ||
        state.appendModeActive)
      throw PosStateError(QStringLiteral("Original coupon operation target changed"));
    const QString scope = engine->scopeKey_;
    // Taken before the first await and reused for complete on the success path, so the record is
    // closed under the same request scope it was stored with.
    const QString requestScope = run.client->requestSessionScope();
    const qint64 terminalId = submissionRecoveryTerminalNumber(run.client->terminalId());
    const SubmissionRecoveryOwnerResolver resolver = owner->ownerResolver();
    QCoro::Task<QString> resolving = resolver(run.client, restaurantId);
    owned = co_await resolving;
    if (!run.current()) co_return false;
    const std::shared_ptr<SubmissionRecoveryStore> store = owner->submissionRecoveryStore();
    QCoro::Task<SubmissionRecoveryIntent> storing =
        store->prepare(draft, key, requestScope, owned, payload, scope);
    // The record is stored before anything is sent. If storing throws, step is still before and no
    // request of this run has gone out; if the app stops after this point, the stored record has
    // the key and payload for a repeat.
    co_await storing;
    if (!run.current()) co_return false;

    const bool manual = loadedKindOf(loadedBenefitMode(payload)) == LoadedKind::manualBenefit;
    std::optional<Json> order;
    if (manual && !keepSubmitting && !engine->sent_) {
      // A retry or a restore: the receipt may already be on the order.
      QCoro::Task<Json> reading = run.benefits->repository().getOrder(op.orderId);
      Json found = co_await reading;
      if (!run.current()) co_return false;
      if (loadedOrderProves(found, payload, op, key, restaurantId, terminalId)) {
        engine->sent_ = true;
        order = std::move(found);
      } else if (CashierJson::integer(found, "id") != op.orderId ||
                 CashierJson::anyText(found, "currency").value_or(QString()) != op.currency ||
                 CashierJson::anyText(found, "payment_status").value_or(QString()) !=
                     QLatin1String("unpaid")) {
        throw PosFormatError(
            QStringLiteral("Original settled manual operation facts not confirmed"));
      }
    }
    // sent_ outlives a failed run. If the send succeeded but reading the order failed, the next
    // retry skips the send and only reads the order again.
    if (!engine->sent_) {
      step = LoadedStep::sending;
      QCoro::Task<Json> sending = sendCommand(run, payload, key);
      co_await sending;
      if (!run.current()) co_return false;
      engine->sent_ = true;
      step = LoadedStep::after;
    }
    // Raised before the order is read, because the ticket on screen no longer matches the service.
    // It is lowered when the command ends; keepForRetry leaves it as it is.
    owner->publish(owner->state().copyWith({.loadedOrderFactsPending = true}));
    if (!order) {
      QCoro::Task<Json> reading = run.benefits->repository().getOrder(op.orderId);
      Json found = co_await reading;
      if (!run.current()) co_return false;
      order = std::move(found);
    }
    // A successful send is not enough: the command ends here only if the order shows it. Otherwise
    // the throw leads to keepForRetry, and since sent_ is already true the next run only reads
    // again.
    if (!loadedOrderProves(*order, payload, op, key, restaurantId, terminalId))
      throw PosFormatError(QStringLiteral("Original coupon operation facts not confirmed"));
    owner->memberAndBill().applyLoadedOrderSnapshot(*order);
    // The record is completed after the proof and the snapshot. If completing fails, the intent is
    // still held, so a retry can prove the order again and complete the record then.
    QCoro::Task<> completing = store->complete(scope, owned, key, requestScope);
    co_await completing;
    if (!run.current()) co_return false;
    if (manual) engine->lastManualOrder_ = std::make_shared<const Json>(*order);
    engine->forgetIntent();
    CashierStateChange change = loadedFlagsOff();
    change.loadedOrderFactsPending = false;
    // On a first run the caller goes on with its own steps, so submitting stays on; a retry ends
    // here and turns it off.
    change.submitting = keepSubmitting;
    change.submitError = QString();
    owner->publish(owner->state().copyWith(change));
    co_return true;
  } catch (...) {
    // The failure is carried out of the handler because the steps below await, and C++ does not
    // allow co_await inside a catch block.
    failure = std::current_exception();
  }

  if (!run.current()) co_return false;
  std::optional<PosApiException> apiError;
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    apiError = error;
  } catch (...) {
  }
  const QString mode = engine->heldMode();
  const LoadedKind kind = loadedKindOf(mode);
  // Leaves the intent, its scope and sent_ untouched and changes the state only: the flag of the
  // held kind goes up, the ticket stops submitting and the notice is shown. The next retry
  // therefore works with the same key and payload.
  const auto keepForRetry = [&] {
    const QString notice = engine->couponOperationNotice();
    CashierStateChange change = loadedKindFlags(mode);
    change.submitting = false;
    change.submitError = notice;
    run.self->publish(run.self->state().copyWith(change));
  };
  // An error that did not come from the service, such as a storage failure or a missing proof,
  // does not show that the command was refused, so it is kept.
  if (!apiError) {
    keepForRetry();
    co_return false;
  }
  // The session handler takes over and the intent stays held. No submitting change is published on
  // this path, which is why runRetry clears it afterwards.
  if (apiError->statusCode() == 401) {
    run.self->handleUnauthorized(*apiError);
    co_return false;
  }
  // True when the error answers the first send made right after preparation. In a retry the same
  // error may follow an earlier attempt that went through, so it cannot be trusted alone.
  const bool firstRun = keepSubmitting && step == LoadedStep::sending;
  const bool manualRefused =
      kind == LoadedKind::manualBenefit && firstRun && definiteRefusal(*apiError);
  // This answer asks for the member's coupon to be voided before the member changes. The command
  // ends and the error is thrown to the caller. In a retry, firstRun is false, so the same 409 is
  // judged as an ordinary refusal or kept.
  const bool voidsFirst = kind == LoadedKind::membership && firstRun &&
                          apiError->statusCode() == 409 &&
                          apiError->code() == QLatin1String("MEMBER_COUPON_VOID_REQUIRED");
  // Covers definite refusals that are not handed to the caller as an exception: those met in a
  // retry, and first-run refusals of coupon, promotion code and membership commands. A manual
  // discount refused in its first run is manualRefused instead.
  const bool refusedAfterAll =
      !manualRefused && !voidsFirst && step == LoadedStep::sending && definiteRefusal(*apiError);
  // What remains is unclear, for example an error outside the refusal list, or one raised while
  // reading the order after the send.
  if (!manualRefused && !voidsFirst && !refusedAfterAll) {
    keepForRetry();
    co_return false;
  }

  // A definite refusal: the command ends. Before the record goes, a refusal that is not the
  // first answer to this key may hide an earlier success, so the order is asked first.
  std::exception_ptr cleanupFailure;
  bool proven = false;
  try {
    const qint64 restaurantId = run.self->session()->state().restaurantId;
    if (refusedAfterAll) {
      QCoro::Task<Json> reading = run.benefits->repository().getOrder(op.orderId);
      const Json order = co_await reading;
      if (!run.current()) co_return false;
      const qint64 terminalId = submissionRecoveryTerminalNumber(run.client->terminalId());
      proven = loadedOrderProves(order, payload, op, key, restaurantId, terminalId);
      // The refusal came after an earlier success, so the order is applied to the ticket and the
      // command counts as done, just as on the normal path.
      if (proven) {
        run.self->memberAndBill().applyLoadedOrderSnapshot(order);
        if (kind == LoadedKind::manualBenefit)
          engine->lastManualOrder_ = std::make_shared<const Json>(order);
      }
    }
    const SubmissionRecoveryOwnerResolver resolver = run.self->ownerResolver();
    QCoro::Task<QString> resolving = resolver(run.client, restaurantId);
    const QString ownerHash = co_await resolving;
    if (!run.current()) co_return false;
    const std::shared_ptr<SubmissionRecoveryStore> store = run.self->submissionRecoveryStore();
    QCoro::Task<> completing =
        store->complete(engine->scopeKey_, ownerHash, key, run.client->requestSessionScope());
    co_await completing;
    if (!run.current()) co_return false;
  } catch (...) {
    cleanupFailure = std::current_exception();
  }
  // The record could not be closed, or the order could not be read, so the refusal is not acted
  // on. The intent is still held at this point and a retry goes through the same steps again.
  if (cleanupFailure) {
    if (!run.current()) co_return false;
    keepForRetry();
    co_return false;
  }
  engine->forgetIntent();
  CashierStateChange change = loadedFlagsOff();
  change.loadedOrderFactsPending = false;
  if (refusedAfterAll) {
    // Stays on only if the order proved the command during a first run. An unproven refusal frees
    // the ticket and shows the policy text for the error.
    change.submitting = proven && keepSubmitting;
    change.submitError =
        proven ? QString() : cashierDiscountPolicyErrorText(run.self->state().langCode, *apiError);
    run.self->publish(run.self->state().copyWith(change));
    co_return proven;
  }
  // Reached for manualRefused and voidsFirst. Submitting stays on because the caller receives the
  // exception and has to finish the flow; both cases need keepSubmitting, so runRetry does not see
  // this throw.
  change.submitting = true;
  run.self->publish(run.self->state().copyWith(change));
  throw *apiError;
}

// Runs the held command again if one is pending. Submitting is tested and then set before the
// first await, so a second call made meanwhile returns false and does not start a parallel run.
QCoro::Task<bool> CashierLoadedBenefitEngine::runRetry(QPointer<CashierController> owner) {
  if (!loadedEngineOf(owner) || !owner->state().loadedBenefitRecoveryPending() ||
      owner->state().submitting)
    co_return false;
  owner->publish(owner->state().copyWith({.submitting = true}));
  QCoro::Task<bool> executing = runExecute(owner, false);
  const bool done = co_await executing;
  // A run stopped by a 401 leaves the state to the session; nothing stays spinning here.
  if (!done && owner && owner->state().submitting)
    owner->publish(owner->state().copyWith({.submitting = false}));
  co_return done;
}

}  // namespace pos
