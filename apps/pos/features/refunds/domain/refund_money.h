// The strict readers and checks of refund money: payment facts, refund answers, a bill's
// refundable items, and whether an entry, a command or an answer may be used.
#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/features/refunds/domain/refund_command.h"

namespace pos {

// A JSON integer 0..2^53-1 under `key`; PosFormatError "Invalid refund money: <key>".
qint64 refundMoneyInteger(const nlohmann::ordered_json& object, std::string_view key);
// "currency" as three capital letters; PosFormatError "Invalid refund currency".
QString refundMoneyCurrency(const nlohmann::ordered_json& object);

CheckoutPaymentFact mapRefundPaymentFact(const nlohmann::ordered_json& object,
                                         const QString& currency);
CheckoutRefundResult mapRefundMoneyResult(const nlohmann::ordered_json& object);
RefundBillSource mapRefundBillSource(const nlohmann::ordered_json& bill, qint64 billId,
                                     const QString& currency,
                                     const QHash<qint64, QString>& orderLabels);

bool canCompleteManually(const CheckoutRefundResult& result);
bool validRefundSelection(const CheckoutPaymentFact& payment, qint64 amountMinor,
                          const QString& currency, std::optional<qint64> tipAmountMinor);
bool supportedRefundCommand(const RefundCommand& command);
bool matchesRefundMoney(const RefundCommand& command, const CheckoutRefundResult& result,
                        const std::optional<QString>& provider);

// The attribution of the given amounts per bill item id; none when nothing is asked for.
// PosFormatError "Unknown refund item" or "Refund item exceeds remaining".
std::optional<RefundBillAttribution> refundSourceSelection(const RefundBillSource& source,
                                                           const QMap<qint64, qint64>& amounts);
qint64 refundSourceRemaining(const RefundBillSource& source);

// The readers above as the checkout repository calls them.
class StrictRefundMapping : public CheckoutRefundMapping {
 public:
  CheckoutPaymentFact paymentFact(const nlohmann::ordered_json& payment,
                                  const QString& currency) const override;
  CheckoutRefundResult refundResult(const nlohmann::ordered_json& refund) const override;
  RefundBillSource billSource(const nlohmann::ordered_json& bill, qint64 billId,
                              const QString& currency,
                              const QHash<qint64, QString>& orderNumbers) const override;
};

}  // namespace pos
