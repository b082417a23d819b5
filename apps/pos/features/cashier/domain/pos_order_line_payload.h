// The JSON of one draft line as orders, appends and previews send it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pos {

struct TicketLine;

// `menu_id`, `category_id`, `menu_item_id`, `quantity`, then `note` when not empty, `options`
// and `combo_selections` when there are any.
nlohmann::ordered_json posOrderLinePayload(const TicketLine& line);

}  // namespace pos
