/*
 * Decides which environments and offline protocols the native implementation may serve.
 * forProduction() compares the core's identity with the settings compiled into the build and, if
 * all agree, returns an implementation holding the release digest and the protocols. The require
 * methods build on one another, from environment to scope to protocol, and throw PosStateError
 * where the implementation falls short.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Defined in fiscal_consumer_build_settings.cpp, the one file that sees the build's values.
extern const char kFiscalReviewedReleaseDigestSetting[];
// Both declarations must stay outside the unnamed namespace below. Inside it they would name other
// variables, and the link to the definitions would fail.
extern const char kFiscalExpectedImplementationSetting[];

namespace {

// A setting is written "name=value".
QString consumerSettingValue(const char* setting) {
  const QString written = QString::fromUtf8(setting);
  // Cuts after the first "=", so a value may itself contain one: "a=b=c" gives "b=c".
  return written.mid(written.indexOf(u'=') + 1);
}

bool isKnownImplementationVersion(const QString& version) {
  for (QLatin1String known : kFiscalImplementationVersions) {
    if (version == known) return true;
  }
  return false;
}

}  // namespace

FiscalConsumerBuildSettings FiscalConsumerBuildSettings::compiled() {
  return {consumerSettingValue(kFiscalReviewedReleaseDigestSetting),
          consumerSettingValue(kFiscalExpectedImplementationSetting)};
}

const FiscalConsumerImplementation& FiscalConsumerImplementation::defaultImplementation() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const FiscalConsumerImplementation implementation;
  return implementation;
}

FiscalConsumerImplementation FiscalConsumerImplementation::forProduction(
    const FiscalConsumerIdentity& identity, const FiscalConsumerBuildSettings& settings) {
  // The settings are checked in their own right as well as against the identity: a malformed
  // digest or an unknown version is refused even when the core reports the same text. One failed
  // condition is enough, and the message does not tell which.
  const bool reviewed =
      isFiscalFingerprint(settings.reviewedReleaseDigest) &&
      identity.releaseDigest() == settings.reviewedReleaseDigest &&
      isKnownImplementationVersion(settings.expectedImplementationVersion) &&
      identity.implementationVersion() == settings.expectedImplementationVersion &&
      identity.trustedBuild() && !identity.debugBuild() &&
      identity.buildType() == QLatin1String("release");
  if (!reviewed) {
    throw PosStateError(QStringLiteral("Reviewed Android fiscal implementation unavailable"));
  }
  return FiscalConsumerImplementation(settings.reviewedReleaseDigest, identity.offlineProtocols());
}

void FiscalConsumerImplementation::requireEnvironment(const QString& environment) const {
  // Test is served with or without a release digest, production only with one, and any other
  // environment name is refused.
  const bool served = environment == QLatin1String("test") ||
                      (environment == QLatin1String("production") && reviewedReleaseDigest_);
  if (!served) {
    throw PosStateError(QStringLiteral("Fiscal implementation does not support this environment"));
  }
}

void FiscalConsumerImplementation::requireScope(const LocalFiscalScope& scope) const {
  // Validated first, so a malformed scope is reported before its environment is judged.
  scope.validate();
  requireEnvironment(scope.environment());
}

void FiscalConsumerImplementation::requireOfflineProtocol(const LocalFiscalScope& scope,
                                                          const QString& tag) const {
  requireScope(scope);
  // The tag must have a protocol header in both environments. In test that is enough; in
  // production the protocols taken from the core's identity must also contain the tag.
  const bool supported = fiscalOfflineProtocolHeader(tag).has_value() &&
                         (scope.environment() == QLatin1String("test") ||
                          (offlineProtocols_ && offlineProtocols_->contains(tag)));
  if (!supported) {
    throw PosStateError(QStringLiteral("Native fiscal implementation lacks the exact purpose"));
  }
}

}  // namespace pos
