/*
 * Looks up members of a JSON object and converts them to text, integer or list, so that callers
 * need no existence checks of their own. The readers share `at`, which answers a missing key with
 * a static null value; text, integer and list turn that null into their default and throw through
 * wrongType on another JSON type, while isText just reports false.
 */
#include "apps/pos/features/orders/domain/order_json_fields.h"

#include <cmath>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos::order_fields {

namespace {

const ordered_json& nullJson() {
  static const ordered_json none;
  return none;
}

const ordered_json& emptyList() {
  static const ordered_json none = ordered_json::array();
  return none;
}

[[noreturn]] void wrongType(const char* key) {
  throw PosFormatError(QStringLiteral("Order field has the wrong type: ") +
                       QString::fromLatin1(key));
}

}  // namespace

// The reference points into `object` or to the static null, so `object` must outlive its use; a
// temporary would leave it dangling.
const ordered_json& at(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullJson();
  const auto found = object.find(key);
  return found == object.end() ? nullJson() : *found;
}

QString text(const ordered_json& object, const char* key, const QString& fallback) {
  const ordered_json& value = at(object, key);
  if (value.is_null()) return fallback;
  if (!value.is_string()) wrongType(key);
  return fromUtf8String(value.get<std::string>());
}

qint64 integer(const ordered_json& object, const char* key, qint64 fallback) {
  const ordered_json& value = at(object, key);
  if (value.is_null()) return fallback;
  // Tested before is_number_integer, which is also true of unsigned values; a number above the
  // qint64 range becomes its maximum instead of wrapping to a negative one.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    return raw > std::uint64_t(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : qint64(raw);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (!value.is_number_float()) wrongType(key);
  // Cuts towards zero: 12.9 gives 12 and -12.9 gives -12.
  const double number = std::trunc(value.get<double>());
  if (std::isnan(number)) return fallback;
  // Clamped before converting: an out-of-range conversion is undefined.
  if (number >= 9.2e18) return std::numeric_limits<qint64>::max();
  if (number <= -9.2e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(number);
}

const ordered_json& list(const ordered_json& object, const char* key) {
  const ordered_json& value = at(object, key);
  if (value.is_null()) return emptyList();
  if (!value.is_array()) wrongType(key);
  return value;
}

bool isText(const ordered_json& object, const char* key, const char* value) {
  const ordered_json& member = at(object, key);
  return member.is_string() && member.get<std::string>() == value;
}

}  // namespace pos::order_fields
