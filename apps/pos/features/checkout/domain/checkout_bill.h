// Settlement bills as checkout sees them. Money is in integer minor units of the bill's
// currency.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace pos {

// The largest integer the service's JSON carries exactly (2^53 - 1).
inline constexpr qint64 kCheckoutSafeInteger = 9007199254740991;

struct CheckoutBillItem {
  qint64 id = 0;
  QString nameSnapshot;
  // The dish's name in the languages the service has it in, by language key.
  QHash<QString, QString> nameTranslations;
  double quantity = 0;  // as sent
  qint64 amountMinor = 0;
  qint64 quantityMilli = 0;  // the quantity in thousandths
  qint64 orderedByParticipantId = 0;
  qint64 orderedByGuestIdentityId = 0;
  QString orderedByActorType;
  QString orderedByName;
  QString participantStatus;
  qint64 orderId = 0;

  // The dish's name in the cashier's language, else the name the bill was made with.
  QString shownName(const QString& langCode) const;
};

struct CheckoutBillPayer {
  qint64 id = 0;
  QString payerLabel;
  qint64 payerAmountMinor = 0;
  qint64 paymentTransactionId = 0;
};

struct CheckoutBill {
  qint64 id = 0;
  QString billNo;
  QString currency;
  QString status;     // lower case
  QString splitMode;  // lower case; "none" for an unsplit bill
  qint64 totalMinor = 0;
  qint64 paidMinor = 0;
  QList<CheckoutBillItem> items;
  QList<CheckoutBillPayer> payers;
  qint64 parentBillId = 0;
  bool hasAdjustments = false;
  // What its adjustments change on it, reductions negative (saturating).
  qint64 adjustmentsMinor = 0;
  qint64 prepaymentRefundAppliedMinor = 0;
  qint64 prepaymentRefundRecollectibleMinor = 0;

  // Paid less the prepayment refunds (saturating).
  qint64 netPaidMinor() const;
  // Total less net paid, within 0 and the total (0 for a negative total).
  qint64 dueMinor() const;
  // Whether the bill can still take money, also a settled bill reopened by a prepayment refund.
  bool canContinue() const;
  // Whether its lines and adjustments make its total; a bill that lists no lines has nothing
  // to disagree with.
  bool figuresAgree() const;
};

// The root bill of a split and its children, as sent.
struct CheckoutSplitFamily {
  qint64 rootBillId = 0;
  QList<CheckoutBill> bills;
};

}  // namespace pos
