/*
 * Draws the form for a benefit on the whole order, as a fixed amount, a percentage or a rounding,
 * and sends it to the dialog through the callbacks in inputs_. Whatever the mode, previewMinor()
 * reduces the entry to one amount in minor units, and the preview rows, the Apply button and
 * runApply() all use that result. Taps and edits change panel_ or a text controller and then lead
 * to a new render(). While a request runs, panel_.busy blocks the form, and the coroutines test
 * their QPointer after waiting because the panel may be gone by then.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_order_panel.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/pos/features/cashier/domain/cashier_benefit_input.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_discount_reason_presets.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// These strings go to the apply callback as its type argument. savedBenefitMessage() looks for the
// same spelling of "percentage" in the state's billAdjustmentType, so the two belong together.
QString orderWireType(CashierOrderBenefitMode mode) {
  switch (mode) {
    case CashierOrderBenefitMode::percentage:
      return QStringLiteral("percentage");
    case CashierOrderBenefitMode::rounding:
      return QStringLiteral("rounding");
    // Fixed leaves the switch for the return below, which gives the function a result on every
    // path. With no default label, a compiler can still warn when a new mode isn't handled.
    case CashierOrderBenefitMode::fixed:
      break;
  }
  return QStringLiteral("fixed");
}

}  // namespace

CashierBenefitsOrderPanel::CashierBenefitsOrderPanel(CashierBenefitsOrderPanelInputs inputs,
                                                     QWidget* parent)
    : CashierBenefitsPanelBase(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("benefits-order-panel"));
  // Has to precede the controllers, which take their starting texts from panel_.
  panel_ = CashierBenefitsOrderPanelState::initial(*inputs_.state);
  amount_ = new PosTextEditingController(panel_.amountText, this);
  percentage_ = new PosTextEditingController(panel_.percentageText, this);
  reason_ = new PosTextEditingController(panel_.reasonText, this);
  // All three fields are created once, whichever mode is active. render() then picks the amount or
  // the percentage field to suit the mode and shows the reason field in each of them.
  amountField_ = new PosVirtualInputField(
      amount_,
      {.keyboardType = PosVirtualKeyboardType::decimal,
       .decoration = {.labelText =
                          inline4(QStringLiteral("Order discount amount"),
                                  QStringLiteral("Importe del descuento del pedido"),
                                  QStringLiteral("整单折扣金额"), QStringLiteral("整單折扣金額")),
                      .suffixText = inputs_.state->currency},
       .maxLength = 12},
      body());
  amountField_->setObjectName(QStringLiteral("benefits-order-fixed-amount"));
  percentageField_ = new PosVirtualInputField(
      percentage_,
      {.keyboardType = PosVirtualKeyboardType::decimal,
       .decoration = {.labelText = inline4(QStringLiteral("Discount percentage"),
                                           QStringLiteral("Porcentaje de descuento"),
                                           QStringLiteral("折扣比例"), QStringLiteral("折扣比例")),
                      .suffixText = QStringLiteral("%")},
       .maxLength = 6},
      body());
  percentageField_->setObjectName(QStringLiteral("benefits-order-percentage"));
  reasonField_ = new PosVirtualInputField(
      reason_,
      {.keyboardType = PosVirtualKeyboardType::text,
       .decoration = {.labelText = inline4(QStringLiteral("Benefit reason"),
                                           QStringLiteral("Motivo del beneficio"),
                                           QStringLiteral("优惠原因"), QStringLiteral("優惠原因")),
                      .hintText = inline4(
                          QStringLiteral("Example: loyal customer, service recovery, rounding"),
                          QStringLiteral(
                              "Ejemplo: cliente habitual, atención al cliente, redondeo"),
                          QStringLiteral("例如：老客户、服务补偿、抹零"),
                          QStringLiteral("例如：老客戶、服務補償、抹零"))},
       .maxLength = 120},
      body());
  reasonField_->setObjectName(QStringLiteral("benefits-order-discount-reason"));
  for (QWidget* field :
       {static_cast<QWidget*>(amountField_), static_cast<QWidget*>(percentageField_),
        static_cast<QWidget*>(reasonField_)})
    field->hide();
  // panel_ learns of an edit before the redraw is asked for, so the form is drawn from current
  // data. The sums don't go through panel_: previewMinor() and rateBasisPoints() read the
  // controllers directly.
  connect(amount_, &PosTextEditingController::changed, this, [this] {
    panel_.amountChanged(amount_->text());
    renderSoon();
  });
  connect(percentage_, &PosTextEditingController::changed, this, [this] {
    panel_.percentageChanged(percentage_->text());
    renderSoon();
  });
  connect(reason_, &PosTextEditingController::changed, this, [this] {
    panel_.reasonChanged(reason_->text());
    renderSoon();
  });
  // The first draw needs the fields and panel_ in place, so it ends the constructor.
  render();
}

CashierBenefitsOrderPanel::~CashierBenefitsOrderPanel() { panel_.shown = false; }

// Only the inputs are swapped. The mode, the rounding unit and the typed texts live in panel_ and
// the controllers and outlast a new state, while the sums and the blocked status follow it with
// this draw.
void CashierBenefitsOrderPanel::setInputs(CashierBenefitsOrderPanelInputs inputs) {
  inputs_ = std::move(inputs);
  render();
}

// True during this panel's own apply or clear, and while the ticket is locked against edits by the
// state.
bool CashierBenefitsOrderPanel::blocked() const {
  return panel_.busy || inputs_.state->ticketEditLocked();
}

// Decides whether the controls can be used. It is also false when inputs_.enabled is off, and
// render() then opens with a banner that gives the reason.
bool CashierBenefitsOrderPanel::active() const { return inputs_.enabled && !blocked(); }

// The amount the order benefit is taken from: the billable total less a promotion, if its preview
// is valid. With 5000 billable and a valid promotion of 800 the base is 4200; with any other
// preview status it stays 5000. A promotion larger than the bill gives 0, so the base is never
// negative, and previewMinor() relies on that.
qint64 CashierBenefitsOrderPanel::baseMinor() const {
  const CashierState& state = *inputs_.state;
  const qint64 promotion = state.promotionPreviewStatus == CashierPromotionPreviewStatus::valid
                               ? state.promotionPreviewDiscountMinor
                               : 0;
  return std::max<qint64>(0, state.billableMinor() - promotion);
}

// A basis point is a hundredth of a percent, so 10% is 1000. Text that can't be read as a
// percentage counts as 0, which keeps Apply disabled in percentage mode.
qint64 CashierBenefitsOrderPanel::rateBasisPoints() const {
  return parseCashierPercentageBasisPoints(percentage_->text()).value_or(0);
}

// Works out the benefit for the current mode from the text or unit chosen. An entry that can't be
// parsed gives 0, and so does a rounding with no unit set.
qint64 CashierBenefitsOrderPanel::previewMinor() const {
  const qint64 base = baseMinor();
  qint64 amount = 0;
  switch (panel_.mode) {
    case CashierOrderBenefitMode::fixed:
      amount = parseCashierMoneyMinor(amount_->text(), inputs_.state->currency).value_or(0);
      break;
    case CashierOrderBenefitMode::percentage:
      amount = percentageDiscountMinor(base, rateBasisPoints());
      break;
    case CashierOrderBenefitMode::rounding:
      // The benefit is the part of the base above the last multiple of the unit. With a base of
      // 1237 and a unit of 50 it is 37, leaving 1200; a base of 1200 gives 0, as there is nothing
      // to round off. The test for a unit above 0 prevents a division by zero.
      if (panel_.roundingUnit > 0)
        amount = ((base % panel_.roundingUnit) + panel_.roundingUnit) % panel_.roundingUnit;
      break;
  }
  // A benefit can't exceed the base: 5000 typed against a base of 4200 becomes 4200. The bounds
  // are in order because baseMinor() is at least 0.
  return std::clamp<qint64>(amount, 0, base);
}

// Stands in for a reason the cashier left blank. It follows the mode and the display language, so
// the text sent by runApply() differs between languages.
QString CashierBenefitsOrderPanel::defaultReason() const {
  switch (panel_.mode) {
    case CashierOrderBenefitMode::percentage:
      return inline4(QStringLiteral("Order percentage discount"),
                     QStringLiteral("Descuento porcentual del pedido"),
                     QStringLiteral("整单百分比折扣"), QStringLiteral("整單百分比折扣"));
    case CashierOrderBenefitMode::rounding:
      return inline4(QStringLiteral("Checkout rounding"), QStringLiteral("Redondeo al cobrar"),
                     QStringLiteral("结账抹零"), QStringLiteral("結帳抹零"));
    case CashierOrderBenefitMode::fixed:
      break;
  }
  return inline4(QStringLiteral("Order fixed discount"),
                 QStringLiteral("Descuento fijo del pedido"), QStringLiteral("整单固定折扣"),
                 QStringLiteral("整單固定折扣"));
}

QString CashierBenefitsOrderPanel::savedBenefitMessage(bool newTicket) const {
  const CashierState& state = *inputs_.state;
  QString amount;
  // The percentage wording is used for a ticket that isn't an order yet. For an existing order the
  // message gives the money amount, even if the benefit was entered as a percentage.
  if (newTicket && state.billAdjustmentType == QLatin1String("percentage")) {
    // At least one fraction digit: 1000 reads 10.0%, 1250 reads 12.5%.
    const qint64 rate = state.billAdjustmentRateBasisPoints;
    // The padding to two digits matters for small fractions: 1205 gives 12 and "05" and reads
    // 12.05%, where an unpadded 5 would read 12.5%.
    QString digits = QString::number(rate / 100) + QLatin1Char('.') +
                     QStringLiteral("%1").arg(std::abs(rate % 100), 2, 10, QLatin1Char('0'));
    if (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    amount = digits + QLatin1Char('%');
  } else {
    amount = formatMoneyMinor(state.billAdjustmentMinor, state.currency);
  }
  return posT(state.langCode,
              newTicket ? "benefits.order_discount_draft_saved" : "benefits.order_discount_saved",
              {{"amount", amount}});
}

// Switching the mode drops the feedback flag and the last failure, so an error about a percentage
// isn't left standing under the rounding form. The texts typed for the other modes are kept.
void CashierBenefitsOrderPanel::setMode(CashierOrderBenefitMode mode) {
  panel_.mode = mode;
  panel_.feedback = false;
  actionFailure_.clear();
  render();
}

// Unlike the item tab, this one always draws the full form. When benefits aren't enabled the
// controls are disabled and a banner at the top says why.
void CashierBenefitsOrderPanel::render() {
  beginRender();
  const CashierState& state = *inputs_.state;
  const QString lang = state.langCode;
  // Taken once so that all controls of one draw agree. The chip handlers ask active() again when
  // clicked, since the state may have moved on by then.
  const bool isActive = active();
  // An id below 1 means the ticket is not an order yet, which selects the draft wording for the
  // note, the saved message and the Apply button.
  const bool newTicket = state.appendOrderId < 1;
  const bool append = state.appendModeActive && state.appendOrderId > 0;
  QPointer<CashierBenefitsOrderPanel> self(this);

  // The first matching reason wins. A price lock is reported to every role, and the append and
  // ticket-state hints only to roles that have the discount permission. A role without it sees the
  // permission banner even while items are being appended.
  if (!inputs_.enabled) {
    if (inputs_.priceLocked)
      add(benefitsBanner(
          QStringLiteral("lock"), posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}),
          BenefitsTone::amber, QStringLiteral("benefits-order-price-locked"), body()));
    else if (inputs_.hasDiscountPermission && append)
      add(benefitsBanner(QStringLiteral("lock"), posT(lang, "benefits.append_submit_first"),
                         BenefitsTone::amber, QStringLiteral("benefits-append-submit-first"),
                         body()));
    else if (inputs_.hasDiscountPermission)
      add(benefitsBanner(
          QStringLiteral("lock"),
          inline4(QStringLiteral("Benefits cannot be changed in the current ticket "
                                 "state. Refresh and retry."),
                  QStringLiteral("Los beneficios no se pueden cambiar en el estado "
                                 "actual del ticket. Actualiza y vuelve a intentarlo."),
                  QStringLiteral("当前账单状态下无法修改优惠。请刷新后重试。"),
                  QStringLiteral("目前帳單狀態下無法修改優惠。請重新整理後重試。")),
          BenefitsTone::amber, QStringLiteral("benefits-order-unavailable"), body()));
    else
      add(benefitsBanner(
          QStringLiteral("lock"),
          inline4(QStringLiteral("This staff role cannot apply manual discounts. Ask "
                                 "a manager to update permissions."),
                  QStringLiteral("Este rol no puede aplicar descuentos manuales. Pide "
                                 "a un responsable que actualice los permisos."),
                  QStringLiteral("当前员工角色不能应用手动折扣。请联系经理更新权限。"),
                  QStringLiteral("目前員工角色不能套用手動折扣。請聯絡經理更新權限。")),
          BenefitsTone::amber, QStringLiteral("benefits-order-permission-required"), body()));
  }

  // The index follows the order of the segments below: fixed, percentage, rounding. The click
  // handler maps the index back the same way, so a new or moved segment means changing all three
  // places.
  const int modeIndex = panel_.mode == CashierOrderBenefitMode::fixed        ? 0
                        : panel_.mode == CashierOrderBenefitMode::percentage ? 1
                                                                             : 2;
  auto* modes = new BenefitsSegments(
      {{inline4(QStringLiteral("Fixed"), QStringLiteral("Fijo"), QStringLiteral("固定金额"),
                QStringLiteral("固定金額")),
        QStringLiteral("price_change"), true},
       {inline4(QStringLiteral("Percentage"), QStringLiteral("Porcentaje"),
                QStringLiteral("百分比"), QStringLiteral("百分比")),
        QStringLiteral("percent"), true},
       {inline4(QStringLiteral("Rounding"), QStringLiteral("Redondeo"), QStringLiteral("抹零"),
                QStringLiteral("抹零")),
        QStringLiteral("exposure_zero"), true}},
      modeIndex, isActive,
      [self](int index) {
        if (!self) return;
        const CashierOrderBenefitMode mode = index == 0   ? CashierOrderBenefitMode::fixed
                                             : index == 1 ? CashierOrderBenefitMode::percentage
                                                          : CashierOrderBenefitMode::rounding;
        // setMode() draws the form again and replaces this control, so it runs from the event loop
        // after the click handler has returned. The mode is captured by value for that later call.
        QTimer::singleShot(0, self, [self, mode] {
          if (self) self->setMode(mode);
        });
      },
      body());
  modes->setObjectName(QStringLiteral("benefits-order-mode"));
  add(modes);

  // Just the input of the current mode is shown. The other field isn't emptied, so a percentage
  // typed earlier is still there on switching back.
  if (panel_.mode == CashierOrderBenefitMode::fixed) {
    amountField_->setEnabled(isActive);
    keep(amountField_);
  } else if (panel_.mode == CashierOrderBenefitMode::percentage) {
    percentageField_->setEnabled(isActive);
    keep(percentageField_);
    auto* chips = new QWidget(body());
    auto* flow = new CashierFlowLayout(8, 8, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    // The preset of the rate in the field is lit, however the rate got there.
    const qint64 typed = rateBasisPoints();
    // The loop counts in whole percent and the field's rate is in basis points, hence the factor
    // of 100: the 15% chip is lit at 1500.
    for (int rate : {5, 10, 15, 20}) {
      auto* chip =
          new CashierChip(QString::number(rate) + QLatin1Char('%'), typed == rate * 100, chips);
      chip->setObjectName(QStringLiteral("benefits-order-percentage-%1").arg(rate));
      chip->setEnabled(isActive);
      benefitsOnClick(chip, this, [self, rate] {
        // The chip writes to the field and not to panel_, so a tap takes the same path as typing,
        // through the percentage_ connection made in the constructor.
        if (self && self->active()) self->percentage_->setText(QString::number(rate));
      });
      flow->addWidget(chip);
    }
    add(chips);
  } else {
    auto* chips = new QWidget(body());
    auto* flow = new CashierFlowLayout(8, 8, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    // The units on offer depend on the ticket's currency and are in minor units. The label
    // converts them to major units, while panel_.roundingUnit and the object name keep the minor
    // value.
    for (qint64 unit : cashierRoundingUnits(state.currency)) {
      const QString amount =
          minorToMajorString(unit, state.currency) + QLatin1Char(' ') + state.currency;
      const QString label = posAdhocText(
          this, QStringLiteral("Round to ") + amount, QStringLiteral("Redondear a ") + amount,
          QStringLiteral("抹到 ") + amount + QStringLiteral(" 档"),
          {.zhTW = QStringLiteral("抹到 ") + amount + QStringLiteral(" 檔")});
      auto* chip = new CashierChip(label, panel_.roundingUnit == unit, chips);
      chip->setObjectName(QStringLiteral("benefits-order-rounding-%1").arg(unit));
      chip->setEnabled(isActive);
      connect(chip, &QAbstractButton::clicked, this, [self, unit] {
        if (!self || !self->active()) return;
        // Picking another unit starts a new attempt, so the feedback flag is dropped and the
        // state's submitError is no longer shown. The draw is deferred because it replaces the
        // chip being clicked.
        self->panel_.roundingUnit = unit;
        self->panel_.feedback = false;
        QTimer::singleShot(0, self, [self] {
          if (self) self->render();
        });
      });
      flow->addWidget(chip);
    }
    add(chips);
  }
  add(new CashierDiscountReasonPresets(reason_, lang, isActive, true, body()));
  // This field is shown in all three modes and is reused between draws, so its enabled state has
  // to be refreshed here.
  reasonField_->setEnabled(isActive);
  keep(reasonField_);
  if (newTicket)
    add(benefitsBanner(QStringLiteral("edit_note"),
                       posT(lang, "benefits.order_discount_draft_note"), BenefitsTone::amber,
                       QStringLiteral("benefits-order-discount-draft-note"), body()));
  // Reports the benefit the state already holds, whatever is being typed at the moment. It is left
  // out in append mode.
  if (!append && state.billAdjustmentMinor > 0) {
    const QString text = savedBenefitMessage(newTicket);
    QWidget* notice = add(benefitsBanner(
        newTicket ? QStringLiteral("save") : QStringLiteral("check_circle"), text,
        BenefitsTone::amber, QStringLiteral("benefits-order-discount-feedback"), body()));
    benefitsAnnounce(notice, text, feedbackAnnounced_);
  }
  // This panel's own failure hides the state's submitError, and the latter appears only once an
  // apply or clear from here has set panel_.feedback.
  const QString error = !actionFailure_.isEmpty() ? actionFailure_
                        : panel_.feedback         ? state.submitError
                                                  : QString();
  if (!error.isEmpty()) {
    QWidget* notice = add(benefitsBanner(QStringLiteral("error"), error, BenefitsTone::red,
                                         QStringLiteral("benefits-order-discount-error"), body()));
    benefitsAnnounce(notice, error, errorAnnounced_);
  }

  // Both values are read once, so the three rows below always add up. With a base of 4200 and a
  // 10% benefit of 420, the last row shows 3780. The "Before" row is the base, so a valid
  // promotion has already been taken off it.
  const qint64 base = baseMinor();
  const qint64 preview = previewMinor();
  auto* box = new QFrame(body());
  // The style rule names this box because the divider inside it is a QFrame too and would
  // otherwise get the same border and background.
  box->setObjectName(QStringLiteral("benefits-order-preview"));
  box->setStyleSheet(
      QStringLiteral("QFrame#benefits-order-preview{border:1px solid "
                     "#D0D5DD;border-radius:12px;background:#FFFFFF;}"));
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(6);
  const QColor ink(0x10, 0x18, 0x28);
  rows->addWidget(benefitsPreviewRow(inline4(QStringLiteral("Before"), QStringLiteral("Antes"),
                                             QStringLiteral("优惠前"), QStringLiteral("優惠前")),
                                     formatMoneyMinor(base, state.currency), false, ink, box));
  // The minus sign is added as text. That works because the preview is never negative.
  QWidget* benefitRow =
      benefitsPreviewRow(inline4(QStringLiteral("Benefit"), QStringLiteral("Beneficio"),
                                 QStringLiteral("优惠"), QStringLiteral("優惠")),
                         QStringLiteral("-") + formatMoneyMinor(preview, state.currency), false,
                         QColor(0xD9, 0x2D, 0x20), box);
  benefitRow->setObjectName(QStringLiteral("benefits-order-preview-benefit"));
  rows->addWidget(benefitRow);
  auto* divider = new QFrame(box);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color:#EAECF0;"));
  rows->addWidget(divider);
  // With tax-exclusive prices the label says that tax is still to come. The figure is worked out
  // the same way in both cases.
  QWidget* dueRow = benefitsPreviewRow(
      state.taxPriceMode == QLatin1String("exclusive")
          ? inline4(QStringLiteral("After discount, before tax"),
                    QStringLiteral("Tras el descuento, antes de impuestos"),
                    QStringLiteral("折后（税前）"), QStringLiteral("折後（稅前）"))
          : inline4(QStringLiteral("Due after"), QStringLiteral("A pagar después"),
                    QStringLiteral("优惠后应付"), QStringLiteral("優惠後應付")),
      formatMoneyMinor(base - preview, state.currency), true, ink, box);
  dueRow->setObjectName(QStringLiteral("benefits-order-preview-due"));
  rows->addWidget(dueRow);
  add(box);

  auto* clear = new CashierDialogButton(
      CashierDialogButton::Look::outlined,
      inline4(QStringLiteral("Clear order benefit"), QStringLiteral("Quitar beneficio del pedido"),
              QStringLiteral("清除整单优惠"), QStringLiteral("清除整單優惠")),
      body());
  clear->setObjectName(QStringLiteral("benefits-clear-order-discount"));
  clear->setIconName(QStringLiteral("undo"));
  // Clear looks at the benefit held in the state, not at the entry in the form, so it stays
  // disabled while there is nothing to remove.
  clear->setEnabled(isActive && state.billAdjustmentMinor >= 1);
  benefitsOnClick(clear, this, [self] { runClear(self); });
  auto* apply = new CashierDialogButton(CashierDialogButton::Look::filled,
                                        posT(lang, newTicket ? "benefits.discount_save_draft_action"
                                                             : "benefits.discount_apply_action"),
                                        body());
  apply->setObjectName(QStringLiteral("benefits-apply-order-discount"));
  apply->setIconName(QStringLiteral("check"));
  apply->setBusy(panel_.busy);
  // A benefit of 0 can't be applied. Percentage mode also asks for a rate of at least one basis
  // point, because the rate is sent along with the amount.
  apply->setEnabled(isActive && preview >= 1 &&
                    (panel_.mode != CashierOrderBenefitMode::percentage || rateBasisPoints() >= 1));
  benefitsOnClick(apply, this, [self] { runApply(self); });
  add(benefitsButtonRow({clear, apply}, body()));
}

// Sends the benefit as amount, type, rate and reason. All four are fixed before the wait, so later
// edits or a newer state don't alter a request already under way.
QCoro::Task<> CashierBenefitsOrderPanel::runApply(QPointer<CashierBenefitsOrderPanel> self) {
  if (!self || self->blocked()) co_return;
  // Worked out again at the click, not taken from the last draw, so it matches the text and state
  // of this moment.
  const qint64 amount = self->previewMinor();
  if (amount <= 0) co_return;
  const QString typed = posTrim(self->reason_->text());
  const QString reason = typed.isEmpty() ? self->defaultReason() : typed;
  const QString type = orderWireType(self->panel_.mode);
  // The percentage field may still hold text from an earlier visit to that mode. For fixed and
  // rounding the rate is therefore sent as 0.
  const qint64 rate =
      self->panel_.mode == CashierOrderBenefitMode::percentage ? self->rateBasisPoints() : 0;
  const QString lang = self->inputs_.state->langCode;
  // Set before the draw so that the form is blocked and Apply shows as busy during the request. It
  // also makes blocked() turn away a second click.
  self->panel_.busy = true;
  self->panel_.feedback = true;
  self->showActionFailure(QString());
  self->render();
  // Copied because setInputs() may replace inputs_, or the panel may be destroyed, while the
  // request is still running.
  auto apply = self->inputs_.apply;
  std::function<QCoro::Task<>()> action = [apply, amount, type, rate, reason]() -> QCoro::Task<> {
    return apply ? apply(amount, type, rate, reason) : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> applying = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(applying);
  if (!self) co_return;
  // Needed on failure as well as success, or the form would stay blocked for good.
  self->panel_.busy = false;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

// Removes the order benefit held in the state. It goes through the same busy and feedback steps as
// runApply(), so neither action can start while the other is running.
QCoro::Task<> CashierBenefitsOrderPanel::runClear(QPointer<CashierBenefitsOrderPanel> self) {
  if (!self || self->blocked()) co_return;
  const QString lang = self->inputs_.state->langCode;
  self->panel_.busy = true;
  self->panel_.feedback = true;
  self->showActionFailure(QString());
  self->render();
  auto clear = self->inputs_.clear;
  std::function<QCoro::Task<>()> action = [clear]() -> QCoro::Task<> {
    // If no callback is set, an empty task runs in its place and the code below still lifts the
    // busy flag.
    return clear ? clear() : benefitsNothingToRun();
  };
  QCoro::Task<std::optional<QString>> clearing = benefitsRunCaught(action, lang);
  const std::optional<QString> failure = co_await std::move(clearing);
  // With the panel gone there is no flag to reset and nothing to draw, so the run just ends.
  if (!self) co_return;
  self->panel_.busy = false;
  if (failure) self->showActionFailure(*failure);
  self->render();
}

}  // namespace pos

#include "moc_cashier_benefits_order_panel.cpp"
