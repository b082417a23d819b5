// The update controller end to end: what a check concludes from the manifest the double
// serves over TLS, how a download, its verification, the install guard and the installer move
// the state, and what reaches the preferences, the installer channel and the URL launcher.
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "tests/apps/pos/shared/await_task.h"

#include <QFileInfo>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/update/application/update_controller_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::packageBytes;
using Phase = POSUpdatePhase;
using Failure = POSUpdateFailureCode;
using Mode = PosServiceDouble::PackageMode;
using Platform = POSRuntimePlatform;

// The phases a controller passes through, in order, each once per change.
struct PhaseLog {
  // Each changed signal appends, even when the phase stayed the same, so one download can list
  // downloading several times. That is why the test using the log looks at its first and last
  // entries and at membership, not at an exact sequence.
  explicit PhaseLog(PosUpdateController& update) {
    // The connection lasts as long as the controller and writes through this, so the log must stay
    // at its address while changes are emitted.
    QObject::connect(&update, &PosUpdateController::changed, &update,
                     [this, &update] { phases.append(update.state().phase); });
  }
  QList<Phase> phases;
};

class UpdateCheck : public test::UpdateControllerFixture {};

TEST_F(UpdateCheck, ADesktopShowsItsVersionAndAsksNothing) {
  // Set before the controller is made, because its first check already reads the running version.
  // The name and the build are joined with a dot: 0.1.0 and 228 show as 0.1.0.228.
  running_ = {QStringLiteral("0.1.0"), QStringLiteral("228")};
  for (Platform platform : {Platform::windows, Platform::linux}) {
    auto update = controller(platform);
    settle(*update);
    EXPECT_EQ(update->state().phase, Phase::upToDate);
    EXPECT_EQ(update->state().currentVersion, "0.1.0.228");
    EXPECT_EQ(update->state().error(), "");
    // The argument true marks a check asked for by hand. Even that one stays local on a desktop,
    // which the request count after the loop confirms for both platforms.
    awaitTask(update->checkForUpdates(true));
    EXPECT_EQ(update->state().phase, Phase::upToDate);
    EXPECT_EQ(update->state().currentVersion, "0.1.0.228");
    // Nothing to install: the offer and the manual download are not there.
    awaitTask(update->downloadAndInstall());
    EXPECT_EQ(update->state().phase, Phase::upToDate);
    // Postponing goes to idle even with no offer, but there is then no version to remember, so the
    // dismissed version must still be unset at the end.
    awaitTask(update->remindLater());
    EXPECT_EQ(update->state().phase, Phase::idle);
  }
  EXPECT_EQ(double_.requests().size(), 0);
  EXPECT_TRUE(installer_.calls.empty());
  EXPECT_EQ(stored(kPosUpdateDismissedVersionKey), std::nullopt);
}

