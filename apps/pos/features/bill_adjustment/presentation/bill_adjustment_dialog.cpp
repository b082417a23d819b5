/*
 * Shows the adjustment of one bill and turns clicks into calls of its controller. render() derives
 * what is visible from the controller's state, the chosen mode and the typed text, and is
 * connected to the change signals of the controller and of both text inputs. Controller calls go
 * through runGuarded, which counts them in guardedRuns_ until they end and reports the end to the
 * dialog if it still exists. That count and the controller's busy state together hold back closing
 * and a further confirm. Both ways of closing set closing_, so completed is emitted once.
 */
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Width of the body in pixels. The dialog may be 36 wider, so its maximum is 520 + 36 = 556.
constexpr int kAdjustmentContentWidth = 520;
using AdjustPhase = BillAdjustmentPhase;

// The checked rule is what marks the chosen mode; render() sets the checked state of both chips
// from discountMode_.
const char* const kChipStyle =
    "QPushButton { border: 1px solid #79747E; border-radius: 8px; padding: 6px 14px; "
    "background: white; color: #1D1B20; }"
    "QPushButton:checked { background: #E8DEF8; border-color: #6750A4; }";

// Runs a controller call from a slot: nothing may escape it, and the dialog learns of an
// escaped failure only while it still exists.
QCoro::Task<> runAdjustmentCall(QPointer<BillAdjustmentDialog> dialog, QCoro::Task<> task,
                                std::function<void(BillAdjustmentDialog*, bool)> finished) {
  bool failed = false;
  // A QCoro task keeps its exception until someone awaits it, and runGuarded drops the task of
  // this coroutine. Uncaught, a failure would vanish and finished would not run, so guardedRuns_
  // would stay above zero and the dialog could not be closed.
  try {
    co_await task;
  } catch (...) {
    failed = true;
  }
  if (dialog) finished(dialog.data(), failed);
}

// The arguments are taken by value so that they live in the coroutine's frame: the lambda that
// calls this has returned long before the manager answers. A context that is gone or an empty
// approval function counts as no approval.
QCoro::Task<std::optional<QString>> askManagerApproval(QPointer<QWidget> context,
                                                       CashierBenefitApprovalDialog approval,
                                                       BillAdjustmentApprovalRequest request,
                                                       QString language) {
  if (!context || !approval) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking = approval(context.data(), request, language);
  std::optional<QString> token = co_await asking;
  co_return token;
}

// Builds the question used when services_.confirmStop is empty. open() does not block, so the
// answer is awaited through the finished signal; only the confirm button ends in Accepted, and
// cancelling or Escape gives false.
QCoro::Task<bool> askStopConfirmation(QWidget* context, QString title, QString text, QString cancel,
                                      QString confirm) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  QLabel* label = posPlainLabel(text, "bill-adjustment-stop-text", body);
  label->setWordWrap(true);
  column->addWidget(label);
  auto* no = new PosButton(PosButton::Look::outlined, cancel);
  auto* yes = new PosButton(PosButton::Look::filled, confirm);
  yes->setObjectName("bill-adjustment-stop-confirm");
  QPointer<PosStyledDialog> dialog =
      new PosStyledDialog(context, PosIcon::warning, title, body, {no, yes});
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(no, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(yes, &QAbstractButton::clicked, dialog, &QDialog::accept);
  dialog->open();
  // The wait is set up in the same turn as open(), before control goes back to the event loop, so
  // no click can come too early to be seen.
  auto finished = qCoro(dialog.data(), &QDialog::finished);
  // The answer is taken from the signal's argument and not from the dialog, which deletes itself
  // on closing.
  const int result = co_await finished;
  co_return result == QDialog::Accepted;
}

}  // namespace

// The base class wants the body and the buttons in its constructor, before any member of the
// dialog exists. The public constructor therefore creates them here and delegates to the private
// one, which passes them to the base and also stores them in its members.
struct BillAdjustmentDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* close = new PosButton(PosButton::Look::outlined, QString());
  PosButton* stop = new PosButton(PosButton::Look::outlined, QString());
  PosButton* check = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

BillAdjustmentDialog::BillAdjustmentDialog(QWidget* parent, BillAdjustmentDialogServices services,
                                           qint64 billId, QString languageCode, qint64 orderId,
                                           std::optional<BillAdjustmentCommand> recoveryCommand)
    : BillAdjustmentDialog(parent, std::move(services), billId, std::move(languageCode), orderId,
                           std::move(recoveryCommand), new Parts) {}

