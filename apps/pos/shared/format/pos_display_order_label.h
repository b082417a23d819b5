// The label an order is shown by.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// The first of "display_number_text", "display_number" and "display_no" that is not blank
// and not a bare legacy number ("#" and ASCII digits); else "order_no"; else the trimmed
// fallback unless it is blank or a bare legacy number; else "订单". Never empty. Throws
// PosFormatError when one of those keys holds something other than a text.
QString posDisplayOrderLabel(const nlohmann::ordered_json& order, const QString& fallback = {});

}  // namespace pos