TEST_F(UpdateCheck, TheManifestDecidesBetweenAnOfferAndAFailure) {
  const QByteArray bytes = packageBytes(4096);
  POSUpdateArtifact alias = servePackage(Platform::android, bytes);
  // Only the address differs from a package that is really served, so the refusal in the last row
  // can come from nothing but the URL.
  alias.downloadUrl = QUrl(origin() + "/pos/android/latest.apk");
  // Each row is one manifest against the running 2.3.0 build 230. A minimum of 231 is above 230
  // and makes the update required; a minimum of 230 is met by the running build. The name 2.2.9 is
  // older than 2.3.0, so that row ends up to date.
  const struct {
    const char* name;
    Platform platform;
    const char* version;
    // Extra fields merged into the manifest's top level. The flag row passes the text YES, not a
    // JSON boolean, and it must still count as set.
    ordered_json top;
    bool aliasUrl;
    Phase phase;
    bool required;
    Failure code;
    const char* error;
  } cases[] = {
      {"newer", Platform::android, "2.4.0", ordered_json::object(), false, Phase::available, false,
       Failure::none, ""},
      {"newer on macOS", Platform::macos, "2.4.0", ordered_json::object(), false, Phase::available,
       false, Failure::none, ""},
      {"below the oldest supported build",
       Platform::android,
       "2.4.0",
       {{"min_supported_build_number", 231}},
       false,
       Phase::available,
       true,
       Failure::none,
       ""},
      {"required by its flag",
       Platform::android,
       "2.4.0",
       {{"force_update", "YES"}},
       false,
       Phase::available,
       true,
       Failure::none,
       ""},
      {"an older name",
       Platform::android,
       "2.2.9",
       {{"min_supported_build_number", 230}},
       false,
       Phase::upToDate,
       false,
       Failure::none,
       ""},
      {"a moving alias", Platform::android, "2.4.0", ordered_json::object(), true, Phase::failed,
       false, Failure::invalidManifest, "Mutable update aliases are not installable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const POSUpdateArtifact artifact = c.aliasUrl ? alias : servePackage(c.platform, bytes);
    offer(c.platform, QString::fromLatin1(c.version), artifact, c.top);
    auto update = controller(c.platform);
    // The test starts no check itself: making the controller begins one, and its result has to be
    // in before the state is read.
    settle(*update);
    const PosUpdateState& state = update->state();
    EXPECT_EQ(state.phase, c.phase);
    EXPECT_EQ(state.required, c.required);
    EXPECT_EQ(state.errorCode, c.code);
    EXPECT_EQ(state.error(), c.error);
    // This branch also covers the up-to-date row: a check that succeeds keeps the manifest's
    // version, notes and artifact even if it offers nothing. Only a failed check drops them.
    if (c.code == Failure::none) {
      EXPECT_EQ(state.currentVersion, "2.3.0.230");
      EXPECT_EQ(state.latestVersion, c.version);
      EXPECT_EQ(state.notes, "Faster printing");
      ASSERT_TRUE(state.artifact.has_value());
      EXPECT_EQ(state.artifact->downloadUrl, artifact.downloadUrl);
      EXPECT_EQ(state.artifact->sizeBytes, 4096);
    } else {
      // A failed check keeps no offer.
      EXPECT_EQ(state.latestVersion, "");
      EXPECT_FALSE(state.artifact.has_value());
    }
  }
  EXPECT_TRUE(installer_.calls.empty());
}

TEST_F(UpdateCheck, AnUnreachableServiceIsAFailedCheckWithoutDetails) {
  // The fault has to be in place before the controller exists, since the first check starts with
  // it.
  double_.scriptFault("GET", "/pos/latest.json", PosDoubleFault::closeWithoutAnswer());
  auto update = controller(Platform::android);
  settle(*update);
  EXPECT_EQ(update->state().phase, Phase::failed);
  EXPECT_EQ(update->state().errorCode, Failure::checkFailed);
  EXPECT_EQ(update->state().errorDetails, "");
  // With no details, error() falls back to the name of the failure code.
  EXPECT_EQ(update->state().error(), "checkFailed");
  EXPECT_FALSE(update->state().available());
  // Without a manifest there is nothing to open by hand.
  awaitTask(update->openManualDownload());
  // The attempt to open a download replaces the earlier checkFailed with invalidManifest, and the
  // launcher is not reached.
  EXPECT_EQ(update->state().errorCode, Failure::invalidManifest);
  EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(UpdateCheck, AStoredDisplayNameServesOnlyTheBuildItWasStoredFor) {
  const POSUpdateArtifact current = servePackage(Platform::android, packageBytes(64));
  POSUpdateArtifact running = current;
  // The copy takes the running build's number, 230, so the manifest describes what is already
  // installed and its name can be kept as the display name.
  running.buildNumber = 230;
  offer(Platform::android, "2.3.0 spring", running);
  auto update = controller(Platform::android);
  settle(*update);
  // The manifest names the running build: stored for the next checks, not shown yet.
  EXPECT_EQ(update->state().phase, Phase::upToDate);
  EXPECT_EQ(update->state().currentVersion, "2.3.0.230");
  // The name is stored together with its build number; the pair lets a later check tell whether
  // the name still belongs to the running build.
  EXPECT_EQ(stored(kPosUpdateInstalledDisplayVersionKey), "2.3.0 spring");
  EXPECT_EQ(stored(kPosUpdateInstalledDisplayBuildKey), "230");
  awaitTask(update->checkForUpdates());
  EXPECT_EQ(update->state().currentVersion, "2.3.0 spring");

  // Another build running: the stored name is not its own.
  offer(Platform::android, "2.4.0", current);
  running_ = {QStringLiteral("2.3.0"), QStringLiteral("231")};
  auto next = controller(Platform::android);
  settle(*next);
  // The stored build is 230 and the running one is 231, so the stored name is passed over and the
  // version is put together from name and build again.
  EXPECT_EQ(next->state().currentVersion, "2.3.0.231");
  EXPECT_EQ(next->state().phase, Phase::available);
}

TEST_F(UpdateCheck, APostponedVersionWaitsUntilAnotherOfferARequirementOrAManualCheck) {
  const POSUpdateArtifact artifact = servePackage(Platform::android, packageBytes(64));
  offer(Platform::android, "2.4.0", artifact);
  auto update = controller(Platform::android);
  settle(*update);
  ASSERT_EQ(update->state().phase, Phase::available);
  // Postponing stores the offered version, 2.4.0. Later automatic checks compare their offer with
  // that value.
  awaitTask(update->remindLater());
  EXPECT_EQ(update->state().phase, Phase::idle);
  EXPECT_EQ(update->state().latestVersion, "2.4.0");  // the offer stays
  EXPECT_TRUE(update->state().artifact.has_value());
  EXPECT_EQ(stored(kPosUpdateDismissedVersionKey), "2.4.0");

  awaitTask(update->checkForUpdates());
  EXPECT_EQ(update->state().phase, Phase::upToDate);
  // A check by hand shows the postponed offer but does not erase the stored dismissal: the
  // automatic check right after it is up to date again.
  awaitTask(update->checkForUpdates(true));
  EXPECT_EQ(update->state().phase, Phase::available);
  awaitTask(update->checkForUpdates());
  EXPECT_EQ(update->state().phase, Phase::upToDate);

  // The same version is now required, as 230 is below 231, and a requirement overrides the
  // dismissal. This manifest spells the field min_supported_build, so both spellings have to be
  // read.
  offer(Platform::android, "2.4.0", artifact, {{"min_supported_build", 231}});
  awaitTask(update->checkForUpdates());
  EXPECT_EQ(update->state().phase, Phase::available);
  EXPECT_TRUE(update->state().required);

  // 2.4.1 differs from the stored 2.4.0, so the dismissal does not apply. The manifest has no
  // minimum any more, and required must fall back to false instead of staying from the check
  // before.
  offer(Platform::android, "2.4.1", artifact);
  awaitTask(update->checkForUpdates());
  EXPECT_EQ(update->state().phase, Phase::available);
  EXPECT_FALSE(update->state().required);
}

TEST_F(UpdateCheck, AStoreBuildLeavesItsUpdatesToTheStore) {
  googlePlay_ = true;
  auto update = controller(Platform::android);
  // A store build's check ends where it began, idle, with the running version read.
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !update->state().currentVersion.isEmpty(); }, 5000));
  EXPECT_EQ(update->state().phase, Phase::idle);
  EXPECT_TRUE(update->state().googlePlayDistribution);
  EXPECT_EQ(update->state().currentVersion, "2.3.0.230");
  EXPECT_EQ(manifestRequests(), 0);
  // On a store build this call opens the store's page through the URL launcher and downloads no
  // package.
  awaitTask(update->downloadAndInstall());
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0].toString(),
            "https://play.google.com/store/apps/details?id=com.quorvane.pos");
}

