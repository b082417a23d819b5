// What checkout hands to and takes from the refunds area: the refund answer, the bill
// attribution of a refund, the refundable items of a bill, and the strict refund readers,
// which the refunds area supplies behind CheckoutRefundMapping.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"

namespace pos {

// The service's answer to a refund, a manual completion or a refund command lookup.
struct CheckoutRefundResult {
  qint64 id = 0;
  QString refundNo;
  QString status;
  qint64 amountMinor = 0;
  bool manualActionRequired = false;
  qint64 paymentTransactionId = 0;
  QString currency;
  std::optional<qint64> mealAmountMinor;
  std::optional<qint64> tipAmountMinor;
  QString refundMethod;
};

// One bill item's share of a refund (in a bill source: what is still refundable).
struct RefundAttributionItem {
  qint64 billItemId = 0;
  qint64 amountMinor = 0;
  QString name;
  QString orderLabel;
};

// The split of a refund's meal part over the items of one bill; the refunds area builds it
// with its checks.
struct RefundBillAttribution {
  qint64 billId = 0;
  QString billNo;
  QList<RefundAttributionItem> items;

  // {"bill_id", "items": [{"bill_item_id", "amount_minor"}, ...]}.
  nlohmann::ordered_json toJson() const;
};

// The refundable items of one bill.
struct RefundBillSource {
  qint64 billId = 0;
  QString billNo;
  QString currency;
  QList<RefundAttributionItem> items;
};

// The strict readers of the refunds area. Each throws a format error with a fixed English
// text for an answer it refuses.
class CheckoutRefundMapping {
 public:
  virtual ~CheckoutRefundMapping() = default;
  // One element of an order's "payment_facts", with the order's currency.
  virtual CheckoutPaymentFact paymentFact(const nlohmann::ordered_json& payment,
                                          const QString& currency) const = 0;
  virtual CheckoutRefundResult refundResult(const nlohmann::ordered_json& refund) const = 0;
  // The bill answer, the bill id and currency asked for, and the order numbers by order id.
  virtual RefundBillSource billSource(const nlohmann::ordered_json& bill, qint64 billId,
                                      const QString& currency,
                                      const QHash<qint64, QString>& orderNumbers) const = 0;
};

}  // namespace pos
