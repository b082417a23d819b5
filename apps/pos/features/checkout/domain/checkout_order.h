// Orders as checkout sees them.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"

namespace pos {

// An order collected as a whole against a fiscal document; read strictly, so every figure
// lies within 0 and the safe limit.
struct CheckoutOrderCollection {
  qint64 orderId = 0;
  qint64 fiscalDocumentId = 0;
  qint64 totalMinor = 0;
  qint64 paidMinor = 0;
  QString currency;
  qint64 prepaymentRefundAppliedMinor = 0;
  qint64 prepaymentRefundRecollectibleMinor = 0;

  qint64 netPaidMinor() const;
  // Not clamped.
  qint64 dueMinor() const;
};

struct CheckoutOrder {
  qint64 id = 0;
  QString orderNo;  // never empty
  QString currency;
  QString paymentStatus;  // case kept
  QString status;         // lower case
  qint64 tableSessionPartyId = 0;
  QString orderType;     // lower case
  QString checkoutMode;  // lower case
  qint64 totalMinor = 0;
  // What its active lines and price lines come to, with the tax when prices exclude it; none
  // when the answer lists no lines.
  std::optional<qint64> pricedMinor;
  std::optional<CheckoutOrderCollection> orderCollection;
  QList<CheckoutPaymentFact> paymentFacts;
  // Open or locked bills, the service's active bill first when it was not among them.
  QList<qint64> activeBillIds;
  // Bills that are not voided, with the same rule for the active bill.
  QList<qint64> billIds;
};

// The short reference shown in notices: the order's number, else the bill's, else empty.
QString checkoutOperationalReference(const CheckoutBill* bill, const CheckoutOrder* order);

// Whether the service's figures add up before anything is charged: the order's lines and
// price lines make its total, and the bill's lines and adjustments make the bill's. Either may
// be absent.
bool checkoutFiguresAgree(const CheckoutOrder* order, const CheckoutBill* bill);

}  // namespace pos
