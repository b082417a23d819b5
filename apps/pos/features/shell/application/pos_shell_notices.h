// The realtime notices as the shell's shelf, side panel and batch review act on them: the
// controller's state (notices, popups, the orders with an action under way) and its notice
// operations. The actions fail as the realtime controller's do (RealtimeActionFailure, or a
// plain error without a client).
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "apps/pos/features/realtime/domain/pos_item_batch_review.h"
#include "apps/pos/features/realtime/domain/pos_realtime_state.h"

namespace pos {

class PosShellNotices : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual PosRealtimeState state() const = 0;

  virtual QCoro::Task<> acceptOrder(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<> rejectOrder(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<> cancelUnpaidOrder(PosRealtimeNotice notice) = 0;
  // The number of print jobs the service queued.
  virtual QCoro::Task<int> printOrderConfirmation(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<int> printPaymentConfirmation(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<PosItemBatchReview> loadItemBatchReview(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<> acceptItemBatch(PosRealtimeNotice notice) = 0;
  virtual QCoro::Task<> rejectItemBatch(PosRealtimeNotice notice, QString reason) = 0;
  virtual QCoro::Task<> resolveWaiterCall(PosRealtimeNotice notice) = 0;
  virtual void dismiss(qint64 eventId) = 0;
  virtual void snooze(qint64 eventId) = 0;
  virtual void snoozeAll() = 0;

 signals:
  void changed();
};

}  // namespace pos
