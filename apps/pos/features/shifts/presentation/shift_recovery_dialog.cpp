/*
 * Draws one stored shift command from the controller's state and offers a way on: send it again,
 * leave it for later, or have a manager set it aside. The controller's changed signal re-runs
 * render(), which reads the state afresh, so no method patches single labels or buttons. The two
 * asynchronous routes raise retrying_ or settingAside_ before they call the controller and lower
 * it in their callback; while one is up, the buttons and the ordinary ways of closing are held
 * back. closing_ is raised before the dialog closes, so routeClosed is emitted at most once and
 * late answers are dropped.
 */
#include "apps/pos/features/shifts/presentation/shift_recovery_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/features/shifts/presentation/z_report_dialog.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

constexpr int kRecoveryWidth = 460;

// The amount a command's body carries for its kind of operation, when it has one.
std::optional<qint64> recoveryAmount(const QString& action, const QString& requestJson) {
  // Text that is not JSON, or not an object, gives no amount, and the amount line is then hidden.
  // Example: a close with {"counted_cash_minor": 12550} yields 12550, while the same body under an
  // open yields nothing, because its field is looked up as opening_cash_minor.
  const auto body = posParseJson(requestJson.toUtf8());
  if (!body || !body->is_object()) return std::nullopt;
  const char* name = action == QLatin1String(shift_action::kOpen)    ? "opening_cash_minor"
                     : action == QLatin1String(shift_action::kClose) ? "counted_cash_minor"
                                                                     : "amount_minor";
  auto it = body->find(name);
  // Both signed and unsigned integers pass here; a fraction such as 12.5 is refused instead of
  // being cut to 12.
  if (it == body->end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps non-negative literals as unsigned 64-bit, so 9223372036854775808 would
  // turn negative in the conversion below. It counts as no amount instead.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    return std::nullopt;
  return it->get<qint64>();
}

// An empty or unknown action gives no text, and render() then hides the operation line.
std::optional<ShiftText> operationText(const QString& action) {
  if (action == QLatin1String(shift_action::kCashIn)) return ShiftText::operationCashIn;
  if (action == QLatin1String(shift_action::kCashOut)) return ShiftText::operationCashOut;
  if (action == QLatin1String(shift_action::kOpen)) return ShiftText::operationOpen;
  if (action == QLatin1String(shift_action::kClose)) return ShiftText::operationClose;
  return std::nullopt;
}

}  // namespace

// The base class takes the body and buttons as constructor arguments, before this dialog's own
// members exist, so they are made here first. The struct only carries the pointers: deleting it
// leaves the widgets alive.
struct ShiftRecoveryDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* later = new PosButton(PosButton::Look::outlined, QString());
  PosButton* setAside = new PosButton(PosButton::Look::outlined, QString());
  PosButton* next = new PosButton(PosButton::Look::filled, QString());
};

// Delegates so that one Parts object feeds both the base class and the member initialisers of the
// private constructor.
ShiftRecoveryDialog::ShiftRecoveryDialog(QWidget* parent, ShiftScreenServices services)
    : ShiftRecoveryDialog(parent, std::move(services), new Parts) {}

ShiftRecoveryDialog::ShiftRecoveryDialog(QWidget* parent, ShiftScreenServices services,
                                         Parts* parts)
    : PosStyledDialog(parent, PosIcon::warning, shiftText(parent, ShiftText::recoveryTitle),
                      parts->body, {parts->later, parts->setAside, parts->next},
                      PosStyledDialogOptions{.headerColor = QColor(0xFFB45309),
                                             .maxWidth = kRecoveryWidth + 36}),
      services_(std::move(services)),
      text_(posPlainLabel(QString(), "pos-shift-recovery-text", parts->body)),
      operation_(posPlainLabel(QString(), "pos-shift-recovery-operation", parts->body)),
      amount_(posPlainLabel(QString(), "pos-shift-recovery-amount", parts->body)),
      error_(posPlainLabel(QString(), "pos-shift-recovery-error", parts->body)),
      progress_(new QProgressBar(parts->body)),
      later_(parts->later),
      setAside_(parts->setAside),
      continue_(parts->next) {
  // Frees the carrier struct when the constructor ends. The raw pointer stays usable until then.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("pos-shift-recovery-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kRecoveryWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  text_->setFont(posFont(15));
  operation_->setFont(posFont(15, 700));
  amount_->setFont(posFont(22, 800));
  error_->setFont(posFont(14, 700));
  error_->setStyleSheet("color: #B3261E;");
  progress_->setObjectName("pos-shift-recovery-progress");
  // An equal minimum and maximum of 0 makes the bar show endless activity, not a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  for (QWidget* part : {static_cast<QWidget*>(text_), static_cast<QWidget*>(operation_),
                        static_cast<QWidget*>(amount_), static_cast<QWidget*>(error_),
                        static_cast<QWidget*>(progress_)})
    column->addWidget(part);
  later_->setObjectName("pos-shift-recovery-later");
  setAside_->setObjectName("pos-shift-recovery-set-aside");
  continue_->setObjectName("pos-shift-recovery-continue");
  later_->setText(shiftText(this, ShiftText::later));
  setAside_->setText(shiftText(this, ShiftText::setAside));
  continue_->setText(shiftText(this, ShiftText::continueOriginal));
  connect(later_, &QAbstractButton::clicked, this, &ShiftRecoveryDialog::later);
  connect(setAside_, &QAbstractButton::clicked, this, &ShiftRecoveryDialog::setAside);
  connect(continue_, &QAbstractButton::clicked, this, &ShiftRecoveryDialog::continueOriginal);
  if (services_.controller)
    connect(services_.controller, &ShiftController::changed, this, &ShiftRecoveryDialog::render);
  render();
}

