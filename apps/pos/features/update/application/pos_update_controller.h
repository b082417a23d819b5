// The application update: its state, the interface the rest of the terminal holds it by (the
// prompt host, the settings dialog, the lifecycle hook), and the controller behind it that
// checks the manifest, downloads and verifies the package and hands it to the installer.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/update/domain/pos_update_gateway.h"
#include "apps/pos/features/update/domain/pos_update_install_guard.h"
#include "apps/pos/features/update/domain/pos_update_models.h"
#include "apps/pos/shared/platform/pos_device_capabilities.h"

namespace pos {

class POSPreferencesStore;

enum class POSUpdatePhase {
  idle,
  checking,
  upToDate,
  available,
  downloading,
  verifying,
  waitingForInstallPermission,
  openingInstaller,
  failed,
};

enum class POSUpdateFailureCode {
  none,
  checkFailed,
  invalidManifest,
  untrustedDownload,
  downloadFailed,
  verificationFailed,
  installPermissionDenied,
  incompatiblePackage,
  installerUnavailable,
  operationsInProgress,
  unknown,
};

// The code's name ("checkFailed"), which the state's error shows when it has no details.
QString posUpdateFailureCodeName(POSUpdateFailureCode code);

// A check, a download, a verification or the installer's opening runs.
bool posUpdatePhaseIsBusy(POSUpdatePhase phase);

// What `PosUpdateState::copyWith` may change; each value left out is kept.
struct PosUpdateStateChange {
  std::optional<POSUpdatePhase> phase = std::nullopt;
  std::optional<QString> currentVersion = std::nullopt;
  std::optional<POSUpdateFailureCode> errorCode = std::nullopt;
  std::optional<QString> errorDetails = std::nullopt;
  std::optional<POSDownloadedArtifact> downloadedArtifact = std::nullopt;
  std::optional<qint64> receivedBytes = std::nullopt;
  std::optional<qint64> totalBytes = std::nullopt;
  bool clearDownloadedArtifact = false;  // wins over `downloadedArtifact`
};

struct PosUpdateState {
  POSUpdatePhase phase = POSUpdatePhase::idle;
  bool required = false;
  QString currentVersion;  // the running build as shown; empty until a check read it
  QString latestVersion;
  QString notes;
  POSUpdateFailureCode errorCode = POSUpdateFailureCode::none;
  QString errorDetails;
  std::optional<POSUpdateArtifact> artifact;  // offered by the last successful check
  std::optional<POSDownloadedArtifact> downloadedArtifact;
  qint64 receivedBytes = 0;
  qint64 totalBytes = 0;
  bool googlePlayDistribution = false;
  // When the last check ended, whatever it found; invalid before the first one ends. A check
  // that finds nothing new changes nothing else, so screens show this to say it ran.
  QDateTime checkedAt;

  // Empty without a failure; else the details, or the code's name when there are none.
  QString error() const;
  // A newer version is offered or on its way in.
  bool available() const;
  // 0..1; 0 while the total is unknown.
  double progress() const;
  // Whether the update dialog may be closed now: not while required or busy.
  bool dismissible() const;
  // The offer, its notes and the package are a check's alone, so they stay.
  PosUpdateState copyWith(const PosUpdateStateChange& change) const;
};

class PosUpdateController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual const PosUpdateState& state() const = 0;
  // `manual` comes from a person and ignores a postponed version. Never fails.
  virtual QCoro::Task<> checkForUpdates(bool manual = false) = 0;
  // Never fails, except through `openManualDownload` on a store build.
  virtual QCoro::Task<> downloadAndInstall() = 0;
  virtual QCoro::Task<> cancelDownload() = 0;
  // Back in the foreground: an installation waiting for the install permission goes on, an
  // installer that was showing returns to `available`; otherwise nothing. Never fails.
  virtual QCoro::Task<> resumeInstallation(bool requestPermissionIfNeeded = false) = 0;
  // Fails when the preferences cannot be written.
  virtual QCoro::Task<> remindLater() = 0;
  // Fails when the URL launcher itself fails.
  virtual QCoro::Task<> openManualDownload() = 0;

 signals:
  void changed();
};

// The preference keys of the update.
inline constexpr const char* kPosUpdateInstalledDisplayBuildKey =
    "quorvane.pos.update.installed_display_build";
inline constexpr const char* kPosUpdateInstalledDisplayVersionKey =
    "quorvane.pos.update.installed_display_version";
inline constexpr const char* kPosUpdateDismissedVersionKey =
    "quorvane.pos.update.dismissed_version";

// This application in the Google Play store; only a store build ever opens it.
inline constexpr const char* kPosStorePackageId = "com.quorvane.pos";

// Opens a URL in an external application; false when nothing could open it.
using PosUrlLauncher = std::function<bool(const QUrl&)>;

struct PosUpdateControllerOptions {
  std::shared_ptr<POSUpdateGateway> gateway;         // required
  std::shared_ptr<POSPreferencesStore> preferences;  // required
  // None stands for a scope without a root: every installation is allowed.
  std::shared_ptr<POSUpdateInstallGuard> guard;
  POSRuntimePlatform platform = POSDeviceCapabilities::currentPlatform();
  bool googlePlayDistribution = false;
  POSUpdateTrust trust = POSUpdateTrust::compiledIn();
  // None: the desktop's URL handler.
  PosUrlLauncher openUrl;
};

class DefaultPosUpdateController : public PosUpdateController {
  Q_OBJECT
 public:
  // Runs the first, automatic check on the next turn of the event loop.
  explicit DefaultPosUpdateController(PosUpdateControllerOptions options,
                                      QObject* parent = nullptr);
  ~DefaultPosUpdateController() override;

  const PosUpdateState& state() const override { return state_; }
  QCoro::Task<> checkForUpdates(bool manual = false) override;
  QCoro::Task<> downloadAndInstall() override;
  QCoro::Task<> cancelDownload() override;
  QCoro::Task<> resumeInstallation(bool requestPermissionIfNeeded = false) override;
  QCoro::Task<> remindLater() override;
  QCoro::Task<> openManualDownload() override;

  const std::shared_ptr<POSUpdateInstallGuard>& guard() const { return guard_; }
  POSRuntimePlatform platform() const { return platform_; }

 private:
  void publish(PosUpdateState next);
  void change(const PosUpdateStateChange& change);
  void fail(POSUpdateFailureCode code, QString details = QString());
  // The guard's answer; on a refusal the state is failed and the answer false.
  QCoro::Task<bool> ensureInstallReady();
  QCoro::Task<> continueAndroidInstallation(bool requestPermissionIfNeeded);
  QCoro::Task<> startMacOSUpdate(POSUpdateArtifact artifact);
  // The state of a check under way, keeping only the shown version.
  PosUpdateState checkingState() const;

  std::shared_ptr<POSUpdateGateway> gateway_;
  std::shared_ptr<POSPreferencesStore> preferences_;
  std::shared_ptr<POSUpdateInstallGuard> guard_;
  POSRuntimePlatform platform_;
  bool googlePlay_;
  POSUpdateTrust trust_;
  PosUrlLauncher openUrl_;
  PosUpdateState state_;
  // Raised by every download and cancel; reports of an older one are dropped.
  quint64 downloadGeneration_ = 0;
};

}  // namespace pos
