// How a table card describes a table: status text and tone, whether its due amount shows,
// how long it has been open, how long orders have waited and the guests over capacity.
// Pure functions of one table and the current time (UTC); texts in the given language.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/domain/dining_table.h"

namespace pos {

enum class TableStatusTone {
  awaitingAcceptance,
  awaitingPayment,
  partiallyPaid,
  needsReview,
  openedNoItems,
  waitingKitchen,
  readyToClear,
  inUse,
  reserved,
  needsClearing,
  available,
};

struct TableStatusVisual {
  TableStatusTone tone = TableStatusTone::available;
  QColor accent;  // edge strip, chip icon, pulse target
  QColor tint;    // card fill
  QColor border;  // resting border, chip border
  QColor strong;  // chip text, due amount, order line icon
  QString icon;   // Material icon name (outlined)
};

QString tableStatusText(const QString& langCode, const DiningTable& table);
TableStatusVisual tableStatusVisual(const DiningTable& table);
TableStatusVisual tableStatusVisualOf(TableStatusTone tone);
bool tableStateShowsDue(const QString& operationalState);
QString formatTableDuration(const QString& langCode, const QDateTime& openedAt,
                            const QDateTime& now);
QString pendingAgeSuffix(const QString& langCode, const std::optional<QDateTime>& oldestPending,
                         const QDateTime& now);
QString guestCapacityLabel(const QString& langCode, const DiningTable& table);
bool tableOverCapacity(const DiningTable& table);
// The label of an order's payment status in the picker.
QString paymentStatusLabel(const QString& langCode, const QString& paymentStatus);

}  // namespace pos
