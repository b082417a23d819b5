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

// 5000000000 is above the int32 maximum of 2147483647, so a build number narrowed anywhere on the
// way to the channel shows up as a wrong value. The feed is optional so that a test can compare
// the arguments sent with and without an appcast address.
POSUpdateArtifact macArtifact(bool withFeed) {
  POSUpdateArtifact artifact;
  artifact.buildNumber = 5000000000;  // past 32 bits
  artifact.downloadUrl = QUrl("https://files.example.test/pos/macos/app-5.zip");
  if (withFeed) artifact.appcastUrl = QUrl("https://files.example.test/pos/macos/appcast.xml");
  return artifact;
}

// The installer double is not a member on purpose: each test creates its own, and until it does
// the channel has no handler, which one test relies on. The messenger is declared before the
// gateway because the gateway is built with its address; members are destroyed in reverse, so the
// messenger also outlives it.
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
  // The file has to exist on disk: the double answers a missing path with opened false and
  // INCOMPATIBLE_PACKAGE, and the first expectation would fail.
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

  // An assertion rather than an expectation, because the lines below index the recorded calls and
  // would read past the end if one were missing.
  ASSERT_EQ(installer.calls.size(), 5u);
  EXPECT_EQ(installer.calls[0].method, "installApk");
  // The integer width is part of what is compared. Build 118 fits 32 bits and is expected as
  // int32, while 5000000000 further down is expected as int64, so the gateway has to choose the
  // width by value.
  EXPECT_EQ(installer.calls[0].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("path"), EncodableValue(path.toStdString())},
                {EncodableValue("expectedBuildNumber"), EncodableValue(int32_t{118})}}));
  EXPECT_EQ(installer.calls[1].method, "canInstallPackages");
  // A call without arguments carries null, not an empty map.
  EXPECT_TRUE(installer.calls[1].arguments.isNull());
  EXPECT_EQ(installer.calls[2].method, "openInstallPermissionSettings");
  EXPECT_TRUE(installer.calls[2].arguments.isNull());
  EXPECT_EQ(installer.calls[3].method, "startMacUpdate");
  EXPECT_EQ(installer.calls[3].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("expectedBuildNumber"), EncodableValue(int64_t{5000000000})},
                {EncodableValue("appcastUrl"),
                 EncodableValue("https://files.example.test/pos/macos/appcast.xml")}}));
  // Without a feed the appcastUrl key is left out altogether; an empty string or a null under that
  // key would fail the comparison.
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
  // Only a real boolean true under "opened" counts as opened: a null answer, an answer that is no
  // map and the number 1 all read as false. Texts are more lenient: a missing one becomes empty,
  // and a numeric code 7 becomes "7". None of these shapes may throw.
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
    // The double uses up nextReply with the call it answers, so it is set anew before each one; a
    // leftover would otherwise answer the next case.
    installer.nextReply = c.reply;
    EXPECT_EQ(awaitTask(gateway_.startMacOSUpdate(macArtifact(false))), c.result) << c.name;
  }
  // For the calls that answer yes or no, a success without a value reads as no.
  installer.nextReply = MethodReply::success();
  EXPECT_FALSE(awaitTask(gateway_.canRequestPackageInstalls()));
  installer.nextReply = MethodReply::success();
  EXPECT_FALSE(awaitTask(gateway_.openInstallPermissionSettings()));
  // With nextReply used up, the double is back to its own logic and answers false from mayInstall,
  // so this is a genuine boolean rather than a missing value.
  installer.mayInstall = false;
  EXPECT_FALSE(awaitTask(gateway_.canRequestPackageInstalls()));
}

TEST_F(UpdateInstallerCalls, ThisHostAnswersNoneAndAnErrorIsAChannelError) {
  // This part must run before the double is constructed, since its constructor registers the
  // handler. FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
  try {
    awaitTask(gateway_.canRequestPackageInstalls());
    FAIL() << "answered without an installer";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), "notImplemented");
    EXPECT_EQ(error.message(),
              "No implementation found for method canInstallPackages on channel "
              "quorvane_pos/app_update");
  }
  // A gateway with no messenger at all fails with the same error type as a channel nobody answers,
  // so callers need one catch for both.
  DefaultPOSUpdateGateway withoutMessenger(nullptr);
  EXPECT_THROW(awaitTask(withoutMessenger.openInstallPermissionSettings()), PosChannelError);

  test::AppUpdateInstallerDouble installer(messenger_);
  // An error reply differs from a success with opened false: it arrives as an exception that keeps
  // the code and message, not as an install result.
  installer.nextReply = MethodReply::error("BUSY", "Installer busy");
  try {
    awaitTask(gateway_.startMacOSUpdate(macArtifact(true)));
    FAIL() << "an error answer passed";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), "BUSY");
    EXPECT_EQ(error.message(), "Installer busy");
  }
}

