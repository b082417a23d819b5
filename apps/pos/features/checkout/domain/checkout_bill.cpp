/*
 * Derives from a bill's stored figures what is still owed, whether it can take money and whether
 * its lines add up. dueMinor builds on netPaidMinor and canContinue on dueMinor, so refunds count
 * the same way in each. Sums run in 128 bits before they are compared or narrowed, so extreme
 * figures cannot wrap.
 */
#include "apps/pos/features/checkout/domain/checkout_bill.h"

#include <limits>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

qint64 saturateBillFigure(__int128 value) {
  if (value > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  if (value < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(value);
}

}  // namespace

qint64 CheckoutBill::netPaidMinor() const {
  return saturateBillFigure(__int128(paidMinor) - prepaymentRefundAppliedMinor -
                            prepaymentRefundRecollectibleMinor);
}

QString CheckoutBillItem::shownName(const QString& langCode) const {
  return posLocalizedName(nameSnapshot, nameTranslations, langCode);
}

qint64 CheckoutBill::dueMinor() const {
  const __int128 due = __int128(totalMinor) - netPaidMinor();
  if (due <= 0 || totalMinor <= 0) return 0;
  // Refunds above what was paid make net paid negative: total 1000, paid 0 and 300 applied gives
  // 1300, cut to 1000.
  return due > totalMinor ? totalMinor : static_cast<qint64>(due);
}

bool CheckoutBill::canContinue() const {
  if (id <= 0 || dueMinor() <= 0) return false;
  if (status == QLatin1String("open") || status == QLatin1String("locked")) return true;
  const qint64 applied = prepaymentRefundAppliedMinor;
  const qint64 recollectible = prepaymentRefundRecollectibleMinor;
  const bool settled = status == QLatin1String("paid") ||
                       status == QLatin1String("partially_refunded") ||
                       status == QLatin1String("refunded");
  // A settled bill reopens only when exactly one refund figure is positive and the paid amount
  // covers it: total and paid 1000 with 300 applied leaves 300 due. Split bills, child bills and
  // bills with payers stay closed.
  return __int128(applied) + recollectible >= 1 && applied >= 0 && recollectible >= 0 &&
         !(applied > 0 && recollectible > 0) &&
         __int128(paidMinor) - applied - recollectible >= 0 && parentBillId == 0 &&
         splitMode == QLatin1String("none") && payers.isEmpty() && settled;
}

bool CheckoutBill::figuresAgree() const {
  if (items.isEmpty()) return true;
  __int128 sum = adjustmentsMinor;
  for (const CheckoutBillItem& item : items) sum += item.amountMinor;
  return sum == totalMinor;
}

}  // namespace pos
