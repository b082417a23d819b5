// Field readers shared by the strict decoders of the service's fiscal receipts. Each answers
// whether a field holds what the decoder needs; the decoder raises its own error.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace pos {

// 2^53 - 1: the largest sequence, amount or count a fiscal value carries.
inline constexpr qint64 kFiscalMaxSafeInteger = 9007199254740991;

// An object with exactly these keys, no more and no fewer.
bool hasExactFiscalKeys(const nlohmann::ordered_json& value, std::span<const char* const> keys);
bool hasExactFiscalKeys(const nlohmann::ordered_json& value,
                        std::span<const std::string_view> keys);

// The text of a string field; nothing for an absent field or one of another kind.
std::optional<QString> fiscalTextField(const nlohmann::ordered_json& object, const char* key);

// Whether the field is a string that passes `check` (one of the fiscal pattern checks).
bool fiscalTextFieldIs(const nlohmann::ordered_json& object, const char* key,
                       bool (*check)(const QString&));

// Whether the field is a string of `minLength` to `maxLength` UTF-16 code units.
bool fiscalTextFieldSized(const nlohmann::ordered_json& object, const char* key,
                          qsizetype minLength, qsizetype maxLength);

// The value of a JSON integer field within [min, max]; nothing for a real number (2.0 too), a
// text or a value outside.
std::optional<qint64> fiscalIntegerField(const nlohmann::ordered_json& object, const char* key,
                                         qint64 min, qint64 max);

// Whether a kept text is still its own canonical form: it decodes to an object (into `object`)
// whose canonical text within `maxBytes` is the text byte for byte. A text that is not JSON,
// holds a real number or exceeds the budget is not.
bool readCanonicalFiscalObject(std::string_view utf8, qint64 maxBytes,
                               nlohmann::ordered_json& object);

}  // namespace pos
