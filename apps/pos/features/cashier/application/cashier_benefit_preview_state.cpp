/*
 * Prices the open ticket through the benefits service, either as a new order or as items appended
 * to a loaded one. An invalidation marks the shown preview stale and starts a shared debounce
 * timer; the timer or a direct call then starts a run, which publishes loading and afterwards
 * valid or invalid. Every run remembers the ticket, session and generation it began with and drops
 * its answer if these no longer match. The runs find this object again through the controller
 * after each await, since either may have been destroyed meanwhile.
 */
#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"

#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// Null when the controller is gone or its benefits part is absent or of another type, so a resumed
// run can tell that it has nowhere to report.
CashierBenefitPreviewState* previewPart(const QPointer<CashierController>& owner) {
  return owner ? dynamic_cast<CashierBenefitPreviewState*>(owner->benefits()) : nullptr;
}

// The text of a failed preview: the service's wording, else the network text.
QString previewFailureText(const CashierController& controller, const PosApiException* error) {
  // A null error stands for any failure that is not a `PosApiException`, which includes the format
  // errors the runs throw for an unusable answer.
  if (!error) return controller.text("error.network");
  return posApiErrorText(controller.state().langCode, error->code(), error->message());
}

// Gives a member coupon its own wording when the service finds the promotion not applicable. With
// `memberCouponId` 0 the same error keeps the general text; with 7 it yields the coupon text,
// unless the details name the redemption limit, which is tested first because it is the more exact
// reason.
QString newOrderFailureText(const CashierController& controller, const CashierState& ticket,
                            const PosApiException* error) {
  const QString& lang = ticket.langCode;
  if (error && error->code() == QLatin1String("PROMOTION_NOT_APPLICABLE") &&
      ticket.memberCouponId >= 1) {
    if (error->hasDetailReason(QStringLiteral("promotion_redemption_limit_reached")))
      return posApiErrorText(lang, QStringLiteral("PROMOTION_REDEMPTION_LIMIT_REACHED"),
                             error->message());
    return posAdhocTextForLang(
        lang,
        QStringLiteral("This member coupon does not apply to the current ticket. Check the "
                       "minimum spend, order type, and eligible items."),
        QStringLiteral("Este cupón de socio no se aplica al ticket actual. Revisa el gasto "
                       "mínimo, el tipo de pedido y los productos válidos."),
        QStringLiteral("此会员券不适用于当前账单。请检查最低消费、订单类型和适用商品。"));
  }
  return previewFailureText(controller, error);
}

// The text a failed run stores; none after a 401, which goes to the session instead.
template <class TextOf>
std::optional<QString> previewFailure(CashierController& owner, const std::exception_ptr& failure,
                                      TextOf textOf) {
  // Rethrows the stored exception to sort it by type, so both runs share one rule for 401 and for
  // errors that did not come from the service. `textOf` is called while the exception is still
  // alive, as it receives a pointer to it.
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    if (error.statusCode() != 401) return textOf(&error);
    owner.handleUnauthorized(error);
    return std::nullopt;
  } catch (...) {
    return textOf(nullptr);
  }
}

// What a refresh clears before it asks.
CashierStateChange loadingChange(CashierPromotionPreviewStatus status) {
  // Amounts, charges and tax are emptied along with the status, so figures of the earlier ticket
  // do not stand beside changed lines. The promotion code is left alone; the caller decides about
  // it. Serves both stale and loading.
  return {.promotionPreviewStatus = status,
          .promotionPreviewDiscountMinor = 0,
          .promotionPreviewLabel = QString(),
          .promotionPreviewError = QString(),
          .promotionPreviewCount = 0,
          .previewCharges = QList<LoadedOrderCharge>(),
          .taxPriceMode = QString(),
          .taxMinor = 0,
          .taxDisclaimer = QString()};
}

// The service applied the typed code: it echoes it and names a result of the code kind.
bool previewAppliesCode(const CashierBenefitsPreview& preview, const QString& code) {
  // The comparison is exact, and the code passed in is already upper-case. For "SAVE10", an answer
  // with a discount of 300 from some other promotion and no echoed code counts as refused,
  // although the ticket did get a discount.
  return preview.promotionCount > 0 && preview.discountMinor > 0 && preview.promotionCode == code &&
         preview.codeResultListed;
}

}  // namespace