// Without a controller the dialog still draws, from an idle state and with EUR as currency.
void ShiftRecoveryDialog::render() {
  const ShiftController* controller = services_.controller;
  const ShiftState state = controller ? controller->state() : ShiftState::idle();
  const QString currency = controller ? controller->session().currency : QStringLiteral("EUR");
  const bool damaged = state.damaged.has_value();
  // Another staff member's operation shows once this staff member has none of their own.
  const bool foreign = !state.pending && !damaged && state.foreign;
  // These commands cannot be sent again from here, so this one flag swaps the continue button for
  // the set-aside button below.
  const bool settable = damaged || foreign;
  QString action;
  std::optional<qint64> amount;
  // The first kind that matches supplies the operation and amount. With none of them both stay
  // empty and their labels are hidden.
  if (state.pending) {
    action = state.pending->action;
    amount = recoveryAmount(action, state.pending->requestJson);
  } else if (damaged) {
    action = state.damaged->row.action;
    amount = recoveryAmount(action, state.damaged->row.requestJson);
  } else if (foreign) {
    action = state.foreign->row.action;
    amount = recoveryAmount(action, state.foreign->row.requestJson);
  }
  QString text = foreign   ? shiftText(this, ShiftText::foreignText).arg(state.foreign->staffNo)
                 : damaged ? shiftText(this, ShiftText::damagedText)
                           : shiftText(this, ShiftText::recoveryText);
  // With no manager check the set-aside button is hidden too, which leaves "Later" as the
  // remaining button; the extra line tells the user why.
  if (settable && !services_.managerCheck)
    text += QLatin1Char('\n') + shiftText(this, ShiftText::damagedNoCheck);
  text_->setText(text);
  const auto operation = operationText(action);
  operation_->setText(operation ? shiftText(this, *operation) : QString());
  operation_->setVisible(operation.has_value());
  amount_->setText(amount ? formatMoneyMinor(*amount, currency) : QString());
  amount_->setVisible(amount.has_value());
  const QString error = shiftErrorText(this, state);
  error_->setText(error);
  error_->setVisible(!error.isEmpty());
  progress_->setVisible(state.loading);

  // Loading is left out on purpose of this flag: "Later" stays usable during a read, while the
  // other two buttons wait for it to end.
  const bool working = state.busy || retrying_ || settingAside_;
  later_->setEnabled(!working);
  setAside_->setVisible(settable && services_.managerCheck);
  setAside_->setEnabled(!working && !state.loading);
  continue_->setVisible(!settable);
  continue_->setEnabled(!working && !state.loading);
  // Hiding or showing lines changes the height, so a card already on screen has to be placed
  // again.
  if (isVisible()) placeCard();
}

void ShiftRecoveryDialog::continueOriginal() {
  ShiftController* controller = services_.controller;
  if (!controller || retrying_) return;
  const ShiftState& state = controller->state();
  // The same conditions that disable or hide the button are tested again, since this method is
  // public and can be called without a click.
  if (state.busy || state.loading || state.damaged) return;
  if (!state.pending && state.foreign) return;  // not this staff member's to send
  // With nothing to repeat, a fresh read is requested. Its result comes back through the changed
  // signal, so retrying_ stays down on this path.
  if (!state.pending) {
    controller->refreshInBackground();
    return;
  }
  // Raised before the controller is called, so that a redraw during the retry already finds the
  // buttons locked and a second call returns at the top.
  retrying_ = true;
  render();
  // Copied for the callback, which runs later, when the state may no longer hold this command.
  const QString action = state.pending->action;
  posFinishForDialog<std::optional<ordered_json>, ShiftRecoveryDialog>(
      QPointer<ShiftRecoveryDialog>(this), controller->retryPending(), std::nullopt,
      [action](ShiftRecoveryDialog* dialog, std::optional<ordered_json> answer) {
        dialog->retried(action, answer);
      });
}

