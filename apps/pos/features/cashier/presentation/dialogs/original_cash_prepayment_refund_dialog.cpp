/*
 * Lets the cashier choose how much meal money and tip to return from one cash advance, and hands
 * back a quote and a reason without registering anything itself. The typed amounts pass through
 * amounts(), calculate() fetches a quote for them, and refresh() enables Confirm while that quote
 * still fits what is typed. Editing an amount drops the quote, so the amounts must be checked
 * again. The show function opens the dialog, ties it to controller and session changes, and
 * returns the accepted input or nothing.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_prepayment_refund_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <exception>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"
#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {
namespace {

// The English text doubles as the lookup key, so a change of wording must also be made at each
// call that asks for it.
struct AdvanceText {
  const char* en;
  const char* es;
  const char* zh;
};

constexpr AdvanceText kAdvanceTexts[] = {
    {"Refund the selected cash advance", "Devolver el anticipo seleccionado", "退回指定现金预付款"},
    {"Meal amount available", "Importe disponible", "可退餐费"},
    {"Tip available", "Propina disponible", "可退小费"},
    {"Meal amount to return", "Importe a devolver", "本次退回餐费"},
    {"Tip amount to return", "Propina a devolver", "本次退回小费"},
    {"Refund reason", "Motivo de devolución", "退款原因"},
    {"Refresh the order and check the refund amount again.",
     "Actualiza el pedido y vuelve a comprobar el importe.", "请刷新订单后重新核对退款金额。"},
    {"Refund total", "Total a devolver", "退款合计"},
    {"Meal amount remaining", "Importe restante", "剩余餐费"},
    {"Tip remaining", "Propina restante", "剩余小费"},
    {"After registration, confirm the actual cash return. The order remains open.",
     "Tras el registro, confirma la entrega del efectivo. El pedido permanece abierto.",
     "登记后仍需确认现金实际交还；订单保持未完成。"},
    {"Check amount", "Comprobar importe", "核对金额"},
};

// Finds the entry by its exact English text and passes the one Chinese text for both Chinese
// variants. An unknown text stops a debug build at the assertion; with assertions off it is shown
// in English whatever the language.
QString advanceText(const QString& language, const char* en) {
  for (const AdvanceText& t : kAdvanceTexts)
    if (qstrcmp(t.en, en) == 0) {
      const QString zh = QString::fromUtf8(t.zh);
      return posAdhocTextForLang(language, QString::fromUtf8(t.en), QString::fromUtf8(t.es), zh,
                                 {.zhTW = zh});
    }
  Q_ASSERT(false);
  return QString::fromUtf8(en);
}

QString eur(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

}  // namespace

OriginalCashPrepaymentRefundDialog::Parts OriginalCashPrepaymentRefundDialog::makeParts(
    const QString& language) {
  auto* cancel =
      new CashierDialogButton(CashierDialogButton::Look::outlined, posT(language, "common.cancel"));
  cancel->setObjectName("original-advance-refund-cancel");
  auto* check = new CashierDialogButton(CashierDialogButton::Look::outlined,
                                        advanceText(language, "Check amount"));
  check->setObjectName("original-advance-refund-quote");
  auto* confirm =
      new CashierDialogButton(CashierDialogButton::Look::filled, posT(language, "common.confirm"));
  confirm->setObjectName("original-advance-refund-confirm");
  return {new QWidget, cancel, check, confirm};
}

// std::move only casts here: the private constructor takes the setup by rvalue reference, so
// makeParts() can still read the language whichever argument is evaluated first. Taking the setup
// by value there could leave the language already emptied.
OriginalCashPrepaymentRefundDialog::OriginalCashPrepaymentRefundDialog(
    QWidget* parent, OriginalCashPrepaymentRefundDialogSetup setup)
    : OriginalCashPrepaymentRefundDialog(parent, std::move(setup), makeParts(setup.language)) {}

// The base is initialised before setup_, so the title reads setup.language before the move empties
// it.
OriginalCashPrepaymentRefundDialog::OriginalCashPrepaymentRefundDialog(
    QWidget* parent, OriginalCashPrepaymentRefundDialogSetup&& setup, Parts parts)
    : PosStyledDialog(parent, PosIcon::receipt,
                      advanceText(setup.language, "Refund the selected cash advance"), parts.body,
                      {parts.cancel, parts.check, parts.confirm}, {.maxWidth = 600}),
      setup_(std::move(setup)),
      body_(parts.body),
      cancel_(parts.cancel),
      check_(parts.check),
      confirm_(parts.confirm) {
  setObjectName("original-advance-refund-dialog");
  auto* column = new QVBoxLayout(parts.body);
  column->setContentsMargins(0, 0, 0, 0);
  // buildBody() reads setup_ and creates the controllers and labels that refresh() uses, so it has
  // to run after the one and before the other.
  column->addWidget(buildBody());
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(check_, &QAbstractButton::clicked, this, [this] { cashierStartDetached(calculate()); });
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    // The context may have changed since the button was last enabled, so the state is worked out
    // again and the button itself serves as the gate. Enabled means that quote_ is set and matches
    // the amounts.
    refresh();
    if (!confirm_->isEnabled()) return;
    // Stored before accept(), because the finished handler copies result() while accept() is
    // running.
    result_.emplace(*quote_, reason_->text().trimmed());
    accept();
  });
  refresh();
}

OriginalCashPrepaymentRefundDialog::~OriginalCashPrepaymentRefundDialog() = default;

QString OriginalCashPrepaymentRefundDialog::text(const char* en) const {
  return advanceText(setup_.language, en);
}

QWidget* OriginalCashPrepaymentRefundDialog::buildBody() {
  const OriginalBusinessCashPrepaymentView& a = setup_.advance;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(originalRefundLabel(a.paymentNo, "original-advance-refund-payment"));
  // A time the fiscal writer cannot write is no time to show.
  const std::optional<QString> occurred =
      fiscalRequestInstantText(FiscalInstant::utc(a.occurredAtMillis * 1000));
  column->addWidget(originalRefundLabel(
      a.shiftNo + QStringLiteral(" · ") +
          occurred.value_or(text("Refresh the order and check the refund amount again.")),
      "original-advance-refund-occurred"));
  column->addWidget(originalRefundLabel(
      text("Meal amount available") + QLatin1Char(' ') + eur(a.amountMinor - a.refundedMealMinor),
      "original-advance-refund-meal-available"));
  column->addWidget(originalRefundLabel(
      text("Tip available") + QLatin1Char(' ') + eur(a.tipMinor - a.refundedTipMinor),
      "original-advance-refund-tip-available"));
  meal_ = new PosTextEditingController(QStringLiteral("0"), this);
  tip_ = new PosTextEditingController(QStringLiteral("0"), this);
  reason_ = new PosTextEditingController({}, this);
  const struct {
    PosTextEditingController* controller;
    const char* name;
    const char* label;
    PosVirtualKeyboardType keyboard;
    int maxLength;
  } fields[] = {
      {meal_, "original-advance-refund-meal", "Meal amount to return",
       PosVirtualKeyboardType::decimal, 200},
      {tip_, "original-advance-refund-tip", "Tip amount to return", PosVirtualKeyboardType::decimal,
       200},
      {reason_, "original-advance-refund-reason", "Refund reason", PosVirtualKeyboardType::text,
       1000},
  };
  for (const auto& f : fields) {
    auto* field =
        new PosVirtualInputField(f.controller, {.keyboardType = f.keyboard,
                                                .decoration = {.labelText = text(f.label)},
                                                .maxLength = f.maxLength});
    field->setObjectName(QString::fromLatin1(f.name));
    column->addWidget(field);
    fields_.append(field);
  }
  // An amount edit discards the quote, while a reason edit only refreshes, since the quote does
  // not depend on the reason. The handlers touch widgets made further down, so no text may be set
  // before those exist.
  connect(meal_, &PosTextEditingController::changed, this,
          &OriginalCashPrepaymentRefundDialog::amountsEdited);
  connect(tip_, &PosTextEditingController::changed, this,
          &OriginalCashPrepaymentRefundDialog::amountsEdited);
  connect(reason_, &PosTextEditingController::changed, this,
          &OriginalCashPrepaymentRefundDialog::refresh);
  busyBar_ = originalRefundProgress("original-advance-refund-pending");
  column->addWidget(busyBar_);
  failedText_ = originalRefundLabel(text("Refresh the order and check the refund amount again."),
                                    "original-advance-refund-failed");
  failedText_->setStyleSheet(QStringLiteral("color: #B42318;"));
  column->addWidget(failedText_);
  total_ = originalRefundLabel({}, "original-advance-refund-total");
  remaining_ = originalRefundLabel({}, "original-advance-refund-remaining");
  column->addWidget(total_);
  column->addWidget(remaining_);
  column->addWidget(originalRefundLabel(
      text("After registration, confirm the actual cash return. The order remains "
           "open."),
      "original-advance-refund-note"));
  return body;
}

// An unset context check counts as not current, so nothing can then be checked or confirmed. With
// 3000 meal cents and 500 tip cents left, 3000 and 0 pass, 3001 and 0 exceed the meal limit, and 0
// and 0 fail because at least one cent must be returned. Meal and tip are limited separately, so
// unused tip cannot cover a larger meal refund.
std::optional<std::pair<qint64, qint64>> OriginalCashPrepaymentRefundDialog::amounts() const {
  if (!setup_.isContextCurrent || !setup_.isContextCurrent()) return std::nullopt;
  const std::optional<qint64> meal = parseCashTenderMinor(meal_->text());
  const std::optional<qint64> tip = parseCashTenderMinor(tip_->text());
  const OriginalBusinessCashPrepaymentView& a = setup_.advance;
  if (!meal || !tip || *meal < 0 || *tip < 0 || *meal + *tip < 1 ||
      *meal > a.amountMinor - a.refundedMealMinor || *tip > a.tipMinor - a.refundedTipMinor)
    return std::nullopt;
  return std::pair(*meal, *tip);
}

void OriginalCashPrepaymentRefundDialog::amountsEdited() {
  quote_.reset();
  failed_ = false;
  refresh();
}

// Derives the widget state from the inputs, quote_, busy_ and failed_, so it must be called after
// a change to them. A lost context makes amounts() empty, which disables Check and Confirm but
// leaves Cancel usable unless a quote is being fetched.
void OriginalCashPrepaymentRefundDialog::refresh() {
  const std::optional<std::pair<qint64, qint64>> valid = amounts();
  for (PosVirtualInputField* field : fields_) field->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  check_->setEnabled(valid && !busy_);
  // The reason rule of the refund act: one line, no control characters.
  confirm_->setEnabled(valid && !busy_ && quote_ && quote_->mealAmountMinor() == valid->first &&
                       quote_->tipAmountMinor() == valid->second &&
                       isOriginalRefundReasonInput(reason_->text()));
  busyBar_->setVisible(busy_);
  failedText_->setVisible(failed_);
  total_->setVisible(quote_.has_value());
  remaining_->setVisible(quote_.has_value());
  refitCard(body_);
  if (!quote_) return;
  total_->setText(text("Refund total") + QLatin1Char(' ') + eur(quote_->amountMinor()));
  // A plan without one of these keys shows 0 for it; the qint64{0} default also makes the value
  // read as 64 bits.
  const nlohmann::ordered_json plan = quote_->projection().plan();
  remaining_->setText(text("Meal amount remaining") + QLatin1Char(' ') +
                      eur(plan.value("remaining_meal_minor", qint64{0})) + QStringLiteral(" · ") +
                      text("Tip remaining") + QLatin1Char(' ') +
                      eur(plan.value("remaining_tip_minor", qint64{0})));
}

// The amounts are copied before the wait and the answer is held against that copy. busy_ blocks a
// second request and locks the fields until the answer is in.
QCoro::Task<> OriginalCashPrepaymentRefundDialog::calculate() {
  const std::optional<std::pair<qint64, qint64>> valid = amounts();
  if (busy_ || !valid) co_return;
  busy_ = true;
  quote_.reset();
  failed_ = false;
  refresh();
  // The dialog can be deleted while the quote is awaited, so no member may be touched after the
  // wait until this pointer has been checked.
  QPointer<OriginalCashPrepaymentRefundDialog> self(this);
  std::optional<OriginalCashPrepaymentRefundQuote> answer;
  try {
    answer = co_await setup_.quote(valid->first, valid->second);
  } catch (const std::exception&) {
    answer.reset();
  }
  if (!self) co_return;
  // The context is asked again because it can change during the wait; a quote that arrives after
  // that is refused.
  const bool current = setup_.isContextCurrent && setup_.isContextCurrent();
  // The answer must name this payment and carry both requested amounts. A quote for 2900 when 3000
  // was asked sets failed_ instead of being offered.
  if (current && answer && answer->paymentNo() == setup_.advance.paymentNo &&
      answer->mealAmountMinor() == valid->first && answer->tipAmountMinor() == valid->second)
    quote_ = std::move(answer);
  else
    failed_ = true;
  busy_ = false;
  refresh();
}

// Runs one dialog and returns nothing when it is cancelled. Controller and session may be null;
// their changes then trigger no refresh, though the context is still checked on edits, on quotes
// and on confirming.
QCoro::Task<std::optional<OriginalCashPrepaymentRefundInput>> showOriginalCashPrepaymentRefundInput(
    QWidget* context, OriginalCashPrepaymentRefundDialogSetup setup,
    OriginalBusinessController* controller, PosSessionController* session) {
  auto* dialog = new OriginalCashPrepaymentRefundDialog(context, std::move(setup));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (controller)
    QObject::connect(controller, &OriginalBusinessController::changed, dialog,
                     &OriginalCashPrepaymentRefundDialog::contextChanged);
  if (session)
    QObject::connect(session, &PosSessionController::changed, dialog,
                     &OriginalCashPrepaymentRefundDialog::contextChanged);
  // Taken as it finishes: deleted on close, the dialog may be gone when this resumes.
  auto answer = std::make_shared<std::optional<OriginalCashPrepaymentRefundInput>>();
  // The handler holds its own share of the answer, which therefore outlives the dialog, and using
  // the dialog as the receiver ends the connection with it. Only an accepted close copies a
  // result.
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int code) {
    if (code == QDialog::Accepted) *answer = dialog->result();
  });
  dialog->open();
  co_await posDialogFinished(dialog);
  std::optional<OriginalCashPrepaymentRefundInput> out = *answer;
  co_return out;
}

}  // namespace pos