class UpdateInstall : public test::UpdateControllerFixture {
 protected:
  // An Android terminal offered a package of `size` bytes served as `mode`.
  std::unique_ptr<DefaultPosUpdateController> offered(qint64 size, Mode mode = Mode::ranges,
                                                      Platform platform = Platform::android) {
    // The order matters: the package is served first because the manifest describes it, and the
    // manifest is in place before the controller starts its first check. Settings such as the
    // guard must therefore be made before calling this. The bytes and the artifact are kept for
    // later comparison.
    bytes_ = packageBytes(size);
    artifact_ = servePackage(platform, bytes_, mode);
    offer(platform, "2.4.0", artifact_);
    auto update = controller(platform);
    settle(*update);
    EXPECT_EQ(update->state().phase, Phase::available);
    return update;
  }
  // The name is built from the offered version and the artifact's build number, so it changes with
  // the version passed to offer above.
  QString finalFile() const { return inFolder("app-2.4.0-240.apk"); }
  QString partialFile() const { return finalFile() + ".part"; }

  QByteArray bytes_;
  POSUpdateArtifact artifact_;
};

TEST_F(UpdateInstall, AVerifiedPackageGoesToTheInstallerAndComesBackAsAnOffer) {
  auto update = offered(300000);
  // Connected after the offer has settled, so the phases of the check are not in the log and its
  // first entry belongs to the download.
  PhaseLog log(*update);
  QList<qint64> totals;
  QObject::connect(update.get(), &PosUpdateController::changed, update.get(),
                   [&] { totals.append(update->state().totalBytes); });
  awaitTask(update->downloadAndInstall());

  const PosUpdateState& state = update->state();
  EXPECT_EQ(state.phase, Phase::openingInstaller);
  ASSERT_TRUE(state.downloadedArtifact.has_value());
  EXPECT_EQ(state.downloadedArtifact->path, finalFile());
  EXPECT_EQ(test::readFile(finalFile()), bytes_);
  EXPECT_EQ(state.receivedBytes, 300000);
  EXPECT_DOUBLE_EQ(state.progress(), 1.0);
  // The download starts at 0 of the declared size, verifies, then opens the installer.
  ASSERT_GE(log.phases.size(), 4);
  EXPECT_EQ(log.phases.first(), Phase::downloading);
  // The total is known at the very first change, before any bytes are counted, because it comes
  // from the manifest's declared size.
  EXPECT_EQ(totals.first(), 300000);
  EXPECT_TRUE(log.phases.contains(Phase::verifying));
  EXPECT_EQ(log.phases.last(), Phase::openingInstaller);
  // Exactly two calls in this order: the permission is asked first, and only then is the package
  // handed over with its path and the build number expected in it.
  ASSERT_EQ(installer_.calls.size(), 2u);
  EXPECT_EQ(installer_.calls[0].method, "canInstallPackages");
  EXPECT_EQ(installer_.calls[1].method, "installApk");
  EXPECT_EQ(*installer_.calls[1].arguments.find("path"), EncodableValue(finalFile().toStdString()));
  EXPECT_EQ(*installer_.calls[1].arguments.find("expectedBuildNumber"),
            EncodableValue(int32_t{240}));

  // Back in the foreground while this build still runs: the package is offered again.
  awaitTask(update->resumeInstallation());
  EXPECT_EQ(update->state().phase, Phase::available);
  // A second resume finds nothing waiting and must leave the offer as it is.
  awaitTask(update->resumeInstallation());
  EXPECT_EQ(update->state().phase, Phase::available);
}

