// What the update controller asks of the network and of the native installer.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/update/domain/pos_update_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// The running application's version as the package reports it ("0.1.0", "228").
struct POSRuntimeVersion {
  QString version;
  QString buildNumber;
  friend bool operator==(const POSRuntimeVersion&, const POSRuntimeVersion&) = default;
};

struct POSDownloadProgress {
  qint64 receivedBytes = 0;  // in the partial file, resumed bytes included
  qint64 totalBytes = 0;     // always the artifact's declared size
  bool completed = false;    // the last report: size confirmed, checksum not yet computed
  friend bool operator==(const POSDownloadProgress&, const POSDownloadProgress&) = default;
};

using POSDownloadProgressCallback = std::function<void(const POSDownloadProgress&)>;

struct POSDownloadedArtifact {
  QString path;  // of the verified file
  POSUpdateArtifact artifact;
};

struct POSInstallResult {
  bool opened = false;
  QString errorCode;
  QString message;
  friend bool operator==(const POSInstallResult&, const POSInstallResult&) = default;
};

// A file or folder of the download could not be read, written or trusted; `path` is empty
// where the message says all there is to say.
class PosFileSystemError : public PosError {
 public:
  explicit PosFileSystemError(const QString& message, const QString& path = QString(),
                              int osError = 0)
      : PosError(message), path_(path), osError_(osError) {}
  const QString& path() const { return path_; }
  int osError() const { return osError_; }
  QString typeName() const override { return QStringLiteral("PosFileSystemError"); }

 private:
  QString path_;
  int osError_;
};

// Why an update request failed on the way: no connection, a silent server, a refused status
// (redirects included: none is followed), or a cancellation. The message is a fixed text.
class POSUpdateHttpError : public PosError {
 public:
  enum class Kind {
    connectTimeout,
    sendTimeout,
    receiveTimeout,
    badStatus,
    cancelled,
    connectionFailed,
    tlsFailure,
    otherNetwork,
  };
  POSUpdateHttpError(Kind kind, int statusCode = 0);
  Kind kind() const { return kind_; }
  // The answer's status for `badStatus`, else 0.
  int statusCode() const { return statusCode_; }
  QString typeName() const override { return QStringLiteral("POSUpdateHttpError"); }

 private:
  Kind kind_;
  int statusCode_;
};

class POSUpdateGateway {
 public:
  virtual ~POSUpdateGateway() = default;

  // The manifest document from the file host; an empty answer gives an empty object.
  virtual QCoro::Task<nlohmann::ordered_json> fetchManifestJson() = 0;
  virtual QCoro::Task<POSRuntimeVersion> currentVersion() = 0;
  // One verified download at a time; a new one cancels the one under way first.
  virtual QCoro::Task<POSDownloadedArtifact> downloadArtifact(
      POSUpdateArtifact artifact, POSDownloadProgressCallback onProgress) = 0;
  virtual QCoro::Task<> cancelDownload() = 0;
  virtual QCoro::Task<POSInstallResult> installAndroidArtifact(
      POSDownloadedArtifact downloaded) = 0;
  virtual QCoro::Task<bool> canRequestPackageInstalls() = 0;
  virtual QCoro::Task<bool> openInstallPermissionSettings() = 0;
  virtual QCoro::Task<POSInstallResult> startMacOSUpdate(POSUpdateArtifact artifact) = 0;
};

}  // namespace pos
