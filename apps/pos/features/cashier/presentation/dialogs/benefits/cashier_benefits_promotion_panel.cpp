/*
 * Draws the promotion code tab from the current cashier state and sends the typed code out through
 * two callbacks. render() builds the banners, the field and the buttons from inputs_, panel_ and
 * the last action failure. runValidate() and runClear() are coroutines that take only a failure
 * text from their callback; what became of the code is read from the state, which setInputs()
 * replaces. code_ holds the text, and panel_ is told of each change to it.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_promotion_panel.h"

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

// inputs.state must not be null: it is dereferenced here and in every render(). The controller and
// the field are made once, while buttons and banners are created anew on each pass.
CashierBenefitsPromotionPanel::CashierBenefitsPromotionPanel(
    CashierBenefitsPromotionPanelInputs inputs, QWidget* parent)
    : CashierBenefitsPanelBase(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("benefits-promotion-panel"));
  panel_ = CashierBenefitsPromotionPanelState::initial(*inputs_.state);
  code_ = new PosTextEditingController(panel_.codeText, this);
  codeField_ = new PosVirtualInputField(
      code_,
      {.keyboardType = PosVirtualKeyboardType::code,
       .decoration = {.labelText = inline4(QStringLiteral("Promotion code"),
                                           QStringLiteral("Código promocional"),
                                           QStringLiteral("优惠码"), QStringLiteral("優惠碼")),
                      .hintText = inline4(QStringLiteral("Validated by the server immediately"),
                                          QStringLiteral("El servidor lo valida al momento"),
                                          QStringLiteral("由服务器即时校验"),
                                          QStringLiteral("由伺服器即時驗證"))},
       .maxLength = 64,
       .textInputAction = PosTextInputAction::done},
      body());
  codeField_->setObjectName(QStringLiteral("benefits-promotion-code-input"));
  codeField_->hide();
  // panel_ hears of the new text first, even when setInputs() is the one writing it; replacing_
  // holds back only the extra redraw. With the two conditions swapped, such changes would not
  // reach panel_.
  connect(code_, &PosTextEditingController::changed, this, [this] {
    if (panel_.handleCodeChanged(code_->text()) && !replacing_) renderSoon();
  });
  // The keyboard's submission validates even while the button is off; the controller decides.
  QPointer<CashierBenefitsPromotionPanel> self(this);
  // Unlike the button, this path does not look at the text or the ticket's lines, only at
  // active(). The returned task is dropped; a QCoro coroutine starts at once and runs on without
  // it.
  connect(codeField_, &PosVirtualInputField::submitted, this, [self](const QString&) {
    if (self && self->active()) runValidate(self);
  });
  // Comes last because it needs the field and the controller. A virtual call in a constructor
  // stops at this class, so a subclass's render() would not run here.
  render();
}

CashierBenefitsPromotionPanel::~CashierBenefitsPromotionPanel() { panel_.shown = false; }

void CashierBenefitsPromotionPanel::setInputs(CashierBenefitsPromotionPanelInputs inputs) {
  // Keeps the old state alive past the assignment below: inputs_ may have been its last owner, and
  // takeTicket() still needs both states.
  const std::shared_ptr<const CashierState> previous = inputs_.state;
  inputs_ = std::move(inputs);
  panel_.takeTicket(*previous, *inputs_.state);
  // Writing only on a difference leaves the typing alone when the state changes for another
  // reason. The handler need not ask for a redraw, since one follows here anyway.
  if (code_->text() != panel_.codeText) {
    replacing_ = true;
    code_->setText(panel_.codeText);
    replacing_ = false;
  }
  render();
}

bool CashierBenefitsPromotionPanel::loading() const {
  return inputs_.state->promotionPreviewStatus == CashierPromotionPreviewStatus::loading;
}

// The shared gate for the field, both buttons and both coroutines. Once the state reports a
// preview as loading, this turns false and no second request starts.
bool CashierBenefitsPromotionPanel::active() const { return inputs_.enabled && !loading(); }

// state refers into inputs_, so inputs_ must not be replaced while this runs.
void CashierBenefitsPromotionPanel::render() {
  beginRender();
  const CashierState& state = *inputs_.state;
  const QString lang = state.langCode;
  const bool isActive = active();
  QPointer<CashierBenefitsPromotionPanel> self(this);

  // Shows one reason, the first that holds: with both a price lock and a missing permission, only
  // the price lock appears. Append mode without an order id above 0 gets the general text. The
  // flags merely choose the wording; enabled alone decides that the tab is locked.
  if (!inputs_.enabled) {
    if (inputs_.priceLocked)
      add(benefitsBanner(
          QStringLiteral("lock"), posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}),
          BenefitsTone::amber, QStringLiteral("benefits-promotion-price-locked"), body()));
    else if (!inputs_.hasPromotionPermission)
      add(benefitsBanner(
          QStringLiteral("lock"),
          inline4(QStringLiteral("This staff role cannot redeem promotion codes or "
                                 "member coupons."),
                  QStringLiteral("Este rol no puede canjear códigos promocionales ni "
                                 "cupones de socio."),
                  QStringLiteral("当前员工角色不能核销优惠码或会员券。"),
                  QStringLiteral("目前員工角色不能核銷優惠碼或會員券。")),
          BenefitsTone::amber, QStringLiteral("benefits-promotion-permission-required"), body()));
    else if (state.appendModeActive && state.appendOrderId > 0)
      add(benefitsBanner(QStringLiteral("lock"), posT(lang, "benefits.append_submit_first"),
                         BenefitsTone::amber, QStringLiteral("benefits-append-submit-first"),
                         body()));
    else
      add(benefitsBanner(
          QStringLiteral("lock"),
          inline4(QStringLiteral("Promotion codes cannot be redeemed in the current "
                                 "ticket state. Refresh and retry."),
                  QStringLiteral("Los códigos promocionales no se pueden canjear en el "
                                 "estado actual del ticket. Actualiza y vuelve a "
                                 "intentarlo."),
                  QStringLiteral("当前账单状态下无法核销优惠码。请刷新后重试。"),
                  QStringLiteral("目前帳單狀態下無法核銷優惠碼。請重新整理後重試。")),
          BenefitsTone::amber, QStringLiteral("benefits-promotion-unavailable"), body()));
  }
  add(benefitsBanner(
      QStringLiteral("auto_awesome"),
      inline4(
          QStringLiteral("Automatic promotions are calculated from order eligibility and need "
                         "no code. This field is only for promotion codes; choose member "
                         "coupons with the member. Stackable discounts appear separately in "
                         "the amount details."),
          QStringLiteral("Las promociones automáticas se calculan según el pedido y no "
                         "necesitan código. Este campo es solo para códigos promocionales; los "
                         "cupones de socio se eligen con el socio. Los descuentos acumulables "
                         "aparecen por separado en el detalle del importe."),
          QStringLiteral("自动优惠按订单条件计算，无需优惠码。此处仅输入优惠码；会员券请在会员中"
                         "选择。可叠加的优惠会在金额明细中单独显示。"),
          QStringLiteral("自動優惠按訂單條件計算，無需優惠碼。此處僅輸入優惠碼；會員券請在會員中"
                         "選擇。可疊加的優惠會在金額明細中單獨顯示。")),
      BenefitsTone::info, QStringLiteral("benefits-promotion-info"), body()));
  codeField_->setEnabled(isActive);
  keep(codeField_);

  auto* remove = new CashierDialogButton(
      CashierDialogButton::Look::outlined,
      inline4(QStringLiteral("Remove code"), QStringLiteral("Quitar código"),
              QStringLiteral("移除优惠码"), QStringLiteral("移除優惠碼")),
      body());
  remove->setObjectName(QStringLiteral("benefits-remove-promotion"));
  remove->setIconName(QStringLiteral("delete"));
  // Depends on the code in the state, not on the typed text: a code typed but not yet in the state
  // leaves nothing to remove.
  remove->setEnabled(isActive && !state.promotionCode.isEmpty());
  benefitsOnClick(remove, this, [self] { runClear(self); });
  // While loading, the button paints only its turning arc, but the text given here still sets its
  // width.
  auto* validate = new CashierDialogButton(
      CashierDialogButton::Look::filled,
      loading() ? inline4(QStringLiteral("Validating"), QStringLiteral("Validando"),
                          QStringLiteral("校验中"), QStringLiteral("驗證中"))
                : inline4(QStringLiteral("Validate and apply"), QStringLiteral("Validar y aplicar"),
                          QStringLiteral("校验并应用"), QStringLiteral("驗證並套用")),
      body());
  validate->setObjectName(QStringLiteral("benefits-validate-promotion"));
  validate->setIconName(QStringLiteral("verified"));
  validate->setBusy(loading());
  // Worked out only here, so the button follows the typing through the redraw that the change
  // handler requests. A code of three spaces counts as empty; the trimmed text serves this test
  // alone, and runValidate() passes the code on as typed.
  validate->setEnabled(isActive && !posTrim(code_->text()).isEmpty() && !state.lines.isEmpty());
  benefitsOnClick(validate, this, [self] { runValidate(self); });
  add(benefitsButtonRow({remove, validate}, body()));

  // One banner of this chain is shown. A failed action comes first and hides even a valid preview
  // still in the state; the neutral hints come last.
  if (!actionFailure_.isEmpty()) {
    QWidget* notice = add(benefitsBanner(QStringLiteral("error"), actionFailure_, BenefitsTone::red,
                                         QStringLiteral("benefits-promotion-error"), body()));
    benefitsAnnounce(notice, actionFailure_, errorAnnounced_);
  } else if (state.promotionPreviewStatus == CashierPromotionPreviewStatus::valid &&
             (!state.promotionCode.isEmpty() || state.promotionPreviewDiscountMinor >= 1)) {
    // Code SAVE5 with the label Lunch reads "SAVE5 · Lunch · " and then the amount. Without code
    // and label the amount stands alone, which takes a discount of at least 1 minor unit to get
    // here.
    QStringList parts;
    if (!state.promotionCode.isEmpty()) parts << state.promotionCode;
    if (!state.promotionPreviewLabel.isEmpty()) parts << state.promotionPreviewLabel;
    parts << formatMoneyMinor(state.promotionPreviewDiscountMinor, state.currency);
    add(benefitsBanner(QStringLiteral("verified"), parts.join(QStringLiteral(" · ")),
                       BenefitsTone::green, QStringLiteral("benefits-promotion-valid"), body()));
  } else if (!state.promotionPreviewError.isEmpty()) {
    QWidget* notice =
        add(benefitsBanner(QStringLiteral("error"), state.promotionPreviewError, BenefitsTone::red,
                           QStringLiteral("benefits-promotion-error"), body()));
    benefitsAnnounce(notice, state.promotionPreviewError, errorAnnounced_);
  } else if (state.lines.isEmpty()) {
    add(benefitsBanner(QStringLiteral("info"),
                       inline4(QStringLiteral("Add items before validating a promotion code."),
                               QStringLiteral("Agrega productos antes de validar un código "
                                              "promocional."),
                               QStringLiteral("请先添加商品，再验证优惠码。"),
                               QStringLiteral("請先新增商品，再驗證優惠碼。")),
                       BenefitsTone::info, QStringLiteral("benefits-promotion-status"), body()));
  } else {
    add(benefitsBanner(
        QStringLiteral("info"),
        inline4(QStringLiteral("The code is revalidated when items, member, or order "
                               "type changes."),
                QStringLiteral("El código se vuelve a validar si cambian los "
                               "productos, el socio o el tipo de pedido."),
                QStringLiteral("商品、会员或订单类型变化时会重新校验优惠码。"),
                QStringLiteral("商品、會員或訂單類型變化時會重新驗證優惠碼。")),
        BenefitsTone::info, QStringLiteral("benefits-promotion-status"), body()));
  }
  // Stands outside the chain above, so a chosen coupon is shown beside whatever the code's outcome
  // is.
  if (state.memberCouponId > 0) {
    const QString label = state.memberCouponDisplayLabel();
    const QString selected =
        label.isEmpty()
            ? inline4(QStringLiteral("Member coupon selected"),
                      QStringLiteral("Cupón de socio seleccionado"), QStringLiteral("已选择会员券"),
                      QStringLiteral("已選擇會員券"))
            : inline4(QStringLiteral("Member coupon selected: "),
                      QStringLiteral("Cupón de socio seleccionado: "),
                      QStringLiteral("已选择会员券："), QStringLiteral("已選擇會員券：")) +
                  label;
    add(benefitsBanner(QStringLiteral("loyalty"), selected, BenefitsTone::info,
                       QStringLiteral("benefits-promotion-member-coupon"), body()));
  }
}

// Static, with a QPointer in place of this: the pointer is copied into the coroutine frame and
// turns null if the panel is destroyed while the call is pending.
QCoro::Task<> CashierBenefitsPromotionPanel::runValidate(
    QPointer<CashierBenefitsPromotionPanel> self) {
  if (!self || !self->active()) co_return;
  const QString code = self->code_->text();
  const QString lang = self->inputs_.state->langCode;
  self->showActionFailure(QString());
  // A copy, because setInputs() can replace inputs_ during the await. As locals of the coroutine,
  // the callback and the action holding it last until it ends.
  auto validate = self->inputs_.validate;
  std::function<QCoro::Task<>()> action = [validate, code]() -> QCoro::Task<> {
    return validate ? benefitsIgnoreAnswer(validate(code)) : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> validating = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(validating);
  // The panel may have gone during the await, so it is checked again before it is touched.
  if (!self) co_return;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

// Follows the pattern of runValidate(), but redraws only on failure: a successful removal shows
// when setInputs() brings a state without the code.
QCoro::Task<> CashierBenefitsPromotionPanel::runClear(
    QPointer<CashierBenefitsPromotionPanel> self) {
  if (!self || !self->active()) co_return;
  // The field empties first; the removal is not waited for.
  self->code_->setText(QString());
  const QString lang = self->inputs_.state->langCode;
  self->showActionFailure(QString());
  auto clear = self->inputs_.clear;
  std::function<QCoro::Task<>()> action = [clear]() -> QCoro::Task<> {
    return clear ? clear() : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> clearing = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(clearing);
  if (!self) co_return;
  if (failure) {
    self->showActionFailure(*failure);
    self->render();
  }
}

}  // namespace pos

#include "moc_cashier_benefits_promotion_panel.cpp"