TEST_F(UpdateInstall, TheGuardStopsTheInstallationBeforeAndAfterTheDownload) {
  // Makes a guard that is ready on the first question and gives the passed answer from the second
  // on. The controller asks once before the download and once after it, so this blocks only the
  // second time. The counter is shared, so copies of the callback count together.
  const auto refusing = [](POSUpdateInstallReadiness second) {
    auto asked = std::make_shared<int>(0);
    return std::make_shared<CallbackPOSUpdateInstallGuard>(
        [asked, second]() -> QCoro::Task<POSUpdateInstallReadiness> {
          co_return ++*asked == 1 ? POSUpdateInstallReadiness::ready() : second;
        });
  };
  const struct {
    const char* name;
    std::shared_ptr<POSUpdateInstallGuard> guard;
    const char* details;
    // Tells whether the guard let the download begin. If so, one package request and a finished
    // file are expected; if not, neither.
    bool downloaded;
  } cases[] = {
      {"an order in flight",
       std::make_shared<CallbackPOSUpdateInstallGuard>(
           []() -> QCoro::Task<POSUpdateInstallReadiness> {
             co_return POSUpdateInstallReadiness::blocked(
                 POSUpdateInstallBlockReason::highRiskOperation);
           }),
       "highRiskOperation", false},
      {"a guard that fails",
       std::make_shared<CallbackPOSUpdateInstallGuard>(
           []() -> QCoro::Task<POSUpdateInstallReadiness> {
             throw PosStateError(QStringLiteral("No queue"));
             // Never reached, but its presence makes the lambda a coroutine. The exception is
             // therefore stored in the task and rethrown where the task is awaited, instead of
             // leaving the call itself.
             co_return POSUpdateInstallReadiness::ready();
           }),
       "safetyCheckUnavailable", false},
      {"queue work begun during the download",
       refusing(
           POSUpdateInstallReadiness::blocked(POSUpdateInstallBlockReason::localQueueProcessing)),
       "localQueueProcessing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_.clearRequests();
    installer_.calls.clear();
    // Rows share the fixture, so requests, installer calls and files are cleared before each one;
    // a file left by an earlier row would spoil the existence check below.
    QDir(folder()).removeRecursively();
    guard_ = c.guard;
    auto update = offered(2048);
    EXPECT_EQ(update->guard(), c.guard);
    awaitTask(update->downloadAndInstall());
    const PosUpdateState& state = update->state();
    EXPECT_EQ(state.phase, Phase::failed);
    EXPECT_EQ(state.errorCode, Failure::operationsInProgress);
    EXPECT_EQ(state.errorDetails, c.details);
    // The offer stays, so "Retry update" starts again.
    ASSERT_TRUE(state.artifact.has_value());
    EXPECT_EQ(state.latestVersion, "2.4.0");
    EXPECT_EQ(packageRequests().size(), c.downloaded ? 1 : 0);
    // Nothing was installed; a verified file stays until the next download of it.
    EXPECT_TRUE(installer_.calls.empty());
    EXPECT_EQ(QFileInfo::exists(finalFile()), c.downloaded);
  }
}

TEST_F(UpdateInstall, WithoutAGuardEveryInstallationIsAllowed) {
  auto update = offered(1024);
  // The test sets no guard, yet the controller still has one, so callers can ask it without a null
  // check.
  ASSERT_NE(update->guard(), nullptr);
  EXPECT_EQ(awaitTask(posUpdateInstallReadiness(update->guard())),
            POSUpdateInstallReadiness::ready());
  awaitTask(update->downloadAndInstall());
  EXPECT_EQ(update->state().phase, Phase::openingInstaller);
}

TEST_F(UpdateInstall, ACancelledDownloadIsOfferedAgainAndResumesFromItsPartialFile) {
  constexpr qint64 kSize = 1024 * 1024;
  auto update = offered(kSize, Mode::stallHalfway);
  // Kept, not awaited: the task runs up to its first suspension at once and goes on while the
  // waits below turn the event loop.
  QCoro::Task<> downloading = update->downloadAndInstall();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return update->state().receivedBytes == kSize / 2; }, 30000));
  EXPECT_EQ(update->state().phase, Phase::downloading);
  awaitTask(update->cancelDownload());
  // The stopped download ends without a word.
  awaitTask(std::move(downloading));
  // Reads the state afresh on each call, because it is checked right after the cancel and again
  // after a pause.
  const auto cancelled = [&] {
    const PosUpdateState& state = update->state();
    EXPECT_EQ(state.phase, Phase::available);
    EXPECT_EQ(state.receivedBytes, 0);
    EXPECT_EQ(state.totalBytes, kSize);
    EXPECT_EQ(state.errorCode, Failure::none);
    EXPECT_FALSE(state.downloadedArtifact.has_value());
  };
  cancelled();
  // The stopped transfer's last word changes nothing.
  QTest::qWait(200);
  cancelled();
  EXPECT_EQ(QFileInfo(partialFile()).size(), kSize / 2);

  double_.servePackage(packagePath_, served_.filePath(QString::number(served)), Mode::ranges);
  awaitTask(update->downloadAndInstall());
  EXPECT_EQ(update->state().phase, Phase::openingInstaller);
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  // The second request asks for everything from byte 524288 on. The comparison with the full bytes
  // afterwards shows that the kept half and the new half were joined correctly.
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + QByteArray::number(kSize / 2) + "-");
  EXPECT_EQ(test::readFile(finalFile()), bytes_);
}

