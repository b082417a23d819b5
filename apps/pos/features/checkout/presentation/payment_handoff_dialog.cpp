/*
 * Draws the state of a PaymentHandoffController as a dialog and passes the cashier's clicks back
 * to it. Each changed signal makes render() rebuild the whole view from the controller's state, so
 * no widget is updated in place. Closing goes through done(), which reads the paid state, disposes
 * the controller and emits closedWithPaid once. showPaymentHandoffDialog() wraps this in a
 * coroutine that returns that flag.
 */
#include "apps/pos/features/checkout/presentation/payment_handoff_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/features/checkout/presentation/checkout_qr_code.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

bool DesktopPaymentHandoffLauncher::openUrl(const QUrl& address) {
  return QDesktopServices::openUrl(address);
}

// The title reads langCode before it is moved into lang_, which holds because the base is
// initialised first. body_ is looked up by the object name "settlement-body" and needs its layout
// before the first render(), which adds the view to it.
PaymentHandoffDialog::PaymentHandoffDialog(QWidget* parent, PaymentHandoffControllerOptions options,
                                           QString langCode)
    : PosStyledDialog(parent, PosIcon::receipt, posT(langCode, "settlement.title"),
                      settlementDialogBody(), {}, PosStyledDialogOptions{.maxWidth = 460}),
      controller_(new PaymentHandoffController(std::move(options), this)),
      lang_(std::move(langCode)) {
  setObjectName(QStringLiteral("payment-handoff-dialog"));
  body_ = findChild<QWidget*>(QStringLiteral("settlement-body"));
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(controller_, &PaymentHandoffController::changed, this, &PaymentHandoffDialog::render);
  render();
}

// Covers a dialog destroyed without passing through done(). After a normal close dispose() runs a
// second time here, so it has to tolerate repeated calls.
PaymentHandoffDialog::~PaymentHandoffDialog() { controller_->dispose(); }

// Without a receipt the payment counts as unpaid.
bool PaymentHandoffDialog::paid() const {
  const auto& receipt = controller_->state().receipt;
  return receipt && paymentHandoffReceiptPaid(*receipt);
}

// accept(), reject() and closing the window all end up here. finished_ is set first, so a change
// signalled during dispose() no longer renders and a repeated call emits nothing. The paid flag is
// read before dispose(), while the controller's state is still in use.
void PaymentHandoffDialog::done(int result) {
  if (!finished_) {
    finished_ = true;
    const bool wasPaid = paid();
    controller_->dispose();
    Q_EMIT closedWithPaid(wasPaid);
  }
  PosStyledDialog::done(result);
}

