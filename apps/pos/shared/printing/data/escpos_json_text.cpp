/*
 * Strings come out without JSON quotes, numbers and booleans in their compact JSON form, and null,
 * lists and objects as empty text.
 */
#include "apps/pos/shared/printing/data/escpos_json_text.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"

namespace pos {

QString escposJsonText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  if (value.is_number() || value.is_boolean()) return QString::fromStdString(posCompactJson(value));
  return {};
}

}  // namespace pos