// The base is initialised first, so languageCode is still whole when the title is read from it and
// is moved into language_ only afterwards. Members follow in the order of their declaration:
// chips_ has to stay declared before the two chips, which take it as their parent.
BillAdjustmentDialog::BillAdjustmentDialog(QWidget* parent, BillAdjustmentDialogServices services,
                                           qint64 billId, QString languageCode, qint64 orderId,
                                           std::optional<BillAdjustmentCommand> recoveryCommand,
                                           Parts* parts)
    : PosStyledDialog(parent, PosIcon::warning, posT(languageCode, "bill_adjustment.title"),
                      parts->body, {parts->close, parts->stop, parts->check, parts->confirm},
                      PosStyledDialogOptions{.maxWidth = kAdjustmentContentWidth + 36}),
      services_(std::move(services)),
      billId_(billId),
      language_(std::move(languageCode)),
      orderId_(orderId),
      recoveryCommand_(std::move(recoveryCommand)),
      amountText_(new PosTextEditingController(QString(), this)),
      reasonText_(new PosTextEditingController(QString(), this)),
      error_(posPlainLabel(QString(), "bill-adjustment-error", parts->body)),
      progress_(new QProgressBar(parts->body)),
      message_(posPlainLabel(QString(), "bill-adjustment-message", parts->body)),
      total_(posPlainLabel(QString(), "bill-adjustment-total", parts->body)),
      chips_(new QWidget(parts->body)),
      finalTotalChip_(new QPushButton(chips_)),
      discountChip_(new QPushButton(chips_)),
      due_(posPlainLabel(QString(), "bill-adjustment-due", parts->body)),
      amountField_(nullptr),
      reasonField_(nullptr),
      commandReason_(posPlainLabel(QString(), "bill-adjustment-command-reason", parts->body)),
      review_(posPlainLabel(QString(), "bill-adjustment-review", parts->body)),
      close_(parts->close),
      stop_(parts->stop),
      check_(parts->check),
      confirm_(parts->confirm) {
  // Frees just the struct at the end of the constructor. The widgets it pointed to live on and are
  // reached through the members.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("bill-adjustment-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kAdjustmentContentWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  PosVirtualInputFieldOptions amountOptions;
  amountOptions.keyboardType = PosVirtualKeyboardType::decimal;
  amountOptions.maxLength = 200;
  // Both fields edit a text controller that belongs to the dialog, so the typed text is read from
  // amountText_ and reasonText_ and not from the fields.
  amountField_ = new PosVirtualInputField(amountText_, amountOptions, body);
  amountField_->setObjectName("bill-adjustment-amount");
  PosVirtualInputFieldOptions reasonOptions;
  reasonOptions.keyboardType = PosVirtualKeyboardType::text;
  reasonOptions.maxLength = 255;
  reasonOptions.decoration.labelText = posT(language_, "ticket.adjust_reason");
  reasonField_ = new PosVirtualInputField(reasonText_, reasonOptions, body);
  reasonField_->setObjectName("bill-adjustment-reason");

  error_->setFont(posFont(14, 700));
  error_->setStyleSheet("color: #B3261E;");
  for (QLabel* label : {error_, message_, commandReason_, review_, due_}) label->setWordWrap(true);
  message_->setFont(posFont(15));
  total_->setFont(posFont(22, 800));
  review_->setFont(posFont(15, 700));
  progress_->setObjectName("bill-adjustment-progress");
  // An empty range makes Qt show a running bar without a percentage, as the length of a call is
  // not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);

  auto* chipRow = new QHBoxLayout(chips_);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(8);
  for (QPushButton* chip : {finalTotalChip_, discountChip_}) {
    // The chips are not in an exclusive group. A click toggles the clicked chip by itself, and
    // render() then sets both again, so a click on the chosen chip does not leave both unchecked.
    chip->setCheckable(true);
    chip->setStyleSheet(QString::fromLatin1(kChipStyle));
    chip->setFont(posFont(14));
    chipRow->addWidget(chip);
  }
  chipRow->addStretch();
  finalTotalChip_->setObjectName("bill-adjustment-mode-final-total");
  discountChip_->setObjectName("bill-adjustment-mode-discount");
  finalTotalChip_->setText(posT(language_, "bill_adjustment.final_total"));
  discountChip_->setText(posT(language_, "bill_adjustment.discount"));

  // The order here is the order on the card from top to bottom. All parts stay in the layout for
  // good and render() just shows or hides them. The casts give the braced list one element type,
  // which the loop needs.
  for (QWidget* part : {static_cast<QWidget*>(error_), static_cast<QWidget*>(progress_),
                        static_cast<QWidget*>(message_), static_cast<QWidget*>(total_), chips_,
                        static_cast<QWidget*>(due_), static_cast<QWidget*>(amountField_),
                        static_cast<QWidget*>(reasonField_), static_cast<QWidget*>(commandReason_),
                        static_cast<QWidget*>(review_)})
    column->addWidget(part);

  close_->setText(posT(language_, "common.close"));
  stop_->setText(posT(language_, "bill_adjustment.stop"));
  check_->setText(posT(language_, "bill_adjustment.check"));
  close_->setObjectName("bill-adjustment-close");
  stop_->setObjectName("bill-adjustment-stop");
  check_->setObjectName("bill-adjustment-check");
  // confirm_ gets no text here because render() changes it between confirming a new adjustment and
  // sending the earlier one again.
  confirm_->setObjectName("bill-adjustment-confirm");

  // clicked is not emitted by setChecked(), so render() can set the chips without calling the mode
  // slots, which would clear the amount.
  connect(finalTotalChip_, &QAbstractButton::clicked, this,
          &BillAdjustmentDialog::chooseFinalTotal);
  connect(discountChip_, &QAbstractButton::clicked, this, &BillAdjustmentDialog::chooseDiscount);
  connect(close_, &QAbstractButton::clicked, this, &BillAdjustmentDialog::closeWithButton);
  connect(stop_, &QAbstractButton::clicked, this, &BillAdjustmentDialog::stop);
  connect(check_, &QAbstractButton::clicked, this, &BillAdjustmentDialog::check);
  connect(confirm_, &QAbstractButton::clicked, this, &BillAdjustmentDialog::confirmOrRetry);
  connect(amountText_, &PosTextEditingController::changed, this, &BillAdjustmentDialog::render);
  connect(reasonText_, &PosTextEditingController::changed, this, &BillAdjustmentDialog::render);
  // Without a controller the dialog can still be shown: belongs() is then false and render() falls
  // back to the unconfirmed message.
  if (services_.controller)
    connect(services_.controller, &BillAdjustmentController::changed, this,
            &BillAdjustmentDialog::render);
  render();
  loadWhenFirstShown([this] {
    // Tested again because the QPointer may have become null between the constructor and this
    // callback.
    if (services_.controller)
      runGuarded(services_.controller->load(billId_, orderId_, recoveryCommand_));
  });
}

