// The cashier's ticket as settlement shows it, in plain values the cashier fills in: the bill of
// the demonstration session's quick settlement, and the member, benefits, language and currency
// the settlement dialog shows beside the service's bill.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pos {

struct SettlementTicketLine {
  QString name;
  qint64 quantity = 1;
  bool isGift = false;
  qint64 dueMinor = 0;
};

struct SettlementTicket {
  QString langCode = QStringLiteral("en");
  QString currency = QStringLiteral("EUR");
  QString tableName;
  QString ticketLabel;  // the loaded order's ticket number, else "new"
  QList<SettlementTicketLine> lines;
  qint64 subtotalMinor = 0;
  qint64 ticketDiscountMinor = 0;
  qint64 billAdjustmentMinor = 0;
  std::optional<QString> billAdjustmentReason;
  qint64 dueMinor = 0;
  qint64 memberId = 0;
  QString memberDisplayLabel;
  qint64 memberPointsBalance = 0;
  qint64 benefitCount = 0;
  QString promotionCode;
  qint64 memberCouponId = 0;
  QString memberCouponDisplayLabel;
};

// The ticket while a settlement dialog is open; `changed` when it may read differently.
class SettlementTicketSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual SettlementTicket ticket() const = 0;

 signals:
  void changed();
};

}  // namespace pos