void PaymentHandoffDialog::render() {
  if (finished_) return;
  const PaymentHandoffState& state = controller_->state();
  const CollectionCommand& command = controller_->command();
  // The old view is discarded later rather than deleted here, because render() can be reached from
  // the click of a button inside it.
  if (view_) cashierDiscardLater(view_);
  view_ = new QWidget(body_);
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  const QString method = posPaymentMethodName(lang_, command.method.code, command.method.name);
  auto* amount = settlementCentredText(
      method + QStringLiteral(" · ") + formatMoneyMinor(command.amountMinor, command.currency),
      view_);
  amount->setFont(posFont(20, QFont::Bold));
  layout->addWidget(amount);
  if (state.receipt) {
    // amountMinor includes the tip, so the meal is the difference: 2300 with a tip of 300 shows
    // 2000 for the meal and 300 for the tip.
    if (command.tipAmountMinor > 0)
      layout->addWidget(settlementCentredText(
          posT(lang_, "tipping.meal") + QStringLiteral(": ") +
              formatMoneyMinor(command.amountMinor - command.tipAmountMinor, command.currency) +
              QStringLiteral(" · ") + posT(lang_, "tipping.tip") + QStringLiteral(": ") +
              formatMoneyMinor(command.tipAmountMinor, command.currency),
          view_));
    // A receipt without a payment number is shown by its numeric id, so the reference line is
    // never blank.
    const QString reference = state.receipt->paymentNo.isEmpty()
                                  ? QString::number(state.receipt->id)
                                  : state.receipt->paymentNo;
    layout->addWidget(settlementCentredText(
        posT(lang_, "handoff.reference") + QStringLiteral(": ") + reference, view_));
  }
  // Anything short of a paid receipt reads as unconfirmed, including the time before there is a
  // receipt.
  auto* status =
      settlementCentredText(paid() ? posT(lang_, "settlement.paid_with", {{"method", method}})
                                   : posT(lang_, "settlement.collection_unconfirmed"),
                            view_);
  status->setObjectName(QStringLiteral("payment-handoff-status"));
  layout->addWidget(status);
  if (!state.errorKey.isEmpty()) {
    auto* error = settlementCentredText(posT(lang_, state.errorKey), view_);
    error->setObjectName(QStringLiteral("payment-handoff-error"));
    error->setStyleSheet(QStringLiteral("color: #B42318;"));
    layout->addWidget(error);
  }
  if (state.busy) {
    auto* progress = new QProgressBar(view_);
    // An empty range makes Qt draw a moving busy bar instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(4);
    layout->addWidget(progress);
  }
  // The click handlers below hold this guarded pointer and test it, so a click after the
  // controller is gone does nothing.
  QPointer<PaymentHandoffController> controller(controller_);
  // A grant wins over canIssue: once a page exists its code is shown and the issue button is not.
  // With neither, only the status and the bottom row remain.
  if (state.grant) {
    // The fully encoded form keeps spaces and special characters percent-encoded, so the phone
    // reads the same address that the page has.
    auto* qr = new CheckoutQrCodeView(state.grant->checkoutPage.toString(QUrl::FullyEncoded), 252,
                                      12, view_);
    qr->setObjectName(QStringLiteral("payment-handoff-qr"));
    qr->setAccessibleName(posT(lang_, "handoff.show_qr"));
    layout->addWidget(qr, 0, Qt::AlignCenter);
    const QLocale locale;
    // Converted to local time so that the expiry can be compared with the clock at the till.
    const QDateTime local = state.grant->expiresAt.toLocalTime();
    auto* expiry = settlementCentredText(locale.toString(local.date(), QLocale::ShortFormat) +
                                             QLatin1Char(' ') +
                                             locale.toString(local.time(), QStringLiteral("HH:mm")),
                                         view_);
    expiry->setObjectName(QStringLiteral("payment-handoff-expiry"));
    layout->addWidget(expiry);
    auto* open = new PosButton(PosButton::Look::outlined, posT(lang_, "handoff.open"), view_);
    open->setObjectName(QStringLiteral("payment-handoff-open"));
    open->setEnabled(!state.busy);
    connect(open, &QAbstractButton::clicked, this, [controller] {
      if (controller) cashierStartDetached(controller->open());
    });
    layout->addWidget(open, 0, Qt::AlignCenter);
  } else if (state.canIssue) {
    auto* issue = new PosButton(PosButton::Look::filled, posT(lang_, "handoff.show_qr"), view_);
    issue->setObjectName(QStringLiteral("payment-handoff-issue"));
    issue->setEnabled(!state.busy);
    connect(issue, &QAbstractButton::clicked, this, [controller] {
      if (controller) cashierStartDetached(controller->issue());
    });
    layout->addWidget(issue, 0, Qt::AlignCenter);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new PosButton(PosButton::Look::outlined, posT(lang_, "common.close"), view_);
  close->setObjectName(QStringLiteral("payment-handoff-close"));
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  // Once paid there is nothing left to check, so only Close remains. Until then Refresh is shown
  // but disabled while a request runs.
  if (!paid()) {
    auto* refresh =
        new PosButton(PosButton::Look::filled, posT(lang_, "settlement.refresh_ticket"), view_);
    refresh->setObjectName(QStringLiteral("payment-handoff-refresh"));
    refresh->setPosIcon(PosIcon::refresh);
    refresh->setEnabled(!state.busy);
    connect(refresh, &QAbstractButton::clicked, this, [controller] {
      if (controller) cashierStartDetached(controller->refresh());
    });
    row->addWidget(refresh);
  }
  row->addStretch(1);
  layout->addLayout(row);
  body_->layout()->addWidget(view_);
  // The first render() runs in the constructor, before the dialog is visible, and has no card to
  // place yet.
  if (isVisible()) placeCard();
  // The new parts settle their sizes once shown: measure again then.
  QTimer::singleShot(0, this, [this] {
    if (!finished_ && isVisible()) placeCard();
  });
}

// The wait is set up before the dialog opens, so a close cannot be missed. Its result is empty if
// 24 hours pass without the signal, and that returns false, just like closing unpaid. The dialog
// deletes itself on close, so the code after the wait uses only the value carried by the signal
// and never the dialog pointer.
QCoro::Task<bool> showPaymentHandoffDialog(QWidget* context,
                                           PaymentHandoffControllerOptions options,
                                           QString langCode) {
  auto* dialog = new PaymentHandoffDialog(context, std::move(options), std::move(langCode));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto waiting =
      posSignalOrTimeout(dialog, &PaymentHandoffDialog::closedWithPaid, std::chrono::hours(24));
  dialog->open();
  const auto closed = co_await waiting;
  co_return closed&& std::get<0>(*closed);
}

}  // namespace pos

#include "moc_payment_handoff_dialog.cpp"
