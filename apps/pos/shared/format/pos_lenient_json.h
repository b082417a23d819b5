// Lenient readers of single JSON values, for stored values and answers that may carry a
// number as text or the other way round.
#pragma once

#include <QHash>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// A JSON text, trimmed; nothing for another type or a blank text.
std::optional<QString> posLenientText(const nlohmann::ordered_json& value);

// An integer as it is, another number truncated (saturating), or a text that parses as an
// integer after trimming; nothing otherwise.
std::optional<qint64> posLenientInt(const nlohmann::ordered_json& value);

// The texts of `object`'s "<key>_translations" object, by language key ("en", "zh"...), the way
// the service names a menu entry in every language it has; anything else gives none.
QHash<QString, QString> posTextTranslations(const nlohmann::ordered_json& object,
                                            const std::string& key);

}  // namespace pos
