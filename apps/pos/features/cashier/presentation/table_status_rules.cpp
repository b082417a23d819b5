/*
 * Turns one dining table into what its card shows: a status line, a set of colours with an icon,
 * and small labels for time, guests and payment. The status text and the tone come from two
 * separate ladders of checks over the operational state, the trimmed status label and the table's
 * own facts. In both the first match wins, so the order of the checks is the order of priority. A
 * new status therefore needs a place in each ladder, and a new tone also needs a row in the colour
 * table.
 */
#include "apps/pos/features/cashier/presentation/table_status_rules.h"

#include <array>

#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// Compares the whole label exactly, so the caller must trim it first; a label with any extra word
// does not match.
bool labelIs(const QString& trimmedLabel, const char16_t* label) {
  return trimmedLabel == QString::fromUtf16(label);
}

// These strings are keys as well as texts: they are compared with the table's status label, and
// most are also passed on as the Chinese wording. Changing a character, even the spacing around
// the dot, changes which labels are recognised.
const char16_t* const kNeedsHandling = u"需处理";
const char16_t* const kOpenedNoItems = u"已开台 · 暂无菜品";
const char16_t* const kPaidWaitingKitchen = u"已付款 · 等待出品";
const char16_t* const kWaitingKitchen = u"等待出品";
const char16_t* const kServedToClear = u"已出品 · 待清台";
const char16_t* const kSettledMayClear = u"已结账 · 可清台";
const char16_t* const kPaidDining = u"已付款 · 用餐中";
const char16_t* const kDining = u"用餐中";
const char16_t* const kReserved = u"已预订";
const char16_t* const kToClear = u"待清台";

// Either source is enough: the operational state, or one of the two kitchen labels when the state
// says something else.
bool waitsForKitchen(const DiningTable& table, const QString& label) {
  return table.operationalState == QLatin1String("awaiting_output") ||
         labelIs(label, kPaidWaitingKitchen) || labelIs(label, kWaitingKitchen);
}

bool allOrdersPaid(const DiningTable& table) {
  // Without this check the loop would find no unpaid order in an empty list and report the table
  // as paid.
  if (table.orderSummaries.isEmpty()) return false;
  for (const DiningTableOrderSummary& order : table.orderSummaries)
    if (!order.isPaid()) return false;
  return true;
}

// Whole minutes from `from` to `now`, truncated toward zero.
qint64 wholeMinutes(const QDateTime& from, const QDateTime& now) {
  // Both times go to UTC before subtracting. 90 seconds gives 1 minute, and a start 30 seconds in
  // the future gives 0.
  const qint64 ms = from.toUTC().msecsTo(now.toUTC());
  return ms / 60000;
}

}  // namespace

// The payment and acceptance states come first, so they hide a label that says otherwise. Labels
// mostly decide when the state matches none of the steps above them.
QString tableStatusText(const QString& lang, const DiningTable& table) {
  const QString& state = table.operationalState;
  const QString label = posTrim(table.statusLabel);
  if (state == QLatin1String("waiting_acceptance"))
    return cashierText(lang, u"Awaiting acceptance", u"Pendiente de aceptar", u"等待接单");
  if (state == QLatin1String("waiting_payment"))
    return cashierText(lang, u"Awaiting payment", u"Pendiente de pago", u"等待付款");
  if (state == QLatin1String("partially_paid"))
    return cashierText(lang, u"Partially paid", u"Pago parcial", u"部分结账");
  if (table.hasUnresolvedTableRecords() || labelIs(label, kNeedsHandling))
    return cashierText(lang, u"Needs review", u"Revisar", u"需处理");
  if (table.isEmptyOpenSession() || labelIs(label, kOpenedNoItems))
    return cashierText(lang, u"Opened · no items", u"Abierta · sin platos", kOpenedNoItems);
  if (waitsForKitchen(table, label)) {
    // The orders decide between the two kitchen texts, not the label: with one of two orders
    // unpaid the text is "Waiting kitchen", even if the label says paid.
    if (allOrdersPaid(table))
      return cashierText(lang, u"Paid · waiting kitchen", u"Pagado · cocina pendiente",
                         kPaidWaitingKitchen);
    return cashierText(lang, u"Waiting kitchen", u"Cocina pendiente", kWaitingKitchen);
  }
  if (state == QLatin1String("ready_to_close") || labelIs(label, kServedToClear))
    return cashierText(lang, u"Ready · clear table", u"Listo · limpiar mesa", kServedToClear);
  if (labelIs(label, kSettledMayClear))
    return cashierText(lang, u"Paid · can clear", u"Pagado · puede limpiar", kSettledMayClear);
  if (labelIs(label, kPaidDining))
    return cashierText(lang, u"Paid · dining", u"Pagado · en mesa", kPaidDining);
  // Stands after the more exact labels, so an occupied table labelled as paid and dining keeps
  // that text, and before the reserved label, which an occupied table therefore does not show.
  if (table.occupied || labelIs(label, kDining))
    return cashierText(lang, u"In use", u"Ocupada", kDining);
  if (labelIs(label, kReserved)) return cashierText(lang, u"Reserved", u"Reservada", kReserved);
  if (labelIs(label, kToClear))
    return cashierText(lang, u"Needs clearing", u"Por limpiar", kToClear);
  // An unoccupied table whose state and label match nothing above ends here, so an unknown status
  // reads as available.
  return cashierText(lang, u"Available", u"Libre", u"空闲");
}

