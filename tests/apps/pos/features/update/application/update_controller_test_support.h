// The update controller as the product builds it, over the real gateway talking TLS to the
// service double, a real preferences file, the recording installer on the update channel and
// a URL launcher that records what it was asked to open; only the platform is chosen.
#pragma once

#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/data/default_pos_update_gateway.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "tests/apps/pos/features/update/data/app_update_installer_double.h"
#include "tests/apps/pos/features/update/data/update_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

class UpdateControllerFixture : public UpdateFilesFixture {
 protected:
  void SetUp() override {
    UpdateFilesFixture::SetUp();
    ASSERT_TRUE(home_.isValid());
    prefs_ = std::make_shared<SharedPreferencesPOSStore>(home_.filePath("pos_preferences.json"));
  }

  // The platform's folder and package suffix on the file host.
  static QString platformKey(POSRuntimePlatform platform) { return posUpdatePlatformKey(platform); }

  // Serves `bytes` as the package of the platform and describes it as the manifest will.
  POSUpdateArtifact servePackage(
      POSRuntimePlatform platform, const QByteArray& bytes,
      PosServiceDouble::PackageMode mode = PosServiceDouble::PackageMode::ranges,
      const QString& baseName = QStringLiteral("app-2.4.0-240")) {
    const QString key = platformKey(platform);
    const QString urlPath =
        QStringLiteral("/pos/%1/%2%3")
            .arg(key, baseName,
                 key == QLatin1String("android") ? QStringLiteral(".apk") : QStringLiteral(".zip"));
    const QString file = served_.filePath(QString::number(++served));
    EXPECT_TRUE(writeFile(file, bytes));
    double_.servePackage(urlPath, file, mode);
    POSUpdateArtifact artifact;
    artifact.buildNumber = 240;
    artifact.downloadUrl = QUrl(origin() + urlPath, QUrl::StrictMode);
    artifact.sha256 = sha256Hex(bytes);
    artifact.sizeBytes = bytes.size();
    packagePath_ = urlPath;
    return artifact;
  }

  // A manifest offering `artifact` as `versionName` for the platform; `top` adds top-level keys.
  void offer(POSRuntimePlatform platform, const QString& versionName,
             const POSUpdateArtifact& artifact,
             nlohmann::ordered_json top = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json entry = {
        {"version_name", versionName.toStdString()},
        {"build_number", artifact.buildNumber},
        {"download_url", artifact.downloadUrl.toString(QUrl::FullyEncoded).toStdString()},
        {"sha256", artifact.sha256.toStdString()},
        {"size_bytes", artifact.sizeBytes},
        {"notes", "Faster printing"}};
    top["platforms"] = {{platformKey(platform).toStdString(), entry}};
    double_.setUpdateManifest(QByteArray::fromStdString(top.dump()));
  }

  std::unique_ptr<DefaultPosUpdateController> controller(POSRuntimePlatform platform) {
    const QString temporary = system_.path();
    const auto running = running_;
    PosUpdateControllerOptions options;
    options.gateway = std::make_shared<DefaultPOSUpdateGateway>(
        &messenger_, trust(), client(), [running] { return running; },
        [temporary] { return temporary; });
    options.preferences = prefs_;
    options.guard = guard_;
    options.platform = platform;
    options.googlePlayDistribution = googlePlay_;
    options.trust = trust();
    options.openUrl = [this](const QUrl& url) {
      opened_.append(url);
      return launcherOpens_;
    };
    return std::make_unique<DefaultPosUpdateController>(std::move(options));
  }

  // Waits for the first, automatic check to end.
  static void settle(PosUpdateController& update) {
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          const POSUpdatePhase phase = update.state().phase;
          return phase != POSUpdatePhase::idle && phase != POSUpdatePhase::checking;
        },
        10000));
  }
  static bool waitFor(PosUpdateController& update, POSUpdatePhase phase) {
    return pos::test::waitUntil([&] { return update.state().phase == phase; }, 30000);
  }

  std::optional<QString> stored(const char* key) {
    return awaitTask(prefs_->getString(QLatin1String(key)));
  }
  void store(const char* key, const QString& value) {
    awaitTask(prefs_->setString(QLatin1String(key), value));
  }

  QList<PosDoubleRequest> packageRequests() const { return double_.requestsTo(packagePath_); }
  int manifestRequests() const { return int(double_.requestsTo("/pos/latest.json").size()); }

  BinaryMessenger messenger_;
  AppUpdateInstallerDouble installer_{messenger_};
  QTemporaryDir home_;
  std::shared_ptr<SharedPreferencesPOSStore> prefs_;
  std::pair<QString, QString> running_{QStringLiteral("2.3.0"), QStringLiteral("230")};
  std::shared_ptr<POSUpdateInstallGuard> guard_;  // none: a scope without a root
  QList<QUrl> opened_;
  bool launcherOpens_ = true;
  bool googlePlay_ = false;
  QString packagePath_;
};

}  // namespace pos::test