// The controller is disposed together with the dialog, however the dialog was closed. Calls still
// running hold a QPointer to the dialog and skip their final step once it is null.
BillAdjustmentDialog::~BillAdjustmentDialog() {
  if (services_.controller) services_.controller->dispose();
}

// The command comes before the bill, so the amounts of an unresolved adjustment are shown in the
// currency it was made with. The fixed currency at the end gives formatting something to work with
// until a bill is loaded.
QString BillAdjustmentDialog::currency() const {
  const BillAdjustmentController* controller = services_.controller;
  if (!controller) return QStringLiteral("EUR");
  const BillAdjustmentState& state = controller->state();
  if (state.command) return state.command->currency();
  if (state.bill) return state.bill->currency;
  return QStringLiteral("EUR");
}

// Follows the same precedence as currency(): the total the command was made against, then the
// loaded bill's. With neither it is 0, and then no amount can be both above 0 and below the total,
// so inputValid() is false.
qint64 BillAdjustmentDialog::expectedTotal() const {
  const BillAdjustmentController* controller = services_.controller;
  if (!controller) return 0;
  const BillAdjustmentState& state = controller->state();
  if (state.command) return state.command->expectedTotalMinor();
  if (state.bill) return state.bill->totalMinor;
  return 0;
}

// The result is the reduction in minor units in both modes. With a total of 5000, a final total
// typed as 45.00 gives 5000 - 4500 = 500, and a discount typed as 5.00 gives 500 as well. The
// range is not checked here: a final total of 60.00 gives -1000, which inputValid() refuses.
std::optional<qint64> BillAdjustmentDialog::amountMinor() const {
  const BillAdjustmentController* controller = services_.controller;
  if (controller && controller->state().command) return controller->state().command->amountMinor();
  const auto parsed = parseMoneyInput(amountText_->text(), currency());
  if (!parsed) return std::nullopt;
  return discountMode_ ? *parsed : expectedTotal() - *parsed;
}

