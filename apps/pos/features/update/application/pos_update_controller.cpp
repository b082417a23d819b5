/*
 * Runs the app's self-update as a state machine on one PosUpdateState, announced through
 * changed(). A check compares the gateway's manifest with the running build and publishes an
 * offer; downloadAndInstall() takes it to the store page, the macOS updater or an Android download
 * that goes on to the system installer. The steps are coroutines, so the controller may be
 * destroyed or its state replaced during a co_await: they test a QPointer before touching members
 * again. Busy phases hold off a second check or download, and a generation counter silences a
 * cancelled one.
 */
#include "apps/pos/features/update/application/pos_update_controller.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "apps/pos/features/update/application/pos_update_parsing.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

namespace {

using Phase = POSUpdatePhase;
using Failure = POSUpdateFailureCode;

// How the installer's refusal codes read as failures.
Failure updateInstallFailureCode(const QString& installerCode) {
  // These four codes share one failure. Any code not matched here or below, an empty one included,
  // ends as installerUnavailable.
  static const char* const foreign[] = {"INCOMPATIBLE_PACKAGE", "PACKAGE_NAME_MISMATCH",
                                        "VERSION_MISMATCH", "SIGNATURE_MISMATCH"};
  for (const char* code : foreign)
    if (installerCode == QLatin1String(code)) return Failure::incompatiblePackage;
  if (installerCode == QLatin1String("INSTALL_PERMISSION_DENIED"))
    return Failure::installPermissionDenied;
  return Failure::installerUnavailable;
}

QUrl updateStorePage() {
  QUrl url(QStringLiteral("https://play.google.com/store/apps/details"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("id"), QLatin1String(kPosStorePackageId));
  url.setQuery(query);
  return url;
}

}  // namespace

// PosUpdateState::error() falls back on these names when a failure carries no details. The switch
// has no default label, so a compiler can warn about an unhandled enumerator; unknown leaves the
// switch and reaches the last return.
QString posUpdateFailureCodeName(POSUpdateFailureCode code) {
  switch (code) {
    case Failure::none:
      return QStringLiteral("none");
    case Failure::checkFailed:
      return QStringLiteral("checkFailed");
    case Failure::invalidManifest:
      return QStringLiteral("invalidManifest");
    case Failure::untrustedDownload:
      return QStringLiteral("untrustedDownload");
    case Failure::downloadFailed:
      return QStringLiteral("downloadFailed");
    case Failure::verificationFailed:
      return QStringLiteral("verificationFailed");
    case Failure::installPermissionDenied:
      return QStringLiteral("installPermissionDenied");
    case Failure::incompatiblePackage:
      return QStringLiteral("incompatiblePackage");
    case Failure::installerUnavailable:
      return QStringLiteral("installerUnavailable");
    case Failure::operationsInProgress:
      return QStringLiteral("operationsInProgress");
    case Failure::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// checkForUpdates() and downloadAndInstall() refuse to start in these phases.
// waitingForInstallPermission is not one of them, so a check can start during that wait, and it
// replaces the state, downloaded package included.
bool posUpdatePhaseIsBusy(POSUpdatePhase phase) {
  return phase == Phase::checking || phase == Phase::downloading || phase == Phase::verifying ||
         phase == Phase::openingInstaller;
}

// The code decides whether there is an error at all: with none the result is empty, even if
// details are set.
QString PosUpdateState::error() const {
  if (errorCode == Failure::none) return {};
  return errorDetails.isEmpty() ? posUpdateFailureCodeName(errorCode) : errorDetails;
}

// An offer counts as available through the whole installation, not only in the phase of that name.
// After a failure it does not, though the artifact may still be in the state.
bool PosUpdateState::available() const {
  switch (phase) {
    case Phase::available:
    case Phase::downloading:
    case Phase::verifying:
    case Phase::waitingForInstallPermission:
    case Phase::openingInstaller:
      return true;
    default:
      return false;
  }
}

// A total below 1 gives 0, which also avoids a division by zero. 50 of 200 bytes gives 0.25, and a
// count above the total is held at 1.
double PosUpdateState::progress() const {
  if (totalBytes < 1) return 0;
  return qBound(0.0, double(receivedBytes) / double(totalBytes), 1.0);
}

// A required update cannot be dismissed in any phase, failed included.
bool PosUpdateState::dismissible() const { return !required && !posUpdatePhaseIsBusy(phase); }

// A field left unset in the change keeps its value, so removing an error text takes an explicit
// empty QString. Clearing the downloaded artifact comes last and wins over one set in the same
// change. What is not named here, such as the offer and checkedAt, carries over.
PosUpdateState PosUpdateState::copyWith(const PosUpdateStateChange& change) const {
  PosUpdateState next = *this;
  if (change.phase) next.phase = *change.phase;
  if (change.currentVersion) next.currentVersion = *change.currentVersion;
  if (change.errorCode) next.errorCode = *change.errorCode;
  if (change.errorDetails) next.errorDetails = *change.errorDetails;
  if (change.downloadedArtifact) next.downloadedArtifact = *change.downloadedArtifact;
  if (change.receivedBytes) next.receivedBytes = *change.receivedBytes;
  if (change.totalBytes) next.totalBytes = *change.totalBytes;
  if (change.clearDownloadedArtifact) next.downloadedArtifact.reset();
  return next;
}

// A null guard is replaced by alwaysAllowed() and a null launcher by the desktop's URL opener, so
// later code uses both without a test.
DefaultPosUpdateController::DefaultPosUpdateController(PosUpdateControllerOptions options,
                                                       QObject* parent)
    : PosUpdateController(parent),
      gateway_(std::move(options.gateway)),
      preferences_(std::move(options.preferences)),
      guard_(options.guard ? std::move(options.guard)
                           : CallbackPOSUpdateInstallGuard::alwaysAllowed()),
      platform_(options.platform),
      googlePlay_(options.googlePlayDistribution),
      trust_(std::move(options.trust)),
      openUrl_(options.openUrl ? std::move(options.openUrl) : PosUrlLauncher([](const QUrl& url) {
        return QDesktopServices::openUrl(url);
      })) {
  // The first check waits for the event loop, which lets the creator connect to changed() before a
  // state is published. With this as the timer's context, the call is dropped if the controller is
  // destroyed first.
  QPointer<DefaultPosUpdateController> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->checkForUpdates(false);
  });
}

DefaultPosUpdateController::~DefaultPosUpdateController() = default;

namespace {

// A check's last state: it says when the check ended.
PosUpdateState checkEnded(PosUpdateState state) {
  // copyWith() carries this time along, so it stays with the offer during download and
  // installation.
  state.checkedAt = QDateTime::currentDateTime();
  return state;
}

}  // namespace

// state_ is assigned only here, and before the signal, so a slot on changed() reads the new state.
void DefaultPosUpdateController::publish(PosUpdateState next) {
  state_ = std::move(next);
  emit changed();
}

void DefaultPosUpdateController::change(const PosUpdateStateChange& change) {
  publish(state_.copyWith(change));
}

// The artifact and a downloaded package stay in the state and failed is not a busy phase, so
// downloadAndInstall() can be tried again. Empty details overwrite those of an earlier failure.
void DefaultPosUpdateController::fail(POSUpdateFailureCode code, QString details) {
  change({.phase = Phase::failed, .errorCode = code, .errorDetails = std::move(details)});
}

// Starts from a default state and keeps only the running version. An earlier offer, error or
// downloaded package is therefore gone once a check begins, and stays gone if that check fails.
PosUpdateState DefaultPosUpdateController::checkingState() const {
  PosUpdateState checking;
  checking.phase = Phase::checking;
  checking.currentVersion = state_.currentVersion;
  return checking;
}

// Publishes the checking phase before the first co_await, so a second call meanwhile returns at
// the busy test. A manual check also shows a version that was dismissed earlier.
QCoro::Task<> DefaultPosUpdateController::checkForUpdates(bool manual) {
  if (posUpdatePhaseIsBusy(state_.phase)) co_return;
  QPointer<DefaultPosUpdateController> self(this);
  // The local shared pointers keep the gateway and the store alive across the suspensions, even if
  // the controller is destroyed meanwhile.
  const std::shared_ptr<POSUpdateGateway> gateway = gateway_;
  const std::shared_ptr<POSPreferencesStore> preferences = preferences_;
  const PosUpdateState checking = checkingState();
  publish(checking);
  try {
    if (!gateway || !preferences) throw PosStateError(QStringLiteral("Update is not set up"));
    auto reading = gateway->currentVersion();
    const POSRuntimeVersion running = co_await reading;
    if (!self) co_return;
    QString display = formatPOSDisplayVersion(running.version, running.buildNumber);
    // A Google Play build ends its check here as idle, before preferences or manifest are read.
    if (googlePlay_) {
      PosUpdateState store = checking;
      store.phase = Phase::idle;
      store.currentVersion = display;
      store.googlePlayDistribution = true;
      publish(checkEnded(std::move(store)));
      co_return;
    }
    const qint64 currentBuild = parsePOSBuildNumber(running.buildNumber);
    // Both reads use only the local store pointer, so one test of self after the second is enough.
    auto readBuild = preferences->getString(QLatin1String(kPosUpdateInstalledDisplayBuildKey));
    const std::optional<QString> storedBuild = co_await readBuild;
    auto readVersion = preferences->getString(QLatin1String(kPosUpdateInstalledDisplayVersionKey));
    const std::optional<QString> storedVersion = co_await readVersion;
    if (!self) co_return;
    bool parsed = false;
    // An absent or non-numeric stored build leaves parsed false and the stored name unused. A name
    // stored for build 41 is likewise ignored once build 42 runs.
    const qint64 storedBuildNumber = storedBuild ? storedBuild->toLongLong(&parsed) : 0;
    // The name the manifest gave this very build, once a check found it there.
    if (parsed && storedBuildNumber == currentBuild && storedVersion && !storedVersion->isEmpty())
      display = *storedVersion;

    const QString key = posUpdatePlatformKey(platform_);
    // For other platforms no manifest is fetched; the check ends as up to date.
    if (key != QLatin1String("android") && key != QLatin1String("macos")) {
      PosUpdateState current = checking;
      current.phase = Phase::upToDate;
      current.currentVersion = display;
      publish(checkEnded(std::move(current)));
      co_return;
    }

    auto fetching = gateway->fetchManifestJson();
    const nlohmann::ordered_json document = co_await fetching;
    if (!self) co_return;
    const POSUpdateManifest manifest = POSUpdateManifest::fromJson(document, key, trust_);
    // A minimum below 1 sets no limit. With a minimum of 120, build 118 makes the update required
    // even if the manifest's own flag is off, while build 120 does not.
    const bool required = manifest.required || (manifest.minSupportedBuildNumber >= 1 &&
                                                currentBuild < manifest.minSupportedBuildNumber);
    const bool newer = comparePOSVersionNames(manifest.versionName, manifest.buildNumber, display,
                                              currentBuild) > 0;
    auto readDismissed = preferences->getString(QLatin1String(kPosUpdateDismissedVersionKey));
    const std::optional<QString> dismissed = co_await readDismissed;
    if (!self) co_return;
    // The manifest describes the running build, so its name is kept for later checks. The name is
    // written before the build number: if the second write fails for a new build, the old number
    // does not match and the name is not used.
    if (manifest.buildNumber > 0 && manifest.buildNumber == currentBuild &&
        !manifest.versionName.isEmpty()) {
      auto storeVersion = preferences->setString(
          QLatin1String(kPosUpdateInstalledDisplayVersionKey), manifest.versionName);
      co_await storeVersion;
      auto storeBuild = preferences->setString(QLatin1String(kPosUpdateInstalledDisplayBuildKey),
                                               QString::number(manifest.buildNumber));
      co_await storeBuild;
      if (!self) co_return;
    }
    Phase phase = Phase::upToDate;
    // Dismissal silences one version name only. If "1.4.0" was dismissed, an automatic check that
    // finds 1.4.0 reports upToDate, while a manual check, a required update or a later 1.4.1 gives
    // available.
    if (newer)
      phase = manual || required || dismissed.value_or(QString()) != manifest.versionName
                  ? Phase::available
                  : Phase::upToDate;
    // The offer's data is filled in whatever the phase, so an upToDate state can hold an artifact
    // too.
    PosUpdateState offered;
    offered.phase = phase;
    offered.required = required;
    offered.currentVersion = display;
    offered.latestVersion = manifest.versionName;
    offered.notes = manifest.notes;
    offered.artifact = manifest.artifact;
    publish(checkEnded(std::move(offered)));
  } catch (const PosFormatError& failure) {
    // A PosFormatError from any step above counts as a bad manifest and passes on its message.
    // Other exceptions give checkFailed without details.
    if (!self) co_return;
    PosUpdateState failed = checking;
    failed.phase = Phase::failed;
    failed.errorCode = Failure::invalidManifest;
    failed.errorDetails = failure.message();
    publish(checkEnded(std::move(failed)));
  } catch (...) {
    if (!self) co_return;
    PosUpdateState failed = checking;
    failed.phase = Phase::failed;
    failed.errorCode = Failure::checkFailed;
    publish(checkEnded(std::move(failed)));
  }
}

// Publishes the failure itself when the guard refuses, with the reason's name as details, so
// callers simply return on false.
QCoro::Task<bool> DefaultPosUpdateController::ensureInstallReady() {
  QPointer<DefaultPosUpdateController> self(this);
  auto asking = posUpdateInstallReadiness(guard_);
  const POSUpdateInstallReadiness readiness = co_await asking;
  if (!self) co_return false;
  if (readiness.allowed) co_return true;
  fail(Failure::operationsInProgress, posUpdateInstallBlockReasonName(readiness.reason));
  co_return false;
}

QCoro::Task<> DefaultPosUpdateController::downloadAndInstall() {
  if (googlePlay_) {
    auto opening = openManualDownload();
    co_await opening;
    co_return;
  }
  if (!state_.artifact || posUpdatePhaseIsBusy(state_.phase)) co_return;
  QPointer<DefaultPosUpdateController> self(this);
  // Not tested for null here: an artifact enters the state only through a check, and that check
  // throws without a gateway.
  const std::shared_ptr<POSUpdateGateway> gateway = gateway_;
  auto asking = ensureInstallReady();
  const bool ready = co_await asking;
  if (!self || !ready) co_return;
  // A check may have run while the guard answered: go on with the offer as it is now.
  if (posUpdatePhaseIsBusy(state_.phase) || !state_.artifact) co_return;
  // A copy, because state_ may be replaced while the steps below are suspended.
  const POSUpdateArtifact artifact = *state_.artifact;
  if (platform_ == POSRuntimePlatform::macos) {
    auto starting = startMacOSUpdate(artifact);
    co_await starting;
    co_return;
  }
  if (platform_ != POSRuntimePlatform::android) {
    auto opening = openManualDownload();
    co_await opening;
    co_return;
  }

  // Marks this download as the current one. If it is number 1 and cancelDownload() raises the
  // counter to 2, its late reports and its failure no longer touch the state.
  const quint64 generation = ++downloadGeneration_;
  change({.phase = Phase::downloading,
          .errorCode = Failure::none,
          .errorDetails = QString(),
          .receivedBytes = 0,
          .totalBytes = artifact.sizeBytes,
          .clearDownloadedArtifact = true});
  // Tests self first, since the gateway may still call back after the controller is gone.
  const auto current = [self, generation] {
    return self && self->downloadGeneration_ == generation;
  };
  // A completed report moves the phase to verifying although the gateway call has not returned
  // yet. The failure branch below relies on this.
  POSDownloadProgressCallback onProgress = [self, current](const POSDownloadProgress& report) {
    if (!current()) return;
    self->change({.phase = report.completed ? Phase::verifying : Phase::downloading,
                  .receivedBytes = report.receivedBytes,
                  .totalBytes = report.totalBytes});
  };
  std::optional<POSDownloadedArtifact> downloaded;
  try {
    auto downloading = gateway->downloadArtifact(artifact, std::move(onProgress));
    downloaded = co_await downloading;
  } catch (...) {
    // A cancelled or replaced download ends silently.
    if (!current()) co_return;
    // The last published phase tells the two failures apart: once all bytes were reported
    // complete, an exception counts as a failed verification.
    fail(state_.phase == Phase::verifying ? Failure::verificationFailed : Failure::downloadFailed);
    co_return;
  }
  if (!current()) co_return;
  // Stored before the installation starts, because continueAndroidInstallation() and
  // resumeInstallation() do nothing without a package in the state.
  change({.downloadedArtifact = *downloaded});
  auto installing = continueAndroidInstallation(true);
  co_await installing;
}

QCoro::Task<> DefaultPosUpdateController::continueAndroidInstallation(
    bool requestPermissionIfNeeded) {
  if (!state_.downloadedArtifact) co_return;
  QPointer<DefaultPosUpdateController> self(this);
  const std::shared_ptr<POSUpdateGateway> gateway = gateway_;
  // The guard is asked again even right after a download, because its answer may have changed
  // during the transfer or the wait for permission.
  auto asking = ensureInstallReady();
  const bool ready = co_await asking;
  if (!self || !ready || !state_.downloadedArtifact) co_return;
  const POSDownloadedArtifact downloaded = *state_.downloadedArtifact;
  try {
    auto permitted = gateway->canRequestPackageInstalls();
    const bool mayInstall = co_await permitted;
    if (!self) co_return;
    // The waiting phase is published before the settings open, since resumeInstallation()
    // continues only from it. Without requestPermissionIfNeeded the wait goes on and no settings
    // page is opened.
    if (!mayInstall) {
      change({.phase = Phase::waitingForInstallPermission});
      if (!requestPermissionIfNeeded) co_return;
      // The installation goes on when the person comes back from the settings page.
      auto opening = gateway->openInstallPermissionSettings();
      const bool opened = co_await opening;
      if (!self) co_return;
      if (!opened) fail(Failure::installPermissionDenied);
      co_return;
    }
    // When the installer opens, the phase stays here and the package is kept; resumeInstallation()
    // later moves it back to available.
    change({.phase = Phase::openingInstaller});
    auto installing = gateway->installAndroidArtifact(downloaded);
    const POSInstallResult result = co_await installing;
    if (!self) co_return;
    if (!result.opened) fail(updateInstallFailureCode(result.errorCode), result.message);
  } catch (...) {
    if (!self) co_return;
    fail(Failure::installerUnavailable);
  }
}

// Takes the artifact by value, so the coroutine owns its copy across suspensions. The install
// guard has already been asked by downloadAndInstall().
QCoro::Task<> DefaultPosUpdateController::startMacOSUpdate(POSUpdateArtifact artifact) {
  QPointer<DefaultPosUpdateController> self(this);
  const std::shared_ptr<POSUpdateGateway> gateway = gateway_;
  change({.phase = Phase::openingInstaller, .errorCode = Failure::none, .errorDetails = QString()});
  try {
    auto starting = gateway->startMacOSUpdate(std::move(artifact));
    const POSInstallResult result = co_await starting;
    if (!self) co_return;
    // Once the updater has taken over, the offer stays for another try.
    if (result.opened)
      change({.phase = Phase::available});
    else
      fail(Failure::installerUnavailable, result.message);
  } catch (...) {
    if (!self) co_return;
    fail(Failure::installerUnavailable);
  }
}

// Acts in two phases only, and only with a downloaded package. From openingInstaller it restores
// the offer without starting the installer again; from waitingForInstallPermission it continues
// the installation, where the permission is checked anew.
QCoro::Task<> DefaultPosUpdateController::resumeInstallation(bool requestPermissionIfNeeded) {
  if (!state_.downloadedArtifact) co_return;
  if (state_.phase == Phase::openingInstaller) {
    // Back from the system installer while this build still runs: offer the package again.
    change({.phase = Phase::available});
    co_return;
  }
  if (state_.phase != Phase::waitingForInstallPermission) co_return;
  auto continuing = continueAndroidInstallation(requestPermissionIfNeeded);
  co_await continuing;
}

QCoro::Task<> DefaultPosUpdateController::cancelDownload() {
  QPointer<DefaultPosUpdateController> self(this);
  const std::shared_ptr<POSUpdateGateway> gateway = gateway_;
  // Raised before the gateway is asked to cancel, so that the exception a cancelled transfer may
  // end with is already outdated and is not published as a failure.
  ++downloadGeneration_;
  try {
    if (gateway) {
      auto cancelling = gateway->cancelDownload();
      co_await cancelling;
    }
  } catch (...) {
    // The transfer is dropped either way: its reports no longer count.
  }
  if (!self) co_return;
  // The partial file stays, so the next download resumes it.
  change({.phase = Phase::available,
          .errorCode = Failure::none,
          .errorDetails = QString(),
          .receivedBytes = 0,
          .totalBytes = state_.artifact ? state_.artifact->sizeBytes : 0,
          .clearDownloadedArtifact = true});
}

// Stores the offered version's name so that automatic checks stay quiet about it. If storing
// throws, the exception reaches the caller and the phase is unchanged.
QCoro::Task<> DefaultPosUpdateController::remindLater() {
  QPointer<DefaultPosUpdateController> self(this);
  const std::shared_ptr<POSPreferencesStore> preferences = preferences_;
  const QString version = state_.latestVersion;
  if (!version.isEmpty()) {
    if (!preferences) throw PosStateError(QStringLiteral("Update is not set up"));
    auto storing = preferences->setString(QLatin1String(kPosUpdateDismissedVersionKey), version);
    co_await storing;
  }
  if (!self) co_return;
  // Only the phase changes; the offer's data stays in the state.
  change({.phase = Phase::idle});
}

// On Google Play the store page is used and no artifact is needed. Otherwise a state without an
// artifact has no address to open and fails as invalidManifest.
QCoro::Task<> DefaultPosUpdateController::openManualDownload() {
  QUrl target;
  if (googlePlay_) {
    target = updateStorePage();
  } else if (state_.artifact) {
    // Only a URL that passed the manifest's trust rules.
    target = state_.artifact->downloadUrl;
  } else {
    fail(Failure::invalidManifest);
    co_return;
  }
  const bool opened = openUrl_(target);
  if (!opened) fail(Failure::installerUnavailable);
  co_return;
}

}  // namespace pos

#include "moc_pos_update_controller.cpp"
