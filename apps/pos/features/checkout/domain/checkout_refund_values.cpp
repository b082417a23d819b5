/*
 * Writes a refund's bill attribution as JSON with only the ids and minor amounts; the bill number,
 * item names and order labels are left out, and no items gives an empty array, not null.
 */
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"

#include <nlohmann/json.hpp>

namespace pos {

nlohmann::ordered_json RefundBillAttribution::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RefundAttributionItem& item : items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["bill_item_id"] = item.billItemId;
    entry["amount_minor"] = item.amountMinor;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bill_id"] = billId;
  out["items"] = std::move(list);
  return out;
}

}  // namespace pos
