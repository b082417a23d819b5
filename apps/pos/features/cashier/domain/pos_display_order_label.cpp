/*
 * Picks the order label to show by trying the display fields in turn, then the order number, then
 * the caller's fallback. Old-style numeric labels are passed over in the display fields and the
 * fallback, but not in the order number.
 */
#include "apps/pos/features/cashier/domain/pos_display_order_label.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// Older terminals numbered orders "#123"; such a label says nothing to the guest.
bool isLegacyNumericLabel(const QString& text) {
  // The pattern must cover the whole text, so "#45" is legacy while "#45A" is kept.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("#[0-9]+")));
  return pattern.match(text).hasMatch();
}

}  // namespace

QString posDisplayOrderLabel(const nlohmann::ordered_json& order, const QString& fallback) {
  for (const char* key : {"display_number_text", "display_number", "display_no"}) {
    const QString candidate = posTrim(CashierJson::text(order, key));
    if (!candidate.isEmpty() && !isLegacyNumericLabel(candidate)) return candidate;
  }
  const QString orderNo = posTrim(CashierJson::text(order, "order_no"));
  if (!orderNo.isEmpty()) return orderNo;
  const QString safe = posTrim(fallback);
  if (safe.isEmpty() || isLegacyNumericLabel(safe)) return QStringLiteral("订单");
  return safe;
}

}  // namespace pos
