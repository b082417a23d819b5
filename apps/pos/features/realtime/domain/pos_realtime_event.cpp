/*
 * Decodes one realtime event from JSON, reads single values out of loosely typed objects, and
 * sorts event types into groups by what they call for. The decoder is strict about the fields it
 * checks and throws PosRealtimeEventFormatError, while the single-value readers answer a missing
 * key with 0 or an empty text. The groups are plain lists of exact type names, and the decoder
 * uses one of them to choose which payload fields to check. Nothing here keeps state between
 * calls.
 */
#include "apps/pos/features/realtime/domain/pos_realtime_event.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_integer_text.h"
#include "apps/pos/shared/format/pos_lenient_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// Absent keys and explicit nulls look the same to callers. The reference points into the object
// passed in, so it must not outlive it.
const ordered_json& valueAt(const ordered_json& object, const char* key) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// A number written as text counts as 0 here; posRealtimeFirstInt() is the reader that accepts
// both.
qint64 truncated(const ordered_json& value) {
  return value.is_number() ? posLenientInt(value).value_or(0) : 0;
}

// The get call throws on anything but a string, so callers test is_string() first.
QString textOf(const ordered_json& value) { return fromUtf8String(value.get<std::string>()); }

const ordered_json& emptyPayload() {
  static const ordered_json empty = ordered_json::object();
  return empty;
}

// Absent and null pass; any other value must be of the kind asked for.
enum class Kind { number, text, boolean };
bool holds(const ordered_json& value, Kind kind) {
  if (value.is_null()) return true;
  switch (kind) {
    case Kind::number:
      return value.is_number();
    case Kind::text:
      return value.is_string();
    case Kind::boolean:
      return value.is_boolean();
  }
  return false;
}

bool isOneOf(const QString& type, std::initializer_list<const char*> types) {
  for (const char* candidate : types) {
    if (type == QLatin1String(candidate)) return true;
  }
  return false;
}

}  // namespace

// Gives an empty object when the event has no payload, so readers need no null check.
const ordered_json& PosRealtimeEvent::payloadObject() const {
  return payload ? *payload : emptyPayload();
}

// Checks nothing but the id, so it also gives an id for an event that posDecodeRealtimeEvent()
// refuses over another field; 0 when the id is missing or no number.
qint64 posRealtimeEventIdOf(const ordered_json& event) {
  return truncated(valueAt(event, "event_id"));
}

PosRealtimeEvent posDecodeRealtimeEvent(const ordered_json& event, const QDateTime& now) {
  const ordered_json& id = valueAt(event, "event_id");
  const ordered_json& type = valueAt(event, "event_type");
  // Id and type are read before the first refusal so that the error can carry them. With event_id
  // 12 and a numeric event_type, the error holds 12 and an empty type; with a malformed id it
  // holds 0.
  const qint64 eventId = holds(id, Kind::number) ? truncated(id) : 0;
  const QString eventType = type.is_string() ? textOf(type) : QString();
  const auto refuse = [&](const char* key) {
    throw PosRealtimeEventFormatError(
        eventId, eventType,
        QStringLiteral("Realtime event has a malformed \"%1\"").arg(QLatin1String(key)));
  };
  if (!holds(id, Kind::number)) refuse("event_id");
  if (!holds(type, Kind::text)) refuse("event_type");
  const ordered_json& created = valueAt(event, "created_at");
  const ordered_json& priority = valueAt(event, "priority");
  const ordered_json& ack = valueAt(event, "requires_ack");
  if (!holds(created, Kind::text)) refuse("created_at");
  if (!holds(priority, Kind::text)) refuse("priority");
  if (!holds(ack, Kind::boolean)) refuse("requires_ack");

  const ordered_json& payload = valueAt(event, "payload");
  // A payload that is no object is not refused but replaced by an empty one, whose absent fields
  // then pass the checks below.
  const ordered_json& object = payload.is_object() ? payload : emptyPayload();
  // These texts are checked for notice events only; another event with a numeric "order_no" still
  // decodes.
  if (posIsRealtimeNoticeEvent(eventType)) {
    for (const char* key : {"table_name", "display_number_text", "order_no"}) {
      if (!holds(valueAt(object, key), Kind::text)) refuse(key);
    }
  }
  if (eventType == QLatin1String(realtime_event::kWaiterCallCreated) ||
      eventType == QLatin1String(realtime_event::kWaiterCallResolved)) {
    if (!holds(valueAt(object, "waiter_call_id"), Kind::number)) refuse("waiter_call_id");
  }

  PosRealtimeEvent decoded;
  decoded.eventId = eventId;
  decoded.eventType = eventType;
  // A copy, so the decoded event stays valid after the JSON it came from is gone.
  decoded.payload = std::make_shared<const ordered_json>(object);
  std::optional<QDateTime> createdAt;
  if (created.is_string()) createdAt = posParseIso8601(textOf(created));
  // A missing or unreadable time falls back to the caller's now and does not refuse the event.
  decoded.createdAt = createdAt.value_or(now);
  if (priority.is_string()) decoded.priority = textOf(priority);
  decoded.requiresAck = ack.is_boolean() && ack.get<bool>();
  return decoded;
}

