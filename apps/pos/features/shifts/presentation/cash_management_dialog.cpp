/*
 * Runs one cash movement from input to confirmation. submit checks the shift and the amount,
 * starts the command on the controller and leaves the outcome to submitted, which stores a success
 * or error text. Methods change the shared fields (mode, submitting flag, texts) and then call
 * render, which draws everything from them and from the controller's state. The controller's
 * changed signal calls render too, so it must cope with being run at any time and repeatedly. When
 * the state needs recovery, render hides this dialog behind a recovery dialog and later brings it
 * back.
 */
#include "apps/pos/features/shifts/presentation/cash_management_dialog.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr int kCashWidth = 520;
const QColor kCashGreen(0xFF147A52);

// Widgets go through deleteLater because a pill can be cleared from inside its own click: the tap
// runs selectMode, which renders and rebuilds the pills. takeAt hands over the layout item, so
// that is deleted here at once.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

}  // namespace

// The base class constructor already needs the body and the buttons, before any member of the
// dialog exists. The public constructor therefore creates them in this bundle and passes it to the
// private one, which hands them to the base and copies the button pointers into members.
struct CashManagementDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
  PosButton* done = new PosButton(PosButton::Look::filled, QString());
};

CashManagementDialog::CashManagementDialog(QWidget* parent, ShiftScreenServices services)
    : CashManagementDialog(parent, std::move(services), new Parts) {}

