/*
 * Reads JSON members through one gate, field(), which folds a non-object, an absent key and null
 * into nullptr. On top of it the typed readers throw through wrongType on a mismatch, while the
 * literal flags and objectOrNone treat a mismatch as nothing. Integer conversions saturate at the
 * 64-bit bounds instead of wrapping. Returned Json pointers point into the caller's document,
 * which must outlive them unchanged.
 */
#include "apps/pos/features/cashier/domain/cashier_json.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// Up to this magnitude every integer is exact in a double.
constexpr qint64 kStrictMax = 9007199254740991;  // 2^53 - 1

// Casting NaN or an out-of-range double to an integer is undefined behaviour, so both are handled
// before the cast. The lower test is strict because -2^63 itself fits.
qint64 clampDouble(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it is out of range.
  if (value >= 9223372036854775808.0) return kMax;
  if (value < -9223372036854775808.0) return kMin;
  return static_cast<qint64>(value);
}

}  // namespace

const CashierJson::Json* CashierJson::field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void CashierJson::wrongType(std::string_view key) {
  throw PosFormatError(QStringLiteral("Unexpected JSON type for \"%1\"")
                           .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
}

// Integers never pass through a double, which would lose digits above 2^53. Unsigned comes first
// because is_number_integer holds for it too: 2^64 - 1 gives the maximum. A float loses its
// fraction, so -2.9 gives -2.
qint64 CashierJson::truncate(const Json& number) {
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    return u > std::uint64_t(kMax) ? kMax : qint64(u);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  return clampDouble(std::trunc(number.get<double>()));
}

qint64 CashierJson::roundHalfAway(double value) { return clampDouble(std::round(value)); }

qint64 CashierJson::integer(const Json& object, std::string_view key, qint64 fallback) {
  return optionalInteger(object, key).value_or(fallback);
}

std::optional<qint64> CashierJson::optionalInteger(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key);
  return truncate(*value);
}

double CashierJson::real(const Json& object, std::string_view key, double fallback) {
  const Json* value = field(object, key);
  if (!value) return fallback;
  if (!value->is_number()) wrongType(key);
  return value->get<double>();
}

// An empty string that was sent counts as present and is returned as it is, not replaced by the
// fallback.
QString CashierJson::text(const Json& object, std::string_view key, const QString& fallback) {
  return optionalText(object, key).value_or(fallback);
}

std::optional<QString> CashierJson::optionalText(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key);
  return QString::fromStdString(value->get_ref<const std::string&>());
}

// An absent or null key gives an empty list, but a present value that is not an array throws. The
// pointers keep the array's order.
std::vector<const CashierJson::Json*> CashierJson::objects(const Json& object,
                                                           std::string_view key) {
  std::vector<const Json*> out;
  const Json* value = field(object, key);
  if (!value) return out;
  if (!value->is_array()) wrongType(key);
  out.reserve(value->size());
  for (const Json& entry : *value) {
    if (entry.is_object()) out.push_back(&entry);
  }
  return out;
}

const CashierJson::Json* CashierJson::object(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (value && !value->is_object()) wrongType(key);
  return value;
}

const CashierJson::Json* CashierJson::objectOrNone(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && value->is_object() ? value : nullptr;
}

// Not the opposite of isFalse: for an absent key, null or the number 1, both return false.
bool CashierJson::isTrue(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool CashierJson::isFalse(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && value->is_boolean() && !value->get<bool>();
}

std::optional<QString> CashierJson::anyText(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (value->is_string()) return QString::fromStdString(value->get_ref<const std::string&>());
  return QString::fromStdString(posCompactJson(*value));
}

std::optional<qint64> CashierJson::strictInteger(const Json& value) {
  // A number written as 12.0 is stored as a float and refused here, while truncate would accept
  // it.
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > std::uint64_t(kStrictMax)) return std::nullopt;
    return qint64(u);
  }
  const auto i = value.get<std::int64_t>();
  if (i > kStrictMax || i < -kStrictMax) return std::nullopt;
  return i;
}

std::optional<double> CashierJson::decimal(const QString& text) {
  // strtod also takes "nan", "inf" and "0x1p3"; only the plain decimal form is a quantity.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
  // "5.", ".5" and "1e3" match; "." and an empty text do not.
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = text.toDouble(&ok);
  // "1e999" has the right form but no finite double value, so it is refused only at this point.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Addition can overflow only when both operands have the same sign, so the sign of `a` alone tells
// which bound was crossed: the maximum plus 1 stays the maximum.
qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? kMax : kMin;
  return sum;
}

}  // namespace pos
