#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {

QString indentedRecordText(const OfflineConflictRecord& record) {
  if (record.isEmpty()) return QStringLiteral("{}");
  // The records were parsed from the service's JSON, so their texts are valid UTF-8; replace
  // keeps a bad byte from throwing all the same.
  return QString::fromStdString(
      record.json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

FormattedRecord formatRecord(const OfflineConflictRecord& record) {
  QString text = indentedRecordText(record);
  if (text.size() <= kRecordDisplayLimit) return {false, std::move(text)};
  qsizetype end = kRecordDisplayLimit;
  if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
  text.truncate(end);
  text += u'\n';
  text += QChar(0x2026);
  return {true, std::move(text)};
}

bool recordExceedsDisplayLimit(const OfflineConflictRecord& record) {
  return !record.isEmpty() && indentedRecordText(record).size() > kRecordDisplayLimit;
}

bool containsSafetyMarker(const nlohmann::ordered_json& value, std::string_view marker) {
  if (value.is_string()) return value.get_ref<const std::string&>() == marker;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (containsSafetyMarker(member, marker)) return true;
    return false;
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (containsSafetyMarker(element, marker)) return true;
  }
  return false;
}

}  // namespace pos
