// The working screen of a signed-in terminal: the logout banner, the top bar and the module
// area with one page per module. It brings the controllers around it to life and nudges them:
// an unverified shift is refreshed when the realtime channel connects or the terminal returns
// to the foreground, the profile and the transfer summary when the service announces changes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "apps/pos/features/shell/application/pos_shell_frame.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/application/shell_module_controller.h"
#include "apps/pos/features/shell/presentation/realtime_notice_card.h"

class QStackedLayout;

namespace pos {

class DeviceStatusController;
class POSLogoutStatusBanner;
class PosAppLifecycleWatcher;
class PosSessionController;
class PosShiftBadge;
class PosSnackBarMessenger;
class PosTopNavigation;
class PosShell;

struct PosShellPageContext {
  // Brings another module in front (the orders page's append brings the cashier).
  std::function<void(ShellModule)> selectModule;
};

// Where the realtime notices and the printer feedback plug in; each is absent until built.
struct PosShellOverlays {
  // The message side panel, placed while it is open; `close` closes it.
  std::function<QWidget*(QWidget* area, std::function<void()> close)> sidePanel;
  // The notice shelf at the top right of the module area; shown while popups are enabled.
  std::function<QWidget*(QWidget* area)> noticeShelf;
  // The printer-health indicator of the bar (it shows itself only while a printer is out).
  std::function<QWidget*(bool compact, QWidget* bar)> printerIndicator;
  // The printer-health notices, living as long as the shell.
  std::function<void(PosShell& shell, PosSnackBarMessenger& snackBars)> printerNotices;
};

struct PosShellOptions {
  PosSessionController* session = nullptr;      // required
  PosShellLanguage* cashier = nullptr;          // required; its language is the frame's
  ShellModuleController* modules = nullptr;     // required
  MessageSidebarController* sidebar = nullptr;  // required
  DeviceStatusController* deviceStatus = nullptr;
  // Refreshes the profile when it is stale.
  std::function<QCoro::Task<>()> refreshProfileIfStale;
  PosShellNeighbours neighbours;
  // A module's page; none (or a null page) leaves an empty page in its slot.
  std::function<QWidget*(ShellModule, const PosShellPageContext&)> modulePage;
  PosShellOverlays overlays;
  // The class of this device; desktop platforms are always desktops.
  std::function<POSDeviceClass(const QWidget*)> deviceClass;
  // The clock of the notices' wait texts; default the wall clock.
  std::function<QDateTime()> now;
};

class PosShell : public QWidget {
  Q_OBJECT
 public:
  explicit PosShell(PosShellOptions options, QWidget* parent = nullptr);
  ~PosShell() override;

  const PosShellFrame& frame() const { return frame_; }
  PosTopNavigation* topNavigation() const { return nav_; }
  PosSnackBarMessenger* snackBars() const { return snackBars_; }
  PosShiftBadge* shiftBadge() const { return shiftBadge_; }
  // The slot of a module's page ("shell-page-" + its name), made when first shown.
  QWidget* modulePage(ShellModule module) const;
  QWidget* currentPage() const;
  // The notice shelf and the side panel while they exist.
  QWidget* noticeShelf() const { return shelf_; }
  QWidget* sidePanel() const { return sidePanel_; }
  // What the notice surfaces and the batch review share.
  PosNoticeSurfaceContext noticeContext();

  // The actions of the bar, also for tests.
  void selectModule(ShellModule module);
  void confirmLock();
  void openCashDrawer();
  void chooseLanguage(const QString& langCode);
  // What a return to the foreground does.
  void resumed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void rebuildNavigation(bool phone);
  void placeOverlays();
  void showPage(ShellModule module);
  void refreshUnverifiedShift();
  void refreshProfileIfStale();
  void reactToChanges(const PosShellFrame& frame, const PosShellRealtimeState& previousRealtime,
                      bool previousReachable);
  static QCoro::Task<> runDrawer(QPointer<PosShell> self);

  PosShellOptions options_;
  PosShellNeighbours& neighbours_;
  QString langCode_;
  PosShellFrame frame_;
  bool rendered_ = false;
  bool renderQueued_ = false;
  PosShellRealtimeState lastRealtime_;
  bool lastTransfersReachable_ = false;

  QWidget* bannerSlot_;
  POSLogoutStatusBanner* banner_ = nullptr;
  PosTopNavigation* nav_ = nullptr;
  PosShiftBadge* shiftBadge_ = nullptr;
  QWidget* area_;
  QStackedLayout* pages_;
  std::map<ShellModule, QWidget*> pageSlots_;
  QWidget* sidePanel_ = nullptr;
  QWidget* shelf_ = nullptr;
  PosSnackBarMessenger* snackBars_;
  PosAppLifecycleWatcher* lifecycle_;
  bool drawerRunning_ = false;
  bool placing_ = false;
};

}  // namespace pos
