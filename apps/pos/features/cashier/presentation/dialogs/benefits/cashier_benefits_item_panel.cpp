/*
 * Draws the gift and discount forms for the ticket's selected line and runs the matching apply and
 * clear actions through the callbacks in inputs_. render() builds the whole tab anew from the
 * state in inputs_, the choices held in panel_ and the text controllers, so a tap or edit first
 * changes one of those and then leads to a new draw. The run functions are static coroutines
 * holding a QPointer, because the panel may be destroyed or given newer inputs while they wait.
 * They therefore copy what they need before waiting and test the pointer again afterwards.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_item_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <algorithm>

#include "apps/pos/features/cashier/domain/cashier_benefit_input.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_discount_reason_presets.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Unlike the other gift codes, this one stands for a reason the cashier types. renderGiftForm()
// shows the free-text field for it, and runApplyGift() sends the typed text in place of a label.
const QString kOther = QStringLiteral("other");

// The bordered card naming the line the panel works on.
QWidget* selectedItemSummary(const TicketLine* line, const CashierState& state, const QString& none,
                             QWidget* parent) {
  auto* card = new QFrame(parent);
  // The style below is bound to this name on purpose. QLabel derives from QFrame, so a bare QFrame
  // rule would also draw the border and background around the labels inside the card.
  card->setObjectName(QStringLiteral("benefits-item-summary"));
  card->setStyleSheet(
      QStringLiteral("QFrame#benefits-item-summary{border:1px solid "
                     "#D0D5DD;border-radius:12px;background:#FFFFFF;}"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  // Without a line the card shows the text passed as none and has no subtotal. With one it reads
  // name and quantity, such as "Tea × 2".
  auto* name = new PosElidedLabel(
      line ? line->name + QStringLiteral(" × ") + QString::number(line->quantity) : none, card);
  name->setFont(posFont(15, QFont::Bold));
  // The stretch of 1 gives the name all spare width, while the subtotal keeps its natural size at
  // the right edge.
  row->addWidget(name, 1);
  if (line) {
    auto* subtotal = new QLabel(formatMoneyMinor(line->subtotalMinor(), state.currency), card);
    subtotal->setTextFormat(Qt::PlainText);
    subtotal->setFont(posFont(15, QFont::Bold));
    row->addWidget(subtotal, 0, Qt::AlignRight);
  }
  return card;
}

}  // namespace

// The chips in renderGiftForm() take their order from this list, and each code also ends up in its
// chip's object name, so renaming a code renames a widget.
QStringList CashierBenefitsItemPanel::giftReasonCodes() {
  return {QStringLiteral("customer_recovery"), QStringLiteral("campaign_gift"),
          QStringLiteral("staff_authorized"), QStringLiteral("production_issue"), kOther};
}

// The last return covers customer_recovery and also any code not tested above. That includes
// kOther, so callers must deal with kOther themselves before asking for a label, as
// renderGiftForm() and runApplyGift() do.
QString CashierBenefitsItemPanel::giftReasonLabel(const QString& code) const {
  if (code == QLatin1String("campaign_gift"))
    return inline4(QStringLiteral("Campaign gift"), QStringLiteral("Regalo de campaña"),
                   QStringLiteral("活动赠送"), QStringLiteral("活動贈送"));
  if (code == QLatin1String("staff_authorized"))
    return inline4(QStringLiteral("Staff authorized"), QStringLiteral("Autorizado por el personal"),
                   QStringLiteral("员工授权"), QStringLiteral("員工授權"));
  if (code == QLatin1String("production_issue"))
    return inline4(QStringLiteral("Production issue"), QStringLiteral("Problema de producción"),
                   QStringLiteral("出品问题"), QStringLiteral("出品問題"));
  return inline4(QStringLiteral("Customer recovery"), QStringLiteral("Atención al cliente"),
                 QStringLiteral("客户补偿"), QStringLiteral("客戶補償"));
}

CashierBenefitsItemPanel::CashierBenefitsItemPanel(CashierBenefitsItemPanelInputs inputs,
                                                   QWidget* parent)
    : CashierBenefitsPanelBase(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("benefits-item-panel"));
  // This comes before the controllers, which start from the texts that initial() puts into panel_.
  panel_ = CashierBenefitsItemPanelState::initial(*inputs_.state, inputs_.hasGiftPermission);
  // The controllers and the three fields are made once and last as long as the panel, while
  // banners, chips and buttons are made again on each draw. Text typed so far therefore survives a
  // redraw.
  amount_ = new PosTextEditingController(panel_.amountText, this);
  customReason_ = new PosTextEditingController(panel_.customReasonText, this);
  discountReason_ = new PosTextEditingController(panel_.discountReasonText, this);
  const QString currency = inputs_.state->currency;

  amountField_ = new PosVirtualInputField(
      amount_,
      {.keyboardType = PosVirtualKeyboardType::decimal,
       .decoration = {.labelText = inline4(QStringLiteral("Discount amount"),
                                           QStringLiteral("Importe del descuento"),
                                           QStringLiteral("折扣金额"), QStringLiteral("折扣金額")),
                      .suffixText = currency},
       .maxLength = 12},
      body());
  amountField_->setObjectName(QStringLiteral("benefits-item-discount-amount"));
  discountReasonField_ = new PosVirtualInputField(
      discountReason_,
      {.keyboardType = PosVirtualKeyboardType::text,
       .decoration = {.labelText = inline4(QStringLiteral("Discount reason"),
                                           QStringLiteral("Motivo del descuento"),
                                           QStringLiteral("折扣原因"), QStringLiteral("折扣原因")),
                      .hintText =
                          inline4(QStringLiteral("Example: customer recovery, in-store campaign"),
                                  QStringLiteral("Ejemplo: atención al cliente, campaña en tienda"),
                                  QStringLiteral("例如：客户补偿、店内活动"),
                                  QStringLiteral("例如：客戶補償、店內活動"))},
       .maxLength = 120},
      body());
  discountReasonField_->setObjectName(QStringLiteral("benefits-item-discount-reason"));
  customReasonField_ = new PosVirtualInputField(
      customReason_,
      {.keyboardType = PosVirtualKeyboardType::text,
       .decoration = {.labelText = inline4(QStringLiteral("Specific reason"),
                                           QStringLiteral("Motivo concreto"),
                                           QStringLiteral("具体原因"), QStringLiteral("具體原因"))},
       .maxLength = 120},
      body());
  customReasonField_->setObjectName(QStringLiteral("benefits-gift-custom-reason"));
  // Fields start hidden and appear when a form passes them to keep(). The gift and discount forms
  // use different ones, and the custom reason is needed for one gift code alone.
  for (QWidget* field :
       {static_cast<QWidget*>(amountField_), static_cast<QWidget*>(discountReasonField_),
        static_cast<QWidget*>(customReasonField_)})
    field->hide();

  // An amount edit needs a redraw because the preview row, the policy banner and the Apply button
  // all depend on it. The two reason texts below are just stored, as no sum or button state is
  // worked out from them.
  connect(amount_, &PosTextEditingController::changed, this, [this] {
    panel_.discountInputChanged(amount_->text());
    renderSoon();
  });
  connect(customReason_, &PosTextEditingController::changed, this,
          [this] { panel_.customReasonText = customReason_->text(); });
  connect(discountReason_, &PosTextEditingController::changed, this,
          [this] { panel_.discountReasonText = discountReason_->text(); });
  // Drawing comes last because render() uses panel_, the controllers and the fields set up above.
  render();
}

CashierBenefitsItemPanel::~CashierBenefitsItemPanel() = default;

void CashierBenefitsItemPanel::setInputs(CashierBenefitsItemPanelInputs inputs) {
  inputs_ = std::move(inputs);
  // panel_ holds its own copy of this permission, first taken in the constructor. Without this
  // line it would keep the old value after the inputs change.
  panel_.hasGiftPermission = inputs_.hasGiftPermission;
  render();
}

// True while a discount from this panel is being applied, or while the ticket itself is locked
// against edits. runApplyDiscount() sets panel_.busy before its request and resets it afterwards.
bool CashierBenefitsItemPanel::blocked() const {
  return panel_.busy || inputs_.state->ticketEditLocked();
}

qint64 CashierBenefitsItemPanel::enteredAmount(const TicketLine& line) const {
  // Text that doesn't parse as money in the ticket's currency counts as 0, which later leaves
  // Apply disabled.
  const qint64 typed = parseCashierMoneyMinor(amount_->text(), inputs_.state->currency).value_or(0);
  // A discount can't exceed the line: with a subtotal of 1200 minor units, a typed 1500 becomes
  // 1200 and a typed 300 stays 300. The inner max keeps the upper bound at 0 or more, since
  // std::clamp requires that it not lie below the lower bound.
  return std::clamp<qint64>(typed, 0, std::max<qint64>(0, line.subtotalMinor()));
}

// After the summary card and the mode switch, one branch of the chain below supplies the rest: a
// banner or a form. The order of the tests decides which reason wins. A price-locked ticket with
// no line selected shows the lock banner, not the request to select an item.
void CashierBenefitsItemPanel::render() {
  beginRender();
  const CashierState& state = *inputs_.state;
  const QString lang = state.langCode;
  const TicketLine* selected = state.selectedLine();
  // A line not yet submitted can be edited. A submitted one can be edited just when the state
  // still allows price changes on the loaded order. With no selection this is false.
  const bool editable =
      selected && (!selected->isSubmittedSnapshot || state.canMutateLoadedOrderPrice());

  add(selectedItemSummary(
      selected, state,
      inline4(QStringLiteral("No item selected"), QStringLiteral("Ningún producto seleccionado"),
              QStringLiteral("未选择商品"), QStringLiteral("未選擇商品")),
      body()));
  // The click handlers hold this pointer instead of a bare this. It turns null when the panel is
  // destroyed, so a late call ends without touching it.
  QPointer<CashierBenefitsItemPanel> self(this);
  // Segment 0 is gift and segment 1 is discount. The index passed for the current mode and the one
  // decoded in the handler rely on that order, so the three places have to change together.
  add(new BenefitsSegments(
      {{inline4(QStringLiteral("Gift item"), QStringLiteral("Regalar producto"),
                QStringLiteral("赠送商品"), QStringLiteral("贈送商品")),
        QStringLiteral("card_giftcard"), inputs_.giftEnabled},
       {inline4(QStringLiteral("Item discount"), QStringLiteral("Descuento del producto"),
                QStringLiteral("单品折扣"), QStringLiteral("單品折扣")),
        QStringLiteral("price_change"), inputs_.discountEnabled}},
      panel_.mode == CashierItemBenefitMode::gift ? 0 : 1, editable,
      [self](int index) {
        if (!self) return;
        self->panel_.mode =
            index == 0 ? CashierItemBenefitMode::gift : CashierItemBenefitMode::discount;
        // The mode is stored at once but the draw waits for the event loop. render() replaces the
        // segments control, which must not happen while that control's own click handler is still
        // running.
        QTimer::singleShot(0, self, [self] {
          if (self) self->render();
        });
      },
      body()));

  // Both conditions are needed: append mode has to be on and there has to be an existing order to
  // append to.
  const bool append = state.appendModeActive && state.appendOrderId > 0;
  const bool gift = panel_.mode == CashierItemBenefitMode::gift;
  // Permission is judged for the mode on view, not for the tab as a whole. A role with the gift
  // permission alone gets the gift form, and on switching to discount it sees the permission
  // banner.
  const bool modePermission = gift ? inputs_.hasGiftPermission : inputs_.hasDiscountPermission;
  const QString selectFirst = inline4(
      QStringLiteral("Select an item in the current ticket first."),
      QStringLiteral("Primero selecciona un producto del ticket actual."),
      QStringLiteral("请先在当前账单中选择商品。"), QStringLiteral("請先在目前帳單中選擇商品。"));
  if (inputs_.priceLocked) {
    add(benefitsBanner(QStringLiteral("lock"),
                       posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}),
                       BenefitsTone::amber, QStringLiteral("benefits-item-price-locked"), body()));
  } else if (!selected) {
    add(benefitsBanner(QStringLiteral("info"), selectFirst, BenefitsTone::amber, {}, body()));
  } else if (append && (inputs_.hasGiftPermission || inputs_.hasDiscountPermission)) {
    // Either permission is enough for this hint. A role with neither falls through to the
    // permission banner, because submitting the added items first would not help it.
    add(benefitsBanner(QStringLiteral("info"), posT(lang, "benefits.append_submit_first"),
                       BenefitsTone::amber, QStringLiteral("benefits-append-submit-first"),
                       body()));
  } else if (modePermission && editable) {
    if (gift)
      renderGiftForm(*selected);
    else
      renderDiscountForm(*selected);
  } else if (modePermission) {
    // A line is selected here but can't be edited: it is a submitted snapshot and
    // canMutateLoadedOrderPrice() is false.
    add(benefitsBanner(QStringLiteral("info"), selectFirst, BenefitsTone::amber, {}, body()));
  } else {
    add(benefitsBanner(QStringLiteral("lock"),
                       inline4(QStringLiteral("This staff role cannot apply this benefit. Ask a "
                                              "manager to update permissions."),
                               QStringLiteral("Este rol no puede aplicar este beneficio. Pide a un "
                                              "responsable que actualice los permisos."),
                               QStringLiteral("当前员工角色不能应用此优惠。请联系经理更新权限。"),
                               QStringLiteral("目前員工角色不能套用此優惠。請聯絡經理更新權限。")),
                       BenefitsTone::amber, QStringLiteral("benefits-item-permission-required"),
                       body()));
  }
}

// render() calls this just for an editable line with the discount permission present, no price
// lock and no append in progress. The reference points into the state held by inputs_, so it
// serves this one draw and must not be stored in a click handler.
void CashierBenefitsItemPanel::renderDiscountForm(const TicketLine& line) {
  const CashierState& state = *inputs_.state;
  const QString lang = state.langCode;
  const bool isBlocked = blocked();
  // The draft note and the "save draft" label need both conditions. A draft line on an order that
  // already has an id gets the ordinary apply label.
  const bool newTicket = state.appendOrderId < 1;
  const bool draftLine = !line.isSubmittedSnapshot;
  // runApplyDiscount() uses the same function, so the amount previewed here is worked out exactly
  // like the one that is sent.
  const qint64 entered = enteredAmount(line);

  // The field is reused between draws and keeps its previous enabled state, so that has to be set
  // again on each one.
  amountField_->setEnabled(!isBlocked);
  keep(amountField_);
  add(new CashierDiscountReasonPresets(discountReason_, lang, inputs_.discountEnabled && !isBlocked,
                                       false, body()));
  discountReasonField_->setEnabled(!isBlocked);
  keep(discountReasonField_);
  // For a subtotal of 1200 and an entered 300 the row shows 900 minor units. As enteredAmount() is
  // capped at the subtotal, a full discount ends at 0 and not below.
  add(benefitsPreviewRow(inline4(QStringLiteral("Item due after discount"),
                                 QStringLiteral("Importe del producto tras el descuento"),
                                 QStringLiteral("折后应付"), QStringLiteral("折後應付")),
                         formatMoneyMinor(line.subtotalMinor() - entered, state.currency), true,
                         QColor(0x10, 0x18, 0x28), body()));
  if (draftLine && newTicket)
    add(benefitsBanner(QStringLiteral("edit_note"), posT(lang, "benefits.item_discount_draft_note"),
                       BenefitsTone::amber, QStringLiteral("benefits-item-discount-draft-note"),
                       body()));
  // The limit is compared only when a policy is loaded and is in the ticket's currency, since
  // minor units of two currencies can't be compared. An amount equal to the limit passes: with a
  // limit of 500, entering 500 shows nothing and 501 shows the banner. The banner informs and
  // doesn't disable Apply.
  if (inputs_.policy && inputs_.policy->currency == state.currency &&
      inputs_.policy->maxDiscountAmountMinor < entered) {
    CashierDiscountLimitExceeded limit;
    limit.limitKind = QStringLiteral("discount_amount");
    limit.policy = *inputs_.policy;
    limit.amountMinor = entered;
    add(benefitsBanner(QStringLiteral("admin_panel_settings"),
                       discountPolicyLimitMessage(lang, limit), BenefitsTone::amber,
                       QStringLiteral("benefits-item-discount-limit"), body()));
  }
  const bool append = state.appendModeActive && state.appendOrderId > 0;
  // This reports the discount the line already carries, not the one being typed. A submitted line
  // gets the "saved" wording, an unsubmitted one the draft wording.
  if (line.discountMinor > 0 && !line.isGift && !append) {
    const QString amount = formatMoneyMinor(line.discountMinor, state.currency);
    const QString text =
        line.isSubmittedSnapshot
            ? posT(lang, "benefits.item_discount_saved", {{"amount", amount}})
            : posT(lang, "benefits.item_discount_draft_saved", {{"amount", amount}});
    QWidget* notice = add(benefitsBanner(
        line.isSubmittedSnapshot ? QStringLiteral("check_circle") : QStringLiteral("save"), text,
        BenefitsTone::amber, QStringLiteral("benefits-item-discount-feedback"), body()));
    benefitsAnnounce(notice, text, feedbackAnnounced_);
  }
  // A failure caught by this panel goes first. The state's submitError is shown only after
  // panel_.feedback is set by a discount attempt, so an error already in the state doesn't appear
  // here before the cashier has tried anything.
  const QString error = !actionFailure_.isEmpty() ? actionFailure_
                        : panel_.feedback         ? state.submitError
                                                  : QString();
  if (!error.isEmpty()) {
    QWidget* notice = add(benefitsBanner(QStringLiteral("error"), error, BenefitsTone::red,
                                         QStringLiteral("benefits-item-discount-error"), body()));
    benefitsAnnounce(notice, error, errorAnnounced_);
  }
  // Prepares the cashier for the question that runApplyDiscount() asks when the line is a gift.
  if (line.isGift)
    add(benefitsBanner(QStringLiteral("swap_horiz"),
                       inline4(QStringLiteral("Applying an item discount removes gift status. You "
                                              "will be asked to confirm."),
                               QStringLiteral("Aplicar un descuento quita el regalo. Se te pedirá "
                                              "confirmación."),
                               QStringLiteral("应用单品折扣会取消赠送状态，将请你确认。"),
                               QStringLiteral("套用單品折扣會取消贈送狀態，將請你確認。")),
                       BenefitsTone::amber, {}, body()));

  QPointer<CashierBenefitsItemPanel> self(this);
  auto* clear = new CashierDialogButton(
      CashierDialogButton::Look::outlined,
      inline4(QStringLiteral("Clear discount"), QStringLiteral("Quitar descuento"),
              QStringLiteral("清除折扣"), QStringLiteral("清除折扣")),
      body());
  clear->setObjectName(QStringLiteral("benefits-clear-item-discount"));
  clear->setIconName(QStringLiteral("undo"));
  // Clear depends on the discount the line carries, while Apply below depends on the amount typed.
  // With a discount of 300 on the line and an empty amount field, Clear is enabled and Apply is
  // not.
  clear->setEnabled(!isBlocked && line.discountMinor >= 1);
  // The task returned by runClear() is dropped here. A QCoro task starts at once and runs on
  // without an owner, so its failures have to be handled inside the coroutine.
  benefitsOnClick(clear, this, [self] { runClear(self, false); });
  auto* apply = new CashierDialogButton(
      CashierDialogButton::Look::filled,
      posT(lang, draftLine && newTicket ? "benefits.discount_save_draft_action"
                                        : "benefits.discount_apply_action"),
      body());
  apply->setObjectName(QStringLiteral("benefits-apply-item-discount"));
  apply->setIconName(QStringLiteral("check"));
  apply->setBusy(panel_.busy);
  apply->setEnabled(!isBlocked && entered >= 1);
  benefitsOnClick(apply, this, [self] { runApplyDiscount(self); });
  add(benefitsButtonRow({clear, apply}, body()));
}

// panel_.giftReasonCode drives this form: it decides which chip is lit and whether the free-text
// field is shown.
void CashierBenefitsItemPanel::renderGiftForm(const TicketLine& line) {
  const CashierState& state = *inputs_.state;
  auto* heading =
      new QLabel(inline4(QStringLiteral("Gift reason"), QStringLiteral("Motivo del regalo"),
                         QStringLiteral("赠送原因"), QStringLiteral("贈送原因")),
                 body());
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(posFont(14, QFont::Bold));
  add(heading);

  auto* chips = new QWidget(body());
  auto* flow = new CashierFlowLayout(8, 8, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  QPointer<CashierBenefitsItemPanel> self(this);
  for (const QString& code : giftReasonCodes()) {
    const QString label = code == kOther ? inline4(QStringLiteral("Other"), QStringLiteral("Otro"),
                                                   QStringLiteral("其他"), QStringLiteral("其他"))
                                         : giftReasonLabel(code);
    auto* chip = new CashierChip(label, panel_.giftReasonCode == code, chips);
    chip->setObjectName(QStringLiteral("benefits-gift-reason-") + code);
    // The code is captured by value because the loop variable refers into the temporary list from
    // giftReasonCodes(), which is gone by the time a chip is clicked.
    connect(chip, &QAbstractButton::clicked, this, [self, code] {
      if (!self) return;
      self->panel_.giftReasonCode = code;
      // As with the mode switch, the draw is put off until the clicked chip has finished its
      // handler, since render() builds a new set of chips.
      QTimer::singleShot(0, self, [self] {
        if (self) self->render();
      });
    });
    flow->addWidget(chip);
  }
  add(chips);
  // Choosing another reason takes the field away but doesn't clear customReason_, so the typed
  // text is back when "Other" is chosen again.
  if (panel_.giftReasonCode == kOther) {
    customReasonField_->setEnabled(true);
    keep(customReasonField_);
  }
  if (line.discountMinor > 0)
    add(benefitsBanner(QStringLiteral("swap_horiz"),
                       inline4(QStringLiteral("Applying a gift removes the current item discount. "
                                              "You will be asked to confirm."),
                               QStringLiteral("Aplicar un regalo quita el descuento actual. Se te "
                                              "pedirá confirmación."),
                               QStringLiteral("应用赠送会取消当前单品折扣，将请你确认。"),
                               QStringLiteral("套用贈送會取消目前單品折扣，將請你確認。")),
                       BenefitsTone::amber, {}, body()));
  if (!actionFailure_.isEmpty()) {
    QWidget* notice = add(benefitsBanner(QStringLiteral("error"), actionFailure_, BenefitsTone::red,
                                         QStringLiteral("benefits-item-gift-error"), body()));
    benefitsAnnounce(notice, actionFailure_, errorAnnounced_);
  }

  auto* remove = new CashierDialogButton(
      CashierDialogButton::Look::outlined,
      inline4(QStringLiteral("Remove gift"), QStringLiteral("Quitar regalo"),
              QStringLiteral("取消赠送"), QStringLiteral("取消贈送")),
      body());
  remove->setObjectName(QStringLiteral("benefits-remove-gift"));
  remove->setIconName(QStringLiteral("undo"));
  remove->setEnabled(line.isGift);
  benefitsOnClick(remove, this, [self] { runClear(self, true); });
  auto* apply = new CashierDialogButton(
      CashierDialogButton::Look::filled,
      inline4(QStringLiteral("Apply gift"), QStringLiteral("Aplicar regalo"),
              QStringLiteral("确认赠送"), QStringLiteral("確認贈送")),
      body());
  apply->setObjectName(QStringLiteral("benefits-apply-gift"));
  apply->setIconName(QStringLiteral("check"));
  // This button stays enabled even when the custom reason is empty; runApplyGift() then answers
  // with a message saying what to enter.
  benefitsOnClick(apply, this, [self] { runApplyGift(self); });
  add(benefitsButtonRow({remove, apply}, body()));
  Q_UNUSED(state);
}

// Asks whether one benefit may replace the other and gives true only if the cashier agrees and the
// panel still exists. Both parameters are taken by value because a coroutine keeps copies of those
// in its frame, whereas a reference could outlive the caller's object.
QCoro::Task<bool> CashierBenefitsItemPanel::confirmReplacement(
    QPointer<CashierBenefitsItemPanel> self, QString message) {
  if (!self) co_return false;
  const TicketLine* line = self->inputs_.state->selectedLine();
  CashierConfirmRequest request;
  request.title =
      self->inline4(QStringLiteral("Replace benefit"), QStringLiteral("Sustituir beneficio"),
                    QStringLiteral("替换优惠"), QStringLiteral("替換優惠"));
  // The selection may have gone by now, in which case the subtitle stays empty.
  request.subtitle = line ? line->name : QString();
  request.message = message;
  request.icon = QStringLiteral("swap_horiz");
  request.cancelLabel = posT(self->inputs_.state->langCode, "common.cancel");
  request.confirmLabel = self->inline4(QStringLiteral("Continue"), QStringLiteral("Continuar"),
                                       QStringLiteral("继续"), QStringLiteral("繼續"));
  // The callback is copied into the coroutine's frame. inputs_ may be replaced or destroyed while
  // the question is open, and a callback that is itself a coroutine lambda needs its captures
  // until it has finished.
  auto confirm = self->inputs_.confirm;
  QWidget* context = self.data();
  bool confirmed = false;
  if (confirm) {
    QCoro::Task<bool> asking = confirm(context, std::move(request));
    confirmed = co_await std::move(asking);
  } else {
    QCoro::Task<bool> asking = showPosConfirmDialog(context, std::move(request));
    confirmed = co_await std::move(asking);
  }
  // A panel destroyed while the question was open counts as a refusal, whatever was answered.
  co_return confirmed&& self;
}

// Applies the typed discount to the selected line. A gift needs two requests in a fixed order:
// after the cashier agrees, the gift status is cleared, and then the discount is sent. If clearing
// fails, the run ends there with the failure shown and no discount sent.
QCoro::Task<> CashierBenefitsItemPanel::runApplyDiscount(QPointer<CashierBenefitsItemPanel> self) {
  // The button's enabled state dates from the last draw, so the block is tested again at the
  // click.
  if (!self || self->blocked()) co_return;
  const TicketLine* selected = self->inputs_.state->selectedLine();
  if (!selected) co_return;
  // The line is copied, not referenced, because setInputs() may replace the state while this
  // coroutine waits and the selected pointer would then dangle.
  const TicketLine line = *selected;
  // The amount is fixed before any question is asked. Edits to the field while the dialog is open
  // don't change what the cashier agreed to.
  const qint64 amount = self->enteredAmount(line);
  if (amount <= 0) co_return;
  const QString lang = self->inputs_.state->langCode;
  if (line.isGift) {
    const QString question = self->inline4(
        QStringLiteral(
            "This item is a gift. Applying a discount will remove gift status. Continue?"),
        QStringLiteral(
            "Este producto es un regalo. Aplicar un descuento quitará el regalo. ¿Continuar?"),
        QStringLiteral("此商品为赠送。应用折扣将取消赠送状态。是否继续？"),
        QStringLiteral("此商品為贈送。套用折扣將取消贈送狀態。是否繼續？"));
    QCoro::Task<bool> asking = confirmReplacement(self, question);
    if (!co_await std::move(asking) || !self) co_return;
    auto clearGift = self->inputs_.clearGift;
    QCoro::Task<std::optional<QString>> clearing = benefitsRunCaught(clearGift, lang);
    const std::optional<QString> failure = co_await std::move(clearing);
    // The panel may have been destroyed during the wait. The pointer is tested before the next
    // use, here and after the later waits.
    if (!self) co_return;
    // benefitsRunCaught() hands back a text when the action failed and an empty optional when it
    // went through.
    if (failure) {
      self->showActionFailure(*failure);
      self->render();
      co_return;
    }
  }
  // A reason left empty after posTrim() is sent as the fixed text below, so the callback gets some
  // reason in either case.
  const QString typed = posTrim(self->discountReason_->text());
  const QString reason = typed.isEmpty() ? QStringLiteral("POS item discount") : typed;
  // These flags are set before the draw so that the form appears blocked, with Apply busy, while
  // the request runs. The old failure is cleared at the same time, so it can't be taken for the
  // result of this attempt.
  self->panel_.busy = true;
  self->panel_.feedback = true;
  self->showActionFailure(QString());
  self->render();
  auto applyDiscount = self->inputs_.applyDiscount;
  // A missing callback becomes a task that does nothing, and the run still reaches the reset of
  // panel_.busy. The captures are copies, and action itself stays in this coroutine's frame until
  // the wait is over.
  std::function<QCoro::Task<>()> action = [applyDiscount, amount, reason]() -> QCoro::Task<> {
    return applyDiscount ? applyDiscount(amount, reason) : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> applying = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(applying);
  if (!self) co_return;
  // Reset after success and failure alike; otherwise blocked() would stay true and the discount
  // form could not be used again.
  self->panel_.busy = false;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

// Sends the chosen gift reason for the selected line as two values: the code and a readable text.
// The text is the label in the display language, or what was typed when the code is kOther.
QCoro::Task<> CashierBenefitsItemPanel::runApplyGift(QPointer<CashierBenefitsItemPanel> self) {
  if (!self) co_return;
  const TicketLine* selected = self->inputs_.state->selectedLine();
  if (!selected) co_return;
  const TicketLine line = *selected;
  const QString code = self->panel_.giftReasonCode;
  const QString reason =
      code == kOther ? posTrim(self->customReason_->text()) : self->giftReasonLabel(code);
  // The labels are never empty, so this catches a blank custom reason. It comes before the
  // replacement question, so the cashier isn't asked to confirm a gift that can't be sent yet.
  if (reason.isEmpty()) {
    if (self->inputs_.showMessage)
      self->inputs_.showMessage(self->inline4(
          QStringLiteral("Enter a specific gift reason."),
          QStringLiteral("Escribe un motivo concreto para el regalo."),
          QStringLiteral("请输入具体的赠送原因。"), QStringLiteral("請輸入具體的贈送原因。")));
    co_return;
  }
  // Unlike the opposite change in runApplyDiscount(), no separate clearing request is made here.
  // Once the cashier agrees, applyGift is the one call that goes out.
  if (line.discountMinor > 0) {
    const QString question = self->inline4(
        QStringLiteral("This item already has a discount. Gift status will replace it. Continue?"),
        QStringLiteral("Este producto ya tiene un descuento. El regalo lo sustituirá. ¿Continuar?"),
        QStringLiteral("此商品已有折扣，赠送将替换它。是否继续？"),
        QStringLiteral("此商品已有折扣，贈送將替換它。是否繼續？"));
    QCoro::Task<bool> asking = confirmReplacement(self, question);
    if (!co_await std::move(asking) || !self) co_return;
  }
  const QString lang = self->inputs_.state->langCode;
  self->showActionFailure(QString());
  auto applyGift = self->inputs_.applyGift;
  std::function<QCoro::Task<>()> action = [applyGift, reason, code]() -> QCoro::Task<> {
    // applyGift yields a bool, while benefitsRunCaught() is given an action whose task has no
    // value; benefitsIgnoreAnswer() bridges the two.
    return applyGift ? benefitsIgnoreAnswer(applyGift(reason, code)) : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> applying = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(applying);
  if (!self) co_return;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

// Serves both clear buttons: gift true ends the gift status, gift false removes the discount. No
// question is asked, since nothing else takes the benefit's place.
QCoro::Task<> CashierBenefitsItemPanel::runClear(QPointer<CashierBenefitsItemPanel> self,
                                                 bool gift) {
  if (!self) co_return;
  if (!gift && self->blocked()) co_return;
  const QString lang = self->inputs_.state->langCode;
  auto clear = gift ? self->inputs_.clearGift : self->inputs_.clearDiscount;
  // With no callback set the run ends here, before an earlier failure text is wiped.
  if (!clear) co_return;
  self->showActionFailure(QString());
  QCoro::Task<std::optional<QString>> clearing = benefitsRunCaught(clear, lang);
  const std::optional<QString> failure = co_await std::move(clearing);
  if (!self) co_return;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

}  // namespace pos

#include "moc_cashier_benefits_item_panel.cpp"
