// Strict field readers shared by the orders page's records: a missing or null key gives the
// default, a value of the wrong JSON type fails the whole reading (PosFormatError).
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace pos::order_fields {

using ordered_json = nlohmann::ordered_json;

// The member, or null when `object` is not an object or has no such key.
const ordered_json& at(const ordered_json& object, const char* key);

// A text member; `fallback` when absent or null.
QString text(const ordered_json& object, const char* key, const QString& fallback = {});
// A number member truncated to an integer; `fallback` when absent or null.
qint64 integer(const ordered_json& object, const char* key, qint64 fallback = 0);
// A list member; empty when absent or null.
const ordered_json& list(const ordered_json& object, const char* key);

// Whether the member is exactly this JSON text.
bool isText(const ordered_json& object, const char* key, const char* value);

}  // namespace pos::order_fields
