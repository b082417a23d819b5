// How the cashier reads the service's JSON: one set of typed readers shared by the catalogue,
// table and order mappings, so a price, a quantity or a flag is read the same way everywhere.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace pos {

class CashierJson {
 public:
  using Json = nlohmann::ordered_json;
  CashierJson() = delete;

  // The member under `key` when `object` is an object and the member is present and not
  // null; nullptr otherwise.
  static const Json* field(const Json& object, std::string_view key);

  // Typed readers: absent or null gives the fallback; a value of another JSON type throws
  // PosFormatError naming the key.
  // Any JSON number, truncated toward zero and clamped to 64 bits.
  static qint64 integer(const Json& object, std::string_view key, qint64 fallback = 0);
  static std::optional<qint64> optionalInteger(const Json& object, std::string_view key);
  static double real(const Json& object, std::string_view key, double fallback = 0);
  // The text as sent (not trimmed).
  static QString text(const Json& object, std::string_view key, const QString& fallback = {});
  static std::optional<QString> optionalText(const Json& object, std::string_view key);
  // The object entries of an array; other entries are skipped.
  static std::vector<const Json*> objects(const Json& object, std::string_view key);
  // An object, or nullptr when absent or null.
  static const Json* object(const Json& object, std::string_view key);
  // An object, or nullptr for anything else; never throws.
  static const Json* objectOrNone(const Json& object, std::string_view key);

  // Literal flags; never throw.
  static bool isTrue(const Json& object, std::string_view key);
  static bool isFalse(const Json& object, std::string_view key);

  // Any value as text: a string as it is, a number or literal in its JSON form, arrays and
  // objects as compact JSON; nothing when absent or null.
  static std::optional<QString> anyText(const Json& object, std::string_view key);

  // A JSON integer (no fraction, no exponent) within ±(2^53 − 1); nothing otherwise.
  static std::optional<qint64> strictInteger(const Json& value);

  // A JSON number as a 64-bit integer: truncated toward zero, clamped to the range.
  static qint64 truncate(const Json& number);
  // A double rounded half away from zero and clamped to 64 bits; NaN gives 0.
  static qint64 roundHalfAway(double value);

  // A plain decimal text: optional sign, digits with an optional point, optional exponent.
  // Refuses "nan", "inf", hex forms, blanks and anything out of the double range.
  static std::optional<double> decimal(const QString& text);

  // The error every typed reader throws for a value of the wrong type.
  [[noreturn]] static void wrongType(std::string_view key);
};

// 64-bit addition that saturates at the bounds.
qint64 saturatingAdd(qint64 a, qint64 b);

}  // namespace pos
