// How an order item's quantity reads on screen, for the order lists and the batch reviews alike.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// The item's "quantity" as text, whatever its JSON type, trimmed; "1" when absent or empty.
QString posItemQuantityText(const nlohmann::ordered_json& item);

}  // namespace pos
