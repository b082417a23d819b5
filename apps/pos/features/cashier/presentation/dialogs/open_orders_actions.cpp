// The row actions of the open orders dialog that call the service, and continuing an order in
// the ticket. Each press is one request under a fresh key; nothing is kept after it.
#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"

namespace pos {

namespace {

// The question asked before a rejection is sent; a "no" ends the press without a request.
CashierConfirmRequest rejectQuestion(const QString& lang) {
  CashierConfirmRequest question;
  question.title =
      cashierText(lang, u"Reject this order?", u"¿Rechazar este pedido?", u"拒绝此订单？");
  question.subtitle = cashierText(lang, u"Order handling", u"Gestión del pedido", u"订单处理");
  question.message = posT(lang, "order.reject_confirmation");
  question.confirmLabel = cashierText(lang, u"Confirm reject", u"Confirmar rechazo", u"确认拒单");
  question.cancelLabel = posT(lang, "common.cancel");
  question.icon = QStringLiteral("block");
  question.confirmIcon = QStringLiteral("block");
  question.destructive = true;
  return question;
}

CashierConfirmRequest cancelUnpaidQuestion(const QString& lang) {
  CashierConfirmRequest question;
  question.title = posT(lang, "payment_gate.cancel_title");
  question.subtitle = posT(lang, "payment_gate.notice_title");
  question.message = posT(lang, "payment_gate.cancel_message");
  question.confirmLabel = posT(lang, "payment_gate.cancel_confirm");
  question.cancelLabel = posT(lang, "common.cancel");
  question.icon = QStringLiteral("cancel");
  question.confirmIcon = QStringLiteral("cancel");
  question.destructive = true;
  return question;
}

// The default text is about printing: of the actions that need the repository, only the order
// confirmation gets there.
QString notConnectedFor(const QString& lang, OpenOrderAction action) {
  switch (action) {
    case OpenOrderAction::accept:
      return cashierText(lang, u"This terminal is not connected. Cannot accept.",
                         u"Este terminal no está conectado. No se puede aceptar.",
                         u"此终端未连接，无法接单。");
    case OpenOrderAction::reject:
      return cashierText(lang, u"This terminal is not connected. Cannot reject.",
                         u"Este terminal no está conectado. No se puede rechazar.",
                         u"此终端未连接，无法拒单。");
    case OpenOrderAction::cancelUnpaid:
      return cashierText(lang, u"This terminal is not connected. Cannot cancel this order.",
                         u"Este terminal no está conectado. No se puede cancelar este pedido.",
                         u"此终端未连接，无法取消此订单。");
    default:
      return cashierText(lang, u"This terminal is not connected. Cannot print.",
                         u"Este terminal no está conectado. No se puede imprimir.",
                         u"此终端未连接，无法打印。");
  }
}

// What one press came to: success with its snack bar text, a 401, or a failure text.
struct ActionOutcome {
  // Exactly one ending counts: succeeded, unauthorized, or neither, in which case failureText is
  // shown in the dialog.
  bool succeeded = false;
  QString successText;
  bool unauthorized = false;
  // Handed on to handleUnauthorized as the failure gave it.
  std::optional<QString> sessionScope;
  QString failureText;
};

// Runs one request and turns a success or a failure of the call into an outcome, so the caller has
// no exceptions to sort out. The arguments are taken by value because the coroutine sleeps while
// the request runs: its own shared_ptr keeps the repository alive even if the dialog goes
// meanwhile.
QCoro::Task<ActionOutcome> callOrders(std::shared_ptr<OrdersRepository> orders,
                                      OpenOrderAction action, qint64 orderId, QString lang) {
  ActionOutcome outcome;
  try {
    switch (action) {
      case OpenOrderAction::accept:
        co_await orders->accept(orderId);
        outcome.successText =
            cashierText(lang, u"Order accepted. Kitchen and print tasks are synced.",
                        u"Pedido aceptado. Cocina e impresión sincronizadas.",
                        u"已接单，厨房和打印任务已同步。");
        break;
      case OpenOrderAction::reject: {
        QCoro::Task<> rejecting = orders->reject(orderId, QStringLiteral("POS rejected"));
        co_await std::move(rejecting);
        outcome.successText =
            cashierText(lang, u"Order rejected.", u"Pedido rechazado.", u"已拒单。");
        break;
      }
      case OpenOrderAction::cancelUnpaid: {
        QCoro::Task<nlohmann::ordered_json> cancelling =
            orders->cancelPendingPayment(orderId, QStringLiteral("customer_left_without_payment"));
        co_await std::move(cancelling);
        outcome.successText = posT(lang, "payment_gate.cancel_success");
        break;
      }
      // Reached for the order confirmation only; the caller sends guest checks to callGuestCheck,
      // and press() sends the remaining actions elsewhere.
      default: {
        // Zero jobs is a success too, with the text that the print was already queued.
        const qint64 jobs = co_await orders->printOrderConfirmation(orderId);
        outcome.successText = posT(
            lang, jobs >= 1 ? "payment_gate.print_queued" : "payment_gate.print_already_queued");
        break;
      }
    }
    outcome.succeeded = true;
  } catch (const OrdersFailure& failure) {
    // A 401 still gets its failure text, but the caller tests `unauthorized` first and closes the
    // dialog instead of showing it.
    outcome.unauthorized = failure.unauthorized();
    outcome.sessionScope = failure.sessionScope();
    outcome.failureText = posApiErrorText(lang, failure.code(), failure.message());
  } catch (...) {
    outcome.failureText = posApiErrorText(lang, QStringLiteral("UNKNOWN_ERROR"), QString());
  }
  co_return outcome;
}

// The counterpart of callOrders for the guest check, which goes through an entry point and reports
// by value. `print` is held by value because a coroutine lambda reaches its captures through the
// function object, which therefore has to outlive the wait.
QCoro::Task<ActionOutcome> callGuestCheck(
    std::function<QCoro::Task<CashierGuestCheckOutcome>(qint64, qint64)> print, qint64 orderId,
    QString lang) {
  ActionOutcome outcome;
  CashierGuestCheckOutcome answer;
  try {
    QCoro::Task<CashierGuestCheckOutcome> printing = print(orderId, 0);
    answer = co_await std::move(printing);
  } catch (...) {
    outcome.failureText = posApiErrorText(lang, QStringLiteral("UNKNOWN_ERROR"), QString());
    co_return outcome;
  }
  // A set count means success whatever its value: 2 reads as queued, 0 as already queued. Only
  // without a count do the other fields matter.
  if (answer.jobsQueued) {
    outcome.succeeded = true;
    outcome.successText = posT(
        lang, *answer.jobsQueued >= 1 ? "guest_check.print_queued" : "guest_check.already_queued");
  } else if (answer.unauthenticated) {
    outcome.unauthorized = true;
    outcome.sessionScope = answer.sessionScope;
  } else {
    // The key is translated only when there is one; otherwise posApiErrorText gets an empty
    // message along with the code.
    const QString message = answer.messageKey.isEmpty() ? QString() : posT(lang, answer.messageKey);
    outcome.failureText = posApiErrorText(lang, answer.code, message);
  }
  co_return outcome;
}

}  // namespace

// Carries one press from the question to the repainted row. Each co_await gives control back to
// the event loop, where the dialog may be closed or destroyed, so isOpen is asked again after each
// one before `self` is used. The row is a copy, since a reload replaces the dialog's rows while
// this runs.
QCoro::Task<> runOpenOrderAction(QPointer<OpenOrdersDialog> self, OpenOrderAction action,
                                 OpenOrderRow row) {
  using A = OpenOrderAction;
  if (!OpenOrdersDialog::isOpen(self) || row.id < 1) co_return;
  const QString lang = self->language_;
  if (action == A::reject || action == A::cancelUnpaid) {
    CashierConfirmRequest question =
        action == A::reject ? rejectQuestion(lang) : cancelUnpaidQuestion(lang);
    QCoro::Task<bool> asking = showPosConfirmDialog(self.data(), std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !OpenOrdersDialog::isOpen(self)) co_return;
  }
  if (action == A::printOrderConfirmation) {
    // Both questions come before the row is marked busy, so saying no leaves nothing to undo.
    QCoro::Task<bool> checking = confirmOrderConfirmationPrintIfUncertain(self.data(), row.print);
    const bool go = co_await std::move(checking);
    if (!go || !OpenOrdersDialog::isOpen(self)) co_return;
  }
  std::shared_ptr<OrdersRepository> orders;
  if (action != A::printGuestCheck) {
    // Asked for only now, after the questions, because the connection may have changed while they
    // were open.
    orders = self->services_.orders ? self->services_.orders() : nullptr;
    if (!orders) {
      self->setError(notConnectedFor(lang, action));
      co_return;
    }
  } else if (!self->services_.entries.printGuestCheck) {
    co_return;
  }
  // From here on the row's idle-only buttons are off and the dialog refuses an ordinary close.
  // Each later path that leaves the dialog open has to take the id out again.
  self->busy_.insert(row.id);
  self->error_.clear();
  self->render();
  ActionOutcome outcome;
  if (action == A::printGuestCheck) {
    QCoro::Task<ActionOutcome> calling =
        callGuestCheck(self->services_.entries.printGuestCheck, row.id, lang);
    outcome = co_await std::move(calling);
  } else {
    QCoro::Task<ActionOutcome> calling = callOrders(orders, action, row.id, lang);
    outcome = co_await std::move(calling);
  }
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  if (outcome.succeeded) {
    self->snack(outcome.successText);
    // These requests can change what the list shows, so it is loaded again; a guest check leaves
    // the rows as they are. The row stays busy during the reload.
    if (action != A::printGuestCheck) {
      QCoro::Task<> reloading = runOpenOrdersLoad(self);
      co_await std::move(reloading);
    }
  } else if (outcome.unauthorized) {
    if (self->services_.handleUnauthorized)
      self->services_.handleUnauthorized(outcome.sessionScope);
    // The handler is foreign code and may have destroyed the dialog, hence the new test of the
    // pointer.
    if (self) {
      self->busy_.remove(row.id);
      self->closeForced();
    }
    co_return;
  } else {
    // Only stored here; setError at the end shows it once the row is no longer busy.
    self->error_ = outcome.failureText;
  }
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  self->busy_.remove(row.id);
  // Passes the current error back in: the failure just stored, or one that the reload left after a
  // successful request. An empty one simply repaints the row.
  self->setError(self->error_);
}

// Loads an order into the ticket, then lets the cashier's dialogs continue it. This dialog closes
// only if both steps succeed; otherwise it stays open with the row released.
QCoro::Task<> runContinueOpenOrder(QPointer<OpenOrdersDialog> self, OpenOrderRow row) {
  if (!OpenOrdersDialog::isOpen(self) || row.id < 1) co_return;
  const QPointer<CashierController> cashier = self->services_.cashier;
  // A ticket that is being submitted must not be replaced underneath.
  if (!cashier || cashier->state().submitting) co_return;
  self->busy_.insert(row.id);
  self->error_.clear();
  // Tells the destructor whose load to cancel if the dialog is destroyed during the wait.
  self->heldCashier_ = cashier;
  self->render();
  QCoro::Task<> loading = cashier->loadOrderIntoTicket(row.id, row.label);
  try {
    co_await std::move(loading);
  } catch (...) {
    // The controller's failure lands in its state; an unexpected one as the fixed text below.
  }
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  const QString lang = self->language_;
  // Undoes the hold and repaints. It captures locals by reference, so it must not outlive this
  // coroutine.
  const auto release = [&self, &row](const QString& text) {
    self->heldCashier_ = nullptr;
    self->busy_.remove(row.id);
    self->setError(text);
  };
  // The result is read from the controller's state, not from the call. For row 5, an appendOrderId
  // of 8 or a non-empty submitError both count as failed.
  if (!cashier || cashier->state().appendOrderId != row.id ||
      !cashier->state().submitError.isEmpty()) {
    const QString error = cashier ? cashier->state().submitError : QString();
    release(!error.isEmpty()
                ? error
                : cashierText(lang, u"Could not load this order. Refresh and try again.",
                              u"No se pudo cargar este pedido. Actualiza e inténtalo "
                              u"de nuevo.",
                              u"无法加载此订单，请刷新后重试。"));
    co_return;
  }
  // Stays false when there are no dialogs to continue in, so the row is released below.
  bool continued = false;
  if (CashierDialogs* dialogs = self->services_.dialogs) {
    QCoro::Task<bool> continuing = dialogs->continueCurrentTicket(self.data());
    try {
      continued = co_await std::move(continuing);
    } catch (...) {
      continued = false;
    }
  }
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  if (continued) {
    self->heldCashier_ = nullptr;
    // Copied out first, because closing can lead to the dialog's deletion and its members must not
    // be touched afterwards.
    std::function<void()> started = self->onAppendStarted_;
    self->busy_.remove(row.id);
    self->closeForced();
    if (started) started();
    co_return;
  }
  // Not continued: the controller's error is shown if it has one, otherwise the line is cleared.
  release(cashier ? cashier->state().submitError : QString());
}

}  // namespace pos
