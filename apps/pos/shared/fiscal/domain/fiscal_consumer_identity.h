// The identity of the native fiscal implementation, as the native core reports it.
#pragma once

#include <QLatin1String>
#include <QString>
#include <array>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"

namespace pos {

// The version tags of the native implementations the terminal knows.
inline constexpr std::array<QLatin1String, 3> kFiscalImplementationVersions{
    QLatin1String("es-android-offline-implementation.v1"),
    QLatin1String("es-android-offline-implementation.v2"),
    QLatin1String("es-android-offline-implementation.v3")};

// What the native core says about its own release. Built by the core; nothing here checks it,
// FiscalConsumerImplementation::forProduction decides whether it is the reviewed release.
class FiscalConsumerIdentity {
 public:
  FiscalConsumerIdentity(QString implementationVersion,
                         FiscalOfflineProtocolSupport offlineProtocols, QString releaseDigest,
                         bool trustedBuild, bool debugBuild, QString buildType)
      : implementationVersion_(std::move(implementationVersion)),
        offlineProtocols_(std::move(offlineProtocols)),
        releaseDigest_(std::move(releaseDigest)),
        trustedBuild_(trustedBuild),
        debugBuild_(debugBuild),
        buildType_(std::move(buildType)) {}

  const QString& implementationVersion() const { return implementationVersion_; }
  // The offline protocols the implementation supports.
  const FiscalOfflineProtocolSupport& offlineProtocols() const { return offlineProtocols_; }
  const QString& releaseDigest() const { return releaseDigest_; }
  bool trustedBuild() const { return trustedBuild_; }
  bool debugBuild() const { return debugBuild_; }
  // "release" for a production build.
  const QString& buildType() const { return buildType_; }

 private:
  QString implementationVersion_;
  FiscalOfflineProtocolSupport offlineProtocols_;
  QString releaseDigest_;
  bool trustedBuild_;
  bool debugBuild_;
  QString buildType_;
};

}  // namespace pos
