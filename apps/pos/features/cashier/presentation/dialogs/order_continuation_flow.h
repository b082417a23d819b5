// How the cashier goes on with the order loaded in the ticket: add items to it or open a new
// ticket on its table; and leaving append mode. The decisions are the controller's; these ask
// the cashier and act only when the loaded order is still the one they started with.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

#include "apps/pos/shared/features/pos_optional_features.h"

class QWidget;

namespace pos {

class CashierController;

using CashierChannelFeature = std::function<POSFeatureState(const QString& orderType)>;

// True when the ticket now continues the loaded order (append mode on, or a new ticket on the
// same table). A refusal leaves its text in the cashier state's `submitError`.
QCoro::Task<bool> continueCurrentTicket(QPointer<QWidget> context,
                                        QPointer<CashierController> controller,
                                        CashierChannelFeature channel);
// Leaves append mode; asks first when unsent lines would be dropped.
QCoro::Task<> cancelCurrentAppend(QPointer<QWidget> context,
                                  QPointer<CashierController> controller);

}  // namespace pos
