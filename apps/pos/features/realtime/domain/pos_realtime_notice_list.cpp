/*
 * Holds the notice list's operations as functions from one list to the next, with no state between
 * calls. The newest notice stands first: a push puts it at the head and cuts from the tail.
 * Resolving hides and marks a notice but leaves it in the list. A matter is recognised in two
 * ways, by comparing notices directly and by a text key that can be stored.
 */
#include "apps/pos/features/realtime/domain/pos_realtime_notice_list.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_state.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// An id of 0 means absent, so ids are compared only when `b` has one; otherwise any two notices
// without a waiter call would match.
bool sameMatter(const PosRealtimeNotice& a, const PosRealtimeNotice& b) {
  return a.eventId == b.eventId || (b.waiterCallId >= 1 && a.waiterCallId == b.waiterCallId) ||
         (b.manualTransferRequestId >= 1 &&
          a.manualTransferRequestId == b.manualTransferRequestId) ||
         b.isSameBatchAs(a);
}

PosRealtimeNotice hiddenResolved(const PosRealtimeNotice& notice) {
  return notice.withHiddenFromPopup(true).withResolved(true);
}

}  // namespace

QString posRealtimeScopedKey(const QString& base, qint64 restaurantId, qint64 terminalId) {
  // Restaurant 3 and terminal 12 append ".r3.t12"; if either id is 0 or below, the base key is
  // used unscoped.
  if (restaurantId > 0 && terminalId > 0)
    return base + QStringLiteral(".r%1.t%2").arg(restaurantId).arg(terminalId);
  return base;
}

QString posNoticeAcknowledgementKey(const PosRealtimeNotice& n) {
  if (n.manualTransferRequestId > 0)
    return QStringLiteral("manual-transfer:%1").arg(n.manualTransferRequestId);
  if (n.waiterCallId > 0) return QStringLiteral("waiter-call:%1").arg(n.waiterCallId);
  if (!n.batchNo.isEmpty()) return QStringLiteral("item-batch:%1:").arg(n.orderId) + n.batchNo;
  if (n.orderId < 1) return n.eventType + QStringLiteral(":event:%1").arg(n.eventId);
  return n.eventType + QStringLiteral(":order:%1").arg(n.orderId);
}

QStringList posDecodeAcknowledgedNoticeKeys(const std::optional<QString>& text) {
  if (!text || posTrim(*text).isEmpty()) return {};
  const auto decoded = posParseJson(text->toUtf8());
  if (!decoded || !decoded->is_array()) return {};
  QStringList keys;
  for (const ordered_json& element : *decoded) {
    // Counts kept keys, so blanks, duplicates and non-texts do not use up the limit.
    if (keys.size() >= kPosRealtimeMaxAcknowledgedKeys) break;
    if (!element.is_string()) continue;
    const QString key = posTrim(fromUtf8String(element.get<std::string>()));
    if (!key.isEmpty() && !keys.contains(key)) keys.append(key);
  }
  return keys;
}

QString posEncodeAcknowledgedNoticeKeys(const QStringList& keys) {
  ordered_json array = ordered_json::array();
  for (const QString& key : keys) array.push_back(toUtf8String(key));
  return fromUtf8String(posCompactJson(array));
}

QStringList posRememberNoticeKey(QStringList keys, const QString& key) {
  // Removing the key first moves a repeated one to the newest end and keeps it single.
  keys.removeAll(key);
  keys.append(key);
  while (keys.size() > kPosRealtimeMaxAcknowledgedKeys) keys.removeFirst();
  return keys;
}

PosNoticePush posPushNotice(const QList<PosRealtimeNotice>& notices, const PosRealtimeNotice& n,
                            bool acknowledged) {
  // Judged on the list as it came, before anything is replaced. Resolved notices don't count, so a
  // matter that returns after being resolved is announced again.
  bool duplicate = false;
  for (const PosRealtimeNotice& e : notices) {
    if (!e.resolved && sameMatter(e, n)) duplicate = true;
  }
  PosRealtimeNotice c = acknowledged ? n.withHiddenFromPopup(true) : n;
  QList<PosRealtimeNotice> list = notices;
  // While a transfer awaits review, the order notice of the same order is suppressed. Both arrival
  // orders are covered: the transfer marks order notices already listed, and a later order notice
  // looks for a waiting transfer.
  if (n.requiresManualTransferReview() && n.orderId > 0) {
    for (PosRealtimeNotice& e : list) {
      if (e.isOrderNotice() && e.orderId == n.orderId && !e.resolved)
        e = e.withSuppressedByManualTransferRequestId(n.manualTransferRequestId);
    }
  } else if (n.isOrderNotice() && n.orderId > 0) {
    for (const PosRealtimeNotice& e : list) {
      if (!e.requiresManualTransferReview() || e.orderId != n.orderId) continue;
      c = n.withSuppressedByManualTransferRequestId(e.manualTransferRequestId);
      break;
    }
  }
  PosNoticePush push;
  push.notices.append(c);
  for (const PosRealtimeNotice& e : list) {
    // Events 41 and 42, both order.items_added for order 7, differ as matters, yet 42 replaces 41
    // here and is still announced. The check above 0 keeps notices without an order from replacing
    // each other.
    const bool sameOrderKind =
        c.orderId > 0 && e.orderId == c.orderId && e.eventType == c.eventType;
    if (sameMatter(e, c) || sameOrderKind) continue;
    push.notices.append(e);
  }
  while (push.notices.size() > kPosRealtimeMaxNotices) push.notices.removeLast();
  push.announce = !duplicate && !acknowledged;
  return push;
}

