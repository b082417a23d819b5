// Strict reads of single values of fiscal JSON: an integer is a JSON integer, never a real, a
// boolean or a text, and a member is read only where it stands.
#pragma once

#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace pos {

// The value of a JSON integer that fits in 64 signed bits; nothing for anything else (the
// reader keeps integers above 2^63 - 1 unsigned, and those are refused here, never wrapped).
std::optional<qint64> fiscalStrictInteger(const nlohmann::ordered_json& value);

// Whether the value is a JSON integer from `min` to `max`.
bool isFiscalIntegerWithin(const nlohmann::ordered_json& value, qint64 min, qint64 max);

// The member of an object, or null when the value is not an object or has no such member.
nlohmann::ordered_json fiscalMemberOrNull(const nlohmann::ordered_json& object,
                                          std::string_view key);

// The same without a copy: a null that lives as long as the program where there is no member.
const nlohmann::ordered_json& fiscalMemberRefOrNull(const nlohmann::ordered_json& object,
                                                    std::string_view key);

// Whether an object has the member and it is exactly this text.
bool isFiscalTextMember(const nlohmann::ordered_json& object, std::string_view key,
                        std::string_view text);

}  // namespace pos
