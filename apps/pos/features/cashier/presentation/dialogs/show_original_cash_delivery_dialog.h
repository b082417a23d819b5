// The two ways into the cash delivery dialog. Each opens it over `context`, keeps it following
// the controller's and the session's changes, and completes when it closes with the last
// delivery view it showed (none when none was read); the steps themselves are the controller's.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"

class QWidget;

namespace pos {

class OriginalBusinessController;
class PosSessionController;

// The hand-over of `refund`'s cash, from the order card.
QCoro::Task<std::optional<OriginalCashDeliveryView>> showOriginalCashDeliveryDialog(
    QWidget* context, OriginalBusinessController* controller, PosSessionController* session,
    QString language, QString orderNo, OriginalBusinessRefundView refund, qint64 generation);

// The archive of the delivery decision of the own refund `refundOperationKey`.
QCoro::Task<std::optional<OriginalCashDeliveryView>> showOriginalCashArchiveDialog(
    QWidget* context, OriginalBusinessController* controller, PosSessionController* session,
    QString language, QString refundOperationKey, qint64 generation);

}  // namespace pos