CashierBenefitPreviewState::CashierBenefitPreviewState(CashierController& controller,
                                                       ControllerFor controllerFor)
    : controller_(controller), controllerFor_(std::move(controllerFor)) {
  if (!controllerFor_) controllerFor_ = &CashierBenefitsController::forClient;
  timer_.setSingleShot(true);
  timer_.setInterval(kDebounceMs);
  // The tasks returned by the runs are dropped; they continue on their own and turn failures into
  // published text. The timer is a member, so it cannot fire after this object, which the lambda
  // captures, is gone.
  QObject::connect(&timer_, &QTimer::timeout, &controller_, [this] {
    const QPointer<CashierController> owner(&controller_);
    if (timerForAppend_)
      runAppend(owner);
    else
      runNewOrder(owner, std::nullopt);
  });
}

CashierBenefitPreviewState::~CashierBenefitPreviewState() = default;

// Asks for the client at each run instead of keeping one, so a changed client is picked up.
// Without a client the result is null, and both runs handle that.
std::shared_ptr<CashierBenefitsController> CashierBenefitPreviewState::benefitsController() const {
  const std::shared_ptr<const PosApiClient> client = controller_.apiClient();
  return client ? controllerFor_(client) : nullptr;
}

// One timer serves both kinds of preview, and the last call decides which runs. Starting it again
// restarts the countdown, so a burst of edits leads to one request after the last of them.
void CashierBenefitPreviewState::restartTimer(bool append) {
  timerForAppend_ = append;
  timer_.start();
}

// Cancels rather than destroys: the object stays usable, and `clearPromotionCode` calls this in
// the middle of a ticket. Raising the generation disowns a request already sent, which stopping
// the timer cannot do.
void CashierBenefitPreviewState::disposeCashierBenefitsState() {
  timer_.stop();
  ++generation_;
}

// To be called after a change that affects the price. Pending work is cancelled first in every
// case; a loaded order then refreshes only its append draft, a new ticket with lines its own
// preview, and an empty ticket just loses what is left of the old one.
void CashierBenefitPreviewState::invalidateCashierBenefits() {
  timer_.stop();
  ++generation_;
  const CashierState& state = controller_.state();
  const bool signedIn = controller_.sessionPhase() == PosSessionPhase::authenticated;
  if (state.isLoaded()) {
    // The clearing and the stale mark are made on a local copy and published once, so listeners do
    // not see a cleared ticket in between.
    CashierState cleared = state.copyWith({.clearAppendPreview = true});
    const bool refresh = cleared.hasAppendDraft() && signedIn;
    if (refresh)
      cleared = cleared.copyWith({.appendPreviewStatus = CashierPromotionPreviewStatus::stale});
    controller_.publish(std::move(cleared));
    if (refresh) restartTimer(true);
  } else if (state.hasPendingLine()) {
    if (!signedIn) return;
    controller_.publish(state.copyWith(loadingChange(CashierPromotionPreviewStatus::stale)));
    restartTimer(false);
  } else if (state.promotionPreviewStatus != CashierPromotionPreviewStatus::idle ||
             state.promotionPreviewDiscountMinor != 0) {
    // Published only when there is something to clear, which spares listeners a change on an
    // empty, idle ticket.
    controller_.publish(state.copyWith({.clearPromotionPreview = true}));
  }
}

QCoro::Task<bool> CashierBenefitPreviewState::refreshNewOrderPreview(
    std::optional<QString> candidateCode) {
  // The run receives a guarded pointer to the controller in place of `this`, so its frame stays
  // valid if this object is destroyed while it waits.
  return runNewOrder(QPointer<CashierController>(&controller_), std::move(candidateCode));
}

QCoro::Task<bool> CashierBenefitPreviewState::refreshAppendPreview() {
  return runAppend(QPointer<CashierController>(&controller_));
}

