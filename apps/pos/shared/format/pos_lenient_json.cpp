/*
 * Reads single JSON values without throwing on an unexpected type: what does not fit gives nothing
 * or an empty map. Numbers beyond 64 bits saturate, but the same digits sent as text give nothing.
 */
#include "apps/pos/shared/format/pos_lenient_json.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

std::optional<QString> posLenientText(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = posTrim(fromUtf8String(value.get<std::string>()));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<qint64> posLenientInt(const ordered_json& value) {
  if (value.is_number_integer()) {
    // An unsigned value can exceed the signed range: 9223372036854775808 becomes
    // 9223372036854775807 instead of turning negative.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > std::uint64_t(std::numeric_limits<qint64>::max())
                 ? std::numeric_limits<qint64>::max()
                 : qint64(u);
    }
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN fails both range comparisons below and would reach the conversion, which is undefined
    // for it.
    if (std::isnan(d)) return std::nullopt;
    // Clamp before converting: an out-of-range conversion is undefined.
    if (d >= 9.2233720368547748e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547748e18) return std::numeric_limits<qint64>::min();
    // Truncation goes toward zero: 2.7 gives 2 and -2.7 gives -2.
    return qint64(std::trunc(d));
  }
  if (value.is_string()) {
    bool ok = false;
    // Only a whole decimal integer parses, so "12" gives 12 while "12.0" and an empty text give
    // nothing.
    const qint64 parsed = posTrim(fromUtf8String(value.get<std::string>())).toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

QHash<QString, QString> posTextTranslations(const ordered_json& object, const std::string& key) {
  QHash<QString, QString> translations;
  if (!object.is_object()) return translations;
  // For the key "name" this looks up "name_translations"; entries there that are not texts are
  // skipped and the rest kept.
  const auto found = object.find(key + "_translations");
  if (found == object.end() || !found->is_object()) return translations;
  for (auto it = found->begin(); it != found->end(); ++it)
    if (it.value().is_string())
      translations.insert(QString::fromStdString(it.key()),
                          fromUtf8String(it.value().get<std::string>()));
  return translations;
}

}  // namespace pos
