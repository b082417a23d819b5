// The one yes/no question of the cashier screens: a coloured header, the statement in a panel
// beside its icon, optional amount cards, and cancel and confirm buttons. Red in the danger
// tone. Only the confirm button answers true.
#pragma once

#include <QCoroTask>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"

class QWidget;

namespace pos {

inline constexpr QRgb kCashierDangerColour = 0xFFD92D20;

QCoro::Task<bool> showPosConfirmDialog(QWidget* context, CashierConfirmRequest request);

}  // namespace pos