// True only when a quote was accepted and published. False covers refusal, failure, a missing
// service and an answer that came too late; in the last case the ticket is left untouched.
QCoro::Task<bool> CashierBenefitPreviewState::runNewOrder(QPointer<CashierController> owner,
                                                          std::optional<QString> candidateCode) {
  CashierBenefitPreviewState* self = previewPart(owner);
  if (!self) co_return false;
  // A direct call replaces the waiting debounce; otherwise the timer would soon ask for the same
  // preview again.
  self->timer_.stop();
  const std::shared_ptr<CashierBenefitsController> benefits = self->benefitsController();
  // Holding the state object, not a reference to the controller's current state, keeps the ticket
  // that was sent available after the await for comparison and repricing.
  const std::shared_ptr<const CashierState> ticket = owner->stateObject();
  const std::shared_ptr<const PosSessionState> session =
      owner->session() ? owner->session()->stateObject() : nullptr;
  // A candidate wins over the stored code, even when it is blank: a blank one previews the ticket
  // without a code, while no candidate at all uses the ticket's. " save10 " becomes "SAVE10".
  const QString code = posTrim(candidateCode ? *candidateCode : ticket->promotionCode).toUpper();
  if (!benefits || !ticket->hasPendingLine()) {
    // Lines without a service are reported as an error on the ticket; a ticket without lines ends
    // quietly, as there is nothing to price.
    if (ticket->hasPendingLine()) {
      const QString unavailable = posAdhocTextForLang(
          ticket->langCode,
          QStringLiteral("The benefit validation service is unavailable. Check the network and "
                         "try again."),
          QStringLiteral("El servicio de validación no está disponible. Revisa la red e "
                         "inténtalo de nuevo."),
          QStringLiteral("优惠校验服务不可用。请检查网络后重试。"));
      owner->publish(
          ticket->copyWith({.promotionCode = code,
                            .promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
                            .promotionPreviewDiscountMinor = 0,
                            .promotionPreviewLabel = QString(),
                            .promotionPreviewError = unavailable,
                            .promotionPreviewCount = 0}));
    }
    co_return false;
  }
  // Makes earlier runs outdated. If run A takes 5 and run B then takes 6, A finds 6 when its
  // answer arrives and drops it, whichever answer comes first.
  const qint64 generation = ++self->generation_;
  CashierStateChange loading = loadingChange(CashierPromotionPreviewStatus::loading);
  if (code.isEmpty())
    loading.clearPromotionCode = true;
  else
    loading.promotionCode = code;
  // A ticket awaiting its recovery keeps the notice that says so.
  if (!ticket->submissionRecoveryPending) loading.submitError = QString();
  owner->publish(ticket->copyWith(loading));

  // Tested after the await and before `owner` is dereferenced again. A run counts only while its
  // generation, its lines and its session state are unchanged and no order has been loaded; the
  // loading publish above leaves the lines alone, so it does not outdate its own run.
  const auto current = [&] {
    CashierBenefitPreviewState* part = previewPart(owner);
    if (!part || part->generation_ != generation) return false;
    const CashierState& now = owner->state();
    return !now.isLoaded() && now.lines.isSameList(ticket->lines) && owner->session() &&
           owner->session()->stateObject() == session;
  };
  std::exception_ptr failure;
  try {
    const CashierBenefitsPreview preview = co_await benefits->preview(*ticket, code);
    if (!current()) co_return false;
    // Thrown inside the `try` so an unusable quote takes the same path as a failed request and
    // ends as an invalid preview.
    if (preview.currency != ticket->currency || preview.totalMinor < 0)
      throw PosFormatError(QStringLiteral("Invalid order preview currency or amount"));
    if (!code.isEmpty() && !previewAppliesCode(preview, code)) {
      const QString refused = posAdhocTextForLang(
          ticket->langCode,
          QStringLiteral("This promotion code does not apply to the current ticket."),
          QStringLiteral("Este código no se aplica al ticket actual."),
          QStringLiteral("此优惠码不适用于当前账单。"));
      // Builds on the controller's present state, not on `ticket`, so that other fields changed
      // during the wait are kept.
      owner->publish(
          owner->state().copyWith({.promotionCode = code,
                                   .promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
                                   .promotionPreviewDiscountMinor = 0,
                                   .promotionPreviewLabel = QString(),
                                   .promotionPreviewError = refused,
                                   .promotionPreviewCount = 0}));
      co_return false;
    }
    // Tells the check whether the ticket carries manual benefits. It stands before the publish, so
    // a quote that fails it leaves neither prices nor totals behind.
    preview.validateManualIntentQuote(!cashierManualBenefitIntents(*ticket).empty());
    QList<TicketLine> repriced = preview.repriceDraftLines(ticket->pendingLines());
    // The lines of a ticket awaiting its recovery are the ones its record was sealed with and
    // will be sent again as they are; only the totals are quoted.
    std::optional<TicketLines> lines;
    if (!ticket->submissionRecoveryPending) lines = TicketLines(std::move(repriced));
    owner->publish(owner->state().copyWith(
        {.lines = lines,
         .promotionPreviewStatus = CashierPromotionPreviewStatus::valid,
         .promotionPreviewDiscountMinor = preview.discountMinor - preview.manualDiscountMinor,
         .promotionPreviewLabel = cashierPromotionPreviewSummary(preview, ticket->langCode),
         .promotionPreviewError = QString(),
         .promotionPreviewCount = preview.promotionCount,
         .previewCharges = preview.charges,
         .newOrderPreview = preview,
         .taxPriceMode = preview.taxPriceMode,
         .taxMinor = preview.taxMinor,
         .taxDisclaimer = preview.taxDisclaimer}));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // A late failure is dropped like a late answer. This also guards the `*owner` below, since a
  // destroyed controller makes `current` false.
  if (!current()) co_return false;
  const std::optional<QString> text = previewFailure(
      *owner, failure,
      [&](const PosApiException* error) { return newOrderFailureText(*owner, *ticket, error); });
  // No text means a 401 that has been handed to the session; publishing an error here would cover
  // it with a preview message.
  if (!text) co_return false;
  // The code is not written again: the loading publish already stored it, so the cashier sees the
  // error beside the code that was tried.
  owner->publish(
      owner->state().copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
                               .promotionPreviewDiscountMinor = 0,
                               .promotionPreviewLabel = QString(),
                               .promotionPreviewError = *text,
                               .promotionPreviewCount = 0}));
  co_return false;
}