// The reduction must leave something to pay: with a total of 5000, a final total of 0 gives 5000
// and is refused. The reason is measured in UTF-8 bytes after trimming, so 128 letters "ä" make
// 256 bytes and are too long. confirmOrRetry() trims the same way, so the text tested is the text
// sent.
bool BillAdjustmentDialog::inputValid() const {
  const auto amount = amountMinor();
  const QString reason = posTrim(reasonText_->text());
  return amount && *amount > 0 && *amount < expectedTotal() && !reason.isEmpty() &&
         reason.toUtf8().size() <= 255;
}

// Whether the controller's state concerns this dialog, by its order or by the bill of its command.
// If not, render() hides the input, the command's buttons and the confirm button.
bool BillAdjustmentDialog::belongs() const {
  const BillAdjustmentController* controller = services_.controller;
  if (!controller) return false;
  const BillAdjustmentState& state = controller->state();
  return state.orderId == orderId_ || (state.command && state.command->billId() == billId_);
}

// An escaped failure goes first, because it says nothing about whether the adjustment took effect.
// Keys with the feature's own prefix, and the one approval key, are translated directly; the rest
// are mapped from the error code.
QString BillAdjustmentDialog::errorText() const {
  if (escapedFailure_) return posT(language_, "bill_adjustment.unconfirmed");
  const BillAdjustmentController* controller = services_.controller;
  if (!controller || !controller->state().error) return QString();
  const CheckoutFailure& error = *controller->state().error;
  const QString& message = error.messageKey();
  if (message.startsWith(QLatin1String("bill_adjustment.")) ||
      message == QLatin1String("approval.permission_denied"))
    return posT(language_, message);
  return posApiErrorText(language_, error.code(), message);
}

