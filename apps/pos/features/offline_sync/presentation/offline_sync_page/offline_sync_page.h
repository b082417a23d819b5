// The shell's module for synchronisation and updates: whether the terminal keeps up (its local
// queue, printing, the realtime channel, the last event and the rule for money) beside the
// application update, and, for staff who may review them, the open offline conflicts beside
// the selected one. It reads and shows: apart from its two chips it starts nothing, and every
// value follows its source. A count or a state that could not be read shows as unread, never
// as healthy.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page_icons.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

class QHBoxLayout;
class QStackedWidget;

namespace pos {

class ContentPanel;
class ManagementPage;
class OfflineConflictController;
class OfflineConflictControllerScope;
class POSLocalQueueSummaryProvider;
class POSPrintAdapterStatusProvider;
class PosRealtimeController;
class PosSessionController;
class PosUpdateController;

struct OfflineSyncPageSources {
  QPointer<PosRealtimeController> realtime;  // none: shown as reconnecting, no event yet
  QPointer<PosUpdateController> update;      // none: the update's first state
  // The conflict review of the current session and the session it checks the staff member
  // against; without them the conflicts view is never offered.
  QPointer<OfflineConflictControllerScope> conflicts;
  QPointer<PosSessionController> session;
  // Read now and again whenever invalidated; none reads as a failed read.
  QPointer<POSLocalQueueSummaryProvider> queueSummary;
  QPointer<POSPrintAdapterStatusProvider> printAdapterStatus;
};

class OfflineSyncPage : public QWidget {
  Q_OBJECT
 public:
  // A status tile puts its value beside its title from this width on, under it below.
  static constexpr int kValueBesideFromWidth = 360;

  explicit OfflineSyncPage(OfflineSyncPageSources sources, QWidget* parent = nullptr);
  ~OfflineSyncPage() override;

  // "status" or "conflicts", as chosen; leaving the module chooses "status" again.
  const QString& view() const { return view_; }
  // The conflicts view is on screen: chosen, and the staff member may review conflicts.
  bool showsConflicts() const;
  ManagementPage* managementPage() const { return page_; }

 protected:
  bool event(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class StatusTile;
  class SyncStatusPanel;
  class UpdatePanel;

  void setView(const QString& view);
  void followConflicts();
  OfflineConflictController* conflictController() const;
  void readQueueSummary();
  void readPrintAdapterStatus();
  void render();
  void renderToolbar(const QString& lang, bool canResolve, qint64 total, bool showConflicts);
  void ensureConflictPanels();

  OfflineSyncPageSources sources_;
  QString view_;
  QString renderedLang_;
  bool renderOnShow_ = false;
  QPointer<OfflineConflictController> watchedConflicts_;

  // Nothing yet while the first read runs; after a failure the failure stays until a read
  // succeeds.
  std::optional<POSLocalQueueSummary> queue_;
  bool queueFailed_ = false;
  quint64 queueGeneration_ = 0;
  std::optional<bool> adapterAvailable_;
  bool adapterFailed_ = false;
  quint64 adapterGeneration_ = 0;

  ManagementPage* page_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbarLayout_ = nullptr;
  // What each metric tile paints, set by every render.
  std::shared_ptr<std::array<OfflineSyncIcon, 5>> metricIcons_;
  ContentPanel* mainPanel_ = nullptr;
  ContentPanel* sidePanel_ = nullptr;
  QStackedWidget* mainStack_ = nullptr;
  QStackedWidget* sideStack_ = nullptr;
  SyncStatusPanel* statusPanel_ = nullptr;
  UpdatePanel* updatePanel_ = nullptr;
  QWidget* conflictList_ = nullptr;
  QWidget* conflictDetail_ = nullptr;
};

}  // namespace pos
