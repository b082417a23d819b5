/*
 * Asks how an order's context should be resolved and hands the choice back to the awaiting caller.
 * The two flags decide which answer buttons exist; Cancel is there in either case. An answer
 * button stores its resolution in a holder shared with the coroutine and then accepts the dialog,
 * while Cancel rejects it and leaves the holder empty. cashierRunChoice gets both the dialog and
 * the holder, and what it yields is returned unchanged.
 */
#include "apps/pos/features/cashier/presentation/dialogs/order_context_dialog.h"

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QCoro::Task<std::optional<OrderContextResolution>> showOrderContextResolutionDialog(
    bool canSelectTable, bool canTakeaway, QWidget* context, QString langCode) {
  if (!context) co_return std::nullopt;
  // Shared ownership lets the click handlers and this coroutine use one holder, whichever of them
  // lasts longer. It starts empty, and that stands for no answer.
  auto chosen = std::make_shared<std::optional<OrderContextResolution>>();
  QWidget* body = cashierNoticePanel(QStringLiteral("info"), QColor(0xFFB45309),
                                     posT(langCode, "ticket.order_context_body"),
                                     QColor(0xFFFFF7E6), QColor(0xFFF5D08A));
  QList<QAbstractButton*> actions;
  auto* cancel =
      new CashierDialogButton(CashierDialogButton::Look::text, posT(langCode, "common.cancel"));
  cancel->setObjectName("order-context-cancel");
  actions.append(cancel);
  CashierDialogButton* takeaway = nullptr;
  if (canTakeaway) {
    takeaway = new CashierDialogButton(CashierDialogButton::Look::outlined,
                                       posT(langCode, "ticket.switch_takeaway"));
    takeaway->setObjectName("order-context-takeaway");
    takeaway->setPosIcon(PosIcon::storefront);
    actions.append(takeaway);
  }
  CashierDialogButton* table = nullptr;
  if (canSelectTable) {
    table = new CashierDialogButton(CashierDialogButton::Look::filled,
                                    posT(langCode, "ticket.choose_table"));
    table->setObjectName("order-context-select-table");
    table->setPosIcon(PosIcon::table);
    actions.append(table);
  }
  auto* dialog = new CashierDismissibleDialog(
      context->window(), PosIcon::storefront, posT(langCode, "ticket.order_context_title"), body,
      actions, {.subtitle = posT(langCode, "ticket.order_context_subtitle"), .maxWidth = 520});
  dialog->setObjectName("order-context-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  const auto answerWith = [dialog, chosen](QAbstractButton* button,
                                           OrderContextResolution resolution) {
    // A button whose option was not allowed was never created and is still null here, so there is
    // nothing to connect.
    if (!button) return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, chosen, resolution] {
      *chosen = resolution;
      // Accepting comes after the store, so the holder is already filled when the dialog finishes.
      dialog->accept();
    });
  };
  answerWith(takeaway, OrderContextResolution::takeaway);
  answerWith(table, OrderContextResolution::selectTable);
  QCoro::Task<std::optional<OrderContextResolution>> choosing = cashierRunChoice(dialog, chosen);
  const std::optional<OrderContextResolution> answer = co_await std::move(choosing);
  co_return answer;
}

}  // namespace pos
