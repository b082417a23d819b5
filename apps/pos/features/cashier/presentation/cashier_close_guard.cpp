/*
 * Holds back the close of the window around `root` while the ticket has pending lines, and asks
 * first. The event filter ignores the close event and opens a question without blocking; its
 * answer arrives later through the finished signal. On acceptance the guard closes the window
 * itself, with closeAnyway_ letting that second close event through the same filter.
 */
#include "apps/pos/features/cashier/presentation/cashier_close_guard.h"

#include <QCloseEvent>
#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

// The guard is a child of `root`, so it goes with it and root_ can be a plain pointer.
CashierCloseGuard::CashierCloseGuard(CashierController* cashier, QWidget* root)
    : QObject(root), cashier_(cashier), root_(root) {
  root_->installEventFilter(this);
  watchWindow();
}

void CashierCloseGuard::watchWindow() {
  QWidget* window = root_->window();
  if (window == window_) return;
  // window_ is a QPointer and reads null once the old window is destroyed, so there is then
  // nothing to detach from.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  window_->installEventFilter(this);
}

bool CashierCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_ && event->type() == QEvent::ParentChange) watchWindow();
  // Everything but a close of the watched window passes through, as does a close already confirmed
  // or one without a controller.
  if (watched != window_ || event->type() != QEvent::Close || closeAnyway_ || !cashier_)
    return QObject::eventFilter(watched, event);
  const qsizetype unsent = cashier_->state().pendingLines().size();
  if (unsent == 0) return QObject::eventFilter(watched, event);
  // A close event starts out accepted, so it must be ignored explicitly; returning true alone
  // would stop its delivery but still let the window close.
  event->ignore();
  ask(window_, unsent);
  return true;
}

void CashierCloseGuard::ask(QWidget* window, qsizetype unsent) {
  // A repeated close while the question is open brings that question forward instead of stacking a
  // second one.
  if (question_) {
    question_->raise();
    return;
  }
  const QString count = QString::number(unsent);
  PosConfirmDialogOptions options;
  options.title = posAdhocText(root_, QStringLiteral("Close with an unsent ticket?"),
                               QStringLiteral("¿Cerrar con un pedido sin enviar?"),
                               QStringLiteral("关闭收银台并放弃未提交的点单？"));
  options.subtitle =
      posAdhocText(root_, QStringLiteral("Unsent ticket"), QStringLiteral("Pedido sin enviar"),
                   QStringLiteral("未提交点单"));
  const QString chinese = QStringLiteral(
      "当前点单有 %1 行尚未提交。现在关闭收银台会丢弃这些菜品；如需保留，请先提交点单。");
  options.message =
      (unsent == 1
           ? posAdhocText(root_,
                          QStringLiteral("The ticket holds 1 line that was never submitted. "
                                         "Closing the terminal now discards it; submit the ticket "
                                         "first to keep it."),
                          QStringLiteral("El pedido tiene 1 línea sin enviar. Si cierras el "
                                         "terminal ahora se pierde; envía el pedido antes para "
                                         "conservarla."),
                          chinese)
           : posAdhocText(root_,
                          QStringLiteral("The ticket holds %1 lines that were never submitted. "
                                         "Closing the terminal now discards them; submit the "
                                         "ticket first to keep them."),
                          QStringLiteral("El pedido tiene %1 líneas sin enviar. Si cierras el "
                                         "terminal ahora se pierden; envía el pedido antes para "
                                         "conservarlas."),
                          chinese))
          .arg(count);
  options.cancelLabel =
      posAdhocText(root_, QStringLiteral("Keep the ticket"), QStringLiteral("Conservar el pedido"),
                   QStringLiteral("保留点单"));
  options.confirmLabel =
      posAdhocText(root_, QStringLiteral("Close anyway"), QStringLiteral("Cerrar de todos modos"),
                   QStringLiteral("仍然关闭"));
  options.destructive = true;
  options.objectName = QStringLiteral("cashier-close-unsent");
  question_ = createPosConfirmDialog(window, options);
  // The window may be destroyed before the answer comes, so the handler checks this pointer before
  // closing.
  QPointer<QWidget> closing(window);
  PosStyledDialog* asked = question_;
  connect(question_, &QDialog::finished, this, [this, closing, asked](int result) {
    asked->deleteLater();
    // Cleared for either answer, so that a later close asks again; `asked` keeps the dialog
    // reachable for its deletion.
    question_ = nullptr;
    if (result != QDialog::Accepted || !closing) return;
    // close() delivers its event before it returns, so the flag covers exactly this one close and
    // the next one is checked again.
    closeAnyway_ = true;
    closing->close();
    closeAnyway_ = false;
  });
  question_->open();
}

}  // namespace pos

#include "moc_cashier_close_guard.cpp"
