/*
 * Builds the set of dialog openers the order card is given. The cash hand-over opener is a lambda
 * that keeps a guarded pointer to the session and forwards its arguments to a coroutine, which
 * awaits the dialog to its end. The two replacement openers are plain function addresses, since
 * their signature has no place for a session.
 */
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card_dialogs.h"

#include <utility>

#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/show_original_cash_delivery_dialog.h"

namespace pos {
namespace {

// Everything by value: the opener that started it may be gone before the dialog closes.
QCoro::Task<> openCashDelivery(QPointer<PosSessionController> session, QWidget* context,
                               OriginalBusinessController* controller, QString language,
                               QString orderNo, OriginalBusinessRefundView refund,
                               qint64 generation) {
  // session.data() is null when no session was given or it has been destroyed since the openers
  // were made.
  auto showing =
      showOriginalCashDeliveryDialog(context, controller, session.data(), std::move(language),
                                     std::move(orderNo), std::move(refund), generation);
  co_await showing;
}

}  // namespace

OriginalOrderCardOpeners originalOrderCardDialogs(QPointer<PosSessionController> session) {
  OriginalOrderCardOpeners openers;
  openers.cashDelivery = [session](QWidget* context, OriginalBusinessController* controller,
                                   QString language, QString orderNo,
                                   OriginalBusinessRefundView refund, qint64 generation) {
    // The lambda is no coroutine itself: its capture is copied into the called coroutine's frame,
    // so the returned task never reads the closure again.
    return openCashDelivery(session, context, controller, std::move(language), std::move(orderNo),
                            std::move(refund), generation);
  };
  openers.replacementIssue = &showOriginalInvoiceReplacementIssueDialog;
  openers.replacementSync = &showOriginalInvoiceReplacementSyncDialog;
  return openers;
}

}  // namespace pos