TableStatusVisual tableStatusVisualOf(TableStatusTone tone) {
  // Plain numbers and literals let the whole table be a compile-time constant; QColor and QString
  // objects are made just for the chosen row.
  struct Row {
    QRgb accent, tint, border, strong;
    const char* icon;
  };
  static constexpr std::array<Row, 11> rows{{
      {0xDC2626, 0xFFF7ED, 0xF97316, 0x991B1B, "notifications_active"},
      {0x2563EB, 0xEFF6FF, 0x60A5FA, 0x1D4ED8, "payments"},
      {0xD97706, 0xFFF8E8, 0xF2B94B, 0x92400E, "account_balance_wallet"},
      {0xD97706, 0xFFF7E6, 0xFBBF24, 0x92400E, "warning_amber"},
      {0x475569, 0xF8FAFC, 0xCBD5E1, 0x334155, "event_seat"},
      {0x7C3AED, 0xF5F3FF, 0xC4B5FD, 0x5B21B6, "soup_kitchen"},
      {0x2563EB, 0xEFF6FF, 0x93C5FD, 0x1D4ED8, "task_alt"},
      {0xD92D20, 0xFFF1F0, 0xF97066, 0x912018, "restaurant"},
      {0xD97706, 0xFFF7E6, 0xFBBF24, 0x92400E, "event_available"},
      {0x64748B, 0xF8FAFC, 0xCBD5E1, 0x334155, "cleaning_services"},
      {0x16A34A, 0xECFDF3, 0x86EFAC, 0x166534, "check_circle"},
  }};
  // The tone's enum value is the row index and is not range checked, so the rows must stay in the
  // order of TableStatusTone, one for each tone.
  const Row& row = rows[static_cast<std::size_t>(tone)];
  return {tone,
          QColor::fromRgb(row.accent),
          QColor::fromRgb(row.tint),
          QColor::fromRgb(row.border),
          QColor::fromRgb(row.strong),
          QString::fromLatin1(row.icon)};
}

