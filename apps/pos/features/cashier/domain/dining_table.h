// The restaurant's dining tables as the cashier sees them: who sits there, which orders are
// open and what the table grid shows.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

struct DiningTableOrderSummary {
  qint64 id = 0;
  QString label;
  QString paymentStatus = QStringLiteral("unpaid");
  bool kdsRequired = false;
  bool kdsPending = false;
  QString acceptanceMode;
  std::optional<QDateTime> submittedAt;
  qint64 totalMinor = 0;
  QString currency;

  bool isPaid() const;
  bool isPartiallyPaid() const;
  bool hasPendingKDS() const;
  bool hasCompletedKDS() const;
};

struct DiningTableBillingSummary {
  qint64 totalMinor = 0;  // never negative, nor the two below
  qint64 paidMinor = 0;
  qint64 dueMinor = 0;
  QString currency;
};

struct DiningTable {
  QString key;  // "t" + table id
  QString areaName;
  QString name;
  // A fixed code ("空台", "需处理", "已付款 · 等待出品", ...); the table screens compare it.
  QString statusLabel;
  qint64 guestCount = 0;
  qint64 capacity = 0;
  qint64 areaId = 0;
  qint64 tableId = 0;
  qint64 sessionId = 0;
  std::optional<QDateTime> openedAt;
  qint64 openOrderCount = 0;
  qint64 openBillCount = 0;
  QString operationalState;
  qint64 pendingAcceptanceCount = 0;
  std::optional<QDateTime> oldestPendingAt;
  QList<DiningTableOrderSummary> orderSummaries;  // most urgent first
  std::optional<DiningTableBillingSummary> billingSummary;
  bool occupied = false;

  bool hasActiveOrderSummaries() const;
  bool isEmptyOpenSession() const;
  bool hasUnresolvedTableRecords() const;
  bool canStartNewTicket() const;
  bool isWaitingPayment() const;
  bool isWaitingAcceptance() const;
};

// The tables of a tables answer, in answer order. `currency` is the one an order or billing
// summary without its own takes. Throws PosFormatError when a read key holds a value of
// another JSON type.
QList<DiningTable> buildTablesFromApi(const nlohmann::ordered_json& response,
                                      const QString& currency);

}  // namespace pos
