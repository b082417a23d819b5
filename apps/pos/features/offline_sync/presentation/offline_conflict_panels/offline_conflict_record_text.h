// How the conflict detail shows a record the service sent: indented JSON in the service's key
// order, cut at a length this screen can show, and whether the service hid or shortened a part
// of it. The operator must never close a conflict over a record they cannot see whole.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace pos {

class OfflineConflictRecord;

// In UTF-16 code units of the indented text.
inline constexpr qsizetype kRecordDisplayLimit = 6000;
inline constexpr std::string_view kRedactedMarker = "[redacted]";
inline constexpr std::string_view kTruncatedMarker = "[truncated]";

struct FormattedRecord {
  bool cut = false;
  QString text;
};

// The record as indented JSON (two spaces, ": " after keys, "{}" and "[]" for empty
// containers, JSON escapes, non-ASCII kept; an empty record is "{}"): the whole text up to the
// limit; past it the first units (a surrogate pair is never split), a line break and "…".
// Only the first units past the limit are ever written, however large the record.
FormattedRecord formatRecord(const OfflineConflictRecord& record);

// The same test as the cut of formatRecord.
bool recordExceedsDisplayLimit(const OfflineConflictRecord& record);

// True when the value, or any value below it at any depth, is exactly the marker text; keys
// are never looked at and a text that only contains the marker does not count.
bool containsSafetyMarker(const nlohmann::ordered_json& value, std::string_view marker);

}  // namespace pos