// The first key with a readable integer wins: a null "id" and an "order_item_id" of "42" give 42.
// A plain 0 is an answer too and ends the search, so callers cannot tell it from nothing found.
qint64 posRealtimeFirstInt(const ordered_json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const ordered_json& value = valueAt(object, key);
    if (value.is_number()) {
      if (const auto number = posLenientInt(value)) return *number;
    }
    if (value.is_string()) {
      if (const auto parsed = posParseIntegerText(textOf(value))) return *parsed;
    }
  }
  return 0;
}

// The order of the keys is their rank: a later one is read only when posLenientText() gives
// nothing for those before it.
QString posRealtimeFirstText(const ordered_json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const auto text = posLenientText(valueAt(object, key))) return *text;
  }
  return {};
}

qint64 posRealtimeNumber(const ordered_json& object, const char* key) {
  return truncated(valueAt(object, key));
}

// Adding a type here also subjects its payload to the text checks in posDecodeRealtimeEvent().
bool posIsRealtimeNoticeEvent(const QString& eventType) {
  using namespace realtime_event;
  return isOneOf(eventType, {kOrderCreated, kOrderItemsAdded, kItemBatchSubmitted,
                             kWaiterCallCreated, kTransferProofSubmitted});
}

bool posRealtimeEventReloadsTables(const QString& eventType) {
  return isOneOf(eventType,
                 {"order.created", "order.kitchen_changed", "order.accepted", "order.rejected",
                  "order.cancelled", "order.completed", "order.items_added", "order.items_adjusted",
                  "order.item_batch.submitted", "order.item_batch.accepted",
                  "order.item_batch.rejected", "order.item_batch.cancelled"});
}

// Includes the table events by calling their function, so a type added there refreshes as well
// without being repeated here.
bool posRealtimeEventRefreshes(const QString& eventType) {
  return posRealtimeEventReloadsTables(eventType) ||
         isOneOf(eventType,
                 {"waiter_call.created", "waiter_call.acked", "waiter_call.resolved",
                  "payment.manual_transfer.proof_submitted", "payment.manual_transfer.reviewing",
                  "payment.manual_transfer.confirmed", "payment.manual_transfer.rejected",
                  "payment.manual_transfer.cancelled", "payment.manual_transfer.expired",
                  "print.task.created"});
}

// Being accepted counts as an end here, just like rejection, cancellation and completion; changes
// to the items do not.
bool posRealtimeEventEndsOrder(const QString& eventType) {
  return isOneOf(eventType,
                 {"order.accepted", "order.rejected", "order.cancelled", "order.completed"});
}

// "order.items_added" decides a batch as well, although its name lacks the item_batch part;
// "order.item_batch.submitted" leaves it open.
bool posRealtimeEventDecidesBatch(const QString& eventType) {
  return isOneOf(eventType, {"order.items_added", "order.item_batch.accepted",
                             "order.item_batch.rejected", "order.item_batch.cancelled"});
}

// A submitted proof or a transfer under review is not listed, so the transfer stays open through
// those steps.
bool posRealtimeEventEndsTransfer(const QString& eventType) {
  return isOneOf(eventType,
                 {"payment.manual_transfer.confirmed", "payment.manual_transfer.rejected",
                  "payment.manual_transfer.cancelled", "payment.manual_transfer.expired"});
}

}  // namespace pos
