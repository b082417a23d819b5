/*
 * Answers the ticket panel's dialog requests by forwarding them to free functions or, for the
 * shift entry, to a callback from the options. The options given at construction supply what a
 * request does not carry: the controller, the channel lookup, the shift entry and the approval
 * environment. Nothing is stored between calls, so each answer is whatever the forwarded call
 * returns.
 */
#include "apps/pos/features/cashier/presentation/dialogs/cashier_order_dialogs.h"

#include <QLabel>
#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_capacity_confirmation_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_context_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

CashierOrderDialogs::CashierOrderDialogs(CashierOrderDialogsOptions options)
    : options_(std::move(options)) {}

// Gives an empty string once the controller has been destroyed. The capacity question needs it
// because its request brings no language.
QString CashierOrderDialogs::language() const {
  return options_.cashier ? options_.cashier->state().langCode : QString();
}

QCoro::Task<bool> CashierOrderDialogs::confirm(QWidget* context, CashierConfirmRequest request) {
  return showPosConfirmDialog(context, std::move(request));
}

QCoro::Task<std::optional<OrderContextResolution>> CashierOrderDialogs::resolveOrderContext(
    QWidget* context, bool dineInEnabled, bool takeawayEnabled, QString langCode) {
  return showOrderContextResolutionDialog(dineInEnabled, takeawayEnabled, context,
                                          std::move(langCode));
}

QCoro::Task<> CashierOrderDialogs::showOpenShiftDialog(QWidget* context) {
  // The caller can await the result either way: without a callback or a context, a coroutine that
  // ends at once stands in for the dialog. The lambda captures nothing, so its frame depends on
  // nothing that dies with this statement.
  if (!options_.openShift || !context) return []() -> QCoro::Task<> { co_return; }();
  return options_.openShift(context);
}

QCoro::Task<std::optional<QString>> CashierOrderDialogs::requestBenefitApproval(
    QWidget* context, CashierBenefitApprovalRequest request, QString langCode) {
  return requestCashierBenefitApproval(context, options_.approval, std::move(request),
                                       std::move(langCode));
}

QCoro::Task<std::optional<QString>> CashierOrderDialogs::requestOrderCapacityConfirmation(
    QWidget* context) {
  // The pos:: prefix is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return pos::requestOrderCapacityConfirmation(context, language());
}

QCoro::Task<bool> CashierOrderDialogs::continueCurrentTicket(QWidget* context) {
  return pos::continueCurrentTicket(context, options_.cashier, options_.channelFeature);
}

QCoro::Task<> CashierOrderDialogs::cancelCurrentAppend(QWidget* context) {
  return pos::cancelCurrentAppend(context, options_.cashier);
}

}  // namespace pos
