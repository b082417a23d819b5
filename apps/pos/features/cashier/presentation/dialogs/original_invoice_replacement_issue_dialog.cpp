/*
 * Leads one original invoice through three stages: no saved request, a saved request with a
 * command key, and an issued replacement with its number. The stage is read from issuance_, which
 * only take() replaces. A button handler checks its conditions, sets busy_, redraws and starts a
 * detached step, which awaits one of the bound calls and ends by redrawing. A failed or doubtful
 * save or issue is followed by a read of the stored state, not by sending it again. failed_ blocks
 * further changes until a read succeeds.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_issue_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialogs.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {
namespace {

using Issuance = OriginalInvoiceReplacementIssuance;

// The steps of the dialog catch this error, so the operator sees the failure line and not this
// text.
const char* const kIssueContextChanged = "Original replacement context changed";

// An unset isCurrent counts as a changed context and does not raise a bad function call.
bool issueCallsCurrent(const OriginalInvoiceReplacementIssueCalls& calls) {
  return calls.isCurrent && calls.isCurrent();
}

void requireIssueContext(const OriginalInvoiceReplacementIssueCalls& calls) {
  if (!issueCallsCurrent(calls)) throw PosStateError(QString::fromLatin1(kIssueContextChanged));
}

// The pointer turns null when the dialog is destroyed. A dialog that still exists but is hidden is
// also treated as gone, so a late answer changes nothing in it.
bool shownIssueDialog(const QPointer<OriginalInvoiceReplacementIssueDialog>& dialog) {
  return dialog && dialog->isVisible();
}

// The arguments are taken by value because the coroutine may outlive its caller's copies. The
// controller is checked first, as it may have been destroyed since the dialog was opened; the
// error reaches whoever awaits the task.
QCoro::Task<Issuance> boundIssuanceRead(QPointer<OriginalBusinessController> controller,
                                        OriginalBusinessOrderView view, qint64 generation) {
  if (!controller) throw PosStateError(QString::fromLatin1(kIssueContextChanged));
  auto reading = controller->readInvoiceReplacementIssuance(std::move(view), generation);
  Issuance issuance = co_await reading;
  co_return issuance;
}

// The issuance that was on screen goes along with the recipient, so the controller is told which
// state the operator was saving for.
QCoro::Task<Issuance> boundIssuancePrepare(QPointer<OriginalBusinessController> controller,
                                           OriginalBusinessOrderView view, qint64 generation,
                                           Issuance shown, FiscalCashInvoiceRecipient recipient) {
  if (!controller) throw PosStateError(QString::fromLatin1(kIssueContextChanged));
  auto preparing = controller->prepareInvoiceReplacementIssuance(
      std::move(view), generation, std::move(shown), std::move(recipient));
  Issuance saved = co_await preparing;
  co_return saved;
}

// Sends no recipient: the details to be issued are those of the saved request.
QCoro::Task<Issuance> boundIssuanceIssue(QPointer<OriginalBusinessController> controller,
                                         OriginalBusinessOrderView view, qint64 generation,
                                         Issuance shown) {
  if (!controller) throw PosStateError(QString::fromLatin1(kIssueContextChanged));
  auto issuing =
      controller->issuePreparedInvoiceReplacement(std::move(view), generation, std::move(shown));
  Issuance issued = co_await issuing;
  co_return issued;
}

QString issueText(const QString& lang, ReplacementText key) { return replacementText(lang, key); }

QString savedRecipientLines(const Issuance& issuance) {
  const std::optional<nlohmann::ordered_json> recipient = issuance.recipient();
  return recipient ? replacementRecipientLines(*recipient) : QString();
}

}  // namespace

// Binds the five calls to one controller, view and generation, so the dialog cannot mix orders.
// The controller is held weakly: once it is destroyed, isCurrent and canPrepare answer false and
// the other three fail with a context error.
OriginalInvoiceReplacementIssueCalls originalInvoiceReplacementIssueCalls(
    OriginalBusinessController* controller, const OriginalBusinessOrderView& view,
    qint64 generation) {
  const QPointer<OriginalBusinessController> bound(controller);
  OriginalInvoiceReplacementIssueCalls calls;
  calls.isCurrent = [bound, view, generation] {
    return bound && bound->isInvoiceReplacementIssuanceContextCurrent(view, generation);
  };
  calls.canPrepare = [bound, view, generation] {
    return bound && bound->canPrepareInvoiceReplacement(view, generation);
  };
  // This lambda is not a coroutine itself. It hands copies to one, so the task does not depend on
  // the captures after the call returns.
  calls.read = [bound, view, generation] { return boundIssuanceRead(bound, view, generation); };
  calls.prepare = [bound, view, generation](Issuance shown, FiscalCashInvoiceRecipient recipient) {
    return boundIssuancePrepare(bound, view, generation, std::move(shown), std::move(recipient));
  };
  calls.issue = [bound, view, generation](Issuance shown) {
    return boundIssuanceIssue(bound, view, generation, std::move(shown));
  };
  return calls;
}

// The dialog's awaited steps; after every wait each checks that the dialog is still shown.
struct OriginalInvoiceReplacementIssueRun {
  using Dialog = OriginalInvoiceReplacementIssueDialog;

  // The answer shown: the dialog idle again, without the failure line.
  static void take(Dialog* dialog, Issuance issuance) {
    // The fields are set before render(), which builds the page from them.
    dialog->issuance_ = std::move(issuance);
    dialog->busy_ = false;
    dialog->failed_ = false;
    dialog->render();
  }

  // True when the issuance was read and taken.
  static QCoro::Task<bool> read(QPointer<Dialog> dialog) {
    // Leaves failed_ alone at the start, so an earlier failure line stays visible while the read
    // runs and goes only when take() accepts an answer.
    if (!shownIssueDialog(dialog)) co_return false;
    dialog->busy_ = true;
    dialog->render();
    // A copy, because the dialog and its calls_ may be destroyed during the wait.
    const OriginalInvoiceReplacementIssueCalls calls = dialog->calls_;
    try {
      requireIssueContext(calls);
      auto reading = calls.read();
      Issuance issuance = co_await reading;
      if (!shownIssueDialog(dialog)) co_return false;
      // The second check keeps an answer out if the context changed while it was being read. It
      // follows the visibility check, so a closed dialog ends quietly and is not marked as failed.
      requireIssueContext(calls);
      take(dialog, std::move(issuance));
      co_return true;
    } catch (...) {
    }
    // The last issuance stays shown.
    if (!shownIssueDialog(dialog)) co_return false;
    dialog->busy_ = false;
    dialog->failed_ = true;
    dialog->render();
    co_return false;
  }

  static QCoro::Task<> load(QPointer<Dialog> dialog) {
    auto reading = read(dialog);
    co_await reading;
  }

  // busy_ was set by the caller and stays set while the recipient dialog is open. Each way out for
  // a dialog still shown clears it.
  static QCoro::Task<> editRecipient(QPointer<Dialog> dialog) {
    const OriginalInvoiceReplacementIssueCalls calls = dialog->calls_;
    FiscalRecipientSelection selection;
    try {
      auto choosing = showFiscalRecipientDialog(dialog, dialog->lang_, replacementRecipientPolicy(),
                                                dialog->recipient_);
      selection = co_await choosing;
    } catch (...) {
      // An error in the recipient dialog is treated as no choice, so the step goes on and releases
      // busy_.
      selection = {};
    }
    if (!shownIssueDialog(dialog)) co_return;
    dialog->busy_ = false;
    if (issueCallsCurrent(calls)) {
      // A dismissal keeps the recipient chosen before.
      if (selection.confirmed && selection.recipient) dialog->recipient_ = selection.recipient;
    } else {
      // A choice made under a changed context is dropped, and the failure line asks for a new
      // read.
      dialog->failed_ = true;
    }
    dialog->render();
  }

  static QCoro::Task<> prepare(QPointer<Dialog> dialog) {
    const OriginalInvoiceReplacementIssueCalls calls = dialog->calls_;
    // Both optionals were checked by prepare() before this step started. The copies keep what was
    // sent for the comparison after the wait.
    const Issuance sent = *dialog->issuance_;
    const CheckoutFiscalRecipient chosen = *dialog->recipient_;
    try {
      // The conversion can throw; inside the try block that leads to the same read as a failed
      // save.
      const FiscalCashInvoiceRecipient converted =
          FiscalCashInvoiceRecipient::fromCheckoutJson(chosen.toJson());
      auto preparing = calls.prepare(sent, converted);
      Issuance saved = co_await preparing;
      if (!shownIssueDialog(dialog)) co_return;
      // Only a saved request of the same source is taken; anything else is read again.
      if (issueCallsCurrent(calls) && saved.sameSource(sent) && saved.commandKey()) {
        take(dialog, std::move(saved));
        co_return;
      }
    } catch (...) {
    }
    if (!shownIssueDialog(dialog)) co_return;
    auto reading = read(dialog);
    co_await reading;
    if (!shownIssueDialog(dialog)) co_return;
    // Set even after a successful read, which has just cleared it. If the save did reach storage,
    // the page already shows the saved request, yet its button stays disabled until the operator
    // reads again.
    dialog->failed_ = true;
    dialog->render();
  }

  static QCoro::Task<> issue(QPointer<Dialog> dialog) {
    const OriginalInvoiceReplacementIssueCalls calls = dialog->calls_;
    // Taken before the question, so what the operator confirms is exactly what is sent and later
    // compared.
    const Issuance sent = *dialog->issuance_;
    const QString lang = dialog->lang_;
    // The question shows the original number, the saved recipient, the amount and the
    // consequences. The amount is in minor units: 1250 stands for 12.50 euros.
    const QStringList lines{sent.originalInvoiceNumber(), savedRecipientLines(sent),
                            formatMoneyMinor(sent.amount(), QStringLiteral("EUR")),
                            issueText(lang, ReplacementText::issueConfirmText)};
    auto asking = askReplacementQuestion(dialog, QStringLiteral("original-replacement-issue"),
                                         issueText(lang, ReplacementText::issueConfirmTitle),
                                         lines.join(QLatin1Char('\n')), posT(lang, "common.cancel"),
                                         issueText(lang, ReplacementText::issueConfirm));
    const bool confirmed = co_await asking;
    if (!shownIssueDialog(dialog)) co_return;
    // A refusal sends nothing. The saved request stays as it was and can be issued later.
    if (!confirmed) {
      dialog->busy_ = false;
      dialog->render();
      co_return;
    }
    try {
      // The question may have stood open for a long time, so the context is checked again just
      // before issuing.
      requireIssueContext(calls);
      auto issuing = calls.issue(sent);
      Issuance issued = co_await issuing;
      if (!shownIssueDialog(dialog)) co_return;
      // Only the same command with its replacement number is taken; anything else is unconfirmed.
      if (issueCallsCurrent(calls) && issued.sameCommand(sent) &&
          issued.replacementInvoiceNumber()) {
        take(dialog, std::move(issued));
        co_return;
      }
    } catch (...) {
    }
    // An unconfirmed issue is settled by the saved request, never by issuing again.
    if (!shownIssueDialog(dialog)) co_return;
    auto reading = read(dialog);
    const bool reread = co_await reading;
    if (!shownIssueDialog(dialog)) co_return;
    // If the read finds a replacement number, the issue did succeed and the issued page stays
    // without a failure line. If the read fails or finds no number, the result remains
    // unconfirmed.
    if (!reread || !dialog->issuance_ || !dialog->issuance_->replacementInvoiceNumber()) {
      dialog->failed_ = true;
      dialog->render();
    }
  }
};

// body_, reload_ and close_ are assigned while the base's arguments are evaluated, before the
// members' own initialization; a default initializer on them would overwrite these pointers.
// language is moved only after the labels have used it.
OriginalInvoiceReplacementIssueDialog::OriginalInvoiceReplacementIssueDialog(
    QWidget* parent, QString language, OriginalInvoiceReplacementIssueCalls calls)
    : PosStyledDialog(
          parent, PosIcon::receipt, replacementText(language, ReplacementText::issueTitle),
          body_ = new QWidget,
          {reload_ = replacementButton(replacementText(language, ReplacementText::reload),
                                       QStringLiteral("original-replacement-issue-reload"), false,
                                       QStringLiteral("refresh")),
           close_ = replacementButton(posT(language, "common.close"),
                                      QStringLiteral("original-replacement-issue-close"), false)},
          {.maxWidth = 600}),
      lang_(std::move(language)),
      calls_(std::move(calls)) {
  setObjectName(QStringLiteral("original-replacement-issue-dialog"));
  setDismissOnBarrierTap(false);
  header()->closeButton()->setObjectName(QStringLiteral("original-replacement-issue-header-close"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(reload_, &QAbstractButton::clicked, this, [this] { read(); });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) accept();
  });
  // Fills the card before it is shown. The first load has to wait for the show, because the read
  // step gives up on a dialog that is not visible.
  render();
  // The first read starts busy, as the dialog opens.
  loadWhenFirstShown(
      [this] { cashierStartDetached(OriginalInvoiceReplacementIssueRun::load(this)); });
}

// Every way of closing ends here, Escape included. While a step runs, the visible dialog ignores
// it, so the result of a save or an issue still has a place to appear.
void OriginalInvoiceReplacementIssueDialog::done(int result) {
  if (busy_ && isVisible()) return;
  PosStyledDialog::done(result);
}

// Tries the same conversion that saving uses and discards the result, so a recipient that is
// complete but cannot be converted does not enable saving.
bool OriginalInvoiceReplacementIssueDialog::recipientReady() const {
  if (!recipient_ || !recipient_->isCompleteForCountry(QStringLiteral("ES"))) return false;
  try {
    FiscalCashInvoiceRecipient::fromCheckoutJson(recipient_->toJson());
    return true;
  } catch (const PosError&) {
    return false;
  }
}

// failed_ is deliberately no obstacle here, since a successful read is what clears it.
void OriginalInvoiceReplacementIssueDialog::read() {
  if (busy_ || !current()) return;
  cashierStartDetached(OriginalInvoiceReplacementIssueRun::load(this));
}

// busy_ is set before the step starts, so a second press finds it and returns.
void OriginalInvoiceReplacementIssueDialog::editRecipient() {
  if (busy_ || failed_ || !newRequest() || !current() || !mayPrepare()) return;
  busy_ = true;
  render();
  cashierStartDetached(OriginalInvoiceReplacementIssueRun::editRecipient(this));
}

// Repeats the conditions that enabled the button, because the context or the permission may have
// changed since the page was drawn. An issuance that already has a command key is never saved
// again.
void OriginalInvoiceReplacementIssueDialog::prepare() {
  if (busy_ || failed_ || !issuance_ || issuance_->commandKey() || !recipientReady() ||
      !current() || !mayPrepare())
    return;
  busy_ = true;
  render();
  cashierStartDetached(OriginalInvoiceReplacementIssueRun::prepare(this));
}

// Needs a saved request without a replacement number. mayPrepare() is not asked: a request that is
// already saved can be issued even when new ones are no longer allowed.
void OriginalInvoiceReplacementIssueDialog::issue() {
  if (busy_ || failed_ || !issuance_ || !issuance_->commandKey() ||
      issuance_->replacementInvoiceNumber() || !current())
    return;
  busy_ = true;
  render();
  cashierStartDetached(OriginalInvoiceReplacementIssueRun::issue(this));
}

// Replaces the whole page on each change of state. The old page is discarded later and not deleted
// at once, since the click being handled may come from one of its buttons.
void OriginalInvoiceReplacementIssueDialog::render() {
  QWidget* page = buildPage();
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  body_->layout()->addWidget(page_);
  reload_->setEnabled(!busy_ && current());
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refitCard(body_);
}

// Returns a page without a parent, which render() puts into the body. Progress and failure lines
// come first, then the part for the current stage.
QWidget* OriginalInvoiceReplacementIssueDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (busy_)
    column->addWidget(cloudDialogProgress(QStringLiteral("original-replacement-progress")));
  if (failed_)
    column->addWidget(cloudDialogLabel(issueText(lang_, ReplacementText::issueFailure),
                                       QStringLiteral("original-replacement-issue-failure")));
  // Until a first read succeeds there is no invoice to show, only the progress or failure line.
  if (!issuance_) return page;
  const Issuance& issuance = *issuance_;
  QLabel* number = cloudDialogLabel(issuance.originalInvoiceNumber(),
                                    QStringLiteral("original-replacement-original-number"), true);
  QFont bold = number->font();
  bold.setBold(true);
  number->setFont(bold);
  column->addWidget(number);
  column->addWidget(cloudDialogLabel(formatMoneyMinor(issuance.amount(), QStringLiteral("EUR")),
                                     QStringLiteral("original-replacement-amount")));
  // After a failure, editing, saving and issuing are all disabled; reading again and closing
  // remain.
  const bool ready = !busy_ && !failed_ && current();
  // Tested before the command key, so an issued replacement never offers the issue button again.
  if (issuance.replacementInvoiceNumber()) {
    QLabel* issued = cloudDialogLabel(*issuance.replacementInvoiceNumber(),
                                      QStringLiteral("original-replacement-issued"), true);
    issued->setFont(bold);
    column->addWidget(issued);
    column->addWidget(cloudDialogLabel(issueText(lang_, ReplacementText::issuedHint),
                                       QStringLiteral("original-replacement-issued-hint")));
    column->addWidget(cloudDialogLabel(savedRecipientLines(issuance),
                                       QStringLiteral("original-replacement-saved-recipient"),
                                       true));
    return page;
  }
  if (!issuance.commandKey()) {
    // Asked once, so the authorization line and the two buttons agree within one page.
    const bool allowed = mayPrepare();
    column->addWidget(cloudDialogLabel(issueText(lang_, ReplacementText::newHint),
                                       QStringLiteral("original-replacement-new-hint")));
    if (!allowed)
      column->addWidget(cloudDialogLabel(issueText(lang_, ReplacementText::authorization),
                                         QStringLiteral("original-replacement-authorization")));
    // This recipient lives only in the dialog until it is saved; closing before that loses it. The
    // later pages show the one stored with the request.
    if (recipient_)
      column->addWidget(cloudDialogLabel(replacementRecipientLines(recipient_->toJson()),
                                         QStringLiteral("original-replacement-recipient"), true));
    auto* row = new QHBoxLayout;
    CashierDialogButton* edit = replacementButton(
        posT(lang_, "fiscal.invoice_recipient"),
        QStringLiteral("original-replacement-recipient-edit"), false, QStringLiteral("badge"));
    edit->setEnabled(ready && allowed);
    connect(edit, &QAbstractButton::clicked, this, [this] { editRecipient(); });
    CashierDialogButton* save =
        replacementButton(issueText(lang_, ReplacementText::save),
                          QStringLiteral("original-replacement-prepare"), true);
    save->setEnabled(ready && allowed && recipientReady());
    connect(save, &QAbstractButton::clicked, this, [this] { prepare(); });
    row->addWidget(edit);
    row->addWidget(save);
    row->addStretch(1);
    column->addLayout(row);
    return page;
  }
  column->addWidget(cloudDialogLabel(issueText(lang_, ReplacementText::prepared),
                                     QStringLiteral("original-replacement-prepared")));
  column->addWidget(cloudDialogLabel(savedRecipientLines(issuance),
                                     QStringLiteral("original-replacement-saved-recipient"), true));
  CashierDialogButton* issueButton = replacementButton(
      issueText(lang_, ReplacementText::issue),
      QStringLiteral("original-replacement-recover-issue"), true, QStringLiteral("receipt_long"));
  issueButton->setEnabled(ready);
  connect(issueButton, &QAbstractButton::clicked, this, [this] { issue(); });
  column->addWidget(issueButton, 0, Qt::AlignLeft);
  return page;
}

// Does nothing without a context widget. With a null controller the dialog still opens, but its
// first read fails and shows the failure line.
QCoro::Task<> showOriginalInvoiceReplacementIssueDialog(QWidget* context,
                                                        OriginalBusinessController* controller,
                                                        QString language,
                                                        OriginalBusinessOrderView view,
                                                        qint64 generation) {
  if (!context) co_return;
  auto running = runReplacementDialog(new OriginalInvoiceReplacementIssueDialog(
      context->window(), std::move(language),
      originalInvoiceReplacementIssueCalls(controller, view, generation)));
  co_await running;
}

}  // namespace pos

#include "moc_original_invoice_replacement_issue_dialog.cpp"
