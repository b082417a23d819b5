// The notice list's rules: a new notice replaces older notices of the same matter, a matter
// staff dismissed comes back hidden, the newest 50 are kept, and events, actions and the
// service's answers mark notices resolved. Every operation returns a new list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"

namespace pos {

inline constexpr int kPosRealtimeMaxAcknowledgedKeys = 100;

// The preference key of a realtime value, per restaurant and terminal when both are known.
QString posRealtimeScopedKey(const QString& base, qint64 restaurantId, qint64 terminalId);
inline constexpr char kPosRealtimeLastEventIdKey[] = "pos.realtime.last_event_id";
inline constexpr char kPosRealtimeAcknowledgedKeysKey[] = "pos.realtime.acknowledged_notice_keys";

// The matter a notice stands for, as remembered when staff dismiss it.
QString posNoticeAcknowledgementKey(const PosRealtimeNotice& notice);
// A JSON array of texts, each trimmed, blanks dropped, at most 100, duplicates removed in
// order; anything else gives no keys.
QStringList posDecodeAcknowledgedNoticeKeys(const std::optional<QString>& text);
QString posEncodeAcknowledgedNoticeKeys(const QStringList& keys);
// The key moved to the newest place; the oldest dropped beyond 100.
QStringList posRememberNoticeKey(QStringList keys, const QString& key);

struct PosNoticePush {
  QList<PosRealtimeNotice> notices;
  bool announce = false;  // new and not dismissed before
};
PosNoticePush posPushNotice(const QList<PosRealtimeNotice>& notices,
                            const PosRealtimeNotice& notice, bool acknowledged);

// Every order notice of the order becomes hidden and resolved.
QList<PosRealtimeNotice> posResolveOrderNotices(const QList<PosRealtimeNotice>& notices,
                                                qint64 orderId);
// Unresolved notices of that order's batch become hidden and resolved; none when none changed
// or the batch number is empty.
std::optional<QList<PosRealtimeNotice>> posResolveItemBatchNotices(
    const QList<PosRealtimeNotice>& notices, qint64 orderId, const QString& batchNo);
QList<PosRealtimeNotice> posResolveWaiterCallNotices(const QList<PosRealtimeNotice>& notices,
                                                     qint64 waiterCallId);
QList<PosRealtimeNotice> posWithOrderConfirmationPrint(const QList<PosRealtimeNotice>& notices,
                                                       qint64 orderId,
                                                       const OrderConfirmationPrintSummary& print);

struct PosTransferResolution {
  QList<PosRealtimeNotice> notices;
  qint64 orderId = 0;  // of the transfer; 0 when none is known
};
// The request's notices become hidden and resolved and the order notices it suppressed are
// released. An order id below 1 is taken from the request's first notice that has one.
PosTransferResolution posResolveTransferNotices(const QList<PosRealtimeNotice>& notices,
                                                qint64 requestId, qint64 orderId);

QList<PosRealtimeNotice> posWithoutEvent(const QList<PosRealtimeNotice>& notices, qint64 eventId);
// Hidden from the popup, kept in the list; every notice when `eventId` is none.
QList<PosRealtimeNotice> posSnoozed(const QList<PosRealtimeNotice>& notices,
                                    std::optional<qint64> eventId);

}  // namespace pos
