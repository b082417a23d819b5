// The small adapters through which the root lets its areas reach one another without knowing
// each other: the shell's view of the realtime channel, and what the realtime controller asks
// of the cashier, the server print dispatcher and printer health.
#pragma once

#include <QPointer>

#include "apps/pos/features/realtime/application/pos_realtime_neighbours.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

namespace pos {

class CashierController;
class POSPrinterHealthController;
class POSServerPrintDispatcher;
class PosRealtimeController;

// Connected, popups, the number of active notices and the refresh tick, as the bar shows them.
class PosRealtimeShellView : public PosShellRealtime {
  Q_OBJECT
 public:
  explicit PosRealtimeShellView(PosRealtimeController* realtime, QObject* parent = nullptr);
  PosShellRealtimeState state() const override;

 private:
  QPointer<PosRealtimeController> realtime_;
};

// The notices and their actions, as the shell's shelf, side panel and batch review use them.
class PosRealtimeNoticeBridge : public PosShellNotices {
  Q_OBJECT
 public:
  explicit PosRealtimeNoticeBridge(PosRealtimeController* realtime, QObject* parent = nullptr);
  PosRealtimeState state() const override;
  QCoro::Task<> acceptOrder(PosRealtimeNotice notice) override;
  QCoro::Task<> rejectOrder(PosRealtimeNotice notice) override;
  QCoro::Task<> cancelUnpaidOrder(PosRealtimeNotice notice) override;
  QCoro::Task<int> printOrderConfirmation(PosRealtimeNotice notice) override;
  QCoro::Task<int> printPaymentConfirmation(PosRealtimeNotice notice) override;
  QCoro::Task<PosItemBatchReview> loadItemBatchReview(PosRealtimeNotice notice) override;
  QCoro::Task<> acceptItemBatch(PosRealtimeNotice notice) override;
  QCoro::Task<> rejectItemBatch(PosRealtimeNotice notice, QString reason) override;
  QCoro::Task<> resolveWaiterCall(PosRealtimeNotice notice) override;
  void dismiss(qint64 eventId) override;
  void snooze(qint64 eventId) override;
  void snoozeAll() override;

 private:
  // The controller, or a failure as an action without a client would give.
  PosRealtimeController& controller() const;
  QPointer<PosRealtimeController> realtime_;
};

class PosCashierRealtimeBridge : public PosRealtimeCashier {
 public:
  explicit PosCashierRealtimeBridge(CashierController* cashier);
  QString langCode() const override;
  void reloadCatalogBypassingCache() override;
  void refreshTables() override;

 private:
  QPointer<CashierController> cashier_;
};

class PosDispatcherRealtimeBridge : public PosRealtimePrintDispatcher {
 public:
  explicit PosDispatcherRealtimeBridge(POSServerPrintDispatcher* dispatcher);
  QCoro::Task<> recoverPendingJobs(
      PosApiClient client, std::function<QCoro::Task<>()> refreshPrinterConfiguration) override;

 private:
  QPointer<POSServerPrintDispatcher> dispatcher_;
};

class PosHealthRealtimeBridge : public PosRealtimePrinterHealth {
 public:
  explicit PosHealthRealtimeBridge(POSPrinterHealthController* health);
  void refresh() override;

 private:
  QPointer<POSPrinterHealthController> health_;
};

// A refresh of printer health started from a click or a notification: its failure (settings
// that cannot be read) stays in the health state's next reading.
void posRefreshPrinterHealthDetached(QPointer<POSPrinterHealthController> health);

}  // namespace pos
