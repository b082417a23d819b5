// What a cash refund's upload waits for while the service has not accepted it yet. Carried in
// journal order, a refund waits for every earlier one of the scope; that wait names the earlier
// refund, so the supervisor knows whom to ask.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {

// The earliest refund of the scope still without its final receipt.
struct OriginalCashRefundBlocker {
  QString paymentNo;     // the payment it refunds
  QString staffNo;       // the employee who made it
  qint64 ageMillis = 0;  // since it was recorded; never negative

  friend bool operator==(const OriginalCashRefundBlocker&,
                         const OriginalCashRefundBlocker&) = default;
};

// Of kind OriginalCashRefundDependenciesPending, so the sync queue retries it as every such wait.
class OriginalCashRefundDependenciesPending : public POSOriginalDependencyPending {
 public:
  // "Original refund dependencies are not accepted yet".
  OriginalCashRefundDependenciesPending();
  // The same text followed by the blocking refund, for example ": the refund of payment P-1 by
  // employee S001, recorded 2 h 5 min ago, has no final receipt".
  explicit OriginalCashRefundDependenciesPending(const OriginalCashRefundBlocker& blocker);

  const std::optional<OriginalCashRefundBlocker>& blocker() const { return blocker_; }

 private:
  std::optional<OriginalCashRefundBlocker> blocker_;
};

// An age in its two largest whole units, floored: "0 min", "59 min", "2 h 5 min", "3 d 4 h".
// A negative age reads as 0.
QString originalCashRefundWaitAge(qint64 millis);

}  // namespace pos
