/*
 * Turns a cashier confirm request into the options of the shared confirm dialog and passes on that
 * dialog's answer. The request's icon name is used twice: mapped to a fixed header icon, and
 * wrapped in a painter for the message.
 */
#include "apps/pos/features/cashier/presentation/dialogs/pos_confirm_dialog.h"

#include <QHBoxLayout>
#include <QWidget>

#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"

namespace pos {

namespace {

// The header draws the terminal's own icons; the body and the button draw the named one.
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
  // Any name not listed above, an empty one included, gets the warning icon.
  return PosIcon::warning;
}

PosConfirmIconPainter cashierIconPainter(const QString& name) {
  if (name.isEmpty()) return {};
  // The name is captured by value because the painter is called later, when the request may no
  // longer exist.
  return [name](QPainter& p, const QRectF& box, const QColor& colour) {
    paintCashierIcon(p, name, box, colour);
  };
}

}  // namespace

QCoro::Task<bool> showPosConfirmDialog(QWidget* context, CashierConfirmRequest request) {
  // This function is not a coroutine itself, so the refusal comes from a small captureless one
  // that yields false.
  if (!context) return []() -> QCoro::Task<bool> { co_return false; }();
  PosConfirmDialogOptions options;
  options.title = request.title;
  options.subtitle = request.subtitle;
  options.icon = headerIconFor(request.icon);
  options.message = request.message;
  options.confirmLabel = request.confirmLabel;
  options.cancelLabel = request.cancelLabel;
  options.destructive = request.destructive;
  options.messageIconPainter = cashierIconPainter(request.icon);
  options.confirmIconPainter = cashierIconPainter(request.confirmIcon);
  if (!request.amounts.isEmpty()) {
    // Built without a parent and handed over through the options.
    auto* cards = new QWidget;
    auto* row = new QHBoxLayout(cards);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const CashierConfirmAmount& amount : request.amounts)
      row->addWidget(new DialogPreviewAmountCard(amount.label, amount.amount, amount.colour));
    options.extraContent = cards;
  }
  // Not a recursion: the argument type selects the shared overload that takes options.
  return pos::showPosConfirmDialog(context->window(), std::move(options));
}

}  // namespace pos