// Prices the items being added to a loaded order, with the same generation counter as the
// new-order run, so starting either outdates the other.
QCoro::Task<bool> CashierBenefitPreviewState::runAppend(QPointer<CashierController> owner) {
  CashierBenefitPreviewState* self = previewPart(owner);
  if (!self) co_return false;
  self->timer_.stop();
  const std::shared_ptr<const CashierState> ticket = owner->stateObject();
  // Nothing is asked while a submission is under way, and `current` applies the same test on
  // return, so a quote does not land on items already being sent.
  if (!ticket->hasAppendDraft() || ticket->submitting) co_return false;
  const std::shared_ptr<const PosSessionState> session =
      owner->session() ? owner->session()->stateObject() : nullptr;
  const std::shared_ptr<CashierBenefitsController> benefits = self->benefitsController();
  const qint64 generation = ++self->generation_;
  // The status is set on an already cleared copy, and a single publish shows both, so the old
  // quote is gone before the new request starts.
  owner->publish(ticket->copyWith({.clearAppendPreview = true})
                     .copyWith({.appendPreviewStatus = CashierPromotionPreviewStatus::loading}));

  // Also compares the order: if the cashier moves from order 12 to order 15 during the wait, the
  // quote for 12 is dropped. The remaining draft must still hold the same lines.
  const auto current = [&] {
    CashierBenefitPreviewState* part = previewPart(owner);
    if (!part || part->generation_ != generation || !owner->session() ||
        owner->session()->stateObject() != session)
      return false;
    const CashierState& now = owner->state();
    return now.hasAppendDraft() && !now.submitting && now.appendOrderId == ticket->appendOrderId &&
           now.lines.isSameList(ticket->lines);
  };
  std::exception_ptr failure;
  try {
    // Thrown rather than returned, so with a session present that is not signed in, or with no
    // service, the append preview ends as invalid with the network text instead of staying on
    // loading.
    if (!benefits || !session || session->phase != PosSessionPhase::authenticated)
      throw PosFormatError(QStringLiteral("Append preview unavailable"));
    const CashierBenefitsPreview preview = co_await benefits->previewAppendItems(*ticket);
    if (!current()) co_return false;
    if (preview.currency != ticket->currency || preview.totalMinor < 0)
      throw PosFormatError(QStringLiteral("Invalid append preview currency or amount"));
    // Stores the quote beside the ticket; unlike a new-order preview, it does not reprice the
    // lines.
    owner->publish(
        owner->state().copyWith({.appendPreview = preview,
                                 .appendPreviewStatus = CashierPromotionPreviewStatus::valid,
                                 .appendPreviewError = QString()}));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current()) co_return false;
  // Uses the general wording; the member coupon texts belong to new orders.
  const std::optional<QString> text = previewFailure(
      *owner, failure,
      [&](const PosApiException* error) { return previewFailureText(*owner, error); });
  if (!text) co_return false;
  // No old quote needs removing here, as the loading publish cleared it.
  owner->publish(
      owner->state().copyWith({.appendPreviewStatus = CashierPromotionPreviewStatus::invalid,
                               .appendPreviewError = *text}));
  co_return false;
}

}  // namespace pos
