// Asked when a dine-in ticket has no table: choose a table or take the order away. The caller
// acts on the answer; a tap outside, the close button or "Cancel" answer nothing.
#pragma once

#include <QCoroTask>
#include <optional>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"

class QWidget;

namespace pos {

QCoro::Task<std::optional<OrderContextResolution>> showOrderContextResolutionDialog(
    bool canSelectTable, bool canTakeaway, QWidget* context, QString langCode);

}  // namespace pos
