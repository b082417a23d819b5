/*
 * Strict building blocks for reading JSON: a value of the wrong kind, out of range or missing
 * comes back as an empty optional instead of being converted. The keyed readers go through
 * checkoutMember, so a non-object and a missing key end the same way and the caller cannot tell
 * them apart.
 */
#include "apps/pos/features/checkout/domain/checkout_json.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

namespace pos {

const nlohmann::ordered_json* checkoutMember(const nlohmann::ordered_json& object,
                                             std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer leads into the caller's object and holds only while that object lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> checkoutStrictInteger(const nlohmann::ordered_json& value, qint64 lo,
                                            qint64 hi) {
  // Unsigned values are taken first because is_number_integer is true for them too, and reading
  // 18446744073709551615 as signed would give -1 and could pass a range check.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      return std::nullopt;
    const auto signedNumber = static_cast<qint64>(number);
    if (signedNumber < lo || signedNumber > hi) return std::nullopt;
    return signedNumber;
  }
  // A real number stops here even when it is whole, such as 5.0.
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < lo || number > hi) return std::nullopt;
  return number;
}

std::optional<qint64> checkoutStrictInteger(const nlohmann::ordered_json& object,
                                            std::string_view key, qint64 lo, qint64 hi) {
  const auto* value = checkoutMember(object, key);
  return value ? checkoutStrictInteger(*value, lo, hi) : std::nullopt;
}

std::optional<QString> checkoutStrictText(const nlohmann::ordered_json& object,
                                          std::string_view key) {
  const auto* value = checkoutMember(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

bool isCheckoutCurrencyCode(const QString& text) {
  if (text.size() != 3) return false;
  for (QChar c : text)
    if (c.unicode() < 'A' || c.unicode() > 'Z') return false;
  return true;
}

// Upper-case digits are refused, which fits the lower-case output of checkoutSha256Hex; digests
// can then be compared as plain text.
bool isCheckoutHexDigest(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

QString checkoutSha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace pos
