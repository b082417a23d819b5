// The refunds of a settlement bill that the service recorded without item detail, read
// strictly from the bill, and the test that finds a registered attribution in the bill's
// refund history.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/features/refunds/domain/refund_command.h"

namespace pos {

// One refund of the bill whose items are not recorded yet.
struct HistoricalRefundCandidate {
  qint64 id = 0;  // the payment refund
  QString refundNo;
  qint64 paymentId = 0;
  qint64 mealAmountMinor = 0;
  qint64 originalOrderId = 0;  // 0 when the service names none

  friend bool operator==(const HistoricalRefundCandidate&,
                         const HistoricalRefundCandidate&) = default;
};

struct HistoricalRefundReview {
  qint64 billId = 0;
  QString billNo;
  QString currency;
  QString status;  // "ready", "blocked" or "not_needed"
  QList<HistoricalRefundCandidate> candidates;
  // One per bill item: what is still open for attribution, labelled with its order's number.
  QList<RefundAttributionItem> items;
  QHash<qint64, qint64> itemOrders;  // bill item id -> order id

  bool isReady() const { return status == QLatin1String("ready"); }
  bool lists(const HistoricalRefundCandidate& candidate) const;
  // The items a candidate may be spread over: all of them, or only its original order's.
  // PosFormatError "Unverified historical refund selection" for a review not ready or a
  // candidate it does not list.
  RefundBillSource sourceFor(const HistoricalRefundCandidate& candidate) const;
};

// PosFormatError with a fixed English text for every malformed or contradictory bill.
HistoricalRefundReview mapHistoricalRefundReview(const nlohmann::ordered_json& bill, qint64 billId,
                                                 const QString& currency,
                                                 const QHash<qint64, QString>& orderNumbers);

// True only when the bill's history holds exactly the attribution the command registers.
bool matchesHistoricalRefundReceipt(const nlohmann::ordered_json& bill,
                                    const RefundCommand& command);

}  // namespace pos