class UpdateManifestRequest : public test::UpdateFilesFixture {
 protected:
  // The messenger may stay null for tests that only fetch, as the manifest does not travel over
  // the channel. The temporary path is captured by value, so the callback does not depend on the
  // local string.
  std::unique_ptr<DefaultPOSUpdateGateway> gateway(BinaryMessenger* messenger = nullptr) {
    const QString temporary = system_.path();
    return std::make_unique<DefaultPOSUpdateGateway>(
        messenger, trust(), client(), posBuildPackageInfo, [temporary] { return temporary; });
  }
  // An empty optional means the fetch succeeded. Only the HTTP error is caught; another exception,
  // such as a format error, leaves this helper and fails the calling test.
  std::optional<POSUpdateHttpError> failureOf(DefaultPOSUpdateGateway& gateway) {
    try {
      awaitTask(gateway.fetchManifestJson());
    } catch (const POSUpdateHttpError& error) {
      return error;
    }
    return std::nullopt;
  }
};

TEST_F(UpdateManifestRequest, AsksTheFileHostPastCachesAndWithoutIdentity) {
  double_.setUpdateManifest(R"({"platforms":{},"size_bytes":314572800,"x":1.5})");
  auto gateway = this->gateway();
  // The clock is read on both sides of the fetch, so the timestamp in the query can be checked as
  // a range without fixing the time.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const ordered_json manifest = awaitTask(gateway->fetchManifestJson());
  const qint64 after = QDateTime::currentMSecsSinceEpoch();

  // The size has to survive as an integer, not as a floating-point number, while 1.5 beside it
  // stays a fraction. The dump then also proves that the key order is kept.
  EXPECT_TRUE(manifest["size_bytes"].is_number_integer());
  EXPECT_EQ(manifest.dump(), R"({"platforms":{},"size_bytes":314572800,"x":1.5})");
  const auto requests = double_.requestsTo("/pos/latest.json");
  ASSERT_EQ(requests.size(), 1);
  const PosDoubleRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  ASSERT_EQ(request.query.size(), 1);
  EXPECT_EQ(request.query[0].first, "ts");
  bool decimal = false;
  const qint64 ts = request.query[0].second.toLongLong(&decimal);
  EXPECT_TRUE(decimal);
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Pragma"), "no-cache");
  for (const char* identity : {"X-Terminal-Id", "X-Terminal-Token", "X-POS-Staff-Session-Token",
                               "Idempotency-Key", "X-Quorvane-Features"})
    EXPECT_FALSE(request.hasHeader(identity)) << identity;
}

// Even 201, a success with a JSON body, is refused. The redirect must be reported as 302 itself:
// following it would lead to another address and end in a different failure.
TEST_F(UpdateManifestRequest, OnlyA200IsAManifest) {
  const struct {
    const char* name;
    PosDoubleFault fault;
    int status;
  } cases[] = {
      {"not modified", PosDoubleFault::answer(304, {}, {}), 304},
      {"moved", PosDoubleFault::redirect(302, "https://127.0.0.1:1/pos/latest.json"), 302},
      {"created", PosDoubleFault::answer(201, "application/json", "{}"), 201},
      {"server error", PosDoubleFault::answer(500, "application/json", "{}"), 500},
  };
  auto gateway = this->gateway();
  for (const auto& c : cases) {
    // Requests are cleared for each case so that the count of one below belongs to this case
    // alone; it shows that not even a 500 is retried.
    double_.clearRequests();
    double_.scriptFault("GET", "/pos/latest.json", c.fault);
    const auto failure = failureOf(*gateway);
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(failure->kind(), POSUpdateHttpError::Kind::badStatus) << c.name;
    EXPECT_EQ(failure->statusCode(), c.status) << c.name;
    EXPECT_EQ(double_.requests().size(), 1) << c.name;
  }
}

TEST_F(UpdateManifestRequest, AnEmptyAnswerIsAnEmptyObjectAndOtherBodiesAreRefused) {
  auto gateway = this->gateway();
  double_.setUpdateManifest("");
  EXPECT_EQ(awaitTask(gateway->fetchManifestJson()), ordered_json::object());
  // The reader then refuses it as a manifest without the platform.
  try {
    POSUpdateManifest::fromJson(ordered_json::object(), "linux", trust());
    FAIL();
  } catch (const PosFormatError& error) {
    EXPECT_EQ(error.message(), "Missing platform update metadata");
  }
  // Two of these are valid JSON but no object, an array and a string, and the middle one breaks
  // off after the colon. All three end in the same format error.
  for (const char* body : {"[1,2]", "{\"a\":", "\"text\""}) {
    double_.setUpdateManifest(body);
    EXPECT_THROW(awaitTask(gateway->fetchManifestJson()), PosFormatError) << body;
  }
}

