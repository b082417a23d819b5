// Payment methods, payments, receipts and payment previews as checkout sees them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace pos {

enum class CheckoutPaymentVisual { card, cash, onlineCard, qr, wallet };

struct CheckoutPaymentMethod {
  qint64 id = 0;
  QString code;
  QString name;
  QString provider;  // "manual" for methods settled at the counter
  bool online = false;
  // The service offers the tips money contract; never for a method read back from the journal.
  bool tippingAvailable = false;

  bool isCash() const;
  bool supportsTipCollection() const;
  CheckoutPaymentVisual visual() const;
};

// One payment of an order as seen for refunds.
struct CheckoutPaymentFact {
  qint64 id = 0;
  QString paymentNo;
  QString provider;
  QString methodName;
  QString status;  // lower case
  qint64 amountMinor = 0;
  qint64 refundedAmountMinor = 0;
  qint64 reservedRefundAmountMinor = 0;
  qint64 tipAmountMinor = 0;
  qint64 tipReservedRefundMinor = 0;
  QString currency;
  bool hasComponents = false;
  qint64 refundAttributionBillId = 0;
  QString refundAttributionContract;

  qint64 refundableAmountMinor() const;
  qint64 tipRefundableMinor() const;
  qint64 mealRefundableMinor() const;
  bool canRefund() const;
};

// The service's record of one payment transaction; empty texts and zeros stand for absent.
struct CheckoutPaymentReceipt {
  qint64 id = 0;
  QString status;  // case kept
  qint64 amountMinor = 0;
  qint64 receivedAmountMinor = 0;
  qint64 changeDueMinor = 0;
  QString paymentNo;
  QString provider;
  QString qrPayload;
  QString expiresAt;
  qint64 paymentMethodId = 0;
  QString currency;
  qint64 mealAmountMinor = 0;
  qint64 tipAmountMinor = 0;
  qint64 refundedMinor = 0;

  bool isConfirmed() const;
  bool isPending() const;
  bool matchesCollection(qint64 amountMinor, const QString& currency, qint64 paymentMethodId) const;
};

// The service's priced preview of a payment with a tip; exactly one of bill and order.
struct CheckoutPaymentPreview {
  qint64 billId = 0;
  qint64 orderId = 0;
  std::optional<qint64> settlementBillPayerId;
  qint64 paymentMethodId = 0;
  qint64 mealAmountMinor = 0;
  qint64 tipAmountMinor = 0;
  qint64 amountMinor = 0;
  QString currency;
  bool tipAvailable = false;

  bool matchesTarget(qint64 billId, const QString& currency, qint64 mealAmountMinor,
                     const CheckoutPaymentMethod& method, qint64 order = 0,
                     std::optional<qint64> payer = std::nullopt) const;
  bool sameMoney(const CheckoutPaymentPreview& other) const;
};

}  // namespace pos