TEST_F(UpdateInstall, ACancelWhileVerifyingLeavesTheOfferAndOnlyThePartialFile) {
  constexpr qint64 kSize = 1024 * 1024;
  auto update = offered(kSize);
  // Holds the cancel started inside the signal handler. The handler runs within the download's own
  // change and cannot wait there, so the task is awaited after the download returns.
  std::optional<QCoro::Task<>> cancelling;
  QObject::connect(update.get(), &PosUpdateController::changed, update.get(), [&] {
    if (update->state().phase == Phase::verifying && !cancelling)
      cancelling.emplace(update->cancelDownload());
  });
  awaitTask(update->downloadAndInstall());
  // Guards against a hollow pass: if the verifying phase was never seen, no cancel took place.
  ASSERT_TRUE(cancelling.has_value());
  awaitTask(std::move(*cancelling));
  QTest::qWait(100);
  const PosUpdateState& state = update->state();
  EXPECT_EQ(state.phase, Phase::available);
  EXPECT_FALSE(state.downloadedArtifact.has_value());
  // As the state says: no verified file waits, the partial one stays.
  EXPECT_FALSE(QFileInfo::exists(finalFile()));
  // The partial file has the full 1048576 bytes, so the transfer was complete and only the
  // verified result was given up.
  EXPECT_EQ(QFileInfo(partialFile()).size(), kSize);
  EXPECT_TRUE(installer_.calls.empty());
}

