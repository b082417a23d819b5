// The realtime event as it arrives on the web socket and in replay pages, the readers used on
// its payload, and the vocabulary of event types with what each one causes.
#pragma once

#include <QDateTime>
#include <QString>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// An event that breaks the typing of its record; what could be read of it is kept for the log
// and for recording its id.
class PosRealtimeEventFormatError : public PosFormatError {
 public:
  PosRealtimeEventFormatError(qint64 eventId, QString eventType, const QString& message)
      : PosFormatError(message), eventId_(eventId), eventType_(std::move(eventType)) {}
  // 0 when the id itself could not be read.
  qint64 eventId() const { return eventId_; }
  const QString& eventType() const { return eventType_; }
  QString typeName() const override { return QStringLiteral("PosRealtimeEventFormatError"); }

 private:
  qint64 eventId_;
  QString eventType_;
};

struct PosRealtimeEvent {
  qint64 eventId = 0;
  QString eventType;
  std::shared_ptr<const nlohmann::ordered_json> payload;  // always an object
  QDateTime createdAt;
  QString priority = QStringLiteral("normal");
  bool requiresAck = false;

  const nlohmann::ordered_json& payloadObject() const;
};

// The id as the handler checks it before anything else: a number's integer part, 0 when
// absent, null or of another type.
qint64 posRealtimeEventIdOf(const nlohmann::ordered_json& event);

// Reads one event object. `now` stands in for a missing or unreadable "created_at". Throws
// PosRealtimeEventFormatError for a value of the wrong JSON type under a key the event or
// (for a notice event) its payload must type.
PosRealtimeEvent posDecodeRealtimeEvent(const nlohmann::ordered_json& event, const QDateTime& now);

// The first of the keys that gives an integer: a number's integer part, or a text that
// parses as an integer (sign, blanks, "0x"); 0 when none does.
qint64 posRealtimeFirstInt(const nlohmann::ordered_json& object,
                           std::initializer_list<const char*> keys);
// The first of the keys holding a text with a non-blank character, trimmed; "" otherwise.
QString posRealtimeFirstText(const nlohmann::ordered_json& object,
                             std::initializer_list<const char*> keys);
// A number truncated, 0 for anything else.
qint64 posRealtimeNumber(const nlohmann::ordered_json& object, const char* key);

namespace realtime_event {
inline constexpr char kOrderCreated[] = "order.created";
inline constexpr char kOrderItemsAdded[] = "order.items_added";
inline constexpr char kItemBatchSubmitted[] = "order.item_batch.submitted";
inline constexpr char kWaiterCallCreated[] = "waiter_call.created";
inline constexpr char kWaiterCallResolved[] = "waiter_call.resolved";
inline constexpr char kTransferProofSubmitted[] = "payment.manual_transfer.proof_submitted";
inline constexpr char kPrintTaskCreated[] = "print.task.created";
inline constexpr char kCatalogChanged[] = "catalog.changed";
}  // namespace realtime_event

// The five event types that make notices.
bool posIsRealtimeNoticeEvent(const QString& eventType);
// Types whose handling raises `refreshTick`; of those, the ones that also reload tables.
bool posRealtimeEventRefreshes(const QString& eventType);
bool posRealtimeEventReloadsTables(const QString& eventType);
// "order.accepted", "order.rejected", "order.cancelled", "order.completed".
bool posRealtimeEventEndsOrder(const QString& eventType);
// "order.items_added" and the three batch decisions.
bool posRealtimeEventDecidesBatch(const QString& eventType);
// The four outcomes of a manual transfer.
bool posRealtimeEventEndsTransfer(const QString& eventType);

}  // namespace pos