// An answer counts as confirmation and ends the screen; no answer keeps the dialog open for
// another try.
void ShiftRecoveryDialog::retried(const QString& action,
                                  const std::optional<ordered_json>& answer) {
  retrying_ = false;
  // dismiss() does not look at retrying_, so the dialog may have been closed during the retry.
  // Neither a report nor a second closing follows then.
  if (closing_) return;
  if (!answer) {
    render();  // the controller's error says why; Continue may be used again
    return;
  }
  if (action == QLatin1String(shift_action::kClose)) {
    const QString currency =
        services_.controller ? services_.controller->session().currency : QStringLiteral("EUR");
    const ShiftZReportDialogFactory zReport =
        services_.zReport ? services_.zReport : shiftZReportDialogFactory();
    // The report gets this dialog's parent, not the dialog itself, because this dialog closes
    // right after. A factory that returns null skips the report, and the screen still ends.
    if (QDialog* report = zReport(parentWidget(), *answer, currency)) report->open();
  }
  finishRoute();
}

void ShiftRecoveryDialog::later() {
  const ShiftController* controller = services_.controller;
  if (retrying_ || settingAside_ || (controller && controller->state().busy)) return;
  finishRoute();
}

void ShiftRecoveryDialog::finishRoute() {
  if (closing_) return;
  // Raised before accept(), which leads into done(): there it prevents a second routeClosed and
  // skips the busy check.
  closing_ = true;
  emit routeClosed();
  accept();
}

// Escape arrives here with closing_ still down: it is ignored during work, otherwise it ends the
// screen. Calls from finishRoute() and dismiss() arrive with closing_ up and go straight to the
// base class.
void ShiftRecoveryDialog::done(int result) {
  if (!closing_) {
    const ShiftController* controller = services_.controller;
    if (retrying_ || settingAside_ || (controller && controller->state().busy)) return;
    closing_ = true;
    emit routeClosed();
  }
  PosStyledDialog::done(result);
}

void ShiftRecoveryDialog::dismiss() {
  if (closing_) return;
  // Raising the flag first makes done() emit nothing and lets the dialog close even while a retry
  // runs.
  closing_ = true;
  reject();
}

void ShiftRecoveryDialog::setAside() {
  ShiftController* controller = services_.controller;
  if (!controller || !services_.managerCheck || settingAside_ || retrying_) return;
  const ShiftState& state = controller->state();
  const bool damaged = state.damaged.has_value();
  // A damaged command may be set aside even beside a pending one; another staff member's command
  // only when nothing is pending.
  if ((!damaged && (state.pending || !state.foreign)) || state.busy) return;
  QPointer<ShiftRecoveryDialog> self(this);
  showPosManagerCheckDialog(
      this, services_.managerCheck, QString::fromLatin1(kShiftSetAsidePermission),
      shiftText(this, damaged ? ShiftText::setAsideReason : ShiftText::setAsideForeignReason),
      [self, damaged](std::optional<PosVerifiedManager> manager) {
        // The manager check can outlast this dialog, so the guarded pointer is tested first. No
        // manager means no approval, and nothing has been changed that would need undoing.
        if (!self || !manager || self->closing_) return;
        // Looked up again because the controller may have been destroyed while the check was open.
        ShiftController* controller = self->services_.controller;
        if (!controller) return;
        self->settingAside_ = true;
        self->render();
        // The kind captured before the check decides the call, so it matches the reason the
        // manager was shown.
        const ShiftSetAsideApproval approval{manager->staffNo};
        posFinishForDialog<bool, ShiftRecoveryDialog>(
            self,
            damaged ? controller->setAsideDamaged(approval) : controller->setAsideForeign(approval),
            false, [](ShiftRecoveryDialog* dialog, bool moved) {
              // Lowered in both outcomes; after a refusal render() can then unlock the buttons and
              // show the controller's error.
              dialog->settingAside_ = false;
              if (moved) {
                dialog->finishRoute();
              } else {
                dialog->render();
              }
            });
      });
}

ShiftRecoveryDialog* showShiftRecoveryDialog(QWidget* context, ShiftScreenServices services) {
  auto* dialog = new ShiftRecoveryDialog(context, std::move(services));
  // open() returns at once, so the caller gets the pointer while the dialog is still showing and
  // can connect to routeClosed or call dismiss().
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_shift_recovery_dialog.cpp"
