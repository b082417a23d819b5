// The root of the application's screens inside the host's window. It owns the process-wide
// objects (session, cashier, local queues, profile and feature availability, device status,
// the shell's selections and the update-install guard) and places the home chain: the update
// prompt host around the hand-off gate around the session gate, whose signed-in page is the
// shell.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

class QStackedLayout;

namespace pos {

class CashierController;
class DeviceStatusController;
class MessageSidebarController;
class PluginRegistry;
class POSFeatureAvailabilityController;
class POSHighRiskOperationHooks;
class POSLocalQueueProviders;
class POSProfileController;
class POSUpdateInstallGuard;
class BillMergeCommandJournalProvider;
class POSUpdatePromptHost;
class PosAppLifecycleWatcher;
class PosBatteryService;
class PosSessionController;
class PosShell;
class PosUpdateController;
class SessionGate;
class ShellModuleController;
enum class ShellModule;
struct PosShellPageContext;

struct PosAppEnvironment {
  QString projectPath;
  QString assetsPath;
  QStringList arguments;  // handed over by the host; the terminal reads no options
  const PluginRegistry* plugins = nullptr;
};

// What the areas that land later plug into the root; each is absent until its area fills it.
struct PosAppNeighbours {
  PosShellNeighbours shell;
  // The module pages of the areas that own them; none leaves the module's empty page.
  std::function<QWidget*(ShellModule, const PosShellPageContext&)> modulePage;
  PosUpdateController* update = nullptr;  // the update module, when it is built
};

// Whether a launch came in through the hand-off route: the base address's path, or the
// default route name read as an address, is "/auth/handoff". Either way the home is the
// ordinary chain; an unparsable route name counts as no match.
bool posIsHandoffLaunch(const QString& baseAddressPath, const QString& defaultRouteName);

class PosAppRoot : public QWidget {
  Q_OBJECT
 public:
  explicit PosAppRoot(PosAppEnvironment environment, QWidget* parent = nullptr);
  ~PosAppRoot() override;

  const PosAppEnvironment& environment() const { return environment_; }
  // None when the terminal's stores could not be opened (the loading screen stays); so are
  // the objects below.
  PosSessionController* session() const { return session_; }
  CashierController* cashier() const { return cashier_; }
  POSProfileController* profile() const { return profile_; }
  POSFeatureAvailabilityController* featureAvailability() const { return features_; }
  DeviceStatusController* deviceStatus() const { return deviceStatus_; }
  POSLocalQueueProviders* localQueues() const { return localQueues_.get(); }
  ShellModuleController* shellModules() const { return modules_; }
  // The areas that hold money or orders add their "in flight" test here.
  POSHighRiskOperationHooks& highRiskOperations() const { return *hooks_; }
  std::shared_ptr<POSUpdateInstallGuard> updateInstallGuard() const { return installGuard_; }
  // The process's one bill merge journal provider: the merge dialog and the install guard must
  // see the same demo journal.
  std::shared_ptr<BillMergeCommandJournalProvider> billMergeJournals() const {
    return billMergeJournals_;
  }
  SessionGate* sessionGate() const { return gate_; }
  POSUpdatePromptHost* updatePromptHost() const { return promptHost_; }
  // The shell on screen, while signed in.
  PosShell* shell() const;

 private:
  void build();
  QWidget* buildShell();
  void cashierChanged();

  PosAppEnvironment environment_;
  QStackedLayout* pages_;
  PosSessionController* session_ = nullptr;
  CashierController* cashier_ = nullptr;
  POSFeatureAvailabilityController* features_ = nullptr;
  POSProfileController* profile_ = nullptr;
  DeviceStatusController* deviceStatus_ = nullptr;
  ShellModuleController* modules_ = nullptr;
  MessageSidebarController* sidebar_ = nullptr;
  std::unique_ptr<POSLocalQueueProviders> localQueues_;
  std::shared_ptr<POSHighRiskOperationHooks> hooks_;
  std::shared_ptr<POSUpdateInstallGuard> installGuard_;
  std::shared_ptr<BillMergeCommandJournalProvider> billMergeJournals_;
  PosAppNeighbours neighbours_;
  SessionGate* gate_ = nullptr;
  POSUpdatePromptHost* promptHost_ = nullptr;
  PosAppLifecycleWatcher* lifecycle_ = nullptr;
  QString gateLanguage_;
};

}  // namespace pos
