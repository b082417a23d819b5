/*
 * Walks one cash refund through its hand-over, first begin and then an attested confirm, and
 * offers upload and restore of its archive entry; archive mode keeps only the archive part.
 * load(), deliveryStep() and archive() are coroutines that take a new requestGeneration_, set
 * busy_, redraw, await the controller and accept the answer only if answerHolds(). render()
 * rebuilds the page from view_ and the flags, so a change to them has to be followed by render().
 * The show functions at the end fill a setup, and runDeliveryDialog() opens the dialog and returns
 * its last view.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_delivery_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/show_original_cash_delivery_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

namespace pos {
namespace {

// Only the unknown state has two texts; startedHere picks the one for a delivery this dialog has
// just begun. legacyUnknown leaves the switch and shares the final return with values outside the
// enumerators.
const char* deliveryStateTextKey(OriginalCashDeliveryState state, bool startedHere) {
  switch (state) {
    case OriginalCashDeliveryState::notStarted:
      return "delivery_not_started";
    case OriginalCashDeliveryState::unknown:
      return startedHere ? "delivery_started_here" : "delivery_unknown";
    case OriginalCashDeliveryState::confirmed:
      return "delivery_confirmed";
    case OriginalCashDeliveryState::legacyUnknown:
      break;
  }
  return "delivery_legacy";
}

// A refund without an action counts as legacyUnknown, for which render() shows neither begin nor
// confirm.
OriginalCashDeliveryState deliveryStateOf(const std::optional<OriginalCashDeliveryAction>& action) {
  return action ? action->state() : OriginalCashDeliveryState::legacyUnknown;
}

QLabel* deliverySelectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QString deliveryEur(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

// A status word not listed here ends in archive_check, so an unfamiliar status still gets a line
// of text. The key for needs_restore also serves buildPage() when an archive read fails.
const char* deliveryArchiveKey(const QString& status) {
  if (status == QLatin1String("source_pending")) return "archive_source_pending";
  if (status == QLatin1String("stored_original")) return "archive_done";
  if (status == QLatin1String("pending_archive")) return "archive_pending";
  if (status == QLatin1String("needs_restore")) return "archive_attachment_missing";
  return "archive_check";
}

QLabel* deliveryFailureLabel(const QString& text, const QString& name) {
  QLabel* label = originalRefundLabel(text, name);
  label->setStyleSheet(QStringLiteral("color: #B42318;"));
  return label;
}

}  // namespace

// Static because the base constructor needs these widgets as arguments, before this object has any
// members. Parts carries the same pointers on to the member initializers.
OriginalCashDeliveryDialog::Parts OriginalCashDeliveryDialog::makeParts(const QString& language) {
  const auto button = [&](CashierDialogButton::Look look, const QString& label, const char* name) {
    auto* b = new CashierDialogButton(look, label);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  const auto business = [&](const char* key) {
    return originalBusinessText(language, QString::fromLatin1(key));
  };
  return {new QWidget,
          button(CashierDialogButton::Look::outlined, posT(language, "common.close"),
                 "original-cash-delivery-close"),
          button(CashierDialogButton::Look::outlined, business("refresh"),
                 "original-cash-delivery-refresh"),
          button(CashierDialogButton::Look::filled, business("delivery_begin"),
                 "original-cash-delivery-begin"),
          button(CashierDialogButton::Look::filled, business("delivery_confirm"),
                 "original-cash-delivery-confirm")};
}

// std::move only casts here, since the target constructor takes setup by rvalue reference. Nothing
// has been moved out when makeParts() reads setup.language, whichever argument is evaluated first.
OriginalCashDeliveryDialog::OriginalCashDeliveryDialog(QWidget* parent,
                                                       OriginalBusinessController* controller,
                                                       OriginalCashDeliveryDialogSetup setup)
    : OriginalCashDeliveryDialog(parent, controller, std::move(setup), makeParts(setup.language)) {}

// The title reads setup in the base initializer, which runs ahead of setup_(std::move(setup)). The
// constructor body has to use setup_, not the parameter.
OriginalCashDeliveryDialog::OriginalCashDeliveryDialog(QWidget* parent,
                                                       OriginalBusinessController* controller,
                                                       OriginalCashDeliveryDialogSetup&& setup,
                                                       Parts parts)
    : PosStyledDialog(
          parent, PosIcon::receipt,
          originalBusinessText(setup.language, setup.archive ? QStringLiteral("archive_title")
                                                             : QStringLiteral("delivery_title")),
          parts.body, {parts.close, parts.refresh, parts.begin, parts.confirm}, {.maxWidth = 560}),
      controller_(controller),
      setup_(std::move(setup)),
      body_(parts.body),
      close_(parts.close),
      refresh_(parts.refresh),
      begin_(parts.begin),
      confirm_(parts.confirm) {
  setObjectName("original-cash-delivery-dialog");
  setDismissOnBarrierTap(true);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(refresh_, &QAbstractButton::clicked, this, [this] { cashierStartDetached(load()); });
  connect(begin_, &QAbstractButton::clicked, this,
          [this] { cashierStartDetached(deliveryStep(false)); });
  connect(confirm_, &QAbstractButton::clicked, this,
          [this] { cashierStartDetached(deliveryStep(true)); });
  if (controller_)
    connect(controller_, &OriginalBusinessController::changed, this,
            &OriginalCashDeliveryDialog::contextChanged);
  // The read waits for the dialog to be shown because answerHolds() refuses an answer while it is
  // hidden. Until then the page is drawn from setup_ alone.
  loadWhenFirstShown([this] { cashierStartDetached(load()); });
  render();
}

OriginalCashDeliveryDialog::~OriginalCashDeliveryDialog() { ++requestGeneration_; }

QString OriginalCashDeliveryDialog::text(const char* key) const {
  return originalBusinessText(setup_.language, QString::fromLatin1(key));
}

// QDialog's accept() and reject() both end in done(), so this one test covers the close button
// too. contextChanged() clears busy_ when the context is lost, which lets the user leave while an
// answer is still outstanding.
void OriginalCashDeliveryDialog::done(int result) {
  if (busy_) return;
  PosStyledDialog::done(result);
}

// The right to read, checked against the mode's own context. The false passed for delivery is true
// in commandsCurrent(), so a dialog can stay readable while its steps are barred; buildPage() then
// adds the read-only line.
bool OriginalCashDeliveryDialog::current() const {
  if (!controller_) return false;
  return setup_.archive
             ? controller_->isCashArchiveContextCurrent(setup_.operation, setup_.generation)
             : controller_->isCashDeliveryContextCurrent(setup_.operation, setup_.generation,
                                                         false);
}

bool OriginalCashDeliveryDialog::commandsCurrent() const {
  return controller_ &&
         controller_->isCashDeliveryContextCurrent(setup_.operation, setup_.generation, true);
}

// failed_ bars begin and confirm until load() starts afresh or an archive reread succeeds, so
// after an unconfirmed step the state has to be read again before another try.
bool OriginalCashDeliveryDialog::deliveryCommandsAllowed() const {
  return !busy_ && !failed_ && controller_ && !controller_->state().busy &&
         !controller_->state().loading && commandsCurrent();
}

bool OriginalCashDeliveryDialog::archiveCurrent() const {
  return controller_ &&
         controller_->isCashArchiveContextCurrent(setup_.operation, setup_.generation);
}

// A read view wins over the row the caller passed. nullopt means nothing is known yet, as in
// archive mode before the first answer, and differs from the legacyUnknown of a refund without an
// action.
std::optional<OriginalCashDeliveryState> OriginalCashDeliveryDialog::shownState() const {
  if (view_) return deliveryStateOf(view_->action());
  if (!setup_.archive && setup_.refund) return deliveryStateOf(setup_.refund->cashDeliveryAction);
  return std::nullopt;
}

// The number drops answers overtaken by a newer request or a lost context; current() asks the
// controller once more. Callers test their QPointer first, because this reads members.
bool OriginalCashDeliveryDialog::answerHolds(qint64 request) const {
  return isVisible() && request == requestGeneration_ && current();
}

void OriginalCashDeliveryDialog::contextChanged() {
  if (!isVisible()) return;
  if (!current()) {
    // Raising the number matters even if the context returns before the answer does: current()
    // would be true again, but request 4 no longer equals generation 5, so the old answer stays
    // out.
    ++requestGeneration_;
    view_.reset();
    busy_ = false;
    startedHere_ = false;
    attested_ = false;
  } else if (!commandsCurrent()) {
    // Reading is still allowed, so view_ and a running request stay. The tick and the started mark
    // go, as they depend on command rights that no longer hold.
    startedHere_ = false;
    attested_ = false;
  }
  render();
}

// Clears the flags of earlier steps up front, so a refresh also withdraws a tick and the failure
// texts. The old view_ stays on the page until the answer arrives.
QCoro::Task<> OriginalCashDeliveryDialog::load() {
  if (!current() || busy_) co_return;
  const qint64 request = ++requestGeneration_;
  busy_ = true;
  failed_ = false;
  startedHere_ = false;
  attested_ = false;
  archiveFailed_ = false;
  render();
  // The dialog can be deleted while the coroutine is suspended. What the call needs is therefore
  // copied into locals, and no member is touched after co_await until self has been tested.
  const QPointer<OriginalCashDeliveryDialog> self(this);
  const QPointer<OriginalBusinessController> controller = controller_;
  const QString operation = setup_.operation;
  const qint64 generation = setup_.generation;
  std::optional<OriginalCashDeliveryView> answer;
  if (setup_.archive) {
    auto reading = controller->readOwnCashArchive(operation, generation);
    answer = co_await reading;
  } else {
    auto reading = controller->readCashDelivery(operation, generation);
    answer = co_await reading;
  }
  if (!self || !answerHolds(request)) co_return;
  busy_ = false;
  // A failed read empties view_ too, because the empty answer is moved into it. In delivery mode
  // buildPage() then takes the numbers from the caller's row but hides the state.
  failed_ = !answer.has_value();
  view_ = std::move(answer);
  render();
}

QCoro::Task<> OriginalCashDeliveryDialog::deliveryStep(bool confirming) {
  if (busy_ || !view_ || !commandsCurrent()) co_return;
  const qint64 generation = setup_.generation;
  // The conditional splits the whole test: confirming needs the tick and canConfirmCashDelivery(),
  // beginning needs canBeginCashDelivery() alone. It repeats what render() used for the buttons,
  // as the context may have changed since.
  if (confirming ? !attested_ || !controller_->canConfirmCashDelivery(*view_, generation)
                 : !controller_->canBeginCashDelivery(*view_, generation))
    co_return;
  const qint64 request = ++requestGeneration_;
  busy_ = true;
  failed_ = false;
  if (!confirming) {
    startedHere_ = false;
    attested_ = false;
  }
  render();
  const QPointer<OriginalCashDeliveryDialog> self(this);
  // A copy, because contextChanged() may reset view_ while the controller is still at work on the
  // step.
  const OriginalCashDeliveryView shown = *view_;
  std::optional<OriginalCashDeliveryView> answer;
  if (confirming) {
    auto stepping = controller_->confirmCashDelivery(shown, generation);
    answer = co_await stepping;
  } else {
    auto stepping = controller_->beginCashDelivery(shown, generation);
    answer = co_await stepping;
  }
  if (!self || !answerHolds(request)) co_return;
  busy_ = false;
  failed_ = !answer.has_value();
  // Every step resets the tick: a confirmation always needs a fresh one.
  attested_ = false;
  startedHere_ = false;
  // view_ is kept when a step fails, so the page shows the last known state beside the failure
  // text, with both step buttons disabled through failed_.
  if (!answer) {
    render();
    co_return;
  }
  const std::optional<OriginalCashDeliveryAction>& action = answer->action();
  // Evaluated before answer is moved into view_, since action may refer into it. An answer in
  // state unknown at revision 3, for instance, leaves startedHere_ false, and the page shows
  // delivery_unknown instead of delivery_started_here.
  startedHere_ = !confirming && answer->started() && action &&
                 action->state() == OriginalCashDeliveryState::unknown && action->revision() == 2 &&
                 commandsCurrent();
  view_ = std::move(answer);
  render();
}

// Needs only the archive context, not the delivery rights, so it also runs in a dialog whose begin
// and confirm are barred. A successful command is followed by a fresh read that brings view_ up to
// date.
QCoro::Task<> OriginalCashDeliveryDialog::archive(bool restore) {
  if (busy_ || !archiveCurrent()) co_return;
  const qint64 request = ++requestGeneration_;
  busy_ = true;
  archiveFailed_ = false;
  render();
  const QPointer<OriginalCashDeliveryDialog> self(this);
  const QPointer<OriginalBusinessController> controller = controller_;
  const QString operation = setup_.operation;
  const qint64 generation = setup_.generation;
  bool done = false;
  if (restore) {
    auto restoring = controller->restoreOwnCashDelivery(operation, generation);
    done = co_await restoring;
  } else {
    auto archiving = controller->archiveOwnCashDelivery(operation, generation);
    done = co_await archiving;
  }
  std::optional<OriginalCashDeliveryView> reread;
  // self comes first because archiveCurrent() reads members. The context is asked again so that no
  // read starts for one that ended during the command.
  if (done && self && controller && archiveCurrent()) {
    auto reading = controller->readOwnCashArchive(operation, generation);
    reread = co_await reading;
  }
  if (!self || !answerHolds(request)) co_return;
  busy_ = false;
  // Reports the command alone: if it worked but the reread came back empty, no archive failure is
  // shown and the previous view_ stays.
  archiveFailed_ = !done;
  if (reread) {
    view_ = std::move(reread);
    failed_ = false;
  }
  render();
}

void OriginalCashDeliveryDialog::render() {
  QWidget* page = buildPage();
  // The old page is handed over for later disposal and not deleted on the spot, because render()
  // may be running inside the toggled signal of the tick box that lives on it.
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  body_->layout()->addWidget(page_);

  const bool isCurrent = current();
  const bool commandsAllowed = deliveryCommandsAllowed();
  const std::optional<OriginalCashDeliveryState> state = shownState();
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refresh_->setVisible(isCurrent);
  refresh_->setEnabled(!busy_ && controller_ && !controller_->state().busy);
  const bool delivery = !setup_.archive && isCurrent;
  // An empty state equals neither value, so both step buttons stay hidden. Before the first answer
  // the caller's row can already make begin visible, but without view_ it remains disabled.
  begin_->setVisible(delivery && state == OriginalCashDeliveryState::notStarted);
  // commandsAllowed implies a non-null controller_, so it has to stay in front of the call through
  // that pointer.
  begin_->setEnabled(commandsAllowed && view_ &&
                     controller_->canBeginCashDelivery(*view_, setup_.generation));
  confirm_->setVisible(delivery && state == OriginalCashDeliveryState::unknown);
  confirm_->setEnabled(commandsAllowed && attested_ && view_ &&
                       controller_->canConfirmCashDelivery(*view_, setup_.generation));
  refitCard(body_);
}

QWidget* OriginalCashDeliveryDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (!current()) {
    column->addWidget(
        originalRefundLabel(text("delivery_readonly"), "original-cash-delivery-readonly"));
    return page;
  }
  const std::optional<OriginalBusinessRefundView> row =
      setup_.archive ? std::nullopt : setup_.refund;
  // Points into view_, which does not change while the page is being built.
  const POSBusinessRefund* refund = view_ ? &view_->refund() : nullptr;

  column->addWidget(deliverySelectable(
      originalRefundLabel(setup_.operation, "original-cash-archive-source-key")));
  const QString orderNo = refund ? refund->orderNo : setup_.orderNo;
  if (!orderNo.isEmpty())
    column->addWidget(
        deliverySelectable(originalRefundLabel(orderNo, "original-cash-delivery-order")));
  const QString refundNo = refund ? refund->refundNo : row ? row->refundNo : QString();
  if (!refundNo.isEmpty())
    column->addWidget(
        deliverySelectable(originalRefundLabel(refundNo, "original-cash-delivery-refund")));
  const QString shiftNo = refund ? refund->shiftNo : row ? row->shiftNo : QString();
  if (!shiftNo.isEmpty())
    column->addWidget(originalRefundLabel(text("refund_shift") + QStringLiteral(" · ") + shiftNo,
                                          "original-cash-delivery-shift"));
  // Meal and tip can come from the caller's row while the read is running; the total below waits
  // for a read, as only refund supplies it.
  if (refund || row) {
    const qint64 meal = refund ? refund->mealAmountMinor : row->mealAmountMinor;
    const qint64 tip = refund ? refund->tipAmountMinor : row->tipAmountMinor;
    column->addWidget(
        originalRefundLabel(text("refund_meal") + QStringLiteral(" · ") + deliveryEur(meal),
                            "original-cash-delivery-meal"));
    column->addWidget(
        originalRefundLabel(text("refund_tip") + QStringLiteral(" · ") + deliveryEur(tip),
                            "original-cash-delivery-tip"));
  }
  if (refund) {
    QLabel* total = originalRefundLabel(text("refund_total") + QStringLiteral(" · ") +
                                            formatMoneyMinor(refund->amountMinor, refund->currency),
                                        "original-cash-delivery-amount");
    QFont bold = total->font();
    bold.setBold(true);
    total->setFont(bold);
    column->addWidget(total);
  }
  const std::optional<OriginalCashDeliveryState> state = shownState();
  // After a failed read view_ is empty and the row's state may be out of date, so no state is
  // shown. After a failed step view_ still exists and its state stays.
  if (state && (view_ || !failed_))
    column->addWidget(originalRefundLabel(text(deliveryStateTextKey(*state, startedHere_)),
                                          "original-cash-delivery-state"));
  if (!setup_.archive && !commandsCurrent())
    column->addWidget(
        originalRefundLabel(text("delivery_readonly"), "original-cash-delivery-readonly"));
  if (failed_) {
    column->addWidget(deliveryFailureLabel(
        text(setup_.archive ? "archive_attachment_missing" : "delivery_action_unconfirmed"),
        "original-cash-delivery-failure"));
  }
  addArchiveBlock(column);
  if (busy_) column->addWidget(originalRefundProgress("original-cash-delivery-pending"));
  if (!setup_.archive && view_ && state == OriginalCashDeliveryState::unknown) {
    auto* box = new QCheckBox(text("delivery_attestation"));
    box->setObjectName("original-cash-delivery-attestation");
    // Set before the signal is connected; restoring a tick would otherwise fire toggled and call
    // render() from within buildPage().
    box->setChecked(attested_);
    box->setEnabled(deliveryCommandsAllowed());
    // Redrawing lets confirm_ follow the tick. It also replaces this very box, and attested_
    // carries the tick over to the new one.
    connect(box, &QCheckBox::toggled, this, [this](bool ticked) {
      attested_ = ticked;
      render();
    });
    column->addWidget(box);
  }
  return page;
}

void OriginalCashDeliveryDialog::addArchiveBlock(QVBoxLayout* column) {
  if (!archiveCurrent()) return;
  const QMap<QString, CashDeliveryArchiveStatus>& statuses =
      controller_->state().cashArchiveStatuses;
  const auto found = statuses.constFind(setup_.operation);
  if (found == statuses.constEnd()) return;
  const CashDeliveryArchiveStatus& status = *found;
  const OriginalBusinessState& s = controller_->state();
  // failed_ is left out, so the archive actions remain usable after a failed read or step.
  const bool allowed = !busy_ && !s.busy && !s.loading;
  column->addWidget(originalRefundLabel(text(deliveryArchiveKey(status.status())),
                                        "original-cash-archive-status"));
  column->addWidget(originalRefundLabel(text("archive_hint"), "original-cash-archive-hint"));
  if (status.archived() && status.archiveNo())
    column->addWidget(deliverySelectable(
        originalRefundLabel(*status.archiveNo(), "original-cash-archive-receipt")));
  if (archiveFailed_) {
    column->addWidget(
        deliveryFailureLabel(text("archive_failed"), "original-cash-archive-failure"));
  }
  const bool source = status.refundAccepted();
  if (!status.archived()) {
    auto* upload =
        new CashierDialogButton(CashierDialogButton::Look::outlined, text("archive_upload"));
    upload->setObjectName("original-cash-archive-upload");
    // An entry in needs_restore that is not archived, for example, shows this button disabled,
    // while restore below asks only for refundAccepted() and an idle workspace.
    upload->setEnabled(allowed && source && status.status() == QLatin1String("pending_archive"));
    connect(upload, &QAbstractButton::clicked, this,
            [this] { cashierStartDetached(archive(false)); });
    column->addWidget(upload);
  }
  auto* restore =
      new CashierDialogButton(CashierDialogButton::Look::outlined, text("archive_restore"));
  restore->setObjectName("original-cash-archive-restore");
  restore->setEnabled(allowed && source);
  connect(restore, &QAbstractButton::clicked, this,
          [this] { cashierStartDetached(archive(true)); });
  column->addWidget(restore);
}

namespace {

// The result is the view_ held when the dialog finishes, which is empty if the last read failed or
// the context was lost.
QCoro::Task<std::optional<OriginalCashDeliveryView>> runDeliveryDialog(
    QWidget* context, OriginalBusinessController* controller, PosSessionController* session,
    OriginalCashDeliveryDialogSetup setup) {
  auto* dialog = new OriginalCashDeliveryDialog(context, controller, std::move(setup));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (session)
    QObject::connect(session, &PosSessionController::changed, dialog,
                     &OriginalCashDeliveryDialog::contextChanged);
  // Shared: the dialog may outlive a caller that stopped waiting.
  const auto last = std::make_shared<std::optional<OriginalCashDeliveryView>>();
  // Copies the view while the dialog still exists. WA_DeleteOnClose may have removed it by the
  // time the await returns, so the code after co_await reads last and not dialog.
  QObject::connect(dialog, &QDialog::finished, dialog, [last, dialog] { *last = dialog->view(); });
  dialog->open();
  auto finishing = posDialogFinished(dialog);
  co_await finishing;
  std::optional<OriginalCashDeliveryView> shown = *last;
  co_return shown;
}

}  // namespace

QCoro::Task<std::optional<OriginalCashDeliveryView>> showOriginalCashDeliveryDialog(
    QWidget* context, OriginalBusinessController* controller, PosSessionController* session,
    QString language, QString orderNo, OriginalBusinessRefundView refund, qint64 generation) {
  OriginalCashDeliveryDialogSetup setup;
  setup.language = std::move(language);
  // Copied here because refund is moved into the setup just below.
  setup.operation = refund.refundOperationKey;
  setup.orderNo = std::move(orderNo);
  setup.refund = std::move(refund);
  setup.generation = generation;
  return runDeliveryDialog(context, controller, session, std::move(setup));
}

// Leaves orderNo and refund unset, so until the first read the page identifies the refund by its
// operation key alone.
QCoro::Task<std::optional<OriginalCashDeliveryView>> showOriginalCashArchiveDialog(
    QWidget* context, OriginalBusinessController* controller, PosSessionController* session,
    QString language, QString refundOperationKey, qint64 generation) {
  OriginalCashDeliveryDialogSetup setup;
  setup.language = std::move(language);
  setup.operation = std::move(refundOperationKey);
  setup.generation = generation;
  setup.archive = true;
  return runDeliveryDialog(context, controller, session, std::move(setup));
}

}  // namespace pos