void BillAdjustmentDialog::render() {
  const BillAdjustmentController* controller = services_.controller;
  BillAdjustmentState state;
  if (controller) state = controller->state();
  // A guarded run counts as busy even while the controller is idle, for example while the stop
  // question is open. Otherwise the buttons would come back during the question.
  const bool busy = state.busy() || guardedRuns_ > 0;
  const bool finished = state.finished();
  const bool owned = belongs();
  const bool editing = owned && state.phase == AdjustPhase::editing && !state.busy();
  // What remains when the state is ours, at rest and neither idle, finished nor editing: an
  // earlier adjustment whose outcome is not settled.
  const bool recovery =
      owned && !state.busy() && !finished && state.phase != AdjustPhase::idle && !editing;
  const QString money = currency();
  const QString error = errorText();

  QString message;
  // The first match wins, so a foreign or idle state is reported as unconfirmed before its phase
  // is looked at. Plain editing matches nothing and leaves the message hidden.
  if (!owned || state.phase == AdjustPhase::idle)
    message = posT(language_, "bill_adjustment.unconfirmed");
  else if (state.busy())
    message = posT(language_, "bill_adjustment.working");
  else if (state.phase == AdjustPhase::stopped)
    message = posT(language_, "bill_adjustment.stopped");
  else if (state.phase == AdjustPhase::done)
    message = posT(language_, "bill_adjustment.done");
  else if (recovery)
    message = posT(language_, "bill_adjustment.unconfirmed");
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
  progress_->setVisible(owned && state.busy());
  // An escaped failure is shown in whatever phase the controller is; its own errors appear just
  // while editing or in recovery.
  const bool showError = (editing || recovery || escapedFailure_) && !error.isEmpty();
  error_->setText(error);
  error_->setVisible(showError);

  const bool showDone = owned && state.phase == AdjustPhase::done && state.bill;
  total_->setText(showDone ? formatMoneyMinor(state.bill->totalMinor, money) : QString());
  total_->setVisible(showDone);

  chips_->setVisible(editing);
  finalTotalChip_->setChecked(!discountMode_);
  discountChip_->setChecked(discountMode_);
  due_->setText(posT(language_, "settlement.due_server") + QStringLiteral(": ") +
                formatMoneyMinor(expectedTotal(), money));
  due_->setVisible(editing);
  PosInputDecoration amountDecoration;
  amountDecoration.labelText =
      posT(language_, discountMode_ ? "bill_adjustment.discount" : "bill_adjustment.final_total");
  amountField_->setDecoration(amountDecoration);
  amountField_->setVisible(editing);
  reasonField_->setVisible(editing);
  // The input fields are hidden in recovery, so the reason comes from the command itself.
  commandReason_->setText(recovery && state.command ? state.command->reason() : QString());
  commandReason_->setVisible(recovery && state.command);

  const auto amount = amountMinor();
  const qint64 total = expectedTotal();
  // Uses the same bounds as inputValid() but ignores the reason, so the figures appear as soon as
  // the amount fits. A total of 5000 and a reduction of 500 show 50.00 before, 45.00 after and
  // 5.00 as the discount.
  const bool showReview = (editing || recovery) && amount && *amount > 0 && *amount < total;
  review_->setText(showReview ? posT(language_, "bill_adjustment.review",
                                     {{"before", formatMoneyMinor(total, money)},
                                      {"after", formatMoneyMinor(total - *amount, money)},
                                      {"discount", formatMoneyMinor(*amount, money)}})
                              : QString());
  review_->setVisible(showReview);

  const bool mayAdjust = controller && controller->canAdjust();
  // Stopping and checking need an unresolved command of this dialog; with a finished one there is
  // nothing left to ask about.
  const bool holdsCommand = owned && state.command.has_value() && !finished;
  close_->setEnabled(!busy);
  stop_->setVisible(!busy && holdsCommand);
  check_->setVisible(!busy && holdsCommand);
  stop_->setEnabled(mayAdjust);
  check_->setEnabled(mayAdjust);
  confirm_->setText(posT(language_, editing ? "ticket.adjust_confirm" : "bill_adjustment.retry"));
  confirm_->setVisible(!busy && owned && !finished &&
                       (state.phase == AdjustPhase::editing || state.command.has_value()));
  // The typed input matters for a new adjustment alone. A retry depends on the controller, since
  // the command is already fixed.
  confirm_->setEnabled(editing ? mayAdjust && inputValid()
                               : controller && controller->canRetryOriginal());
  // The body is not kept as a member, so it is reached as the parent of one of its labels. The
  // card has to be refitted because parts were shown or hidden above.
  refitCard(error_->parentWidget());
}

// QCoro tasks start at once, so the call has already run to its first suspension when it arrives
// here. The count goes up before render() so that the buttons are blocked from this moment. It is
// a counter and not a flag so that overlapping calls can end one by one.
void BillAdjustmentDialog::runGuarded(QCoro::Task<> task) {
  ++guardedRuns_;
  escapedFailure_ = false;
  render();
  // The returned task is dropped; a QCoro coroutine runs on without it. If the call has already
  // ended, the lambda runs before this statement returns.
  runAdjustmentCall(QPointer<BillAdjustmentDialog>(this), std::move(task),
                    [](BillAdjustmentDialog* dialog, bool failed) {
                      --dialog->guardedRuns_;
                      dialog->escapedFailure_ = failed;
                      dialog->render();
                    });
}

// The function may be called after the dialog is gone, so it captures copies and a QPointer
// instead of this. The context is then null and the answer is no approval.
BillAdjustmentApprove BillAdjustmentDialog::approveFunction() {
  QPointer<BillAdjustmentDialog> self(this);
  CashierBenefitApprovalDialog approval = services_.approval;
  const QString language = language_;
  return [self, approval, language](BillAdjustmentApprovalRequest request) {
    return askManagerApproval(QPointer<QWidget>(self.data()), approval, request, language);
  };
}

// The typed amount is cleared because it would change its meaning: 45.00 as a final total is not a
// discount of 45.00. Clicking the mode already chosen clears it too.
void BillAdjustmentDialog::chooseFinalTotal() {
  discountMode_ = false;
  amountText_->setText(QString());
  render();
}

void BillAdjustmentDialog::chooseDiscount() {
  discountMode_ = true;
  amountText_->setText(QString());
  render();
}

