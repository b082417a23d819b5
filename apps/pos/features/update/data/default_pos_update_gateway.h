// The update's traffic: the manifest from the file host, the package through the downloader,
// the running version from the package information, and the native installer's channel.
#pragma once

#include <memory>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/update/data/pos_update_artifact_downloader_io.h"
#include "apps/pos/features/update/domain/pos_update_gateway.h"
#include "embedding/channels/encodable_value.h"

namespace pos {

class BinaryMessenger;

inline constexpr const char* kPosAppUpdateChannel = "quorvane_pos/app_update";

// The manifest's path on the file host.
inline constexpr const char* kPosUpdateManifestPath = "/pos/latest.json";

class DefaultPOSUpdateGateway : public POSUpdateGateway {
 public:
  // A null messenger answers no installer call.
  explicit DefaultPOSUpdateGateway(
      BinaryMessenger* messenger, POSUpdateTrust trust = POSUpdateTrust::compiledIn(),
      std::shared_ptr<POSUpdateHttpClient> client = std::make_shared<POSUpdateHttpClient>(),
      PosPackageInfoReader packageInfo = posBuildPackageInfo,
      POSUpdateArtifactDownloader::DataFolder dataFolder = posUpdateDataFolder);
  ~DefaultPOSUpdateGateway() override;

  QCoro::Task<nlohmann::ordered_json> fetchManifestJson() override;
  QCoro::Task<POSRuntimeVersion> currentVersion() override;
  QCoro::Task<POSDownloadedArtifact> downloadArtifact(
      POSUpdateArtifact artifact, POSDownloadProgressCallback onProgress) override;
  QCoro::Task<> cancelDownload() override;
  QCoro::Task<POSInstallResult> installAndroidArtifact(POSDownloadedArtifact downloaded) override;
  QCoro::Task<bool> canRequestPackageInstalls() override;
  QCoro::Task<bool> openInstallPermissionSettings() override;
  QCoro::Task<POSInstallResult> startMacOSUpdate(POSUpdateArtifact artifact) override;

  const POSUpdateTrust& trust() const { return trust_; }
  POSUpdateArtifactDownloader& downloader() { return downloader_; }

  // The most bytes of a manifest answer read.
  static constexpr qint64 kManifestMaxBytes = 8 * 1024 * 1024;

 private:
  // The channel's success value; an error answer or a missing handler throws PosChannelError.
  QCoro::Task<EncodableValue> invoke(std::string method, EncodableValue arguments);

  BinaryMessenger* messenger_;
  POSUpdateTrust trust_;
  std::shared_ptr<POSUpdateHttpClient> client_;
  PosPackageInfoReader packageInfo_;
  POSUpdateArtifactDownloader downloader_;
};

// One gateway with a new HTTP client and the compiled-in hosts.
std::unique_ptr<POSUpdateGateway> posUpdateGatewayProvider(BinaryMessenger* messenger);

// Whether this build comes through the Google Play store, which updates it itself: never.
bool posGooglePlayDistributionProvider();

}  // namespace pos
