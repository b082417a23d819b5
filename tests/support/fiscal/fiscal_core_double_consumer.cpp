/*
 * Describes a native release by a digest of a fixed name, and builds the production implementation
 * that goes with it. Identity and settings take the digest from the same function, so the two
 * agree.
 */
#include "tests/support/fiscal/fiscal_core_double_consumer.h"

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos::test {

QString fiscalDoubleReleaseDigest() { return fiscalSha256Hex("fiscal-core-double release"); }

FiscalConsumerIdentity fiscalDoubleReleaseIdentity() {
  return FiscalConsumerIdentity(
      FiscalConsumerBuildSettings::compiled().expectedImplementationVersion,
      FiscalOfflineProtocolSupport::current(), fiscalDoubleReleaseDigest(), true, false,
      QStringLiteral("release"));
}

FiscalConsumerImplementation fiscalDoubleReviewedImplementation() {
  // A local copy: naming the reviewed digest leaves the compiled settings as they are.
  FiscalConsumerBuildSettings settings = FiscalConsumerBuildSettings::compiled();
  settings.reviewedReleaseDigest = fiscalDoubleReleaseDigest();
  return FiscalConsumerImplementation::forProduction(fiscalDoubleReleaseIdentity(), settings);
}

}  // namespace pos::test
