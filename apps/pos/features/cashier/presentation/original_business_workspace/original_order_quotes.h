// The refund quotes the refund dialogs ask for while they are open, over a controller that may be
// gone by then (no quote), and the recipient the final payment's input opens with.
#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"

namespace pos {

QCoro::Task<std::optional<OriginalCashRefundQuote>> originalRefundQuote(
    QPointer<OriginalBusinessController> c, OriginalBusinessOrderView view,
    nlohmann::ordered_json selections, qint64 generation, QString shiftNo, qint64 tipMinor);

QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>> originalAdvanceRefundQuote(
    QPointer<OriginalBusinessController> c, OriginalBusinessOrderView view, qint64 mealMinor,
    QString paymentNo, qint64 generation, QString shiftNo, qint64 tipMinor);

// The recipient the final payment's input opens with: the one the kept intent asked for, else the
// original invoice's; none without either.
OriginalCashRecipient originalFinalRecipientPreset(
    const std::optional<LocalCashFinalPrepaymentIntent>& intent,
    const OriginalCashFinalPrepaymentQuote& quote);

}  // namespace pos
