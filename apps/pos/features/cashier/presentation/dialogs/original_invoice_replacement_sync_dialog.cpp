/*
 * Shows an order's invoice replacements with their upload state and lets an open upload be
 * continued after a question. Two coroutines in OriginalInvoiceReplacementSyncRun do the waiting:
 * read fills the list, and resume asks, continues one upload and then reads again. They reach the
 * controller through three bound functions and share busy_, failed_ and recoveries_ with the
 * dialog, which rebuilds its whole page from these on each render. busy_ is the lock: it is set
 * before a wait, blocks closing and further acts, and must be cleared on every path that leaves
 * the dialog shown.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_sync_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialogs.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {
namespace {

using Recovery = OriginalInvoiceReplacementRecovery;
using RecoveryStatus = OriginalInvoiceReplacementRecoveryStatus;

// Thrown for a missing controller as well as for a changed context. The dialog catches it without
// reading the text and shows its general failure label instead.
const char* const kRecoveryContextChanged = "Original invoice recovery context changed";

// An unset isCurrent counts as not current, so it is never called while empty.
bool syncCallsCurrent(const OriginalInvoiceReplacementSyncCalls& calls) {
  return calls.isCurrent && calls.isCurrent();
}

// Used inside the try blocks on both sides of a wait, so a context that changed meanwhile takes
// the same path as a failed call.
void requireRecoveryContext(const OriginalInvoiceReplacementSyncCalls& calls) {
  if (!syncCallsCurrent(calls)) throw PosStateError(QString::fromLatin1(kRecoveryContextChanged));
}

// The pointer turns null when the dialog is destroyed, and a closed dialog is no longer visible.
// Either can happen during a wait, so this must be asked before the dialog is touched again.
bool shownSyncDialog(const QPointer<OriginalInvoiceReplacementSyncDialog>& dialog) {
  return dialog && dialog->isVisible();
}

// Only an upload whose bytes were captured and whose outcome is open may be continued.
bool resumable(const Recovery& recovery) {
  // With a fingerprint, notRecorded and uploaded give true and accepted gives false; uploaded
  // without a fingerprint also gives false.
  return recovery.captureFingerprint() && (recovery.status() == RecoveryStatus::notRecorded ||
                                           recovery.status() == RecoveryStatus::uploaded);
}

// There is no default label, so a status added without its own case would be shown with the
// accepted text.
ReplacementText statusText(RecoveryStatus status) {
  switch (status) {
    case RecoveryStatus::notCaptured:
      return ReplacementText::notCaptured;
    case RecoveryStatus::notRecorded:
      return ReplacementText::notRecorded;
    case RecoveryStatus::uploaded:
      return ReplacementText::uploaded;
    case RecoveryStatus::accepted:
      break;
  }
  return ReplacementText::accepted;
}

// The parameters are taken by value because the coroutine frame must own them across the wait; the
// closure that started it may be gone by then.
QCoro::Task<QList<Recovery>> boundRecoveriesRead(QPointer<OriginalBusinessController> controller,
                                                 OriginalBusinessOrderView view,
                                                 qint64 generation) {
  // The throw is kept in the task and comes out where the caller awaits it, not at the call.
  if (!controller) throw PosStateError(QString::fromLatin1(kRecoveryContextChanged));
  auto reading = controller->readInvoiceReplacementRecoveries(std::move(view), generation);
  QList<Recovery> recoveries = co_await reading;
  co_return recoveries;
}

QCoro::Task<> boundRecoveryResume(QPointer<OriginalBusinessController> controller,
                                  OriginalBusinessOrderView view, qint64 generation,
                                  Recovery shown) {
  if (!controller) throw PosStateError(QString::fromLatin1(kRecoveryContextChanged));
  auto resuming =
      controller->resumeInvoiceReplacement(std::move(view), generation, std::move(shown));
  co_await resuming;
}

}  // namespace

OriginalInvoiceReplacementSyncCalls originalInvoiceReplacementSyncCalls(
    OriginalBusinessController* controller, const OriginalBusinessOrderView& view,
    qint64 generation) {
  // The closures may outlive the controller, so they hold a guarded pointer that becomes null with
  // it.
  const QPointer<OriginalBusinessController> bound(controller);
  OriginalInvoiceReplacementSyncCalls calls;
  calls.isCurrent = [bound, view, generation] {
    return bound && bound->isInvoiceReplacementContextCurrent(view, generation);
  };
  calls.read = [bound, view, generation] { return boundRecoveriesRead(bound, view, generation); };
  calls.resume = [bound, view, generation](Recovery shown) {
    return boundRecoveryResume(bound, view, generation, std::move(shown));
  };
  return calls;
}

// The dialog's awaited steps; after every wait each checks that the dialog is still shown.
struct OriginalInvoiceReplacementSyncRun {
  using Dialog = OriginalInvoiceReplacementSyncDialog;

  // Needs a visible dialog, otherwise it ends without reading. It does not test busy_, so the
  // first load and a finished resume can enter while the flag is already set.
  static QCoro::Task<> read(QPointer<Dialog> dialog) {
    if (!shownSyncDialog(dialog)) co_return;
    dialog->busy_ = true;
    dialog->render();
    // A copy, because the dialog and its calls_ can be destroyed during the wait.
    const OriginalInvoiceReplacementSyncCalls calls = dialog->calls_;
    try {
      requireRecoveryContext(calls);
      auto reading = calls.read();
      QList<Recovery> recoveries = co_await reading;
      if (!shownSyncDialog(dialog)) co_return;
      // An answer that arrives after the context changed is dropped here and ends as a failure,
      // before it can replace the list.
      requireRecoveryContext(calls);
      dialog->recoveries_ = std::move(recoveries);
      dialog->busy_ = false;
      dialog->failed_ = false;
      dialog->render();
      co_return;
    } catch (...) {
    }
    // Nothing unconfirmed stays on screen as if it were current.
    if (!shownSyncDialog(dialog)) co_return;
    dialog->recoveries_.clear();
    dialog->busy_ = false;
    dialog->failed_ = true;
    dialog->render();
  }

  // Entered with busy_ already set. The recovery is a copy owned by the coroutine, since the
  // button that held it is discarded on render.
  static QCoro::Task<> resume(QPointer<Dialog> dialog, Recovery recovery) {
    const OriginalInvoiceReplacementSyncCalls calls = dialog->calls_;
    const QString lang = dialog->lang_;
    const QString message = recovery.invoiceNumber() + QLatin1Char('\n') +
                            replacementText(lang, ReplacementText::resumeText);
    auto asking = askReplacementQuestion(dialog, QStringLiteral("original-replacement-resume"),
                                         replacementText(lang, ReplacementText::resumeTitle),
                                         message, replacementText(lang, ReplacementText::cancel),
                                         replacementText(lang, ReplacementText::resumeConfirm));
    const bool confirmed = co_await asking;
    if (!shownSyncDialog(dialog)) co_return;
    // Declining only releases the lock; the list stays as it was and nothing is read again.
    if (!confirmed) {
      dialog->busy_ = false;
      dialog->render();
      co_return;
    }
    try {
      // The question may have stayed open for long, so the context is checked again before
      // anything is sent.
      requireRecoveryContext(calls);
      auto resuming = calls.resume(recovery);
      co_await resuming;
      if (!shownSyncDialog(dialog)) co_return;
      requireRecoveryContext(calls);
    } catch (...) {
      // The cards stay on screen after a failure, but failed_ disables their resume buttons until
      // a new read succeeds.
      if (shownSyncDialog(dialog)) {
        dialog->busy_ = false;
        dialog->failed_ = true;
        dialog->render();
      }
      co_return;
    }
    // The new status comes from a fresh read and is not assumed from the finished call. The
    // dialog's own read() would return at once here, because busy_ is still set.
    auto reading = read(dialog);
    co_await reading;
  }
};

// The base is built first, so language is still intact for the button texts and is moved into
// lang_ only afterwards. body_, check_ and close_ are assigned inside the base's arguments; a
// default initializer on them in the class would run later and overwrite the pointers.
OriginalInvoiceReplacementSyncDialog::OriginalInvoiceReplacementSyncDialog(
    QWidget* parent, QString language, OriginalInvoiceReplacementSyncCalls calls)
    : PosStyledDialog(
          parent, PosIcon::refresh, replacementText(language, ReplacementText::syncTitle),
          body_ = new QWidget,
          {check_ = replacementButton(replacementText(language, ReplacementText::check),
                                      QStringLiteral("original-replacement-sync-read"), false,
                                      QStringLiteral("refresh")),
           close_ = replacementButton(replacementText(language, ReplacementText::close),
                                      QStringLiteral("original-replacement-sync-close"), false)},
          {.maxWidth = 600}),
      lang_(std::move(language)),
      calls_(std::move(calls)) {
  setObjectName(QStringLiteral("original-replacement-sync-dialog"));
  setDismissOnBarrierTap(false);
  header()->closeButton()->setObjectName(QStringLiteral("original-replacement-sync-header-close"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(check_, &QAbstractButton::clicked, this, [this] { read(); });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) accept();
  });
  render();
  // The first read starts busy, as the dialog opens.
  loadWhenFirstShown(
      [this] { cashierStartDetached(OriginalInvoiceReplacementSyncRun::read(this)); });
}

void OriginalInvoiceReplacementSyncDialog::done(int result) {
  // busy_ is true from construction, so the visibility test lets a dialog that was not yet shown
  // still be closed.
  if (busy_ && isVisible()) return;
  PosStyledDialog::done(result);
}

void OriginalInvoiceReplacementSyncDialog::read() {
  // The context is not tested here; a stale one shows up as a failed read.
  if (busy_) return;
  cashierStartDetached(OriginalInvoiceReplacementSyncRun::read(this));
}

void OriginalInvoiceReplacementSyncDialog::resume(
    const OriginalInvoiceReplacementRecovery& recovery) {
  if (busy_ || !current() || !resumable(recovery)) return;
  // Set before the coroutine starts, so a second click finds the lock while the question is open.
  busy_ = true;
  render();
  cashierStartDetached(OriginalInvoiceReplacementSyncRun::resume(this, recovery));
}

void OriginalInvoiceReplacementSyncDialog::render() {
  QWidget* page = buildPage();
  // A resume click runs from a button on the old page, and the recovery it captured is still read
  // after this render, so that page must not be deleted at once.
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  body_->layout()->addWidget(page_);
  check_->setEnabled(!busy_);
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refitCard(body_);
}

QWidget* OriginalInvoiceReplacementSyncDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // During a repeated read the earlier cards stay below the progress, with their buttons disabled.
  if (busy_)
    column->addWidget(cloudDialogProgress(QStringLiteral("original-replacement-sync-progress")));
  if (failed_)
    column->addWidget(cloudDialogLabel(replacementText(lang_, ReplacementText::syncFailure),
                                       QStringLiteral("original-replacement-sync-failure")));
  // A failed read also leaves the list empty, so failed_ is tested to keep a failure from reading
  // as no replacements.
  if (!busy_ && !failed_ && recoveries_.isEmpty())
    column->addWidget(cloudDialogLabel(replacementText(lang_, ReplacementText::syncEmpty),
                                       QStringLiteral("original-replacement-sync-empty")));
  // Holds only for the moment of rendering; resume() asks for the context again on the click.
  const bool ready = !busy_ && !failed_ && current();
  for (const Recovery& recovery : recoveries_) {
    const QString& key = recovery.fiscalOperationKey();
    auto* card = new QFrame;
    // The key makes the object names distinct per card: key K1 gives
    // original-replacement-sync-card-K1.
    card->setObjectName(QStringLiteral("original-replacement-sync-card-") + key);
    card->setFrameShape(QFrame::StyledPanel);
    auto* lines = new QVBoxLayout(card);
    lines->setSpacing(6);
    QLabel* number = cloudDialogLabel(
        recovery.invoiceNumber(), QStringLiteral("original-replacement-sync-number-") + key, true);
    QFont bold = number->font();
    bold.setBold(true);
    number->setFont(bold);
    lines->addWidget(number);
    lines->addWidget(cloudDialogLabel(replacementText(lang_, statusText(recovery.status())),
                                      QStringLiteral("original-replacement-sync-status-") + key));
    if (resumable(recovery)) {
      CashierDialogButton* resumeButton = replacementButton(
          replacementText(lang_, ReplacementText::resume),
          QStringLiteral("original-replacement-resume-") + key, true, QStringLiteral("refresh"));
      resumeButton->setEnabled(ready);
      // Captures a copy, because the next read replaces recoveries_.
      connect(resumeButton, &QAbstractButton::clicked, this,
              [this, recovery] { resume(recovery); });
      lines->addWidget(resumeButton, 0, Qt::AlignLeft);
    }
    column->addWidget(card);
  }
  return page;
}

// The raw controller pointer is used only before the first wait, where it is bound into the
// guarded calls.
QCoro::Task<> showOriginalInvoiceReplacementSyncDialog(QWidget* context,
                                                       OriginalBusinessController* controller,
                                                       QString language,
                                                       OriginalBusinessOrderView view,
                                                       qint64 generation) {
  if (!context) co_return;
  auto running = runReplacementDialog(new OriginalInvoiceReplacementSyncDialog(
      context->window(), std::move(language),
      originalInvoiceReplacementSyncCalls(controller, view, generation)));
  co_await running;
}

}  // namespace pos

#include "moc_original_invoice_replacement_sync_dialog.cpp"