// Coarser than the text: "can clear" and "ready to clear" share one tone, as do "dining" and "paid
// and dining".
TableStatusVisual tableStatusVisual(const DiningTable& table) {
  const QString& state = table.operationalState;
  const QString label = posTrim(table.statusLabel);
  TableStatusTone tone = TableStatusTone::available;
  if (state == QLatin1String("waiting_acceptance"))
    tone = TableStatusTone::awaitingAcceptance;
  else if (table.isWaitingPayment())
    tone = TableStatusTone::awaitingPayment;
  else if (state == QLatin1String("partially_paid"))
    tone = TableStatusTone::partiallyPaid;
  else if (table.hasUnresolvedTableRecords() || labelIs(label, kNeedsHandling))
    tone = TableStatusTone::needsReview;
  else if (table.isEmptyOpenSession() || labelIs(label, kOpenedNoItems))
    tone = TableStatusTone::openedNoItems;
  else if (waitsForKitchen(table, label))
    tone = TableStatusTone::waitingKitchen;
  else if (state == QLatin1String("ready_to_close") || labelIs(label, kServedToClear) ||
           labelIs(label, kSettledMayClear))
    tone = TableStatusTone::readyToClear;
  else if (table.occupied || labelIs(label, kDining) || labelIs(label, kPaidDining))
    tone = TableStatusTone::inUse;
  else if (labelIs(label, kReserved))
    tone = TableStatusTone::reserved;
  else if (labelIs(label, kToClear))
    tone = TableStatusTone::needsClearing;
  return tableStatusVisualOf(tone);
}

// A state outside these three, such as ready_to_close or an empty one, hides the amount.
bool tableStateShowsDue(const QString& operationalState) {
  return operationalState == QLatin1String("in_service") ||
         operationalState == QLatin1String("partially_paid") ||
         operationalState == QLatin1String("waiting_payment");
}

// 45 minutes gives "45 min", 120 gives "2 h" and 125 gives "2 h 5 min". A start in the future
// falls under the first check and reads as just opened.
QString formatTableDuration(const QString& lang, const QDateTime& openedAt, const QDateTime& now) {
  const qint64 m = wholeMinutes(openedAt, now);
  if (m < 1) return cashierText(lang, u"Just opened", u"Recién abierta", u"刚开台");
  const qint64 h = m / 60;
  const QString minutes = cashierText(lang, u" min", u" min", u"分");
  if (h < 1) return QString::number(m) + minutes;
  if (m % 60 == 0) return QString::number(h) + cashierText(lang, u" h", u" h", u"小时");
  return QString::number(h) + cashierText(lang, u" h ", u" h ", u"小时") + QString::number(m % 60) +
         minutes;
}

// Carries its own leading separator so it can be appended directly: 7 minutes gives " · 7 min". A
// missing or invalid time, or a wait under one minute, adds nothing.
QString pendingAgeSuffix(const QString& lang, const std::optional<QDateTime>& oldestPending,
                         const QDateTime& now) {
  if (!oldestPending || !oldestPending->isValid()) return {};
  const qint64 m = wholeMinutes(*oldestPending, now);
  if (m <= 0) return {};
  return QStringLiteral(" · ") + QString::number(m) + cashierText(lang, u" min", u" min", u"分钟");
}

QString guestCapacityLabel(const QString& lang, const DiningTable& table) {
  // With neither seats nor guests known there is no label. Three guests at a table without a
  // capacity give "3/- guests".
  if (table.capacity < 1 && table.guestCount < 1) return {};
  const QString capacity =
      table.capacity < 1 ? QStringLiteral("-") : QString::number(table.capacity);
  return QString::number(table.guestCount) + u'/' + capacity +
         cashierText(lang, u" guests", u" personas", u" 人");
}

bool tableOverCapacity(const DiningTable& table) {
  // A capacity below 1 counts as unknown and is not exceeded. Four guests at four seats are within
  // it, five are over.
  return table.capacity >= 1 && table.guestCount > table.capacity;
}

QString paymentStatusLabel(const QString& lang, const QString& paymentStatus) {
  if (paymentStatus == QLatin1String("paid")) return cashierText(lang, u"Paid", u"Pagado", u"已付");
  if (paymentStatus == QLatin1String("partial") || paymentStatus == QLatin1String("partially_paid"))
    return cashierText(lang, u"Partially paid", u"Pago parcial", u"部分付款");
  if (paymentStatus == QLatin1String("refunded"))
    return cashierText(lang, u"Refunded", u"Reembolsado", u"已退款");
  if (paymentStatus == QLatin1String("partially_refunded"))
    return cashierText(lang, u"Partially refunded", u"Reembolso parcial", u"部分退款");
  // An empty or unknown status also reads as unpaid.
  return cashierText(lang, u"Unpaid", u"Pendiente de pago", u"未付");
}

}  // namespace pos
