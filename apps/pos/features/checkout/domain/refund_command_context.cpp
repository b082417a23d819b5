/*
 * Derives the scope key once at construction and keeps it beside the ids. The shift stays out of
 * the key, so commands made in different shifts of one terminal share a scope.
 */
#include "apps/pos/features/checkout/domain/refund_command_context.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

RefundCommandContext::RefundCommandContext(const QString& baseUrl, qint64 restaurantId,
                                           qint64 shiftId, qint64 terminalId)
    : scope_(scopeKeyFor(baseUrl, restaurantId, terminalId)),
      restaurantId_(restaurantId),
      terminalId_(terminalId),
      shiftId_(shiftId) {}

QString RefundCommandContext::scopeKeyFor(const QString& baseUrl, qint64 restaurantId,
                                          qint64 terminalId) {
  // White space first, then every trailing slash: "x/ /" keeps its inner space.
  QString cleaned = posTrim(baseUrl);
  while (cleaned.endsWith(QLatin1Char('/'))) cleaned.chop(1);
  // The array fixes the order and separates the parts, so ids 1 and 23 never read like 12 and 3.
  // Changing the order, the types or the trimming would change the key and part stored commands
  // from their scope.
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  parts.push_back(toUtf8String(cleaned));
  parts.push_back(restaurantId);
  parts.push_back(terminalId);
  return checkoutSha256Hex(fromUtf8String(posCompactJson(parts)));
}

}  // namespace pos
