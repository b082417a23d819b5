// The durable record of one payment: what is collected, how, and under which key. Its JSON form
// and binding text are a stored format: the binding text is the associated data of the sealed
// request, so its key order and inclusion rules must never change.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"

namespace pos {

enum class CollectionTargetType { order, settlementBill };

struct CollectionCommand {
  QString key;    // idempotency key, 1 to 255 characters
  QString scope;  // command scope key, 64 lower-case hex digits
  qint64 orderId = 0;
  qint64 billId = 0;  // 0 for an order target
  CollectionTargetType targetType = CollectionTargetType::settlementBill;
  qint64 shiftId = 0;
  CheckoutPaymentMethod method;
  qint64 amountMinor = 0;  // meal plus tip
  QString currency;
  std::optional<qint64> settlementBillPayerId;  // never with an order target
  std::optional<qint64> receivedAmountMinor;    // cash received
  qint64 tipAmountMinor = 0;
  QString moneyContract;  // empty or "tips_v1"
  QString sealedRequest;  // the sealed request envelope; empty before sealing

  // The order for an order target, else the bill; "order" or "settlement_bill".
  qint64 allocationId() const;
  QString allocationType() const;
  bool hasValidTarget() const;
  // scope + ":" + order id; the bill's slot is nothing for an order target.
  QString activeOrder() const;
  std::optional<QString> activeBill() const;
  CollectionCommand withSealedRequest(const QString& envelope) const;

  // Whether the service's receipt is this payment: amount, currency, method, tip, meal and,
  // for cash, received amount and change.
  bool matches(const CheckoutPaymentReceipt& receipt) const;
};

nlohmann::ordered_json encodeCollectionCommand(const CollectionCommand& command);
// Compact JSON of the JSON form without the sealed request.
QString collectionCommandBinding(const CollectionCommand& command);
// Equal binding texts, and both or neither sealed.
bool sameCollectionIntent(const CollectionCommand& a, const CollectionCommand& b);
// Throws PosFormatError "Invalid local collection command".
void validateCollectionCommand(const CollectionCommand& command);

}  // namespace pos