QList<PosRealtimeNotice> posResolveOrderNotices(const QList<PosRealtimeNotice>& notices,
                                                qint64 orderId) {
  QList<PosRealtimeNotice> list = notices;
  for (PosRealtimeNotice& n : list) {
    if (n.isOrderNotice() && n.orderId == orderId) n = hiddenResolved(n);
  }
  return list;
}

std::optional<QList<PosRealtimeNotice>> posResolveItemBatchNotices(
    const QList<PosRealtimeNotice>& notices, qint64 orderId, const QString& batchNo) {
  if (batchNo.isEmpty()) return std::nullopt;
  QList<PosRealtimeNotice> list = notices;
  bool changed = false;
  for (PosRealtimeNotice& n : list) {
    // Skipping resolved notices makes a repeated call return none, which tells the caller that
    // nothing changed.
    if (n.resolved || n.batchNo != batchNo || n.orderId != orderId) continue;
    n = hiddenResolved(n);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return list;
}

QList<PosRealtimeNotice> posResolveWaiterCallNotices(const QList<PosRealtimeNotice>& notices,
                                                     qint64 waiterCallId) {
  QList<PosRealtimeNotice> list = notices;
  for (PosRealtimeNotice& n : list) {
    // Needs an id of 1 or more, since 0 is what notices of other kinds hold.
    if (n.waiterCallId == waiterCallId) n = hiddenResolved(n);
  }
  return list;
}

QList<PosRealtimeNotice> posWithOrderConfirmationPrint(const QList<PosRealtimeNotice>& notices,
                                                       qint64 orderId,
                                                       const OrderConfirmationPrintSummary& print) {
  QList<PosRealtimeNotice> list = notices;
  for (PosRealtimeNotice& n : list) {
    // Applies to every kind of notice of the order, not only order notices.
    if (n.orderId == orderId) n = n.withOrderConfirmationPrint(print);
  }
  return list;
}

PosTransferResolution posResolveTransferNotices(const QList<PosRealtimeNotice>& notices,
                                                qint64 requestId, qint64 orderId) {
  PosTransferResolution resolution{notices, orderId};
  // An order id passed in wins; the search runs only without one, and an id below 1 ends as 0 if
  // it finds nothing.
  if (resolution.orderId < 1) {
    resolution.orderId = 0;
    for (const PosRealtimeNotice& n : notices) {
      if (n.manualTransferRequestId == requestId && n.orderId > 0) {
        resolution.orderId = n.orderId;
        break;
      }
    }
  }
  for (PosRealtimeNotice& n : resolution.notices) {
    if (n.manualTransferRequestId == requestId) n = hiddenResolved(n);
    // Clearing the mark lets an order notice still waiting for payment or acceptance become active
    // again.
    if (n.suppressedByManualTransferRequestId == requestId)
      n = n.withSuppressedByManualTransferRequestId(0);
  }
  return resolution;
}

QList<PosRealtimeNotice> posWithoutEvent(const QList<PosRealtimeNotice>& notices, qint64 eventId) {
  QList<PosRealtimeNotice> list;
  for (const PosRealtimeNotice& n : notices) {
    if (n.eventId != eventId) list.append(n);
  }
  return list;
}

QList<PosRealtimeNotice> posSnoozed(const QList<PosRealtimeNotice>& notices,
                                    std::optional<qint64> eventId) {
  QList<PosRealtimeNotice> list = notices;
  for (PosRealtimeNotice& n : list) {
    // Only the popup flag changes, so a snoozed notice still counts as active.
    if (!eventId || n.eventId == *eventId) n = n.withHiddenFromPopup(true);
  }
  return list;
}

}  // namespace pos
