/*
 * Builds the text of a refund's wait, either the fixed sentence alone or the same sentence
 * followed by the refund that blocks it, whose parts are also kept for callers.
 */
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"

#include <algorithm>

namespace pos {
namespace {

const char* const kRefundDependenciesPendingText =
    "Original refund dependencies are not accepted yet";

QString blockedRefundText(const OriginalCashRefundBlocker& blocker) {
  // The three texts go into one `arg` call, so a "%1" inside a payment number is not itself
  // replaced.
  return QString::fromLatin1(kRefundDependenciesPendingText) +
         QStringLiteral(
             ": the refund of payment %1 by employee %2, recorded %3 ago, has no final "
             "receipt")
             .arg(blocker.paymentNo, blocker.staffNo, originalCashRefundWaitAge(blocker.ageMillis));
}

}  // namespace

OriginalCashRefundDependenciesPending::OriginalCashRefundDependenciesPending()
    : POSOriginalDependencyPending(Kind::OriginalCashRefundDependenciesPending,
                                   QString::fromLatin1(kRefundDependenciesPendingText)) {}

OriginalCashRefundDependenciesPending::OriginalCashRefundDependenciesPending(
    const OriginalCashRefundBlocker& blocker)
    : POSOriginalDependencyPending(Kind::OriginalCashRefundDependenciesPending,
                                   blockedRefundText(blocker)),
      blocker_(blocker) {}

// Each unit is a whole division of the one before: 7500000 ms gives 125 minutes, 2 hours and 0
// days, so "2 h 5 min". From one day on the minutes are dropped.
QString originalCashRefundWaitAge(qint64 millis) {
  const qint64 minutes = std::max<qint64>(millis, 0) / 60000;
  const qint64 hours = minutes / 60;
  const qint64 days = hours / 24;
  if (days > 0) return QStringLiteral("%1 d %2 h").arg(days).arg(hours % 24);
  if (hours > 0) return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60);
  return QStringLiteral("%1 min").arg(minutes);
}

}  // namespace pos
