// Internal to the fiscal endpoint files of the API client: the argument forms their checks
// share. Every check runs before anything is sent.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos::api_detail {

inline constexpr qint64 kFiscalMaxCounter = 9007199254740991;  // 2^53 - 1

// A JSON integer (never a real or a text) from 0 (or `min`) to 2^53 - 1.
inline bool isFiscalCounter(const ordered_json& value, qint64 min = 0) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kFiscalMaxCounter) &&
           (min <= 0 || value.get<std::uint64_t>() >= static_cast<std::uint64_t>(min));
  }
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  return number >= min && number <= kFiscalMaxCounter;
}

inline bool isFiscalCounter(qint64 value, qint64 min = 0) {
  return value >= min && value <= kFiscalMaxCounter;
}

// Not empty, nothing to trim, at most `maxBytes` bytes in UTF-8.
inline bool isDurableFiscalKey(const QString& key, qsizetype maxBytes) {
  return !key.isEmpty() && posTrim(key) == key && key.toUtf8().size() <= maxBytes;
}

// A member that is a text matching `check`.
template <class Check>
bool hasTextMember(const ordered_json& object, const char* name, Check check) {
  if (!object.is_object()) return false;
  const auto it = object.find(name);
  return it != object.end() && it->is_string() &&
         check(QString::fromStdString(it->get<std::string>()));
}

inline QString textOf(const ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// An object with exactly these keys.
inline bool hasExactKeys(const ordered_json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys)
    if (!object.contains(key)) return false;
  return true;
}

// The durable keys of original uploads (120 bytes) and handover commands.
void requireOriginalCashKey(const QString& key);
void requireHandoverKey(const QString& key);

}  // namespace pos::api_detail
