#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

namespace {

// The header draws the terminal's own icons; the body draws the named one.
PosIcon headerIconFor(const QString& name) {
  if (name == QLatin1String("clock") || name == QLatin1String("schedule"))
    return PosIcon::hourglassTop;
  if (name == QLatin1String("cleaning_services")) return PosIcon::clearAll;
  if (name == QLatin1String("point_of_sale") || name == QLatin1String("payments"))
    return PosIcon::savings;
  if (name == QLatin1String("refresh")) return PosIcon::refresh;
  if (name == QLatin1String("print")) return PosIcon::print;
  if (name == QLatin1String("check_circle") || name == QLatin1String("task_alt"))
    return PosIcon::checkCircle;
  return PosIcon::warning;
}

}  // namespace

QCoro::Task<bool> showPosConfirmDialog(QWidget* context, CashierConfirmRequest request) {
  if (!context) co_return false;
  const QColor accent = request.destructive
                            ? QColor::fromRgba(kCashierDangerColour)
                            : QColor::fromRgba(CashierSkinTheme::of(context).primary);
  auto chosen = std::make_shared<std::optional<bool>>();
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* message = nullptr;
  column->addWidget(cashierNoticePanel(request.icon, accent, request.message, QColor(0xFFF8FAFC),
                                       QColor(0xFFE3E7F1), &message));
  message->setObjectName("pos-confirm-message");
  if (!request.amounts.isEmpty()) {
    auto* cards = new QHBoxLayout;
    cards->setSpacing(8);
    for (const CashierConfirmAmount& amount : request.amounts)
      cards->addWidget(new DialogPreviewAmountCard(amount.label, amount.amount, amount.colour));
    column->addLayout(cards);
  }
  auto* cancel = new CashierDialogButton(CashierDialogButton::Look::text, request.cancelLabel);
  cancel->setObjectName("pos-confirm-cancel");
  auto* confirm = new CashierDialogButton(CashierDialogButton::Look::filled, request.confirmLabel);
  confirm->setObjectName("pos-confirm-confirm");
  confirm->setAccent(accent);
  confirm->setIconName(request.confirmIcon.isEmpty() ? QStringLiteral("check_circle")
                                                     : request.confirmIcon);
  auto* dialog = new CashierDismissibleDialog(
      context->window(), headerIconFor(request.icon), request.title, body, {cancel, confirm},
      {.subtitle = request.subtitle, .headerColor = accent, .maxWidth = 520});
  dialog->setObjectName("pos-confirm-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QAbstractButton::clicked, dialog, [dialog, chosen] {
    *chosen = true;
    dialog->accept();
  });
  QCoro::Task<std::optional<bool>> choosing = cashierRunChoice(dialog, chosen);
  const std::optional<bool> answer = co_await std::move(choosing);
  co_return answer.value_or(false);
}

}  // namespace pos