// Members are initialized in the order the header declares them, and form_ and done_ serve as
// parents for later ones, so they must stay declared before pills_, expectedBox_ and the labels.
// The one-space subtitle is a placeholder that renderForm overwrites.
CashManagementDialog::CashManagementDialog(QWidget* parent, ShiftScreenServices services,
                                           Parts* parts)
    : PosStyledDialog(parent, PosIcon::savings, shiftText(parent, ShiftText::cashTitle),
                      parts->body, {parts->cancel, parts->confirm, parts->done},
                      PosStyledDialogOptions{.subtitle = QStringLiteral(" "),
                                             .headerColor = kCashGreen,
                                             .maxWidth = kCashWidth + 36}),
      services_(std::move(services)),
      amount_(new PosTextEditingController(QString(), this)),
      reason_(new PosTextEditingController(QString(), this)),
      form_(new QWidget(parts->body)),
      done_(new QWidget(parts->body)),
      pills_(new QWidget(form_)),
      expectedBox_(new QWidget(form_)),
      hint_(posPlainLabel(QString(), "pos-cash-hint", form_)),
      amountField_(nullptr),
      reasonField_(nullptr),
      errorLabel_(posPlainLabel(QString(), "pos-cash-error", form_)),
      successLabel_(posPlainLabel(QString(), "pos-cash-success", done_)),
      cancel_(parts->cancel),
      confirm_(parts->confirm),
      doneButton_(parts->done) {
  // Frees the bundle when the constructor ends, but not the widgets, which it holds as plain
  // pointers.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("pos-cash-management-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kCashWidth);
  auto* stack = new QVBoxLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(form_);
  stack->addWidget(done_);

  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* pillRow = new QHBoxLayout(pills_);
  pillRow->setContentsMargins(0, 0, 0, 0);
  pillRow->setSpacing(8);
  column->addWidget(pills_);
  expectedBox_->setObjectName("pos-cash-expected");
  auto* expectedColumn = new QVBoxLayout(expectedBox_);
  expectedColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(expectedBox_);
  hint_->setFont(posFont(13));
  hint_->setStyleSheet("color: #475569;");
  column->addWidget(hint_);
  // Gets no decoration here: renderForm sets the label and the currency suffix on every pass,
  // whereas the reason field's texts are fixed once below.
  amountField_ = new PosVirtualInputField(amount_,
                                          {.keyboardType = PosVirtualKeyboardType::decimal,
                                           .autofocus = true,
                                           .maxLength = 200,
                                           .maxLines = 1},
                                          form_);
  amountField_->setObjectName("pos-cash-amount");
  column->addWidget(amountField_);
  reasonField_ =
      new PosVirtualInputField(reason_,
                               {.keyboardType = PosVirtualKeyboardType::text,
                                .decoration = {.labelText = shiftText(this, ShiftText::reasonLabel),
                                               .hintText = shiftText(this, ShiftText::reasonHint)},
                                .maxLength = 200,
                                .maxLines = 1},
                               form_);
  reasonField_->setObjectName("pos-cash-reason");
  column->addWidget(reasonField_);
  errorLabel_->setFont(posFont(14, 700));
  errorLabel_->setStyleSheet("color: #B3261E;");
  column->addWidget(errorLabel_);
  auto* note = posPlainLabel(QString(), "pos-cash-note", form_);
  note->setFont(posFont(12));
  note->setStyleSheet("color: #64748B;");
  note->setText(shiftText(this, ShiftText::cashNote));
  column->addWidget(note);

  auto* doneRow = new QHBoxLayout(done_);
  doneRow->setContentsMargins(0, 8, 0, 8);
  doneRow->setSpacing(12);
  auto* check = new QLabel(done_);
  check->setObjectName("pos-cash-success-icon");
  check->setPixmap(posIcon(PosIcon::checkCircle, kCashGreen, 40).pixmap(40, 40));
  doneRow->addWidget(check, 0, Qt::AlignTop);
  successLabel_->setFont(posFont(17, 800));
  doneRow->addWidget(successLabel_, 1);

  cancel_->setObjectName("pos-cash-cancel");
  confirm_->setObjectName("pos-cash-confirm");
  doneButton_->setObjectName("pos-cash-done");
  cancel_->setText(posText(this, "common.cancel"));
  doneButton_->setText(posText(this, "common.done"));
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(doneButton_, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(confirm_, &QAbstractButton::clicked, this, &CashManagementDialog::submit);
  if (services_.controller)
    connect(services_.controller, &ShiftController::changed, this, &CashManagementDialog::render);
  // The dialog is not visible yet, so this pass can fill the form but cannot open a recovery
  // dialog; showCashManagementDialog renders again after opening for that.
  render();
}

// Used both to parse the typed amount and to format amounts for display, so the two agree on the
// currency. EUR is the fallback without a controller.
QString CashManagementDialog::currency() const {
  return services_.controller ? services_.controller->session().currency : QStringLiteral("EUR");
}

// Ignored during a submission, so the form keeps showing the direction that was sent. The typed
// amount and reason survive a switch; the old error does not.
void CashManagementDialog::selectMode(bool cashIn) {
  if (submitting_) return;
  cashIn_ = cashIn;
  error_.clear();
  render();
}

void CashManagementDialog::render() {
  const ShiftController* controller = services_.controller;
  // A copy, so one pass works from a single snapshot even if the controller changes meanwhile.
  const ShiftState state = controller ? controller->state() : ShiftState::idle();
  // The recovery dialog takes this dialog's place while it has something to recover; this one
  // comes back when it is resolved, unless the recovery itself ended the screen.
  if (state.needsRecovery()) {
    // One recovery dialog at a time, and none for a dialog that has not been shown.
    // hiddenForRecovery_ also counts as shown, since isVisible is false while the recovery stands
    // in.
    if (!recovery_ && (isVisible() || hiddenForRecovery_)) {
      recovery_ = new ShiftRecoveryDialog(parentWidget(), services_);
      // When the recovery ends the screen, this hidden dialog is rejected too, so its finished
      // signal still reaches the onClosed callback.
      connect(recovery_, &ShiftRecoveryDialog::routeClosed, this, &QDialog::reject);
      recovery_->open();
    }
    if (recovery_ && isVisible()) {
      // Records that the hiding was done for the recovery; without it the final step of render
      // would not show the dialog again.
      hiddenForRecovery_ = true;
      hide();
    }
    return;
  }
  if (recovery_) {
    // A retry still running keeps its dialog; the swap back waits for a later render.
    if (recovery_->isRetrying()) return;
    ShiftRecoveryDialog* standIn = recovery_;
    // Cleared before dismiss, so a render entered during the dismissal finds no recovery dialog to
    // dismiss a second time.
    recovery_ = nullptr;
    standIn->dismiss();
  }
  // The form is brought up to date while still hidden, then shown, so old contents do not appear
  // first.
  renderForm(state);
  if (hiddenForRecovery_) {
    hiddenForRecovery_ = false;
    show();
  }
}

void CashManagementDialog::renderForm(const ShiftState& state) {
  // A non-empty success_ is what switches from form to confirmation. It is not cleared again, so
  // one dialog records at most one movement and then offers just the done button.
  const bool confirmed = !success_.isEmpty();
  const bool open = state.isOpen();
  header()->titleLabel()->setText(
      shiftText(this, confirmed ? ShiftText::cashTitleDone : ShiftText::cashTitle));
  QString subtitle;
  if (confirmed) {
    subtitle = shiftText(this, ShiftText::cashSubtitleDone);
  } else if (open) {
    subtitle = shiftText(this, ShiftText::cashSubtitleOpen) + state.shiftNo() +
               shiftText(this, ShiftText::cashSubtitleAudit);
  } else {
    subtitle = shiftText(this, ShiftText::cashSubtitleClosed);
  }
  if (auto* sub = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle"))
    sub->setText(subtitle);
  form_->setVisible(!confirmed);
  done_->setVisible(confirmed);
  successLabel_->setText(success_);

  const bool pillsEnabled = !submitting_;
  // Pills are rebuilt only when the mode or the enabled state differs from what they show, or when
  // the row is still empty on the first pass. A change in expected cash alone leaves them in
  // place.
  if (pills_->layout()->count() == 0 || pillsCashIn_ != cashIn_ || pillsEnabled_ != pillsEnabled) {
    clearLayout(pills_->layout());
    QPointer<CashManagementDialog> self(this);
    // While submitting, the pills get an empty function instead of a callback. The QPointer keeps
    // a late tap from reaching a destroyed dialog.
    auto tap = [self, pillsEnabled](bool cashIn) -> std::function<void()> {
      if (!pillsEnabled) return {};
      return [self, cashIn] {
        if (self) self->selectMode(cashIn);
      };
    };
    auto* in = new DialogModePill(shiftText(this, ShiftText::cashInPill), PosIcon::add, cashIn_,
                                  tap(true), pills_);
    in->setObjectName("pos-cash-mode-in");
    auto* out = new DialogModePill(shiftText(this, ShiftText::cashOutPill), PosIcon::remove,
                                   !cashIn_, tap(false), pills_);
    out->setObjectName("pos-cash-mode-out");
    auto* row = static_cast<QHBoxLayout*>(pills_->layout());
    row->addWidget(in);
    row->addWidget(out);
    row->addStretch();
    pillsCashIn_ = cashIn_;
    pillsEnabled_ = pillsEnabled;
  }

  const QString expected =
      open ? formatMoneyMinor(state.expectedCashMinor(), currency()) : QString();
  // Compares the formatted text, so the card is replaced only when the visible amount changes.
  // Without an open shift the text is empty: a card left from before is removed and none is added.
  if (expected != expectedShown_) {
    clearLayout(expectedBox_->layout());
    if (open)
      expectedBox_->layout()->addWidget(new DialogPreviewAmountCard(
          shiftText(this, ShiftText::expectedCash), expected, kCashGreen, expectedBox_));
    expectedShown_ = expected;
  }
  expectedBox_->setVisible(open);
  hint_->setText(shiftText(this, cashIn_ ? ShiftText::cashInHint : ShiftText::cashOutHint));
  amountField_->setDecoration(
      {.labelText = shiftText(this, ShiftText::amountLabel), .suffixText = currency()});
  amountField_->setEnabled(!submitting_);
  reasonField_->setEnabled(!submitting_);
  errorLabel_->setText(error_);
  errorLabel_->setVisible(!error_.isEmpty());

  cancel_->setVisible(!confirmed);
  confirm_->setVisible(!confirmed);
  doneButton_->setVisible(confirmed);
  cancel_->setEnabled(!submitting_);
  confirm_->setEnabled(!submitting_);
  confirm_->setText(submitting_ ? shiftText(this, ShiftText::submitting)
                                : shiftText(this, cashIn_ ? ShiftText::confirmCashIn
                                                          : ShiftText::confirmCashOut));
  if (isVisible()) placeCard();
}

// Refusals are ordered: no shift id, then a shift that is not open, then the amount. Each one just
// sets error_ and falls through to the render at the end, leaving the input as typed.
void CashManagementDialog::submit() {
  if (submitting_) return;
  ShiftController* controller = services_.controller;
  const ShiftState state = controller ? controller->state() : ShiftState::idle();
  if (state.shiftId() == 0) {
    error_ = shiftText(this, ShiftText::loginExpired);
  } else if (!state.isOpen()) {
    error_ = shiftText(this, ShiftText::openShiftFirst);
  } else {
    // Text that cannot be parsed becomes 0 and so gets the same message as a zero or negative
    // amount.
    const qint64 amount = parseMoneyInput(amount_->text(), currency()).value_or(0);
    if (amount <= 0) {
      error_ = shiftText(this, ShiftText::amountNotPositive);
    } else {
      // Set before the render and before the command starts: the render disables the controls, and
      // a second call to submit returns at its first line.
      submitting_ = true;
      error_.clear();
      render();
      const bool cashIn = cashIn_;
      if (!controller) {
        submitted(false, amount, cashIn);
        return;
      }
      // Amount and direction travel in the callback by value, so the outcome text describes what
      // was sent. The dialog is passed as a QPointer because it may be gone by the time the
      // command ends.
      posFinishForDialog<bool, CashManagementDialog>(
          QPointer<CashManagementDialog>(this),
          controller->recordCashMovement(amount, cashIn, posTrim(reason_->text())), false,
          [amount, cashIn](CashManagementDialog* dialog, bool recorded) {
            dialog->submitted(recorded, amount, cashIn);
          });
      return;
    }
  }
  render();
}

// The flag drops first so the closing render enables the controls again. On success the text is
// joined from three parts, in English "Cash in", the amount and "recorded for audit". On failure
// the error comes from the controller's state, and the fields keep their text for another try.
void CashManagementDialog::submitted(bool recorded, qint64 amountMinor, bool cashIn) {
  submitting_ = false;
  if (recorded) {
    success_ = shiftText(this, cashIn ? ShiftText::recordedCashIn : ShiftText::recordedCashOut) +
               QLatin1Char(' ') + formatMoneyMinor(amountMinor, currency()) + QLatin1Char(' ') +
               shiftText(this, ShiftText::recordedForAudit);
  } else {
    const ShiftController* controller = services_.controller;
    error_ = controller ? shiftErrorText(this, controller->state()) : QString();
  }
  render();
}

CashManagementDialog* showCashManagementDialog(QWidget* context, ShiftScreenServices services,
                                               std::function<void()> onClosed) {
  auto* dialog = new CashManagementDialog(context, std::move(services));
  // Connected before open, so no early end of the dialog is missed.
  if (onClosed)
    QObject::connect(dialog, &QDialog::finished, dialog, [onClosed](int) { onClosed(); });
  dialog->open();
  // Now that the dialog is visible, a state that already needs recovery can put the recovery
  // dialog in its place.
  dialog->render();
  return dialog;
}

}  // namespace pos

#include "moc_cash_management_dialog.cpp"