TEST_F(UpdateManifestRequest, TheServerMustShowACertificateTheTerminalTrusts) {
  double_.setUpdateManifest("{}");
  // The certificates are removed before the gateway is made. The manifest itself is acceptable,
  // which leaves the certificate as the reason for the failure, and it must be told apart from a
  // bad status.
  options_.testCaCertificates.clear();
  auto gateway = this->gateway();
  const auto failure = failureOf(*gateway);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), POSUpdateHttpError::Kind::tlsFailure);
}

TEST_F(UpdateManifestRequest, AManifestLeadsToAVerifiedPackageHandedToTheInstaller) {
  const QByteArray bytes = test::packageBytes(200000);
  const POSUpdateArtifact served = serve(bytes, "app-2.4.0-120.zip");
  // No build_number is given, yet 120 is expected below, so it has to be derived. The version name
  // stands at the top level rather than in the platform entry, and the digest is in upper case, so
  // the check of the download must not depend on letter case.
  const ordered_json document = {
      {"version_name", "2.4.0+120"},
      {"platforms",
       {{"linux",
         {{"download_url", served.downloadUrl.toString(QUrl::FullyEncoded).toStdString()},
          {"sha256", served.sha256.toUpper().toStdString()},
          {"size_bytes", bytes.size()}}}}}};
  double_.setUpdateManifest(QByteArray::fromStdString(document.dump()));
  BinaryMessenger messenger;
  test::AppUpdateInstallerDouble installer(messenger);
  auto gateway = this->gateway(&messenger);

  // The document has an entry for "linux" only, so this step needs a host whose platform key is
  // "linux".
  const POSUpdateManifest manifest = POSUpdateManifest::fromJson(
      awaitTask(gateway->fetchManifestJson()),
      posUpdatePlatformKey(POSDeviceCapabilities::currentPlatform()), gateway->trust());
  EXPECT_EQ(manifest.buildNumber, 120);
  const POSDownloadedArtifact downloaded =
      awaitTask(gateway->downloadArtifact(manifest.artifact, {}));
  EXPECT_EQ(test::readFile(downloaded.path), bytes);
  // The double looks for the file when the call arrives, so the download must still be in place
  // after its task has ended. It does not look at the suffix, which is why a .zip will do here.
  EXPECT_EQ(awaitTask(gateway->installAndroidArtifact(downloaded)).opened, true);
  ASSERT_EQ(installer.calls.size(), 1u);
  EXPECT_EQ(*installer.calls[0].arguments.find("path"),
            EncodableValue(downloaded.path.toStdString()));
  EXPECT_EQ(*installer.calls[0].arguments.find("expectedBuildNumber"),
            EncodableValue(int32_t{120}));

  // Cancelling with nothing under way does nothing.
  awaitTask(gateway->cancelDownload());
}

TEST(UpdateGatewayVersion, TheRunningVersionComesFromThePackageInformation) {
  // Neither a messenger nor a client is supplied, so the version has to come from the callback
  // alone.
  DefaultPOSUpdateGateway gateway(nullptr, POSUpdateTrust::compiledIn(), nullptr,
                                  [] { return std::pair<QString, QString>("0.1.0", "228"); });
  EXPECT_EQ(awaitTask(gateway.currentVersion()), (POSRuntimeVersion{"0.1.0", "228"}));
  // With no callback given, the gateway falls back to the package information of the build.
  DefaultPOSUpdateGateway built(nullptr);
  const auto [version, build] = posBuildPackageInfo();
  EXPECT_EQ(awaitTask(built.currentVersion()), (POSRuntimeVersion{version, build}));
  EXPECT_FALSE(posGooglePlayDistributionProvider());
}

// The host names are not pinned here, only that neither is empty, so a build with other hosts
// still passes; the port is fixed at 443.
TEST(UpdateGatewayTrust, TheCompiledInHostsAreTheProductsOwn) {
  const POSUpdateTrust trust = POSUpdateTrust::compiledIn();
  EXPECT_FALSE(trust.fileHost.isEmpty());
  EXPECT_FALSE(trust.downloadHost.isEmpty());
  EXPECT_EQ(trust.port, 443);
}

}  // namespace
}  // namespace pos
