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

namespace {

QCoro::Task<> tellApprovalUnavailable(QWidget* context, QString lang) {
  if (!context) co_return;
  auto chosen = std::make_shared<std::optional<bool>>();
  auto* body = new QLabel(posAdhocTextForLang(
      lang,
      QStringLiteral("Manager approval is not available on this terminal yet. Nothing was "
                     "approved and the change was not applied."),
      QStringLiteral("La aprobación del encargado aún no está disponible en este terminal. No "
                     "se aprobó nada y el cambio no se aplicó."),
      QStringLiteral("此终端暂不支持经理审批。未进行任何审批，更改未生效。")));
  body->setObjectName("benefit-approval-unavailable-message");
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setMinimumWidth(1);
  body->setFont(posFont(15, QFont::Medium));
  auto* close = new CashierDialogButton(
      CashierDialogButton::Look::filled,
      posAdhocTextForLang(lang, QStringLiteral("OK"), QStringLiteral("Aceptar"),
                          QStringLiteral("知道了")));
  close->setObjectName("benefit-approval-unavailable-close");
  auto* dialog = new CashierDismissibleDialog(
      context->window(), PosIcon::badge,
      posAdhocTextForLang(lang, QStringLiteral("Manager approval"),
                          QStringLiteral("Aprobación del encargado"), QStringLiteral("经理审批")),
      body, {close}, {.maxWidth = 480});
  dialog->setObjectName("benefit-approval-unavailable");
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QCoro::Task<std::optional<bool>> showing = cashierRunChoice(dialog, chosen);
  co_await std::move(showing);
}

}  // namespace

CashierOrderDialogs::CashierOrderDialogs(CashierOrderDialogsOptions options)
    : options_(std::move(options)) {}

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
  if (!options_.openShift || !context) return []() -> QCoro::Task<> { co_return; }();
  return options_.openShift(context);
}

QCoro::Task<std::optional<QString>> CashierOrderDialogs::requestBenefitApproval(
    QWidget* context, CashierBenefitApprovalRequest, QString langCode) {
  QCoro::Task<> telling = tellApprovalUnavailable(context, std::move(langCode));
  co_await std::move(telling);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CashierOrderDialogs::requestOrderCapacityConfirmation(
    QWidget* context) {
  return pos::requestOrderCapacityConfirmation(context, language());
}

QCoro::Task<bool> CashierOrderDialogs::continueCurrentTicket(QWidget* context) {
  return pos::continueCurrentTicket(context, options_.cashier, options_.channelFeature);
}

QCoro::Task<> CashierOrderDialogs::cancelCurrentAppend(QWidget* context) {
  return pos::cancelCurrentAppend(context, options_.cashier);
}

}  // namespace pos
