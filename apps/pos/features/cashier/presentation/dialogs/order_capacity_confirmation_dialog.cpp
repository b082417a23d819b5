/*
 * Asks for a written reason before an order goes through on a channel that has reached its order
 * threshold. requestOrderCapacityConfirmation opens the dialog and suspends until it finishes,
 * then hands its caller the trimmed reason, or nullopt when there is none. The widgets are built
 * first by Parts::build, because the base class constructor already needs the body and both
 * buttons. Confirming with an empty reason keeps the dialog open with an error on the field, so an
 * accepted dialog carries a non-empty text.
 */
#include "apps/pos/features/cashier/presentation/dialogs/order_capacity_confirmation_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

QString missingReasonText(const QString& lang) {
  return cashierText(lang, u"Enter a reason, or go back to keep this ticket.",
                     u"Introduce un motivo o vuelve para conservar este ticket.",
                     u"请输入原因，或返回保留此单。");
}

}  // namespace

// Plain pointers that carry the widgets from build to the private constructor; the struct owns
// nothing. The body parents the column's widgets and the reason controller, while the two buttons
// are created without a parent and go to the base class separately.
struct OrderCapacityConfirmationDialog::Parts {
  QWidget* body;
  PosTextEditingController* reason;
  PosVirtualInputField* field;
  CashierDialogButton* cancel;
  CashierDialogButton* confirm;

  static Parts build(const QString& lang) {
    Parts parts;
    parts.body = new QWidget;
    auto* column = new QVBoxLayout(parts.body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* text = new QLabel(cashierText(
        lang,
        u"This channel has reached its order threshold. An authorized employee may continue "
        u"after checking kitchen capacity. Existing orders continue normally.",
        u"Este canal ha alcanzado su límite de pedidos. Un empleado autorizado puede continuar "
        u"tras comprobar la capacidad de cocina. Los pedidos existentes siguen con normalidad.",
        u"该渠道已达到订单阈值。授权员工确认厨房产能后可以继续。现有订单正常处理。"));
    text->setObjectName("order-capacity-message");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // An explicit minimum width replaces the label's own minimum size hint in the layout, so the
    // wrapped text can shrink with a narrow card instead of forcing it wider.
    text->setMinimumWidth(1);
    text->setFont(posFont(15, QFont::Medium));
    column->addWidget(text);
    // Parented to the body, so the controller lives as long as the field that edits through it.
    parts.reason = new PosTextEditingController(QString(), parts.body);
    PosVirtualInputFieldOptions options;
    options.keyboardType = PosVirtualKeyboardType::text;
    options.decoration.labelText =
        cashierText(lang, u"Reason for continuing", u"Motivo para continuar", u"继续的原因");
    options.maxLength = 200;
    options.maxLines = 3;
    parts.field = new PosVirtualInputField(parts.reason, options);
    parts.field->setObjectName("order-capacity-override-reason");
    column->addWidget(parts.field);
    parts.cancel = new CashierDialogButton(CashierDialogButton::Look::text,
                                           cashierText(lang, u"Go back", u"Volver", u"返回"));
    parts.cancel->setObjectName("order-capacity-cancel");
    parts.confirm = new CashierDialogButton(
        CashierDialogButton::Look::filled,
        cashierText(lang, u"Confirm and continue", u"Confirmar y continuar", u"确认并继续"));
    parts.confirm->setObjectName("order-capacity-confirm");
    return parts;
  }
};

// Delegates so that build runs exactly once and its result can feed both the base class and the
// members.
OrderCapacityConfirmationDialog::OrderCapacityConfirmationDialog(QWidget* parent,
                                                                 const QString& langCode)
    : OrderCapacityConfirmationDialog(parent, langCode, Parts::build(langCode)) {}

OrderCapacityConfirmationDialog::OrderCapacityConfirmationDialog(QWidget* parent,
                                                                 const QString& langCode,
                                                                 Parts parts)
    : PosStyledDialog(parent, PosIcon::warning,
                      cashierText(langCode, u"Order capacity reached",
                                  u"Capacidad de pedidos alcanzada", u"已达到订单容量"),
                      parts.body, {parts.cancel, parts.confirm}, {.maxWidth = 420 + 2 * 18}),
      language_(langCode),
      reason_(parts.reason),
      field_(parts.field) {
  setObjectName("order-capacity-dialog");
  connect(parts.cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(parts.confirm, &QAbstractButton::clicked, this,
          &OrderCapacityConfirmationDialog::confirm);
}

// Stores the reason before accept(), because accept() emits finished, which is what the waiting
// coroutine resumes on; set afterwards, the reason could be missed.
void OrderCapacityConfirmationDialog::confirm() {
  const QString reason = posTrim(reason_->text());
  if (reason.isEmpty()) {
    missingReason_ = true;
    PosInputDecoration decoration;
    // The decoration starts out blank, so the label is set again next to the error; without it the
    // field would get a decoration with no label.
    decoration.labelText =
        cashierText(language_, u"Reason for continuing", u"Motivo para continuar", u"继续的原因");
    decoration.errorText = missingReasonText(language_);
    field_->setDecoration(decoration);
    return;
  }
  result_ = reason;
  accept();
}

// The language is taken by value so that the coroutine keeps its own copy across the suspension. A
// null context gives nullopt without showing anything.
QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget* context,
                                                                     QString langCode) {
  if (!context) co_return std::nullopt;
  auto* dialog = new OrderCapacityConfirmationDialog(context->window(), langCode);
  // The dialog can be destroyed along with its parent window during the wait; the guard then reads
  // null and the answer stays nullopt.
  QPointer<OrderCapacityConfirmationDialog> guard(dialog);
  dialog->open();
  // open() returns at once, so the wait happens here. finished fires for accept and reject alike;
  // the limit of 24 * 365 = 8760 hours means that in practice the user's choice ends the wait.
  co_await posSignalOrTimeout(dialog, &QDialog::finished, std::chrono::hours(24 * 365));
  std::optional<QString> result;
  if (guard) {
    result = guard->result();
    // Deferred deletion, since this code may be resumed from within the dialog's own finished
    // signal, where deleting it directly would destroy the sender mid-emission.
    guard->deleteLater();
  }
  co_return result;
}

}  // namespace pos

#include "moc_order_capacity_confirmation_dialog.cpp"
