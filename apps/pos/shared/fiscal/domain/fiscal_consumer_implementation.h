// Which native fiscal implementation the terminal consumes: in the test environment any, in
// production only the reviewed release this build names. Every local fiscal and original business
// act checks it against its scope and, for the offline cash acts, against their protocol.
#pragma once

#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_identity.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// The two production settings a build carries (CMake cache values).
struct FiscalConsumerBuildSettings {
  // 64 lower-case hexadecimal digits of the reviewed native release; empty without one.
  QString reviewedReleaseDigest;
  // The implementation version the reviewed release reports.
  QString expectedImplementationVersion;

  // This build's settings. The shipped build has no reviewed release.
  static FiscalConsumerBuildSettings compiled();
};

class FiscalConsumerImplementation {
 public:
  // The implementation of the test environment, with nothing in it: one shared instance.
  static const FiscalConsumerImplementation& defaultImplementation();
  // The reviewed release: the settings' digest is 64 lower-case hexadecimal digits and the
  // identity's, the settings' version is a known one and the identity's, and the identity is a
  // trusted, non-debug "release" build. Else PosStateError "Reviewed Android fiscal implementation
  // unavailable" (always while the digest is empty).
  static FiscalConsumerImplementation forProduction(
      const FiscalConsumerIdentity& identity,
      const FiscalConsumerBuildSettings& settings = FiscalConsumerBuildSettings::compiled());

  // Absent in the default implementation.
  const std::optional<QString>& reviewedReleaseDigest() const { return reviewedReleaseDigest_; }
  const std::optional<FiscalOfflineProtocolSupport>& offlineProtocols() const {
    return offlineProtocols_;
  }

  // "test" always; "production" with a reviewed release. Else PosStateError "Fiscal
  // implementation does not support this environment".
  void requireEnvironment(const QString& environment) const;
  // The scope's own checks (their PosStateError texts), then its environment.
  void requireScope(const LocalFiscalScope& scope) const;
  // requireScope, then one of the six offline protocol tags, which in production the
  // implementation must support. Else PosStateError "Native fiscal implementation lacks the exact
  // purpose".
  void requireOfflineProtocol(const LocalFiscalScope& scope, const QString& tag) const;

 private:
  FiscalConsumerImplementation() = default;
  FiscalConsumerImplementation(QString reviewedReleaseDigest,
                               FiscalOfflineProtocolSupport offlineProtocols)
      : reviewedReleaseDigest_(std::move(reviewedReleaseDigest)),
        offlineProtocols_(std::move(offlineProtocols)) {}

  std::optional<QString> reviewedReleaseDigest_;
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols_;
};

}  // namespace pos
