// A refund command as the journal keeps it: a new refund, the confirmation of a manual refund,
// or the attribution of an earlier refund to bill items; and the checked bill attribution it
// may carry.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_refund_values.h"

namespace pos {

inline constexpr qint64 kRefundMaxInteger = 9007199254740991;  // 2^53 - 1

struct RefundCommand {
  QString key;
  QString scopeKey;
  qint64 orderId = 0;
  qint64 paymentId = 0;
  qint64 shiftId = 0;
  qint64 amountMinor = 0;
  QString currency;
  QString reason;
  QString action;  // "create", "complete" or "attribute"
  std::optional<qint64> refundId;
  std::optional<QString> refundNo;
  std::optional<qint64> tipAmountMinor;
  QString moneyContract;  // "", "tips_v1" or "historical_attribution_v1"
  std::optional<RefundBillAttribution> attribution;

  // The unique slot of an unresolved command: scope key ":" payment id.
  QString activeSlot() const;
};

// Builds an attribution, checking it. PosFormatError "Invalid refund attribution" or
// "Invalid refund attribution item".
RefundBillAttribution makeRefundBillAttribution(qint64 billId, const QString& billNo,
                                                QList<RefundAttributionItem> items);
qint64 refundAttributionAmount(const RefundBillAttribution& attribution);

// The stored form {"version": 1, "bill_id", "bill_no", "items": [{..., "name", "order_label"}]}.
nlohmann::ordered_json refundAttributionLocalJson(const RefundBillAttribution& attribution);
// Reads the stored form back through the checks above. PosFormatError "Unsupported refund
// attribution" for another version; any other malformed member fails too.
RefundBillAttribution refundAttributionFromLocalJson(const nlohmann::ordered_json& stored);

// PosFormatError "Invalid local refund command" for any broken rule.
void validateBrowserRefundCommand(const RefundCommand& command);

// Every field but the key alike (attributions compared by their stored form).
bool sameRefundCommand(const RefundCommand& a, const RefundCommand& b);

}  // namespace pos
