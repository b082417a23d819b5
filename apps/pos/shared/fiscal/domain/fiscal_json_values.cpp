#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace pos {

std::optional<qint64> fiscalStrictInteger(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      return std::nullopt;
    return static_cast<qint64>(number);
  }
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

bool isFiscalIntegerWithin(const nlohmann::ordered_json& value, qint64 min, qint64 max) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number >= min && *number <= max;
}

nlohmann::ordered_json fiscalMemberOrNull(const nlohmann::ordered_json& object,
                                          std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nlohmann::ordered_json() : *found;
}

const nlohmann::ordered_json& fiscalMemberRefOrNull(const nlohmann::ordered_json& object,
                                                    std::string_view key) {
  static const nlohmann::ordered_json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

bool isFiscalTextMember(const nlohmann::ordered_json& object, std::string_view key,
                        std::string_view text) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() &&
         found->get_ref<const std::string&>() == text;
}

}  // namespace pos
