// The gateway: the manifest request to the file host, the running version, and the calls on
// the native installer's channel.
#include "apps/pos/features/update/data/default_pos_update_gateway.h"

#include <QDateTime>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/features/update/data/app_update_installer_double.h"
#include "tests/apps/pos/features/update/data/update_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;

POSUpdateArtifact macArtifact(bool withFeed) {
  POSUpdateArtifact artifact;
  artifact.buildNumber = 5000000000;  // past 32 bits
  artifact.downloadUrl = QUrl("https://files.example.test/pos/macos/app-5.zip");
  if (withFeed) artifact.appcastUrl = QUrl("https://files.example.test/pos/macos/appcast.xml");
  return artifact;
}

class UpdateInstallerCalls : public ::testing::Test {
 protected:
  BinaryMessenger messenger_;
  DefaultPOSUpdateGateway gateway_{&messenger_,
                                   POSUpdateTrust::of("files.example.test", "dl.example.test")};
};

TEST_F(UpdateInstallerCalls, EachCallSendsItsMethodAndArgumentsInOrder) {
  test::AppUpdateInstallerDouble installer(messenger_);
  QTemporaryDir folder;
  const QString path = folder.filePath("app-2.3.0-118.apk");
  ASSERT_TRUE(test::writeFile(path, "package"));
  POSUpdateArtifact artifact;
  artifact.buildNumber = 118;

  EXPECT_EQ(awaitTask(gateway_.installAndroidArtifact({path, artifact})),
            (POSInstallResult{true, "", ""}));
  EXPECT_TRUE(awaitTask(gateway_.canRequestPackageInstalls()));
  EXPECT_TRUE(awaitTask(gateway_.openInstallPermissionSettings()));
  EXPECT_EQ(awaitTask(gateway_.startMacOSUpdate(macArtifact(true))),
            (POSInstallResult{true, "", ""}));
  EXPECT_EQ(awaitTask(gateway_.startMacOSUpdate(macArtifact(false))).opened, true);

  ASSERT_EQ(installer.calls.size(), 5u);
  EXPECT_EQ(installer.calls[0].method, "installApk");
  EXPECT_EQ(installer.calls[0].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("path"), EncodableValue(path.toStdString())},
                {EncodableValue("expectedBuildNumber"), EncodableValue(int32_t{118})}}));
  EXPECT_EQ(installer.calls[1].method, "canInstallPackages");
  EXPECT_TRUE(installer.calls[1].arguments.isNull());
  EXPECT_EQ(installer.calls[2].method, "openInstallPermissionSettings");
  EXPECT_TRUE(installer.calls[2].arguments.isNull());
  EXPECT_EQ(installer.calls[3].method, "startMacUpdate");
  EXPECT_EQ(installer.calls[3].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("expectedBuildNumber"), EncodableValue(int64_t{5000000000})},
                {EncodableValue("appcastUrl"),
                 EncodableValue("https://files.example.test/pos/macos/appcast.xml")}}));
  EXPECT_EQ(installer.calls[4].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("expectedBuildNumber"), EncodableValue(int64_t{5000000000})}}));
  EXPECT_EQ(installer.settingsOpened, 1);
}

TEST_F(UpdateInstallerCalls, AnswersAreReadAsTheCallerExpects) {
  test::AppUpdateInstallerDouble installer(messenger_);
  const auto map = [](EncodableMap entries) {
    return MethodReply::success(EncodableValue(std::move(entries)));
  };
  const struct {
    const char* name;
    MethodReply reply;
    POSInstallResult result;
  } cases[] = {
      {"refused",
       map({{EncodableValue("opened"), EncodableValue(false)},
            {EncodableValue("errorCode"), EncodableValue("SIGNATURE_MISMATCH")},
            {EncodableValue("message"), EncodableValue("Signed by another key")}}),
       {false, "SIGNATURE_MISMATCH", "Signed by another key"}},
      {"nothing", MethodReply::success(), {false, "", ""}},
      {"not a map", MethodReply::success(EncodableValue(true)), {false, "", ""}},
      {"opened as a number",
       map({{EncodableValue("opened"), EncodableValue(int32_t{1})}}),
       {false, "", ""}},
      {"code as a number",
       map({{EncodableValue("errorCode"), EncodableValue(int32_t{7})}}),
       {false, "7", ""}},
  };
  for (const auto& c : cases) {
    installer.nextReply = c.reply;
    EXPECT_EQ(awaitTask(gateway_.startMacOSUpdate(macArtifact(false))), c.result) << c.name;
  }
  installer.nextReply = MethodReply::success();
  EXPECT_FALSE(awaitTask(gateway_.canRequestPackageInstalls()));
  installer.nextReply = MethodReply::success();
  EXPECT_FALSE(awaitTask(gateway_.openInstallPermissionSettings()));
  installer.mayInstall = false;
  EXPECT_FALSE(awaitTask(gateway_.canRequestPackageInstalls()));
}

TEST_F(UpdateInstallerCalls, ThisHostAnswersNoneAndAnErrorIsAChannelError) {
  try {
    awaitTask(gateway_.canRequestPackageInstalls());
    FAIL() << "answered without an installer";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), "notImplemented");
    EXPECT_EQ(error.message(),
              "No implementation found for method canInstallPackages on channel "
              "quorvane_pos/app_update");
  }
  DefaultPOSUpdateGateway withoutMessenger(nullptr);
  EXPECT_THROW(awaitTask(withoutMessenger.openInstallPermissionSettings()), PosChannelError);

  test::AppUpdateInstallerDouble installer(messenger_);
  installer.nextReply = MethodReply::error("BUSY", "Installer busy");
  try {
    awaitTask(gateway_.startMacOSUpdate(macArtifact(true)));
    FAIL() << "an error answer passed";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), "BUSY");
    EXPECT_EQ(error.message(), "Installer busy");
  }
}

TEST(UpdateGatewayVersion, TheRunningVersionComesFromThePackageInformation) {
  DefaultPOSUpdateGateway gateway(nullptr, POSUpdateTrust::compiledIn(), nullptr,
                                  [] { return std::pair<QString, QString>("0.1.0", "228"); });
  EXPECT_EQ(awaitTask(gateway.currentVersion()), (POSRuntimeVersion{"0.1.0", "228"}));
  DefaultPOSUpdateGateway built(nullptr);
  const auto [version, build] = posBuildPackageInfo();
  EXPECT_EQ(awaitTask(built.currentVersion()), (POSRuntimeVersion{version, build}));
  EXPECT_FALSE(posGooglePlayDistributionProvider());
}

TEST(UpdateGatewayTrust, TheCompiledInHostsAreTheProductsOwn) {
  const POSUpdateTrust trust = POSUpdateTrust::compiledIn();
  EXPECT_FALSE(trust.fileHost.isEmpty());
  EXPECT_FALSE(trust.downloadHost.isEmpty());
  EXPECT_EQ(trust.port, 443);
}

}  // namespace
}  // namespace pos