TEST_F(UpdateInstall, ATransferThatFailsOrAFileThatDoesNotVerifyKeepsTheOffer) {
  const struct {
    const char* name;
    Mode mode;
    bool wrongChecksum;
    Failure code;
    // A broken transfer leaves its partial file. A file whose checksum is wrong is removed, so the
    // next download starts from nothing instead of building on bytes that did not match.
    bool partialKept;
  } cases[] = {
      {"an early end", Mode::endEarly, false, Failure::downloadFailed, true},
      {"one byte too many", Mode::oneByteTooMany, false, Failure::downloadFailed, true},
      {"a wrong checksum", Mode::ranges, true, Failure::verificationFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a partial file kept by the previous row would be found and resumed.
    QDir(folder()).removeRecursively();
    bytes_ = packageBytes(200000);
    artifact_ = servePackage(Platform::android, bytes_, c.mode);
    // What the manifest claims, apart from what the double serves. Only the checksum is changed,
    // so the size still fits and the transfer itself succeeds.
    POSUpdateArtifact described = artifact_;
    if (c.wrongChecksum) described.sha256 = test::sha256Hex("another package");
    offer(Platform::android, "2.4.0", described);
    auto update = controller(Platform::android);
    settle(*update);
    awaitTask(update->downloadAndInstall());
    const PosUpdateState& state = update->state();
    EXPECT_EQ(state.phase, Phase::failed);
    EXPECT_EQ(state.errorCode, c.code);
    EXPECT_EQ(state.errorDetails, "");
    EXPECT_TRUE(state.artifact.has_value());
    EXPECT_FALSE(state.downloadedArtifact.has_value());
    EXPECT_EQ(QFileInfo::exists(partialFile()), c.partialKept);
    EXPECT_FALSE(QFileInfo::exists(finalFile()));
    EXPECT_TRUE(installer_.calls.empty());
    // By hand the package's own address opens; a launcher that cannot fails the state.
    awaitTask(update->openManualDownload());
    ASSERT_FALSE(opened_.isEmpty());
    EXPECT_EQ(opened_.last(), artifact_.downloadUrl);
    // A successful manual opening leaves the failure of the download in place.
    EXPECT_EQ(update->state().errorCode, c.code);
  }
  launcherOpens_ = false;
  // The manifest of the last row is still served, so this controller has an offer to open and the
  // failure comes from the launcher alone.
  auto update = controller(Platform::android);
  settle(*update);
  awaitTask(update->openManualDownload());
  EXPECT_EQ(update->state().errorCode, Failure::installerUnavailable);
}

TEST_F(UpdateInstall, TheInstallersAnswerNamesTheFailure) {
  // Signature and package name mismatches both become incompatiblePackage, a denied permission has
  // its own code, and an unknown one such as DISK_FULL falls back to installerUnavailable. A
  // refusal's message is shown; the text of an error answer is not, so error() gives the code's
  // name.
  const struct {
    const char* name;
    const char* refusal;
    std::optional<MethodReply> reply;
    Failure code;
    const char* error;
  } cases[] = {
      {"a foreign signature", "SIGNATURE_MISMATCH", std::nullopt, Failure::incompatiblePackage,
       "Refused by the installer"},
      {"another package", "PACKAGE_NAME_MISMATCH", std::nullopt, Failure::incompatiblePackage,
       "Refused by the installer"},
      {"permission taken away", "INSTALL_PERMISSION_DENIED", std::nullopt,
       Failure::installPermissionDenied, "Refused by the installer"},
      {"a code of its own", "DISK_FULL", std::nullopt, Failure::installerUnavailable,
       "Refused by the installer"},
      {"an error answer", "", MethodReply::error("BROKEN", "Installer crashed"),
       Failure::installerUnavailable, "installerUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installer_.calls.clear();
    auto update = offered(4096);
    installer_.refusal = QString::fromLatin1(c.refusal);
    if (c.reply) installer_.nextReply = c.reply;
    awaitTask(update->downloadAndInstall());
    EXPECT_EQ(update->state().phase, Phase::failed);
    EXPECT_EQ(update->state().errorCode, c.code);
    EXPECT_EQ(update->state().error(), c.error);
    EXPECT_TRUE(update->state().artifact.has_value());
  }
}

TEST_F(UpdateInstall, WithoutTheInstallPermissionItWaitsAndGoesOnWhenGranted) {
  installer_.mayInstall = false;
  auto update = offered(4096);
  awaitTask(update->downloadAndInstall());
  EXPECT_EQ(update->state().phase, Phase::waitingForInstallPermission);
  EXPECT_EQ(installer_.settingsOpened, 1);
  // Waiting for the permission still counts as having an update available.
  EXPECT_TRUE(update->state().available());
  // Back without the permission: it keeps waiting and opens nothing again.
  awaitTask(update->resumeInstallation());
  EXPECT_EQ(update->state().phase, Phase::waitingForInstallPermission);
  EXPECT_EQ(installer_.settingsOpened, 1);

  installer_.mayInstall = true;
  // Resuming asks for the permission again and, now that it is granted, goes on to the installer
  // without another call to downloadAndInstall.
  awaitTask(update->resumeInstallation());
  EXPECT_EQ(update->state().phase, Phase::openingInstaller);
  EXPECT_EQ(installer_.calls.back().method, "installApk");
  awaitTask(update->resumeInstallation());
  EXPECT_EQ(update->state().phase, Phase::available);
}

TEST_F(UpdateInstall, OnMacOSTheUpdaterTakesOver) {
  auto update = offered(4096, Mode::ranges, Platform::macos);
  awaitTask(update->downloadAndInstall());
  EXPECT_EQ(update->state().phase, Phase::available);
  EXPECT_EQ(update->state().errorCode, Failure::none);
  ASSERT_EQ(installer_.calls.size(), 1u);
  EXPECT_EQ(installer_.calls[0].method, "startMacUpdate");
  EXPECT_EQ(installer_.calls[0].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("expectedBuildNumber"), EncodableValue(int32_t{240})}}));
  // The package is served but not fetched: on macOS the controller passes on just the expected
  // build number and leaves the download to the updater.
  EXPECT_EQ(packageRequests().size(), 0);

  // The channel call itself succeeds here, but opened is false. That counts as a failure, and the
  // message becomes the error text.
  installer_.nextReply = MethodReply::success(
      EncodableValue(EncodableMap{{EncodableValue("opened"), EncodableValue(false)},
                                  {EncodableValue("message"), EncodableValue("Updater busy")}}));
  awaitTask(update->downloadAndInstall());
  EXPECT_EQ(update->state().phase, Phase::failed);
  EXPECT_EQ(update->state().errorCode, Failure::installerUnavailable);
  EXPECT_EQ(update->state().error(), "Updater busy");
}

