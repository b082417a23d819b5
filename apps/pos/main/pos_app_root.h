// The root of the application's screens inside the host's window. It owns the process-wide
// objects (session, cashier, printing with printer health and the server print dispatcher,
// local queues, the realtime channel, the session scope with shifts, checkout, refunds and
// bill adjustments, profile and feature availability, device status, the shell's selections
// and the update-install guard) and places the home chain: the update prompt host around the
// hand-off gate around the session gate, whose signed-in page is the shell.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"

class QStackedLayout;

namespace pos {

class BinaryMessenger;
class CashierController;
class CashierDiscountPolicyController;
class DefaultPOSRealtimePlatform;
class DeviceStatusController;
class FiscalClock;
class FiscalCoreService;
class MessageSidebarController;
class PluginRegistry;
class POSFeatureAvailabilityController;
class POSHighRiskOperationHooks;
class POSLocalDatabase;
class POSLocalQueueProviders;
class POSPreferencesStore;
class POSPrintAdapter;
class POSPrinterHealthController;
class PrinterDiscoveryService;
class POSProfileController;
class POSServerPrintDispatcher;
class POSUpdateInstallGuard;
class BillMergeCommandJournalProvider;
class POSUpdatePromptHost;
class PosAppLifecycleWatcher;
class PosBatteryService;
class PosRealtimeController;
class PosRealtimeQueueProcessor;
class PosRealtimeShellView;
class PosSecureStore;
class PosSessionController;
class FiscalSetupCatalogContextSource;
class PosSessionScope;
class PosSettlementWiring;
class PosManualTransferWiring;
class PosShell;
class DefaultPosUpdateController;
class PosUpdateController;
class SessionGate;
class ThemeController;
class AppearanceDialog;
class ShellModuleController;
enum class ShellModule;
struct PosShellPageContext;

// What a test gives the root in place of the process's own stores and endpoint; each part
// left empty is the process's.
struct PosAppOverrides {
  std::shared_ptr<POSPreferencesStore> preferences;
  std::shared_ptr<PosSecureStore> secureStore;  // the session's secrets and recovery keys
  std::shared_ptr<POSLocalDatabase> database;
  std::optional<PosApiBaseUrlPolicy> baseUrls;
  std::shared_ptr<PosBatteryService> battery;
  // The original business gate opened for a test of the shipped construction; none: the gate.
  std::optional<bool> originalBusinessEnabled;
  // The other fiscal gates: the supervisor's cash delivery reconciliation, and the fiscal setup
  // operations with the screens that offer them; none: the gate.
  std::optional<bool> cashRecoveryEnabled;
  std::optional<bool> fiscalSetupEnabled;
  // The fiscal core, its clock and the native side of the identity store in place of the
  // platform's; none: the platform's.
  std::shared_ptr<FiscalCoreService> fiscalCore;
  std::shared_ptr<FiscalClock> fiscalClock;
  BinaryMessenger* fiscalIdentity = nullptr;
  // How the original business runtime opens over that core; none: the platform's opening.
  OriginalBusinessRuntimeOpen originalBusinessOpen;
  // Authorities the service's certificate may chain to besides the system's (a service double
  // on loopback TLS).
  QList<QSslCertificate> testCaCertificates;
  // What the parts above stand on, kept as long as the root.
  std::shared_ptr<void> keep;
};

// What this build composes into the root's overrides before it builds; the product's leaves
// them as they are, so every gate stays the build's own.
void posComposeRoot(PosAppOverrides& overrides);

struct PosAppEnvironment {
  QString projectPath;
  QString assetsPath;
  QStringList arguments;  // handed over by the host; the terminal reads no options
  const PluginRegistry* plugins = nullptr;
  // The engine's messenger, over which the host answers the printer channel; none: every
  // printer call is answered as by a host without a handler.
  BinaryMessenger* messenger = nullptr;
  PosAppOverrides overrides;
};

// What the areas that land later plug into the root; each is absent until its area fills it.
struct PosAppNeighbours {
  PosShellNeighbours shell;
  // The module pages of the areas that own them; none leaves the module's empty page.
  std::function<QWidget*(ShellModule, const PosShellPageContext&)> modulePage;
  PosUpdateController* update = nullptr;  // the application update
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
  POSPrinterHealthController* printerHealth() const { return health_; }
  POSServerPrintDispatcher* printDispatcher() const { return dispatcher_; }
  PosRealtimeController* realtime() const { return realtime_; }
  PosSessionScope* sessionScope() const { return scope_; }
  // The areas that hold money or orders add their "in flight" test here.
  POSHighRiskOperationHooks& highRiskOperations() const { return *hooks_; }
  std::shared_ptr<POSUpdateInstallGuard> updateInstallGuard() const { return installGuard_; }
  // The process's one bill merge journal provider: the merge dialog and the install guard must
  // see the same demo journal.
  std::shared_ptr<BillMergeCommandJournalProvider> billMergeJournals() const {
    return billMergeJournals_;
  }
  // The native fiscal core and its monotonic clock, shared by every fiscal caller; this build's
  // fail every call with their fixed texts and send nothing.
  std::shared_ptr<FiscalCoreService> fiscalCore() const { return fiscalCore_; }
  std::shared_ptr<FiscalClock> fiscalClock() const { return fiscalClock_; }
  SessionGate* sessionGate() const { return gate_; }
  POSUpdatePromptHost* updatePromptHost() const { return promptHost_; }
  // The shell on screen, while signed in.
  PosShell* shell() const;
  // The terminal's skin, applied to every screen below the root from the first frame on.
  ThemeController* theme() const { return theme_; }
  // The application update, asking the root's install guard; the prompt host, the lifecycle
  // hook and the settings dialog run on it.
  DefaultPosUpdateController* updateController() const { return update_; }
  // The terminal settings dialog over `context`, on its Printing tab when asked.
  AppearanceDialog* openSettings(QWidget* context, bool printingTab);