// Can also be called without a click, so it applies the button's own conditions again. A hidden or
// disabled confirm_ makes it do nothing.
void BillAdjustmentDialog::confirmOrRetry() {
  BillAdjustmentController* controller = services_.controller;
  if (!controller || controller->state().busy() || guardedRuns_ > 0 || !confirm_->isVisible() ||
      !confirm_->isEnabled())
    return;
  // The mode decides just the kind that is sent, "discount" or "rounding"; the amount is the
  // reduction either way. Outside editing nothing typed is passed on.
  if (controller->state().phase == AdjustPhase::editing) {
    const auto amount = amountMinor();
    if (!amount) return;
    runGuarded(
        controller->confirm(discountMode_ ? QStringLiteral("discount") : QStringLiteral("rounding"),
                            *amount, posTrim(reasonText_->text()), approveFunction()));
  } else {
    runGuarded(controller->retryOriginal(approveFunction()));
  }
}

void BillAdjustmentDialog::check() {
  BillAdjustmentController* controller = services_.controller;
  // There is no separate busy test: render() hides the button while the controller is busy or a
  // guarded run is open.
  if (!controller || !check_->isVisible() || !check_->isEnabled()) return;
  runGuarded(controller->checkOriginal());
}

namespace {

QCoro::Task<> stopAfterConfirmation(QPointer<BillAdjustmentDialog> dialog,
                                    QPointer<BillAdjustmentController> controller,
                                    QCoro::Task<bool> asking, BillAdjustmentCommand command,
                                    qint64 generation) {
  const bool yes = co_await asking;
  // The question can stay open for long, so the dialog may by now be closed or deleted. A refusal
  // returns normally and is not reported as a failure.
  if (!yes || !dialog || !dialog->isVisible() || !controller) co_return;
  QCoro::Task<> stopping = controller->stopOriginal(command, generation);
  co_await stopping;
}

}  // namespace

void BillAdjustmentDialog::stop() {
  BillAdjustmentController* controller = services_.controller;
  if (!controller || !stop_->isVisible() || !stop_->isEnabled() || !controller->state().command)
    return;
  // Copied before the question is asked, together with the generation, so that the controller
  // receives the command whose amount and reason the cashier was shown, even if its state changes
  // meanwhile.
  const BillAdjustmentCommand command = *controller->state().command;
  const qint64 generation = controller->generation();
  const QString title = posT(language_, "bill_adjustment.stop");
  const QString text =
      posT(language_, "bill_adjustment.stop_confirm",
           {{"amount", formatMoneyMinor(command.amountMinor(), command.currency())},
            {"reason", command.reason()}});
  QCoro::Task<bool> asking =
      services_.confirmStop
          ? services_.confirmStop(this, title, text)
          : askStopConfirmation(this, title, text, posT(language_, "common.cancel"), title);
  // The question is part of the guarded run, so the dialog cannot be closed, nor another action
  // started from its buttons, until it is answered.
  runGuarded(stopAfterConfirmation(QPointer<BillAdjustmentDialog>(this),
                                   QPointer<BillAdjustmentController>(controller),
                                   std::move(asking), command, generation));
}

void BillAdjustmentDialog::closeWithButton() {
  const BillAdjustmentController* controller = services_.controller;
  const bool busy = guardedRuns_ > 0 || (controller && controller->state().busy());
  if (busy || closing_) return;
  const bool finished = controller && controller->state().finished();
  // Set before the signal: accept() and reject() both end in done(), which would otherwise emit
  // completed a second time.
  closing_ = true;
  emit completed(finished);
  if (finished)
    accept();
  else
    reject();
}

void BillAdjustmentDialog::done(int result) {
  // Reached with closing_ still false when the dialog is ended without the close button. While a
  // call runs the request is dropped and the dialog stays open; otherwise completed carries no
  // value, even after a finished adjustment.
  if (!closing_) {
    const BillAdjustmentController* controller = services_.controller;
    if (guardedRuns_ > 0 || (controller && controller->state().busy())) return;
    closing_ = true;
    emit completed(std::nullopt);
  }
  PosStyledDialog::done(result);
}

// Returns at once with the dialog open. It deletes itself on closing, so a caller should connect
// to completed straight away and not keep the bare pointer.
BillAdjustmentDialog* showBillAdjustmentDialog(
    QWidget* context, BillAdjustmentDialogServices services, qint64 billId,
    const QString& languageCode, qint64 orderId,
    std::optional<BillAdjustmentCommand> recoveryCommand) {
  auto* dialog = new BillAdjustmentDialog(context, std::move(services), billId, languageCode,
                                          orderId, std::move(recoveryCommand));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_bill_adjustment_dialog.cpp"
