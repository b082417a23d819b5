/*
 * Checks how raw realtime JSON becomes a typed event and what each event type sets off. The
 * payload readers are lenient and try several key spellings, while the decoder is strict: an
 * absent or null value gets a default, but a present value of the wrong type is refused with an
 * error that still carries the id and type it could read. The last test maps event types to
 * showing a notice, refreshing, and reloading tables.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_event.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// A fixed time to pass as the current one, so a created_at that fell back to it can be told from
// one that was read.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000);

// The two readers judge each key separately, so one payload can answer them from different keys.
// With "forty" and 7, the integer reader moves on to 7 while the text reader stops at "forty".
// Numbers do not count as text, and booleans count as neither. Text is trimmed and may be signed
// hex: " -0x1F " is -(16 + 15) = -31. When no key fits, the results are 0 and the empty string.
TEST(RealtimePayloadReaders, FirstIntegerAndFirstTextTryTheKeysInOrder) {
  struct Case {
    const char* payload;
    qint64 integer;
    const char* text;
  };
  const Case cases[] = {
      {R"({"order_id":42})", 42, ""},
      {R"({"order_id":"42"})", 42, "42"},
      {R"({"order_id":" -0x1F ","orderId":5})", -31, "-0x1F"},
      {R"({"order_id":"forty","orderId":7})", 7, "forty"},
      {R"({"order_id":true,"orderId":"8"})", 8, "8"},
      {R"({"order_id":12.9})", 12, ""},
      {R"({"order_id":"  ","orderId":"b"})", 0, "b"},
      {R"({"order_id":null})", 0, ""},
      {R"({"other":1})", 0, ""},
      {R"([1,2])", 0, ""},
  };
  for (const Case& c : cases) {
    const auto payload = ordered_json::parse(c.payload);
    EXPECT_EQ(posRealtimeFirstInt(payload, {"order_id", "orderId"}), c.integer) << c.payload;
    EXPECT_EQ(posRealtimeFirstText(payload, {"order_id", "orderId"}), QString::fromUtf8(c.text))
        << c.payload;
  }
}

// A fractional id is cut to 42 and unknown keys such as extra are ignored.
TEST(RealtimeEventDecoding, ReadsTheRecordAndFallsBackWhereAValueIsAbsent) {
  const auto full = posDecodeRealtimeEvent(
      ordered_json::parse(R"({"event_id":42.7,"event_type":"order.created","payload":{"a":1},
        "created_at":"2024-05-01T10:00:00Z","priority":"high","requires_ack":true,"extra":1})"),
      kNow);
  EXPECT_EQ(full.eventId, 42);
  EXPECT_EQ(full.eventType, "order.created");
  EXPECT_EQ(full.payloadObject().value("a", 0), 1);
  EXPECT_EQ(full.createdAt, QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate));
  EXPECT_EQ(full.priority, "high");
  EXPECT_TRUE(full.requiresAck);

  // A payload that is not an object becomes an empty one, so readers can look up keys without
  // checking first. A created_at that is text but no date falls back to the given time; only a
  // value that is not text is an error, as the next test shows.
  const char* sparse[] = {
      R"({})",
      R"({"event_id":null,"event_type":null,"payload":[1],"created_at":null,"priority":null,
          "requires_ack":null})",
      R"({"payload":"text","created_at":"yesterday"})",
  };
  for (const char* text : sparse) {
    const auto event = posDecodeRealtimeEvent(ordered_json::parse(text), kNow);
    EXPECT_EQ(event.eventId, 0) << text;
    EXPECT_EQ(event.eventType, "") << text;
    EXPECT_TRUE(event.payloadObject().is_object() && event.payloadObject().empty()) << text;
    EXPECT_EQ(event.createdAt, kNow) << text;
    EXPECT_EQ(event.priority, "normal") << text;
    EXPECT_FALSE(event.requiresAck) << text;
  }
}

// Nothing is converted here: the id "7" is refused and reported as 0, although the lenient payload
// readers would accept such text. The readable id and type matter because a caller can still tell
// which event was malformed.
TEST(RealtimeEventDecoding, AValueOfTheWrongTypeIsMalformedAndKeepsWhatCouldBeRead) {
  struct Case {
    const char* event;
    qint64 readableId;
    const char* readableType;
  };
  const Case cases[] = {
      {R"({"event_id":"7","event_type":"order.created"})", 0, "order.created"},
      {R"({"event_id":7,"event_type":5})", 7, ""},
      {R"({"event_id":7,"event_type":"x","created_at":12})", 7, "x"},
      {R"({"event_id":7,"event_type":"x","priority":1})", 7, "x"},
      {R"({"event_id":7,"event_type":"x","requires_ack":"true"})", 7, "x"},
      {R"({"event_id":7,"event_type":"order.created","payload":{"table_name":3}})", 7,
       "order.created"},
      {R"({"event_id":7,"event_type":"order.item_batch.submitted","payload":{"order_no":[1]}})", 7,
       "order.item_batch.submitted"},
      {R"({"event_id":7,"event_type":"payment.manual_transfer.proof_submitted",
           "payload":{"display_number_text":{}}})",
       7, "payment.manual_transfer.proof_submitted"},
      {R"({"event_id":7,"event_type":"waiter_call.resolved","payload":{"waiter_call_id":"3"}})", 7,
       "waiter_call.resolved"},
  };
  for (const Case& c : cases) {
    try {
      posDecodeRealtimeEvent(ordered_json::parse(c.event), kNow);
      // Reached only when decoding did not throw. The try block is used instead of EXPECT_THROW
      // because the error's own fields are checked as well.
      ADD_FAILURE() << "accepted " << c.event;
    } catch (const PosRealtimeEventFormatError& e) {
      EXPECT_EQ(e.eventId(), c.readableId) << c.event;
      EXPECT_EQ(e.eventType(), QString::fromUtf8(c.readableType)) << c.event;
    }
  }
  // The payload keys are typed for notice events only.
  EXPECT_NO_THROW(
      posDecodeRealtimeEvent(ordered_json::parse(R"({"event_id":7,"event_type":"order.accepted",
                              "payload":{"table_name":3,"waiter_call_id":"x"}})"),
                             kNow));
}

// Effects are tied to exact type names, not to a prefix: order.unknown has none. In this table a
// type that shows a notice or reloads tables also refreshes, while waiter calls, transfers and
// print tasks refresh without touching the tables.
TEST(RealtimeEventTypes, EachTypeHasItsEffects) {
  struct Case {
    const char* type;
    bool notice, refresh, tables;
  };
  const Case cases[] = {
      {"order.created", true, true, true},
      {"order.kitchen_changed", false, true, true},
      {"order.completed", false, true, true},
      {"order.items_added", true, true, true},
      {"order.item_batch.submitted", true, true, true},
      {"order.item_batch.cancelled", false, true, true},
      {"waiter_call.created", true, true, false},
      {"waiter_call.acked", false, true, false},
      {"payment.manual_transfer.proof_submitted", true, true, false},
      {"payment.manual_transfer.expired", false, true, false},
      {"print.task.created", false, true, false},
      {"catalog.changed", false, false, false},
      {"order.unknown", false, false, false},
  };
  for (const Case& c : cases) {
    const QString type = QString::fromLatin1(c.type);
    EXPECT_EQ(posIsRealtimeNoticeEvent(type), c.notice) << c.type;
    EXPECT_EQ(posRealtimeEventRefreshes(type), c.refresh) << c.type;
    EXPECT_EQ(posRealtimeEventReloadsTables(type), c.tables) << c.type;
  }
}

}  // namespace
}  // namespace pos
