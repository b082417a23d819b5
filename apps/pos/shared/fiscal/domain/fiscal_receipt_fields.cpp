/*
 * Looks at decoded JSON one field at a time and answers a mismatch with false or an empty
 * optional, so a caller can choose its own error. The text checks go through fiscalTextField, so
 * an absent or non-text field fails before its content is examined. readCanonicalFiscalObject
 * takes a whole text instead: it decodes it, writes the canonical form again and compares the two.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Equal counts plus the presence of each listed key rule out extra members, as long as the list
// repeats no key: for keys a and b, the object {a, c} has the right count but fails on b.
bool hasExactFiscalKeys(const nlohmann::ordered_json& value, std::span<const char* const> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

bool hasExactFiscalKeys(const nlohmann::ordered_json& value,
                        std::span<const std::string_view> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

std::optional<QString> fiscalTextField(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return fiscalText(found->get_ref<const std::string&>());
}

bool fiscalTextFieldIs(const nlohmann::ordered_json& object, const char* key,
                       bool (*check)(const QString&)) {
  const std::optional<QString> text = fiscalTextField(object, key);
  return text && check(*text);
}

bool fiscalTextFieldSized(const nlohmann::ordered_json& object, const char* key,
                          qsizetype minLength, qsizetype maxLength) {
  const std::optional<QString> text = fiscalTextField(object, key);
  return text && text->size() >= minLength && text->size() <= maxLength;
}

std::optional<qint64> fiscalIntegerField(const nlohmann::ordered_json& object, const char* key,
                                         qint64 min, qint64 max) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed range is out of every range here.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(max < 0 ? 0 : max)) {
    // A negative max is compared as 0, since casting it to unsigned would make it a huge limit; an
    // unsigned 0 then passes here and fails the signed test below.
    return std::nullopt;
  }
  // The conversion cannot wrap, because an unsigned value this large has already been refused.
  const auto number = found->get<std::int64_t>();
  if (number < min || number > max) return std::nullopt;
  return number;
}

bool readCanonicalFiscalObject(std::string_view utf8, qint64 maxBytes,
                               nlohmann::ordered_json& object) {
  // Longer than the budget, it cannot be its own canonical form: no need to read it.
  if (static_cast<qint64>(utf8.size()) > maxBytes) return false;
  try {
    object = readFiscalJson(utf8);
    // `object` is already overwritten when this comparison fails, so its content counts only after
    // a true answer.
    return object.is_object() && fiscalCanonicalJsonUtf8(object, maxBytes) == utf8;
  } catch (const PosError&) {
    return false;
  }
}

}  // namespace pos