TEST(UpdateState, DerivedValuesAndTheLimitsOfCopyWith) {
  PosUpdateState state;
  EXPECT_EQ(state.error(), "");
  // A total of zero gives a progress of 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(state.progress(), 0);
  state.required = true;
  state.latestVersion = QStringLiteral("2.4.0");
  state.totalBytes = 100;
  // Fields not named here keep their values, so required, the version and the total carry over.
  // With 140 of 100 bytes received, the progress is capped at 1.0.
  const PosUpdateState next = state.copyWith(
      {.phase = Phase::downloading, .errorCode = Failure::downloadFailed, .receivedBytes = 140});
  EXPECT_TRUE(next.required);
  EXPECT_EQ(next.latestVersion, "2.4.0");
  EXPECT_DOUBLE_EQ(next.progress(), 1.0);
  EXPECT_EQ(next.error(), "downloadFailed");
  // Details take precedence over the code's name when both are set.
  EXPECT_EQ(next.copyWith({.errorDetails = QStringLiteral("Disk full")}).error(), "Disk full");
  const PosUpdateState withFile =
      next.copyWith({.downloadedArtifact = POSDownloadedArtifact{QStringLiteral("/tmp/a"), {}}});
  EXPECT_TRUE(withFile.downloadedArtifact.has_value());
  // The clear flag wins even when a new artifact is passed in the same call. It is needed because
  // an omitted field means keep, so leaving it out could not remove the file.
  EXPECT_FALSE(withFile
                   .copyWith({.downloadedArtifact = POSDownloadedArtifact{},
                              .clearDownloadedArtifact = true})
                   .downloadedArtifact.has_value());
  // This state holds no artifact, so the answer follows from the phase alone. The failed phase
  // below is not available, even though the controller may still keep an offer for a retry.
  for (Phase phase : {Phase::available, Phase::downloading, Phase::verifying,
                      Phase::waitingForInstallPermission, Phase::openingInstaller})
    EXPECT_TRUE(state.copyWith({.phase = phase}).available());
  for (Phase phase : {Phase::idle, Phase::checking, Phase::upToDate, Phase::failed})
    EXPECT_FALSE(state.copyWith({.phase = phase}).available());
}

}  // namespace
}  // namespace pos
