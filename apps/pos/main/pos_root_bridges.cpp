/*
 * Forwards calls between the realtime controller and the shell, cashier, print dispatcher and
 * printer health. Each adapter holds its target by QPointer and checks it before use, because the
 * target may be destroyed first. What a missing target means depends on the call: readings give a
 * default, fire-and-forget calls do nothing, and awaited actions fail with PosStateError.
 * Refreshes that nobody awaits go through one helper that swallows their exceptions.
 */
#include "apps/pos/main/pos_root_bridges.h"

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

namespace pos {

namespace {

// Work nobody awaits: nothing may leave it.
QCoro::Task<> runDetached(QCoro::Task<> task) {
  try {
    // The task is a parameter and so lives in this coroutine's frame until the work has ended.
    co_await task;
  } catch (...) {
  }
}

// Takes the QPointer by value, since the coroutine can outlive the bridge that started it.
QCoro::Task<> loadCatalogFresh(QPointer<CashierController> cashier) {
  if (!cashier) co_return;
  auto loading = cashier->catalogRefresh().loadCatalog(true);
  co_await loading;
}

QCoro::Task<> refreshCashierTables(QPointer<CashierController> cashier) {
  if (!cashier) co_return;
  auto refreshing = cashier->catalogRefresh().refreshTables();
  co_await refreshing;
}

QCoro::Task<> refreshHealth(QPointer<POSPrinterHealthController> health) {
  if (!health) co_return;
  auto refreshing = health->refresh();
  co_await refreshing;
}

}  // namespace

PosRealtimeShellView::PosRealtimeShellView(PosRealtimeController* realtime, QObject* parent)
    : PosShellRealtime(parent), realtime_(realtime) {
  // Relays the controller's signal as the view's own; without a controller the view stays silent
  // and state() gives defaults.
  if (realtime)
    connect(realtime, &PosRealtimeController::changed, this, &PosShellRealtime::changed);
}

PosShellRealtimeState PosRealtimeShellView::state() const {
  PosShellRealtimeState out;
  if (!realtime_) return out;
  const PosRealtimeState& state = realtime_->state();
  out.connected = state.connected;
  out.popupEnabled = state.popupEnabled;
  out.refreshTick = state.refreshTick;
  // Only active notices are counted: with three in the list and one inactive, the count goes up by
  // two.
  for (const PosRealtimeNotice& notice : state.notices)
    if (notice.isActive()) ++out.activeNoticeCount;
  return out;
}

PosRealtimeNoticeBridge::PosRealtimeNoticeBridge(PosRealtimeController* realtime, QObject* parent)
    : PosShellNotices(parent), realtime_(realtime) {
  if (realtime) connect(realtime, &PosRealtimeController::changed, this, &PosShellNotices::changed);
}

// Hands out a copy, so a caller's reading does not move with later changes of the controller.
PosRealtimeState PosRealtimeNoticeBridge::state() const {
  return realtime_ ? realtime_->state() : PosRealtimeState();
}

// Every awaited action below goes through here, which gives them all the same failure when the
// controller is gone.
PosRealtimeController& PosRealtimeNoticeBridge::controller() const {
  if (!realtime_) throw PosStateError(QStringLiteral("POS client is not ready"));
  return *realtime_;
}

// Not a coroutine: with the controller gone the error is thrown by the call itself, before there
// is a task to await. The other actions that return a task behave alike.
QCoro::Task<> PosRealtimeNoticeBridge::acceptOrder(PosRealtimeNotice notice) {
  return controller().acceptOrderNotice(std::move(notice));
}
QCoro::Task<> PosRealtimeNoticeBridge::rejectOrder(PosRealtimeNotice notice) {
  return controller().rejectOrderNotice(std::move(notice));
}
QCoro::Task<> PosRealtimeNoticeBridge::cancelUnpaidOrder(PosRealtimeNotice notice) {
  return controller().cancelPendingPaymentOrderNotice(std::move(notice));
}
QCoro::Task<int> PosRealtimeNoticeBridge::printOrderConfirmation(PosRealtimeNotice notice) {
  return controller().printOrderConfirmationNotice(std::move(notice));
}
QCoro::Task<int> PosRealtimeNoticeBridge::printPaymentConfirmation(PosRealtimeNotice notice) {
  return controller().printPaymentConfirmationNotice(std::move(notice));
}
QCoro::Task<PosItemBatchReview> PosRealtimeNoticeBridge::loadItemBatchReview(
    PosRealtimeNotice notice) {
  return controller().loadItemBatchReview(std::move(notice));
}
QCoro::Task<> PosRealtimeNoticeBridge::acceptItemBatch(PosRealtimeNotice notice) {
  return controller().acceptItemBatchNotice(std::move(notice));
}
QCoro::Task<> PosRealtimeNoticeBridge::rejectItemBatch(PosRealtimeNotice notice, QString reason) {
  return controller().rejectItemBatchNotice(std::move(notice), std::move(reason));
}
QCoro::Task<> PosRealtimeNoticeBridge::resolveWaiterCall(PosRealtimeNotice notice) {
  return controller().resolveWaiterCallNotice(std::move(notice));
}
// Unlike the actions above, dismissing and snoozing do nothing when the controller is gone, as
// there is no notice left to change.
void PosRealtimeNoticeBridge::dismiss(qint64 eventId) {
  if (realtime_) realtime_->dismissNotice(eventId);
}
void PosRealtimeNoticeBridge::snooze(qint64 eventId) {
  if (realtime_) realtime_->snoozeNotice(eventId);
}
void PosRealtimeNoticeBridge::snoozeAll() {
  if (realtime_) realtime_->snoozeAllNotices();
}

PosCashierRealtimeBridge::PosCashierRealtimeBridge(CashierController* cashier)
    : cashier_(cashier) {}

PosDispatcherRealtimeBridge::PosDispatcherRealtimeBridge(POSServerPrintDispatcher* dispatcher)
    : dispatcher_(dispatcher) {}

PosHealthRealtimeBridge::PosHealthRealtimeBridge(POSPrinterHealthController* health)
    : health_(health) {}

// Gives an empty string without a cashier and picks no default language here.
QString PosCashierRealtimeBridge::langCode() const {
  return cashier_ ? cashier_->state().langCode : QString();
}

void PosCashierRealtimeBridge::reloadCatalogBypassingCache() {
  // Returns at the first point where the load has to wait; neither its end nor its failure reaches
  // the caller.
  runDetached(loadCatalogFresh(cashier_));
}

void PosCashierRealtimeBridge::refreshTables() { runDetached(refreshCashierTables(cashier_)); }

QCoro::Task<> PosDispatcherRealtimeBridge::recoverPendingJobs(
    PosApiClient client, std::function<QCoro::Task<>()> refreshPrinterConfiguration) {
  // A local copy, so that the coroutine does not depend on the bridge's member once it is running.
  QPointer<POSServerPrintDispatcher> dispatcher = dispatcher_;
  // Thrown inside a coroutine, so the caller meets it when awaiting the task and not at the call.
  if (!dispatcher) throw PosStateError(QStringLiteral("Server print dispatcher is not ready"));
  auto recovering =
      dispatcher->recoverPendingJobs(std::move(client), std::move(refreshPrinterConfiguration));
  co_await recovering;
}

void PosHealthRealtimeBridge::refresh() { posRefreshPrinterHealthDetached(health_); }

// Shared by the realtime bridge and other callers in the root, so both start a refresh in the same
// way; a null pointer makes it do nothing.
void posRefreshPrinterHealthDetached(QPointer<POSPrinterHealthController> health) {
  runDetached(refreshHealth(std::move(health)));
}

}  // namespace pos

#include "moc_pos_root_bridges.cpp"
