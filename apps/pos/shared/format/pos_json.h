// The one compact JSON encoder and the canonical form, for everything that is
// compared, hashed, sealed, stored or sent as text.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace pos {

// No white space, UTF-8 written raw, `"` `\` and control characters escaped,
// integral doubles with ".0". Throws nlohmann::json::type_error on invalid UTF-8.
std::string posCompactJson(const nlohmann::ordered_json& value);

// Keys sorted by UTF-16 code units at every level; only integers, strings,
// booleans, null, arrays and objects. Returns nothing for a value holding a
// non-integral number.
std::optional<std::string> posCanonicalJson(const nlohmann::ordered_json& value);

// The deepest nesting of arrays and objects a parsed text may have; the top value is level 1.
inline constexpr int kPosJsonMaxDepth = 64;

// Parses a whole text; nothing when it is not JSON or nests deeper than kPosJsonMaxDepth
// (duplicate keys keep the last).
std::optional<nlohmann::ordered_json> posParseJson(const QByteArray& text);

}  // namespace pos
