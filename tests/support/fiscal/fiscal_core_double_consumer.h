// The fiscal core double's consumer identity: what readOfflineConsumerIdentity reports unless a
// test sets FiscalCoreDouble::consumerIdentity or scripts another answer.
#pragma once

#include <QString>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_identity.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"

namespace pos::test {

// The release digest the double's native release reports: the SHA-256 of its name. No build
// names it as reviewed.
QString fiscalDoubleReleaseDigest();

// A trusted, non-debug "release" build of this build's expected implementation version with the
// four cash protocols, under fiscalDoubleReleaseDigest. The shipped settings still refuse it for
// production: they name no reviewed release.
FiscalConsumerIdentity fiscalDoubleReleaseIdentity();

// The production implementation of that release, named as reviewed by these tests' own build
// settings (the shipped ones name none).
FiscalConsumerImplementation fiscalDoubleReviewedImplementation();

}  // namespace pos::test
