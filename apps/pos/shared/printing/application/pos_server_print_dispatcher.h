// Claims the print jobs the service leases to this terminal, one per request, queues each as
// a local print row and has the print queue print exactly that row at once, then lets the
// sync queue tell the service how it went. Runs after a payment, an item adjustment and a
// realtime recovery, and once more when a deferred job may be retried.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"

namespace pos {

class POSLocalQueueProviders;
class POSPrintAdapter;

// "pos-" and 24 secure random bytes in unpadded base64url: this running instance of the
// terminal towards the service. Never stored, logged or shown.
QString posMakePrintExecutorInstanceId();
// The process's one executor instance id, made on first use.
const QString& posPrintExecutorInstanceId();

inline constexpr const char* kPosIncompletePrintClaimText =
    "Server returned an incomplete print claim.";

struct POSServerPrintDispatchResult {
  int claimedJobs = 0;  // claimed, queued and handed to the print queue
  POSPrintQueueProcessResult printResult;

  bool requiresAttention() const;
};

class POSServerPrintDispatcher : public QObject {
  Q_OBJECT

 public:
  struct Options {
    POSLocalQueueProviders* queues = nullptr;  // required; must outlive the dispatcher
    // The process's print adapter, whose ready printers each claim names; none: no printer
    // is named ready.
    std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter;
    QString executorInstanceId;  // empty: the process's
    PosUtcClock clock;           // none: the wall clock
  };

  explicit POSServerPrintDispatcher(Options options, QObject* parent = nullptr);
  ~POSServerPrintDispatcher() override;

  // Without a client or with an order id below 1: nothing is claimed (a blocked result with
  // zero counts). The order id is not sent: whatever waits for this terminal is claimed.
  QCoro::Task<POSServerPrintDispatchResult> dispatchOrderJobs(std::optional<PosApiClient> client,
                                                              qint64 orderId);
  QCoro::Task<POSServerPrintDispatchResult> dispatchQueuedJobs(PosApiClient client);
  // Awaits the refresh first when given, ignoring its failure.
  QCoro::Task<POSServerPrintDispatchResult> recoverPendingJobs(
      PosApiClient client, std::function<QCoro::Task<void>()> refreshPrinterConfiguration = {});

  // Cancels the deferred recovery.
  void dispose();
  // When the deferred recovery runs, if one is due.
  std::optional<QDateTime> deferredRecoveryDueAt() const { return recoveryDueAt_; }

 private:
  struct Claim;
  QCoro::Task<POSServerPrintDispatchResult> claimAndDispatch(PosApiClient client);
  QCoro::Task<bool> claimPass(PosApiClient client, POSServerPrintDispatchResult* totals);
  QCoro::Task<std::set<qint64>> readyPrinterIds();
  QString claimKey(int index);
  // The process's executor instance unless the options name one.
  const QString& executorInstanceId();
  void scheduleDeferredRecovery(PosApiClient client, std::optional<QDateTime> retryAt);
  QCoro::Task<void> runDeferredRecovery(PosApiClient client);

  Options options_;
  bool active_ = false;
  bool rerun_ = false;
  bool discarded_ = false;  // the inactive remote jobs of an earlier run of the terminal
  qint64 lastClaimMicros_ = 0;
  QPointer<QTimer> recoveryTimer_;
  std::optional<QDateTime> recoveryDueAt_;
};

}  // namespace pos