 protected:
  bool event(QEvent* event) override;

 private:
  void build();
  void buildPrinting(const std::shared_ptr<POSPreferencesStore>& preferences);
  void buildRealtime(const std::shared_ptr<POSPreferencesStore>& preferences);
  QWidget* buildShell();
  QWidget* printerIndicator(bool compact);
  QWidget* profilePage();
  QWidget* offlineSyncPage();
  void openPrinterDialog(QWidget* context, const QString& terminalLabel);
  void cashierChanged();
  // The cashier's language for every screen of the window, the dialogs over it included.
  void shareLanguage();
  void themeChanged();
  void applyPendingFont();
  // The signed-in staff member's discount limits, made on first use; rebuilt by the session.
  CashierDiscountPolicyController* discountPolicy();

  PosAppEnvironment environment_;
  std::shared_ptr<FiscalCoreService> fiscalCore_;
  std::shared_ptr<FiscalClock> fiscalClock_;
  std::shared_ptr<POSPreferencesStore> preferences_;
  QStackedLayout* pages_;
  PosSessionController* session_ = nullptr;
  CashierController* cashier_ = nullptr;
  POSFeatureAvailabilityController* features_ = nullptr;
  POSProfileController* profile_ = nullptr;
  DeviceStatusController* deviceStatus_ = nullptr;
  ShellModuleController* modules_ = nullptr;
  MessageSidebarController* sidebar_ = nullptr;
  POSPrinterHealthController* health_ = nullptr;
  POSServerPrintDispatcher* dispatcher_ = nullptr;
  std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter_;
  std::shared_ptr<PrinterDiscoveryService> printerDiscovery_;  // the printers pane's spooler list
  std::function<std::unique_ptr<POSPrintAdapter>()> testPrintAdapter_;  // the pane's test prints
  std::unique_ptr<POSLocalQueueProviders> localQueues_;
  std::unique_ptr<PosRealtimeQueueProcessor> realtimeAcks_;
  DefaultPOSRealtimePlatform* realtimePlatform_ = nullptr;
  PosRealtimeController* realtime_ = nullptr;
  PosRealtimeShellView* realtimeView_ = nullptr;
  std::shared_ptr<void> realtimeBridges_;  // what the realtime controller reaches through
  PosSessionScope* scope_ = nullptr;
  FiscalSetupCatalogContextSource* fiscalCatalog_ = nullptr;
  std::unique_ptr<PosSettlementWiring> settlement_;
  PosManualTransferWiring* transfers_ = nullptr;
  std::shared_ptr<POSHighRiskOperationHooks> hooks_;
  std::shared_ptr<POSUpdateInstallGuard> installGuard_;
  std::shared_ptr<BillMergeCommandJournalProvider> billMergeJournals_;
  PosAppNeighbours neighbours_;
  SessionGate* gate_ = nullptr;
  POSUpdatePromptHost* promptHost_ = nullptr;
  PosAppLifecycleWatcher* lifecycle_ = nullptr;
  QString gateLanguage_;
  ThemeController* theme_ = nullptr;
  QString appliedSkin_;
  // Until the first frame is drawn the root keeps the default font: that frame shows no text,
  // and reading the system's fonts would delay it.
  bool fontPending_ = true;
  bool fontScheduled_ = false;
  DefaultPosUpdateController* update_ = nullptr;
  CashierDiscountPolicyController* discountPolicy_ = nullptr;
};

}  // namespace pos
