// Internal to the fiscal endpoint files of the API client: the checks of journalled JSON bodies
// their endpoints share. Every check runs before anything is sent.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::api_detail {

// A JSON integer (never a real, a boolean or a text) from `min` to 2^53 - 1.
inline bool isFiscalCounterValue(const ordered_json& value, qint64 min = 0) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(kFiscalMaxCounter) &&
           number >= static_cast<std::uint64_t>(min < 0 ? 0 : min);
  }
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  return number >= min && number <= kFiscalMaxCounter;
}

inline QString textOf(const ordered_json& value) {
  return value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
}

// A member that is a text passing `check`.
template <class Check>
bool hasTextMember(const ordered_json& object, const char* name, Check check) {
  if (!object.is_object()) return false;
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && check(textOf(*it));
}

// An object with exactly these keys.
inline bool hasExactKeys(const ordered_json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys)
    if (!object.contains(key)) return false;
  return true;
}

[[noreturn]] inline void refuse(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

}  // namespace pos::api_detail
