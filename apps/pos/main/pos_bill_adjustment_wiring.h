// The bill adjustment recovery of the orders page over the session scope: the notice under an
// order's total, the adjustment dialog it leads back to, and the inspection and repair of a
// record that cannot be read.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"

class QWidget;

namespace pos {

class PosSessionController;
class PosSessionScope;

// The adjustment dialog's services over the session scope: its controller, and the manager
// approval dialog an adjustment past the cashier's limit asks for.
BillAdjustmentDialogServices posBillAdjustmentDialogServices(QPointer<PosSessionController> session,
                                                             PosSessionScope& scope);

// The orders page's hand-off: a notice for the order, in the language.
std::function<QWidget*(qint64 orderId, QString langCode)> posBillAdjustmentRecoveryNotices(
    QPointer<PosSessionController> session, QPointer<PosSessionScope> scope);

}  // namespace pos
