/*
 * Reads the service's JSON into the offline conflict models without failing on missing or mistyped
 * values. Every fromJson() looks a key up with field(), which gives a null value when there is
 * none, and passes it to readInt(), readText(), readDateTime() or a nested reader that turns it
 * into a default. Raw evidence is kept as shared immutable JSON in OfflineConflictRecord. The wire
 * names of the resolutions and the feature's exception are here too.
 */
#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// The result refers into json or to the static null, so it stays valid only as long as json does.
// Anything that is no object reads like an object without the key.
const ordered_json& field(const ordered_json& json, const char* key) {
  static const ordered_json kNull;
  if (!json.is_object()) return kNull;
  const auto it = json.find(key);
  return it == json.end() ? kNull : *it;
}

// A number's integer part, cut toward zero and held within 64 bits; anything else is 0.
qint64 readInt(const ordered_json& value) {
  // is_number_integer() is true for unsigned values as well, so this branch comes first: 2^63 read
  // as signed would turn negative, here it becomes 2^63 - 1.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    return raw > std::uint64_t(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : qint64(raw);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (!value.is_number_float()) return 0;
  // 12.9 gives 12 and -12.9 gives -12. NaN compares false with both limits below, so it has to be
  // caught before them; the infinities end at the limits.
  const double number = std::trunc(value.get<double>());
  if (std::isnan(number)) return 0;
  // 2^63 is exact as a double; converting it or anything beyond is undefined.
  if (number >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return qint64(number);
}

QString readText(const ordered_json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return posTrim(fromUtf8String(value.get<std::string>()));
  // A number or other value is shown as its JSON text, 42 as "42" and true as "true". The replace
  // handler keeps dump() from throwing on invalid UTF-8.
  return posTrim(
      fromUtf8String(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

std::optional<QDateTime> readDateTime(const ordered_json& value) {
  const QString text = readText(value);
  if (text.isEmpty()) return std::nullopt;
  return posParseIso8601(text);
}

qint64 clampInt(qint64 value, qint64 low, qint64 high) { return std::clamp(value, low, high); }

}  // namespace

// json_ points to an object from the start, which lets json() and isEmpty() dereference it without
// a check. Copies of a record share the same constant JSON.
OfflineConflictRecord::OfflineConflictRecord()
    : json_(std::make_shared<const ordered_json>(ordered_json::object())) {}

OfflineConflictRecord OfflineConflictRecord::fromJson(const ordered_json& value) {
  OfflineConflictRecord record;
  if (value.is_object()) record.json_ = std::make_shared<const ordered_json>(value);
  return record;
}

bool OfflineConflictRecord::isEmpty() const { return json_->empty(); }

OfflineConflictSummary OfflineConflictSummary::fromJson(const ordered_json& json) {
  OfflineConflictSummary summary;
  summary.id = readInt(field(json, "id"));
  summary.conflictNo = readText(field(json, "conflict_no"));
  summary.offlineOperationId = readInt(field(json, "offline_operation_id"));
  summary.conflictType = readText(field(json, "conflict_type"));
  summary.severity = readText(field(json, "severity"));
  summary.localAmountMinor = readInt(field(json, "local_amount_minor"));
  summary.serverAmountMinor = readInt(field(json, "server_amount_minor"));
  summary.currency = readText(field(json, "currency")).toUpper();
  summary.resolutionStatus = readText(field(json, "resolution_status"));
  summary.createdAt = readDateTime(field(json, "created_at"));
  // restaurant_id, terminal_id, sync_batch_id (or batch_id), batch_no, resolution_action and
  // updated_at come too; nothing on the terminal uses them.
  return summary;
}

bool OfflineConflictSummary::isOpen() const { return resolutionStatus == QLatin1String("open"); }

// A currency alone is enough: "EUR" with 0 and 0 is a comparison, no currency with 0 and 0 is not.
bool OfflineConflictSummary::hasAmountComparison() const {
  return !currency.isEmpty() || localAmountMinor != 0 || serverAmountMinor != 0;
}

OfflineOperationDetail OfflineOperationDetail::fromJson(const ordered_json& json) {
  OfflineOperationDetail operation;
  operation.id = readInt(field(json, "id"));
  operation.operationType = readText(field(json, "operation_type"));
  operation.validationStatus = readText(field(json, "validation_status"));
  operation.processingStatus = readText(field(json, "processing_status"));
  operation.processingError = readText(field(json, "processing_error"));
  operation.occurredAt = readDateTime(field(json, "occurred_at"));
  operation.payloadSummary = OfflineConflictRecord::fromJson(field(json, "payload_summary"));
  return operation;
}

OfflineConflictDetail OfflineConflictDetail::fromJson(const ordered_json& json) {
  OfflineConflictDetail detail;
  detail.summary = OfflineConflictSummary::fromJson(json);
  // The temporary record lives until the end of this statement, so the reference from json() holds
  // while the operation is read from it.
  detail.operation = OfflineOperationDetail::fromJson(
      OfflineConflictRecord::fromJson(field(json, "operation")).json());
  detail.localSnapshot = OfflineConflictRecord::fromJson(field(json, "local_snapshot"));
  detail.serverSnapshot = OfflineConflictRecord::fromJson(field(json, "server_snapshot"));
  return detail;
}

OfflineConflictPage OfflineConflictPage::fromJson(const ordered_json& json) {
  OfflineConflictPage page;
  const ordered_json& items = field(json, "items");
  if (items.is_array()) {
    for (const ordered_json& item : items) {
      if (!item.is_object()) continue;
      OfflineConflictSummary summary = OfflineConflictSummary::fromJson(item);
      // An entry without a positive id is dropped: ids 7, 0 and a missing one leave only 7. The
      // total below is the service's own number and is not reduced for dropped entries.
      if (summary.id > 0) page.items.append(std::move(summary));
    }
  }
  page.total = readInt(field(json, "total"));
  // A missing page reads as 0 and becomes 1; a page_size of 500 becomes 100.
  page.page = clampInt(readInt(field(json, "page")), 1, kOfflineConflictMaxPage);
  page.pageSize = clampInt(readInt(field(json, "page_size")), 1, kOfflineConflictMaxPageSize);
  return page;
}

QString offlineConflictWireValue(OfflineConflictResolutionAction action) {
  switch (action) {
    case OfflineConflictResolutionAction::markResolved:
      return QStringLiteral("mark_resolved");
    case OfflineConflictResolutionAction::ignore:
      return QStringLiteral("ignore");
    case OfflineConflictResolutionAction::rejectOperation:
      return QStringLiteral("reject_operation");
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new action has no case.
  return {};
}

// what_ is built from the member message_, as the parameter has been moved from by then. This
// relies on message_ being declared before what_, since members are initialised in declaration
// order.
OfflineConflictFailure::OfflineConflictFailure(std::optional<QString> sessionScope, QString message,
                                               QString code, bool unauthorized, bool retryable)
    : sessionScope_(std::move(sessionScope)),
      message_(std::move(message)),
      code_(std::move(code)),
      unauthorized_(unauthorized),
      retryable_(retryable),
      what_(message_.toUtf8()) {}

bool OfflineConflictFailure::permissionDenied() const {
  return code_ == QLatin1String("PERMISSION_DENIED") || code_ == QLatin1String("FORBIDDEN");
}

}  // namespace pos
