/*
 * Turns one ticket line into the JSON object sent for it, with its options and combo selections
 * nested inside. Ids and quantities are always written, while the optional parts get a key only
 * when they hold something.
 */
#include "apps/pos/features/cashier/domain/pos_order_line_payload.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// Starting from an explicit array keeps the result a list even with a single option.
nlohmann::ordered_json payloadOptions(const QList<TicketLineOption>& options) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TicketLineOption& option : options)
    list.push_back({{"spec_option_id", option.specOptionId}, {"quantity", option.quantity}});
  return list;
}

}  // namespace

nlohmann::ordered_json posOrderLinePayload(const TicketLine& line) {
  nlohmann::ordered_json payload = {{"menu_id", line.menuId},
                                    {"category_id", line.categoryId},
                                    {"menu_item_id", line.menuItemId},
                                    {"quantity", line.quantity}};
  // The optional is tested before it is dereferenced; an unset note has no text to look at.
  if (line.note && !line.note->isEmpty()) payload["note"] = toUtf8String(*line.note);
  if (!line.options.isEmpty()) payload["options"] = payloadOptions(line.options);
  if (!line.comboSelections.isEmpty()) {
    nlohmann::ordered_json combos = nlohmann::ordered_json::array();
    for (const TicketComboSelection& combo : line.comboSelections) {
      nlohmann::ordered_json entry = {{"combo_group_id", combo.comboGroupId},
                                      {"combo_option_id", combo.comboOptionId},
                                      {"quantity", combo.quantity}};
      // Options chosen inside a combo stay with their own selection and do not join the line's
      // top-level options.
      if (!combo.options.isEmpty()) entry["options"] = payloadOptions(combo.options);
      // The entry is moved because it is not used again, which spares a copy of its nested
      // options.
      combos.push_back(std::move(entry));
    }
    payload["combo_selections"] = std::move(combos);
  }
  return payload;
}

}  // namespace pos
