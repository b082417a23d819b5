/*
 * Holds the values of a cash recovery grant and refuses its use for any request other than the one
 * it answers.
 */
#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Stores the values as given; nothing is compared until requireExpected is called.
CashDeliveryRecoveryGrant::CashDeliveryRecoveryGrant(LocalFiscalScope scope,
                                                     QString authorizationNo, QString staffNo,
                                                     QString nonce, QString fingerprint,
                                                     qint64 bootCount, qint64 elapsedMillis,
                                                     FiscalInstant confirmedAtUtc,
                                                     FiscalInstant validUntilUtc)
    : scope_(std::move(scope)),
      authorizationNo_(std::move(authorizationNo)),
      staffNo_(std::move(staffNo)),
      nonce_(std::move(nonce)),
      fingerprint_(std::move(fingerprint)),
      bootCount_(bootCount),
      elapsedMillis_(elapsedMillis),
      confirmedAtUtc_(confirmedAtUtc),
      validUntilUtc_(validUntilUtc) {}

void CashDeliveryRecoveryGrant::requireExpected(const FiscalGrantExpectation& expectation) const {
  // The boot count and elapsed time must be equal, not merely close: a grant for 5000 ms fails
  // against a request at 5001. The fingerprint and the two UTC times are not looked at, so passing
  // says nothing about expiry.
  if (scope_.scopeKey() != expectation.scope().scopeKey() || staffNo_ != expectation.staffNo() ||
      nonce_ != expectation.requestNonce() || bootCount_ != expectation.bootCount() ||
      elapsedMillis_ != expectation.elapsedMillis()) {
    throw PosStateError(QStringLiteral("Current exact cash recovery request changed"));
  }
}

}  // namespace pos
