// The queue's objects for one provider scope (the application's root in
// practice), each made on first read: the repository, the summary, the two
// processors and the print adapter's status with its watchable provider. The processors have no
// timer: the server print dispatcher and the realtime controller run them.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

class POSLocalDatabase;

// The process's one database on pos_local_queue.sqlite in the application-support
// folder. The file opens at the first statement; the database closes when the
// application object goes.
std::shared_ptr<POSLocalDatabase> posLocalDatabaseProvider();

// The client of the authenticated session, or none.
using PosApiClientSource = std::function<std::shared_ptr<const PosApiClient>()>;

// The queue counts screens watch. They are counted again at the first read
// after an invalidation; a run of either processor invalidates them.
class POSLocalQueueSummaryProvider : public QObject {
  Q_OBJECT

 public:
  explicit POSLocalQueueSummaryProvider(POSLocalQueueRepository& repository,
                                        QObject* parent = nullptr);

  QCoro::Task<POSLocalQueueSummary> read();
  void invalidate();

 signals:
  // Watchers read again.
  void invalidated();

 private:
  POSLocalQueueRepository& repository_;
  std::optional<POSLocalQueueSummary> value_;
  quint64 generation_ = 0;
};

// The print adapter's status screens watch. It is checked again at the first read after an
// invalidation, which a save or take-over of a printer in the settings makes.
class POSPrintAdapterStatusProvider : public QObject {
  Q_OBJECT

 public:
  explicit POSPrintAdapterStatusProvider(std::function<QCoro::Task<POSPrintAdapterStatus>()> check,
                                         QObject* parent = nullptr);

  // Fails as the check fails.
  QCoro::Task<POSPrintAdapterStatus> read();
  void invalidate();

 signals:
  // Watchers read again.
  void invalidated();

 private:
  std::function<QCoro::Task<POSPrintAdapterStatus>()> check_;
  std::optional<POSPrintAdapterStatus> value_;
  quint64 generation_ = 0;
};

class POSLocalQueueProviders {
 public:
  struct Options {
    std::shared_ptr<POSLocalDatabase> database;  // none: posLocalDatabaseProvider()
    // The printing subsystem's adapter, read once at the first use.
    std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter;
    PosApiClientSource client;  // none: never a client
    PosUtcClock clock;          // none: the wall clock
  };

  explicit POSLocalQueueProviders(Options options);
  ~POSLocalQueueProviders();

  POSLocalQueueRepository& repository();
  POSLocalQueueSummaryProvider& summary();
  // Throws PosStateError when no print adapter is given.
  POSPrintQueueProcessor& printQueueProcessor();
  POSLocalSyncQueueProcessor& syncQueueProcessor();
  QCoro::Task<POSPrintAdapterStatus> printAdapterStatus();
  // `printAdapterStatus` as screens watch it.
  POSPrintAdapterStatusProvider& printAdapterStatusProvider();

  // `sendWithClient` bound to a client: the sender of `processDueSyncActions`.
  POSLocalSyncSender syncSender(PosApiClient client);

  // The entry points with the session's current client. Without a client a
  // leased print job fails as the print queue says, and the sync queue claims
  // nothing (every send would fail and spend a try).
  QCoro::Task<POSPrintQueueProcessResult> processDuePrintJobs(QStringList dedupeKeys, int limit);
  QCoro::Task<POSLocalSyncQueueProcessResult> processDueSyncActions(int limit);

 private:
  POSPrintAdapter& printAdapter();
  std::optional<PosApiClient> currentClient() const;

  Options options_;
  std::unique_ptr<SqlPOSLocalQueueRepository> repository_;
  std::unique_ptr<POSLocalQueueSummaryProvider> summary_;
  std::unique_ptr<POSPrintAdapterStatusProvider> adapterStatus_;
  std::shared_ptr<POSPrintAdapter> adapter_;
  std::unique_ptr<POSPrintQueueProcessor> printQueue_;
  std::unique_ptr<POSLocalSyncQueueProcessor> syncQueue_;
};

}  // namespace pos
